// vexa-fuzz-seeds FOLDER: writes the seed inputs of every fuzz target into
// FOLDER/<target>/, built from the same builders the tests use.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/edid_builder.h"
#include "pipe_client.h"
#include "pipe_messages.h"
#include "records/record_builder.h"
#include "registry/value_images.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Takes the first operand by value, so calls can be nested without changing the caller's bytes.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes numbered files, one folder per target. The counter is shared by all targets, so numbers
// run on: calibration_record gets seed-0 to seed-2 and engine_exports starts at seed-3. Adding a
// seed renumbers all later ones.
class SeedWriter {
  public:
    explicit SeedWriter(fs::path folder) : folder_(std::move(folder)) {}

    void write(const std::string& target, const Bytes& seed) {
        const fs::path dir = folder_ / target;
        fs::create_directories(dir);
        const fs::path file = dir / ("seed-" + std::to_string(count_++));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()),
                   static_cast<std::streamsize>(seed.size()));
    }

  private:
    fs::path folder_;
    int count_ = 0;
};

void calibrationRecords(SeedWriter& out) {
    const Bytes shortTables = vexa::recordgen::buildRecord({});
    vexa::recordgen::RecordFields wide;
    wide.tableLength = 1024;
    out.write("calibration_record", shortTables);
    out.write("calibration_record", vexa::recordgen::buildRecord(wide));
    // A record cut off after 142 bytes. The built record must be at least that long, or the end
    // iterator would lie outside it.
    out.write("calibration_record", Bytes(shortTables.begin(), shortTables.begin() + 142));
}

// One engine call: operation, week 12, year 30, mode, visual flag, the
// visual-mode record, model and profile name, which files exist, the golden
// file and the calibration file.
Bytes engineCall(std::uint8_t operation, std::uint16_t mode, std::uint8_t present,
                 const Bytes& golden, const Bytes& calibration) {
    // The order of the bytes must match the order in which the engine_exports target reads them; a
    // field added on one side only shifts everything after it.
    Bytes call{operation, 12, 30};
    call.push_back(static_cast<std::uint8_t>(mode));
    call.push_back(static_cast<std::uint8_t>(mode >> 8));
    call = cat(call, Bytes{1, 0});  // visual flag
    // Six floats make 24 bytes, and the four bytes of the kelvin value complete the 28-byte record
    // the target copies out.
    const float neutral[6] = {0.5f, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f};
    const auto* parameters = reinterpret_cast<const std::uint8_t*>(neutral);
    call.insert(call.end(), parameters, parameters + sizeof neutral);
    call = cat(call, brenwick::LittleEndian32(6500));  // kelvin
    // The zero ends the name for the reader's field(). Letters and the space pass the target's
    // file name filter, so the golden file becomes "Golden_Vexa Book.bin".
    call = cat(call, cat(text("Vexa Book"), Bytes{0}));
    call = cat(call, cat(text("Vexa Color Profile"), Bytes{0}));
    call.push_back(present);
    // Low byte first, 16 bits in all: a golden file of 65536 bytes or more would lose its upper
    // length bits and spill into the calibration file.
    call.push_back(static_cast<std::uint8_t>(golden.size()));
    call.push_back(static_cast<std::uint8_t>(golden.size() >> 8));
    return cat(cat(call, golden), calibration);
}

void engineExports(SeedWriter& out) {
    const Bytes record = vexa::recordgen::buildRecord({});
    vexa::recordgen::RecordFields wide;
    wide.tableLength = 1024;
    vexa::recordgen::RecordFields otherPanel;
    otherPanel.panelWeek = 40;
    const Bytes golden = vexa::recordgen::buildRecord(otherPanel);
    // Bit 0 places the golden file, while bit 1 withholds the calibration file. So 1 gives both, 3
    // (both bits) only the golden one, and 0 only the calibration one.
    constexpr std::uint8_t kBoth = 1, kGoldenOnly = 3, kCalibrationOnly = 0;
    for (std::uint8_t operation = 0; operation < 4; ++operation) {
        out.write("engine_exports", engineCall(operation, 2, kCalibrationOnly, {}, record));
    }
    out.write("engine_exports",
              engineCall(0, 4, kCalibrationOnly, {}, vexa::recordgen::buildRecord(wide)));
    // Both files hold the record for panel week 40, whereas engineCall passes week 12.
    out.write("engine_exports", engineCall(0, 2, kBoth, golden, golden));
    out.write("engine_exports", engineCall(1, 1, kGoldenOnly, golden, {}));
    out.write("engine_exports",
              engineCall(3, 8, kCalibrationOnly, {}, vexa::recordgen::buildRecord(wide)));
}

void pipeMessages(SeedWriter& out) {
    // The size of a visual-mode record; four bytes of 0x3F read as a float give about 0.747.
    const Bytes parameters(28, 0x3F);
    const std::vector<Bytes> visualMode = {brenwick::LittleEndian32(0x8002), parameters,
                                           brenwick::LittleEndian32(1), text("Vexa Book")};
    out.write("pipe_messages", brenwick::FrameRequest(4, visualMode));
    out.write("pipe_messages", brenwick::FrameRequest(0, {}));
    out.write("pipe_messages", brenwick::FrameRequest(2, std::vector<Bytes>{Bytes(1000, 7)}));
    // The reply item holds a pointer to this variable, so it must live until BuildReply returns.
    // The second item covers a zero length with a null pointer.
    const std::uint32_t status = 0;
    out.write("pipe_messages", brenwick::BuildReply({{4, &status}, {0, nullptr}}));
    out.write("pipe_messages", Bytes{4, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF});  // length past the end
}

// The controller's behaviour (flags, a 32-bit result) and a request.
void commandDecoding(SeedWriter& out) {
    const Bytes parameters(28, 0x3F);
    // The result is little-endian: F7 FF FF FF is 0xFFFFFFF7, which is -9 as a signed number.
    const Bytes existsAndFails{1, 0xF7, 0xFF, 0xFF, 0xFF};  // CurrentProfile exists; result -9
    const Bytes throws{2, 0, 0, 0, 0};
    using Arguments = std::vector<Bytes>;
    const auto le32 = brenwick::LittleEndian32;
    // Four-byte arguments stand beside damaged shapes: a one-byte argument, and a 40-byte block
    // where the record has 28 bytes, with the arguments after it left out.
    const std::vector<std::pair<Bytes, Bytes>> calls = {
        {existsAndFails, brenwick::FrameRequest(0, Arguments{le32(3)})},
        {existsAndFails, brenwick::FrameRequest(0, Arguments{Bytes{5}})},
        {existsAndFails, brenwick::FrameRequest(1, Arguments{})},
        {existsAndFails, brenwick::FrameRequest(2, Arguments{le32(2)})},
        {throws, brenwick::FrameRequest(3, Arguments{})},
        {existsAndFails,
         brenwick::FrameRequest(4, Arguments{le32(0x8002), le32(1), parameters, le32(1)})},
        {throws, brenwick::FrameRequest(4, Arguments{le32(0x8002), Bytes(40, 1)})},
    };
    for (const auto& [controller, request] : calls) {
        out.write("command_decoding", cat(controller, request));
    }
}

void iniFiles(SeedWriter& out) {
    // Section and key, each ended by a zero, then the default value's byte. The target subtracts
    // 128, so 128 means a default of 0.
    const Bytes names =
        cat(text("TintoSvc"), cat(Bytes{0}, cat(text("LogonDelay"), Bytes{0, 128})));
    out.write("ini_reader", cat(names, text("[TintoSvc]\r\nLogonDelay=  30 ; seconds\r\n")));
    // Differs from the names asked for in letter case, repeats the key with another value and uses
    // bare line feeds.
    out.write("ini_reader", cat(names, text("[tintosvc]\nlogondelay=-7\nLogonDelay=5\n")));
    // The same file in UTF-16LE with its byte-order mark.
    Bytes utf16{0xFF, 0xFE};
    // Each character is ASCII, so its UTF-16LE form is the byte itself followed by a zero.
    for (const char c : std::string("[TintoSvc]\nLogonDelay=0x1F\n")) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    out.write("ini_reader", cat(names, utf16));
}

void registryValues(SeedWriter& out) {
    // A leading even byte sends the rest to the image decoder. The text mixes a two-byte character
    // with a four-byte one, U+1F3A8, which needs the surrogate pair D83C DFA8 in UTF-16.
    out.write("registry_values",
              cat(Bytes{0}, vexa::registry::stringImage("Caf\xC3\xA9 \xF0\x9F\x8E\xA8")));
    // The empty last string is the edge case, since an empty string also marks the end of such a
    // list.
    out.write("registry_values", cat(Bytes{0}, vexa::registry::multiStringImage({"a", "bc", ""})));
    out.write("registry_values", cat(Bytes{0}, vexa::registry::dwordImage(0x8002)));
    std::string command;
    for (const char* argument : {"add", "HKLM\\SOFTWARE\\OEM\\Palette", "/v", "CurrentProfile",
                                 "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b##c"}) {
        command += argument;
        // Appended as a char, because a "\0" literal would add nothing. The zero is what splits
        // the arguments again in the target.
        command += '\0';
    }
    // The odd first byte selects the command line path.
    out.write("registry_values", cat(Bytes{1}, text(command)));
}

void drmTrees(SeedWriter& out) {
    const Bytes edid = vexa::fixtures::buildEdid({});
    // The target spreads connectors over two cards by index, so eDP-1 lands under card0 and
    // HDMI-A-1 under card1.
    Bytes tree{2, 0, 0};  // two connectors, adapter and monitor 0
    tree = cat(tree, cat(text("eDP-1"), Bytes{0}));
    tree = cat(tree, cat(text("connected\n"), Bytes{0}));
    // The target multiplies this byte by four, so the EDID's size must be a multiple of 4 and at
    // most 1020; 128 bytes are stored as 32. Otherwise the following fields would be read from the
    // wrong place.
    tree.push_back(static_cast<std::uint8_t>(edid.size() / 4));
    tree = cat(tree, edid);
    tree = cat(tree, cat(text("HDMI-A-1"), Bytes{0}));
    // The first zero ends the status text; the second is the EDID length, leaving this connector
    // with an empty EDID.
    tree = cat(tree, cat(text("disconnected\n"), Bytes{0, 0}));
    tree = cat(tree, cat(text("Vexa Book 14\n"), Bytes{0}));
    out.write("drm_tree", tree);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexa-fuzz-seeds FOLDER\n");
        return 2;
    }
    // One writer serves all the calls below, so their order fixes the seed numbers.
    SeedWriter out(argv[1]);
    calibrationRecords(out);
    engineExports(out);
    pipeMessages(out);
    commandDecoding(out);
    iniFiles(out);
    registryValues(out);
    drmTrees(out);
    return 0;
}
