/*
 * Replaces state files, appends to the call log, and converts 32-bit numbers to and from text.
 * Both writers create the folder on demand and ignore an error there, because opening the file
 * then fails as well. They differ in what the caller learns: replacing a file reports success,
 * logging a call is best effort and reports nothing.
 */
#include "sim_files.h"

#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vexa::simfiles {

// A device register write is not a durable file: the state is replaced
// atomically (temporary file and rename) but never flushed to disk, which would
// cost a sync on every ramp load.
bool replaceFile(const std::string& folder, const char* name, const void* data, std::size_t size) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + name;
    // The file sits beside its target because rename() is atomic only within one filesystem.
    // mkostemp() overwrites the six X characters in place.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // mkostemp() creates the file with mode 0600, so other users could not read the state without
    // this.
    bool ok =
        ::fchmod(fd, 0644) == 0 && writeAll(fd, {static_cast<const std::uint8_t*>(data), size});
    // close() comes first in the expression so that it runs even when writing failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

void logCall(const std::string& folder, const std::string& line) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/calls.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = line + "\n";
        writeAll(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        ::close(fd);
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
        // Negative text is decimal only and keeps its two's complement bits: "-4" becomes
        // 0xFFFFFFFC.
        if (!text.empty() && text[0] == '-') {
            const long value = std::stol(text, &used, 10);
            if (used != text.size() || value < INT32_MIN) {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
        }
        // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" is 8.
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
