/*
 * Converts numbers and text to and from little-endian byte vectors. Writers build on littleEndian
 * and appendUtf16, readers on fromLittleEndian and unitsOfImage, and the text encodings themselves
 * come from the text helpers. The readers report no errors: a short or unterminated image yields
 * what its bytes hold.
 */
#include "value_images.h"

#include "text/wide_text.h"

namespace vexa::registry {
namespace {

// Lowest byte first: 0x12345678 with size 4 gives 78 56 34 12. The size must not exceed 8, since a
// shift by 64 or more is undefined.
Bytes littleEndian(std::uint64_t value, size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return image;
}

std::uint64_t fromLittleEndian(const Bytes& image, size_t size) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < size && i < image.size(); ++i) {
        // The byte is widened before the shift, because an int could not be shifted by 32 or more.
        value |= std::uint64_t{image[i]} << (8 * i);
    }
    return value;
}

void appendUtf16(Bytes& image, std::u16string_view units) {
    for (char16_t unit : units) {
        image.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        image.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    image.push_back(0);
    image.push_back(0);
}

// The UTF-16 units of an image (an odd last byte is ignored).
std::u16string unitsOfImage(const Bytes& image) {
    std::u16string units;
    units.reserve(image.size() / 2);
    for (size_t i = 0; i + 1 < image.size(); i += 2) {
        units.push_back(static_cast<char16_t>(image[i] | (image[i + 1] << 8)));
    }
    return units;
}

}  // namespace

Bytes dwordImage(win32::DWORD value) {
    return littleEndian(value, 4);
}

Bytes qwordImage(std::uint64_t value) {
    return littleEndian(value, 8);
}

Bytes stringImage(std::string_view utf8) {
    Bytes image;
    appendUtf16(image, text::utf16FromUtf8(utf8));
    return image;
}

Bytes stringImage(std::wstring_view wide) {
    Bytes image;
    appendUtf16(image, text::utf16FromWide(wide));
    return image;
}

// {"a", "b"} gives 61 00 00 00 62 00 00 00 00 00. An empty string adds only a terminator, which
// multiStringFromImage takes as the end of the list.
Bytes multiStringImage(const std::vector<std::string>& strings) {
    Bytes image;
    for (const std::string& s : strings) {
        appendUtf16(image, text::utf16FromUtf8(s));
    }
    image.push_back(0);
    image.push_back(0);
    return image;
}

win32::DWORD dwordFromImage(const Bytes& image) {
    return static_cast<win32::DWORD>(fromLittleEndian(image, 4));
}

std::uint64_t qwordFromImage(const Bytes& image) {
    return fromLittleEndian(image, 8);
}

std::string stringFromImage(const Bytes& image) {
    const std::u16string units = unitsOfImage(image);
    // Without a terminator, find gives npos and substr then takes all units.
    return text::utf8FromUtf16(std::u16string_view(units).substr(0, units.find(u'\0')));
}

std::wstring wideStringFromImage(const Bytes& image) {
    const std::u16string units = unitsOfImage(image);
    return text::wideFromUtf16(std::u16string_view(units).substr(0, units.find(u'\0')));
}

std::vector<std::string> multiStringFromImage(const Bytes& image) {
    const std::u16string units = unitsOfImage(image);
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < units.size()) {
        size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos) {
            end = units.size();
        }
        if (end == start) {
            break;
        }
        strings.push_back(
            text::utf8FromUtf16(std::u16string_view(units).substr(start, end - start)));
        // Skips the terminator; after an unterminated last string this passes the end and stops
        // the loop.
        start = end + 1;
    }
    return strings;
}

}  // namespace vexa::registry
