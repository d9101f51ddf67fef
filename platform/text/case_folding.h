// Case-insensitive comparison of names, as the registry and INI files compare
// key, value, section and entry names.
//
// Names are compared by their upper-case form, one code point at a time (no
// expansions such as "ß" → "SS"). Letters folded: ASCII; Latin-1 (à–þ except
// ÷, and ÿ → Ÿ); Latin Extended-A (U+0100–U+017F, except ı, İ and ſ, which
// keep their identity); basic Greek with its accented vowels and final sigma;
// Cyrillic U+0400–U+045F; full-width Latin (U+FF41–U+FF5A). Every other code
// point compares exactly.
#pragma once

#include <string>
#include <string_view>

namespace vexa::text {

// The upper-case form of one code point under the rules above.
char32_t foldCodePoint(char32_t c);

// UTF-8 text in its folded (upper-case) form: two names are equal without
// regard to case exactly when their folded forms are equal byte for byte.
std::string foldCase(std::string_view utf8);

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace vexa::text
