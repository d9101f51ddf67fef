/*
 * Builds the two drivers' setups from text files under the system root. Each file is split into
 * lines and each line into words, which go to that driver's line reader; it changes the setup only
 * when the entry parses. Nothing is cached between calls. The Intel setup gets a default display
 * only when its file cannot be opened.
 */
#include "simulated_drivers.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "files/file_io.h"
#include "sim_files.h"
#include "simulated_panel.h"
#include "sysroot/system_root.h"

namespace vexa::displays {

namespace {

using simfiles::parseNumber;

// A configuration file is a few lines; anything longer is not one.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// The lines of a configuration file; nothing when there is no file to read.
// (Plain reads: a stream here would build the C++ locale, the largest part
// of a colour change's memory and start-up.)
std::optional<std::vector<std::string>> configLines(const std::string& path) {
    const WholeFile file = readRegularFile(path, kMaxConfigBytes);
    // Only a file that cannot be opened counts as absent. An existing but empty file gives an
    // empty list, so the Intel setup then has no displays at all.
    if (file.result == FileReadResult::CannotOpen) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        // A last line without a newline gives npos, and the whole rest is removed; otherwise end +
        // 1 takes the newline too, so the loop always advances.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// The words of a configuration line without its comment.
std::vector<std::string> wordsOf(std::string_view line) {
    line = line.substr(0, line.find('#'));
    // The cast matters: std::isspace is undefined for a negative char, which a non-ASCII byte can
    // be.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (isSpace(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) {
            ++i;
        }
        words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

void readIntelLine(const std::vector<std::string>& words, IntelControlSetup& setup) {
    if (words.size() >= 6 && words[0] == "display") {
        // Name and index together form the key, so a later line for the same pair replaces the
        // earlier one.
        const auto i = parseNumber(words[2]), d = parseNumber(words[3]), k = parseNumber(words[4]),
                   f = parseNumber(words[5]);
        if (i && d && k && f) {
            setup.displays[{words[1], *i}] = {*d, *k, *f};
        }
    } else if (words.size() >= 3 && words[0] == "fail") {
        // The number is taken as a 32-bit pattern: 0x80004005 and -2147467259 give the same
        // HRESULT.
        if (const auto hr = parseNumber(words[2])) {
            setup.failures[words[1]] = static_cast<HRESULT>(*hr);
        }
    }
}

void readNvapiLine(const std::vector<std::string>& words, NvapiSetup& setup) {
    if (words.size() >= 2 && words[0] == "display") {
        if (const auto id = parseNumber(words[1])) {
            setup.panelId = *id;
        }
    } else if (words.size() >= 3 && words[0] == "fail" && words[1] == "Initialize") {
        if (const auto status = parseNumber(words[2])) {
            setup.initializeFailure = static_cast<NvStatus>(*status);
        }
    } else if (words.size() >= 2 && words[0] == "answer" && words[1] == "ColorControl") {
        std::vector<NvStatus> answers;
        for (std::size_t i = 2; i < words.size(); ++i) {
            const auto status = parseNumber(words[i]);
            // One unreadable status drops the whole line, since skipping just that word would
            // shift the later answers to the wrong calls.
            if (!status) {
                return;
            }
            answers.push_back(static_cast<NvStatus>(*status));
        }
        setup.colorAnswers = answers;
    }
}

}  // namespace

IntelControlSetup simulatedIntelSetup() {
    IntelControlSetup setup;
    setup.callLogFolder = simulatedDriverFolder("intel");
    const auto lines = configLines(underSystemRoot("/etc/vexa/display-sim/intel-graphics.conf"));
    if (!lines) {
        setup.displays[{"\\\\.\\Display1", 0}] = {0x00001100, 2, 0};
        return setup;
    }
    for (const std::string& line : *lines) {
        readIntelLine(wordsOf(line), setup);
    }
    return setup;
}

NvapiSetup simulatedNvapiSetup() {
    NvapiSetup setup;
    setup.callLogFolder = simulatedDriverFolder("nvapi");
    const auto lines = configLines(underSystemRoot("/etc/vexa/display-sim/nvapi.conf"));
    for (const std::string& line : lines.value_or(std::vector<std::string>{})) {
        readNvapiLine(wordsOf(line), setup);
    }
    return setup;
}

}  // namespace vexa::displays
