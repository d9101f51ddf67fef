// The INI reader over fuzzed file contents, section and key: the narrow and
// the wide form must give the same number.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "inifile/profile_file.h"
#include "text/wide_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexa::fuzz::InputReader input(data, size);
    const std::string section = input.field();
    const std::string key = input.field();
    const auto defaultValue = static_cast<std::int32_t>(input.byte()) - 128;

    // A memory file, reached by path like the real configuration file.
    static const int fd = ::memfd_create("ini", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) {
        vexa::fuzz::fail("no memory file");
    }
    const auto contents = input.rest();
    if (::pwrite(fd, contents.data(), contents.size(), 0) !=
        static_cast<ssize_t>(contents.size())) {
        vexa::fuzz::fail("memory file not written");
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    const std::uint32_t narrow = vexa::inifile::readProfileInt(section, key, defaultValue, path);
    const std::uint32_t wide = vexa::inifile::readProfileInt(
        vexa::text::wideFromUtf8(section), vexa::text::wideFromUtf8(key), defaultValue,
        vexa::text::wideFromUtf8(path));
    if (narrow != wide) {
        vexa::fuzz::fail("the narrow and the wide reader disagree");
    }
    return 0;
}
