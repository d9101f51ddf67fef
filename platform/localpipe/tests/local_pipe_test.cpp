// The local pipe with real sockets in a temporary folder.
#include "localpipe/local_pipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa::localpipe;
using namespace vexa::win32;

// Holds one listener and both ends of one connection, so a single thread can play server and
// client. The path lies two folder levels below the temporary folder, and create() has to make
// them. Members are initialised in declaration order, so temporary_ must stay ahead of folder_,
// and folder_ ahead of path_.
class LocalPipeTest : public testing::Test {
  protected:
    // A listener and one connection accepted from a client.
    void connectPair() {
        ASSERT_EQ(PipeListener::create(path_, listener_), ERROR_SUCCESS);
        // The connection completes in the listener's queue before accept is called, so connecting
        // and accepting one after the other on the same thread does not deadlock.
        ASSERT_EQ(connectToPipe(path_, client_), ERROR_SUCCESS);
        ASSERT_EQ(listener_->accept(server_), ERROR_SUCCESS);
    }

    static mode_t modeOf(const std::string& path) {
        // The zeroed structure makes a failed lstat yield mode 0, which matches neither a socket
        // nor the expected permissions.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode;
    }

    vexa::testsupport::TemporaryFolder temporary_{"localpipe"};
    const fs::path folder_ = temporary_.path();
    const std::string path_ = (folder_ / "run" / "vexa" / "pipe").string();
    std::unique_ptr<PipeListener> listener_;
    std::unique_ptr<PipeConnection> client_;
    std::unique_ptr<PipeConnection> server_;
};

TEST_F(LocalPipeTest, MessagesArriveInChunksWithMoreData) {
    connectPair();
    // The lengths lie around the 512-byte chunk: 512 must end with ERROR_SUCCESS on its first
    // read, 513 needs a second read for one byte, and 5000 takes nine full chunks and one of 392.
    for (size_t length : {1u, 511u, 512u, 513u, 1000u, 5000u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> message(length);
        for (size_t i = 0; i < length; ++i) {
            message[i] = static_cast<std::uint8_t>(i * 7);
        }
        size_t written = 0;
        ASSERT_EQ(client_->write(message.data(), message.size(), written), ERROR_SUCCESS);
        EXPECT_EQ(written, length);

        std::vector<std::uint8_t> received;
        DWORD status;
        do {
            std::uint8_t chunk[512];
            size_t got = 0;
            status = server_->read(chunk, sizeof chunk, got);
            ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_MORE_DATA) << status;
            const size_t expected = std::min<size_t>(512, length - received.size());
            EXPECT_EQ(got, expected);
            // ERROR_MORE_DATA must appear exactly when bytes remain after this chunk; reporting it
            // after the last one would make the loop read again and wait for a message that was
            // not sent.
            EXPECT_EQ(status == ERROR_MORE_DATA, received.size() + got < length);
            received.insert(received.end(), chunk, chunk + got);
        } while (status == ERROR_MORE_DATA);
        EXPECT_EQ(received, message);
    }
}

TEST_F(LocalPipeTest, MessagesStaySeparateAndTheEndReadsAsEmpty) {
    connectPair();
    size_t n = 0;
    ASSERT_EQ(client_->write("abc", 3, n), ERROR_SUCCESS);
    // An empty message is still a packet of its own, so it must neither vanish nor merge with its
    // neighbours.
    ASSERT_EQ(client_->write("", 0, n), ERROR_SUCCESS);
    ASSERT_EQ(client_->write("de", 2, n), ERROR_SUCCESS);
    char buffer[512];
    EXPECT_EQ(server_->read(buffer, sizeof buffer, n), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, n), "abc");
    EXPECT_EQ(server_->read(buffer, sizeof buffer, n), ERROR_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(server_->read(buffer, sizeof buffer, n), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, n), "de");

    client_.reset();
    // A closed peer reads just like the empty message above, success with 0 bytes. The failing
    // write below is what tells the two apart, and MSG_NOSIGNAL makes it return an error instead
    // of raising SIGPIPE.
    EXPECT_EQ(server_->read(buffer, sizeof buffer, n), ERROR_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(server_->write("x", 1, n), ERROR_SUCCESS);
    EXPECT_EQ(n, 0u);
}

TEST_F(LocalPipeTest, ListenerCreatesFolderAndSocketWithTheirModes) {
    ASSERT_EQ(PipeListener::create(path_, listener_), ERROR_SUCCESS);
    // The mask removes the file type bits. Both modes are exact whatever the umask, because
    // create() corrects them with chmod.
    EXPECT_EQ(modeOf((folder_ / "run" / "vexa").string()) & 07777, 0755u);
    EXPECT_TRUE(S_ISSOCK(modeOf(path_)));
    EXPECT_EQ(modeOf(path_) & 07777, 0666u);

    // A second live listener cannot take the path; closing the first removes
    // its socket, after which clients find no pipe.
    std::unique_ptr<PipeListener> second;
    // create() probes the path by connecting to it; the first listener's queue takes the
    // connection, which marks the socket as live.
    EXPECT_EQ(PipeListener::create(path_, second), ERROR_ALREADY_EXISTS);
    listener_.reset();
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(connectToPipe(path_, client_), ERROR_FILE_NOT_FOUND);
}

TEST_F(LocalPipeTest, StaleSocketIsReplacedOtherFilesAreNot) {
    ASSERT_EQ(PipeListener::create(path_, listener_), ERROR_SUCCESS);
    // A listener that vanished without removing its socket file, as after a crash.
    fs::rename(path_, path_ + ".keep");
    // The destructor finds nothing at path_ and so unlinks nothing; the renamed socket file
    // survives with no listener behind it.
    listener_.reset();
    fs::rename(path_ + ".keep", path_);
    ASSERT_TRUE(S_ISSOCK(modeOf(path_)));

    // The probe now gets ECONNREFUSED, the one connect error that lets create() unlink the file
    // and bind anew.
    ASSERT_EQ(PipeListener::create(path_, listener_), ERROR_SUCCESS);
    ASSERT_EQ(connectToPipe(path_, client_), ERROR_SUCCESS);
    // Device and inode match this time, so the destructor removes the socket and the path is free
    // for the plain file.
    listener_.reset();

    std::ofstream(path_) << "not a socket";
    // The file type is checked before any connection is tried, so a plain file is reported and not
    // unlinked; its text is read back to prove it.
    EXPECT_EQ(PipeListener::create(path_, listener_), ERROR_ALREADY_EXISTS);
    std::ifstream in(path_);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "not a socket");
}

TEST_F(LocalPipeTest, FolderOfAnotherAccountIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the folder away";
    }
    fs::create_directories(folder_ / "run" / "vexa");
    // Only the folder directly above the socket changes hands, as that is the level whose owner
    // create() compares with the effective user.
    ASSERT_EQ(::chown((folder_ / "run" / "vexa").c_str(), kAnonymousUid, kAnonymousUid), 0);
    EXPECT_EQ(PipeListener::create(path_, listener_), ERROR_ACCESS_DENIED);
}

TEST_F(LocalPipeTest, AnonymousPeerIsClosedAndOthersAreAccepted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as the anonymous account";
    }
    // The child needs search permission on this folder once it has given up root.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(PipeListener::create(path_, listener_), ERROR_SUCCESS);

    // Forking before the acceptor thread starts keeps the child from inheriting a lock which that
    // thread might hold.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit 0 only when the connection is made and then closed unanswered;
        // a connection kept open ends the child by the alarm.
        ::alarm(10);
        // The group must change first, since after setuid the process no longer has the right to
        // change it.
        if (::setgid(kAnonymousUid) != 0 || ::setuid(kAnonymousUid) != 0) {
            ::_exit(2);
        }
        std::unique_ptr<PipeConnection> connection;
        if (connectToPipe(path_, connection) != ERROR_SUCCESS) {
            ::_exit(3);
        }
        size_t n = 0;
        // The result is ignored because the listener may already have closed the connection; the
        // read below decides.
        connection->write("\0\0\0", 3, n);
        char buffer[16];
        // A close can show up as a plain end or, when the three bytes were left unread, as an
        // error, so both codes pass as long as no data arrived.
        const DWORD status = connection->read(buffer, sizeof buffer, n);
        ::_exit((status == ERROR_SUCCESS || status == ERROR_BROKEN_PIPE) && n == 0 ? 0 : 4);
    }

    // Starts as a failure code, so a status that was never set cannot pass for success.
    DWORD acceptStatus = ERROR_INVALID_FUNCTION;
    // accept() closes the child's connection and goes on waiting, so it needs its own thread while
    // this one waits for the child and then connects.
    std::thread acceptor([&] { acceptStatus = listener_->accept(server_); });
    int status = 0;
    // Waiting for the child first ensures that its connection reached the listener before the
    // client's.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(connectToPipe(path_, client_), ERROR_SUCCESS);
    acceptor.join();
    // False if the alarm ended the child, which means its connection was left open.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(acceptStatus, ERROR_SUCCESS);

    // The accepted connection is this process's, not the refused one.
    size_t n = 0;
    ASSERT_EQ(client_->write("me", 2, n), ERROR_SUCCESS);
    char buffer[16];
    ASSERT_EQ(server_->read(buffer, sizeof buffer, n), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, n), "me");
}

}  // namespace

// A stopped listener still hands out the clients that connected before the
// stop, each served normally, then reports the stop at once; later clients
// are refused as if no listener were there.
TEST_F(LocalPipeTest, StoppedListenerHandsOutEarlierClientsAndRefusesLaterOnes) {
    ASSERT_EQ(PipeListener::create(path_, listener_), ERROR_SUCCESS);
    std::vector<std::unique_ptr<PipeConnection>> early(3);
    for (auto& client : early) {
        ASSERT_EQ(connectToPipe(path_, client), ERROR_SUCCESS);
    }
    listener_->stopAccepting();
    std::unique_ptr<PipeConnection> late;
    // The socket file still exists here; the kernel's ECONNREFUSED is what connectToPipe turns
    // into this code.
    EXPECT_EQ(connectToPipe(path_, late), ERROR_FILE_NOT_FOUND);

    for (std::size_t i = 0; i < early.size(); ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<PipeConnection> server;
        // Queued connections come out in the order they were made, so this one belongs to
        // early[i]; with any other, the read below would wait for a byte sent elsewhere.
        ASSERT_EQ(listener_->accept(server), ERROR_SUCCESS);
        const char byte = static_cast<char>('a' + i);
        std::size_t count = 0;
        ASSERT_EQ(early[i]->write(&byte, 1, count), ERROR_SUCCESS);
        char received = 0;
        ASSERT_EQ(server->read(&received, 1, count), ERROR_SUCCESS);
        EXPECT_EQ(received, byte);
    }
    std::unique_ptr<PipeConnection> none;
    // With the queue empty, accept4 fails with EINVAL, which counts as a stop only because
    // stopped_ is set.
    EXPECT_EQ(listener_->accept(none), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(none);
}

TEST_F(LocalPipeTest, StopWakesAWaitingAccept) {
    ASSERT_EQ(PipeListener::create(path_, listener_), ERROR_SUCCESS);
    // Differs from the code expected at the end, so a result that was never written fails the
    // test.
    DWORD result = ERROR_SUCCESS;
    std::thread waiting([&] {
        std::unique_ptr<PipeConnection> none;
        result = listener_->accept(none);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // usually blocked by now
    // If the thread has not reached accept yet, its call fails at once instead, so the outcome
    // does not depend on the sleep.
    listener_->stopAccepting();
    waiting.join();  // a stop that does not wake the accept hangs here
    EXPECT_EQ(result, ERROR_OPERATION_ABORTED);
}
