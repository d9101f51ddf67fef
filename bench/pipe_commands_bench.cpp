// The pipe's commands measured against a plain SOCK_SEQPACKET echo in the
// same run: a get_driver_version round trip, the command rate of eight
// concurrent clients, and adjust_visualmode_color_parameter end to end on the
// simulated panel (no ICC synchronisation), in the simulated laptop of
// bench_sandbox.h.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_sandbox.h"
#include "pipe_client.h"
#include "pipe_server.h"
#include "vexhue.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa::bench;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 20000;
// The report labels below spell out the 8, so a change here needs a change there too.
constexpr int kClients = 8;
constexpr int kCallsPerClient = 5000;
constexpr int kVisualModeCalls = 2000;

// --- The reference: an echo server on a SOCK_SEQPACKET socket ------------

int listenAt(const std::string& path) {
    // This socket type keeps packet boundaries, so one receive returns one whole request or reply
    // and the echo needs no framing.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short of the array, so the path
    // stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        std::perror("echo server");
        std::exit(1);
    }
    return fd;
}

// A failure ends the whole program, so callers use the returned descriptor without checking it.
// The caller owns it and closes it.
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
        // Once the listener is shut down this call fails, which is how the thread running the loop
        // comes to its end.
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        // The thread owns its client's descriptor and is never joined: it ends when the receive
        // returns 0 because the other side has closed, or a negative value on an error.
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

// Exchanges per second with kClients clients at once; `makeClient` returns a
// callable doing one exchange.
template <typename MakeClient>
double concurrentRate(MakeClient makeClient) {
    // The threads meet at a gate: each prepares its client, counts itself in `ready` and spins
    // until `go`. Connecting is therefore left out of the measured time, and all clients are in
    // place before the first exchange.
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&] {
            // This runs on all the threads at once, so `makeClient` must tolerate concurrent
            // calls; the callers below hand out slots through an atomic counter for that reason.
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
    // The clock is read before the gate opens, so no exchange can happen ahead of the measured
    // interval.
    const auto start = Clock::now();
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // The time runs until the slowest client is done. Eight clients with 5000 calls each make
    // 40000 exchanges; finished in 2 s, that is 20000 per second.
    return kClients * kCallsPerClient / secondsSince(start);
}

const std::vector<brenwick::BwBytes> kNoArguments;

int measure(const fs::path& folder) {
    // The figures go to standard error; the engine's messages on standard
    // output would drown them.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        // Returning is still simple here, since no thread has been started that would have to be
        // joined.
        return 1;
    }
    const std::string echoPath = (folder / "echo.sock").string();
    // The socket is listening before its thread starts, so a client may connect at once and wait
    // in the backlog until it is accepted.
    const int echoListener = listenAt(echoPath);
    std::thread echoThread(serveEcho, echoListener);

    brenwick::BwClientCommandProcessor server(brenwick::BwClientCommandProcessor::ColorCommands(),
                                              (folder / "pipe.sock").string());
    // The thread refers to `server`, which therefore has to outlive it; the join at the end sees
    // to that.
    std::thread serverThread([&server] { server.WaitAndProcessLoop(); });
    // The server sets up its socket on the other thread, so connecting has to wait until the path
    // appears in the file system.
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
    // The closure borrows the client, whose owner must keep it alive while exchanges run. A failed
    // call ends the program, so it cannot enter the figures as a quick sample.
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
    const double echoTrip = medianMicroseconds(kRoundTrips, echoExchange(echoFd));
    // This connection stays open through the concurrent part and is used again for the visual-mode
    // calls.
    std::unique_ptr<brenwick::BwPipeClient> client;
    brenwick::BwPipeClient::Connect(server.PipePath(), client);
    const double versionTrip = medianMicroseconds(kRoundTrips, versionExchange(client.get()));
    report("get_driver_version round trip p50", versionTrip, "raw SOCK_SEQPACKET echo", echoTrip,
           "us", "<= 1.30; <= 2.00");

    // 2. Eight clients at once, each connecting on its own thread into its
    // own slot.
    std::vector<int> echoFds(kClients, -1);
    // Each thread draws a different index from 0 to 7. The vector already has its full size, so
    // the references into it stay valid while other threads fill their own slots.
    std::atomic<int> nextEcho{0};
    const double echoRate = concurrentRate([&] {
        int& mine = echoFds[nextEcho++];
        mine = connectTo(echoPath);
        return echoExchange(mine);
    });
    // The clients are owned out here because the exchanges hold plain pointers to them; they are
    // released only after all threads have been joined.
    std::vector<std::unique_ptr<brenwick::BwPipeClient>> clients(kClients);
    std::atomic<int> next{0};
    const double versionRate = concurrentRate([&] {
        auto& mine = clients[next++];
        brenwick::BwPipeClient::Connect(server.PipePath(), mine);
        return versionExchange(mine.get());
    });
    // These are rates, so a higher ratio is better, unlike the times in the other reports: 30000/s
    // against 40000/s gives 0.75, which misses the 0.80 target.
    report("8 clients, get_driver_version", versionRate, "raw echo, 8 clients", echoRate, "/s",
           ">= 0.80; >= 20000/s");

    // 3. The visual-mode command end to end, without ICC synchronisation.
    const VisualModeColorParameter parameters{0.55f, 0.5f, 2.4f, 0.45f, 0.45f, 0.45f, 5000};
    const auto le32 = brenwick::LittleEndian32;
    // The parameters travel as the raw bytes of the structure, so its memory layout is part of
    // what is sent. The list is built once, outside the timed body.
    const std::vector<brenwick::BwBytes> arguments = {
        le32(0x8001), le32(2),
        brenwick::BwBytes(reinterpret_cast<const std::uint8_t*>(&parameters),
                          reinterpret_cast<const std::uint8_t*>(&parameters) + sizeof parameters),
        le32(0)};
    const double visualMode = medianMicroseconds(kVisualModeCalls, [&] {
        std::vector<brenwick::BwBytes> items;
        if (client->Call(4, arguments, items) != 0) {
            std::fprintf(stderr, "adjust_visualmode_color_parameter failed\n");
            std::exit(1);
        }
    });
    // The reference is the version round trip from part 1, so the ratio shows how much the
    // command's own work adds to the cost of the pipe: 400 us against 20 us gives 20.
    report("adjust_visualmode_color_parameter", visualMode, "get_driver_version round trip",
           versionTrip, "us", "p50 <= 1000 us");

    // The clients go before the servers stop. Closing the echo descriptors also makes the detached
    // echo threads see the end of their connections and finish.
    clients.clear();
    client.reset();
    for (const int fd : echoFds) {
        ::close(fd);
    }
    ::close(echoFd);
    // The loop has to be told to stop before the join, which would otherwise wait for it forever.
    server.StopLoop();
    serverThread.join();
    ::shutdown(echoListener, SHUT_RDWR);
    ::close(echoListener);
    // The shutdown above wakes the thread blocked in accept, which closing the descriptor alone
    // would not reliably do. Both threads must be joined before their objects are destroyed, or
    // the program would be terminated.
    echoThread.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // No further programs are requested, since the servers and the clients all run inside this
    // process.
    return runInSandbox(argc, argv, {}, measure);
}
