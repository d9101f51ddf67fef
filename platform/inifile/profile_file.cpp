/*
 * Looks up one integer per call: the file is loaded whole and brought to UTF-8, searched line by
 * line for the section and key, and the text found is converted to 32 bits. No result is kept
 * between calls, so each lookup opens the file again. A failed read or search travels as an empty
 * optional up to readProfileInt, which turns it into the default. The wide overload converts its
 * arguments and takes the same path.
 */
#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "text/case_folding.h"
#include "text/wide_text.h"

namespace vexa::inifile {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// The file's bytes; only a regular file is read (a folder, a device or a pipe
// counts as unreadable, so a read never blocks or fails half-way).
std::optional<std::string> readRegularFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could
    // reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.emplace();
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            bytes->append(buffer, static_cast<size_t>(n));
        }
        // A read error drops the bytes gathered so far, so a truncated file is not searched as if
        // it were complete.
        if (n < 0) {
            bytes.reset();
        }
    }
    ::close(fd);
    return bytes;
}

std::optional<std::string> readFileAsUtf8(const std::string& path) {
    std::optional<std::string> file = readRegularFile(path);
    if (!file) {
        return std::nullopt;
    }
    std::string& bytes = *file;
    if (bytes.starts_with(kUtf16LeBom)) {
        std::u16string units;
        // The low byte comes first: 0x1F 0x04 becomes 0x041F. The casts to unsigned char prevent
        // sign extension, and the bound on i + 1 drops an odd last byte.
        for (size_t i = kUtf16LeBom.size(); i + 1 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return text::utf8FromUtf16(units);
    }
    if (bytes.starts_with(kUtf8Bom)) {
        bytes.erase(0, kUtf8Bom.size());
    }
    return bytes;
}

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string_view unquote(std::string_view value) {
    // The size check keeps a lone quote from counting as both its opening and its closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The value of the first entry `key` in a section named `section`.
std::optional<std::string> findValue(std::string_view contents, std::string_view section,
                                     std::string_view key) {
    const std::string wantedSection = text::foldCase(section);
    const std::string wantedKey = text::foldCase(key);
    bool inWantedSection = false;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = contents.size();
        }
        const std::string_view line = trim(contents.substr(start, end - start));
        // CR LF needs no special case: the LF yields an empty line, which is skipped below.
        start = end + 1;
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Without a ']' the count becomes huge and substr cuts it to the rest of the line, so
            // "[S" opens section S.
            const std::string_view name = line.substr(1, line.find(']') - 1);
            inWantedSection = text::foldCase(trim(name)) == wantedSection;
            continue;
        }
        if (!inWantedSection) {
            continue;
        }
        const size_t equals = line.find('=');
        // With no '=', equals is npos and the whole line is compared as the key.
        if (text::foldCase(trim(line.substr(0, equals))) == wantedKey) {
            // Trimming comes before unquoting, so spaces inside the quotes stay part of the value.
            return std::string(
                equals == std::string_view::npos ? "" : unquote(trim(line.substr(equals + 1))));
        }
    }
    return std::nullopt;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // Larger than every base used here, so any other character ends the number.
    return 99;
}

std::uint32_t parseProfileNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so 'X' matches 'x'.
        const char prefix = static_cast<char>(text[1] | 0x20);
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        // A plain leading zero stays a decimal digit, so "08" is 8. After "0x" alone no text is
        // left and the result is 0.
        if (base != 10) {
            text.remove_prefix(2);
        }
    }
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = digitValue(c);
        if (digit >= static_cast<int>(base)) {
            break;
        }
        // Unsigned arithmetic wraps without error: for "4294967297" the last step is 429496729 *
        // 10 + 7, which leaves 1.
        value = value * base + static_cast<std::uint32_t>(digit);
    }
    return negative ? 0u - value : value;
}

}  // namespace

std::uint32_t readProfileInt(std::string_view section, std::string_view key,
                             std::int32_t defaultValue, const std::string& filePath) {
    const auto contents = readFileAsUtf8(filePath);
    const auto value = contents ? findValue(*contents, section, key) : std::nullopt;
    // An empty value takes the default, while text without digits, such as "abc", goes on to the
    // parser and gives 0.
    if (!value || value->empty()) {
        return static_cast<std::uint32_t>(defaultValue);
    }
    return parseProfileNumber(*value);
}

std::uint32_t readProfileInt(std::wstring_view section, std::wstring_view key,
                             std::int32_t defaultValue, std::wstring_view filePath) {
    return readProfileInt(text::utf8FromWide(section), text::utf8FromWide(key), defaultValue,
                          text::utf8FromWide(filePath));
}

}  // namespace vexa::inifile
