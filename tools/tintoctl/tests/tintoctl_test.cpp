// tintoctl as a real process against the service's command processor in a
// server process of its own on the simulated laptop.
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipe_name.h"
#include "program_run.h"
#include "service_sandbox.h"

namespace {

using namespace vexa::servicetests;
using namespace std::chrono_literals;

// "a b c" -> {"a", "b", "c"}: the words of a command line without quoting.
std::vector<std::string> words(const std::string& line) {
    // Splits on runs of whitespace, so an empty line gives no words at all, which stands for
    // tintoctl without a command.
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

// Each test that needs the service calls startServer() itself; the others run with no server, and
// TearDown() copes with both.
class TintoctlTest : public ServiceSandbox {
  protected:
    void startServer() {
        // The child either becomes the server or leaves through _exit with 127, so it never
        // returns into the test runner's code. If the exec fails, no socket appears and the wait
        // below runs out.
        server_ = ::fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            const std::string program = (bin_ / "tinto-testhost").string();
            ::execl(program.c_str(), program.c_str(), "serve", nullptr);
            ::_exit(127);
        }
        // Waits until the server's socket shows up, at most 500 times 10 ms, which is about 5
        // seconds.
        for (int i = 0; i < 500 && !fs::exists(brenwick::ServicePipePath()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(brenwick::ServicePipePath()));
    }

    void TearDown() override {
        // Without this test a server that was never started would leave -1 here, and kill(-1)
        // signals every process the user may signal. The waitpid reaps the child, so no zombie is
        // left for the next test.
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }

    // Runs the built tintoctl to its end. The output holds standard output and standard error
    // together, since the tests compare messages from both through the same field.
    HostRun tintoctl(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), vexa::testsupport::builtProgram("tintoctl"));
        const auto run = vexa::testsupport::runProgram(arguments);
        return {run.exitCode, run.output()};
    }

    pid_t server_ = -1;
};

TEST_F(TintoctlTest, CommandsPrintTheRepliesInWords) {
    startServer();
    const struct {
        std::vector<std::string> arguments;
        const char* output;
    } cases[] = {
        {{"version"}, "service version 1.0.0.11\n"},
        {{"set-profile", "3"}, "set-profile: profile 3 applied (reply 0)\n"},
        {{"default"}, "default: the model's default profile applied (reply 0)\n"},
        {{"visual", "--profile", "0x8002", "--support", "2", "--brightness", "0.6", "--temperature",
          "5000"},
         "visual: applied, or the panel's native response restored when no record was usable "
         "(status 0)\n"},
        {{"raw", "03 00 00"},
         "02 04 00 00 00 00 00 00 00 0A 00 00 00 31 2E 30 2E 30 2E 31 31 00 00\n"},
    };
    for (const auto& c : cases) {
        // Names the failing command line in the message of any check in this loop.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const HostRun run = tintoctl(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, c.output);
    }
    // What reached the programs the service runs.
    const auto gpu = argumentsOf(calls("vexgpucmd"));
    // Searches all recorded calls, because several of the commands above run the same program.
    EXPECT_NE(std::find(gpu.begin(), gpu.end(), Arguments{"18", "30", "3", kModel}), gpu.end());
    EXPECT_NE(std::find(gpu.begin(), gpu.end(), Arguments{"18", "30", "1", kModel}), gpu.end())
        << "the default of a model without an INI entry is 1";
    EXPECT_GT(panelCallCount(), 0u) << "the visual mode reached the panel";
}

TEST_F(TintoctlTest, AccuracyPrintsTheStatusAndTheReport) {
    startServer();
    const HostRun srgb = tintoctl({"accuracy", "--support", "2"});
    EXPECT_EQ(srgb.exitCode, 0) << srgb.output;
    // rfind with position 0 tests for a prefix: it can match at the start only.
    EXPECT_EQ(srgb.output.rfind("accuracy: the correction meets the thresholds", 0), 0u)
        << srgb.output;
    // The leading newline pins the JSON to the start of a line of its own, after the status
    // sentence.
    EXPECT_NE(srgb.output.find("\n{\"deltaE2000\":"), std::string::npos) << srgb.output;
    // No parameter option was given, so tintoctl sent the support value alone and the report has
    // null here.
    EXPECT_NE(srgb.output.find("\"visualParameters\":null"), std::string::npos);

    // One parameter is enough to make tintoctl send the whole record, with defaults for the
    // others.
    const HostRun warm = tintoctl({"accuracy", "--support", "2", "--temperature", "5000"});
    EXPECT_EQ(warm.exitCode, 0) << warm.output;
    EXPECT_NE(warm.output.find("\"colorTemperature\":5000.0"), std::string::npos) << warm.output;

    // The service answers 2 for this mode, and the exit status is still 0 because a reply came.
    // The exact comparison below also shows that no JSON line follows.
    const HostRun unknown = tintoctl({"accuracy", "--support", "64"});
    EXPECT_EQ(unknown.exitCode, 0) << unknown.output;
    EXPECT_EQ(unknown.output, "accuracy: not one of the six colour modes (reply 2)\n");
    EXPECT_EQ(panelCallCount(), 0u) << "the report changes nothing on the panel";
}

TEST_F(TintoctlTest, StoreVisualKeepsWhatTheServiceAppliesAtLogonAndAppliesNothing) {
    startServer();
    // Reads a text setting; a failed read gives "absent", so it shows up as a plain mismatch.
    auto text = [](const char* name) {
        std::string value;
        return vexa::registry::readString(kSettingsKey, name, value) == 0 ? value : "absent";
    };
    // 0xDEAD stands for a failed read and differs from every number this test expects.
    auto dword = [](const char* name) {
        std::uint32_t value = 0;
        return vexa::registry::readDword(kSettingsKey, name, value) == 0 ? value : 0xDEADu;
    };
    const HostRun whole =
        tintoctl({"store-visual", "--profile", "0x8003", "--support", "4", "--brightness", "0.8",
                  "--gamma", "1.9", "--temperature", "5200"});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(whole.output, "store-visual: stored; applied again at the next logon (reply 0)\n");
    EXPECT_EQ(text("CurrentBrightness"), "0.8");
    EXPECT_EQ(text("CurrentGamma"), "1.9");
    // Contrast was not on the command line, so the stored value is the default that tintoctl put
    // in the record.
    EXPECT_EQ(text("CurrentContrast"), "0.5");
    EXPECT_EQ(dword("CurrentColorTemperature"), 5200u);
    EXPECT_EQ(dword("PanelColorProfile"), 4u);
    EXPECT_EQ(dword("CurrentProfile"), 0x8003u);

    // The profile alone leaves the visual-mode values as they are.
    EXPECT_EQ(tintoctl({"store-visual", "--profile", "2"}).exitCode, 0);
    EXPECT_EQ(dword("CurrentProfile"), 2u);
    EXPECT_EQ(text("CurrentBrightness"), "0.8");

    // A record of 4 bytes instead of 28 is refused and stores nothing.
    const HostRun shortRecord =
        tintoctl({"raw",
                  "06 00 03 04 00 00 00 01 80 00 00 04 00 00 00 02 00 00 00 04 00 00 00 "
                  "00 00 80 3F"});
    // The reply holds one item of 4 bytes, 57 00 00 00, which is 87: refused.
    EXPECT_EQ(shortRecord.output, "01 04 00 00 00 57 00 00 00\n");
    // The refused message carried profile 0x8001 and support 2, so finding 2 and 4 here proves
    // that neither was written.
    EXPECT_EQ(dword("CurrentProfile"), 2u);
    EXPECT_EQ(dword("PanelColorProfile"), 4u);
    EXPECT_EQ(panelCallCount(), 0u) << "storing applies nothing";
    EXPECT_TRUE(calls("vexgpucmd").empty());
}

TEST_F(TintoctlTest, RefreshPrintsTheFirmwareToolsExitCode) {
    startServer();
    // A Unix exit status keeps 8 bits, so 252 is what an exit with -4 leaves behind. The expected
    // text shows that it reaches tintoctl as 0xfffffffc.
    for (const auto& [code, text] :
         {std::pair{100,
                    "refresh: vexfw exit code 0x64 (file was missing and was rebuilt from "
                    "firmware)\n"},
          std::pair{252,
                    "refresh: vexfw exit code 0xfffffffc (the firmware copy failed its "
                    "checksum; no file is left)\n"}}) {
        setExitCode("vexfw", code);
        const HostRun run = tintoctl({"refresh", "0x2"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, text);
    }
    // The profile was typed as 0x2 and reaches the program as the decimal word 2.
    EXPECT_EQ(argumentsOf(calls("vexgpucmd")).back(), (Arguments{"18", "30", "2", kModel}));
}

TEST_F(TintoctlTest, ARequestTheServiceDropsExitsOne) {
    startServer();
    // A well-formed message with command 9 and no arguments; tintoctl's own commands end at 6, so
    // only raw can send it.
    const HostRun run = tintoctl({"raw", "09 00 00"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "tintoctl: TintoSvc closed the connection without a reply\n");
}

TEST_F(TintoctlTest, NotRunningExitsThree) {
    // No startServer() here: the missing socket is the point of the test.
    const HostRun run = tintoctl({"version"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output,
              "TintoSvc is not running: no socket at " + brenwick::ServicePipePath() + "\n");
}

TEST_F(TintoctlTest, UsageErrorsExitTwoWithoutAskingTheService) {
    // No server runs, so a command line that got past the checks would exit 3 instead of 2. The
    // list covers, among others, a number one past 32 bits (0x100000000), trailing characters
    // (010x), options that belong to another command, an odd count of hex digits and help for an
    // unknown command.
    for (const char* arguments : {"",
                                  "frobnicate",
                                  "version 1",
                                  "set-profile",
                                  "set-profile x",
                                  "set-profile -1",
                                  "set-profile 0x100000000",
                                  "set-profile 010x",
                                  "refresh 1 2",
                                  "visual --profile 1",
                                  "visual --profile 1 --support 2 --gamma",
                                  "visual --profile 1 --support 2 --hue 3",
                                  "visual --profile 1 --support 2 --red abc",
                                  "accuracy",
                                  "accuracy --profile 1 --support 2",
                                  "accuracy --support 2 --icc-sync",
                                  "store-visual",
                                  "store-visual --support 2",
                                  "store-visual --profile 1 --gamma 2",
                                  "store-visual --profile 0x8001 --support 1 --icc-sync",
                                  "raw",
                                  "raw 0",
                                  "raw zz",
                                  "nothing --help"}) {
        const HostRun run = tintoctl(words(arguments));
        EXPECT_EQ(run.exitCode, 2) << arguments << "\n" << run.output;
        EXPECT_NE(run.output.find("usage: tintoctl"), std::string::npos) << arguments;
    }
    for (const char* arguments : {"--help", "visual --help", "refresh -h", "raw --help"}) {
        const HostRun run = tintoctl(words(arguments));
        EXPECT_EQ(run.exitCode, 0) << arguments;
        // An error would start with "tintoctl: ", so the prefix tells requested help from the
        // usage text printed after a mistake.
        EXPECT_EQ(run.output.rfind("usage: tintoctl", 0), 0u) << arguments;
    }
}

}  // namespace
