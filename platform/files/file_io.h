// The small file operations every module shares: reading a whole regular file
// without blocking and without reading without limit, making folder levels,
// appending one line and writing all bytes to a descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexa {

enum class FileReadResult {
    Read,            // the whole file is in `bytes`
    CannotOpen,      // missing, or not readable by this account
    NotRegularFile,  // a folder, a FIFO, a device or a socket: never read
    TooLarge,        // longer than the caller's limit: not read at all
    ReadFailed,      // an error part-way through the read
};

struct WholeFile {
    FileReadResult result = FileReadResult::CannotOpen;
    std::vector<std::uint8_t> bytes;  // empty unless result is Read

    bool ok() const { return result == FileReadResult::Read; }
};

// Opens `path` for reading when it is a regular file (a symbolic link to one
// is followed). O_NONBLOCK keeps a FIFO from blocking the open. Returns the
// descriptor, or -1 with `result` set to why not.
int openRegularFile(const std::string& path, FileReadResult& result);

// Reads the whole regular file at `path`, at most `maxBytes` of it: a longer
// file is refused without being read. The size the file system reports is not
// trusted (sysfs files report 4096 or 0), so the cap holds during the read.
WholeFile readRegularFile(const std::string& path, std::size_t maxBytes);

// Reads from `fd` until `buffer` is full or the file ends, resuming after
// interruptions; the number of bytes read, or -1 on an error.
ssize_t readUpTo(int fd, std::span<std::uint8_t> buffer);

// Writes all of `bytes` to the descriptor, resuming after interruptions and
// short writes; false when a write fails or makes no progress.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);

// Creates every missing folder level of `path` up to its last '/' (the part
// after it is a file name and not created), each with `mode`. Levels that
// exist, or cannot be created, are passed over: the caller finds out when it
// uses the folder.
void makeFolderLevels(const std::string& path, mode_t mode = 0755);

// Appends `line` and `lineEnd` to the file at `path` in one write, creating
// the file with `mode` when it is missing; false when the line was not
// written whole.
bool appendLine(const std::string& path, std::string_view line, std::string_view lineEnd = "\n",
                mode_t mode = 0644);

}  // namespace vexa
