// The X11 RandR backend and the real shims against a real Xorg with the dummy
// video driver: what vexacolor loads is read back from the server with
// XRRGetCrtcGamma and compared with what the simulated panel receives for
// the same command.
// GoogleTest before Xlib, whose macros (None, Bool, ...) it would trip over.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "color_tables.h"
#include "file_contents.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_laptop.h"
#include "private_bus.h"
#include "program_run.h"
#include "records/record_builder.h"
#include "temporary_folder.h"
#include "x11_backend.h"
#include "xorg_server.h"

namespace {

namespace fs = std::filesystem;
using vexa::displays::GammaRamp;

// A client of the test's own, authorised with the server's cookie.
Display* openClient(const vexa::displaytest::XorgServer& server) {
    ::setenv("XAUTHORITY", server.cookieFile().c_str(), 1);
    // Xlib looks up the cookie file through XAUTHORITY while it connects, so the variable is set
    // just for this call. Left in place, it would hand the cookie to later connections in this
    // process, and the test that expects a refusal without one would fail. The caller checks for
    // null and closes the display.
    Display* display = XOpenDisplay(server.name().c_str());
    ::unsetenv("XAUTHORITY");
    return display;
}

// Walks the outputs the server already knows, without a new hardware probe, and returns the CRTC
// of the one with this name. The result is 0 both when no output has the name and when the output
// is switched off.
RRCrtc crtcOf(Display* display, const char* outputName) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    RRCrtc crtc = 0;
    for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, res, res->outputs[i]);
        if (std::string(info->name, info->nameLen) == outputName) {
            crtc = info->crtc;
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(res);
    return crtc;
}

// The dummy driver's outputs carry no EDID: give DUMMY0 the panel's.
void setEdid(Display* display, const std::vector<std::uint8_t>& edid) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    const Atom atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, False);
    // Format 8 makes the property a plain list of bytes, and the replace mode drops the former
    // EDID as a whole. The first output is taken to be DUMMY0.
    XRRChangeOutputProperty(display, res->outputs[0], atom, XA_INTEGER, 8, PropModeReplace,
                            edid.data(), static_cast<int>(edid.size()));
    XRRFreeScreenResources(res);
    // Requests wait in this client's buffer. XSync sends them and waits until the server has
    // handled them, so a backend on another connection sees the new EDID as soon as this function
    // returns.
    XSync(display, False);
}

// Reads the ramp over the test's own connection, so what a backend claims to have loaded is
// checked by a separate route. DUMMY0 must have a CRTC at this time. The entries are copied before
// XRRFreeGamma releases them.
GammaRamp serverRamp(Display* display) {
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, crtcOf(display, "DUMMY0"));
    GammaRamp ramp;
    ramp.red.assign(gamma->red, gamma->red + gamma->size);
    ramp.green.assign(gamma->green, gamma->green + gamma->size);
    ramp.blue.assign(gamma->blue, gamma->blue + gamma->size);
    XRRFreeGamma(gamma);
    return ramp;
}

// The same bytes serve as the EDID on the output, the one the backend looks for and the one of the
// simulated laptop's panel. The match by EDID rests on these being equal.
std::vector<std::uint8_t> panelEdid() {
    return vexa::fixtures::buildEdid({});
}

// One X server and one client serve a whole suite, so the ramp, the EDID and the cookie file's
// owner carry over from test to test, and a test must set up the state it relies on. The derived
// fixtures share these static members, but GoogleTest runs the set-up and tear-down again for each
// fixture's suite, one after another, so each gets a server of its own.
class X11DisplayTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new vexa::testsupport::TemporaryFolder("vexa-xorg");
        server_ = new vexa::displaytest::XorgServer(folder_->path());
        client_ = openClient(*server_);
        ASSERT_NE(client_, nullptr);
        setEdid(client_, panelEdid());
    }
    static void TearDownTestSuite() {
        // The order matters: the client has to close while its server still runs, because Xlib
        // ends the process on a lost connection, and the server goes before the folder it was
        // started in.
        XCloseDisplay(client_);
        delete server_;
        delete folder_;
    }

    vexa::displays::X11Display target() const {
        return {server_->name(), server_->cookieFile(), std::nullopt};
    }

    static vexa::testsupport::TemporaryFolder* folder_;
    static vexa::displaytest::XorgServer* server_;
    static Display* client_;
};

vexa::testsupport::TemporaryFolder* X11DisplayTest::folder_ = nullptr;
vexa::displaytest::XorgServer* X11DisplayTest::server_ = nullptr;
Display* X11DisplayTest::client_ = nullptr;

TEST_F(X11DisplayTest, FindsThePanelByItsEdidAndLoadsItsGammaTable) {
    std::string error;
    auto backend = vexa::displays::openX11Backend(target(), panelEdid(), error);
    ASSERT_NE(backend, nullptr) << error;
    EXPECT_EQ(backend->outputName(), "DUMMY0");
    ASSERT_EQ(backend->capabilities().gammaSize, 256u);

    // Green rises as x^2 while red and blue fall from 65535 to 0, so a green channel mixed up with
    // another or a table loaded backwards would show.
    const GammaRamp ramp = vexa::displays::rampFromCurve(
        256, [](int channel, double x) { return channel == 1 ? x * x : 1.0 - x; });
    // The members of a request stand in the order de-gamma, matrix, gamma. The first two stay
    // empty here because this output has a gamma table only.
    ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, ramp}).ok);
    EXPECT_EQ(serverRamp(client_), ramp);
    const auto state = backend->readBack(error);
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(state->gamma, ramp);
    EXPECT_FALSE(state->matrix);
}

TEST_F(X11DisplayTest, RefusesWhatTheOutputCannotHoldAndLeavesItUnchanged) {
    std::string error;
    auto backend = vexa::displays::openX11Backend(target(), panelEdid(), error);
    ASSERT_NE(backend, nullptr) << error;
    const GammaRamp before = serverRamp(client_);

    vexa::displays::ColorMatrix swap;
    // Exchanges red and green. The matrix and de-gamma cases below carry a valid 256-entry gamma
    // table, so the refusal can only come from the extra part.
    swap.coefficients = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const struct {
        const char* what;
        vexa::displays::ColorLoad request;
    } refused[] = {
        {"a table of the wrong size",
         {std::nullopt, std::nullopt, vexa::displays::linearRamp(1024)}},
        {"a matrix", {std::nullopt, swap, vexa::displays::linearRamp(256)}},
        {"a de-gamma table",
         {vexa::displays::linearRamp(256), std::nullopt, vexa::displays::linearRamp(256)}},
    };
    for (const auto& c : refused) {
        const auto outcome = backend->load(c.request);
        EXPECT_FALSE(outcome.ok) << c.what;
        EXPECT_FALSE(outcome.error.empty()) << c.what;
        // A refusal has to come before anything is written: the valid gamma table in a request
        // must not reach the output when another part is turned down.
        EXPECT_EQ(serverRamp(client_), before) << c.what;
    }
}

TEST_F(X11DisplayTest, ClearFailuresForUnreachableDisplaysAndMissingPanels) {
    std::string error;
    // Earlier tests may have left a kept connection to this server that was opened with the
    // cookie. A target without the cookie must not be given that one.
    EXPECT_EQ(
        vexa::displays::openX11Backend({server_->name(), "", std::nullopt}, panelEdid(), error),
        nullptr)
        << "no cookie: the server refuses";
    EXPECT_NE(error.find("refused the connection"), std::string::npos) << error;

    error.clear();
    std::vector<std::uint8_t> otherPanel = panelEdid();
    // XOR with a non-zero value is sure to change the byte, whatever the builder put there.
    otherPanel[12] ^= 0x55;
    EXPECT_EQ(vexa::displays::openX11Backend(target(), otherPanel, error), nullptr)
        << "no output matches the EDID and none is named eDP, LVDS or DSI";
    EXPECT_NE(error.find("no output"), std::string::npos) << error;
}

TEST(X11ServerGone, IsAFailureNotTheEndOfTheProcess) {
    vexa::testsupport::TemporaryFolder folder("vexa-xorg-gone");
    auto server = std::make_unique<vexa::displaytest::XorgServer>(folder.path());
    Display* client = openClient(*server);
    ASSERT_NE(client, nullptr);
    setEdid(client, panelEdid());
    // The test's own client must be closed before the server stops, or Xlib would end the process
    // on its account and not the backend's.
    XCloseDisplay(client);
    std::string error;
    auto backend = vexa::displays::openX11Backend(
        {server->name(), server->cookieFile(), std::nullopt}, panelEdid(), error);
    ASSERT_NE(backend, nullptr) << error;
    server.reset();
    // Xlib's default answer to a lost connection is to exit the process. Both calls must instead
    // return an ordinary failure, the second one also after the first has already met the dead
    // connection.
    EXPECT_FALSE(backend->readBack(error));
    EXPECT_FALSE(backend->load({std::nullopt, std::nullopt, vexa::displays::linearRamp(256)}).ok);
}

TEST_F(X11DisplayTest, ABackendAfterAnotherUsesTheSameConnection) {
    const int before = server_->connectionsAccepted();
    std::string error;
    auto first = vexa::displays::openX11Backend(target(), panelEdid(), error);
    ASSERT_NE(first, nullptr) << error;
    ASSERT_TRUE(first->load({std::nullopt, std::nullopt, vexa::displays::linearRamp(256)}).ok);
    // The first backend is gone before the second is opened, so the connection has to outlive the
    // backend that made it. A difference of two would mean that each backend connected for itself.
    first.reset();
    auto second = vexa::displays::openX11Backend(target(), panelEdid(), error);
    ASSERT_NE(second, nullptr) << error;
    ASSERT_TRUE(second->readBack(error)) << error;
    // One new connection at most: an earlier test's may already be kept.
    EXPECT_LE(server_->connectionsAccepted() - before, 1);
}

// DUMMY0's CRTC switched off, and back on with the mode, place and
// rotation it had.
class SwitchedOffOutput {
  public:
    explicit SwitchedOffOutput(Display* display)
        : display_(display),
          resources_(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))),
          crtc_(crtcOf(display, "DUMMY0")),
          info_(XRRGetCrtcInfo(display, resources_, crtc_)) {
        // No mode and no outputs is how RandR switches a CRTC off.
        XRRSetCrtcConfig(display_, resources_, crtc_, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr,
                         0);
        XSync(display_, False);
    }
    ~SwitchedOffOutput() {
        // Uses the CRTC remembered from before: crtcOf would return 0 now, as the output has none
        // while it is off. The outputs come from info_, which can be freed only after this call.
        XRRSetCrtcConfig(display_, resources_, crtc_, CurrentTime, info_->x, info_->y, info_->mode,
                         info_->rotation, info_->outputs, info_->noutput);
        XSync(display_, False);
        XRRFreeCrtcInfo(info_);
        XRRFreeScreenResources(resources_);
    }
    // A copy would restore the output and free both structures a second time.
    SwitchedOffOutput(const SwitchedOffOutput&) = delete;
    SwitchedOffOutput& operator=(const SwitchedOffOutput&) = delete;

  private:
    Display* display_;
    XRRScreenResources* resources_;
    RRCrtc crtc_;
    XRRCrtcInfo* info_;
};

// DUMMY0 carrying another EDID than the panel's, the panel's again after.
class OtherEdid {
  public:
    // Changes one byte of the panel's EDID, so the output stays lit and keeps its name but no
    // longer matches. The destructor puts the panel's EDID back even when an assertion leaves the
    // block early.
    explicit OtherEdid(Display* display) : display_(display) {
        std::vector<std::uint8_t> other = panelEdid();
        other[12] ^= 0x55;
        setEdid(display_, other);
    }
    ~OtherEdid() { setEdid(display_, panelEdid()); }
    OtherEdid(const OtherEdid&) = delete;
    OtherEdid& operator=(const OtherEdid&) = delete;

  private:
    Display* display_;
};

// A backend on the kept connection looks at the output again: once the
// output is switched off or shows another monitor, it is no longer the
// panel's, and once it is back, it is again.
TEST_F(X11DisplayTest, ABackendOnAKeptConnectionSeesTheOutputAsItIsNow) {
    const struct {
        const char* what;
        // The two guard types have nothing in common, so they are returned as shared_ptr<void>. A
        // pointer from make_shared remembers the real type, so the right destructor still runs and
        // undoes the change.
        std::function<std::shared_ptr<void>()> change;
    } changes[] = {
        {"DUMMY0 switched off", [] { return std::make_shared<SwitchedOffOutput>(client_); }},
        {"another EDID on DUMMY0", [] { return std::make_shared<OtherEdid>(client_); }},
    };
    for (const auto& c : changes) {
        std::string error;
        // Opening a backend and dropping it at once leaves a connection to keep, which the next
        // two openings are meant to find.
        ASSERT_NE(vexa::displays::openX11Backend(target(), panelEdid(), error), nullptr)
            << c.what << ": " << error;
        {
            // The change lasts as long as this variable. It ends with the inner block, so the
            // output is restored before the backend is opened again below.
            const auto changed = c.change();
            EXPECT_EQ(vexa::displays::openX11Backend(target(), panelEdid(), error), nullptr)
                << c.what;
            EXPECT_NE(error.find("no output"), std::string::npos) << c.what << ": " << error;
        }
        auto backend = vexa::displays::openX11Backend(target(), panelEdid(), error);
        ASSERT_NE(backend, nullptr) << c.what << ", then back: " << error;
        EXPECT_EQ(backend->outputName(), "DUMMY0") << c.what;
        const GammaRamp ramp =
            vexa::displays::rampFromCurve(256, [](int, double x) { return x * x * x; });
        ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, ramp}).ok) << c.what;
        EXPECT_EQ(serverRamp(client_), ramp) << c.what;
    }
}

TEST(X11ServerGone, AKeptConnectionToAServerThatWentAwayIsNotUsedAgain) {
    vexa::testsupport::TemporaryFolder folder("vexa-xorg-again");
    auto server = std::make_unique<vexa::displaytest::XorgServer>(folder.path());
    // Copied, because the server object that holds the name is destroyed before the name is
    // compared.
    const std::string name = server->name();
    const vexa::displays::X11Display target{name, server->cookieFile(), std::nullopt};
    Display* client = openClient(*server);
    ASSERT_NE(client, nullptr);
    setEdid(client, panelEdid());
    XCloseDisplay(client);
    std::string error;
    ASSERT_NE(vexa::displays::openX11Backend(target, panelEdid(), error), nullptr) << error;

    // A new server on the same display, with a new cookie in the same file.
    server.reset();
    // The old server is already gone at this point. Assigning without the reset would start the
    // new one while the old still held the display number.
    server = std::make_unique<vexa::displaytest::XorgServer>(folder.path());
    ASSERT_EQ(server->name(), name) << "the display number was taken meanwhile";
    client = openClient(*server);
    ASSERT_NE(client, nullptr);
    setEdid(client, panelEdid());
    // The target is the same as before, display name and cookie path included, so only noticing
    // that the kept connection is dead leads to a new one with the new cookie.
    auto backend = vexa::displays::openX11Backend(target, panelEdid(), error);
    ASSERT_NE(backend, nullptr) << error;
    const GammaRamp ramp = vexa::displays::rampFromCurve(256, [](int, double x) { return x * x; });
    ASSERT_TRUE(backend->load({std::nullopt, std::nullopt, ramp}).ok);
    EXPECT_EQ(serverRamp(client), ramp);
    // Closed while the server still runs, since the server is destroyed at the end of the test.
    XCloseDisplay(client);
}

// vexacolor, libvexhue, libvexgpu and a display shim in a temporary laptop.
// A command line of plain words (no quoting) as an argv.
std::vector<std::string> words(const std::string& line) {
    // Reading with >> skips runs of blanks, so no empty words arise, and an empty line gives an
    // empty list.
    std::istringstream stream(line);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) {
        result.push_back(word);
    }
    return result;
}

// Runs the real program instead of calling the backend: makeLaptop prepares a root folder,
// vexacolor starts the program in it, and serverRamp shows what arrived at the X server. The
// folder for the laptops is new for each test, while the X server is the suite's.
class X11EndToEndTest : public X11DisplayTest {
  protected:
    using Laptop = vexa::fixtures::SimulatedLaptop;

    Laptop makeLaptop(const std::string& name, const std::string& registration,
                      std::uint16_t tableLength) {
        Laptop laptop(temporary_.path() / name, vexa::testsupport::buildTree());
        laptop.installPrograms({"vexacolor"});
        // The laptop's panel carries the EDID that was put on DUMMY0, which is how the backend
        // gets from the panel to that output.
        laptop.addPanel(panelEdid());
        vexa::recordgen::RecordFields fields;
        // The record's table length goes with the registered shim: the tests use 256 for the Intel
        // interface and 1024 for the NVIDIA one.
        fields.tableLength = tableLength;
        laptop.writeCalibrationRecord(fields);
        laptop.registerDriver(words(registration));
        fs::create_directories(laptop.root() / "etc/vexa");
        // Naming the backend keeps automatic choice out of these tests. A test that wants another
        // setting writes this file again afterwards.
        std::ofstream(laptop.root() / "etc/vexa/display.conf") << "# test laptop\nbackend = x11\n";
        return laptop;
    }

    struct Result {
        int exitCode;
        std::string output;
    };

    // vexacolor with the test's X server, or (asService) without any display
    // of its own, as the service runs.
    Result vexacolor(const Laptop& laptop, const std::string& arguments, bool asService = false) {
        std::vector<std::string> argv = words(arguments);
        argv.insert(argv.begin(), laptop.program("vexacolor").string());
        // VEXA_ROOT points the program at the laptop's folder instead of the machine's own files.
        // For the service neither X variable is added, so the program has to find the display by
        // other means.
        std::map<std::string, std::string> environment{{"VEXA_ROOT", laptop.root().string()}};
        if (!asService) {
            environment["DISPLAY"] = server_->name();
            environment["XAUTHORITY"] = server_->cookieFile();
        }
        const vexa::testsupport::ProgramRun run =
            vexa::testsupport::runProgram(argv, environment, {"DISPLAY", "XAUTHORITY"});
        return {run.exitCode, run.output()};
    }

    // The simulated panel's ramp (full scale 65280) at the X server's scale.
    static GammaRamp fromSimulatedPanel(const fs::path& root) {
        const std::vector<std::uint8_t> bytes =
            vexa::testsupport::readFileBytes(root / "run/vexa/display-sim/intel/gamma-ramp.bin");
        GammaRamp ramp;
        // 3 channels * 256 entries * 2 bytes = 1536. Any other length gives an empty ramp, which
        // the caller's size check reports.
        if (bytes.size() != 1536) {
            return ramp;
        }
        std::vector<std::uint16_t>* channels[] = {&ramp.red, &ramp.green, &ramp.blue};
        for (int i = 0; i < 768; ++i) {
            // Low byte first: the bytes 00 80 give 0x8000 = 32768, which the scaling turns into
            // 32896 = 128 * 257. The index i / 256 picks the channel, so entry 300 becomes green's
            // entry 44.
            const unsigned v = bytes[2 * i] | bytes[2 * i + 1] << 8;
            channels[i / 256]->push_back(
                static_cast<std::uint16_t>(std::lround(v * 65535.0 / 65280.0)));
        }
        return ramp;
    }

    vexa::testsupport::TemporaryFolder temporary_{"vexa-x11-laptop"};
};

TEST_F(X11EndToEndTest, ApplyAdjustAndResetLeaveTheSimulatedPanelsRampInTheOutput) {
    const Laptop real = makeLaptop("real", "vexa-register-display", 256);
    const Laptop sim = makeLaptop("sim", "vexa-register-intel-sim", 256);
    // The reset has to stay last, because the check after the loop expects the identity ramp.
    const char* commands[] = {"apply srgb", "adjust srgb --brightness 0.3 --temperature 5000",
                              "apply adobe-rgb", "reset"};
    for (const char* command : commands) {
        // Both laptops run the same command, but only this one reaches the X server. The other
        // one's ramp file supplies the expected values, so none are written down here.
        const Result applied = vexacolor(real, command);
        ASSERT_EQ(applied.exitCode, 0) << command << ": " << applied.output;
        ASSERT_EQ(vexacolor(sim, command).exitCode, 0) << command;
        const GammaRamp expected = fromSimulatedPanel(sim.root());
        ASSERT_EQ(expected.size(), 256u) << command;
        EXPECT_EQ(serverRamp(client_), expected) << command;
    }
    EXPECT_EQ(serverRamp(client_), vexa::displays::linearRamp(256)) << "reset is the identity";
}

// An apply on X11 connects once, for the load and its read-back, and maps
// the libraries of no other backend: neither the system bus (colord,
// logind), nor LittleCMS, nor libdrm.
TEST_F(X11EndToEndTest, AnApplyConnectsOnceAndLoadsOnlyTheX11Backend) {
    const struct {
        const char* registration;
        std::uint16_t tableLength;
        std::vector<const char*> commands;
        const char* unusedShim;
    } shims[] = {{"vexa-register-display",
                  256,
                  {"apply srgb", "adjust srgb --brightness 0.3", "reset", "status"},
                  "nvapi-display.so"},
                 {"vexa-register-display --nvapi-only",
                  1024,
                  {"apply srgb", "adjust srgb --brightness 0.3", "reset", "status"},
                  "intel-graphics-display.so"}};
    for (const auto& shim : shims) {
        // The table length doubles as the folder name, which keeps the two laptops apart.
        const Laptop real =
            makeLaptop(std::to_string(shim.tableLength), shim.registration, shim.tableLength);
        for (const char* command : shim.commands) {
            std::vector<std::string> argv = words(command);
            argv.insert(argv.begin(), real.program("vexacolor").string());
            const int before = server_->connectionsAccepted();
            const vexa::testsupport::ProgramRun run =
                vexa::testsupport::runProgram(argv, {{"VEXA_ROOT", real.root().string()},
                                                     {"DISPLAY", server_->name()},
                                                     {"XAUTHORITY", server_->cookieFile()},
                                                     {"LD_DEBUG", "files"}});
            const std::string what = std::string(shim.registration) + ": " + command;
            ASSERT_EQ(run.exitCode, 0) << what << ": " << run.output();
            // Each command is a process of its own and cannot take over an earlier one's
            // connection, so the count is exactly one, for status too.
            EXPECT_EQ(server_->connectionsAccepted() - before, 1) << what;
            // With LD_DEBUG=files the dynamic loader reports each library it handles on standard
            // error. Finding the X11 module there also proves that the trace was written. Without
            // that, the absences checked below would mean nothing.
            EXPECT_NE(run.err.find("vexa-display-x11.so"), std::string::npos) << what;
            for (const char* library :
                 {"libsystemd.so", "liblcms2.so", "libdrm.so", "vexa-display-desktop.so",
                  "vexa-display-session.so", shim.unusedShim}) {
                EXPECT_EQ(run.err.find(library), std::string::npos)
                    << what << " loaded " << library;
            }
        }
    }
}

// The X11 module needs none of the system's own libraries, so the loader
// takes the X libraries it links from its cache: tried once each, never
// first in the module's folder or that folder's hardware-capability
// subfolders, at the cost of a failed open and stat each.
TEST_F(X11EndToEndTest, TheX11ModulesLibrariesComeStraightFromTheLoadersCache) {
    const Laptop real = makeLaptop("real", "vexa-register-display", 256);
    const vexa::testsupport::ProgramRun run =
        vexa::testsupport::runProgram({real.program("vexacolor").string(), "apply", "srgb"},
                                      {{"VEXA_ROOT", real.root().string()},
                                       {"DISPLAY", server_->name()},
                                       {"XAUTHORITY", server_->cookieFile()},
                                       {"LD_DEBUG", "libs"}});
    ASSERT_EQ(run.exitCode, 0) << run.output();
    // The leading slash ties the match to the start of a file name, and the version after .so
    // keeps libxcb from matching libxcb-randr.
    for (const std::string library : {"/libxcb.so.1", "/libxcb-randr.so.0", "/libXau.so.6"}) {
        std::istringstream lines(run.err);
        int tried = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("trying file=") != std::string::npos &&
                line.find(library) != std::string::npos) {
                ++tried;
            }
        }
        // Zero would mean the library was never looked for, and more than one that other folders
        // were tried before the right one.
        EXPECT_EQ(tried, 1) << library << " looked for in " << tried << " places:\n" << run.err;
    }
}

TEST_F(X11EndToEndTest, TheNvidiaPathLoadsItsTablesIntoTheOutput) {
    const Laptop real = makeLaptop("real", "vexa-register-display --nvapi-only", 1024);
    const Result applied = vexacolor(real, "apply srgb");
    ASSERT_EQ(applied.exitCode, 0) << applied.output;
    const GammaRamp srgb = serverRamp(client_);
    EXPECT_NE(srgb, vexa::displays::linearRamp(256));
    // The sRGB decoding followed by the panel's 2.2 encoding: dark levels rise.
    EXPECT_GT(srgb.green[32], 32u * 257u);
    EXPECT_EQ(srgb.green.back(), 65535u);

    ASSERT_EQ(vexacolor(real, "reset").exitCode, 0);
    EXPECT_EQ(serverRamp(client_), vexa::displays::linearRamp(256));
}

TEST_F(X11EndToEndTest, StatusTellsWhenAnotherProgramChangedTheRamp) {
    const Laptop real = makeLaptop("real", "vexa-register-display", 256);
    const Result before = vexacolor(real, "status");
    EXPECT_EQ(before.exitCode, 1);
    EXPECT_NE(before.output.find("nothing loaded"), std::string::npos) << before.output;

    ASSERT_EQ(vexacolor(real, "apply srgb").exitCode, 0);
    const Result inEffect = vexacolor(real, "status");
    // The exit code matters here, as the text "in effect" is also part of "not in effect".
    EXPECT_EQ(inEffect.exitCode, 0) << inEffect.output;
    EXPECT_NE(inEffect.output.find("in effect"), std::string::npos) << inEffect.output;

    // xrandr writes a whole ramp of its own past vexacolor, so the recorded state and the server's
    // now disagree, in red among others.
    const vexa::testsupport::ProgramRun xrandr = vexa::testsupport::runProgram(
        {"/usr/bin/xrandr", "--output", "DUMMY0", "--gamma", "1.3:1:1"},
        {{"DISPLAY", server_->name()}, {"XAUTHORITY", server_->cookieFile()}});
    ASSERT_EQ(xrandr.exitCode, 0) << xrandr.output();
    const Result changed = vexacolor(real, "status");
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.output.find("not in effect"), std::string::npos) << changed.output;
    EXPECT_NE(changed.output.find("red gamma"), std::string::npos) << changed.output;
}

TEST_F(X11EndToEndTest, BackendNamesTheOutputAndWhy) {
    const Laptop real = makeLaptop("real", "vexa-register-display", 256);
    const Result chosen = vexacolor(real, "backend");
    EXPECT_EQ(chosen.exitCode, 0) << chosen.output;
    EXPECT_NE(chosen.output.find("backend x11, output DUMMY0 (256-entry gamma table"),
              std::string::npos)
        << chosen.output;

    // Opening the stream empties the file first, so the unknown name is the only setting left in
    // it.
    std::ofstream(real.root() / "etc/vexa/display.conf") << "backend = kms\n";
    const Result bad = vexacolor(real, "backend");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("unknown backend \"kms\""), std::string::npos) << bad.output;
}

// A root process (the service) without a display of its own finds the one of
// seat0's active logind session, with the cookie file named in the session
// leader's environment.
class SessionDisplayTest : public X11EndToEndTest {
  protected:
    void startSession(const std::string& display, const std::string& leaderEnvironment,
                      const Laptop& laptop) {
        bus_.startTemplate("logind", "org.freedesktop.login1", "", {"DISPLAY=" + display});
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The signature ssusb stands for session id, seat, user id, user name and the active flag.
        // The arguments are variadic, so their types must fit it exactly, hence 1000u for the
        // unsigned id. A failed assertion leaves only this helper, not the calling test.
        ASSERT_GE(
            sd_bus_call_method(bus_.bus(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock", "AddSession", &error, nullptr, "ssusb",
                               "c2", "seat0", 1000u, "someone", 1),
            0)
            << error.message;
        // The template's sessions are led by process 1.
        fs::create_directories(laptop.root() / "proc/1");
        // The text holds entries separated by NUL bytes, as in the kernel's /proc files, so it is
        // written by length and in binary mode.
        std::ofstream(laptop.root() / "proc/1/environ", std::ios::binary)
            .write(leaderEnvironment.data(),
                   static_cast<std::streamsize>(leaderEnvironment.size()));
    }

    Result asService(const Laptop& laptop, const std::string& arguments) {
        return vexacolor(laptop, arguments, true);
    }

    vexa::testsupport::PrivateSystemBus bus_;
};

TEST_F(SessionDisplayTest, RootUsesTheActiveSessionsDisplayAndCookie) {
    const Laptop laptop = makeLaptop("real", "vexa-register-display", 256);
    // The session's user (1000 in the fake logind) owns the cookie file.
    ASSERT_EQ(::chown(server_->cookieFile().c_str(), 1000, 1000), 0);
    // The literals contain NUL bytes, at which a plain conversion to std::string would stop, so
    // their lengths are given: "HOME=/home/someone" is 18, its NUL 1 and "XAUTHORITY=" 11,
    // together 30. A changed literal needs a new count.
    startSession(server_->name(),
                 std::string("HOME=/home/someone\0XAUTHORITY=", 30) + server_->cookieFile() +
                     std::string("\0LANG=C\0", 8),
                 laptop);
    const Result chosen = asService(laptop, "backend");
    EXPECT_EQ(chosen.exitCode, 0) << chosen.output;
    EXPECT_NE(chosen.output.find("X display " + server_->name() +
                                 " of the active session c2 of seat0, output DUMMY0"),
              std::string::npos)
        << chosen.output;

    // An earlier test may have left any ramp in the shared server. Starting from the identity
    // makes the later difference the work of this apply.
    ASSERT_EQ(asService(laptop, "reset").exitCode, 0);
    const Result applied = asService(laptop, "apply srgb");
    EXPECT_EQ(applied.exitCode, 0) << applied.output;
    EXPECT_NE(serverRamp(client_), vexa::displays::linearRamp(256));
}

TEST_F(SessionDisplayTest, WithoutTheSessionsCookieTheServerRefuses) {
    const Laptop laptop = makeLaptop("real", "vexa-register-display", 256);
    // The environment names a home folder but no XAUTHORITY. The display is still known from
    // logind, so the attempt gets as far as the server and fails there.
    startSession(server_->name(), std::string("HOME=/home/someone\0", 20), laptop);
    const Result chosen = asService(laptop, "backend");
    EXPECT_EQ(chosen.exitCode, 1);
    EXPECT_NE(chosen.output.find("refused the connection"), std::string::npos) << chosen.output;
}

TEST_F(SessionDisplayTest, ACookieFileTheSessionsUserDoesNotOwnIsNotRead) {
    const Laptop laptop = makeLaptop("real", "vexa-register-display", 256);
    // The right cookie, but in a file of root's: a user could name any file.
    ASSERT_EQ(::chown(server_->cookieFile().c_str(), 0, 0), 0);
    startSession(server_->name(),
                 std::string("XAUTHORITY=", 11) + server_->cookieFile() + std::string("\0", 1),
                 laptop);
    const Result chosen = asService(laptop, "backend");
    EXPECT_EQ(chosen.exitCode, 1);
    EXPECT_NE(chosen.output.find("refused the connection"), std::string::npos) << chosen.output;
}

TEST_F(SessionDisplayTest, AWaylandSessionIsReportedAsUnsupported) {
    const Laptop laptop = makeLaptop("real", "vexa-register-display", 256);
    // The laptop's own setting names x11, which would leave no choice to make. Automatic choice is
    // what looks at the kind of session.
    std::ofstream(laptop.root() / "etc/vexa/display.conf") << "backend = auto\n";
    startSession("", "", laptop);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The type can be set only once startSession has created the session object c2 on the bus.
    ASSERT_GE(sd_bus_set_property(bus_.bus(), "org.freedesktop.login1",
                                  "/org/freedesktop/login1/session/c2",
                                  "org.freedesktop.login1.Session", "Type", &error, "s", "wayland"),
              0)
        << error.message;
    const Result chosen = asService(laptop, "backend");
    EXPECT_EQ(chosen.exitCode, 1);
    EXPECT_NE(chosen.output.find("Wayland session without a supported colour interface: only the "
                                 "desktop's colour manager, through colord, can load the "
                                 "correction"),
              std::string::npos)
        << chosen.output;

    // The adapter then finds no control object and says why, once.
    const Result applied = asService(laptop, "apply srgb");
    EXPECT_EQ(applied.exitCode, 1);
    // The prefix shows that the reason also reaches the user through an apply, not just through
    // the backend command.
    EXPECT_NE(applied.output.find("vexa display: Wayland session"), std::string::npos)
        << applied.output;
}

}  // namespace
