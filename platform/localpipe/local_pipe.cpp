#include "local_pipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

bool isAnonymousPeer(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return true;  // a peer that cannot be identified is not admitted
    }
    return peer.uid == kAnonymousUid;
}

}  // namespace

PipeConnection::~PipeConnection() {
    ::close(fd_);
}

DWORD PipeConnection::read(void* buffer, std::size_t size, std::size_t& bytesRead) {
    bytesRead = 0;
    if (pendingOffset_ == pending_.size()) {
        // Peek at the next message's real length; it is then taken whole, and
        // handed out in chunks.
        ssize_t length;
        do {
            length = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        } while (length < 0 && errno == EINTR);
        if (length < 0) {
            return errno == EAGAIN ? win32::ERROR_TIMEOUT : lastErrorFromErrno();
        }
        pending_.resize(static_cast<size_t>(length));
        pendingOffset_ = 0;
        ssize_t received;
        do {
            received = ::recv(fd_, pending_.data(), pending_.size(), 0);
        } while (received < 0 && errno == EINTR);
        if (received < 0) {
            pending_.clear();
            return lastErrorFromErrno();
        }
        pending_.resize(static_cast<size_t>(received));
    }
    const size_t rest = pending_.size() - pendingOffset_;
    bytesRead = rest < size ? rest : size;
    if (bytesRead > 0) {
        std::memcpy(buffer, pending_.data() + pendingOffset_, bytesRead);
    }
    pendingOffset_ += bytesRead;
    return pendingOffset_ < pending_.size() ? win32::ERROR_MORE_DATA : win32::ERROR_SUCCESS;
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
