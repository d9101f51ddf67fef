// Reads the serialised profile byte by byte, independently of LittleCMS.
#include "icc_profile.h"

#include "file_contents.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>
#include <md5.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace vexhue {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each byte is widened to 32 bits before the shift, because a plain int would overflow for a top
// byte of 0x80 or more. The caller keeps o + 3 inside the buffer.
std::uint32_t be32(const Bytes& b, size_t o) {
    return (std::uint32_t{b[o]} << 24) | (std::uint32_t{b[o + 1]} << 16) |
           (std::uint32_t{b[o + 2]} << 8) | b[o + 3];
}
std::string sig(const Bytes& b, size_t o) {
    return std::string(b.begin() + o, b.begin() + o + 4);
}
// The cast to a signed integer comes before the division, so negative numbers survive: 0xFFFF8000
// becomes -32768 and then -0.5.
double s15(const Bytes& b, size_t o) {
    return static_cast<std::int32_t>(be32(b, o)) / 65536.0;
}

struct Tag {
    std::string name;
    size_t offset;
    size_t size;
};

// The table follows the 128-byte header: a count, then 12-byte entries of signature, offset and
// size. Entry 2, for example, starts at 132 + 24 = 156. Offsets count from the start of the
// profile.
std::vector<Tag> tagTable(const Bytes& b) {
    std::vector<Tag> tags;
    const std::uint32_t count = be32(b, 128);
    for (std::uint32_t i = 0; i < count; ++i) {
        const size_t e = 132 + 12 * i;
        tags.push_back({sig(b, e), be32(b, e + 4), be32(b, e + 8)});
    }
    return tags;
}

// Red, green and blue add up to the white exactly, for example 63.78 + 214.56 + 21.66 = 300 in Y.
// The colorant checks below depend on this, so change the four rows together.
const AbsolutePrimaries kPanel{{123.72f, 63.78f, 5.79f},
                               {107.28f, 214.56f, 35.76f},
                               {54.15f, 21.66f, 285.15f},
                               {285.15f, 300.0f, 326.7f}};

// Every test gets a freshly built profile and an index of its tags by name. A failed size
// assertion in SetUp keeps the test body from running on a profile without a tag table.
class IccProfileTest : public testing::Test {
  protected:
    void SetUp() override {
        profile_ = buildIccProfile("Panel_sRGB", "Copyright (c) 2026 Vexa", kPanel,
                                   {2.2f, 2.2f, 2.6f}, 1765800000 /* 2025-12-15 12:00:00 */);
        ASSERT_GT(profile_.size(), 128u);
        for (const auto& t : tagTable(profile_)) {
            tags_[t.name] = t;
        }
    }

    // The data starts 8 bytes in, after the type signature and four reserved bytes, and three
    // 4-byte numbers make the size 20. Looking the tag up with at() throws if it is absent, where
    // operator[] would insert an empty entry pointing at offset 0.
    std::array<double, 3> xyz(const std::string& tag) {
        const size_t o = tags_.at(tag).offset;
        EXPECT_EQ(sig(profile_, o), "XYZ ");
        EXPECT_EQ(tags_.at(tag).size, 20u);
        return {s15(profile_, o + 8), s15(profile_, o + 12), s15(profile_, o + 16)};
    }

    Bytes profile_;
    std::map<std::string, Tag> tags_;
};

TEST_F(IccProfileTest, HeaderFields) {
    const Bytes& p = profile_;
    EXPECT_EQ(be32(p, 0), p.size());
    EXPECT_EQ(sig(p, 4), "SICC");
    EXPECT_EQ(be32(p, 8), 0x04300000u);
    EXPECT_EQ(sig(p, 12), "mntr");
    EXPECT_EQ(sig(p, 16), "RGB ");
    EXPECT_EQ(sig(p, 20), "XYZ ");
    // The creation time is six big-endian 16-bit fields in UTC, which is why the timestamp given
    // in SetUp reads as exactly noon.
    const std::uint16_t date[6] = {2025, 12, 15, 12, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ((p[24 + 2 * i] << 8) | p[25 + 2 * i], date[i]) << "date field " << i;
    }
    EXPECT_EQ(sig(p, 36), "acsp");
    EXPECT_EQ(sig(p, 40), "MSFT");
    // These words are the flags, manufacturer, model, the two halves of the device attributes and
    // the rendering intent, where 0 means perceptual.
    for (const size_t zero : {44, 48, 52, 56, 60, 64}) {
        EXPECT_EQ(be32(p, zero), 0u) << "offset " << zero;
    }
    EXPECT_NEAR(s15(p, 68), 0.9642, 1e-4);
    EXPECT_NEAR(s15(p, 72), 1.0, 1e-4);
    EXPECT_NEAR(s15(p, 76), 0.8249, 1e-4);
    EXPECT_EQ(sig(p, 80), "VEXA");
    // The check starts at 100 because bytes 84 to 99 hold the profile ID, which is not zero.
    for (size_t i = 100; i < 128; ++i) {
        EXPECT_EQ(p[i], 0) << "reserved byte " << i;
    }
}

TEST_F(IccProfileTest, ProfileIdIsTheMd5OfTheFinalBytes) {
    Bytes copy = profile_;
    // The ICC rules compute the ID with the flags, the rendering intent and the ID field itself
    // set to zero, so the digest is taken over a copy with those three ranges cleared.
    std::memset(&copy[44], 0, 4);
    std::memset(&copy[64], 0, 4);
    std::memset(&copy[84], 0, 16);
    std::uint8_t digest[16];
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, copy.data(), copy.size());
    MD5Final(digest, &ctx);
    EXPECT_EQ(std::memcmp(digest, &profile_[84], 16), 0);
}

TEST_F(IccProfileTest, TagsInOrderWithTheirTypes) {
    const auto tags = tagTable(profile_);
    // The order is compared as well as the set of tags, so adding or moving a tag in the builder
    // means editing this list.
    const char* order[] = {"desc", "cprt", "wtpt", "bkpt", "chad", "rXYZ",
                           "gXYZ", "bXYZ", "lumi", "rTRC", "gTRC", "bTRC"};
    ASSERT_EQ(tags.size(), std::size(order));
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(tags[i].name, order[i]);
        EXPECT_EQ(tags[i].offset % 4, 0u) << tags[i].name << " is 4-byte aligned";
        EXPECT_LE(tags[i].offset + tags[i].size, profile_.size());
    }
    EXPECT_EQ(sig(profile_, tags_["chad"].offset), "sf32");
}

TEST_F(IccProfileTest, TextTagsAreEnglishUsMluc) {
    struct Case {
        const char* tag;
        std::string text;
    };
    for (const Case& c : {Case{"desc", "Panel_sRGB"}, Case{"cprt", "Copyright (c) 2026 Vexa"}}) {
        SCOPED_TRACE(c.tag);
        // Offsets inside the tag count from its own start: record count at 8, record size at 12,
        // language and country at 16, then the text's length in bytes and its position.
        const size_t o = tags_[c.tag].offset;
        EXPECT_EQ(sig(profile_, o), "mluc");
        EXPECT_EQ(be32(profile_, o + 8), 1u) << "one record";
        EXPECT_EQ(be32(profile_, o + 12), 12u) << "record size";
        EXPECT_EQ(sig(profile_, o + 16), "enUS");
        const std::uint32_t length = be32(profile_, o + 20);
        const std::uint32_t start = be32(profile_, o + 24);
        std::string text;
        // The text is big-endian UTF-16, so "Panel_sRGB" takes 20 bytes. Writing the bound as i +
        // 1 < length also holds for a length of 0, where length - 1 would wrap around. Zero units
        // are dropped, so a stored terminator makes no difference.
        for (std::uint32_t i = 0; i + 1 < length; i += 2) {
            const unsigned unit = (profile_[o + start + i] << 8) | profile_[o + start + i + 1];
            if (unit != 0) {
                text.push_back(static_cast<char>(unit));
            }
        }
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(IccProfileTest, ColourTagsAreAdaptedToD50) {
    const auto wtpt = xyz("wtpt");
    EXPECT_NEAR(wtpt[0], 0.9642, 2e-4);
    EXPECT_NEAR(wtpt[1], 1.0, 2e-4);
    EXPECT_NEAR(wtpt[2], 0.8249, 2e-4);
    EXPECT_EQ(xyz("bkpt"), (std::array<double, 3>{0, 0, 0}));
    const auto lumi = xyz("lumi");
    EXPECT_NEAR(lumi[1], 300.0, 1e-4) << "luminance stays absolute";

    // The colorants add up to the adapted white, and chad maps the panel's
    // white onto D50.
    const auto r = xyz("rXYZ"), g = xyz("gXYZ"), b = xyz("bXYZ");
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r[i] + g[i] + b[i], wtpt[i], 1e-3);
    }
    const size_t chad = tags_["chad"].offset + 8;
    const auto cat = bradfordToD50(kPanel.white);
    for (int i = 0; i < 9; ++i) {
        // Compared as raw integers with no tolerance: the stored matrix must be the Bradford
        // result put through the same rounding, element by element in the same order.
        EXPECT_EQ(static_cast<std::int32_t>(be32(profile_, chad + 4 * i)), toS15Fixed16(cat[i]));
    }
    // sRGB red adapted from D65 to D50 (the usual Bradford-adapted value).
    EXPECT_NEAR(r[0], 0.4361, 2e-3);
    EXPECT_NEAR(r[1], 0.2225, 2e-3);
}

TEST_F(IccProfileTest, OneEntryCurvesHoldTheGammaAsU8Fixed8) {
    const char* trc[] = {"rTRC", "gTRC", "bTRC"};
    // The gamma is scaled by 256 and rounded to nearest: 2.2 gives 563.2, stored as 563 (0x0233),
    // and 2.6 gives 665.6, stored as 666 (0x029A).
    const std::uint16_t expected[] = {0x0233, 0x0233, 0x029A};  // 2.2, 2.2, 2.6
    for (int i = 0; i < 3; ++i) {
        const size_t o = tags_[trc[i]].offset;
        EXPECT_EQ(sig(profile_, o), "curv");
        // Twelve bytes of signature, reserved space and entry count plus one 2-byte entry make 14.
        // The next tag still starts on a multiple of four.
        EXPECT_EQ(tags_[trc[i]].size, 14u) << "the size excludes the padding";
        EXPECT_EQ(be32(profile_, o + 8), 1u);
        EXPECT_EQ((profile_[o + 12] << 8) | profile_[o + 13], expected[i]) << trc[i];
    }
}

TEST(IccProfileWhiteTest, WhitePointIsD50WhateverTheWhite) {
    const Xyz whites[] = {{95.047f, 100.0f, 108.883f},   // D65
                          {89.4587f, 100.0f, 95.4416f},  // DCI
                          {96.42f, 100.0f, 82.49f},      // D50 itself
                          {281.4f, 300.0f, 410.2f}};     // a bluish 300 cd/m2 panel
    for (const Xyz& white : whites) {
        // The factors in each coordinate add up to 1 (X: 0.4 + 0.35 + 0.25), so the colorants sum
        // to the white and validation has nothing to warn about, whichever white is used.
        const AbsolutePrimaries p{{white[0] * 0.4f, white[1] * 0.2f, white[2] * 0.02f},
                                  {white[0] * 0.35f, white[1] * 0.7f, white[2] * 0.1f},
                                  {white[0] * 0.25f, white[1] * 0.1f, white[2] * 0.88f},
                                  white};
        const Bytes profile = buildIccProfile("d", "c", p, {2.2f, 2.2f, 2.2f}, 0);
        for (const auto& t : tagTable(profile)) {
            if (t.name == "wtpt") {
                EXPECT_NEAR(s15(profile, t.offset + 8), 0.9642, 2e-4) << white[2];
                EXPECT_NEAR(s15(profile, t.offset + 12), 1.0, 2e-4);
                EXPECT_NEAR(s15(profile, t.offset + 16), 0.8249, 2e-4);
            }
        }
        EXPECT_EQ(validateIccProfile(profile).status, 0) << validateIccProfile(profile).report;
    }
}

TEST(IccFixedPointTest, S15Fixed16RoundsHalvesAwayFromZero) {
    struct Case {
        float value;
        std::int32_t fixed;
    };
    // Dividing by 65536 is exact in binary, so these inputs are true ties after scaling.
    // Out-of-range values saturate: the upper limit is 32767 * 65536, not INT32_MAX, while the
    // lower one is INT32_MIN.
    for (const Case c : {Case{1.0f, 65536}, Case{-1.0f, -65536}, Case{0.5f / 65536, 1},
                         Case{-0.5f / 65536, -1}, Case{1.5f / 65536, 2}, Case{-2.5f / 65536, -3},
                         Case{40000.0f, 32767 * 65536}, Case{-40000.0f, INT32_MIN}}) {
        EXPECT_EQ(toS15Fixed16(c.value), c.fixed) << c.value;
    }
}

TEST(IccValidationTest, StatusesAndFindings) {
    const Bytes good = buildIccProfile("x", "c", kPanel, {2.2f, 2.2f, 2.2f}, 0);
    EXPECT_EQ(validateIccProfile(good).status, 0) << validateIccProfile(good).report;

    Bytes badId = good;
    // Flipping one bit of the stored ID leaves the rest intact, so the mismatch alone has to
    // produce status 3.
    badId[84] ^= 1;
    EXPECT_EQ(validateIccProfile(badId).status, 3);
    EXPECT_NE(validateIccProfile(badId).report.find("Profile ID"), std::string::npos);

    Bytes badSize = good;
    // Changes the low byte of the size field, so the header disagrees with the real length by 4
    // bytes.
    badSize[3] ^= 4;
    EXPECT_EQ(validateIccProfile(badSize).status, 3);

    // Colorants that do not add up to the white only warn.
    AbsolutePrimaries skewed = kPanel;
    // Red X grows from 123.72 to about 148.5, so the X sum exceeds the white's 285.15. The profile
    // is built normally, so its size and ID still agree.
    skewed.red[0] *= 1.2f;
    const auto warned =
        validateIccProfile(buildIccProfile("x", "c", skewed, {2.2f, 2.2f, 2.2f}, 0));
    EXPECT_EQ(warned.status, 1);
    EXPECT_NE(warned.report.find("Colorant"), std::string::npos);

    // A header illuminant other than D50 (with a matching ID) is non-compliant.
    Bytes otherIlluminant = good;
    // Shifts the illuminant's X by 64/65536, about 0.001. The ID is then recomputed, since a stale
    // one would give status 3 and hide the status 2 under test.
    otherIlluminant[71] ^= 0x40;
    std::memset(&otherIlluminant[84], 0, 16);
    Bytes copy = otherIlluminant;
    std::memset(&copy[44], 0, 4);
    std::memset(&copy[64], 0, 4);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, copy.data(), copy.size());
    MD5Final(&otherIlluminant[84], &ctx);
    const auto nonCompliant = validateIccProfile(otherIlluminant);
    EXPECT_EQ(nonCompliant.status, 2) << nonCompliant.report;
    EXPECT_NE(nonCompliant.report.find("illuminant"), std::string::npos);

    // A buffer shorter than the 128-byte header must be rejected rather than read past its end.
    EXPECT_EQ(validateIccProfile(Bytes(100, 0)).status, 3);
}

TEST(IccWriteTest, WritesWholeFilesOnly) {
    const vexa::testsupport::TemporaryFolder temporary("vexa-icc");
    const fs::path& folder = temporary.path();
    const fs::path path = folder / "Vexa Color Profile_sRGB.icc";
    ASSERT_TRUE(writeIccProfile(path, "Vexa Color Profile_sRGB", "c", kPanel, {2.2f, 2.2f, 2.2f}));
    const Bytes written = vexa::testsupport::readFileBytes(path);
    EXPECT_EQ(validateIccProfile(written).status, 0);
    EXPECT_EQ((fs::status(path).permissions() & fs::perms::others_read), fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1)
        << "no temporary file left";

    // A missing parent folder has to come back as false, not as an exception.
    EXPECT_FALSE(
        writeIccProfile(folder / "missing" / "x.icc", "x", "c", kPanel, {2.2f, 2.2f, 2.2f}));
}

// A full disk (a file size limit in a child process): the write fails, the
// profile already there is kept whole and no temporary file is left.
TEST(IccWriteTest, AFullDiskKeepsThePreviousProfile) {
    const vexa::testsupport::TemporaryFolder temporary("vexa-icc");
    const fs::path path = temporary.path() / "Vexa Color Profile_sRGB.icc";
    ASSERT_TRUE(writeIccProfile(path, "Vexa Color Profile_sRGB", "c", kPanel, {2.2f, 2.2f, 2.2f}));
    const auto before = fs::file_size(path);
    const Bytes good = vexa::testsupport::readFileBytes(path);

    // The size limit is set in a child process, so the test runner itself stays unrestricted.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The header, tag count and twelve table entries alone take 128 + 4 + 144 = 276 bytes, so
        // a 256-byte limit stops any complete profile.
        const rlimit limit{256, 256};
        // Exceeding the limit raises SIGXFSZ, which would kill the child; with the signal ignored,
        // the write returns an error instead. The child leaves through _exit so that it runs none
        // of the test runner's exit handlers. Code 2 marks a failed setup, distinct from the
        // expected 1.
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        ::_exit(
            writeIccProfile(path, "Vexa Color Profile_sRGB", "other", kPanel, {2.4f, 2.4f, 2.4f})
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed write is reported";
    EXPECT_EQ(fs::file_size(path), before);
    EXPECT_EQ(vexa::testsupport::readFileBytes(path), good);
    EXPECT_EQ(std::distance(fs::directory_iterator(temporary.path()), fs::directory_iterator{}), 1)
        << "no temporary file left";
}

}  // namespace
}  // namespace vexhue
