/*
 * Builds, checks and stores ICC version 4 display profiles. LittleCMS lays out the tags, most of
 * them encoded here byte by byte, and the saved bytes are then patched with the date, header
 * fields and profile ID. Validation reads the finished bytes back, partly directly and partly
 * through LittleCMS, and collects findings by severity. Writing ties these together: build,
 * validate, report to standard error, then replace the file atomically. ICC data is big-endian, so
 * numbers pass through the same few byte helpers.
 */
#include "icc_profile.h"

#include <lcms2.h>
#include <md5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "files/atomic_file.h"
#include "matrix.h"
#include "text/wide_text.h"

namespace vexhue {
namespace {

// The D50 white of the profile connection space: the goal of the adaptation and the reference for
// the checks.
constexpr Xyz kD50{0.9642f, 1.0f, 0.8249f};

// Header offsets (ICC.1).
constexpr size_t kPreferredCmm = 4;
constexpr size_t kPlatform = 40;
constexpr size_t kFlags = 44;
constexpr size_t kManufacturer = 48;
constexpr size_t kModel = 52;
constexpr size_t kAttributes = 56;
constexpr size_t kRenderingIntent = 64;
constexpr size_t kCreator = 80;
constexpr size_t kProfileId = 84;
constexpr size_t kHeaderSize = 128;

using Bytes = std::vector<std::uint8_t>;

// Lets the handle close the profile on every return path; `unique_ptr` does not call it for a null
// handle.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

// Most significant byte first, whatever the machine's order: 0x53494343 is stored as 53 49 43 43.
// The four bytes must already exist in `b`.
void putU32(Bytes& b, size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[offset + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
}

// The inverse of `putU32`. It does not check the length, so callers make sure that four bytes
// follow `offset`.
std::uint32_t getU32(const Bytes& b, size_t offset) {
    return (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) |
           (std::uint32_t{b[offset + 2]} << 8) | b[offset + 3];
}

void appendU32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    putU32(b, b.size() - 4, v);
}

// A tag's type signature and its four reserved bytes.
Bytes tagHeader(std::uint32_t type) {
    Bytes b;
    appendU32(b, type);
    appendU32(b, 0);
    return b;
}

// Eight header bytes and three 4-byte numbers make 20 bytes, the least that `xyzValue` accepts.
Bytes xyzTag(const Xyz& v) {
    Bytes b = tagHeader(cmsSigXYZType);
    for (const float c : v) {
        appendU32(b, static_cast<std::uint32_t>(toS15Fixed16(c)));
    }
    return b;
}

// Nine numbers after the header, 44 bytes in all, in the row order of the matrix.
Bytes s15Fixed16ArrayTag(const std::array<float, 9>& values) {
    Bytes b = tagHeader(cmsSigS15Fixed16ArrayType);
    for (const float v : values) {
        appendU32(b, static_cast<std::uint32_t>(toS15Fixed16(v)));
    }
    return b;
}

// A one-entry curve: the exponent as u8Fixed8.
Bytes gammaCurveTag(float gamma) {
    Bytes b = tagHeader(cmsSigCurveType);
    appendU32(b, 1);
    // Gamma 2.2 gives 563.2, rounded to 563 and stored as 02 33, which reads back as about 2.199;
    // 2.6 gives 666, stored as 02 9A.
    const auto fixed = static_cast<std::uint16_t>(std::lround(static_cast<double>(gamma) * 256.0));
    b.push_back(static_cast<std::uint8_t>(fixed >> 8));
    b.push_back(static_cast<std::uint8_t>(fixed & 0xFF));
    return b;  // 14 bytes; the tag table's size excludes the padding to the next tag
}

// Makes absolute XYZ relative to the luminance; `d` must not be zero.
Xyz dividedBy(const Xyz& v, float d) {
    return {v[0] / d, v[1] / d, v[2] / d};
}

Xyz multiply(const std::array<float, 9>& m, const Xyz& v) {
    const Matrix r = product(Matrix{{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}},
                             Matrix{{v[0]}, {v[1]}, {v[2]}});
    return {r(0, 0), r(1, 0), r(2, 0)};
}

bool writeTextTag(cmsHPROFILE profile, cmsTagSignature sig, const std::string& text) {
    // Each character (UTF-8, the system's code page) as one 16-bit unit;
    // characters beyond 16 bits become U+FFFD.
    std::wstring wide = vexa::text::wideFromUtf8(text);
    for (wchar_t& c : wide) {
        if (static_cast<std::uint32_t>(c) > 0xFFFF) {
            c = 0xFFFD;
        }
    }
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    const bool ok = mlu != nullptr && cmsMLUsetWide(mlu, "en", "US", wide.c_str()) &&
                    cmsWriteTag(profile, sig, mlu);
    // Freed on success and failure alike, since LittleCMS keeps its own copy of a written tag.
    cmsMLUfree(mlu);
    return ok;
}

bool writeRawTag(cmsHPROFILE profile, cmsTagSignature sig, const Bytes& data) {
    return cmsWriteRawTag(profile, sig, data.data(), static_cast<cmsUInt32Number>(data.size()));
}

// ICC.1 profile ID: MD5 of the whole profile with the flags, the rendering
// intent and the ID itself taken as zero.
std::array<std::uint8_t, 16> profileId(const Bytes& profile) {
    // Works on a copy, so the caller's bytes stay intact. Clearing the ID field lets the same
    // function compute a new ID and verify one already stored.
    Bytes copy = profile;
    std::memset(&copy[kFlags], 0, 4);
    std::memset(&copy[kRenderingIntent], 0, 4);
    std::memset(&copy[kProfileId], 0, 16);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, copy.data(), copy.size());
    std::array<std::uint8_t, 16> digest{};
    MD5Final(digest.data(), &ctx);
    return digest;
}

// The header fields LittleCMS fills with its own values.
void patchHeader(Bytes& profile) {
    putU32(profile, kPreferredCmm, 0x53494343);  // 'SICC'
    putU32(profile, kPlatform, cmsSigMicrosoft);
    putU32(profile, kFlags, 0);
    putU32(profile, kManufacturer, 0);
    putU32(profile, kModel, 0);
    putU32(profile, kAttributes, 0);
    putU32(profile, kAttributes + 4, 0);
    putU32(profile, kRenderingIntent, 0);
    putU32(profile, kCreator, 0x56455841);  // 'VEXA'
    // Comes after the other fields because the digest covers them; a header change made later
    // would invalidate the ID.
    const auto id = profileId(profile);
    std::memcpy(&profile[kProfileId], id.data(), id.size());
}

}  // namespace

// Signed fixed point with 16 fraction bits: 0.9642 times 65536 is 63189.8, rounded to 63190 or
// 0xF6D6. The clamp comes before the scaling so that the product fits 32 bits. `fmax` drops a NaN
// in favour of the limit, so NaN becomes -32768.
std::int32_t toS15Fixed16(float value) {
    const double clamped = std::fmin(std::fmax(static_cast<double>(value), -32768.0), 32767.0);
    return static_cast<std::int32_t>(std::round(clamped * 65536.0));
}

// Returns the matrix, in row order, that moves colours seen under `white` to D50. Only the ratios
// of `white` count, as it is first scaled to Y = 1; its Y must therefore not be zero.
std::array<float, 9> bradfordToD50(const Xyz& white) {
    const Xyz wn{white[0] / white[1], white[1] / white[1], white[2] / white[1]};
    const float b[3][3] = {
        {0.8951f, 0.2664f, -0.1614f}, {-0.7502f, 1.7135f, 0.0367f}, {0.0389f, -0.0685f, 1.0296f}};
    const Matrix bradford{
        {b[0][0], b[0][1], b[0][2]}, {b[1][0], b[1][1], b[1][2]}, {b[2][0], b[2][1], b[2][2]}};
    // Rounded constants, not computed from `bradford`, so the adapted white comes close to `kD50`
    // without having to match it to the last digit.
    const Matrix inverseBradford{{0.986993f, -0.147054f, 0.159963f},
                                 {0.432305f, 0.51836f, 0.0492912f},
                                 {-0.00852866f, 0.0400428f, 0.968487f}};
    // In the cone space of the Bradford matrix the adaptation is one factor per channel: the D50
    // response over that of the given white. If `white` is already D50, all three factors are 1.
    Matrix gains(3, 3, 0.0f);
    for (int k = 0; k < 3; ++k) {
        const float towardsD50 = b[k][0] * kD50[0] + b[k][1] * kD50[1] + b[k][2] * kD50[2];
        const float fromWhite = b[k][0] * wn[0] + b[k][1] * wn[1] + b[k][2] * wn[2];
        gains(k, k) = towardsD50 / fromWhite;
    }
    // Read from right to left: XYZ to cone responses, scaling, then back to XYZ.
    const Matrix cat = product(product(inverseBradford, gains), bradford);
    std::array<float, 9> rows{};
    for (std::uint32_t i = 0; i < 9; ++i) {
        // Flattens by rows: i = 5 takes row 1, column 2.
        rows[i] = cat(i / 3, i % 3);
    }
    return rows;
}

// Returns the finished bytes, or an empty vector when LittleCMS cannot create the profile, write a
// tag or save it. `primaries` holds absolute XYZ, and the Y of its white must not be zero because
// everything is divided by it.
std::vector<std::uint8_t> buildIccProfile(const std::string& description,
                                          const std::string& copyright,
                                          const AbsolutePrimaries& primaries,
                                          const std::array<float, 3>& gamma, std::time_t created) {
    ProfileHandle handle(cmsCreateProfilePlaceholder(nullptr));
    cmsHPROFILE profile = handle.get();
    if (profile == nullptr) {
        return {};
    }
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);

    // The same matrix adapts the white and the three colorants and is stored in its own tag, so a
    // reader can undo the adaptation.
    const std::array<float, 9> cat = bradfordToD50(primaries.white);
    const float luminance = primaries.white[1];
    // The chain stops at the first tag that fails. White and colorants are divided by the
    // luminance before adaptation: with a white Y of 400, a green Y of 280 becomes 0.7. The
    // luminance tag keeps the undivided, unadapted white, so the absolute level is not lost.
    const bool tagsWritten =
        writeTextTag(profile, cmsSigProfileDescriptionTag, description) &&
        writeTextTag(profile, cmsSigCopyrightTag, copyright) &&
        writeRawTag(profile, cmsSigMediaWhitePointTag,
                    xyzTag(multiply(cat, dividedBy(primaries.white, luminance)))) &&
        writeRawTag(profile, cmsSigMediaBlackPointTag, xyzTag({0, 0, 0})) &&
        writeRawTag(profile, cmsSigChromaticAdaptationTag, s15Fixed16ArrayTag(cat)) &&
        writeRawTag(profile, cmsSigRedColorantTag,
                    xyzTag(multiply(cat, dividedBy(primaries.red, luminance)))) &&
        writeRawTag(profile, cmsSigGreenColorantTag,
                    xyzTag(multiply(cat, dividedBy(primaries.green, luminance)))) &&
        writeRawTag(profile, cmsSigBlueColorantTag,
                    xyzTag(multiply(cat, dividedBy(primaries.blue, luminance)))) &&
        writeRawTag(profile, cmsSigLuminanceTag, xyzTag(primaries.white)) &&
        writeRawTag(profile, cmsSigRedTRCTag, gammaCurveTag(gamma[0])) &&
        writeRawTag(profile, cmsSigGreenTRCTag, gammaCurveTag(gamma[1])) &&
        writeRawTag(profile, cmsSigBlueTRCTag, gammaCurveTag(gamma[2]));
    if (!tagsWritten) {
        return {};
    }

    // The date in an ICC header is in UTC, hence `gmtime_r` and not local time.
    struct tm utc {};
    gmtime_r(&created, &utc);
    // LittleCMS stamps the header with the time the placeholder was created;
    // the creation date below is set from `created` instead.
    cmsUInt32Number size = 0;
    // With a null buffer this call only reports the size needed; the second call fills the buffer.
    // The size test guarantees that the fixed header offsets patched below exist.
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < kHeaderSize) {
        return {};
    }
    Bytes bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
        return {};
    }
    // `tm_year` counts from 1900 and `tm_mon` from 0, while the header wants the full year and
    // months from 1.
    const std::uint16_t date[6] = {
        static_cast<std::uint16_t>(utc.tm_year + 1900), static_cast<std::uint16_t>(utc.tm_mon + 1),
        static_cast<std::uint16_t>(utc.tm_mday),        static_cast<std::uint16_t>(utc.tm_hour),
        static_cast<std::uint16_t>(utc.tm_min),         static_cast<std::uint16_t>(utc.tm_sec)};
    // Six 16-bit numbers fill bytes 24 to 35; the last, the seconds, goes to 34 and 35.
    for (int i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = static_cast<std::uint8_t>(date[i] >> 8);
        bytes[25 + 2 * i] = static_cast<std::uint8_t>(date[i] & 0xFF);
    }
    // Must follow the date, because the profile ID computed inside covers those bytes as well.
    patchHeader(bytes);
    return bytes;
}

}  // namespace vexhue

namespace vexhue {
namespace {

// Gathers the results of all checks: `status` keeps the highest severity seen, and `report` has
// one line per finding in the order found. A warning after an error therefore leaves the status at
// 3.
struct Findings {
    int status = 0;
    std::string report;

    void add(int severity, const std::string& text) {
        status = std::max(status, severity);
        static const char* const kPrefix[] = {"", "Warning! - ", "NonCompliant! - ", "Error! - "};
        // The severity is used directly as an index, so it must be 0 to 3 and the table must
        // follow the order of the constants below.
        report += kPrefix[severity] + text + "\n";
    }
};

constexpr int kWarning = 1;
constexpr int kNonCompliant = 2;
constexpr int kError = 3;

std::string signatureText(std::uint32_t sig) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(sig >> (24 - 8 * i));
        text[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// The first call asks only for the size, which is 0 for a missing tag. A missing tag and a failed
// read both come back as empty data.
Bytes rawTag(cmsHPROFILE profile, cmsTagSignature sig) {
    const cmsUInt32Number size = cmsReadRawTag(profile, sig, nullptr, 0);
    Bytes data(size);
    if (size > 0 && cmsReadRawTag(profile, sig, data.data(), size) != size) {
        data.clear();
    }
    return data;
}

// Empty for data that is too short or of another type, so callers can leave out checks that need
// the value. The numbers start at byte 8, after signature and reserved bytes.
std::optional<Xyz> xyzValue(const Bytes& tag) {
    if (tag.size() < 20 || getU32(tag, 0) != cmsSigXYZType) {
        return std::nullopt;
    }
    Xyz v{};
    for (int i = 0; i < 3; ++i) {
        // The cast to a signed type comes before the division so that negative coordinates
        // survive: 0xFFFF0000 reads as -1, not 65535.
        v[i] = static_cast<float>(static_cast<std::int32_t>(getU32(tag, 8 + 4 * i)) / 65536.0);
    }
    return v;
}

bool near(const Xyz& a, const Xyz& b, float tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(a[i] - b[i]) > tolerance) {
            return false;
        }
    }
    return true;
}

// Reads fixed offsets without testing the length; `validateIccProfile` first makes sure that all
// 128 header bytes are there.
void checkHeader(const Bytes& bytes, Findings& f) {
    if (getU32(bytes, 0) != bytes.size()) {
        f.add(kError, "Profile size field does not match the profile's length.");
    }
    if (getU32(bytes, 36) != cmsMagicNumber) {
        f.add(kError, "Missing 'acsp' profile file signature.");
    }
    // Byte 8 holds the major version alone, so 4.3 and other version 4 profiles pass.
    if (bytes[8] != 4) {
        f.add(kError, "Profile version is not 4.");
    }
    if (getU32(bytes, 12) != cmsSigDisplayClass || getU32(bytes, 16) != cmsSigRgbData ||
        getU32(bytes, 20) != cmsSigXYZData) {
        f.add(kError, "Not an RGB display profile with an XYZ connection space.");
    }
    const Xyz illuminant{
        static_cast<float>(static_cast<std::int32_t>(getU32(bytes, 68)) / 65536.0),
        static_cast<float>(static_cast<std::int32_t>(getU32(bytes, 72)) / 65536.0),
        static_cast<float>(static_cast<std::int32_t>(getU32(bytes, 76)) / 65536.0)};
    // Allows a difference of about two fixed-point steps, enough for a differently rounded D50.
    if (!near(illuminant, kD50, 2.0f / 65536)) {
        f.add(kNonCompliant, "Header illuminant is not D50.");
    }
    std::array<std::uint8_t, 16> stored{};
    std::memcpy(stored.data(), &bytes[kProfileId], 16);
    if (stored == std::array<std::uint8_t, 16>{}) {
        f.add(kWarning, "Profile ID not calculated.");
    } else if (stored != profileId(bytes)) {
        // The digest is recomputed from the bytes as they stand, so any change made after
        // `patchHeader` to a field the ID covers shows up here.
        f.add(kError, "Profile ID does not match the profile's MD5 digest.");
    }
}

void checkTags(cmsHPROFILE profile, Findings& f) {
    // `types` lists the accepted tag types; a second entry of 0 means there is no alternative.
    struct Required {
        cmsTagSignature sig;
        std::uint32_t types[2];
        int severityWhenMissing;
    };
    const Required required[] = {
        {cmsSigProfileDescriptionTag, {cmsSigMultiLocalizedUnicodeType, 0}, kError},
        {cmsSigCopyrightTag, {cmsSigMultiLocalizedUnicodeType, 0}, kError},
        {cmsSigMediaWhitePointTag, {cmsSigXYZType, 0}, kError},
        {cmsSigChromaticAdaptationTag, {cmsSigS15Fixed16ArrayType, 0}, kNonCompliant},
        {cmsSigRedColorantTag, {cmsSigXYZType, 0}, kError},
        {cmsSigGreenColorantTag, {cmsSigXYZType, 0}, kError},
        {cmsSigBlueColorantTag, {cmsSigXYZType, 0}, kError},
        {cmsSigRedTRCTag, {cmsSigCurveType, cmsSigParametricCurveType}, kError},
        {cmsSigGreenTRCTag, {cmsSigCurveType, cmsSigParametricCurveType}, kError},
        {cmsSigBlueTRCTag, {cmsSigCurveType, cmsSigParametricCurveType}, kError},
    };
    for (const auto& r : required) {
        const std::string name = signatureText(r.sig);
        if (!cmsIsTag(profile, r.sig)) {
            f.add(r.severityWhenMissing, "Required tag '" + name + "' is missing.");
            // Without the tag there is no type to test, so one finding is enough.
            continue;
        }
        const Bytes data = rawTag(profile, r.sig);
        const std::uint32_t type = data.size() >= 8 ? getU32(data, 0) : 0;
        // Type 0 is refused separately; otherwise a tag too short to carry a type would match the
        // 0 that fills an unused second entry.
        if (type == 0 || (type != r.types[0] && type != r.types[1])) {
            f.add(kError, "Tag '" + name + "' has the wrong type '" + signatureText(type) + "'.");
        }
    }

    const auto white = xyzValue(rawTag(profile, cmsSigMediaWhitePointTag));
    // A missing or unreadable white was already reported by the loop above, so only a readable one
    // is compared.
    if (white && !near(*white, kD50, 0.001f)) {
        f.add(kNonCompliant, "Media white point of a display profile is not D50.");
    }
    const auto red = xyzValue(rawTag(profile, cmsSigRedColorantTag));
    const auto green = xyzValue(rawTag(profile, cmsSigGreenColorantTag));
    const auto blue = xyzValue(rawTag(profile, cmsSigBlueColorantTag));
    // Full red, green and blue together should give white. The tolerance of 0.01 is wider than
    // that for D50, and a miss is only a warning.
    if (white && red && green && blue) {
        const Xyz sum{(*red)[0] + (*green)[0] + (*blue)[0], (*red)[1] + (*green)[1] + (*blue)[1],
                      (*red)[2] + (*green)[2] + (*blue)[2]};
        if (!near(sum, *white, 0.01f)) {
            f.add(kWarning, "Colorant tags do not add up to the media white point.");
        }
    }
    const auto luminance = xyzValue(rawTag(profile, cmsSigLuminanceTag));
    if (luminance && (*luminance)[1] <= 0.0f) {
        f.add(kWarning, "Luminance is not positive.");
    }
}

}  // namespace

// Runs all checks it can instead of stopping at the first finding. Only data shorter than a header
// ends it early, as the header checks could not read their fields.
IccValidation validateIccProfile(const std::vector<std::uint8_t>& bytes) {
    Findings f;
    if (bytes.size() < kHeaderSize) {
        f.add(kError, "Profile is shorter than its header.");
        return {f.status, f.report};
    }
    checkHeader(bytes, f);
    ProfileHandle profile(
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile) {
        f.add(kError, "Profile cannot be parsed.");
    } else {
        // The tag checks need a profile LittleCMS has opened; the header checks above work on the
        // bytes and run in either case.
        checkTags(profile.get(), f);
    }
    return {f.status, f.report};
}

// False means that building or replacing the file failed. Findings of the validation are printed
// but change neither the return value nor whether the file is written.
bool writeIccProfile(const std::string& path, const std::string& description,
                     const std::string& copyright, const AbsolutePrimaries& primaries,
                     const std::array<float, 3>& gamma) {
    const Bytes profile =
        buildIccProfile(description, copyright, primaries, gamma, std::time(nullptr));
    // Returns before the replacement, so a failed build leaves an existing file at `path` as it
    // was.
    if (profile.empty()) {
        return false;
    }
    const IccValidation validation = validateIccProfile(profile);
    static const char* const kStatusLine[] = {"", "Profile validation warning",
                                              "Profile non compliancy", "Profile Error"};
    if (validation.status > 0) {
        // The status picks the headline, so the table must follow the severity order; entry 0 is
        // not reached because of the test above.
        std::fprintf(stderr, "%s\n%s", kStatusLine[validation.status], validation.report.c_str());
        std::fflush(stderr);
    }
    return vexa::replaceFileAtomically(path, profile, 0644);
}

}  // namespace vexhue
