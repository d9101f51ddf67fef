// The state files of the simulated drivers: what a simulated device was last
// loaded with, and a log of the calls it answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vexa::simfiles {

// Replaces <folder>/<name> as a whole: a reader that opens it sees the old or
// the new content (one that keeps it open across the next replacement may see
// that one). Its modification time is the precise time of the write, so
// that file times order loads in quick succession. Not flushed to disk, as a
// device's state is not. Keeps the
// previous state as the spare file .<name>.spare and a .lock file beside it.
// Creates the folder when needed.
bool replaceFile(const std::string& folder, const char* name, const void* data, std::size_t size);

// Appends one line to <folder>/calls.log.
void logCall(const std::string& folder, const std::string& line);

// "0x" and eight hex digits.
std::string hex(std::uint32_t value);

// A decimal, 0x-hex or negative decimal number that fits 32 bits.
std::optional<std::uint32_t> parseNumber(const std::string& text);

}  // namespace vexa::simfiles
