// A local message pipe: a SOCK_SEQPACKET Unix socket at a path in the file
// system. One packet is one pipe message; each accepted connection is one
// server instance of the pipe. Reads come in chunks, as from a message-mode
// pipe: a read that cannot hold the rest of the message reports
// ERROR_MORE_DATA and the next read continues the same message.
//
// A message is taken from the socket in one receive: what does not fit the
// caller's buffer lands in a spill area as large as the largest message a peer
// without CAP_NET_ADMIN can send (twice net.core.wmem_max, at most 64 MiB),
// reserved as address space and only backed by memory where a long message was
// written (given back once a message over 64 KiB is read). A longer message, possible only for a
// peer that forced its send buffer, cannot be taken whole and fails the read with
// ERROR_INVALID_DATA.
//
// Every operation returns a Win32 error code (win32_errors.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "win32/win32_errors.h"

namespace vexa::localpipe {

using win32::DWORD;

// The account that is refused as a peer: the anonymous user (nobody).
inline constexpr uid_t kAnonymousUid = 65534;

// One connected end of the pipe, on the server or the client side.
class PipeConnection {
  public:
    explicit PipeConnection(int fd) : fd_(fd) {}
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Reads up to `size` bytes of the current message (or of the next one when
    // none is under way) into `buffer`. ERROR_SUCCESS: the message ends with
    // these bytes (`bytesRead` 0 for an empty message, and also when the peer
    // has closed the connection); ERROR_MORE_DATA: more of the message
    // follows; ERROR_INVALID_DATA: the message was longer than the spill area
    // and is lost; any other code: the read failed.
    DWORD read(void* buffer, std::size_t size, std::size_t& bytesRead);

    // Sends one whole message. `bytesWritten` is `size` on success, else 0.
    DWORD write(const void* data, std::size_t size, std::size_t& bytesWritten);

    // Ends the connection for both directions; later reads report the end.
    void disconnect();

    // The account of the process at the other end, as the kernel recorded it
    // when the connection was made; none when it cannot be told.
    std::optional<uid_t> peerUid() const;

    // Makes a read that waits longer than `timeout` fail with ERROR_TIMEOUT
    // (zero: wait without limit).
    DWORD setReceiveTimeout(std::chrono::milliseconds timeout);

  private:
    // Receives the next message: its start into `buffer`, the rest into the
    // spill area. Its whole length, or -1 with errno set.
    ssize_t receiveMessage(void* buffer, std::size_t size);

    int fd_;
    std::uint8_t* spill_ = nullptr;  // reserved on the first read (mmap)
    std::size_t spillSize_ = 0;
    std::size_t pendingOffset_ = 0;  // the rest of a message being read in chunks:
    std::size_t pendingEnd_ = 0;     // spill_[pendingOffset_, pendingEnd_)
};

// The listening end at a path. Created with the folder above it (0755, owned by
// the creating account) and the socket itself open to every local user (0666);
// who may talk to the service is decided per connection from the peer's
// credentials.
class PipeListener {
  public:
    // Creates the listener. A socket file left by a run that ended without
    // removing it is replaced. Fails with ERROR_ALREADY_EXISTS when another
    // listener is live at the path or the path is taken by something that is
    // not a socket (which is left alone), and with ERROR_ACCESS_DENIED when the
    // folder belongs to another account.
    static DWORD create(const std::string& path, std::unique_ptr<PipeListener>& listener);
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Blocks until a client that may connect has connected. Connections of
    // the anonymous account are closed at once and not reported. After
    // stopAccepting() it still returns the clients whose connection was
    // already made, then ERROR_OPERATION_ABORTED without waiting.
    DWORD accept(std::unique_ptr<PipeConnection>& connection);

    // Refuses every later client as if no listener were there (connectToPipe
    // reports ERROR_FILE_NOT_FOUND) and wakes a waiting accept. Callable from
    // any thread while the listener exists.
    void stopAccepting();

    const std::string& path() const { return path_; }

  private:
    PipeListener(int fd, std::string path, dev_t device, ino_t inode)
        : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}

    int fd_;
    std::string path_;
    dev_t device_;  // identity of the socket file this listener created
    ino_t inode_;
    std::atomic<bool> stopped_{false};
};

// Connects to the listener at `path` as a client. ERROR_FILE_NOT_FOUND when no
// listener is there.
DWORD connectToPipe(const std::string& path, std::unique_ptr<PipeConnection>& connection);

}  // namespace vexa::localpipe
