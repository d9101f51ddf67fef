// Preloaded into TintoSvc by its tests to order what the service's threads
// do: InitialGraphic, which the colour engine calls through the graphics
// adapter's exported interface, is held here until the test lets it go, and
// then forwarded to the adapter's own.
//
// With $VEXA_HELD_INITIAL_GRAPHIC naming a folder, each call appends a line
// to <folder>/InitialGraphic.calls and then waits until the file
// <folder>/InitialGraphic.release exists (at most a minute, so that a test
// that fails cannot hang the service). Without it the call is forwarded at
// once.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using InitialGraphicFunction = std::uint8_t (*)();

InitialGraphicFunction adapterInitialGraphic() {
    static const auto next =
        reinterpret_cast<InitialGraphicFunction>(::dlsym(RTLD_NEXT, "InitialGraphic"));
    if (next == nullptr) {
        std::fprintf(stderr, "held_initial_graphic: no InitialGraphic after this library\n");
        std::abort();  // the test would order nothing
    }
    return next;
}

void holdUntilReleased(const std::filesystem::path& folder) {
    std::ofstream(folder / "InitialGraphic.calls", std::ios::app) << "InitialGraphic" << std::endl;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(folder / "InitialGraphic.release") &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint8_t InitialGraphic() {
    const InitialGraphicFunction next = adapterInitialGraphic();
    if (const char* folder = std::getenv("VEXA_HELD_INITIAL_GRAPHIC")) {
        holdUntilReleased(folder);
    }
    return next();
}
