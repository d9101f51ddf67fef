// The pipe server with real client sockets in a temporary system root.
#include "pipe_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "file_contents.h"
#include "pipe_client.h"
#include "pipe_name.h"
#include "service_log.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tinto;
using namespace brenwick;
using namespace std::chrono_literals;
using vexa::win32::ERROR_BROKEN_PIPE;
using vexa::win32::ERROR_FILE_NOT_FOUND;
using vexa::win32::ERROR_SUCCESS;

template <typename Predicate>
bool waitFor(Predicate done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

std::vector<BwBytes> items(std::initializer_list<BwBytes> list) {
    return list;
}

// Makes the given system calls fail with `error` in the calling thread and the
// threads it starts from now on; the rest of the process is not affected.
bool failSystemCallsInThisThread(std::initializer_list<long> calls, int error) {
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & 0xFFFF)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

class PipeServerTest : public testing::Test {
  protected:
    // Command indexes of the test's handlers.
    enum : std::uint16_t { kEcho = 0, kGate = 1, kNoReply = 2, kThrow = 3, kMissing = 4 };

    void SetUp() override { ::setenv("VEXA_ROOT", root_.c_str(), 1); }

    void TearDown() override {
        openGate();
        clients_.clear();
        if (loop_.joinable()) {
            processor_->StopLoop();
            loop_.join();
        }
        if (processor_) {
            EXPECT_TRUE(waitFor([&] { return processor_->ConnectionCount() == 0; }));
        }
        publishServiceLog(nullptr);
        ::unsetenv("VEXA_ROOT");
    }

    BwCommandTable commands() {
        BwCommandTable table;
        table[kEcho] = [this, token = token_](const BwRequest& request) {
            ++calls_;
            lastMessageSize_ = request.message.size();
            std::vector<BwReplyItem> replyItems;
            for (std::size_t i = 0; i < request.argumentStarts.size(); ++i) {
                replyItems.push_back({request.ArgumentLength(i), request.Argument(i).data()});
            }
            return std::optional(BuildReply(replyItems));
        };
        table[kGate] = [this](const BwRequest&) {
            std::unique_lock<std::mutex> hold(gateLock_);
            const std::uint32_t arrival = ++insideGate_;
            gateChanged_.notify_all();
            gateChanged_.wait(hold, [&] { return gateOpen_; });
            return std::optional(BuildReply({{4, &arrival}}));
        };
        table[kNoReply] = [this](const BwRequest&) -> std::optional<BwBytes> {
            ++calls_;
            return std::nullopt;
        };
        table[kThrow] = [](const BwRequest&) -> std::optional<BwBytes> {
            throw std::runtime_error("handler failed");
        };
        return table;
    }

    // Starts the loop on its own thread; `prepareLoopThread` runs there first.
    void start(std::function<void()> prepareLoopThread = {}, BwCommandGate gate = {}) {
        processor_ = std::make_unique<BwClientCommandProcessor>(commands(), std::move(gate));
        loop_ = std::thread([this, prepareLoopThread] {
            if (prepareLoopThread) {
                prepareLoopThread();
            }
            processor_->WaitAndProcessLoop();
        });
        // The socket file appears at bind, before the loop listens.
        ASSERT_EQ(processor_->WaitUntilListening(), ERROR_SUCCESS);
    }

    BwPipeClient& connect() {
        std::unique_ptr<BwPipeClient> client;
        EXPECT_EQ(BwPipeClient::Connect(ServicePipePath(), client), ERROR_SUCCESS);
        if (!client) {
            throw std::runtime_error("no connection");
        }
        client->SetReceiveTimeout(10s);
        clients_.push_back(std::move(client));
        return *clients_.back();
    }

    void openGate() {
        const std::lock_guard<std::mutex> hold(gateLock_);
        gateOpen_ = true;
        gateChanged_.notify_all();
    }

    std::string readLog(const ServiceLog& log) {
        return vexa::testsupport::readFileText(log.path());
    }

    vexa::testsupport::TemporaryFolder temporary_{"pipeserver"};
    const fs::path root_ = temporary_.path();
    std::unique_ptr<BwClientCommandProcessor> processor_;
    std::thread loop_;
    std::vector<std::unique_ptr<BwPipeClient>> clients_;

    // Held by the command table: it is released when the last thread that can
    // still run a handler has ended.
    std::shared_ptr<int> token_ = std::make_shared<int>();
    std::atomic<int> calls_{0};
    std::atomic<std::size_t> lastMessageSize_{0};
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    std::uint32_t insideGate_ = 0;
    bool gateOpen_ = false;
};

TEST_F(PipeServerTest, ServesTheSocketUnderTheSystemRoot) {
    start();
    EXPECT_EQ(processor_->PipePath(), (root_ / "run/vexa/brenwick_tinto_service").string());
    std::vector<BwBytes> reply;
    ASSERT_EQ(connect().Call(kEcho, items({{'h', 'i'}, {}}), reply), ERROR_SUCCESS);
    EXPECT_EQ(reply, items({{'h', 'i'}, {}}));
}

TEST_F(PipeServerTest, LongRequestsAreReadInChunksAndHandledWhole) {
    start();
    BwPipeClient& client = connect();
    // 1000 bytes: two chunks. Then longer ones on the same connection, whose
    // buffer is kept and grows only as far as needed.
    for (std::size_t length : {1000u, 40000u, 40000u, 600u, 100000u}) {
        SCOPED_TRACE(length);
        BwBytes argument(length - 7);
        for (std::size_t i = 0; i < argument.size(); ++i) {
            argument[i] = static_cast<std::uint8_t>(i * 31 + length);
        }
        std::vector<BwBytes> reply;
        ASSERT_EQ(client.Call(kEcho, items({argument}), reply), ERROR_SUCCESS);
        EXPECT_EQ(lastMessageSize_, length);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0], argument);
    }
}

TEST_F(PipeServerTest, RequestsOnOneConnectionAreAnsweredInOrder) {
    start();
    BwPipeClient& client = connect();
    for (std::uint8_t i = 0; i < 6; ++i) {
        // A request without a reply in between leaves the order of the others.
        const std::uint16_t index = i == 3 ? kNoReply : kEcho;
        ASSERT_EQ(client.Send(FrameRequest(index, items({{i}}))), ERROR_SUCCESS);
    }
    for (std::uint8_t i : {0, 1, 2, 4, 5}) {
        BwBytes reply;
        ASSERT_EQ(client.Receive(reply), ERROR_SUCCESS);
        EXPECT_EQ(ParseReply(reply), items({{i}}));
    }
    EXPECT_EQ(calls_, 6);
}

TEST_F(PipeServerTest, TwoClientsAreServedAtOnceWhileAThirdConnects) {
    start();
    BwPipeClient& first = connect();
    BwPipeClient& second = connect();
    ASSERT_EQ(first.Send(FrameRequest(kGate, {})), ERROR_SUCCESS);
    ASSERT_EQ(second.Send(FrameRequest(kGate, {})), ERROR_SUCCESS);
    {
        // Both handlers run at the same time, each on its client's thread.
        std::unique_lock<std::mutex> hold(gateLock_);
        ASSERT_TRUE(gateChanged_.wait_for(hold, 10s, [&] { return insideGate_ == 2; }));
    }
    // Two connected clients plus the instance waiting for the next one (the
    // loop registers it after starting the second client's thread).
    EXPECT_TRUE(waitFor([&] { return processor_->ConnectionCount() == 3u; }))
        << processor_->ConnectionCount();

    std::vector<BwBytes> reply;
    ASSERT_EQ(connect().Call(kEcho, items({{7}}), reply), ERROR_SUCCESS);
    EXPECT_EQ(reply, items({{7}}));

    openGate();
    BwBytes firstReply, secondReply;
    ASSERT_EQ(first.Receive(firstReply), ERROR_SUCCESS);
    ASSERT_EQ(second.Receive(secondReply), ERROR_SUCCESS);
    const auto a = ParseReply(firstReply), b = ParseReply(secondReply);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // arrivals 1 and 2, in either order
}

TEST_F(PipeServerTest, MalformedRequestsCloseTheConnectionWithoutReply) {
    start();
    const std::vector<std::pair<const char*, BwBytes>> malformed = {
        {"empty", {}},
        {"two bytes", {0, 0}},
        {"index 6", {6, 0, 0}},
        {"index 65535", {0xFF, 0xFF, 0}},
        {"length past the end", {0, 0, 1, 3, 0, 0, 0, 'a', 'b'}},
        {"length 4294967295", {0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"length 4294967292", {0, 0, 1, 0xFC, 0xFF, 0xFF, 0xFF}},
        {"argument missing", {0, 0, 2, 1, 0, 0, 0, 'a'}},
        {"index without handler", {kMissing, 0, 0}},
    };
    for (const auto& [name, message] : malformed) {
        SCOPED_TRACE(name);
        BwPipeClient& client = connect();
        std::vector<BwBytes> reply;
        ASSERT_EQ(client.Call(kEcho, items({{1}}), reply), ERROR_SUCCESS);  // live until now
        const int callsBefore = calls_;
        ASSERT_EQ(client.Send(message), ERROR_SUCCESS);
        BwBytes answer;
        EXPECT_EQ(client.Receive(answer), ERROR_BROKEN_PIPE);
        EXPECT_TRUE(answer.empty());
        EXPECT_EQ(calls_, callsBefore);
    }
    // The server itself goes on.
    std::vector<BwBytes> reply;
    EXPECT_EQ(connect().Call(kEcho, {}, reply), ERROR_SUCCESS);
}

TEST_F(PipeServerTest, FailingHandlerEndsOnlyItsConnectionAndIsLogged) {
    ServiceLog log((root_ / "service.log").string(), kServiceLogTag);
    publishServiceLog(&log);
    start();
    BwPipeClient& other = connect();
    BwPipeClient& failing = connect();
    BwBytes answer;
    ASSERT_EQ(failing.Send(FrameRequest(kThrow, {})), ERROR_SUCCESS);
    EXPECT_EQ(failing.Receive(answer), ERROR_BROKEN_PIPE);

    std::vector<BwBytes> reply;
    EXPECT_EQ(other.Call(kEcho, items({{1}}), reply), ERROR_SUCCESS);
    const std::string text = readLog(log);
    EXPECT_NE(text.find("[EXCEPTION] "), std::string::npos) << text;
    EXPECT_NE(text.find(" | TintoSvc | brenwick::BwClientCommandProcessor::ProcessClient | "
                        "handler failed\r\n"),
              std::string::npos)
        << text;
}

TEST_F(PipeServerTest, FailedConnectIsLoggedAndTheLoopGoesOn) {
    ServiceLog log((root_ / "service.log").string(), kServiceLogTag);
    publishServiceLog(&log);
    bool filtered = false;
    start([&] { filtered = failSystemCallsInThisThread({SYS_accept4, SYS_accept}, EPERM); });
    ASSERT_TRUE(waitFor([&] { return readLog(log).size() > 0; }));
    ASSERT_TRUE(filtered);
    processor_->StopLoop();  // ends the loop although no connection can be accepted
    loop_.join();

    const std::string text = readLog(log);
    const std::string line =
        " | TintoSvc | brenwick::BwClientCommandProcessor::WaitAndProcessLoop | The client could "
        "not connect the pipe. (5)\r\n";
    EXPECT_EQ(text.substr(0, 12), "[ERROR]     ");
    EXPECT_EQ(text.substr(33, line.size()), line);
    EXPECT_EQ(processor_->ConnectionCount(), 0u);
}

TEST_F(PipeServerTest, ClientThreadThatCannotStartIsLoggedAndClosed) {
    ServiceLog log((root_ / "service.log").string(), kServiceLogTag);
    publishServiceLog(&log);
    std::atomic<bool> filtered{false};  // set on the loop thread
    start([&] { filtered = failSystemCallsInThisThread({SYS_clone, SYS_clone3}, EAGAIN); });
    BwBytes answer;
    BwPipeClient& client = connect();
    // The server may have closed the connection before the request goes out.
    const DWORD sent = client.Send(FrameRequest(kEcho, {}));
    EXPECT_TRUE(sent == ERROR_SUCCESS || sent == ERROR_BROKEN_PIPE) << sent;
    EXPECT_EQ(client.Receive(answer), ERROR_BROKEN_PIPE);
    ASSERT_TRUE(filtered);

    ASSERT_TRUE(waitFor([&] { return !readLog(log).empty(); }));
    const std::string text = readLog(log);
    const std::string line =
        " | TintoSvc | brenwick::BwClientCommandProcessor::WaitAndProcessLoop | CreateThread() "
        "failed. (8)\r\n";
    EXPECT_EQ(text.substr(0, 12), "[ERROR]     ");
    EXPECT_EQ(text.substr(33), line);
    EXPECT_EQ(calls_, 0);
}

TEST_F(PipeServerTest, StopEndsTheLoopAndLeavesAnIdleClientConnected) {
    start();
    BwPipeClient& idle = connect();
    std::vector<BwBytes> reply;
    ASSERT_EQ(idle.Call(kEcho, items({{1}}), reply), ERROR_SUCCESS);

    processor_->StopLoop();
    loop_.join();
    EXPECT_FALSE(fs::exists(processor_->PipePath()));
    std::unique_ptr<BwPipeClient> late;
    EXPECT_EQ(BwPipeClient::Connect(ServicePipePath(), late), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(processor_->ConnectionCount(), 1u);  // the idle client only

    ASSERT_EQ(idle.Call(kEcho, items({{2}}), reply), ERROR_SUCCESS);
    EXPECT_EQ(reply, items({{2}}));

    // The client's thread outlives the server object and still closes its
    // connection cleanly when the client goes.
    processor_.reset();
    clients_.clear();
    EXPECT_TRUE(waitFor([&] { return token_.use_count() == 1; }));
}

// The service's stop: after the loop, every client's service ends. The
// command in progress is answered and a request queued behind it is not. An
// idle client is not woken: its connection stays open (the process's end
// closes it), and a request it sends is not answered.
TEST_F(PipeServerTest, StopAnsweringLetsTheCommandInProgressFinishAndNothingMore) {
    start();
    BwPipeClient& busy = connect();
    BwPipeClient& idle = connect();
    std::vector<BwBytes> reply;
    ASSERT_EQ(idle.Call(kEcho, items({{1}}), reply), ERROR_SUCCESS);
    ASSERT_EQ(busy.Send(FrameRequest(kGate, {})), ERROR_SUCCESS);
    ASSERT_EQ(busy.Send(FrameRequest(kEcho, items({{1}}))), ERROR_SUCCESS);
    {
        std::unique_lock<std::mutex> hold(gateLock_);
        ASSERT_TRUE(gateChanged_.wait_for(hold, 10s, [&] { return insideGate_ == 1; }));
    }
    processor_->StopLoop();
    loop_.join();
    processor_->StopAnswering();

    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        processor_->WaitForCommands();
        waited = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(waited) << "the stop did not wait for the command in progress";
    openGate();
    waiter.join();
    BwBytes message;
    ASSERT_EQ(busy.Receive(message), ERROR_SUCCESS);
    EXPECT_EQ(ParseReply(message), items({{1, 0, 0, 0}}));
    EXPECT_EQ(busy.Receive(message), ERROR_BROKEN_PIPE);
    EXPECT_TRUE(waitFor([&] { return processor_->ConnectionCount() == 1; }));  // the idle one

    EXPECT_EQ(idle.Call(kEcho, items({{2}}), reply), ERROR_BROKEN_PIPE);
    EXPECT_EQ(calls_, 1);  // the idle client's first echo only
    EXPECT_TRUE(waitFor([&] { return processor_->ConnectionCount() == 0; }));
}

// The gate is asked before every request with the client's account; a
// refusal closes the connection unanswered and is logged once, at the debug
// level.
TEST_F(PipeServerTest, ARequestTheGateRefusesClosesItsConnection) {
    ServiceLog log((root_ / "service.log").string(), kServiceLogTag, {.debug = true});
    publishServiceLog(&log);
    std::mutex asked;
    std::vector<std::pair<uid_t, std::uint16_t>> questions;
    start({}, [&](uid_t uid, std::uint16_t index) {
        const std::lock_guard<std::mutex> hold(asked);
        questions.emplace_back(uid, index);
        return index != kNoReply;
    });
    BwPipeClient& client = connect();
    std::vector<BwBytes> reply;
    ASSERT_EQ(client.Call(kEcho, items({{1}}), reply), ERROR_SUCCESS);
    ASSERT_EQ(client.Send(FrameRequest(kNoReply, {})), ERROR_SUCCESS);
    ASSERT_EQ(client.Send(FrameRequest(kEcho, items({{2}}))), ERROR_SUCCESS);
    BwBytes message;
    EXPECT_EQ(client.Receive(message), ERROR_BROKEN_PIPE);
    EXPECT_EQ(calls_, 1);
    {
        const std::lock_guard<std::mutex> hold(asked);
        EXPECT_THAT(questions, testing::ElementsAre(std::pair<uid_t, std::uint16_t>{0, kEcho},
                                                    std::pair<uid_t, std::uint16_t>{0, kNoReply}));
    }
    const std::string text = readLog(log);
    EXPECT_EQ(text.substr(0, 12), "[DEBUG]     ") << text;
    EXPECT_NE(text.find("Command 2 is not open to user 0: connection closed unanswered\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\r\n"), text.size() - 2);  // one line
}

// The service may stop its loop and run it again; each stop must end the run
// it finds, however often.
TEST_F(PipeServerTest, TheLoopCanBeStoppedAndRunAgain) {
    start();
    for (std::uint8_t run = 0; run < 3; ++run) {
        SCOPED_TRACE(static_cast<int>(run));
        std::vector<BwBytes> reply;
        ASSERT_EQ(connect().Call(kEcho, items({{run}}), reply), ERROR_SUCCESS);
        EXPECT_EQ(reply, items({{run}}));

        std::thread stopper([&] { processor_->StopLoop(); });
        // A stop that does not end the loop would hang the join below.
        ASSERT_TRUE(waitFor([&] { return !fs::exists(processor_->PipePath()); }))
            << "the loop did not stop";
        stopper.join();
        loop_.join();
        clients_.clear();

        loop_ = std::thread([this] { processor_->WaitAndProcessLoop(); });
        // Until the new loop marks itself, the listen state is the last run's:
        // wait for a connection that succeeds instead.
        ASSERT_TRUE(waitFor([] {
            std::unique_ptr<BwPipeClient> probe;
            return BwPipeClient::Connect(ServicePipePath(), probe) == ERROR_SUCCESS;
        }));
    }
}

// 255 pipe instances at most, the waiting one included: clients beyond that
// wait in the listen backlog and are served as soon as others leave.
TEST_F(PipeServerTest, AtMost255InstancesExistAtOnce) {
    start();
    std::vector<std::unique_ptr<BwPipeClient>> idle;
    for (int i = 0; i < 300; ++i) {
        std::unique_ptr<BwPipeClient> client;
        ASSERT_EQ(BwPipeClient::Connect(ServicePipePath(), client), ERROR_SUCCESS);
        client->SetReceiveTimeout(20s);
        idle.push_back(std::move(client));
    }
    ASSERT_TRUE(waitFor([&] { return processor_->ConnectionCount() == kMaxPipeInstances; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(processor_->ConnectionCount(), kMaxPipeInstances);

    // The last client is still in the backlog; it is served once the first
    // 60 have gone (46 to take the backlog, the rest to spare).
    std::vector<BwBytes> reply;
    BwPipeClient& last = *idle.back();
    ASSERT_EQ(last.Send(FrameRequest(kEcho, items({{9}}))), ERROR_SUCCESS);
    idle.erase(idle.begin(), idle.begin() + 60);
    BwBytes message;
    ASSERT_EQ(last.Receive(message), ERROR_SUCCESS);
    EXPECT_EQ(ParseReply(message), items({{9}}));
    EXPECT_LE(processor_->ConnectionCount(), kMaxPipeInstances);

    idle.clear();
    EXPECT_TRUE(waitFor([&] { return processor_->ConnectionCount() == 1; }));
}

// Clients that connect while the loop is being stopped are either served in
// full or refused as by a stopped service; none is cut off or left waiting.
TEST_F(PipeServerTest, ClientsConnectingAsTheLoopStopsAreServedOrRefused) {
    start();
    std::atomic<bool> done{false};
    std::atomic<int> served{0}, refused{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (std::uint8_t id = 0; id < 6; ++id) {
        clients.emplace_back([&, id] {
            while (!done) {
                std::unique_ptr<BwPipeClient> client;
                const DWORD connected = BwPipeClient::Connect(ServicePipePath(), client);
                if (connected == ERROR_FILE_NOT_FOUND) {
                    ++refused;
                    continue;
                }
                DWORD called = connected;
                std::vector<BwBytes> reply;
                if (connected == ERROR_SUCCESS) {
                    client->SetReceiveTimeout(20s);
                    called = client->Call(kEcho, items({{id}}), reply);
                }
                if (called == ERROR_SUCCESS && reply == items({{id}})) {
                    ++served;
                } else {
                    const std::lock_guard<std::mutex> hold(failuresLock);
                    failures.push_back("connect " + std::to_string(connected) + ", call " +
                                       std::to_string(called));
                }
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        const int servedBefore = served;
        ASSERT_TRUE(waitFor([&] { return served >= servedBefore + 6; }));
        processor_->StopLoop();
        loop_.join();
        loop_ = std::thread([this] { processor_->WaitAndProcessLoop(); });
    }
    done = true;
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_THAT(failures, testing::IsEmpty());
    EXPECT_GT(refused, 0);
}

// With every instance taken, a client waiting in the backlog when the loop
// stops is not left hanging: its connection ends unanswered.
TEST_F(PipeServerTest, StopAtTheInstanceLimitEndsTheWaitingClients) {
    start();
    std::vector<std::unique_ptr<BwPipeClient>> idle;
    for (std::size_t i = 0; i < kMaxPipeInstances; ++i) {
        std::unique_ptr<BwPipeClient> client;
        ASSERT_EQ(BwPipeClient::Connect(ServicePipePath(), client), ERROR_SUCCESS);
        idle.push_back(std::move(client));
    }
    ASSERT_TRUE(waitFor([&] { return processor_->ConnectionCount() == kMaxPipeInstances; }));
    BwPipeClient& waiting = connect();
    ASSERT_EQ(waiting.Send(FrameRequest(kEcho, items({{1}}))), ERROR_SUCCESS);

    processor_->StopLoop();
    loop_.join();
    BwBytes reply;
    EXPECT_EQ(waiting.Receive(reply), ERROR_BROKEN_PIPE);
    // The connected ones are still served.
    std::vector<BwBytes> echoed;
    ASSERT_EQ(idle.front()->Call(kEcho, items({{2}}), echoed), ERROR_SUCCESS);
    EXPECT_EQ(echoed, items({{2}}));
}

TEST_F(PipeServerTest, StopBeforeTheLoopRunsIsAcknowledgedByTheLoop) {
    processor_ = std::make_unique<BwClientCommandProcessor>(commands());
    std::thread stopper([&] { processor_->StopLoop(); });
    std::this_thread::sleep_for(120ms);  // the stop finds no listener and waits
    processor_->WaitAndProcessLoop();
    stopper.join();
    EXPECT_FALSE(fs::exists(processor_->PipePath()));
}

TEST_F(PipeServerTest, PathThatIsNotASocketFailsTheLoopAndIsKept) {
    const fs::path path = root_ / "run/vexa/brenwick_tinto_service";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "keep";
    processor_ = std::make_unique<BwClientCommandProcessor>(commands());
    try {
        processor_->WaitAndProcessLoop();
        ADD_FAILURE() << "the loop ran";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Named pipe creation failed.");
    }
    processor_->StopLoop();  // returns although the loop is gone
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

TEST_F(PipeServerTest, StaleSocketOfACrashedRunIsReplaced) {
    const fs::path path = root_ / "run/vexa/brenwick_tinto_service";
    fs::create_directories(path.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, with nobody listening

    start();  // returns at once: the stale file is already there
    std::unique_ptr<BwPipeClient> client;
    ASSERT_TRUE(waitFor([&] { return BwPipeClient::Connect(path, client) == ERROR_SUCCESS; }));
    std::vector<BwBytes> reply;
    EXPECT_EQ(client->Call(kEcho, items({{3}}), reply), ERROR_SUCCESS);
    EXPECT_EQ(reply, items({{3}}));
}

}  // namespace
