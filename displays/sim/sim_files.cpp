#include "sim_files.h"

#include "files/atomic_file.h"
#include "files/file_descriptor.h"
#include "files/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace vexa::simfiles {

namespace {

// The spare file, writable; a spare another user left (the state folders are
// shared by every user, as a display device is) is replaced by a new one.
int openSpare(const std::string& spare) {
    int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES && ::unlink(spare.c_str()) == 0) {
        fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    return fd;
}

// The lock file of the state folder, open; the folder is made on first use.
int openLock(const std::string& folder) {
    const std::string lock = folder + "/.lock";
    int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    return fd;
}

// A register keeps its size from one load to the next: the spare is cut only
// when it held a longer content.
bool cutToSize(int fd, std::size_t size) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    return static_cast<std::size_t>(status.st_size) == size ||
           ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// File times advance in clock ticks, too coarse to order two loads in quick
// succession; the new content is stamped with the precise time instead (kept
// as the coarse one if the stamp fails).
void stampWritten(int fd) {
    std::timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    ::futimens(fd, times);
}

}  // namespace

// A device register write is not a durable file: nothing is flushed to disk.
// The new content is written into a spare file that is then exchanged with the
// published one in one step, so that a reader opening the file finds the old
// or the new content. The spare is the previous state and is reused: replacing
// a file by rename would free its blocks and make the file system write the
// new one out at once, costing a disk access on every ramp load.
bool replaceFile(const std::string& folder, const char* name, const void* data, std::size_t size) {
    const std::string path = folder + "/" + name;
    const std::string spare = folder + "/." + name + ".spare";
    // Writers of the same folder take turns (a lock needs only read access,
    // so a lock file another user created serves every user).
    const FileDescriptor lock(openLock(folder));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
        return false;
    }
    const FileDescriptor file(openSpare(spare));
    if (file.get() < 0 || !writeAll(file.get(), {static_cast<const std::uint8_t*>(data), size}) ||
        !cutToSize(file.get(), size)) {
        return false;
    }
    stampWritten(file.get());
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    // The first state of the file, or a file system without exchange.
    return (errno == ENOENT || errno == EINVAL) && ::rename(spare.c_str(), path.c_str()) == 0;
}

void logCall(const std::string& folder, const std::string& line) {
    if (appendLine(folder + "/calls.log", line)) {
        return;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        appendLine(folder + "/calls.log", line);
    }
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::optional<std::uint32_t> parseNumber(const std::string& text) {
    try {
        std::size_t used = 0;
        if (!text.empty() && text[0] == '-') {
            const long value = std::stol(text, &used, 10);
            if (used != text.size() || value < INT32_MIN) {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
        }
        const unsigned long value = std::stoul(text, &used, 0);
        if (used != text.size() || value > 0xFFFFFFFFul) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vexa::simfiles
