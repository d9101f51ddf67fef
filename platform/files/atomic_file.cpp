#include "atomic_file.h"

#include "file_descriptor.h"
#include "file_io.h"
#include "file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace vexa {
namespace {

constexpr std::string_view kPartialSuffix = ".partial";

bool isPartialName(std::string_view name) {
    return name.size() > 1 + kPartialSuffix.size() && name.front() == '.' &&
           name.substr(name.size() - kPartialSuffix.size()) == kPartialSuffix;
}

// Under the folder's lock no other writer holds a temporary name there: each
// one found was left by a writer that was killed.
void removeLeftPartials(int folder) {
    const int listing = ::dup(folder);
    if (listing < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (isPartialName(entry->d_name)) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// An unnamed file in the folder, or -1 where the file system has none.
int openUnnamed(int folder, mode_t mode) {
    int fd;
    do {
        fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Gives the unnamed file `fd` the name `partial` in the folder, through
// /proc (linkat with AT_EMPTY_PATH needs a capability).
bool nameUnnamed(int fd, int folder, const std::string& partial) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, folder, partial.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool writeAndFlush(int fd, std::span<const std::uint8_t> bytes, mode_t mode,
                   Durability durability) {
    // fchmod sets the bits exactly, whatever the umask took from them.
    return ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) &&
           (durability == Durability::unsynced || ::fsync(fd) == 0);
}

}  // namespace

std::string partialFileName(const std::string& fileName) {
    return "." + fileName + std::string(kPartialSuffix);
}

bool replaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           mode_t mode, Durability durability) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        return false;
    }
    // Held while this writer has a temporary file there under a name.
    const FileLock lock = FileLock::onFolder(folder, FileLock::Kind::Exclusive);
    if (!lock.locked()) {
        return false;
    }
    const int dir = lock.descriptor();
    removeLeftPartials(dir);
    const std::string partial = partialFileName(name);

    FileDescriptor file(openUnnamed(dir, mode));
    bool ok;
    if (file.valid()) {
        ok = writeAndFlush(file.get(), bytes, mode, durability) &&
             nameUnnamed(file.get(), dir, partial);
    } else {
        file.reset(::openat(dir, partial.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        ok = file.valid() && writeAndFlush(file.get(), bytes, mode, durability);
    }
    ok = file.valid() && file.close() && ok;
    ok = ok && ::renameat(dir, partial.c_str(), dir, name.c_str()) == 0;
    if (!ok) {
        const int failure = errno;  // what the caller may report
        ::unlinkat(dir, partial.c_str(), 0);
        errno = failure;
        return false;
    }
    // The rename itself reaches the disk with the folder (a file system that
    // cannot flush a folder answers EINVAL: it has nothing to flush).
    return durability == Durability::unsynced || ::fsync(dir) == 0 || errno == EINVAL;
}

}  // namespace vexa
