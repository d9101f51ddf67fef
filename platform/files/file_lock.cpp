/*
 * Ties an flock to the life of an object that owns the open descriptor. The three static makers
 * differ in how they open the path; the private constructor then takes the lock for all of them. A
 * failed open arrives there as -1 and gives an object that is not locked.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace vexa {
namespace {

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FileLock::FileLock(int fd, Kind kind) : fd_(fd) {
    if (fd_ < 0) {
        return;
    }
    int result;
    do {
        // A signal can interrupt the wait, hence the retry. With LOCK_NB a held lock gives
        // EWOULDBLOCK, which ends the loop unlocked.
        result = ::flock(fd_, kind == Kind::Shared      ? LOCK_SH
                              : kind == Kind::Exclusive ? LOCK_EX
                                                        : LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    locked_ = result == 0;
}

FileLock FileLock::onLockFile(const std::string& path, Kind kind) {
    makeFolderLevels(path);
    return FileLock(openRetrying(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644),
                    kind);
}

FileLock FileLock::onExistingFile(const std::string& path, Kind kind) {
    return FileLock(openRetrying(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY), kind);
}

FileLock FileLock::onFolder(const std::string& path, Kind kind) {
    return FileLock(openRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), kind);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), locked_(other.locked_) {
    // Without this the moved-from object's destructor would close the descriptor and release the
    // lock.
    other.fd_ = -1;
    other.locked_ = false;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace vexa
