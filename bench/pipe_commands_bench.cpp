// The pipe's commands measured against a plain SOCK_SEQPACKET echo in the
// same run: a get_driver_version round trip, the command rate of eight
// concurrent clients, and adjust_visualmode_color_parameter end to end on the
// simulated panel (no ICC synchronisation).
//
// The program first builds a simulated laptop in a temporary folder (its own
// copy beside a calibration record, the simulated Intel driver, a panel in
// sysfs) and runs the measurements from that copy.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "pipe_client.h"
#include "pipe_server.h"
#include "records/record_builder.h"
#include "temporary_folder.h"
#include "vexhue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 20000;
constexpr int kClients = 8;
constexpr int kCallsPerClient = 5000;
constexpr int kVisualModeCalls = 2000;

// --- The reference: an echo server on a SOCK_SEQPACKET socket ------------

int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        std::perror("echo server");
        std::exit(1);
    }
    return fd;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("echo client");
        std::exit(1);
    }
    return fd;
}

// Accepts clients until `listener` is shut down; each gets a thread that
// sends every packet back.
void serveEcho(int listener) {
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        std::thread([client] {
            char buffer[512];
            for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            ::close(client);
        }).detach();
    }
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Mean seconds of one request/reply exchange, over `count` exchanges.
template <typename Exchange>
double meanRoundTrip(int count, Exchange exchange) {
    for (int i = 0; i < count / 10; ++i) {
        exchange();  // warm up
    }
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        exchange();
    }
    return secondsSince(start) / count;
}

// Exchanges per second with kClients clients at once; `makeClient` returns a
// callable doing one exchange.
template <typename MakeClient>
double concurrentRate(MakeClient makeClient) {
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&] {
            auto exchange = makeClient();
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kCallsPerClient; ++i) {
                exchange();
            }
        });
    }
    while (ready < kClients) {
        std::this_thread::yield();
    }
    const auto start = Clock::now();
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    return kClients * kCallsPerClient / secondsSince(start);
}

const std::vector<brenwick::BwBytes> kNoArguments;

void measure(const fs::path& folder) {
    const std::string echoPath = (folder / "echo.sock").string();
    const int echoListener = listenAt(echoPath);
    std::thread echoThread(serveEcho, echoListener);

    brenwick::BwClientCommandProcessor server(brenwick::BwClientCommandProcessor::ColorCommands(),
                                              (folder / "pipe.sock").string());
    std::thread serverThread([&server] { server.WaitAndProcessLoop(); });
    while (!fs::exists(server.PipePath())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const auto echoExchange = [](int fd) {
        return [fd] {
            const std::uint8_t request[3] = {0x03, 0x00, 0x00};
            std::uint8_t reply[512];
            ::send(fd, request, sizeof request, MSG_NOSIGNAL);
            ::recv(fd, reply, sizeof reply, 0);
        };
    };
    const auto versionExchange = [](brenwick::BwPipeClient* client) {
        return [client] {
            std::vector<brenwick::BwBytes> items;
            if (client->Call(3, kNoArguments, items) != 0) {
                std::fprintf(stderr, "get_driver_version failed\n");
                std::exit(1);
            }
        };
    };

    // 1. One round trip.
    const int echoFd = connectTo(echoPath);
    const double echoTrip = meanRoundTrip(kRoundTrips, echoExchange(echoFd));
    std::unique_ptr<brenwick::BwPipeClient> client;
    brenwick::BwPipeClient::Connect(server.PipePath(), client);
    const double versionTrip = meanRoundTrip(kRoundTrips, versionExchange(client.get()));
    std::fprintf(
        stderr,
        "get_driver_version round trip: %.2f us, raw echo %.2f us, ratio %.2f (goal <= 2)\n",
        versionTrip * 1e6, echoTrip * 1e6, versionTrip / echoTrip);

    // 2. Eight clients at once.
    std::vector<int> echoFds;
    const double echoRate = concurrentRate([&] {
        echoFds.push_back(connectTo(echoPath));
        return echoExchange(echoFds.back());
    });
    std::vector<std::unique_ptr<brenwick::BwPipeClient>> clients(kClients);
    std::atomic<int> next{0};
    const double versionRate = concurrentRate([&] {
        auto& mine = clients[next++];
        brenwick::BwPipeClient::Connect(server.PipePath(), mine);
        return versionExchange(mine.get());
    });
    std::fprintf(stderr,
                 "%d clients: %.0f commands/s, raw echo %.0f/s, ratio %.2f (goal >= 20000/s)\n",
                 kClients, versionRate, echoRate, versionRate / echoRate);

    // 3. The visual-mode command end to end, without ICC synchronisation.
    const VisualModeColorParameter parameters{0.55f, 0.5f, 2.4f, 0.45f, 0.45f, 0.45f, 5000};
    const auto le32 = brenwick::LittleEndian32;
    const std::vector<brenwick::BwBytes> arguments = {
        le32(0x8001), le32(2),
        brenwick::BwBytes(reinterpret_cast<const std::uint8_t*>(&parameters),
                          reinterpret_cast<const std::uint8_t*>(&parameters) + sizeof parameters),
        le32(0)};
    std::vector<double> latencies;
    for (int i = 0; i < kVisualModeCalls; ++i) {
        std::vector<brenwick::BwBytes> items;
        const auto start = Clock::now();
        if (client->Call(4, arguments, items) != 0) {
            std::fprintf(stderr, "adjust_visualmode_color_parameter failed\n");
            std::exit(1);
        }
        latencies.push_back(secondsSince(start));
    }
    std::nth_element(latencies.begin(), latencies.begin() + kVisualModeCalls / 2, latencies.end());
    const double p50 = latencies[kVisualModeCalls / 2];
    std::fprintf(
        stderr,
        "adjust_visualmode_color_parameter p50: %.3f ms, %.1f x the version round trip (goal <= "
        "1 ms)\n",
        p50 * 1e3, p50 / versionTrip);

    clients.clear();
    client.reset();
    for (const int fd : echoFds) {
        ::close(fd);
    }
    ::close(echoFd);
    server.StopLoop();
    serverThread.join();
    ::shutdown(echoListener, SHUT_RDWR);
    ::close(echoListener);
    echoThread.join();
}

// The simulated laptop: a copy of this program beside its calibration record
// (the engine reads it beside the executable), the panel in sysfs and the
// simulated Intel driver registered under the system root.
int runInSandbox(const char* self) {
    vexa::testsupport::TemporaryFolder folder("vexa-bench");
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const fs::path build = exe.parent_path().parent_path();
    const fs::path bin = folder.path() / "bin";
    const fs::path root = folder.path() / "root";
    fs::create_directories(bin);
    fs::copy_file(exe, bin / exe.filename());
    fs::create_directory_symlink(build / "lib", folder.path() / "lib");
    vexa::recordgen::RecordFields record;
    record.panelWeek = 0x12;
    record.panelYear = 0x1e;
    vexa::recordgen::writeFileAtomically((bin / "DisplayColorProfile.bin").string(),
                                         vexa::recordgen::buildRecord(record));
    vexa::fixtures::SimulatedMachine machine(root.string());
    machine.addCard(0, "i915");
    vexa::fixtures::EdidFields edid;
    edid.week = 0x12;
    edid.year = 0x1e;
    machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid(edid));
    machine.setProductName("Vexa Book 14");
    ::setenv("VEXA_ROOT", root.c_str(), 1);
    if (std::system(
            ("'" + (build / "bin/vexa-register-intel-sim").string() + "' >/dev/null").c_str()) !=
        0) {
        std::fprintf(stderr, "%s: cannot register the simulated Intel driver\n", self);
        return 1;
    }
    const std::string copy = (bin / exe.filename()).string();
    const std::string command = "'" + copy + "' --sandboxed '" + folder.path().string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sandboxed") {
        // The figures go to standard error; the engine's messages on
        // standard output would drown them.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            return 1;
        }
        measure(argv[2]);
        return 0;
    }
    return runInSandbox(argv[0]);
}
