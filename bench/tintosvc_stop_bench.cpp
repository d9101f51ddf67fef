// How long the running TintoSvc takes to stop (from SIGTERM to the end of the
// process, as systemctl stop waits for it) with 64 clients connected, idle or
// sending commands in a loop, against the same service stopped with no
// client, in the same run and the same temporary root. The goal: 64 connected
// clients cost at most half as much again as none.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bench_sandbox.h"
#include "pipe_client.h"
#include "pipe_name.h"
#include "registry/registry.h"
#include "servicesystem/service_system.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using brenwick::BwBytes;
using brenwick::BwPipeClient;
using tintosvc_test::ServiceSystem;
using vexa::bench::median;
using vexa::bench::report;

constexpr int kClients = 64;
constexpr int kRuns = 25;
constexpr std::uint16_t kGetDriverVersion = 3;

enum class Clients { None, Idle, Looping };

std::unique_ptr<BwPipeClient> connectClient() {
    std::unique_ptr<BwPipeClient> client;
    if (BwPipeClient::Connect(brenwick::ServicePipePath(), client) != 0) {
        throw std::runtime_error("cannot connect to the service");
    }
    client->SetReceiveTimeout(30s);
    return client;
}

// Microseconds from SIGTERM until the process has ended (its pidfd is
// readable then; the reap is left to the child's owner).
double stopLatency(tintosvc_test::ChildProcess& service) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, service.pid(), 0));
    if (pidfd < 0) {
        throw std::runtime_error("pidfd_open failed");
    }
    const auto start = Clock::now();
    service.signal(SIGTERM);
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, 60'000);
    const auto took = Clock::now() - start;
    ::close(pidfd);
    if (ready != 1 || !service.wait(10s)) {
        throw std::runtime_error("the service did not stop");
    }
    return std::chrono::duration<double, std::micro>(took).count();
}

// One start, `clients` connected and served, then the stop: its latency.
double oneStop(ServiceSystem& system, Clients clients) {
    auto service = system.startRunningService();
    std::vector<std::unique_ptr<BwPipeClient>> idle;
    std::vector<std::thread> looping;
    std::atomic<int> served{0};
    for (int i = 0; clients != Clients::None && i < kClients; ++i) {
        auto client = connectClient();
        std::vector<BwBytes> reply;
        if (client->Call(kGetDriverVersion, {}, reply) != 0) {
            throw std::runtime_error("a client was not served");
        }
        if (clients == Clients::Idle) {
            idle.push_back(std::move(client));
            continue;
        }
        looping.emplace_back([&served, c = std::move(client)] {
            std::vector<BwBytes> items;
            for (int n = 0; c->Call(kGetDriverVersion, {}, items) == 0; ++n) {
                served += n == 0 ? 1 : 0;
            }
        });
    }
    while (clients == Clients::Looping && served < kClients) {
        std::this_thread::sleep_for(1ms);
    }
    const double latency = stopLatency(*service);
    for (auto& thread : looping) {
        thread.join();  // each ends when the service closes its connection
    }
    return latency;
}

int measure() {
    ServiceSystem system({.logind = true, .upower = true, .systemd = false});
    system.makeSimulatedLaptop();
    // The service as installed: its log switch off.
    const std::uint32_t off = 0;
    vexa::registry::setValue("SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log",
                             "TintoSvc", vexa::registry::REG_DWORD, &off, sizeof off);
    // Runs interleaved, so that a change of the machine's load meets all three.
    std::vector<double> none, idle, looping;
    oneStop(system, Clients::None);  // warm-up: the page cache, the registry store
    for (int run = 0; run < kRuns; ++run) {
        none.push_back(oneStop(system, Clients::None));
        idle.push_back(oneStop(system, Clients::Idle));
        looping.push_back(oneStop(system, Clients::Looping));
    }
    const double reference = median(none);
    report("stop, 64 idle clients, p50", median(idle), "stop with no client", reference, "us",
           "<= 1.5");
    // Here the service's threads and the clients' compete for the processors
    // up to the stop; shown beside the goal, which is for connected clients.
    report("stop, 64 clients in a command loop, p50", median(looping), "stop with no client",
           reference, "us", "none; the stop itself is bounded by 2 s");
    return 0;
}

}  // namespace

int main() {
    return vexa::bench::runInBuildTree("tintosvc_stop_bench",
                                       [](const fs::path&) { return measure(); });
}
