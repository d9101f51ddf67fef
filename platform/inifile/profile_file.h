// Integer settings from INI files with the results of GetPrivateProfileIntW.
//
// File: UTF-8 (a UTF-8 byte-order mark is skipped) or, when it starts with the
// UTF-16LE byte-order mark, UTF-16LE. Lines end with LF, CR LF or CR. Each line
// is trimmed of spaces and tabs; a line starting with ';' is a comment; a line
// starting with '[' opens the section named up to ']' (trimmed); any other line
// in a section is an entry "key = value" (key and value trimmed; a line
// without '=' is a key with an empty value). Lines before the first section
// belong to none. A value enclosed in matching double or single quotes loses
// them.
//
// Lookup: section and key names compare without regard to case
// (case_folding.h). The first entry with the key, in file order, among all
// sections of that name wins. An absent file (or one that cannot be read),
// section or key, or an empty value, gives the default.
//
// Number: optional '+' or '-', then decimal digits, or hexadecimal after "0x",
// octal after "0o", binary after "0b" (prefixes in either case); reading stops
// at the first character that is not a digit of the base ("12 seconds" is 12);
// no digits at all gives 0. The result wraps modulo 2^32, and a negative
// number is returned in two's complement ("-1" is 0xFFFFFFFF), as the Windows
// function returns UINT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::inifile {

// GetPrivateProfileIntW(section, key, defaultValue, filePath), UTF-8 names.
std::uint32_t readProfileInt(std::string_view section, std::string_view key,
                             std::int32_t defaultValue, const std::string& filePath);

// The same in the service's wide text.
std::uint32_t readProfileInt(std::wstring_view section, std::wstring_view key,
                             std::int32_t defaultValue, std::wstring_view filePath);

}  // namespace vexa::inifile
