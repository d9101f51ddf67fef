// Registry values as the command line shows and takes them: type names, data
// printed the way the Windows registry console tool prints it, and data text
// turned into the byte image of a type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "registry/registry.h"
#include "registry/value_images.h"

namespace vexareg {

using vexa::registry::Bytes;
using vexa::registry::DWORD;

// "REG_SZ" for 1 and so on; an unknown type number prints as "0x1234".
std::string typeName(DWORD type);

// The type of a name given to /t (case-insensitive): REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ, REG_DWORD, REG_DWORD_LITTLE_ENDIAN, REG_DWORD_BIG_ENDIAN,
// REG_QWORD, REG_BINARY, REG_NONE.
std::optional<DWORD> typeFromName(std::string_view name);

// The data column of a value line: strings as text, REG_MULTI_SZ joined with
// "\0", numbers as 0x-prefixed lower-case hex, anything else (and numbers of
// the wrong size) as upper-case hex bytes.
std::string formatData(DWORD type, const Bytes& image);

// The byte image of /d text for a type, or nullopt with `problem` set when the
// text does not fit the type. Numbers are decimal or 0x-prefixed hex, binary
// data an even number of hex digits, REG_MULTI_SZ items separated by
// `separator` (by default the two characters "\0"); no data gives the empty
// string, 0, no bytes or the empty list.
std::optional<Bytes> parseData(DWORD type, const std::optional<std::string>& data,
                               std::string_view separator, std::string& problem);

}  // namespace vexareg
