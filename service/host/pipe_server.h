// The service's pipe server: an accept loop that gives every connected client
// its own thread, which reads requests, hands each to the command table and
// writes the handler's reply back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "localpipe/local_pipe.h"
#include "pipe_messages.h"

namespace brenwick {

using vexa::win32::DWORD;

// A command handler: the reply buffer (built with BuildReply), or none.
using BwCommandHandler = std::function<std::optional<std::vector<std::uint8_t>>(const BwRequest&)>;
using BwCommandTable = std::array<BwCommandHandler, kCommandCount>;

// One server instance of the pipe: waits for one client and then talks to it.
class BwNamedPipe {
  public:
    explicit BwNamedPipe(vexa::localpipe::PipeListener& listener) : listener_(listener) {}

    // ConnectNamedPipe: blocks until a client connects; 0 or the error code.
    DWORD Connect();
    DWORD Read(void* buffer, std::size_t size, std::size_t& bytesRead);
    DWORD Write(const void* data, std::size_t size, std::size_t& bytesWritten);
    // DisconnectNamedPipe.
    void Disconnect();

  private:
    vexa::localpipe::PipeListener& listener_;
    std::unique_ptr<vexa::localpipe::PipeConnection> connection_;
};

// An entry of the connection registry: every instance that exists, from its
// creation until its connection is closed.
struct BwClientConnection {
    std::int32_t sequenceNumber;
    BwNamedPipe* pipe;
};

class BwClientCommandProcessor {
  public:
    // Serves the pipe at ServicePipePath(), or at `pipePath`.
    explicit BwClientCommandProcessor(BwCommandTable commands);
    BwClientCommandProcessor(BwCommandTable commands, std::string pipePath);

    // Runs until StopLoop is called. Throws std::runtime_error("Named pipe
    // creation failed.") when the pipe cannot be created.
    void WaitAndProcessLoop();

    // Stops the loop and returns once the loop has acknowledged (or has ended
    // on its own). Clients still connected keep their threads and connections.
    void StopLoop();

    // Entries in the connection registry: the waiting instance, if any, and
    // every connected client.
    std::size_t ConnectionCount() const;

    const std::string& PipePath() const { return pipePath_; }

  private:
    // What client threads share with the loop; it outlives the loop for
    // clients that end after the stop.
    struct Shared {
        BwCommandTable commands;
        mutable std::mutex registryLock;
        std::vector<BwClientConnection> registry;
    };

    static void ProcessClient(const std::shared_ptr<Shared>& shared, std::int32_t sequenceNumber,
                              std::unique_ptr<BwNamedPipe> pipe);
    static void ServeRequests(Shared& shared, BwNamedPipe& pipe);
    static void CloseConnection(Shared& shared, std::int32_t sequenceNumber,
                                std::unique_ptr<BwNamedPipe> pipe);
    void StartClientThread(std::int32_t sequenceNumber, std::unique_ptr<BwNamedPipe> pipe);

    std::shared_ptr<Shared> shared_;
    std::string pipePath_;
    std::uint32_t sequenceCounter_ = 0;  // only the accept loop uses it
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> loopEnded_{false};
};

}  // namespace brenwick
