// Runs the real vexfw in a temporary folder: the tool is copied there (it
// finds DisplayColorProfile.bin beside itself), firmware variables live in a
// temporary efivarfs folder and %windir% points into the same folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_contents.h"
#include "records/record_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using vexa::testsupport::readFileBytes;

// The length and the record live in two separate variable files, so a test can drop, cut or block
// one while the other stays intact.
constexpr char kLengthFile[] = "VexaColorLength-9f5bf8aa-f5ae-4aa9-8009-3e285dc2ae45";
constexpr char kRecordFile[] = "VexaColorProfile-d2a88f44-5829-46ae-9ec1-5b1d9ba607db";
// Written as the first byte of the four-byte little-endian attribute word, so 7 becomes 7, 0, 0, 0
// at the start of a variable file. It has to stay a constant that fits a byte: putVariable lists
// it among byte initializers, where a larger value would not compile.
constexpr std::uint32_t kDefaultAttributes = 7;  // non-volatile, boot service, runtime
// Serves as both the user id and the group id in becomeNobody.
constexpr uid_t kNobody = 65534;

// Spelled out here apart from the tool's own table, so that a changed word or dash count in the
// tool fails the test. Each banner is 30 dashes, the title and 43 dashes.
const Lines kHelpLines = {
    "Please follow below comment to Set/Get profile",
    std::string(30, '-') + "How to Set Profile" + std::string(43, '-'),
    "Example:-Set -p C:Windowsoemcalibration.bin",
    "-p: Path to read binary with filename  ",
    std::string(30, '-') + "How to Get Profile" + std::string(43, '-'),
    "Example:-Get -o C:Windowsoemcalibration.bin",
    "-o: Path to output binary with filename",
    std::string(30, '-') + "How to Get Profile via Display color controller" + std::string(43, '-'),
    "Example:-GetbyDefault",
};
const std::string kSetNotARecord = "Set Profile Failed! ==> bin is not a calibration record!";
const std::string kParameterError =
    "Error parameter to Set/Get Profile, please double check your input! If any check -help";

// NobodyWithSysAdmin separates the capability from user id 0: it shows that CAP_SYS_ADMIN alone is
// enough for firmware access.
enum class RunAs { Caller, Nobody, NobodyWithSysAdmin };

// What a test sees of one run. A status of 247 gives code() 247 - 256 = -9. The initial -1 stays
// when the pipe fails, and run() also sets it when the tool is killed. That reads the same as the
// tool's own -1, so the failure recorded in run() is what tells them apart.
struct Result {
    int status = -1;  // the 8-bit exit status the parent sees
    Lines lines;
    // The exit code as the service reads it: the status sign-extended.
    int code() const { return static_cast<std::int8_t>(status); }
};

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the bytes are on file before a later run starts the tool. The folder must exist: a failed open
// is not reported here.
void put(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Takes the first part by value and extends that copy, so the caller's vector stays as it was and
// can be reused for the next case.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds no terminating zero: "4274" becomes four bytes. Callers that need the 10-byte stored form
// pad it themselves.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Meant for cutting only. A length above the input's size would pad with zeros instead, and a case
// built on that would no longer test a short record.
Bytes prefix(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

Lines with(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Drops to nobody in a forked child; with sysAdmin it keeps CAP_SYS_ADMIN
// across the exec as an ambient capability. Returns false on failure.
bool becomeNobody(bool sysAdmin) {
    // Has to come before setuid: leaving user id 0 normally clears the permitted capabilities, and
    // then there would be nothing left to raise below.
    if (sysAdmin && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        return false;
    }
    // The groups go first and the user id last, because once setuid has dropped root the process
    // may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        return false;
    }
    // Without the keep flag, the change of user id has already cleared the capabilities, so
    // nothing is left to drop.
    if (!sysAdmin) {
        return true;
    }
    // This is a working copy of the process's sets; nothing takes effect until cap_set_proc. The
    // kept capability is still permitted after setuid, but the effective set was cleared and has
    // to be filled again.
    cap_t caps = cap_get_proc();
    const cap_value_t wanted[] = {CAP_SYS_ADMIN};
    // The order counts. An ambient capability can be raised only when it is already both permitted
    // and inheritable, so cap_set_proc must succeed before the last prctl. Without the ambient
    // set, a user other than root would lose the capability on executing a program that has no
    // file capabilities.
    const bool raised =
        caps != nullptr && cap_set_flag(caps, CAP_EFFECTIVE, 1, wanted, CAP_SET) == 0 &&
        cap_set_flag(caps, CAP_INHERITABLE, 1, wanted, CAP_SET) == 0 && cap_set_proc(caps) == 0 &&
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_ADMIN, 0, 0) == 0;
    // The outcome is kept in a variable first, so that the copy is released whether or not a step
    // failed.
    cap_free(caps);
    return raised;
}

// Gives each test its own folder and runs the real program in it as a child process. Tests steer
// the tool through files, arguments, environment_ and fileSizeLimit_, and judge it by its output
// lines, its exit status and the files it leaves. SetUp creates app and vars; win and root appear
// only when the tool creates them.
class VexfwTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal. The folder is created with access for its owner only,
        // which matters to the test that runs as nobody.
        char pattern[] = "/tmp/vexfw-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directories(app());
        fs::create_directories(vars());
        // Checked before use, because building a path from a null pointer is undefined.
        const char* build = std::getenv("VEXA_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "VEXA_BUILD_DIR is not set";
        // A copy for each test keeps the record files of different tests apart, since the tool
        // writes beside itself. copy_file carries the permission bits over, so the copy can be
        // executed.
        fs::copy_file(fs::path(build) / "bin" / "vexfw", app() / "vexfw");
        // This is the tool's whole environment: exec passes these pairs and nothing from the
        // test's own. EFIVARFS_PATH turns the variable accesses away from the machine's firmware,
        // and the tests that change it still name a path inside folder_.
        environment_ = {
            {"EFIVARFS_PATH", vars().string() + "/"},
            {"windir", (folder_ / "win").string()},
            {"VEXA_ROOT", (folder_ / "root").string()},
            {"PATH", "/usr/bin:/bin"},
        };
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path app() const { return folder_ / "app"; }
    fs::path vars() const { return folder_ / "vars"; }
    // Has to be the path that startUp builds from the tool's folder. If the two differed, the
    // checks that no record file exists would pass without testing anything.
    fs::path recordFile() const { return app() / "DisplayColorProfile.bin"; }
    // A bare argument such as "in.bin" names this same file, because the child changes into
    // folder_ before it starts the tool.
    fs::path file(const std::string& name) const { return folder_ / name; }

    // Runs vexfw in the temporary folder with the given arguments.
    Result run(const Lines& arguments, RunAs as = RunAs::Caller) {
        // Only standard output goes through the pipe; standard error stays that of the test
        // program.
        int out[2];
        if (::pipe(out) != 0) {
            ADD_FAILURE() << "pipe";
            return {};
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // For the caller, becomeNobody is skipped altogether. Status 120 here, and 121 after a
            // failed execve, are not among the tool's exit codes, so a broken set-up cannot pass
            // for a result. The child leaves through _exit, which runs none of the test program's
            // exit handlers and flushes none of its inherited buffers.
            if (::chdir(folder_.c_str()) != 0 ||
                (as != RunAs::Caller && !becomeNobody(as == RunAs::NobodyWithSysAdmin)) ||
                !limitFileSize()) {
                ::_exit(120);
            }
            // A tool that blocks is killed and fails the test instead of hanging it.
            ::alarm(30);
            // Never returns, so the child cannot run on into the parent's half below. The pending
            // alarm stays in force across execve.
            exec(arguments);
        }
        ::close(out[1]);
        Result result;
        std::string output;
        char chunk[4096];
        // Reads to the end before waiting: a child with more output than the pipe holds would
        // block while the parent sat in waitpid. The end comes only when no write end is open,
        // which is why the parent has closed its own.
        for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
            output.append(chunk, static_cast<size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A tool stopped by the alarm or by a crash ends up here as a failed expectation, with -1
        // as its status.
        EXPECT_TRUE(WIFEXITED(status)) << "vexfw did not exit normally";
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Splits at each newline and keeps empty lines. For "a\nb\n" the pieces start at 0 and 2,
        // and start then reaches 4, the size, which ends the loop. An unterminated tail is
        // recorded as a failure but still kept: end is npos, so substr takes all that remains.
        for (size_t start = 0; start < output.size();) {
            const size_t end = output.find('\n', start);
            EXPECT_NE(end, std::string::npos) << "unterminated line";
            result.lines.push_back(output.substr(start, end - start));
            start = end == std::string::npos ? output.size() : end + 1;
        }
        return result;
    }

    // A full disk for the tool: writes past fileSizeLimit_ bytes fail with
    // EFBIG (SIGXFSZ is ignored, and stays so across the exec).
    bool limitFileSize() const {
        if (!fileSizeLimit_) {
            return true;
        }
        // Sets both the soft and the hard limit. This runs in the child only, so the test's own
        // put() calls are not limited. The limit concerns files, so the output sent through the
        // pipe still arrives.
        const rlimit limit{*fileSizeLimit_, *fileSizeLimit_};
        return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

    [[noreturn]] void exec(const Lines& arguments) {
        const std::string program = (app() / "vexfw").string();
        // execve wants pointers to non-const characters but does not change the strings, which
        // makes the casts harmless. The first entry is the program's own path, and the null
        // pointer added below ends the list.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (const auto& [name, value] : environment_) {
            env.push_back(name + "=" + value);
        }
        // Pointers are collected only after env is complete. Taken while it was still growing,
        // they could dangle, since a reallocation moves the strings.
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(121);
    }

    // With default fields this is a 4274-byte record with 256-entry tables that passes the byte
    // sum.
    static Bytes record(vexa::recordgen::RecordFields fields = {}) {
        return vexa::recordgen::buildRecord(fields);
    }

    // The longer kind of record: 13490 bytes, because its table length is not 256. Tests use it
    // where the size must exceed that of the default record.
    static Bytes longTableRecord() {
        vexa::recordgen::RecordFields wide;
        wide.tableLength = 1024;
        return record(wide);
    }

    // Byte 30 is the low byte of the stored sum and is left out of the summing. Flipping its
    // lowest bit therefore moves the stored value by one, say from 0x1234 to 0x1235, while the
    // computed sum stays put, so a record that matched no longer does. The length does not change.
    static Bytes withBadByteSum(Bytes bytes) {
        bytes[30] ^= 0x01;
        return bytes;
    }

    // A variable file in efivarfs form: the attribute word, then the data.
    void putVariable(const std::string& name, const Bytes& data) {
        put(vars() / name, cat({kDefaultAttributes, 0, 0, 0}, data));
    }

    // The result still includes the four attribute bytes, so expected values must start with them.
    // No value means that the file does not exist, which differs from an empty variable.
    std::optional<Bytes> variable(const std::string& name) const {
        if (!fs::exists(vars() / name)) {
            return std::nullopt;
        }
        return readFileBytes(vars() / name);
    }

    // What a -Set of bytes stores: the length as text padded to 10 bytes and
    // the record followed by two zero bytes.
    void storeInFirmware(const Bytes& bytes) {
        // Writes the files directly instead of running the tool, so tests can also store records
        // that -Set would refuse. For 4274 bytes the length is the text "4274" followed by six
        // zero bytes.
        Bytes length = text(std::to_string(bytes.size()));
        length.resize(10, 0);
        putVariable(kLengthFile, length);
        putVariable(kRecordFile, cat(bytes, {0, 0}));
    }

    // Every entry of a folder, to show that no temporary file was left.
    static std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order, so the names are sorted to be comparable
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
    std::map<std::string, std::string> environment_;
    // Unset means no limit. Once set, it applies to each later run of the same test until it is
    // reset.
    std::optional<rlim_t> fileSizeLimit_;
};

// -------------------------------------------------------------- arguments

TEST_F(VexfwTest, ArgumentsWithoutAnOperation) {
    // The cases share one folder, so the checks after each run also cover what the earlier runs
    // left behind.
    struct Case {
        Lines arguments;
        Lines output;
        int code;
    };
    for (const Case& c : {
             // No arguments end in the early return of Run, while "-log" passes through
             // readArguments and falls out at the end. The message and the code are the same.
             // Options are compared exactly, so "-set" is not "-Set".
             Case{{}, {kParameterError}, -9},
             Case{{"-log"}, {kParameterError}, -9},
             Case{{"-set", "-get", "-checkstatus", "-Help"}, {kParameterError}, -9},
             Case{{"-p", "-Set"}, {kParameterError}, -9},  // "-Set" is the path
             // Unknown options are ignored; the message points to -help.
             Case{{"--help", "--bogus", "/?"}, {kParameterError}, -9},
             Case{{"-help"}, kHelpLines, 0},
             Case{{"-help", "-log", "-help"}, with(kHelpLines, kHelpLines), 0},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Result result = run(c.arguments);
        EXPECT_EQ(result.lines, c.output);
        EXPECT_EQ(result.code(), c.code);
        EXPECT_FALSE(fs::exists(recordFile()));
        EXPECT_TRUE(fs::is_empty(vars()));
    }
    // 256 - 9 = 247: only the low 8 bits of the exit code reach the parent.
    EXPECT_EQ(run({}).status, 247);  // -9 as the parent sees it
}

TEST_F(VexfwTest, SetOrGetWithoutTheirPathReportAndSucceed) {
    struct Case {
        Lines arguments;
        std::string message;
    };
    for (const Case& c : {
             // The ways to end up without a path: no option at all, "-p" as the last argument, the
             // option of the other operation, and a second "-o" with nothing after it, which
             // replaces the earlier "x.bin" with an empty path.
             Case{{"-Set"}, "Error parameter to Set Profile, please double check your input!"},
             Case{{"-Set", "-p"},
                  "Error parameter to Set Profile, please double check your input!"},
             Case{{"-Set", "-o", "x.bin"},
                  "Error parameter to Set Profile, please double check your input!"},
             Case{{"-Get", "-p", "x.bin"},
                  "Error parameter to Get Profile, please double check your input!"},
             Case{{"-o", "x.bin", "-Get", "-o"},
                  "Error parameter to Get Profile, please double check your input!"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Result result = run(c.arguments);
        EXPECT_EQ(result.lines, Lines{c.message});
        // The operation was recognised, so the code is 0 and not -9; the message is the only sign
        // that nothing was done.
        EXPECT_EQ(result.code(), 0);
        EXPECT_FALSE(fs::exists(file("x.bin")));
        EXPECT_TRUE(fs::is_empty(vars()));
    }
}

TEST_F(VexfwTest, SetTakesPrecedenceWhateverTheOrder) {
    put(file("a.bin"), record());
    // Run tests the set flag before the others, whatever order the arguments came in. The
    // upper-case -P and -O are accepted like the lower-case forms.
    const Result result = run({"-Get", "-CheckStatus", "-Set", "-P", "a.bin", "-O", "b.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "Set Profile Succeeded!"}));
    EXPECT_EQ(result.code(), 0);
    EXPECT_FALSE(fs::exists(file("b.bin")));
    // The stored file is the attribute word, the record and two zero bytes. An absent variable
    // would compare unequal as well.
    EXPECT_EQ(variable(kRecordFile), cat({7, 0, 0, 0}, cat(record(), {0, 0})));
}

TEST_F(VexfwTest, GetPrecedesTheDefaultGetAndTheCheck) {
    storeInFirmware(record());
    const Result result = run({"-CheckStatus", "-GetbyDefault", "-Get", "-o", "b.bin"});
    EXPECT_EQ(result.lines.front(), "Ready to Get Profile");
    EXPECT_EQ(result.code(), 0);
    EXPECT_EQ(readFileBytes(file("b.bin")), record());
    // Shows that the default get and the check did not run too, as either would have created this
    // file.
    EXPECT_FALSE(fs::exists(recordFile()));
}

TEST_F(VexfwTest, HelpIsPrintedAtOnceAndTheOperationStillRuns) {
    const Result result = run({"-help", "-CheckStatus"});
    // The help is printed while the arguments are being read, hence before the operation's own
    // line. With nothing stored and no file beside the tool, the check then fails with -1.
    EXPECT_EQ(result.lines, with(kHelpLines, {"Get Profile Failed!"}));
    EXPECT_EQ(result.code(), -1);
}

TEST_F(VexfwTest, ALaterPathReplacesAnEarlierOne) {
    put(file("bad.bin"), withBadByteSum(record()));
    put(file("good.bin"), record());
    // Run in both orders, so that a tool which preferred the first path, or simply the sound file,
    // would fail one of the two.
    EXPECT_EQ(run({"-Set", "-p", "bad.bin", "-p", "good.bin"}).code(), 0);
    EXPECT_EQ(run({"-Set", "-p", "good.bin", "-P", "bad.bin"}).code(), -4);
}

// ------------------------------------------------------- start-up file

TEST_F(VexfwTest, EveryRunMakesSureOfTheCalibrationFile) {
    const fs::path calibration = folder_ / "win" / "oem" / "RGBProfile" / "calibration.bin";
    // An argument without effect is enough, since startUp comes before the arguments are looked
    // at. The folders under "win" do not exist yet and have to be created on the way.
    run({"-bogus"});
    ASSERT_TRUE(fs::is_regular_file(calibration));
    EXPECT_EQ(fs::file_size(calibration), 0u);

    // A file that is already there must keep its content; only an absent one is created empty.
    put(calibration, {1, 2, 3});
    run({});
    EXPECT_EQ(readFileBytes(calibration), (Bytes{1, 2, 3}));

    environment_.erase("windir");  // then %windir% is <root>/var/lib/vexa
    run({"-help"});
    EXPECT_TRUE(fs::is_regular_file(folder_ / "root/var/lib/vexa/oem/RGBProfile/calibration.bin"));
}

// -------------------------------------------------------------------- Set

TEST_F(VexfwTest, SetStoresTheRecordAndLeavesNoFileBesideTheTool) {
    put(file("in.bin"), record());
    put(recordFile(), {0xEE});  // an older file is replaced, then removed
    const Result result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "Set Profile Succeeded!"}));
    EXPECT_EQ(result.code(), 0);
    // The first entry is the tool and the count below is 1, so neither the record file nor a
    // temporary one remains.
    EXPECT_EQ(fs::directory_iterator(app())->path().filename(), "vexfw");
    EXPECT_EQ(std::distance(fs::directory_iterator(app()), {}), 1);

    // A 4274-byte record: the text "4274" and six zero bytes; 4276 bytes of
    // record ending in two zeros. Each file starts with the attribute word.
    ASSERT_EQ(record().size(), 4274u);
    EXPECT_EQ(variable(kLengthFile), (Bytes{7, 0, 0, 0, '4', '2', '7', '4', 0, 0, 0, 0, 0, 0}));
    const auto stored = variable(kRecordFile);
    ASSERT_TRUE(stored.has_value());
    // 4 attribute bytes, then 4274 + 2 = 4276 bytes of data. The iterators below skip those first
    // 4 and split off the last 2.
    ASSERT_EQ(stored->size(), 4u + 4276u);
    EXPECT_EQ(Bytes(stored->begin() + 4, stored->end() - 2), record());
    EXPECT_EQ(Bytes(stored->end() - 2, stored->end()), (Bytes{0, 0}));
}

TEST_F(VexfwTest, SetRefusesBadInputWithoutTouchingFirmware) {
    struct Case {
        const char* name;
        std::optional<Bytes> input;  // nothing: the file does not exist
        Lines output;
        int code;
    };
    // setProfile tests size, byte sum, emptiness and record shape in that order, and each input
    // fails at one of these steps. An empty or absent file leaves the buffer all zero, which
    // passes the sum (0 equals 0) and is caught by its length. The same goes for 100 zero bytes,
    // which fall short of the 142-byte header. A record cut to 4273 bytes still has a matching
    // sum, because only its first 142 bytes count.
    for (const Case& c : {
             Case{"bad byte sum",
                  withBadByteSum(record()),
                  {"Ready to Set Profile", "CRC Check Failed!"},
                  -4},
             Case{"empty file",
                  Bytes{},
                  {"Ready to Set Profile", "Set Profile Failed! ==> bin was empty!"},
                  -3},
             Case{"missing file",
                  std::nullopt,
                  {"Ready to Set Profile", "Set Profile Failed! ==> bin was empty!"},
                  -3},
             Case{"one byte over the limit",
                  Bytes(70001, 0),
                  {"Ready to Set Profile", "Set Profile Failed! ==> bin was too large!"},
                  -3},
             Case{"too large with a valid header",
                  cat(record(), Bytes(70000, 0)),
                  {"Ready to Set Profile", "Set Profile Failed! ==> bin was too large!"},
                  -3},
             Case{"shorter than the record header",
                  Bytes(100, 0),
                  {"Ready to Set Profile", kSetNotARecord},
                  -3},
             Case{"shorter than its 256-entry tables need",
                  prefix(record(), 4273),
                  {"Ready to Set Profile", kSetNotARecord},
                  -3},
             Case{"long-table header on a short-table body",
                  prefix(longTableRecord(), 4274),
                  {"Ready to Set Profile", kSetNotARecord},
                  -3},
         }) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's input; otherwise the case without a file would read that
        // one.
        fs::remove(file("in.bin"));
        if (c.input) {
            put(file("in.bin"), *c.input);
        }
        const Result result = run({"-Set", "-p", "in.bin"});
        EXPECT_EQ(result.lines, c.output);
        EXPECT_EQ(result.code(), c.code);
        // Each refusal comes before the firmware write, so not even one of the two variables may
        // exist.
        EXPECT_TRUE(fs::is_empty(vars()));
        EXPECT_FALSE(fs::exists(recordFile()));
    }
    // The input is still that of the last case, which is refused with -3: 256 - 3 = 253.
    EXPECT_EQ(run({"-Set", "-p", "in.bin"}).status, 253);  // -3 as the parent sees it
}

TEST_F(VexfwTest, SetFailsWithoutFirmwareVariables) {
    put(file("in.bin"), record());
    environment_["EFIVARFS_PATH"] = file("no-efivarfs").string() + "/";
    const Result result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "Set Profile Failed!"}));
    EXPECT_EQ(result.code(), -3);
    // The tool must not create the variables folder when the system has none.
    EXPECT_FALSE(fs::exists(file("no-efivarfs")));
}

TEST_F(VexfwTest, SetFailsWhenAVariableCannotBeWritten) {
    put(file("in.bin"), record());
    // A folder in place of a variable file makes its write fail.
    fs::create_directory(vars() / kLengthFile);
    Result result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "Set Profile Failed!"}));
    EXPECT_EQ(result.code(), -3);
    // The record went in first; without its length no read takes it.
    EXPECT_EQ(run({"-GetbyDefault"}).code(), -1);
    // The default get cannot write a file either, although the record variable is there.
    EXPECT_FALSE(fs::exists(recordFile()));

    // Now the other variable is blocked. fs::remove takes an empty folder as well as a file, and
    // it is no error if nothing is there.
    fs::remove(vars() / kLengthFile);
    fs::remove(vars() / kRecordFile);
    fs::create_directory(vars() / kRecordFile);
    result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "Set Profile Failed!"}));
    EXPECT_EQ(result.code(), -3);
}

TEST_F(VexfwTest, TheLargestRecordRoundTrips) {
    Bytes largest = record();
    // The filler lies beyond byte 141, so the byte sum still matches, and a body longer than its
    // tables need is accepted. 70000 is exactly the limit, which is tested with "greater than".
    largest.resize(70000, 0x5A);
    put(file("in.bin"), largest);
    ASSERT_EQ(run({"-Set", "-p", "in.bin"}).code(), 0);
    // Five digits leave five zero bytes of the ten.
    EXPECT_EQ(variable(kLengthFile), cat({7, 0, 0, 0}, {'7', '0', '0', '0', '0', 0, 0, 0, 0, 0}));
    ASSERT_EQ(run({"-Get", "-o", "out.bin"}).code(), 0);
    EXPECT_EQ(readFileBytes(file("out.bin")), largest);
}

// -------------------------------------------------------------------- Get

TEST_F(VexfwTest, GetWritesTheStoredRecordToTheGivenPath) {
    vexa::recordgen::RecordFields wide;
    wide.tableLength = 1024;
    // Stored without the help of -Set, so a fault in writing cannot hide one in reading.
    storeInFirmware(record(wide));
    const Result result = run({"-Get", "-o", "out.bin"});
    // The message repeats the path just as it was given, here a relative one.
    EXPECT_EQ(result.lines,
              (Lines{"Ready to Get Profile",
                     "Get Profile Succeeded! - Binary file was storaged at: out.bin"}));
    EXPECT_EQ(result.code(), 0);
    EXPECT_EQ(readFileBytes(file("out.bin")), record(wide));
    EXPECT_FALSE(fs::exists(recordFile()));
}

TEST_F(VexfwTest, GetFailures) {
    const Bytes good = record();
    // One above kMaxRecordLength, padded like a stored length so that only its value is at fault.
    Bytes overLimit = text("70001");
    overLimit.resize(10, 0);
    struct Case {
        const char* name;
        std::optional<Bytes> length;  // variable content; nothing: missing
        std::optional<Bytes> stored;
        Lines output;
        int code;
        // False only for the bad byte sum. That record is written to the output path first and
        // tested afterwards, so the old file has already been replaced when the copy is deleted.
        bool outputKept;  // an existing output file is left as it was
    };
    const Lines readFailed{"Ready to Get Profile", "Get Profile Failed!"};
    for (const Case& c : {
             // Failed reads return before anything is written. The oversized variable has 70003
             // bytes, one more than the 70002 a record buffer holds.
             Case{"no variables", std::nullopt, std::nullopt, readFailed, -2, true},
             Case{"no record variable", text("4274"), std::nullopt, readFailed, -2, true},
             Case{"no length variable", std::nullopt, cat(good, {0, 0}), readFailed, -2, true},
             Case{"length not a number", text("abc"), cat(good, {0, 0}), readFailed, -2, true},
             Case{"length over the limit", overLimit, cat(good, {0, 0}), readFailed, -2, true},
             Case{"record variable too large", text("4274"), Bytes(70003, 0), readFailed, -2, true},
             Case{"bad byte sum",
                  text("4274"),
                  cat(withBadByteSum(good), {0, 0}),
                  {"Ready to Get Profile", "CRC Check Failed!"},
                  -4,
                  false},
         }) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each case, so a variable from the case before cannot complete
        // a pair that should be incomplete.
        fs::remove_all(vars());
        fs::create_directory(vars());
        if (c.length) {
            putVariable(kLengthFile, *c.length);
        }
        if (c.stored) {
            putVariable(kRecordFile, *c.stored);
        }
        // Known old content makes it possible to tell a file left alone from one that was
        // rewritten.
        put(file("out.bin"), {'o', 'l', 'd'});
        const Result result = run({"-Get", "-o", "out.bin"});
        EXPECT_EQ(result.lines, c.output);
        EXPECT_EQ(result.code(), c.code);
        if (c.outputKept) {
            EXPECT_EQ(readFileBytes(file("out.bin")), (Bytes{'o', 'l', 'd'}));
        } else {
            EXPECT_FALSE(fs::exists(file("out.bin")));
        }
    }
}

TEST_F(VexfwTest, GetIntoAMissingFolderFails) {
    storeInFirmware(record());
    // Only the calibration file gets its folders created; an output path must lead into an
    // existing folder. The code is that of a failed read, because copyFirmwareRecordTo reports
    // both as NotCopied.
    const Result result = run({"-Get", "-o", "missing/out.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile", "Get Profile Failed!"}));
    EXPECT_EQ(result.code(), -2);
    EXPECT_EQ(result.status, 254);
}

// Firmware that holds something no calibration record can be: the stored
// length cuts the record short of its header or its tables, the record
// variable was cut short when it was written, or the two variables belong to
// different records (a -Set interrupted between them). Each is a failed read,
// and no file is written from it.
TEST_F(VexfwTest, StoredRecordsThatCannotBeCalibrationRecordsAreFailedReads) {
    const Bytes good = record();
    const Bytes wide = longTableRecord();
    struct Case {
        const char* name;
        std::string length;
        Bytes stored;
    };
    for (const Case& c : {
             // A -Set stores two bytes more than the length says, so "4274" belongs with 4276
             // bytes. None of these pairs fits: the cut variable has 12288 bytes where 13492
             // belong, and the over-long one has 4274 + 502 = 4776.
             Case{"shorter than the header", "100", cat(good, {0, 0})},
             Case{"short of the 256-entry tables", "4273", cat(good, {0, 0})},
             Case{"short of the 1024-entry tables", "4274", cat(wide, {0, 0})},
             Case{"variable cut short", "13490", prefix(wide, 12288)},
             Case{"variable without its two zero bytes", "4274", good},
             Case{"variable longer than the length", "4274", cat(good, Bytes(502, 0))},
             Case{"length of a longer record", "13490", cat(good, {0, 0})},
             Case{"length of a shorter record", "4274", cat(wide, {0, 0})},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(vars());
        fs::create_directory(vars());
        Bytes length = text(c.length);
        length.resize(10, 0);
        putVariable(kLengthFile, length);
        putVariable(kRecordFile, c.stored);

        // Without this, the check that follows the default get could find a file that the previous
        // case had left.
        fs::remove(recordFile());
        Result result = run({"-GetbyDefault"});
        EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile", "Get Profile Failed!"}));
        EXPECT_EQ(result.code(), -1);
        EXPECT_FALSE(fs::exists(recordFile()));

        // No record file exists, so checkStatus goes straight to creating one and prints only the
        // failure, without the "Ready" line of the other two operations.
        result = run({"-CheckStatus"});
        EXPECT_EQ(result.lines, Lines{"Get Profile Failed!"});
        EXPECT_EQ(result.code(), -1);
        EXPECT_FALSE(fs::exists(recordFile()));

        put(file("out.bin"), {'o', 'l', 'd'});
        result = run({"-Get", "-o", "out.bin"});
        EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile", "Get Profile Failed!"}));
        // The same failed read gives -2 for -Get and -1 for the two operations that write beside
        // the tool.
        EXPECT_EQ(result.code(), -2);
        EXPECT_EQ(readFileBytes(file("out.bin")), (Bytes{'o', 'l', 'd'}));
    }
}

// A variable store that fills up keeps part of the record and reports
// success; -Set must notice by reading back what was stored.
TEST_F(VexfwTest, SetReportsARecordThatFirmwareKeptOnlyInPart) {
    put(file("in.bin"), longTableRecord());
    // The record variable would take 4 + 13490 + 2 = 13496 bytes, so 12288 cuts it short, while
    // the few bytes of the length variable fit easily.
    fileSizeLimit_ = 12288;
    const Result result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "Set Profile Failed!"}));
    EXPECT_EQ(result.code(), -3);
    // The failure is found before readBackTest runs, so no record file was written beside the
    // tool.
    EXPECT_EQ(entries(app()), std::vector<std::string>{"vexfw"});
}

// A variable store too full for the new record: -Set fails and the record
// stored before is still read back whole, its length untouched.
TEST_F(VexfwTest, SetThatDoesNotFitKeepsTheOldRecordReadable) {
    put(file("in.bin"), record());
    ASSERT_EQ(run({"-Set", "-p", "in.bin"}).code(), 0);
    // Kept for the comparison after the failed run: an old record with a new length could no
    // longer be read.
    const auto storedLength = variable(kLengthFile);

    put(file("in.bin"), longTableRecord());
    // Too small for the 13496 bytes of the new variable, though the 4280 bytes of the old one
    // would fit.
    fileSizeLimit_ = 8192;
    const Result result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "Set Profile Failed!"}));
    EXPECT_EQ(result.code(), -3);
    fileSizeLimit_.reset();

    EXPECT_EQ(variable(kLengthFile), storedLength);
    ASSERT_EQ(run({"-Get", "-o", "out.bin"}).code(), 0);
    EXPECT_EQ(readFileBytes(file("out.bin")), record());
    // The two entries are the length and the record.
    EXPECT_EQ(entries(vars()).size(), 2u) << "no temporary variable file is left";
}

// The read-back file beside the tool cannot be written: the test fails
// instead of passing on a zeroed buffer, and nothing is left behind.
TEST_F(VexfwTest, SetReportsAReadBackFileItCannotWrite) {
    put(file("in.bin"), record());
    // A folder under the record file's name makes the write fail. Firmware has accepted the record
    // by then, so the code is -4 from the read-back test and not -3.
    fs::create_directory(recordFile());
    Result result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "CRC Check Failed!"}));
    EXPECT_EQ(result.code(), -4);
    fs::remove(recordFile());

    // Firmware has room, the disk beside the tool has not.
    fileSizeLimit_ = 1000;
    // The first run already left this same record in firmware. The expected -4 comes from
    // readBackTest, which is reached only after the comparison with firmware has passed.
    result = run({"-Set", "-p", "in.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "CRC Check Failed!"}));
    EXPECT_EQ(result.code(), -4);
    EXPECT_EQ(entries(app()), std::vector<std::string>{"vexfw"});
}

// A FIFO where the tool writes would block it for good (the service waits
// for the tool without limit). It is refused like any other non-file.
TEST_F(VexfwTest, FifoOutputsAreRefusedWithoutWaiting) {
    storeInFirmware(record());
    // Opening a FIFO for writing normally waits for a reader, and there is none here. A tool that
    // waited would be killed by the alarm in run() and fail the test.
    ASSERT_EQ(::mkfifo(file("out.fifo").c_str(), 0600), 0);
    Result result = run({"-Get", "-o", "out.fifo"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile", "Get Profile Failed!"}));
    EXPECT_EQ(result.code(), -2);
    EXPECT_TRUE(fs::is_fifo(file("out.fifo"))) << "-Get leaves its output path alone";

    for (const Lines& arguments : {Lines{"-GetbyDefault"}, Lines{"-CheckStatus"}}) {
        SCOPED_TRACE(arguments.front());
        // Clears the path for mkfifo, which fails if the name is already taken.
        fs::remove(recordFile());
        ASSERT_EQ(::mkfifo(recordFile().c_str(), 0600), 0);
        result = run(arguments);
        // Only the last line is compared, because the lines before it differ between the two
        // operations.
        EXPECT_EQ(result.lines.back(), "Get Profile Failed!");
        EXPECT_EQ(result.code(), -1);
    }

    put(file("in.bin"), record());
    fs::remove(recordFile());
    ASSERT_EQ(::mkfifo(recordFile().c_str(), 0600), 0);
    result = run({"-Set", "-p", "in.bin"});
    // The record itself is in firmware by now; it is the copy beside the tool that could not be
    // made.
    EXPECT_EQ(result.lines, (Lines{"Ready to Set Profile", "CRC Check Failed!"}));
    EXPECT_EQ(result.code(), -4);
}

// A full disk: each operation reports the failure, leaves no temporary file
// and, where the output was the user's own file, keeps it as it was.
TEST_F(VexfwTest, FullDiskFailsCleanlyAndKeepsThePreviousFile) {
    storeInFirmware(record());
    put(file("out.bin"), {'o', 'l', 'd'});
    // Less than the 4274 bytes of the record, so no copy of it can be completed.
    fileSizeLimit_ = 1000;
    Result result = run({"-Get", "-o", "out.bin"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile", "Get Profile Failed!"}));
    EXPECT_EQ(result.code(), -2);
    EXPECT_EQ(readFileBytes(file("out.bin")), (Bytes{'o', 'l', 'd'}));
    // "root" holds the lock file of the firmware record.
    EXPECT_EQ(entries(folder_),
              (std::vector<std::string>{"app", "out.bin", "root", "vars", "win"}));

    // Still under the same limit. No record file exists, so the check tries to create one and must
    // clean up after the failed write.
    result = run({"-CheckStatus"});
    EXPECT_EQ(result.lines, Lines{"Get Profile Failed!"});
    EXPECT_EQ(result.code(), -1);
    EXPECT_EQ(entries(app()), std::vector<std::string>{"vexfw"});

    // A sound file is only read, so a full disk does not touch it.
    put(recordFile(), record());
    result = run({"-CheckStatus"});
    EXPECT_EQ(result.code(), 30);
    EXPECT_EQ(readFileBytes(recordFile()), record());
}

// ---------------------------------------------------------- GetbyDefault

TEST_F(VexfwTest, GetByDefaultWritesBesideTheToolAndIgnoresTheOutputPath) {
    storeInFirmware(record());
    const Result result = run({"-GetbyDefault", "-o", "out.bin"});
    // Here the message shows the full path, since the name is built from the tool's folder and not
    // taken from an argument. The -o path is read but has no effect on this operation.
    EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile",
                                   "Get Profile Succeeded! - Binary file was storaged at: " +
                                       recordFile().string()}));
    EXPECT_EQ(result.code(), 0);
    EXPECT_EQ(readFileBytes(recordFile()), record());
    EXPECT_FALSE(fs::exists(file("out.bin")));
}

TEST_F(VexfwTest, GetByDefaultFailuresLeaveNoFile) {
    // Even a sound file is removed when firmware has nothing to offer: the default get asks
    // copyAndReport to delete its target on failure, unlike -Get.
    put(recordFile(), record());
    Result result = run({"-GetbyDefault"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile", "Get Profile Failed!"}));
    EXPECT_EQ(result.code(), -1);
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(fs::exists(recordFile()));

    storeInFirmware(withBadByteSum(record()));
    // This time the read works, so the damaged record replaces the sound file before its sum is
    // tested and the copy is deleted. The code is therefore -4 and not -1.
    put(recordFile(), record());
    result = run({"-GetbyDefault"});
    EXPECT_EQ(result.lines, (Lines{"Ready to Get Profile", "CRC Check Failed!"}));
    EXPECT_EQ(result.code(), -4);
    EXPECT_FALSE(fs::exists(recordFile()));
}

// ------------------------------------------------------------ CheckStatus

TEST_F(VexfwTest, CheckStatusOutcomes) {
    const std::string path = recordFile().string();
    struct Case {
        const char* name;
        std::optional<Bytes> existing;  // DisplayColorProfile.bin before the run
        std::optional<Bytes> firmware;  // the stored record
        Lines output;
        int code;
        bool rebuilt;  // the file then holds the stored record; else it is gone
    };
    const Bytes good = record();
    const Bytes bad = withBadByteSum(good);
    for (const Case& c : {
             // Nothing is stored in this case, which shows that a sound file is accepted without
             // any help from firmware. A created file gives 100, whereas one rebuilt after damage
             // gives 0. The empty file and the 100 zero bytes would both pass the byte sum, so it
             // is their length that marks them as damaged.
             Case{"sound file", good, std::nullopt, {"CheckStatus Succeeded!"}, 30, false},
             Case{"missing file",
                  std::nullopt,
                  good,
                  {"Create bin Succeeded! - Binary file was storaged at: " + path},
                  100,
                  true},
             Case{"damaged file",
                  bad,
                  good,
                  {"CRC Check Failed! Try to rebuild the file", "Ready to Get Profile",
                   "Recreate Succeeded! - Binary file was storaged at: " + path},
                  0,
                  true},
             Case{"empty file",
                  Bytes{},
                  good,
                  {"CRC Check Failed! Try to rebuild the file", "Ready to Get Profile",
                   "Recreate Succeeded! - Binary file was storaged at: " + path},
                  0,
                  true},
             Case{"file too short to be a record",
                  Bytes(100, 0),
                  good,
                  {"CRC Check Failed! Try to rebuild the file", "Ready to Get Profile",
                   "Recreate Succeeded! - Binary file was storaged at: " + path},
                  0,
                  true},
             Case{"file too large",
                  cat(good, Bytes(70000, 0)),
                  good,
                  {"CRC Check Failed! Try to rebuild the file", "Ready to Get Profile",
                   "Recreate Succeeded! - Binary file was storaged at: " + path},
                  0,
                  true},
             Case{"missing file, nothing stored",
                  std::nullopt,
                  std::nullopt,
                  {"Get Profile Failed!"},
                  -1,
                  false},
             Case{"damaged file, nothing stored",
                  bad,
                  std::nullopt,
                  {"CRC Check Failed! Try to rebuild the file", "Ready to Get Profile",
                   "Get Profile Failed!"},
                  -1,
                  false},
             Case{"missing file, damaged record stored",
                  std::nullopt,
                  bad,
                  {"Binnary CRC Check Failed!"},
                  -4,
                  false},
             Case{"damaged file, damaged record stored",
                  bad,
                  bad,
                  {"CRC Check Failed! Try to rebuild the file", "Ready to Get Profile",
                   "Recreate Failed! - CRC Check Failed!"},
                  -4,
                  false},
         }) {
        SCOPED_TRACE(c.name);
        // Each case builds its file and its variables from nothing, so the order of the cases does
        // not matter.
        fs::remove(recordFile());
        fs::remove_all(vars());
        fs::create_directory(vars());
        if (c.existing) {
            put(recordFile(), *c.existing);
        }
        if (c.firmware) {
            storeInFirmware(*c.firmware);
        }
        const Result result = run({"-CheckStatus"});
        EXPECT_EQ(result.lines, c.output);
        EXPECT_EQ(result.code(), c.code);
        // Three outcomes: the file now equals the stored record, it is gone, or, with code 30, it
        // was left exactly as it was.
        if (c.rebuilt) {
            EXPECT_EQ(readFileBytes(recordFile()), *c.firmware);
        } else if (c.code != 30) {
            EXPECT_FALSE(fs::exists(recordFile()));
        } else {
            EXPECT_EQ(readFileBytes(recordFile()), *c.existing);
        }
        // Two entries are the tool and its record file; one is the tool alone.
        EXPECT_EQ(std::distance(fs::directory_iterator(app()), {}),
                  c.rebuilt || c.code == 30 ? 2 : 1)
            << "a temporary file was left beside the tool";
    }
}

TEST_F(VexfwTest, CheckStatusReportsAFileItCannotWrite) {
    storeInFirmware(record());
    fs::create_directory(recordFile());
    const Result result = run({"-CheckStatus"});
    // The single line shows that the folder was treated as an absent file: a damaged one would
    // have brought the two rebuild messages first.
    EXPECT_EQ(result.lines, Lines{"Get Profile Failed!"});
    EXPECT_EQ(result.code(), -1);
}

TEST_F(VexfwTest, AMissingLengthVariableIsAFailedRead) {
    // The record is whole, but without its length the tool cannot tell how many bytes belong to
    // it.
    putVariable(kRecordFile, cat(record(), {0, 0}));
    const Result result = run({"-CheckStatus"});
    EXPECT_EQ(result.lines, Lines{"Get Profile Failed!"});
    EXPECT_EQ(result.code(), -1);
    EXPECT_FALSE(fs::exists(recordFile()));
}

TEST_F(VexfwTest, CheckStatusWithoutFirmwareVariables) {
    environment_["EFIVARFS_PATH"] = file("no-efivarfs").string() + "/";
    const Result result = run({"-CheckStatus"});
    EXPECT_EQ(result.lines, Lines{"Get Profile Failed!"});
    EXPECT_EQ(result.code(), -1);
    EXPECT_FALSE(fs::exists(recordFile()));
}

TEST_F(VexfwTest, SetThenCheckStatusRebuildsTheFile) {
    put(file("in.bin"), record());
    ASSERT_EQ(run({"-Set", "-p", "in.bin"}).code(), 0);
    // A successful -Set removes its file again, so the first check creates it (100) and the second
    // finds it sound (30).
    EXPECT_EQ(run({"-CheckStatus"}).code(), 100);
    EXPECT_EQ(readFileBytes(recordFile()), record());
    EXPECT_EQ(run({"-CheckStatus"}).code(), 30);
}

// -------------------------------------------------------------- privilege

TEST_F(VexfwTest, FirmwareNeedsRootOrSysAdmin) {
    // Only root can switch to another user, so the test is skipped and not failed for anyone else.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    // nobody must reach the tool, the input and the variables folder.
    fs::permissions(folder_, fs::perms::all);
    fs::permissions(app(), fs::perms::all);
    fs::permissions(vars(), fs::perms::all);
    put(file("in.bin"), record());
    fs::permissions(file("in.bin"), fs::perms::all);

    // The file modes allow everything at this point, so the refusal comes from the lack of
    // privilege and not from access rights.
    const Result denied = run({"-Set", "-p", "in.bin"}, RunAs::Nobody);
    EXPECT_EQ(denied.lines, (Lines{"Ready to Set Profile", "Set Profile Failed!"}));
    EXPECT_EQ(denied.code(), -3);
    EXPECT_TRUE(fs::is_empty(vars()));

    // Reading is tested as well as writing. The variables now exist and are open to everyone, and
    // the plain user must still fail.
    storeInFirmware(record());
    fs::permissions(vars() / kLengthFile, fs::perms::all);
    fs::permissions(vars() / kRecordFile, fs::perms::all);
    const Result unread = run({"-CheckStatus"}, RunAs::Nobody);
    EXPECT_EQ(unread.lines, Lines{"Get Profile Failed!"});
    EXPECT_EQ(unread.code(), -1);

    // The same user with just the one capability succeeds. The output can be created because
    // folder_ was opened to all above.
    const Result capable = run({"-Get", "-o", "out.bin"}, RunAs::NobodyWithSysAdmin);
    EXPECT_EQ(capable.code(), 0) << testing::PrintToString(capable.lines);
    EXPECT_EQ(readFileBytes(file("out.bin")), record());
}

}  // namespace
