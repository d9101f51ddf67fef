// Conversions between the text forms the system meets: UTF-8 (file names,
// command lines, the settings database), wide text (wchar_t, 32-bit code
// points on Linux, the service's native form) and UTF-16 (the registry's
// string byte images, as on Windows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::text {

// Surrogates: UTF-16 text, the registry's own form, spells a character above
// U+FFFF in one way only, as a pair. So every conversion here joins a high
// surrogate directly followed by a low one into that character, whether the
// two come as 3-byte UTF-8 sequences, as wide characters or as UTF-16 units;
// "A\xED\xA0\xBD\xED\xB8\x80" and "A\xF0\x9F\x98\x80" are one name. A
// surrogate that is not part of such a pair is kept as its own value, in
// UTF-8 in the 3-byte form, so names taken from UTF-16 keep their identity.

// Code points of UTF-8 text; each byte that does not start a valid, shortest
// sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view utf8);

// UTF-8 of code points; a value above U+10FFFF becomes U+FFFD.
std::string encodeUtf8(std::u32string_view codePoints);

std::wstring wideFromUtf8(std::string_view utf8);
std::string utf8FromWide(std::wstring_view wide);

// UTF-16 code units of code points (pairs above U+FFFF, lone surrogates kept).
std::u16string utf16FromUtf8(std::string_view utf8);
std::u16string utf16FromWide(std::wstring_view wide);

// Code points of UTF-16 units: valid pairs are joined, a lone surrogate is kept
// as its own value.
std::u32string decodeUtf16(std::u16string_view units);
std::string utf8FromUtf16(std::u16string_view units);
std::wstring wideFromUtf16(std::u16string_view units);

}  // namespace vexa::text
