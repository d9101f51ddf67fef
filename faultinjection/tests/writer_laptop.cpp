/*
 * Runs the writer programs inside a simulated laptop and inspects the files they leave, from the
 * view of root or of another account. The constructor builds the whole tree first; run() then
 * starts programs against it through environment variables, and values() and firmwareCopy() work
 * from what those runs return. The direct checks, integrity(), readAs() and profilesOpen(), go
 * through asUser(), which forks a child to drop privileges and passes one text back over a pipe.
 * Nothing is cached, so each check sees the files as they are at that moment.
 */
#include "writer_laptop.h"

#include <grp.h>
#include <lcms2.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "file_contents.h"
#include "files/atomic_file.h"
#include "records/record_builder.h"

namespace vexa::faults {
namespace {

// Both names follow the efivarfs pattern: variable name, hyphen, vendor GUID. strayFiles() lists
// them too, so a renamed variable must change here only.
constexpr char kLengthFile[] = "VexaColorLength-9f5bf8aa-f5ae-4aa9-8009-3e285dc2ae45";
constexpr char kRecordFile[] = "VexaColorProfile-d2a88f44-5829-46ae-9ec1-5b1d9ba607db";

// Runs `body` in a child that has become `uid` (and its group), handing back
// the text it returns; the body runs in this process for root.
std::string asUser(uid_t uid, const std::function<std::string()>& body) {
    if (uid == 0) {
        return body();
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        return "cannot make a pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Sent unchanged when a step of the switch fails. It neither starts with '+' nor equals
        // "ok", so readAs() and profilesOpen() count it as a failure.
        std::string text = "cannot become the user";
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. The caller must therefore be root for any other uid.
        if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
            text = body();
        }
        const bool sent =
            ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[256];
    // read() returns 0 only when every write end is closed, which is why the parent has closed its
    // own copy first.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    // Waiting comes after the pipe is drained. The other way round, a child whose text exceeds the
    // pipe's capacity would block in write while the parent waited for it.
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// Gives "ok" for a sound database. Otherwise the result holds the rows SQLite reports, joined
// without a separator, or an error text, so callers can compare with "ok".
std::string integrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // The prepare result seeds the loop: SQLITE_OK enters it, while a failure skips it and
        // falls into the error branch below with the statement still null, which sqlite3_finalize
        // accepts.
        int step = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
        while (step == SQLITE_OK || step == SQLITE_ROW) {
            step = sqlite3_step(statement);
            if (step == SQLITE_ROW) {
                result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
        }
        if (step != SQLITE_DONE) {
            result += std::string("error: ") + sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    } else {
        result = std::string("cannot open: ") + sqlite3_errmsg(db);
    }
    // A failed open can still leave a handle that holds the error message, so it is closed on both
    // paths.
    sqlite3_close_v2(db);
    return result;
}

void putVariable(const fs::path& file, const Bytes& data) {
    // An efivarfs file starts with a four-byte little-endian attribute mask; 0x07 means
    // non-volatile with boot-service and runtime access. The variable's data follows from offset
    // 4.
    Bytes image{0x07, 0x00, 0x00, 0x00};
    image.insert(image.end(), data.begin(), data.end());
    if (!replaceFileAtomically(file.string(), image, 0644)) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

bool isPartial(const std::string& name) {
    // The shortest match has ten characters, such as ".a.partial": the leading dot, one character
    // of a name and the eight of ".partial".
    return name.size() > 9 && name.front() == '.' && name.ends_with(".partial");
}

}  // namespace

// temporary_ must stay declared before laptop_, since members are initialised in that order and
// laptop_ is built from its path.
WriterLaptop::WriterLaptop() : laptop_(temporary_.path(), testsupport::buildTree()) {
    // The other account reads the store and the profiles through these folders.
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    laptop_.installPrograms({"vexareg", "vexacolor", "vexfw"});
    laptop_.addPanel();
    laptop_.registerDriver();
    laptop_.writeCalibrationRecord();
    fs::create_directories(efivars());
    fs::create_directories(temporaryFolder());
    // Writable by everyone with the sticky bit, as /tmp usually is, so programs run under another
    // uid can make their own files here.
    fs::permissions(temporaryFolder(), fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(colorFolder());
}

testsupport::ProgramRun WriterLaptop::run(const Arguments& command, std::optional<uid_t> uid,
                                          const Arguments& launcher) const {
    Arguments argv = launcher;
    if (uid && *uid != 0) {
        const std::string id = std::to_string(*uid);
        // setpriv goes in front of the launcher, so strace too runs as that user: setpriv, its
        // options, strace, the program, its arguments.
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid", id, "--regid", id, "--clear-groups"});
    }
    argv.push_back(program(command.front()).string());
    argv.insert(argv.end(), command.begin() + 1, command.end());
    return testsupport::runProgram(
        argv, {{"VEXA_ROOT", root().string()},
               {"EFIVARFS_PATH", efivars().string() + "/"},
               {"TMPDIR", temporaryFolder().string()},
               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder() / "no-bus").string()}});
}

std::optional<std::map<std::string, std::string>> WriterLaptop::values(const std::string& key,
                                                                       uid_t uid) const {
    const testsupport::ProgramRun query = run({"vexareg", "query", key}, uid);
    if (query.exitCode != 0) {
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(query.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, type, data;
        // Value lines are indented by four spaces and split at white space, so "    Week REG_DWORD
        // 0x1e" stores "0x1e" under "Week". Other lines, such as the key's own, are passed over.
        if (line.starts_with("    ") && fields >> name >> type >> data) {
            values[name] = data;
        }
    }
    return values;
}

std::string WriterLaptop::integrity(uid_t uid) const {
    const std::string path = store().string();
    return asUser(uid, [&] { return integrityOf(path); });
}

std::optional<Bytes> WriterLaptop::readAs(uid_t uid, const fs::path& path) const {
    const std::string text = asUser(uid, [&] {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::string("-");
        }
        // The '+' keeps an empty file apart from an unreadable one: the first comes back as "+"
        // and becomes empty Bytes, the second as "-" and becomes nothing.
        return "+" + std::string(std::istreambuf_iterator<char>(in), {});
    });
    if (text.empty() || text.front() != '+') {
        return std::nullopt;
    }
    return Bytes(text.begin() + 1, text.end());
}

// The first profile that fails to open ends the walk. A folder without any .icc file counts as
// success.
bool WriterLaptop::profilesOpen(uid_t uid) const {
    const fs::path colors = colorFolder();
    return asUser(uid, [&] {
               for (const auto& entry : fs::directory_iterator(colors)) {
                   if (entry.path().extension() != ".icc") {
                       continue;
                   }
                   cmsHPROFILE profile = cmsOpenProfileFromFile(entry.path().c_str(), "r");
                   if (profile == nullptr) {
                       return "cannot open " + entry.path().string();
                   }
                   cmsCloseProfile(profile);
               }
               return std::string("ok");
           }) == "ok";
}

void WriterLaptop::storeInFirmware(const Bytes& record) const {
    // The length is stored as decimal text padded with zero bytes to ten: a record of 1234 bytes
    // gives the digits 1, 2, 3, 4 and six zeros. The two bytes appended to the record below are
    // not counted in it.
    Bytes length(10, 0);
    const std::string text = std::to_string(record.size());
    std::copy(text.begin(), text.end(), length.begin());
    Bytes stored = record;
    stored.insert(stored.end(), {0, 0});
    putVariable(efivars() / kRecordFile, stored);
    putVariable(efivars() / kLengthFile, length);
}

std::optional<Bytes> WriterLaptop::firmwareCopy() const {
    const fs::path out = folder() / "firmware-copy.bin";
    // Removing an earlier output first ensures that the bytes read below come from this run.
    fs::remove(out);
    const testsupport::ProgramRun get = run({"vexfw", "-Get", "-o", out.string()});
    std::optional<Bytes> copy;
    if (get.exitCode == 0) {
        copy = testsupport::readFileBytes(out.string());
    }
    fs::remove(out);
    return copy;
}

std::vector<std::string> WriterLaptop::strayFiles() const {
    const std::vector<std::string> expected = {
        "oem",  // %windir%\oem\RGBProfile of vexfw
        "registry.db", "registry.db-wal", "registry.db-shm", "DisplayColorProfile.bin",
        "vexareg",     "vexacolor",       "vexfw",           kLengthFile,
        kRecordFile};
    std::vector<std::string> stray;
    for (const fs::path& watched : {storeFolder(), colorFolder(), program(""), efivars(),
                                    root() / "run/vexa/display-sim/intel"}) {
        if (!fs::exists(watched)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(watched)) {
            const std::string name = entry.path().filename().string();
            const bool known =
                std::find(expected.begin(), expected.end(), name) != expected.end() ||
                (watched == colorFolder() && entry.path().extension() == ".icc") ||
                // the simulated panel's state, spares and lock
                watched.filename() == "intel";
            // Every entry of the "intel" folder counts as known, so there the isPartial() test
            // alone catches left-over temporary files.
            if (!known || isPartial(name)) {
                stray.push_back(fs::relative(entry.path(), folder()).string());
            }
        }
    }
    // No name is expected here: whatever remains once the programs have ended is stray.
    for (const auto& entry : fs::directory_iterator(temporaryFolder())) {
        stray.push_back(fs::relative(entry.path(), folder()).string());
    }
    return stray;
}

void WriterLaptop::closeStoreWithoutLog() const {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing store stays missing instead of being made empty.
    if (sqlite3_open_v2(store().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // SQLite opens the file lazily, so a query is needed before this connection takes part in
        // the log. Closing then checkpoints and removes the log, provided no other connection is
        // open.
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}

Bytes shortRecord(std::uint8_t variant) {
    recordgen::RecordFields fields;
    // Only the second gamma varies: variant 0 gives 2.2 and variant 3 gives 2.5. The table length
    // keeps its default, so the variants have equal size.
    fields.panelGamma = {2.2f, 2.2f + variant * 0.1f, 2.2f};
    return recordgen::buildRecord(fields);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes longRecord() {
    recordgen::RecordFields fields;
    fields.tableLength = 1024;
    return recordgen::buildRecord(fields);
}

}  // namespace vexa::faults
