/*
 * Checks readProfileInt through its public interface with real files, so that loading, searching
 * and number conversion run together. Each test gets a fresh temporary folder and writes the bytes
 * it needs before the lookup. Two tests walk tables of cases, one over section and key rules and
 * one over number formats; the others cover unreadable paths, encodings and line endings.
 */
#include "inifile/profile_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vexa::inifile::readProfileInt;

class ProfileFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vexa-ini-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        path_ = (folder_ / "TintoSvcConfiguration.ini").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Each call replaces the former content. The temporary stream closes at the end of the
    // statement, so the bytes are in the file before a lookup opens it.
    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

    fs::path folder_;
    std::string path_;
};

// The order matters: the key "Vexa 14 Pro" occurs three times with different values, so the number
// returned tells which entry was taken.
constexpr const char* kConfiguration =
    "; shipped with the service\r\n"
    "Orphan=9\r\n"
    "[DefaultColorProfile]\r\n"
    "Vexa 14 Pro=32769\r\n"
    "  vexa 14 pro = 5\r\n"
    "Quoted=\"7\"\r\n"
    "Single='8'\r\n"
    "Hex=0x1F\r\n"
    "Negative=-2\r\n"
    "Trailing=12 seconds\r\n"
    "NotANumber=abc\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Huge=4294967297\r\n"
    ";Commented=4\r\n"
    "\r\n"
    "[ delaystart ]\r\n"
    "Second=10\r\n"
    "[DefaultColorProfile]\r\n"
    "Later=6\r\n"
    "Vexa 14 Pro=99\r\n";

TEST_F(ProfileFileTest, ReadsEntriesWithTheWindowsRules) {
    write(kConfiguration);
    struct Case {
        const char* section;
        const char* key;
        std::int32_t defaultValue;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"DefaultColorProfile", "Vexa 14 Pro", 1, 32769},  // the first entry wins
        {"DEFAULTCOLORPROFILE", "VEXA 14 PRO", 1, 32769},
        {"DelayStart", "Second", 3, 10},
        {"DelayStart", "Minute", 3, 3},
        {"Missing", "Second", 3, 3},
        {"DefaultColorProfile", "Quoted", 1, 7},
        {"DefaultColorProfile", "Single", 1, 8},
        {"DefaultColorProfile", "Hex", 1, 31},
        {"DefaultColorProfile", "Negative", 1, 0xFFFFFFFE},
        {"DefaultColorProfile", "Trailing", 1, 12},
        {"DefaultColorProfile", "NotANumber", 1, 0},
        {"DefaultColorProfile", "Empty", 1, 1},
        {"DefaultColorProfile", "NoEquals", 4, 4},
        {"DefaultColorProfile", "Huge", 1, 1},  // wraps modulo 2^32
        {"DefaultColorProfile", "Commented", 1, 1},
        {"DefaultColorProfile", "Orphan", 1, 1},  // entries before any section belong to none
        {"DefaultColorProfile", "Later", 1, 6},   // a repeated section is searched too
        {"DefaultColorProfile", "0", 1, 1},       // the model name of a failed query
        {"DefaultColorProfile", "Missing", -1, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(readProfileInt(c.section, c.key, c.defaultValue, path_), c.expected);
    }
}

TEST_F(ProfileFileTest, NumbersFollowTheConversionOfTheWindowsFunction) {
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
    // The sign is taken before the prefix, so "-0x10" is 0 - 16, or 0xFFFFFFF0. "0b102" stops at
    // the 2 and keeps binary 10, and "1e3" stops at the e. The last text is a full-width digit one
    // in UTF-8, whose bytes are not ASCII digits.
    const Case cases[] = {
        {"+42", 42},
        {"-0x10", 0xFFFFFFF0},
        {"0X10", 16},
        {"0o17", 15},
        {"0b101", 5},
        {"0x", 0},
        {"08", 8},
        {"0b102", 2},
        {"2147483648", 0x80000000},
        {"-", 0},
        {"1e3", 1},
        {"\xEF\xBC\x91", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write(std::string("[S]\nK=") + c.text + "\n");
        // No row expects 77, so a default returned in place of a parsed number would show.
        EXPECT_EQ(readProfileInt("S", "K", 77, path_), c.expected);
    }
}

TEST_F(ProfileFileTest, AbsentOrUnreadableFilesGiveTheDefault) {
    EXPECT_EQ(readProfileInt("DelayStart", "Second", 3, path_), 3u);
    // A folder can be opened for reading, so this case depends on the S_ISREG check and not on a
    // failing open.
    fs::create_directory(path_);
    EXPECT_EQ(readProfileInt("DelayStart", "Second", 3, path_), 3u);
    EXPECT_EQ(readProfileInt("DelayStart", "Second", 3, (folder_ / "no/such.ini").string()), 3u);
    const std::string fifo = (folder_ / "fifo.ini").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readProfileInt("DelayStart", "Second", 3, fifo), 3u);  // and does not block
}

TEST_F(ProfileFileTest, ReadsUtf8AndUtf16FilesAndNonAsciiNames) {
    // The key here starts with a capital É and has small Cyrillic letters after the first; the
    // lookup below uses the opposite cases, so folding has to reach beyond ASCII.
    const std::string utf8 = "[DefaultColorProfile]\n\xC3\x89lan \xD0\x9F\xD1\x80\xD0\xBE=4\n";
    write("\xEF\xBB\xBF" + utf8);
    EXPECT_EQ(readProfileInt(L"defaultcolorprofile", L"\u00E9LAN \u043F\u0420\u041E", 1,
                             std::wstring(path_.begin(), path_.end())),
              4u);

    std::string utf16 = "\xFF\xFE";
    // An ASCII character followed by a zero byte is its UTF-16LE code unit.
    for (char c : std::string("[DelayStart]\r\nSecond=8\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    write(utf16);
    EXPECT_EQ(readProfileInt("DelayStart", "Second", 3, path_), 8u);
}

TEST_F(ProfileFileTest, LineEndingsOfEveryKindSeparateEntries) {
    // The first text has no line end after its last entry, so B is also found when the file simply
    // stops.
    for (const char* contents : {"[S]\nA=1\nB=2", "[S]\r\nA=1\r\nB=2\r\n", "[S]\rA=1\rB=2\r"}) {
        write(contents);
        EXPECT_EQ(readProfileInt("S", "A", 0, path_), 1u);
        EXPECT_EQ(readProfileInt("S", "B", 0, path_), 2u);
    }
}

}  // namespace
