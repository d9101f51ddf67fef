/*
 * Compares UTF-8 text without regard to case by mapping letters to their uppercase form, one code
 * point to one. Strings are decoded, folded and encoded again, and two are equal when their folded
 * forms match. Code points outside the handled ranges stay as they are.
 */
#include "case_folding.h"

#include "wide_text.h"

namespace vexa::text {
namespace {

bool inRange(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

// Latin Extended-A pairs letters as upper/lower; the block switches between
// "upper at even" and "upper at odd" code points.
char32_t foldLatinExtendedA(char32_t c) {
    // These do not follow the pairing: clearing the low bit of 0x131, for example, would merge it
    // with 0x130.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) {
        return c;
    }
    const bool upperAtEven = inRange(c, 0x100, 0x137) || inRange(c, 0x14A, 0x177);
    if (upperAtEven) {
        return c & ~char32_t{1};
    }
    // The uppercase partner of 0xFF, not of a neighbour.
    if (c == 0x178) {
        return c;
    }
    // U+0139–U+0148 and U+0179–U+017E: upper at odd code points.
    return (c & 1) ? c : c - 1;
}

char32_t foldGreek(char32_t c) {
    if (inRange(c, 0x3B1, 0x3C1) || inRange(c, 0x3C3, 0x3CB)) {
        return c - 0x20;
    }
    switch (c) {
        // Subtracting 0x20 would give 0x3A2, which is no letter.
        case 0x3C2:
            return 0x3A3;  // final sigma
        case 0x3AC:
            return 0x386;
        case 0x3AD:
        case 0x3AE:
        case 0x3AF:
            return c - 0x25;
        case 0x3CC:
            return 0x38C;
        case 0x3CD:
        case 0x3CE:
            return c - 0x3F;
        default:
            return c;
    }
}

}  // namespace

char32_t foldCodePoint(char32_t c) {
    if (inRange(c, 'a', 'z')) {
        return c - 0x20;
    }
    if (c < 0xE0) {
        return c;
    }
    if (c <= 0xFE) {
        // 0xF7 is the division sign; shifting it would turn it into the multiplication sign, 0xD7.
        return c == 0xF7 ? c : c - 0x20;
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if (c <= 0x17F) {
        return foldLatinExtendedA(c);
    }
    if (inRange(c, 0x386, 0x3CE)) {
        return foldGreek(c);
    }
    if (inRange(c, 0x430, 0x44F)) {
        return c - 0x20;
    }
    if (inRange(c, 0x450, 0x45F)) {
        return c - 0x50;
    }
    if (inRange(c, 0xFF41, 0xFF5A)) {
        return c - 0x20;
    }
    return c;
}

std::string foldCase(std::string_view utf8) {
    std::u32string codePoints = decodeUtf8(utf8);
    for (char32_t& c : codePoints) {
        c = foldCodePoint(c);
    }
    return encodeUtf8(codePoints);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return foldCase(a) == foldCase(b);
}

}  // namespace vexa::text
