/*
 * Moves whole byte buffers between memory and files with POSIX calls. Reading and sizing share one
 * helper that hands out a descriptor for a regular file only, and an owning class closes it at the
 * end of the scope. Writing first looks at what the path names, then either replaces the file by a
 * rename or writes into what is there. Nothing is remembered between calls: each one opens the
 * path anew, so a Read and a later Size can see different files.
 */
#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/atomic_file.h"

namespace vexfw {
namespace {

// Closes a descriptor when the scope ends.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The source gives up its descriptor, so exactly one of the two objects closes it.
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        // Cleared before the close, so the destructor cannot close the same number again after
        // another open has reused it.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Opens path for reading when it is a regular file. O_NONBLOCK keeps a FIFO
// from blocking the open; the tool never waits.
Descriptor openRegularFile(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // The type is taken from the open descriptor, not from the path, so a path replaced in the
    // meantime cannot swap the file that was tested.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Descriptor(-1);
    }
    return fd;
}

mode_t newFileMode() {
    // The mask can only be read by setting it, so it is 0 for a moment, for the whole process,
    // until the next line restores it. A mask of 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeInPlace(const std::string& path, std::span<const std::uint8_t> bytes) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    // The result of the close counts too, since some file systems report a failed write only
    // there.
    return fd.valid() && vexa::writeAll(fd.get(), bytes) && fd.close();
}

}  // namespace

void ProfileFile::CreateWithFolders(const std::string& folder, const std::string& name) {
    constexpr int kMaxLevels = 100;
    int levels = 0;
    // Starts at 1 to pass over a leading slash. "/a/b/" makes "/a", then "/a/b"; without the
    // closing slash the last level would not be made.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos && levels < kMaxLevels;
         slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0755);  // existing levels fail harmlessly
        ++levels;
    }
    const std::string path = folder + name;
    // Without O_TRUNC an existing file keeps its content.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
}

bool ProfileFile::Write(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link takes the in-place branch; a rename would
    // replace the link itself.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return writeInPlace(path, bytes);
    }
    return vexa::replaceFileAtomically(path, bytes, newFileMode());
}

std::optional<std::size_t> ProfileFile::Read(const std::string& path,
                                             std::span<std::uint8_t> buffer) {
    Descriptor fd = openRegularFile(path);
    if (!fd.valid()) {
        return std::nullopt;
    }
    std::size_t total = 0;
    // One read may deliver less than was asked for. A file longer than the buffer is cut without
    // an error, so checkStatus passes 70002 bytes and takes a count above 70000 as too long.
    while (total < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + total, buffer.size() - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return total;
}

std::uint64_t ProfileFile::Size(const std::string& path) {
    Descriptor fd = openRegularFile(path);
    struct stat st {};
    // An empty file gives 0 as well, so callers cannot tell it from one that did not open.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool ProfileFile::Delete(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

}  // namespace vexfw
