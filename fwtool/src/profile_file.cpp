#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/atomic_file.h"
#include "files/file_descriptor.h"
#include "files/file_io.h"

namespace vexfw {
namespace {

vexa::FileDescriptor openForReading(const std::string& path) {
    vexa::FileReadResult ignored;
    return vexa::FileDescriptor(vexa::openRegularFile(path, ignored));
}

mode_t newFileMode() {
    // The mask can only be read by setting it, so it is 0 for a moment, for the whole process,
    // until the next line restores it. A mask of 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes through a symbolic link into the regular file it names, which keeps
// the link. O_NONBLOCK and the check after the open keep a FIFO or device
// swapped in meanwhile from being written or from blocking the tool.
bool writeThroughLink(const std::string& path, std::span<const std::uint8_t> bytes) {
    vexa::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::ftruncate(fd.get(), 0) == 0 && vexa::writeAll(fd.get(), bytes) && fd.close();
}

}  // namespace

void ProfileFile::CreateWithFolders(const std::string& folder, const std::string& name) {
    vexa::makeFolderLevels(folder);
    const std::string path = folder + name;
    vexa::FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
}

bool ProfileFile::Write(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.empty()) {
        return false;
    }
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return errno == ENOENT && vexa::replaceFileAtomically(path, bytes, newFileMode());
    }
    if (S_ISREG(entry.st_mode)) {
        return vexa::replaceFileAtomically(path, bytes, newFileMode());
    }
    // Only a link to a regular file is written; a FIFO would block the tool
    // and a device or folder is no record file.
    struct stat target {};
    return S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &target) == 0 &&
           S_ISREG(target.st_mode) && writeThroughLink(path, bytes);
}

std::optional<std::size_t> ProfileFile::Read(const std::string& path,
                                             std::span<std::uint8_t> buffer) {
    vexa::FileDescriptor fd = openForReading(path);
    if (!fd.valid()) {
        return std::nullopt;
    }
    const ssize_t n = vexa::readUpTo(fd.get(), buffer);
    if (n < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

std::uint64_t ProfileFile::Size(const std::string& path) {
    vexa::FileDescriptor fd = openForReading(path);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool ProfileFile::Delete(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

}  // namespace vexfw
