#include "pipe_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "pipe_name.h"
#include "service_log.h"

namespace brenwick {
namespace {

using namespace vexa::win32;
using namespace std::chrono_literals;
using tinto::LogLevel;
using tinto::writeServiceLog;

constexpr std::size_t kChunkSize = 512;
constexpr wchar_t kLoopFunction[] = L"brenwick::BwClientCommandProcessor::WaitAndProcessLoop";
constexpr wchar_t kClientFunction[] = L"brenwick::BwClientCommandProcessor::ProcessClient";

// Doubles the message buffer until another chunk fits after the `received`
// bytes, keeping those bytes.
void makeRoomForChunk(std::vector<std::uint8_t>& buffer, std::size_t received) {
    if (buffer.size() - received >= kChunkSize) {
        return;
    }
    std::size_t capacity = buffer.size();
    while (capacity - received < kChunkSize) {
        capacity *= 2;
    }
    std::vector<std::uint8_t> bigger(capacity);
    std::memcpy(bigger.data(), buffer.data(), received);
    buffer.swap(bigger);
}

// Receives one message into `buffer` (kept for the connection, only ever
// growing). Empty when the connection is to end: a failed read, or an empty
// message. A continuation read that fails leaves the bytes received so far
// as the message.
std::optional<std::size_t> receiveMessage(BwNamedPipe& pipe, std::vector<std::uint8_t>& buffer) {
    std::size_t received = 0;
    DWORD status = pipe.Read(buffer.data(), kChunkSize, received);
    if ((status == ERROR_SUCCESS && received == 0) ||
        (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)) {
        return std::nullopt;
    }
    while (status == ERROR_MORE_DATA) {
        makeRoomForChunk(buffer, received);
        std::size_t chunk = 0;
        status = pipe.Read(buffer.data() + received, kChunkSize, chunk);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            break;
        }
        received += chunk;
    }
    return received;
}

}  // namespace

DWORD BwNamedPipe::Connect() {
    std::unique_ptr<vexa::localpipe::PipeConnection> accepted;
    const DWORD result = listener_.accept(accepted);
    connection_ = std::move(accepted);
    return result;
}

std::optional<uid_t> BwNamedPipe::ClientUid() const {
    return connection_ ? connection_->peerUid() : std::nullopt;
}

DWORD BwNamedPipe::Read(void* buffer, std::size_t size, std::size_t& bytesRead) {
    bytesRead = 0;
    return connection_ ? connection_->read(buffer, size, bytesRead) : ERROR_PIPE_NOT_CONNECTED;
}

DWORD BwNamedPipe::Write(const void* data, std::size_t size, std::size_t& bytesWritten) {
    bytesWritten = 0;
    return connection_ ? connection_->write(data, size, bytesWritten) : ERROR_PIPE_NOT_CONNECTED;
}

void BwNamedPipe::Disconnect() {
    if (connection_) {
        connection_->disconnect();
    }
}

BwClientCommandProcessor::BwClientCommandProcessor(BwCommandTable commands, BwCommandGate gate)
    : BwClientCommandProcessor(std::move(commands), ServicePipePath(), std::move(gate)) {}

BwClientCommandProcessor::BwClientCommandProcessor(BwCommandTable commands, std::string pipePath,
                                                   BwCommandGate gate)
    : shared_(std::make_shared<Shared>()), pipePath_(std::move(pipePath)) {
    shared_->commands = std::move(commands);
    shared_->gate = std::move(gate);
}

std::size_t BwClientCommandProcessor::ConnectionCount() const {
    const std::lock_guard<std::mutex> hold(shared_->registryLock);
    return shared_->registry.size();
}

void BwClientCommandProcessor::SetListenState(DWORD state) {
    {
        const std::lock_guard<std::mutex> hold(listenLock_);
        listenState_ = state;
    }
    listenChanged_.notify_all();
}

DWORD BwClientCommandProcessor::WaitUntilListening() {
    std::unique_lock<std::mutex> hold(listenLock_);
    listenChanged_.wait(hold, [this] { return listenState_ != kNotYetListening; });
    return listenState_;
}

void BwClientCommandProcessor::StopAnswering() {
    const std::lock_guard<std::mutex> hold(shared_->registryLock);
    for (const BwClientConnection& entry : shared_->registry) {
        entry.pipe->StopAnswering();
    }
}

void BwClientCommandProcessor::WaitForCommands() {
    std::unique_lock<std::mutex> hold(shared_->registryLock);
    shared_->commandEnded.wait(hold, [this] { return shared_->commandsRunning == 0; });
}

void BwClientCommandProcessor::WaitAndProcessLoop() {
    SetListenState(kNotYetListening);
    // However the loop ends, a waiting StopLoop or WaitUntilListening must not
    // wait for it forever.
    struct EndMark {
        BwClientCommandProcessor& loop;
        ~EndMark() {
            loop.loopEnded_ = true;
            const std::lock_guard<std::mutex> hold(loop.listenLock_);
            if (loop.listenState_ == kNotYetListening) {
                loop.listenState_ = ERROR_OPERATION_ABORTED;
            }
            loop.listenChanged_.notify_all();
        }
    } endMark{*this};

    loopEnded_ = false;  // the loop may run again after a stop
    if (stopFlag_) {     // stopped before the loop began
        stopFlag_ = false;
        return;
    }
    std::unique_ptr<vexa::localpipe::PipeListener> listener;
    const DWORD created = vexa::localpipe::PipeListener::create(pipePath_, listener);
    if (created != ERROR_SUCCESS) {
        SetListenState(created);
        throw std::runtime_error("Named pipe creation failed.");
    }
    // StopLoop reaches the listener while the loop uses it.
    struct Publication {
        BwClientCommandProcessor& loop;
        explicit Publication(BwClientCommandProcessor& l, vexa::localpipe::PipeListener& listener)
            : loop(l) {
            const std::lock_guard<std::mutex> hold(loop.listenLock_);
            loop.listener_ = &listener;
            if (loop.stopFlag_) {  // a stop that came while the listener was made
                listener.stopAccepting();
            }
        }
        ~Publication() {
            const std::lock_guard<std::mutex> hold(loop.listenLock_);
            loop.listener_ = nullptr;
        }
    } publication{*this, *listener};
    SetListenState(ERROR_SUCCESS);

    for (;;) {
        if (!WaitForRoomOrStop()) {
            stopFlag_ = false;
            return;
        }
        auto pipe = std::make_unique<BwNamedPipe>(*listener);
        const auto sequenceNumber = static_cast<std::int32_t>(sequenceCounter_++);
        {
            const std::lock_guard<std::mutex> hold(shared_->registryLock);
            shared_->registry.push_back({sequenceNumber, pipe.get()});
        }

        // After a stop the listener still hands out the clients that had
        // connected before it, which are served like any other.
        const DWORD result = pipe->Connect();
        if (result == ERROR_SUCCESS) {
            StartClientThread(sequenceNumber, std::move(pipe));
            continue;
        }
        CloseConnection(*shared_, sequenceNumber, std::move(pipe));
        if (stopFlag_) {
            stopFlag_ = false;
            return;
        }
        writeServiceLog(LogLevel::Error, kLoopFunction,
                        L"The client could not connect the pipe. (%d)", static_cast<int>(result));
        // A failure that persists (no descriptors left) must not turn the
        // loop into a busy loop that floods the log.
        std::this_thread::sleep_for(100ms);
    }
}

bool BwClientCommandProcessor::WaitForRoomOrStop() {
    std::unique_lock<std::mutex> hold(shared_->registryLock);
    shared_->registryShrank.wait(
        hold, [this] { return shared_->registry.size() < kMaxPipeInstances || stopFlag_; });
    return shared_->registry.size() < kMaxPipeInstances;
}

void BwClientCommandProcessor::StartClientThread(std::int32_t sequenceNumber,
                                                 std::unique_ptr<BwNamedPipe> pipe) {
    // The thread takes the pipe only once it runs; if it cannot be started the
    // pipe is still here to be closed.
    BwNamedPipe* handedOver = pipe.release();
    try {
        std::thread([shared = shared_, sequenceNumber, handedOver] {
            ProcessClient(shared, sequenceNumber, std::unique_ptr<BwNamedPipe>(handedOver));
        }).detach();
    } catch (const std::system_error& e) {
        writeServiceLog(LogLevel::Error, kLoopFunction, L"CreateThread() failed. (%d)",
                        static_cast<int>(errnoToWin32(e.code().value())));
        CloseConnection(*shared_, sequenceNumber, std::unique_ptr<BwNamedPipe>(handedOver));
    }
}

void BwClientCommandProcessor::ProcessClient(const std::shared_ptr<Shared>& shared,
                                             std::int32_t sequenceNumber,
                                             std::unique_ptr<BwNamedPipe> pipe) {
    try {
        ServeRequests(*shared, *pipe);
    } catch (const std::exception& e) {
        // A failing handler ends this client's connection, never the service.
        const std::string what = e.what();
        writeServiceLog(LogLevel::Exception, kClientFunction, L"%ls",
                        std::wstring(what.begin(), what.end()).c_str());
    } catch (...) {
        writeServiceLog(LogLevel::Exception, kClientFunction, L"unknown exception");
    }
    CloseConnection(*shared, sequenceNumber, std::move(pipe));
}

void BwClientCommandProcessor::ServeRequests(Shared& shared, BwNamedPipe& pipe) {
    std::vector<std::uint8_t> buffer(kChunkSize);
    for (;;) {
        const auto length = receiveMessage(pipe, buffer);
        if (!length) {
            return;
        }
        {
            // Under the lock StopAnswering marks the connections with: either
            // this request counts as in progress before the stop waits for
            // the commands, or it is not served.
            const std::lock_guard<std::mutex> hold(shared.registryLock);
            if (pipe.Closing()) {
                return;  // the service stops: a request still queued is not answered
            }
            ++shared.commandsRunning;
        }
        struct CommandEnd {
            Shared& shared;
            ~CommandEnd() {
                const std::lock_guard<std::mutex> hold(shared.registryLock);
                --shared.commandsRunning;
                shared.commandEnded.notify_all();
            }
        } commandEnd{shared};
        if (!ServeRequest(shared, pipe, {buffer.data(), *length})) {
            return;
        }
    }
}

bool BwClientCommandProcessor::ServeRequest(Shared& shared, BwNamedPipe& pipe,
                                            std::span<const std::uint8_t> message) {
    const auto request = SplitRequest(message);
    if (!request) {
        return false;  // invalid requests are never answered
    }
    if (!Admitted(shared, pipe, request->commandIndex)) {
        return false;
    }
    const BwCommandHandler& handler = shared.commands[request->commandIndex];
    if (!handler) {
        return false;
    }
    const auto reply = handler(*request);
    if (reply) {
        std::size_t written = 0;
        if (pipe.Write(reply->data(), reply->size(), written) != ERROR_SUCCESS ||
            written != reply->size()) {
            return false;
        }
    }
    return true;
}

bool BwClientCommandProcessor::Admitted(const Shared& shared, const BwNamedPipe& pipe,
                                        std::uint16_t commandIndex) {
    if (!shared.gate) {
        return true;
    }
    const std::optional<uid_t> uid = pipe.ClientUid();
    if (uid && shared.gate(*uid, commandIndex)) {
        return true;
    }
    // Written once per connection: the refusal ends it.
    writeServiceLog(LogLevel::Debug, kClientFunction,
                    L"Command %u is not open to user %ld: connection closed unanswered",
                    static_cast<unsigned>(commandIndex), uid ? static_cast<long>(*uid) : -1L);
    return false;
}

void BwClientCommandProcessor::CloseConnection(Shared& shared, std::int32_t sequenceNumber,
                                               std::unique_ptr<BwNamedPipe> pipe) {
    {
        // Out of the registry first: StopAnswering may reach the instance
        // while it is listed.
        const std::lock_guard<std::mutex> hold(shared.registryLock);
        const auto entry = std::find_if(
            shared.registry.begin(), shared.registry.end(),
            [&](const BwClientConnection& c) { return c.sequenceNumber == sequenceNumber; });
        if (entry != shared.registry.end()) {
            shared.registry.erase(entry);
        }
    }
    shared.registryShrank.notify_all();
    pipe->Disconnect();
    pipe.reset();
}

void BwClientCommandProcessor::StopLoop() {
    std::unique_lock<std::mutex> hold(listenLock_);
    stopFlag_ = true;
    if (listener_ != nullptr) {
        listener_->stopAccepting();  // wakes the accept
    }
    hold.unlock();
    {
        // Wakes a loop that waits for room, after it has seen the flag or
        // before it looks at it.
        const std::lock_guard<std::mutex> holdRegistry(shared_->registryLock);
    }
    shared_->registryShrank.notify_all();
    hold.lock();
    listenChanged_.wait(hold, [this] { return !stopFlag_ || loopEnded_; });
}

}  // namespace brenwick
