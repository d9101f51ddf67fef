// The service's pipe server: an accept loop that gives every connected client
// its own thread, which reads requests, hands each to the command table and
// writes the handler's reply back.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "localpipe/local_pipe.h"
#include "pipe_messages.h"

namespace brenwick {

using vexa::win32::DWORD;

// A command handler: the reply buffer (built with BuildReply), or none.
using BwCommandHandler = std::function<std::optional<std::vector<std::uint8_t>>(const BwRequest&)>;
using BwCommandTable = std::array<BwCommandHandler, kCommandCount>;

// Decides, before each request, whether the client's account may run the
// command. A refused request is not answered: the connection is closed.
using BwCommandGate = std::function<bool(uid_t clientUid, std::uint16_t commandIndex)>;

// The most pipe instances that exist at once, the waiting one included (the
// Windows pipe's PIPE_UNLIMITED_INSTANCES). Further clients wait in the
// listen backlog until a connection closes, so local users cannot make the
// service start threads without limit.
inline constexpr std::size_t kMaxPipeInstances = 255;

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

    // From the stop on, no request on this connection is answered
    // (Closing()). A read already waiting goes on waiting: the connection
    // stays open until its client sends, or until the process ends.
    void StopAnswering() { closing_ = true; }
    bool Closing() const { return closing_; }

    // The connected client's account; none before a connection or when the
    // kernel cannot tell.
    std::optional<uid_t> ClientUid() const;

  private:
    vexa::localpipe::PipeListener& listener_;
    std::unique_ptr<vexa::localpipe::PipeConnection> connection_;
    std::atomic<bool> closing_{false};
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
    explicit BwClientCommandProcessor(BwCommandTable commands, BwCommandGate gate = {});
    BwClientCommandProcessor(BwCommandTable commands, std::string pipePath,
                             BwCommandGate gate = {});

    // Runs until StopLoop is called; it may be run again after it has
    // returned. Throws std::runtime_error("Named pipe creation failed.") when
    // the pipe cannot be created.
    void WaitAndProcessLoop();

    // Stops the loop and returns once the loop has acknowledged (or has ended
    // on its own). From the stop on, new clients are refused as when the
    // service is not running (ERROR_FILE_NOT_FOUND on connecting); a client
    // whose connection was already made is still served, except when all
    // kMaxPipeInstances instances are taken: its connection is then closed
    // unanswered (ERROR_BROKEN_PIPE on its next read). Clients still
    // connected keep their threads and connections.
    void StopLoop();

    // Blocks until the loop listens for clients (ERROR_SUCCESS), or until it
    // has ended without listening: the code of the failed pipe creation, or
    // ERROR_OPERATION_ABORTED when it was stopped first.
    DWORD WaitUntilListening();

    // Ends the answering of every connected client, for the service's stop
    // (after StopLoop, so that no client connects later): a command in
    // progress runs to its end and is answered, and no further request is
    // answered (a client that sends one finds its connection closed). Idle
    // clients are not woken: their connections stay open until the process
    // ends, whose exit closes them all at once and reclaims their threads;
    // waking each thread only to end it would cost the stop more. Returns at
    // once; see WaitForCommands.
    void StopAnswering();

    // Blocks until no command handler runs; after StopAnswering none starts
    // again.
    void WaitForCommands();

    // Entries in the connection registry: the waiting instance, if any, and
    // every connected client.
    std::size_t ConnectionCount() const;

    const std::string& PipePath() const { return pipePath_; }

    // The service's commands by command index: the five colour commands
    // (command_processor.cpp), the colour-accuracy report
    // (accuracy_report_command.cpp) and the storing of the visual-mode values
    // (store_visual_mode_command.cpp).
    static BwCommandTable ColorCommands();
    static std::optional<std::vector<std::uint8_t>> set_color_profile(const BwRequest& request);
    static std::optional<std::vector<std::uint8_t>> set_color_profile_to_default(
        const BwRequest& request);
    static std::optional<std::vector<std::uint8_t>> refresh_color_profile_bin_file(
        const BwRequest& request);
    static std::optional<std::vector<std::uint8_t>> get_driver_version(const BwRequest& request);
    static std::optional<std::vector<std::uint8_t>> adjust_visualmode_color_parameter(
        const BwRequest& request);
    static std::optional<std::vector<std::uint8_t>> get_color_accuracy_report(
        const BwRequest& request);
    static std::optional<std::vector<std::uint8_t>> store_visualmode_color_parameter(
        const BwRequest& request);

  private:
    // What client threads share with the loop; it outlives the loop for
    // clients that end after the stop.
    struct Shared {
        BwCommandTable commands;
        BwCommandGate gate;  // none: every command is open
        mutable std::mutex registryLock;
        std::vector<BwClientConnection> registry;
        std::size_t commandsRunning = 0;  // under the registry lock
        std::condition_variable commandEnded;
        std::condition_variable registryShrank;  // a connection was closed
    };
    void SetListenState(DWORD state);

    static void ProcessClient(const std::shared_ptr<Shared>& shared, std::int32_t sequenceNumber,
                              std::unique_ptr<BwNamedPipe> pipe);
    static void ServeRequests(Shared& shared, BwNamedPipe& pipe);
    // Whether the gate lets the client run the command; a refusal is logged.
    static bool Admitted(const Shared& shared, const BwNamedPipe& pipe, std::uint16_t commandIndex);
    // Serves one received request; false when the connection is to end.
    static bool ServeRequest(Shared& shared, BwNamedPipe& pipe,
                             std::span<const std::uint8_t> message);
    static void CloseConnection(Shared& shared, std::int32_t sequenceNumber,
                                std::unique_ptr<BwNamedPipe> pipe);
    void StartClientThread(std::int32_t sequenceNumber, std::unique_ptr<BwNamedPipe> pipe);
    // Waits while kMaxPipeInstances instances exist; false when a stop came
    // meanwhile.
    bool WaitForRoomOrStop();

    std::shared_ptr<Shared> shared_;
    std::string pipePath_;
    std::uint32_t sequenceCounter_ = 0;  // only the accept loop uses it
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> loopEnded_{false};
    // Whether the current loop listens: kNotYetListening until it knows.
    static constexpr DWORD kNotYetListening = 0xFFFFFFFF;
    // Guards the listen state and the listener pointer; signals a change of
    // the listen state, the stop flag or the loop's end.
    std::mutex listenLock_;
    std::condition_variable listenChanged_;
    DWORD listenState_ = kNotYetListening;
    vexa::localpipe::PipeListener* listener_ = nullptr;  // while the loop listens
};

}  // namespace brenwick
