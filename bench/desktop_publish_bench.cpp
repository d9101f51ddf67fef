// The desktop backend's apply (a correction in, its profile the default of
// the panel's colord device out) against a minimal C client making the same
// colord calls with the same ICC bytes, both on one private system bus with a
// real colord, taking turns, each alternating between two corrections so
// every apply changes the default.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "bench_sandbox.h"
#include "color_tables.h"
#include "colord_reference_client.h"
#include "desktop_backend.h"
#include "desktop_profile.h"
#include "desktop_publisher.h"
#include "fixtures/edid_builder.h"
#include "private_colord.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa::displays;

constexpr int kRounds = 60;

int fail(const char* what) {
    std::fprintf(stderr, "desktop_publish_bench: %s failed\n", what);
    return 1;
}

// The two corrections: the identity and a gamma of 1.1.
GammaRamp correction(int which) {
    return which == 0 ? linearRamp(kVcgtSize)
                      : rampFromCurve(kVcgtSize, [](int, double x) { return std::pow(x, 1.1); });
}

int measure(const fs::path& folder) {
    if (::geteuid() != 0 || ::access("/usr/libexec/colord", X_OK) != 0) {
        std::fprintf(stderr, "desktop_publish_bench: skipped: needs root and colord\n");
        return 0;
    }
    ::setenv("VEXA_ROOT", (folder / "root").c_str(), 1);
    vexa::vexacolor::fixture::PrivateSystemBus bus(folder);
    if (!bus.startColord()) {
        return fail("starting colord");
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    sd_bus* client = nullptr;
    if (sd_bus_open_system(&client) < 0 || colord_reference_create_device(client, "eDP-1") < 0) {
        return fail("creating the panel's device");
    }
    const DesktopPanel panel = describePanel("eDP-1", vexa::fixtures::buildEdid({}));
    auto backend = openDesktopBackend(panel, nullptr, DirectWrite::onFailure, joinColordApply());

    // The reference imports the very bytes the backend publishes.
    int fds[2];
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
        const DesktopProfile profile = desktopProfile(panel, correction(i));
        const fs::path file = folder / ("reference-" + std::to_string(i) + ".icc");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(profile.bytes.data()),
                   static_cast<std::streamsize>(profile.bytes.size()));
        fds[i] = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        files[i] = file.string();
    }
    const std::string device = "/org/freedesktop/ColorManager/devices/eDP_1";

    int turn = 0;
    bool ok = true;
    const auto ourApply = [&] {
        const Outcome loaded = backend->load({std::nullopt, std::nullopt, correction(turn++ % 2)});
        if (!loaded.ok && ok) {
            std::fprintf(stderr, "desktop_publish_bench: %s\n", loaded.error.c_str());
        }
        ok = ok && loaded.ok;
    };
    char previous[256] = "", created[256];
    int serial = 0;
    const auto referenceApply = [&] {
        const std::string id = "reference-" + std::to_string(serial);
        // colord's copy of the descriptor shares its offset.
        ::lseek(fds[serial % 2], 0, SEEK_SET);
        const int r = colord_reference_apply(
            client, device.c_str(), id.c_str(), fds[serial % 2], files[serial % 2].c_str(),
            previous[0] != '\0' ? previous : nullptr, created, sizeof created);
        if (r < 0 && ok) {
            std::fprintf(stderr, "desktop_publish_bench: reference: %s\n", std::strerror(-r));
        }
        ok = ok && r == 0;
        std::snprintf(previous, sizeof previous, "%s", created);
        ++serial;
    };
    // Turn about, so that the machine's load weighs on both alike.
    std::vector<double> ours, reference;
    for (int round = -2; round < kRounds; ++round) {
        for (auto [apply, times] : {std::pair{std::function<void()>(ourApply), &ours},
                                    std::pair{std::function<void()>(referenceApply), &reference}}) {
            const auto started = std::chrono::steady_clock::now();
            apply();
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - started;
            if (round >= 0) {
                times->push_back(took.count());
            }
        }
    }
    sd_bus_flush_close_unref(client);
    if (!ok) {
        return fail("an apply");
    }
    vexa::bench::report("desktop backend apply p50", vexa::bench::median(ours), "C colord client",
                        vexa::bench::median(reference), "us", "<= 1.50");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return vexa::bench::runInSandbox(argc, argv, {}, measure);
}
