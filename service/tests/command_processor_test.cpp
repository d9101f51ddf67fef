// The pipe's commands through a real socket: the command processor in
// its own server process on the simulated laptop.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "pipe_client.h"
#include "pipe_name.h"
#include "service_sandbox.h"
#include "vexhue.h"

namespace {

using namespace vexa::servicetests;
using namespace std::chrono_literals;
using brenwick::BwBytes;
using brenwick::BwPipeClient;

// Copies the object's memory image, so a struct argument travels with this build's field layout
// and byte order, and the server has to read it with the same ones.
BwBytes bytesOf(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

// Gives each test its own server process and one open connection. The server shares the sandbox's
// files with the test, so files and settings written during a test can influence later commands.
class CommandProcessorTest : public ServiceSandbox {
  protected:
    void SetUp() override {
        ServiceSandbox::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check a
        // server would be started on a half-built sandbox.
        if (HasFatalFailure()) {
            return;
        }
        server_ = ::fork();
        ASSERT_GE(server_, 0);
        // In the child, a failed exec must leave through _exit. Returning would run the rest of
        // the test program a second time in the forked copy.
        if (server_ == 0) {
            const std::string program = (bin_ / "tinto-testhost").string();
            ::execl(program.c_str(), program.c_str(), "serve", nullptr);
            ::_exit(127);
        }
        // The socket file appears before the server listens on it: wait for a
        // connection that succeeds.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Ends on a successful connection or after 60 seconds, and the assertion on client_ below
        // tells the two apart.
        while (BwPipeClient::Connect(brenwick::ServicePipePath(), client_) != 0u &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(client_) << "the server does not accept connections";
        // Bounds each wait for a reply, so a server that hangs makes the test fail instead of
        // blocking the run.
        ASSERT_EQ(client_->SetReceiveTimeout(60s), 0u);
    }

    void TearDown() override {
        // The connection is closed before the server is told to stop. This also runs when SetUp
        // failed, so client_ may still be empty here.
        client_.reset();
        // The guard matters because kill with -1 would signal every process the test may signal,
        // and with 0 its own process group. Waiting afterwards reaps the child before the sandbox
        // members are destroyed.
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }

    // Sends raw request bytes; the reply's bytes.
    BwBytes exchange(const BwBytes& request) {
        // Failures are recorded with EXPECT because ASSERT cannot be used in a function that
        // returns a value. After a failure the caller still gets whatever reply holds.
        BwBytes reply;
        EXPECT_EQ(client_->Send(request), 0u);
        EXPECT_EQ(client_->Receive(reply), 0u);
        return reply;
    }

    std::vector<BwBytes> call(std::uint16_t command, const std::vector<BwBytes>& arguments) {
        std::vector<BwBytes> items;
        EXPECT_EQ(client_->Call(command, arguments, items), 0u);
        return items;
    }

    // Reads a reply that consists of exactly one four-byte item. Any other shape yields the marker
    // value, which matches none of the results the tests expect, so a malformed reply cannot pass
    // as 0.
    static std::int32_t single(const std::vector<BwBytes>& items) {
        std::int32_t value = 0x7badbad;
        if (items.size() == 1 && items[0].size() == 4) {
            std::memcpy(&value, items[0].data(), 4);
        }
        return value;
    }

    // The record file grows over the whole test, so the newest run is its last line. With no run
    // at all the result is an empty list, which differs from every expected command.
    Arguments lastGpuCommand() const {
        const auto gpu = calls("vexgpucmd");
        return gpu.empty() ? Arguments{} : gpu.back().arguments;
    }

    pid_t server_ = -1;
    std::unique_ptr<BwPipeClient> client_;
};

TEST_F(CommandProcessorTest, DriverVersionIsExactlyTheTwentyThreeBytes) {
    const BwBytes expected = {0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x0A, 0x00, 0x00, 0x00, 0x31, 0x2E, 0x30,
                              0x2E, 0x30, 0x2E, 0x31, 0x31, 0x00, 0x00};
    // Sent raw rather than through call(), so the reply's framing is compared along with its
    // content.
    EXPECT_EQ(exchange({0x03, 0x00, 0x00}), expected);
    // Arguments, if any, are ignored.
    EXPECT_EQ(exchange({0x03, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}), expected);
    EXPECT_NE(log().find("brenwick::BwClientCommandProcessor::get_driver_version | Get Driver "
                         "Version: result =0, driver version=1.0.0.11"),
              std::string::npos);
}

TEST_F(CommandProcessorTest, SetColorProfileDecodesShortAndLongArgumentsAndKeepsAnAbsentSetting) {
    struct Case {
        BwBytes argument;
        std::string applied;
    };
    const Case cases[] = {
        {{0x05, 0x00}, "5"},                                      // leading bytes
        {{0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "3"},  // first four
        {{}, "/RESET"},                                           // empty: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applied);
        EXPECT_EQ(single(call(0, {c.argument})), 0);
        // Profile 0 turns into a reset without a number or model, while other numbers are passed
        // on between the fixed arguments and the model name.
        const Arguments expected =
            c.applied == "/RESET" ? Arguments{"/RESET"} : Arguments{"18", "30", c.applied, kModel};
        EXPECT_EQ(lastGpuCommand(), expected);
    }
    // A request without its argument counts as an empty one.
    EXPECT_EQ(single(call(0, {})), 0);
    EXPECT_EQ(lastGpuCommand(), Arguments{"/RESET"});
    // "CurrentProfile" was never there, and is still not.
    EXPECT_NE(vexa::registry::getValue(kSettingsKey, "CurrentProfile", vexa::registry::RRF_RT_ANY,
                                       nullptr, nullptr, nullptr),
              0u);
    // Three cases plus the request without an argument make four commands, each with one vexfw
    // run.
    EXPECT_EQ(argumentsOf(calls("vexfw")).size(), 4u);
    EXPECT_NE(log().find("brenwick::BwClientCommandProcessor::set_color_profile | Set color "
                         "profile: value=5"),
              std::string::npos);
}

TEST_F(CommandProcessorTest, ProfileCommandsUpdateAnExistingCurrentProfile) {
    // The value has to exist beforehand, since the command updates a stored profile but does not
    // create one.
    setDword("CurrentProfile", 1);
    EXPECT_EQ(single(call(0, {brenwick::LittleEndian32(6)})), 0);
    std::uint32_t stored = 0;
    EXPECT_EQ(vexa::registry::readDword(kSettingsKey, "CurrentProfile", stored), 0u);
    EXPECT_EQ(stored, 6u);

    // Set-default with no key for the model in the INI file applies 1.
    EXPECT_EQ(single(call(1, {})), 0);
    EXPECT_EQ(lastGpuCommand(), (Arguments{"18", "30", "1", kModel}));
    EXPECT_EQ(vexa::registry::readDword(kSettingsKey, "CurrentProfile", stored), 0u);
    EXPECT_EQ(stored, 1u);

    // With a key (matched without regard to case) its profile.
    std::ofstream(bin_ / "TintoSvcConfiguration.ini") << "[defaultcolorprofile]\nVEXA BOOK 14=4\n";
    // The INI file was written while the server was already running, so this expects the file to
    // be consulted at the time of the command, not just at startup.
    EXPECT_EQ(single(call(1, {})), 0);
    EXPECT_EQ(lastGpuCommand(), (Arguments{"18", "30", "4", kModel}));
    EXPECT_NE(log().find("Set default color profile: value=4"), std::string::npos);
}

TEST_F(CommandProcessorTest, RefreshRepliesWithTheFirmwareToolsExitCodeEvenWhenApplyingFails) {
    setExitCode("vexfw", 100);
    // Nobody logged on: every vexgpucmd run fails to start.
    bus_.call("org.freedesktop.login1", "/org/freedesktop/login1/seat/seat0",
              "org.freedesktop.DBus.Properties", "Set", "ssv", "org.freedesktop.login1.Seat",
              "ActiveSession", "(so)", "", "/");
    EXPECT_EQ(single(call(2, {brenwick::LittleEndian32(2)})), 100);
    EXPECT_TRUE(calls("vexgpucmd").empty());
    EXPECT_EQ(argumentsOf(calls("vexfw")).front(), Arguments{"-GetbyDefault"});
    const std::string text = log();
    EXPECT_NE(text.find("CreateProcess failed"), std::string::npos);
    EXPECT_NE(text.find("Refresh color bin file: exit code=100, applied color profile=2"),
              std::string::npos);

    // An exit status keeps eight bits: 252 is 256 - 4, which reads as -4 when taken as signed. The
    // script looks up its exit file on each run, so the change applies to the running server.
    setExitCode("vexfw", 252);  // -4: the firmware copy was damaged
    EXPECT_EQ(single(call(2, {brenwick::LittleEndian32(2)})), -4);
}

TEST_F(CommandProcessorTest, VisualModeRepliesWithSetColorsResultAndSyncsOnRequest) {
    const VisualModeColorParameter parameters{0.55f, 0.5f, 2.4f, 0.45f, 0.45f, 0.45f, 5000};
    const auto native = panelFile("gamma-ramp.bin");
    // The arguments are the profile, the support profile, the parameter record and the sync flag.
    // The flag of 1 is what leads to the /D run expected below.
    const auto items =
        call(4, {brenwick::LittleEndian32(0x8001), brenwick::LittleEndian32(2),
                 bytesOf(&parameters, sizeof parameters), brenwick::LittleEndian32(1)});
    EXPECT_EQ(single(items), 0);
    EXPECT_NE(panelFile("gamma-ramp.bin"), native);
    EXPECT_EQ(argumentsOf(calls("vexgpucmd")), (std::vector<Arguments>{{"/D"}}));
    EXPECT_TRUE(calls("vexfw").empty());  // no calibration check for this command
    EXPECT_NE(log().find("Adjust VisualMode Color parameter: exit code=0, applied Color "
                         "Profile=0X8001"),
              std::string::npos);
    // This command keeps no setting.
    EXPECT_NE(vexa::registry::openKey(kSettingsKey), 0u);
}

TEST_F(CommandProcessorTest, AnEngineExceptionRepliesMinusHundredAndTheConnectionGoesOn) {
    vexa::recordgen::RecordFields degenerate = panelRecord();
    // All-zero measurements give a matrix that has no inverse, which makes the engine throw while
    // the command is being handled.
    degenerate.measuredPatches.fill(0.0f);
    writeBeside("DisplayColorProfile.bin", vexa::recordgen::buildRecord(degenerate));
    const VisualModeColorParameter parameters{0.5f, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f, 6500};
    const auto items =
        call(4, {brenwick::LittleEndian32(0x8001), brenwick::LittleEndian32(2),
                 bytesOf(&parameters, sizeof parameters), brenwick::LittleEndian32(0)});
    ASSERT_EQ(items.size(), 1u);
    // The bytes are little-endian 0xFFFFFF9C, which is -100 as a signed 32-bit number.
    EXPECT_EQ(items[0], (BwBytes{0x9C, 0xFF, 0xFF, 0xFF}));
    const std::string text = log();
    EXPECT_NE(text.find("[EXCEPTION]"), std::string::npos) << text;
    EXPECT_NE(text.find("brenwick::BwClientCommandProcessor::adjust_visualmode_color_parameter | "
                        "Can't invert matrix"),
              std::string::npos)
        << text;
    // The same connection is still served.
    EXPECT_EQ(exchange({0x03, 0x00, 0x00}).size(), 23u);
}

TEST_F(CommandProcessorTest, AccuracyReportRepliesWithTheReportAndChangesNothing) {
    const auto ramp = panelFile("gamma-ramp.bin");
    const auto items = call(5, {brenwick::LittleEndian32(2)});
    ASSERT_EQ(items.size(), 2u);
    // The status comes first and the JSON text second. The status is wrapped in a list of its own
    // because single() rejects a reply of two items.
    EXPECT_EQ(single({items[0]}), 0) << "an sRGB record meets the thresholds";
    EXPECT_LT(items[1].size(), 64u * 1024) << "one message of moderate size";
    const auto report = nlohmann::json::parse(items[1].begin(), items[1].end());
    EXPECT_EQ(report["mode"], 2);
    EXPECT_EQ(report["patches"].size(), 47u);
    EXPECT_EQ(report["visualParameters"], nullptr);
    EXPECT_EQ(std::filesystem::path(report["record"]["path"].get<std::string>()).filename(),
              "DisplayColorProfile.bin");

    // With the service's visual-mode record: the engine's converted parameters.
    const VisualModeColorParameter warm{0.5f, 0.5f, 2.4f, 0.5f, 0.5f, 0.5f, 5000};
    // The optional second argument fills visualParameters, which was null without it. The contrast
    // of 0.5 sent here comes back as 1.0 after conversion.
    const auto visual = call(5, {brenwick::LittleEndian32(2), bytesOf(&warm, sizeof warm)});
    ASSERT_EQ(visual.size(), 2u);
    const auto adjusted = nlohmann::json::parse(visual[1].begin(), visual[1].end());
    EXPECT_EQ(adjusted["visualParameters"]["colorTemperature"], 5000.0);
    EXPECT_EQ(adjusted["visualParameters"]["contrast"], 1.0);

    // Using single() also checks that a refused request is answered with the status alone, without
    // a report.
    EXPECT_EQ(single(call(5, {brenwick::LittleEndian32(64)})), 2) << "no such colour mode";
    EXPECT_EQ(single(call(5, {})), 2) << "mode 0";
    // Removed last because the successful reports above need the calibration file.
    std::filesystem::remove(bin_ / "DisplayColorProfile.bin");
    EXPECT_EQ(single(call(5, {brenwick::LittleEndian32(2)})), 3) << "nothing to predict from";

    // It only reads: the panel, the tools and the settings are as they were.
    EXPECT_EQ(panelFile("gamma-ramp.bin"), ramp);
    EXPECT_TRUE(calls("vexfw").empty());
    EXPECT_TRUE(calls("vexgpucmd").empty());
    EXPECT_NE(vexa::registry::openKey(kSettingsKey), 0u);
    EXPECT_NE(log().find("brenwick::BwClientCommandProcessor::get_color_accuracy_report | Color "
                         "accuracy report: mode=2, result=0"),
              std::string::npos);
}

}  // namespace
