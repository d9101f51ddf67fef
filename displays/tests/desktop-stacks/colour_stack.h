// What the desktop colour-stack stages share: Xorg with the dummy driver
// whose DUMMY0 carries the panel's EDID (and is a built-in "Panel"), colord
// on a private system bus, a simulated laptop whose vexacolor drives the real
// display shims, the daemons a stage starts (stopped at its end), and the
// screen read where the user sees it, XRRGetCrtcGamma of DUMMY0.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/simulated_laptop.h"
#include "private_colord.h"
#include "program_run.h"
#include "temporary_folder.h"
#include "xorg_server.h"

// X11 last: it defines macros (None, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace vexa::desktopstack {

class ColourStackTest : public testing::Test {
  protected:
    void SetUp() override;
    // What must be on the bus before colord starts (a polkit stand-in).
    virtual void startBeforeColord() {}
    void TearDown() override;

    // Starts `argv` with `environment` added, as `uid` when not negative;
    // stopped at the end of the test.
    pid_t startDaemon(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment, int uid = -1);

    // Polls `condition` for up to ten seconds.
    static bool waitFor(const std::function<bool()>& condition);

    // vexacolor as the service runs it: root, no display of its own; or,
    // `onTheDisplay`, as a user runs it in the X session.
    testsupport::ProgramRun vexacolor(const std::vector<std::string>& arguments,
                                      bool onTheDisplay = false);

    // What the simulated Intel panel receives for the same command, at the
    // X server's 16-bit scale, red then green then blue.
    std::vector<int> expectedRamp(const std::vector<std::string>& command);

    // DUMMY0's CRTC gamma, red then green then blue.
    std::vector<int> crtcGamma() const;

    std::string displays() const { return bus_->colormgr({"get-devices-by-kind", "display"}); }

    // vexacolor applies two different corrections as the service would, and
    // each reaches DUMMY0's gamma within 1/255 while the desktop's colour
    // manager runs; then `vexacolor backend` says the desktop owns the panel.
    void expectAppliesReachTheScreen();

    testsupport::TemporaryFolder temporary_{"vexa-colour-stack"};
    std::optional<vexacolor::fixture::PrivateSystemBus> bus_;
    std::optional<displaytest::XorgServer> server_;
    Display* client_ = nullptr;
    fixtures::SimulatedLaptop laptop_{temporary_.path() / "laptop", testsupport::buildTree()};

  private:
    std::vector<pid_t> daemons_;
    int references_ = 0;
};

// The largest difference of two ramps, in 1/255 steps.
double worstStep(const std::vector<int>& a, const std::vector<int>& b);

// A stage's main(): exit 77 with the reason when one of `needed` is missing
// or the process is not root, else the tests; prints the stage's time.
int runStage(const char* stage, const std::vector<std::string>& needed, int argc, char** argv);

}  // namespace vexa::desktopstack
