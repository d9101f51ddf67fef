#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vexa {
namespace {

// The buffer starts at the size the file reports (one byte more, to see its
// end in one read) and grows in doubling steps up to the largest step, so
// neither a small file nor one that claims a large size but is short costs a
// large allocation. Files of sysfs and procfs may report a size of 0.
constexpr std::size_t kSmallestReadStep = 256;
constexpr std::size_t kReadStep = 64 * 1024;

// openRegularFile, also handing back what fstat found.
int openRegularFile(const std::string& path, FileReadResult& result, struct stat& st) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result = FileReadResult::CannotOpen;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result = FileReadResult::NotRegularFile;
        return -1;
    }
    result = FileReadResult::Read;
    return fd;
}

}  // namespace

int openRegularFile(const std::string& path, FileReadResult& result) {
    struct stat st {};
    return openRegularFile(path, result, st);
}

ssize_t readUpTo(int fd, std::span<std::uint8_t> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

WholeFile readRegularFile(const std::string& path, std::size_t maxBytes) {
    WholeFile file;
    struct stat st {};
    const int fd = openRegularFile(path, file.result, st);
    if (fd < 0) {
        return file;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        file.result = FileReadResult::TooLarge;
        return file;
    }
    // One byte past the limit tells a file that is too long from one that
    // ends exactly at it.
    std::size_t received = 0;
    const std::size_t reported = static_cast<std::size_t>(st.st_size) + 1;
    std::size_t step = std::clamp(reported, kSmallestReadStep, kReadStep);
    for (;; step = std::min(step * 2, kReadStep)) {
        const std::size_t wanted = std::min(maxBytes + 1 - received, step);
        file.bytes.resize(received + wanted);
        const ssize_t n = readUpTo(fd, std::span(file.bytes).subspan(received, wanted));
        if (n < 0) {
            file.result = FileReadResult::ReadFailed;
            break;
        }
        received += static_cast<std::size_t>(n);
        if (received > maxBytes) {
            file.result = FileReadResult::TooLarge;
            break;
        }
        if (static_cast<std::size_t>(n) < wanted) {
            break;  // the end of the file
        }
    }
    ::close(fd);
    if (file.ok()) {
        file.bytes.resize(received);
    } else {
        file.bytes.clear();
    }
    return file;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

void makeFolderLevels(const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), mode);  // existing levels fail harmlessly
    }
}

bool appendLine(const std::string& path, std::string_view line, std::string_view lineEnd,
                mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    std::string text;
    text.reserve(line.size() + lineEnd.size());
    text.append(line).append(lineEnd);
    // O_APPEND with one write keeps lines of concurrent writers whole.
    bool ok = writeAll(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ok = ::close(fd) == 0 && ok;
    return ok;
}

}  // namespace vexa
