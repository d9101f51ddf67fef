// The small file operations through which the tool moves records between
// memory and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vexfw {

class ProfileFile {
  public:
    // Creates every missing folder level of folder (which ends in '/'), then
    // the file folder + name when it does not exist; an existing file is left
    // as it is. Failures are not reported: the file is only made sure of.
    void CreateWithFolders(const std::string& folder, const std::string& name);

    // Writes bytes to path, replacing what was there. A missing path or a
    // regular file is replaced through a temporary file in the same folder and
    // a rename, so no reader ever sees it half-written; a symbolic link to a
    // regular file is written through in place. Anything else (a FIFO, a
    // device, a folder) is refused. False when the bytes could not all be
    // written; nothing half-written is left then.
    bool Write(const std::string& path, std::span<const std::uint8_t> bytes);

    // Reads up to buffer.size() bytes of the regular file at path into buffer;
    // the number read, or nothing when it cannot be opened or read.
    std::optional<std::size_t> Read(const std::string& path, std::span<std::uint8_t> buffer);

    // The size of the regular file at path; 0 when it cannot be opened.
    std::uint64_t Size(const std::string& path);

    // Deletes the file at path; false when it could not be deleted.
    bool Delete(const std::string& path);
};

}  // namespace vexfw
