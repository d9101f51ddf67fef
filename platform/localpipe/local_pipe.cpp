#include "local_pipe.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/file_io.h"

namespace vexa::localpipe {
namespace {

using win32::lastErrorFromErrno;

DWORD makeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return win32::ERROR_FILENAME_EXCED_RANGE;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return win32::ERROR_SUCCESS;
}

// A socket connected to `path`, or -1 with errno set.
int connectSocket(const std::string& path) {
    sockaddr_un address;
    if (makeAddress(path, address) != win32::ERROR_SUCCESS) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Creates every folder above `folder` that is missing, then `folder` itself
// with mode 0755 owned by this account.
DWORD prepareFolder(const std::string& folder) {
    makeFolderLevels(folder);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return lastErrorFromErrno();
    }
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0) {
        return lastErrorFromErrno();
    }
    if (!S_ISDIR(info.st_mode)) {
        return win32::ERROR_PATH_NOT_FOUND;
    }
    // Whoever owns the folder could swap the socket under the service.
    if (info.st_uid != ::geteuid()) {
        return win32::ERROR_ACCESS_DENIED;
    }
    if ((info.st_mode & 07777) != 0755 && ::chmod(folder.c_str(), 0755) != 0) {
        return lastErrorFromErrno();
    }
    return win32::ERROR_SUCCESS;
}

// Removes a socket file that no listener serves any more; anything else at the
// path is left in place and reported.
DWORD clearStaleSocket(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? win32::ERROR_SUCCESS : lastErrorFromErrno();
    }
    if (!S_ISSOCK(info.st_mode)) {
        return win32::ERROR_ALREADY_EXISTS;
    }
    const int probe = connectSocket(path);
    if (probe >= 0) {
        ::close(probe);
        return win32::ERROR_ALREADY_EXISTS;
    }
    if (errno != ECONNREFUSED) {
        return lastErrorFromErrno();
    }
    return ::unlink(path.c_str()) == 0 ? win32::ERROR_SUCCESS : lastErrorFromErrno();
}

// Spill memory kept backed between messages; beyond it, it is given back.
constexpr std::size_t kSpillKeptBytes = 64 * 1024;

// The longest message a peer can send without CAP_NET_ADMIN: a Unix datagram
// must fit the sender's buffer, which such a peer can raise to twice
// net.core.wmem_max. Read once per process; kept within 64 MiB of address space
// per connection.
std::size_t largestPeerMessage() {
    static const std::size_t largest = [] {
        constexpr std::size_t kMost = 64u << 20;
        const WholeFile limit = readRegularFile("/proc/sys/net/core/wmem_max", 32);
        if (!limit.ok()) {
            return kMost;
        }
        const std::string text(limit.bytes.begin(), limit.bytes.end());
        const unsigned long long wmemMax = std::strtoull(text.c_str(), nullptr, 10);
        return wmemMax == 0 || wmemMax >= kMost / 2 ? kMost : static_cast<std::size_t>(wmemMax) * 2;
    }();
    return largest;
}

std::optional<uid_t> peerUidOf(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return std::nullopt;
    }
    return peer.uid;
}

bool isAnonymousPeer(int fd) {
    // A peer that cannot be identified is not admitted.
    return peerUidOf(fd).value_or(kAnonymousUid) == kAnonymousUid;
}

}  // namespace

PipeConnection::~PipeConnection() {
    ::close(fd_);
    if (spill_ != nullptr) {
        ::munmap(spill_, spillSize_);
    }
}

ssize_t PipeConnection::receiveMessage(void* buffer, std::size_t size) {
    if (spill_ == nullptr) {
        void* area = ::mmap(nullptr, largestPeerMessage(), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) {
            return -1;
        }
        spill_ = static_cast<std::uint8_t*>(area);
        spillSize_ = largestPeerMessage();
    }
    iovec parts[2] = {{buffer, size}, {spill_, spillSize_}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t length;
    do {
        // MSG_TRUNC: the message's whole length, even when it did not fit.
        length = ::recvmsg(fd_, &message, MSG_TRUNC);
    } while (length < 0 && errno == EINTR);
    return length;
}

DWORD PipeConnection::read(void* buffer, std::size_t size, std::size_t& bytesRead) {
    bytesRead = 0;
    if (pendingOffset_ == pendingEnd_) {
        const ssize_t length = receiveMessage(buffer, size);
        if (length < 0) {
            return errno == EAGAIN ? win32::ERROR_TIMEOUT : lastErrorFromErrno();
        }
        const auto whole = static_cast<size_t>(length);
        if (whole <= size) {
            bytesRead = whole;  // the common case: the message fits the caller's buffer
            return win32::ERROR_SUCCESS;
        }
        if (whole - size > spillSize_) {
            return win32::ERROR_INVALID_DATA;
        }
        bytesRead = size;
        pendingOffset_ = 0;
        pendingEnd_ = whole - size;
        return win32::ERROR_MORE_DATA;
    }
    const size_t rest = pendingEnd_ - pendingOffset_;
    bytesRead = rest < size ? rest : size;
    if (bytesRead > 0) {
        std::memcpy(buffer, spill_ + pendingOffset_, bytesRead);
    }
    pendingOffset_ += bytesRead;
    if (pendingOffset_ < pendingEnd_) {
        return win32::ERROR_MORE_DATA;
    }
    // A long message's memory goes back once it is handed out, so that a
    // connection does not keep the largest message it ever received.
    if (pendingEnd_ > kSpillKeptBytes) {
        ::madvise(spill_, pendingEnd_, MADV_DONTNEED);
    }
    return win32::ERROR_SUCCESS;
}

DWORD PipeConnection::write(const void* data, std::size_t size, std::size_t& bytesWritten) {
    bytesWritten = 0;
    ssize_t sent;
    do {
        sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return lastErrorFromErrno();
    }
    bytesWritten = static_cast<size_t>(sent);
    return win32::ERROR_SUCCESS;
}

void PipeConnection::disconnect() {
    ::shutdown(fd_, SHUT_RDWR);
}

std::optional<uid_t> PipeConnection::peerUid() const {
    return peerUidOf(fd_);
}

DWORD PipeConnection::setReceiveTimeout(std::chrono::milliseconds timeout) {
    const timeval limit{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0
               ? win32::ERROR_SUCCESS
               : lastErrorFromErrno();
}

DWORD PipeListener::create(const std::string& path, std::unique_ptr<PipeListener>& listener) {
    sockaddr_un address;
    if (DWORD error = makeAddress(path, address); error != win32::ERROR_SUCCESS) {
        return error;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (DWORD error = prepareFolder(path.substr(0, slash)); error != win32::ERROR_SUCCESS) {
            return error;
        }
    }
    if (DWORD error = clearStaleSocket(path); error != win32::ERROR_SUCCESS) {
        return error;
    }

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return lastErrorFromErrno();
    }
    struct stat info;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::lstat(path.c_str(), &info) != 0) {
        const DWORD error = lastErrorFromErrno();
        ::close(fd);
        return error;
    }
    listener.reset(new PipeListener(fd, path, info.st_dev, info.st_ino));
    return win32::ERROR_SUCCESS;
}

PipeListener::~PipeListener() {
    ::close(fd_);
    // Remove the socket file only if it is still the one this listener made.
    struct stat info;
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

DWORD PipeListener::accept(std::unique_ptr<PipeConnection>& connection) {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // A listener shut for receiving has handed out every connection
            // made before; the next accept fails with EINVAL.
            return errno == EINVAL && stopped_ ? win32::ERROR_OPERATION_ABORTED
                                               : lastErrorFromErrno();
        }
        if (isAnonymousPeer(fd)) {
            ::close(fd);
            continue;
        }
        connection = std::make_unique<PipeConnection>(fd);
        return win32::ERROR_SUCCESS;
    }
}

void PipeListener::stopAccepting() {
    stopped_ = true;
    // From now on the kernel refuses connections to this socket
    // (ECONNREFUSED) while those already queued can still be accepted, and a
    // blocked accept wakes up.
    ::shutdown(fd_, SHUT_RD);
}

DWORD connectToPipe(const std::string& path, std::unique_ptr<PipeConnection>& connection) {
    const int fd = connectSocket(path);
    if (fd < 0) {
        return errno == ECONNREFUSED ? win32::ERROR_FILE_NOT_FOUND : lastErrorFromErrno();
    }
    connection = std::make_unique<PipeConnection>(fd);
    return win32::ERROR_SUCCESS;
}

}  // namespace vexa::localpipe
