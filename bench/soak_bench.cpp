// The running TintoSvc under a long load: the lid toggled every 50 ms (each
// opening re-applies the settings) while 16 clients send pipe commands
// without pause. Its resident memory at the end against the same figure
// after the warm-up (growth goal <= 2 %), and its open descriptors once the
// clients have gone against the count before they came (goal: the same).
//
//   soak_bench [SECONDS]    the run's length: 20 s by default (scripts/bench);
//                           the full soak is soak_bench 1800
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_sandbox.h"
#include "pipe_client.h"
#include "servicesystem/service_system.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tintosvc_test::ServiceSystem;
using vexa::bench::report;

constexpr int kClients = 16;
constexpr auto kLidPeriod = 50ms;
constexpr std::uint16_t kVersionCommand = 3;
constexpr char kUPower[] = "org.freedesktop.UPower";
constexpr char kUPowerPath[] = "/org/freedesktop/UPower";

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

long openDescriptors(pid_t pid) {
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

void setLidClosed(ServiceSystem& system, bool closed) {
    const int value = closed ? 1 : 0;
    system.bus().setProperty(kUPower, kUPowerPath, kUPower, "LidIsClosed", 'b', &value);
}

int soak(std::chrono::seconds length) {
    ServiceSystem system({.logind = true, .upower = true, .systemd = false});
    system.makeSimulatedLaptop();
    auto service = system.startRunningService();
    if (!system.waitForLog("OnStart | Zelto Service in OnStart")) {
        std::fprintf(stderr, "soak_bench: the service did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(1s);  // the start's threads have ended
    const pid_t pid = service->pid();
    const long idleDescriptors = openDescriptors(pid);
    const std::string pipe = (system.root() / "run/vexa/brenwick_tinto_service").string();

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0}, failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            std::unique_ptr<brenwick::BwPipeClient> client;
            if (brenwick::BwPipeClient::Connect(pipe, client) != 0) {
                ++failures;
                return;
            }
            std::vector<brenwick::BwBytes> items;
            while (!stop) {
                (client->Call(kVersionCommand, {}, items) == 0 ? calls : failures) += 1;
            }
        });
    }

    const auto started = Clock::now();
    const auto warmedUp = started + length / 4;
    long warmRss = 0;
    bool closed = false;
    long toggles = 0;
    for (auto next = started; Clock::now() - started < length; next += kLidPeriod) {
        std::this_thread::sleep_until(next);
        closed = !closed;
        setLidClosed(system, closed);
        ++toggles;
        if (warmRss == 0 && Clock::now() >= warmedUp) {
            warmRss = residentKiB(pid);
        }
    }
    const long endRss = residentKiB(pid);
    stop = true;
    for (auto& client : clients) {
        client.join();
    }
    setLidClosed(system, false);
    std::this_thread::sleep_for(2s);  // the queued events and the clients' ends
    const long endDescriptors = openDescriptors(pid);

    std::fprintf(stderr, "  (%ld s, %ld lid toggles, %ld pipe calls, %ld failed)\n",
                 static_cast<long>(length.count()), toggles, calls.load(), failures.load());
    report("VmRSS at the end of the soak", static_cast<double>(endRss), "VmRSS after warm-up",
           static_cast<double>(warmRss), "KiB", "ratio <= 1.02");
    report("open descriptors after the soak", static_cast<double>(endDescriptors),
           "open descriptors before it", static_cast<double>(idleDescriptors), "", "ratio 1.00");
    // The log and its one rotated file stay within twice the log's cap.
    const fs::path log = system.serviceLogFile();
    std::uintmax_t logBytes = 0;
    for (const fs::path& file : {log, fs::path(log.string() + ".1")}) {
        std::error_code missing;
        const std::uintmax_t size = fs::file_size(file, missing);
        logBytes += missing ? 0 : size;
    }
    report("service log and its rotated file", static_cast<double>(logBytes) / 1024,
           "the log's size cap", 10 * 1024, "KiB", "ratio <= 2.00");

    service->signal(SIGTERM);
    service->wait();
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
    if (seconds < 4) {
        std::fprintf(stderr, "usage: soak_bench [SECONDS >= 4]\n");
        return 2;
    }
    return vexa::bench::runInBuildTree(
        "soak_bench", [&](const fs::path&) { return soak(std::chrono::seconds(seconds)); });
}
