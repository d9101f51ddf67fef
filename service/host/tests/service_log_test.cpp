// The service log's lines, file handling, message formatting and the
// process-wide pointer.
#include "service_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "file_contents.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tinto;

// Each test gets its own temporary system root, so the log files, rotated files and folders it
// makes never mix with another test's. The cases write through a ServiceLog or the process-wide
// writer and then read the file back as raw bytes, because tags, padding, CRLF and the single-byte
// text are all part of what is checked.
class ServiceLogTest : public testing::Test {
  protected:
    // PROGRAMDATA is cleared because it takes precedence over the system root when the log path is
    // built; a value inherited from the environment would send serviceLogPath() elsewhere.
    void SetUp() override {
        ::setenv("VEXA_ROOT", folder_.c_str(), 1);
        ::unsetenv("PROGRAMDATA");
    }
    void TearDown() override {
        // A published log is a local of the test body and is already destroyed here, so the
        // process-wide pointer must be dropped before another test can write through it.
        publishServiceLog(nullptr);
        ::unsetenv("VEXA_ROOT");
        ::unsetenv("PROGRAMDATA");
    }

    vexa::testsupport::TemporaryFolder temporary_{"servicelog"};
    // Declared after temporary_ because it is initialised from it; members are initialised in
    // declaration order.
    const fs::path folder_ = temporary_.path();
};

// Whether `text` has the shape "YYYYMMDD_HH:MM:SS.mmm".
bool isTimestamp(const std::string& text) {
    // A 'd' stands for any digit and every other character for itself. Ranges are not checked, so
    // 99999999_99:99:99.999 passes too; expectCurrentTimestamp does the checking against the
    // clock.
    const std::string shape = "dddddddd_dd:dd:dd.ddd";
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        // The condition is true on a mismatch. The cast is needed because isdigit is undefined for
        // negative char values, which bytes above 0x7F can be.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// The timestamp in local time, checked against now.
void expectCurrentTimestamp(const std::string& text) {
    ASSERT_TRUE(isTimestamp(text)) << text;
    tm parsed{};
    // strptime stops after the seconds and leaves the ".mmm" unread, so only whole seconds are
    // compared.
    ASSERT_NE(::strptime(text.c_str(), "%Y%m%d_%H:%M:%S", &parsed), nullptr);
    // A negative value lets mktime work out whether daylight saving applies; the zero from the
    // initialiser would put summer timestamps an hour off in zones that have it.
    parsed.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&parsed), std::time(nullptr))), 5.0) << text;
}

TEST_F(ServiceLogTest, WritesEachLevelsLineByteForByte) {
    struct Case {
        int level;
        std::string tag;
    };
    const fs::path path = folder_ / "log.txt";
    ServiceLog log(path.string(), kServiceLogTag);
    // The tags are padded to 11 characters, and one more space follows. Levels 7 and -1 have no
    // tag at all, not even padding, so their lines begin with that single space and the timestamp
    // starts at index 1 instead of 12.
    for (const Case& c : {Case{0, "[INFO]     "}, Case{1, "[WARNING]  "}, Case{2, "[ERROR]    "},
                          Case{3, "[EXCEPTION]"}, Case{7, ""}, Case{-1, ""}}) {
        SCOPED_TRACE(c.level);
        // Each round starts without a file, so the text read back is exactly one line and the
        // final comparison can cover everything up to its end.
        fs::remove(path);
        ASSERT_TRUE(
            log.Write(static_cast<LogLevel>(c.level), L"OnStart", L"Zelto Service in OnStart"));
        const std::string line = vexa::testsupport::readFileText(path);
        const std::string head = c.tag + " ";
        ASSERT_EQ(line.substr(0, head.size()), head);
        const std::string stamp = line.substr(head.size(), 21);
        expectCurrentTimestamp(stamp);
        EXPECT_EQ(line.substr(head.size() + 21),
                  " | TintoSvc | OnStart | Zelto Service in OnStart\r\n");
    }
}

TEST_F(ServiceLogTest, DebugLinesOnlyWhenTheLogWasMadeForThem) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        const fs::path path = folder_ / "log.txt";
        fs::remove(path);
        ServiceLog log(path.string(), kServiceLogTag, {.debug = debug});
        // A debug line that the log leaves out still counts as a success: Write returns true in
        // both rounds.
        ASSERT_TRUE(log.Write(LogLevel::Debug, L"ProcessClient", L"detail"));
        ASSERT_TRUE(log.Write(LogLevel::Info, L"OnStart", L"Zelto Service in OnStart"));
        const std::string text = vexa::testsupport::readFileText(path);
        // The debug line is written first, so it sits at position 0 when enabled. When disabled,
        // find gives npos, which is not 0 and so compares equal to false.
        EXPECT_EQ(text.find("[DEBUG]     ") == 0, debug) << text;
        EXPECT_EQ(text.find(" | TintoSvc | ProcessClient | detail\r\n") != std::string::npos,
                  debug);
        EXPECT_NE(text.find("[INFO]      "), std::string::npos);
    }
}

TEST_F(ServiceLogTest, WritesSingleByteTextAndKeepsLineFeeds) {
    const fs::path path = folder_ / "log.txt";
    ServiceLog log(path.string(), kServiceLogTag);
    ASSERT_TRUE(
        log.Write(LogLevel::Info, L"Caf\u00e9::\u0141", L"a\nb \u00ff\u0100\u20ac\U0001F600"));
    const std::string line = vexa::testsupport::readFileText(path);
    // Index 33 is where the text after the timestamp starts: 12 characters of tag and space plus
    // 21 of timestamp. The other tests use the same offset.
    EXPECT_EQ(line.substr(33), " | TintoSvc | Caf\xE9::? | a\nb \xFF???\r\n");
}

TEST_F(ServiceLogTest, AppendsAndRecreatesButDoesNotMakeFolders) {
    const fs::path path = folder_ / "log.txt";
    ServiceLog log(path.string(), kServiceLogTag);
    ASSERT_TRUE(log.Write(LogLevel::Info, L"f", L"one"));
    ASSERT_TRUE(log.Write(LogLevel::Info, L"f", L"two"));
    const std::string both = vexa::testsupport::readFileText(path);
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
    fs::remove(path);
    ASSERT_TRUE(log.Write(LogLevel::Info, L"f", L"three"));
    EXPECT_NE(vexa::testsupport::readFileText(path).find("| three\r\n"), std::string::npos);

    ServiceLog missing((folder_ / "absent" / "log.txt").string(), kServiceLogTag);
    // A missing folder makes Write return false rather than throw, and the line is lost; creating
    // folders is left to createServiceLogFolders.
    EXPECT_FALSE(missing.Write(LogLevel::Error, L"f", L"dropped"));
    EXPECT_FALSE(fs::exists(folder_ / "absent"));
}

TEST_F(ServiceLogTest, ThreeThreadsWriteWholeLines) {
    const fs::path path = folder_ / "log.txt";
    ServiceLog log(path.string(), kServiceLogTag);
    constexpr int kLines = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&log, t] {
            // Each line its own: identical lines within a second are counted.
            const std::wstring message =
                L"thread " + std::to_wstring(t) + L" " + std::wstring(100 + 40 * t, L'a' + t);
            for (int i = 0; i < kLines; ++i) {
                log.Write(LogLevel::Info, L"Writer", message + L" " + std::to_wstring(i));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    std::ifstream in(path, std::ios::binary);
    int perThread[3] = {};
    std::string line;
    while (std::getline(in, line)) {
        // Checked before the slicing below, since substr throws when its start lies past the end
        // of a short line.
        ASSERT_GT(line.size(), 40u) << line;
        ASSERT_EQ(line.substr(0, 12), "[INFO]      ") << line;
        ASSERT_TRUE(isTimestamp(line.substr(12, 21))) << line;
        const std::string rest = line.substr(33);
        const std::string start = " | TintoSvc | Writer | thread ";
        ASSERT_EQ(rest.substr(0, start.size()), start) << line;
        // The digit after "thread " tells which body to expect. The order of lines between threads
        // is left open; only the totals per thread are fixed.
        const int t = rest[start.size()] - '0';
        ASSERT_TRUE(t >= 0 && t <= 2) << line;
        const std::string body = " " + std::string(100 + 40 * t, static_cast<char>('a' + t)) + " ";
        EXPECT_EQ(rest.substr(start.size() + 1, body.size()), body);
        // getline removes the line feed but not the carriage return, so the '\r' must still be the
        // last character.
        EXPECT_EQ(rest.back(), '\r');
        ++perThread[t];
    }
    EXPECT_EQ(perThread[0], kLines);
    EXPECT_EQ(perThread[1], kLines);
    EXPECT_EQ(perThread[2], kLines);
}

TEST(FormatLogMessage, FormatsAndCutsAt259Characters) {
    EXPECT_EQ(formatLogMessage(L"value=%d %ls 0X%x", -4, L"text", 0x8001u),
              L"value=-4 text 0X8001");
    // 258 and 259 characters come back whole, 260 loses one, and the much longer ones show that
    // the cut does not depend on how far the text overruns.
    for (std::size_t length : {258u, 259u, 260u, 5000u, 70000u}) {
        SCOPED_TRACE(length);
        const std::wstring text(length, L'x');
        EXPECT_EQ(formatLogMessage(L"%ls", text.c_str()), text.substr(0, 259));
    }
}

TEST_F(ServiceLogTest, WritersWriteOnlyThroughAPublishedLog) {
    const fs::path path = folder_ / "log.txt";
    // With nothing published the writer drops the line quietly, so code may log before the service
    // has set up its log.
    writeServiceLog(LogLevel::Info, L"Nobody", L"dropped %d", 1);
    EXPECT_EQ(processServiceLog(), nullptr);

    ServiceLog log(path.string(), kServiceLogTag);
    publishServiceLog(&log);
    writeServiceLog(LogLevel::Warning, L"Somebody", L"kept %d", 2);
    const std::string text = vexa::testsupport::readFileText(path);
    EXPECT_EQ(text.substr(0, 12), "[WARNING]   ");
    EXPECT_EQ(text.substr(33), " | TintoSvc | Somebody | kept 2\r\n");
}

TEST_F(ServiceLogTest, PathAndFoldersFollowProgramData) {
    const std::string tail = "/OEM/Vexa Display Color Controller Service/Log/";
    // The user's name is predictable only for root. For other users it stays empty and the exact
    // file name is not compared, just the folder and the suffix.
    const std::string user = std::string(::getuid() == 0 ? "root" : "");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(serviceLogPath().rfind(folder_.string() + "/var/lib" + tail, 0), 0u)
        << serviceLogPath();

    ::setenv("PROGRAMDATA", (folder_ / "data").c_str(), 1);
    // The path is built anew on each call, so the changed variable takes effect at once. Its value
    // is used as it stands, without the system root or "/var/lib" in front.
    const std::string path = serviceLogPath();
    ASSERT_EQ(path.rfind((folder_ / "data").string() + tail, 0), 0u) << path;
    EXPECT_TRUE(path.ends_with("_TintoSvc.log"));
    if (!user.empty()) {
        EXPECT_EQ(path, (folder_ / "data").string() + tail + "root_TintoSvc.log");
    }

    createServiceLogFolders(path);
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    // Only the folders are made; the file itself appears with the first Write.
    EXPECT_FALSE(fs::exists(path));
    ServiceLog log(path, kServiceLogTag);
    EXPECT_TRUE(log.Write(LogLevel::Info, L"f", L"m"));
}

}  // namespace

namespace {

// The messages of a log file's lines, in order.
std::vector<std::string> messagesOf(const fs::path& path) {
    std::vector<std::string> messages;
    for (const std::string& line :
         vexa::testsupport::linesOf(vexa::testsupport::readFileText(path))) {
        // The last separator is taken, so a message that itself contained " | " would lose its
        // beginning; the tests avoid such messages. For "... | busy\r" the length is what follows
        // the separator's start, 8, minus 3 for the separator and 1 for the CR, giving 4.
        const std::size_t last = line.rfind(" | ");
        messages.push_back(line.substr(last + 3, line.size() - last - 4));  // without the CR
    }
    return messages;
}

// A clock the test moves by hand.
ServiceLog::Clock::time_point testNow;
ServiceLog::Clock::time_point testClock() {
    return testNow;
}

}  // namespace

// A line identical to the one just before it, within a second of it, is
// counted; the count is written before the next other line or when the log
// closes. A line that differs in level, function or message, or comes a
// second later, is written.
TEST_F(ServiceLogTest, RepeatsWithinASecondAreCounted) {
    using std::chrono::milliseconds;
    const fs::path path = folder_ / "log.txt";
    {
        // The inner scope closes the log before the file is read, because the count still pending
        // after the last step is written only then.
        ServiceLog log(path.string(), kServiceLogTag);
        log.setClockForTesting(testClock);
        testNow = ServiceLog::Clock::time_point{} + std::chrono::hours(1);
        struct Step {
            int afterMs;
            LogLevel level;
            const wchar_t* function;
            const wchar_t* message;
        };
        // The second and third steps, at 100 and 200 ms, are counted; the Error line at 200 ms
        // first brings out "Repeated 2 more times". A new function and a new message are written
        // too. The "busy" exactly 1000 ms after its twin is written again, while the one 999 ms
        // later is counted and comes out at closing.
        const Step steps[] = {
            {0, LogLevel::Info, L"f", L"busy"},   {100, LogLevel::Info, L"f", L"busy"},
            {100, LogLevel::Info, L"f", L"busy"}, {0, LogLevel::Error, L"f", L"busy"},
            {0, LogLevel::Info, L"g", L"busy"},   {100, LogLevel::Info, L"f", L"other"},
            {0, LogLevel::Info, L"f", L"busy"},   {1000, LogLevel::Info, L"f", L"busy"},
            {999, LogLevel::Info, L"f", L"busy"},
        };
        for (const Step& s : steps) {
            testNow += milliseconds(s.afterMs);
            // A line that is merely counted also reports success.
            ASSERT_TRUE(log.Write(s.level, s.function, s.message));
        }
    }
    EXPECT_EQ(messagesOf(path),
              (std::vector<std::string>{"busy", "Repeated 2 more times within a second: busy",
                                        "busy", "busy", "other", "busy", "busy",
                                        "Repeated 1 more time within a second: busy"}));
}

// A line that would take the file past its cap moves the file to the one
// rotated file first, replacing an older one: the log never holds much more
// than twice its cap, and the newest lines are in the log itself.
TEST_F(ServiceLogTest, TheLogIsCappedWithOneRotatedFile) {
    const fs::path path = folder_ / "log.txt";
    constexpr std::uint64_t kCap = 4096;
    ServiceLog log(path.string(), kServiceLogTag, {.sizeCap = kCap});
    // A line takes 59 to 61 bytes, so 200 of them make about 12,000, nearly three caps. That
    // forces two rotations, and the second has to replace the first rotated file.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(log.Write(LogLevel::Info, L"f", L"line " + std::to_wstring(i)));
        ASSERT_LE(fs::file_size(path), kCap);
    }
    ASSERT_TRUE(fs::exists(log.rotatedPath()));
    EXPECT_LE(fs::file_size(log.rotatedPath()), kCap);
    // A file is rotated only when the next line would not fit, so it ends less than one line, here
    // at most 61 bytes, short of the cap.
    EXPECT_GT(fs::file_size(log.rotatedPath()), kCap - 100);
    EXPECT_EQ(messagesOf(path).back(), "line 199");
    // Every line is in one of the two files until it is rotated out.
    const auto rotated = messagesOf(log.rotatedPath());
    const auto current = messagesOf(path);
    // Dropping "line " leaves the number. The log must start with the number right after the
    // rotated file's last one, so no line is lost or doubled at the rotation.
    EXPECT_EQ(std::stoi(current.front().substr(5)), std::stoi(rotated.back().substr(5)) + 1);
    // The log and one rotated file are the folder's whole content; a third entry would mean older
    // files pile up.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 2);
}

TEST(ConfiguredLogSizeCap, ReadsMiBFromTheConfigurationWithinLimits) {
    vexa::testsupport::TemporaryFolder folder("servicelog-ini");
    const std::string ini = (folder.path() / "TintoSvcConfiguration.ini").string();
    EXPECT_EQ(configuredLogSizeCap(ini), 10u << 20) << "no file";
    struct Case {
        const char* text;
        std::uint64_t cap;
    };
    // Section and key match in any letter case. 0 and -5 are raised to 1 MiB and 999999 is lowered
    // to 1024 MiB, while a file without the key gives the same 10 MiB as no file.
    for (const Case& c :
         {Case{"[Log]\nMaxSizeMiB=25\n", 25u << 20}, Case{"[log]\nmaxsizemib=2\n", 2u << 20},
          Case{"[Log]\nMaxSizeMiB=0\n", 1u << 20}, Case{"[Log]\nMaxSizeMiB=-5\n", 1u << 20},
          Case{"[Log]\nMaxSizeMiB=999999\n", 1024u << 20},
          Case{"[DelayStart]\nSecond=3\n", 10u << 20}}) {
        SCOPED_TRACE(c.text);
        std::ofstream(ini, std::ios::trunc) << c.text;
        EXPECT_EQ(configuredLogSizeCap(ini), c.cap);
    }
}

// logrotate moves the log away and sends SIGHUP: the process goes on and its
// next line creates the log again.
TEST_F(ServiceLogTest, SighupEndsNothingAndTheNextLineRecreatesTheLog) {
    const fs::path path = folder_ / "log.txt";
    // The signal goes to a child process, because SIGHUP ends a process by default and would take
    // the whole test run with it if the handling failed.
    const pid_t child = ::fork();
    if (child == 0) {
        // Must come before the signal is sent; otherwise the child would die at the kill and
        // "after" would never be written.
        acceptLogReopenSignal();
        ServiceLog log(path.string(), kServiceLogTag);
        log.Write(LogLevel::Info, L"f", L"before");
        // A rename does not affect descriptors already open, so a log that kept its file open
        // would put "after" into the rotated file. The two comparisons at the end tell these cases
        // apart.
        fs::rename(path, path.string() + ".rotated");
        ::kill(::getpid(), SIGHUP);
        log.Write(LogLevel::Info, L"f", L"after");
        ::_exit(0);
    }
    int status = 0;
    // Waiting for the child ensures that both files are complete before they are read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(messagesOf(path), std::vector<std::string>{"after"});
    EXPECT_EQ(messagesOf(path.string() + ".rotated"), std::vector<std::string>{"before"});
}
