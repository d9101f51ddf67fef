// The registry's key, value and error semantics, against a real database in a
// temporary system root.
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "registry/value_images.h"
#include "temporary_folder.h"

namespace {

using namespace vexa::registry;
using namespace vexa::win32;

// Four levels deep, with a space in one name. No test prepares this key, so the first write to it
// also has to make the three keys above it.
constexpr const char* kSettingsKey = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

// Google Test builds a new fixture object for each test, so every test gets its own root_ and no
// stored key carries over. Tests put raw images in with store, get them back with read, and use
// listValues where the stored bytes matter rather than the ones getValue delivers.
class RegistryTest : public testing::Test {
  protected:
    std::filesystem::path database() const { return root_.path() / "var/lib/vexa/registry.db"; }

    vexa::testsupport::TemporarySystemRoot root_;

    // Writes an image of any type without conversion. A failed ASSERT_EQ leaves only this helper,
    // which is why it returns void; the calling test runs on and fails again at its reads.
    static void store(std::string_view key, std::string_view name, DWORD type, const Bytes& image) {
        ASSERT_EQ(setValue(key, name, type, image.data(), static_cast<DWORD>(image.size())),
                  ERROR_SUCCESS);
    }

    // The value's type and image as getValue hands them out with RRF_RT_ANY.
    static Bytes read(std::string_view key, std::string_view name, DWORD* type = nullptr) {
        // First call: without a buffer, getValue only reports the size. Second call: the buffer
        // has exactly that size, so the reported size has to include any terminator that getValue
        // adds. The checks are EXPECT_EQ because ASSERT_EQ cannot be used in a function that
        // returns a value.
        DWORD size = 0;
        EXPECT_EQ(getValue(key, name, RRF_RT_ANY, nullptr, nullptr, &size), ERROR_SUCCESS);
        Bytes image(size);
        EXPECT_EQ(getValue(key, name, RRF_RT_ANY, type, image.data(), &size), ERROR_SUCCESS);
        image.resize(size);
        return image;
    }
};

TEST_F(RegistryTest, ReadsWithoutADatabaseFindNothingAndCreateNothing) {
    // Recognisable starting values: the checks at the end show that a failed read does not write
    // to its output.
    DWORD dword = 7;
    std::string text = "kept";
    std::vector<std::string> names;
    EXPECT_EQ(openKey(kSettingsKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getValue(kSettingsKey, "CurrentProfile", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readDword(kSettingsKey, "CurrentProfile", dword), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readString(kSettingsKey, "CurrentRed", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(listSubkeys("SOFTWARE", names), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(deleteValue(kSettingsKey, "CurrentProfile"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(deleteKeyTree("SOFTWARE"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dword, 7u);
    EXPECT_EQ(text, "kept");
    // Neither reads nor deletes may leave a file or even a directory behind in the root.
    EXPECT_TRUE(std::filesystem::is_empty(root_.path()));
}

TEST_F(RegistryTest, FirstWriteCreatesTheDatabaseAndEveryKeyOnTheWay) {
    EXPECT_EQ(writeDword(kSettingsKey, "AutoApplyProfile", 1), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_regular_file(database()));
    // Each ancestor must be openable by itself, and the empty path stands for the root above
    // SOFTWARE.
    for (const char* key :
         {"SOFTWARE", "SOFTWARE\\OEM", "SOFTWARE\\OEM\\Quorvel Palette", kSettingsKey, ""}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(openKey(key), ERROR_SUCCESS);
    }
    EXPECT_EQ(openKey("SOFTWARE\\OEM\\Other"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, CreateKeyTellsANewKeyFromAnExistingOne) {
    bool created = false;
    ASSERT_EQ(createKey("SOFTWARE\\Classes\\CLSID", &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    // The same key in other case and with one trailing backslash, which is accepted. It must be
    // recognised as existing and must not change the spelling listed below.
    ASSERT_EQ(createKey("software\\CLASSES\\clsid\\", &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    std::vector<std::string> names;
    ASSERT_EQ(listSubkeys("SOFTWARE\\Classes", names), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"CLSID"});
}

TEST_F(RegistryTest, MalformedKeyPathsAreRefused) {
    struct Case {
        std::string path;
        DWORD expected;
    };
    // In order: a leading backslash, an empty name in the middle, two trailing backslashes (one
    // alone is allowed), a name of 256 characters, and an embedded NUL. The last needs the
    // explicit length 9, since a plain literal would end at the NUL and become the valid path
    // SOFT.
    const Case cases[] = {
        {"\\SOFTWARE", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\\\OEM", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\\\", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\" + std::string(256, 'k'), ERROR_BAD_PATHNAME},
        {std::string("SOFT\0WARE", 9), ERROR_INVALID_PARAMETER},
    };
    // Creating, writing and opening must agree on the error, so a malformed path is not reported
    // as merely missing by openKey.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(createKey(c.path), c.expected);
        EXPECT_EQ(writeDword(c.path, "v", 1), c.expected);
        EXPECT_EQ(openKey(c.path), c.expected);
    }
    // 255 characters is the longest name accepted, one less than the refused case above.
    EXPECT_EQ(createKey("SOFTWARE\\" + std::string(255, 'k')), ERROR_SUCCESS);
    // Starts with one level and adds 512, which gives 513 levels. 512 levels are still accepted,
    // as the next test shows.
    std::string deep = "a";
    for (int level = 1; level < 513; ++level) {
        deep += "\\a";
    }
    EXPECT_EQ(createKey(deep), ERROR_BAD_PATHNAME);
}

// Paths are walked several levels per look: keys at and around the lengths
// where a walk takes another look are found, created once, and put under the
// right parent.
TEST_F(RegistryTest, DeepPathsAreWalkedAndCreatedUnderTheRightParents) {
    // Numbers every level so that no two names in a path are equal: path(3, "Level") is
    // Level0\Level1\Level2. Zero levels give the empty path, the root.
    const auto path = [](size_t levels, const char* spelling) {
        std::string text;
        for (size_t level = 0; level < levels; ++level) {
            text += (level == 0 ? "" : "\\") + std::string(spelling) + std::to_string(level);
        }
        return text;
    };
    // 15, 16, 17 and 32, 33 lie around multiples of 16, and 512 is the deepest path accepted.
    for (size_t levels : {1, 15, 16, 17, 32, 33, 100, 512}) {
        SCOPED_TRACE(levels);
        const std::string key = path(levels, "Level");
        bool created = false;
        // Creates all levels but the last, so that the write below has exactly one key to add.
        // With one level this is createKey on the root, which succeeds as well.
        ASSERT_EQ(createKey(path(levels - 1, "level")), ERROR_SUCCESS);
        EXPECT_EQ(openKey(key), ERROR_FILE_NOT_FOUND) << "only the key above exists";
        ASSERT_EQ(writeDword(key, "Depth", static_cast<DWORD>(levels)), ERROR_SUCCESS);
        // Opens the full path in a third spelling: a walk that compared case at any level would
        // create a second chain and report a new key.
        ASSERT_EQ(createKey(path(levels, "LEVEL"), &created), ERROR_SUCCESS);
        EXPECT_FALSE(created);
        DWORD depth = 0;
        EXPECT_EQ(readDword(path(levels, "level"), "depth", depth), ERROR_SUCCESS);
        EXPECT_EQ(depth, levels);
        if (levels > 1) {
            std::vector<std::string> names;
            // Exactly one child under the parent, in the spelling of the write, shows that the
            // last key was neither duplicated nor attached elsewhere.
            ASSERT_EQ(listSubkeys(path(levels - 1, "Level"), names), ERROR_SUCCESS);
            EXPECT_EQ(names, std::vector<std::string>{"Level" + std::to_string(levels - 1)});
        }
        // With two levels the prefix would be empty and the path would start with a backslash,
        // which is a malformed path and not a missing key.
        if (levels > 2) {
            // The last name exists, but under another parent.
            EXPECT_EQ(
                openKey(path(levels - 2, "Level") + "\\Other\\Level" + std::to_string(levels - 1)),
                ERROR_FILE_NOT_FOUND);
        }
        // Removes the whole chain, so the next length is created from the root down instead of
        // extending the keys of this pass.
        ASSERT_EQ(deleteKeyTree("Level0"), ERROR_SUCCESS);
    }
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(writeDword(kSettingsKey, "CurrentProfile", 5), ERROR_SUCCESS);
    ASSERT_EQ(writeDword("software\\oem\\QUORVEL PALETTE\\colorprofile", "CURRENTPROFILE", 6),
              ERROR_SUCCESS);
    ASSERT_EQ(writeString("SOFTWARE\\\xC3\x89t\xC3\xA9", "Caf\xC3\xA9", "x"), ERROR_SUCCESS);

    DWORD value = 0;
    EXPECT_EQ(readDword(kSettingsKey, "currentprofile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 6u);
    std::string text;
    EXPECT_EQ(readString("software\\\xC3\xA9T\xC3\x89", "CAF\xC3\x89", text), ERROR_SUCCESS);

    std::vector<Value> values;
    ASSERT_EQ(listValues(kSettingsKey, values), ERROR_SUCCESS);
    // The second write replaced the data of the existing value: the number is 6, but there is one
    // entry and it keeps the name of the first write.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "CurrentProfile");
    std::vector<std::string> keys;
    ASSERT_EQ(listSubkeys("SOFTWARE\\OEM", keys), ERROR_SUCCESS);
    EXPECT_EQ(keys, std::vector<std::string>{"Quorvel Palette"});
}

// A character above U+FFFF written as an encoded surrogate pair, as a
// 4-byte sequence or as a wide pair is one name: UTF-16 spells it one way.
TEST_F(RegistryTest, BothUtf8SpellingsOfAPairAreOneName) {
    // ED A0 BD is the surrogate D83D and ED B8 80 is DE00. Together they are U+1F600, which the
    // next line writes as the four bytes F0 9F 98 80.
    const std::string encodedPair = "A\xED\xA0\xBD\xED\xB8\x80";
    const std::string joined = "A\xF0\x9F\x98\x80";
    ASSERT_EQ(writeDword("SOFTWARE\\" + encodedPair, encodedPair, 1), ERROR_SUCCESS);
    ASSERT_EQ(writeDword("SOFTWARE\\" + joined, joined, 2), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_EQ(readDword("SOFTWARE\\" + encodedPair, encodedPair, value), ERROR_SUCCESS);
    // The second write, made with the other spelling, must have hit the same key and the same
    // value. The two size checks below confirm that nothing was stored twice.
    EXPECT_EQ(value, 2u);
    std::vector<Value> values;
    ASSERT_EQ(listValues("SOFTWARE\\" + joined, values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), 1u);
    std::vector<std::string> keys;
    ASSERT_EQ(listSubkeys("SOFTWARE", keys), ERROR_SUCCESS);
    EXPECT_EQ(keys.size(), 1u);
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactByteImage) {
    struct Case {
        const char* name;
        DWORD type;
        Bytes image;
    };
    // The string images here are already terminated, because read goes through getValue, which
    // would add missing terminators and make the comparison fail. The list also covers no bytes at
    // all, a type number outside the usual ones, and the empty name.
    const Case cases[] = {
        {"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"Text", REG_SZ, {'1', 0, ',', 0, '2', 0, '5', 0, 0, 0}},
        {"Empty", REG_SZ, {0, 0}},
        {"Blob", REG_BINARY, {0x00, 0xFF, 0x10}},
        {"NoBytes", REG_BINARY, {}},
        {"List", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Odd", 0x1234, {9}},
        {"", REG_SZ, {'d', 0, 0, 0}},  // the default value
    };
    for (const Case& c : cases) {
        store(kSettingsKey, c.name, c.type, c.image);
    }
    std::vector<Value> values;
    ASSERT_EQ(listValues(kSettingsKey, values), ERROR_SUCCESS);
    // Must stop the test on a mismatch, since the loop uses one index for both arrays.
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(values[i].name, cases[i].name);  // in the order first set
        EXPECT_EQ(values[i].type, cases[i].type);
        EXPECT_EQ(values[i].data, cases[i].image);
        DWORD type = 0;
        EXPECT_EQ(read(kSettingsKey, cases[i].name, &type), cases[i].image);
        EXPECT_EQ(type, cases[i].type);
    }
}

TEST_F(RegistryTest, ConvenienceWritesStoreTheWindowsImages) {
    ASSERT_EQ(writeDword(kSettingsKey, "CurrentColorTemperature", 6500), ERROR_SUCCESS);
    ASSERT_EQ(writeString(kSettingsKey, "CurrentGamma", ""), ERROR_SUCCESS);
    ASSERT_EQ(writeString(kSettingsKey, "CurrentRed", "0,5\xE2\x82\xAC"), ERROR_SUCCESS);
    DWORD type = 0;
    // 6500 is 0x1964, stored low byte first as 64 19 00 00.
    EXPECT_EQ(read(kSettingsKey, "CurrentColorTemperature", &type), (Bytes{0x64, 0x19, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);
    // An empty string is still stored with its terminator, two zero bytes, and not as an empty
    // image.
    EXPECT_EQ(read(kSettingsKey, "CurrentGamma", &type), (Bytes{0, 0}));
    EXPECT_EQ(type, REG_SZ);
    // The three UTF-8 bytes of the euro sign become the single UTF-16 unit 20AC, stored as AC 20,
    // followed by the terminator.
    EXPECT_EQ(read(kSettingsKey, "CurrentRed"), (Bytes{'0', 0, ',', 0, '5', 0, 0xAC, 0x20, 0, 0}));
}

TEST_F(RegistryTest, TypeRestrictionsOfARead) {
    // The names tell what differs: the type, the length or both. ShortDword has the DWORD type
    // with two bytes, while FourBytes and FiveBytes are binary data of a fitting and a wrong
    // length.
    store(kSettingsKey, "Dword", REG_DWORD, dwordImage(1));
    store(kSettingsKey, "DwordAsText", REG_SZ, stringImage("1"));
    store(kSettingsKey, "ShortDword", REG_DWORD, {1, 0});
    store(kSettingsKey, "FourBytes", REG_BINARY, {1, 0, 0, 0});
    store(kSettingsKey, "FiveBytes", REG_BINARY, {1, 0, 0, 0, 0});
    store(kSettingsKey, "Expand", REG_EXPAND_SZ, stringImage("%windir%"));
    store(kSettingsKey, "Strange", 0x99, {1, 0, 0, 0});

    struct Case {
        const char* name;
        DWORD restriction;
        DWORD expected;
    };
    // The type is checked before the length. A type outside the restriction gives
    // ERROR_UNSUPPORTED_TYPE; an allowed type with a length other than four gives
    // ERROR_DATATYPE_MISMATCH, but only under the DWORD restrictions. RRF_RT_DWORD admits binary
    // as well as DWORD values, so FourBytes passes and FiveBytes does not. A type without a flag
    // of its own, like that of Strange, is readable only with RRF_RT_ANY, and a restriction of 0
    // is an invalid argument.
    const Case cases[] = {
        {"Dword", RRF_RT_REG_DWORD, ERROR_SUCCESS},
        {"Dword", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE},
        {"Dword", RRF_RT_ANY, ERROR_SUCCESS},
        {"DwordAsText", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE},
        {"DwordAsText", RRF_RT_REG_SZ, ERROR_SUCCESS},
        {"DwordAsText", RRF_RT_ANY, ERROR_SUCCESS},
        {"ShortDword", RRF_RT_REG_DWORD, ERROR_DATATYPE_MISMATCH},
        {"ShortDword", RRF_RT_ANY, ERROR_SUCCESS},
        {"FourBytes", RRF_RT_DWORD, ERROR_SUCCESS},
        {"FourBytes", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE},
        {"FiveBytes", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH},
        {"FiveBytes", RRF_RT_REG_BINARY, ERROR_SUCCESS},
        {"Expand", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE},
        {"Expand", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, ERROR_SUCCESS},
        {"Strange", RRF_RT_REG_BINARY | RRF_RT_REG_DWORD | RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE},
        {"Strange", RRF_RT_ANY, ERROR_SUCCESS},
        {"Absent", RRF_RT_ANY, ERROR_FILE_NOT_FOUND},
        {"Dword", 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " restriction " + std::to_string(c.restriction));
        // Larger than every image above, the longest being 18 bytes, so ERROR_MORE_DATA cannot
        // hide the result of the type check.
        std::uint8_t buffer[64];
        DWORD size = sizeof buffer;
        EXPECT_EQ(getValue(kSettingsKey, c.name, c.restriction, nullptr, buffer, &size),
                  c.expected);
        // The restriction must also apply when the caller asks for neither data nor size and only
        // wants to know whether the value is there.
        EXPECT_EQ(getValue(kSettingsKey, c.name, c.restriction, nullptr, nullptr, nullptr),
                  c.expected);
    }
}

TEST_F(RegistryTest, ALogSwitchStyleReadOfFourBytesSeesTheRawImage) {
    store("SOFTWARE\\OEM\\Log", "On", REG_DWORD, dwordImage(1));
    store("SOFTWARE\\OEM\\Log", "Text", REG_SZ, stringImage("1"));
    store("SOFTWARE\\OEM\\Log", "Long", REG_SZ, stringImage("12"));
    struct Case {
        const char* name;
        DWORD expected;
        std::uint32_t value;
    };
    // RRF_RT_ANY does not look at the type, so a string that fits is copied as it is. "1" is 31 00
    // 00 00, four bytes, which reads as 0x31 and not as 1. "12" takes six bytes and fails.
    for (const Case& c : {Case{"On", ERROR_SUCCESS, 1}, Case{"Text", ERROR_SUCCESS, 0x31},
                          Case{"Long", ERROR_MORE_DATA, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.name);
        // All bits set, so that a partial copy in the failing case would show.
        std::uint32_t value = 0xFFFFFFFF;
        DWORD size = sizeof value;
        EXPECT_EQ(getValue("SOFTWARE\\OEM\\Log", c.name, RRF_RT_ANY, nullptr, &value, &size),
                  c.expected);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(RegistryTest, ABufferThatIsTooSmallGetsTheSizeNeededAndNoBytes) {
    const Bytes image = stringImage(std::string(300, 'x'));  // 602 bytes
    store(kSettingsKey, "CurrentRed", REG_SZ, image);

    // Asking for the size without a buffer is a success, not ERROR_MORE_DATA, even though the size
    // passed in is 0. 300 characters and the terminator make 301 units, 602 bytes.
    DWORD size = 0;
    ASSERT_EQ(getValue(kSettingsKey, "CurrentRed", RRF_RT_REG_SZ, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 602u);

    // The fill pattern shows whether any of the 512 bytes is touched when the value needs 602.
    std::vector<std::uint8_t> buffer(512, 0xAA);
    size = 512;
    EXPECT_EQ(getValue(kSettingsKey, "CurrentRed", RRF_RT_REG_SZ, nullptr, buffer.data(), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 602u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(512, 0xAA));

    buffer.assign(602, 0);
    size = 602;
    EXPECT_EQ(getValue(kSettingsKey, "CurrentRed", RRF_RT_REG_SZ, nullptr, buffer.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(buffer, image);
    // A buffer without a size is refused, because its capacity would be unknown. Leaving out both
    // is allowed.
    EXPECT_EQ(getValue(kSettingsKey, "CurrentRed", RRF_RT_REG_SZ, nullptr, buffer.data(), nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, StringsStoredWithoutTerminatorAreHandedOutTerminated) {
    struct Case {
        DWORD type;
        Bytes stored;
        Bytes delivered;
    };
    // A string of odd length is first padded to a whole unit and then terminated, so three bytes
    // become six. A multi-string needs an empty string at its end: 'a' with one terminator gets a
    // second, while a lone terminator already counts as a complete, empty list. Binary data is
    // delivered unchanged.
    const Case cases[] = {
        {REG_SZ, {'a', 0}, {'a', 0, 0, 0}},
        {REG_SZ, {}, {0, 0}},
        {REG_SZ, {'a', 0, 'b'}, {'a', 0, 'b', 0, 0, 0}},
        {REG_EXPAND_SZ, {'a', 0}, {'a', 0, 0, 0}},
        {REG_MULTI_SZ, {'a', 0, 0, 0}, {'a', 0, 0, 0, 0, 0}},
        {REG_MULTI_SZ, {0, 0}, {0, 0}},
        {REG_BINARY, {'a', 0}, {'a', 0}},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same value, so the list below has one entry and at(0) is the
        // current case.
        store(kSettingsKey, "v", c.type, c.stored);
        EXPECT_EQ(read(kSettingsKey, "v"), c.delivered);
        std::vector<Value> values;
        ASSERT_EQ(listValues(kSettingsKey, values), ERROR_SUCCESS);
        EXPECT_EQ(values.at(0).data, c.stored);  // the stored image itself is unchanged
    }
}

TEST_F(RegistryTest, ALongStringIsReadWhole) {
    std::string longText;
    // 3000 times 8 characters are 24000, which with the terminator makes an image of 48002 bytes.
    for (int i = 0; i < 3000; ++i) {
        longText += "0,12345 ";
    }
    ASSERT_EQ(writeString(kSettingsKey, "CurrentRed", longText), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(readString(kSettingsKey, "CurrentRed", text), ERROR_SUCCESS);
    EXPECT_EQ(text, longText);

    std::wstring wide;
    ASSERT_EQ(readString(L"SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile", L"CurrentRed", wide),
              ERROR_SUCCESS);
    // Widening character by character is a valid conversion here because the text is pure ASCII.
    EXPECT_EQ(wide, std::wstring(longText.begin(), longText.end()));
}

TEST_F(RegistryTest, ConvenienceReadsRefuseOtherTypesAndLeaveTheOutputAlone) {
    // The types are deliberately crossed: digits in a string are not parsed as a number, and a
    // number is not turned into text.
    store(kSettingsKey, "CurrentProfile", REG_SZ, stringImage("32769"));
    store(kSettingsKey, "CurrentRed", REG_DWORD, dwordImage(1));
    DWORD value = 42;
    EXPECT_EQ(readDword(kSettingsKey, "CurrentProfile", value), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(value, 42u);
    std::wstring text = L"kept";
    EXPECT_EQ(readString(L"SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile", L"CurrentRed", text),
              ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(text, L"kept");
    EXPECT_EQ(readDword("SOFTWARE\\Missing", "CurrentProfile", value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(value, 42u);
}

TEST_F(RegistryTest, WideOperationsMeetTheSameValuesAsNarrowOnes) {
    const std::wstring key = L"SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log";
    ASSERT_EQ(writeDword(key, L"TintoSvc", 1), ERROR_SUCCESS);
    // The name holds a letter with an upper case form outside ASCII, and the data a character
    // above U+FFFF, which needs two UTF-16 units in the stored image.
    ASSERT_EQ(writeString(key, L"Name\u00E9", L"\u0444\U0001F3A8"), ERROR_SUCCESS);

    DWORD value = 0;
    EXPECT_EQ(
        readDword("software\\oem\\vexa display color controller service\\log", "tintosvc", value),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    std::string narrow;
    EXPECT_EQ(readString("SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log",
                         "NAME\xC3\x89", narrow),
              ERROR_SUCCESS);
    // D1 84 is U+0444 and F0 9F 8E A8 is U+1F3A8: the pair comes back as one 4-byte sequence, not
    // as two encoded surrogates.
    EXPECT_EQ(narrow, "\xD1\x84\xF0\x9F\x8E\xA8");
    std::wstring wide;
    EXPECT_EQ(readString(key, L"name\u00C9", wide), ERROR_SUCCESS);
    EXPECT_EQ(wide, L"\u0444\U0001F3A8");
    EXPECT_EQ(openKey(key), ERROR_SUCCESS);
    EXPECT_EQ(deleteValue(key, L"TintoSvc"), ERROR_SUCCESS);
    EXPECT_EQ(getValue(key, L"TintoSvc", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
    // A2 begins with the same letters as A but is its sibling. It is there to catch a tree
    // deletion that compares path text without regard to where a name ends.
    ASSERT_EQ(writeDword("SOFTWARE\\A\\B\\C", "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(writeDword("SOFTWARE\\A\\B", "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(writeDword("SOFTWARE\\A2", "v", 1), ERROR_SUCCESS);

    EXPECT_EQ(deleteValue("SOFTWARE\\A\\B", "missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(deleteValue("SOFTWARE\\A\\B", "V"), ERROR_SUCCESS);
    EXPECT_EQ(deleteValue("SOFTWARE\\A\\B", "v"), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(deleteKey("SOFTWARE\\A"), ERROR_ACCESS_DENIED);  // it still has subkeys
    // C still holds the value v: values do not prevent deleteKey, only subkeys do.
    EXPECT_EQ(deleteKey("SOFTWARE\\A\\B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(deleteKey("SOFTWARE\\A\\B\\C"), ERROR_FILE_NOT_FOUND);
    // The root can be deleted by neither function.
    EXPECT_EQ(deleteKey(""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(deleteKeyTree(""), ERROR_ACCESS_DENIED);

    // Rebuilds C with a key D below it, so the tree deletion has to go through several levels.
    ASSERT_EQ(writeDword("SOFTWARE\\A\\B\\C\\D", "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(deleteKeyTree("software\\a"), ERROR_SUCCESS);
    EXPECT_EQ(openKey("SOFTWARE\\A"), ERROR_FILE_NOT_FOUND);
    DWORD value = 0;
    EXPECT_EQ(readDword("SOFTWARE\\A2", "v", value), ERROR_SUCCESS);  // the neighbour stays

    // A key made again after deletion starts empty.
    ASSERT_EQ(createKey("SOFTWARE\\A\\B\\C"), ERROR_SUCCESS);
    // The very first write put a v into this same path. It must not reappear with the new key.
    EXPECT_EQ(readDword("SOFTWARE\\A\\B\\C", "v", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SubkeysAreListedInCaseInsensitiveOrder) {
    // Created out of order and in mixed case. A byte-wise sort would put BETA2 before beta, and
    // the creation order would start with beta.
    for (const char* name : {"beta", "Alpha", "gamma", "BETA2", "alpha\xC3\xA9"}) {
        ASSERT_EQ(createKey(std::string("SOFTWARE\\List\\") + name), ERROR_SUCCESS);
    }
    // A grandchild of List, which must not turn up in its listing.
    ASSERT_EQ(createKey("SOFTWARE\\List\\Alpha\\Child"), ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(listSubkeys("SOFTWARE\\LIST", names), ERROR_SUCCESS);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Alpha", "alpha\xC3\xA9", "beta", "BETA2", "gamma"}));
    // names still holds the five entries from before, so an empty result shows that the list is
    // replaced and not appended to. A missing key, below, is an error and not an empty list.
    ASSERT_EQ(listSubkeys("SOFTWARE\\List\\gamma", names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(listSubkeys("SOFTWARE\\List\\delta", names), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SeveralValuesOfAKeyAreStoredAllOrNone) {
    const Bytes text = stringImage("Panel.icc");
    const Bytes number = dwordImage(12);
    // One character over the limit of 16383.
    const std::string overlong(16384, 'n');
    // The valid entry comes first, so storing the entries one by one would leave DefaultProfile
    // behind when the second is refused.
    const ValueToSet refused[] = {
        {"DefaultProfile", REG_SZ, text.data(), static_cast<DWORD>(text.size())},
        {overlong, REG_DWORD, number.data(), 4},
    };
    EXPECT_EQ(setValues(kSettingsKey, refused), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(openKey(kSettingsKey), ERROR_FILE_NOT_FOUND) << "nothing stored, no key made";
    const ValueToSet nullData[] = {{"A", REG_BINARY, nullptr, 4}};
    EXPECT_EQ(setValues(kSettingsKey, nullData), ERROR_INVALID_PARAMETER);

    // A null pointer is accepted for Empty because its size is 0; the same pointer with size 4 was
    // refused above.
    const ValueToSet values[] = {
        {"DefaultProfile", REG_SZ, text.data(), static_cast<DWORD>(text.size())},
        {"DefaultProfileId", REG_DWORD, number.data(), 4},
        {"Empty", REG_BINARY, nullptr, 0},
    };
    ASSERT_EQ(setValues(kSettingsKey, values), ERROR_SUCCESS);
    std::vector<Value> stored;
    ASSERT_EQ(listValues(kSettingsKey, stored), ERROR_SUCCESS);
    ASSERT_EQ(stored.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].name, values[i].name);
        EXPECT_EQ(stored[i].type, values[i].type);
        EXPECT_EQ(stored[i].data.size(), values[i].size);
    }
    EXPECT_EQ(stored[0].data, text);
    EXPECT_EQ(stored[1].data, number);
}

TEST_F(RegistryTest, OverlongValueNamesAndNullDataAreRefused) {
    EXPECT_EQ(writeDword(kSettingsKey, std::string(16384, 'n'), 1), ERROR_INVALID_PARAMETER);
    // The longest name accepted. This write also creates the key, so the ERROR_FILE_NOT_FOUND at
    // the end is about the value v and shows that the refused call stored nothing.
    EXPECT_EQ(writeDword(kSettingsKey, std::string(16383, 'n'), 1), ERROR_SUCCESS);
    EXPECT_EQ(setValue(kSettingsKey, "v", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(getValue(kSettingsKey, "v", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
