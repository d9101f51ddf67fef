/*
 * Converts between UTF-8, UTF-16 and wchar_t text by way of UTF-32: one step turns the source into
 * code points, a second writes them in the target form, and the public conversions chain the two.
 * Bad input is not reported to the caller but becomes U+FFFD. The UTF-8 and UTF-16 decoders join
 * surrogate pairs as they append; wide text passes through unjoined, and its pairs are joined in
 * encodeUtf8 or written as the two UTF-16 units they already are.
 */
#include "wide_text.h"

namespace vexa::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Needs `high` in D800–DBFF and `low` in DC00–DFFF, which both callers check first. D83D and DE00
// give 0x10000 + 0xF400 + 0x200 = 0x1F600.
char32_t joinSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends `c`, joining it with a high surrogate just before it: UTF-16 text
// has one spelling for a character above U+FFFF, so its UTF-8 forms must too.
void appendJoined(std::u32string& out, char32_t c) {
    // A joined character lies above U+FFFF and is no longer a high surrogate, so a second low
    // surrogate after it is kept on its own.
    if (isLowSurrogate(c) && !out.empty() && isHighSurrogate(out.back())) {
        out.back() = joinSurrogates(out.back(), c);
    } else {
        out.push_back(c);
    }
}

// Length of the sequence that starts with `lead`, 0 for a byte that cannot lead.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 could begin only overlong forms of ASCII; leaving them out means a 2-byte result
    // needs no minimum check later.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

std::u32string codePointsOfWide(std::wstring_view wide) {
    std::u32string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::wstring wideOfCodePoints(std::u32string_view codePoints) {
    return std::wstring(codePoints.begin(), codePoints.end());
}

std::u16string utf16OfCodePoints(std::u32string_view codePoints) {
    std::u16string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        if (c > 0x10FFFF) {
            c = kReplacement;
        }
        if (c >= 0x10000) {
            // The 20 bits left after the subtraction are split ten and ten: U+1F3A8 leaves 0xF3A8,
            // which gives D83C and DFA8.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace

std::u32string decodeUtf8(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = sequenceLength(lead);
        if (length == 1) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // With length 0 this value goes unused, since `complete` is then false.
        char32_t c = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        size_t n = 1;
        for (; length != 0 && n < length && i + n < utf8.size(); ++n) {
            const auto next = static_cast<unsigned char>(utf8[i + n]);
            if ((next & 0xC0) != 0x80) {
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        const bool complete = length != 0 && n == length;
        // E0 80 AF has the right shape but decodes to 0x2F, below the 0x800 where three bytes
        // become necessary, so it is refused.
        const bool shortest =
            (length == 3 && c >= 0x800) || (length == 4 && c >= 0x10000) || length == 2;
        if (complete && shortest && c <= 0x10FFFF) {
            appendJoined(out, c);
            i += length;
        } else {
            out.push_back(kReplacement);
            // Skipping a single byte lets a valid character right after a broken sequence be
            // found: E2 82 'z' gives two U+FFFD and then 'z'.
            ++i;
        }
    }
    return out;
}

std::string encodeUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (size_t i = 0; i < codePoints.size(); ++i) {
        char32_t c = codePoints[i];
        // Without this step a pair held in wide text would come out as two 3-byte sequences, a
        // second spelling of the same name. `++i` also consumes the low half.
        if (isHighSurrogate(c) && i + 1 < codePoints.size() && isLowSurrogate(codePoints[i + 1])) {
            c = joinSurrogates(c, codePoints[++i]);
        }
        if (c > 0x10FFFF) {
            c = kReplacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring wideFromUtf8(std::string_view utf8) {
    return wideOfCodePoints(decodeUtf8(utf8));
}

std::string utf8FromWide(std::wstring_view wide) {
    return encodeUtf8(codePointsOfWide(wide));
}

std::u16string utf16FromUtf8(std::string_view utf8) {
    return utf16OfCodePoints(decodeUtf8(utf8));
}

std::u16string utf16FromWide(std::wstring_view wide) {
    return utf16OfCodePoints(codePointsOfWide(wide));
}

std::u32string decodeUtf16(std::u16string_view units) {
    std::u32string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        appendJoined(out, units[i]);
    }
    return out;
}

std::string utf8FromUtf16(std::u16string_view units) {
    return encodeUtf8(decodeUtf16(units));
}

std::wstring wideFromUtf16(std::u16string_view units) {
    return wideOfCodePoints(decodeUtf16(units));
}

}  // namespace vexa::text
