// The settings store through the real registry store in a temporary system
// root: every read, its repair of a value of the wrong type, and the
// locale-independent reading of stored floats.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "color_controller.h"
#include "program_run.h"
#include "registry/registry.h"
#include "temporary_folder.h"
#include "text/wide_text.h"

namespace {

namespace fs = std::filesystem;
namespace registry = vexa::registry;
using tinto::ColorController;
using tinto::kColorProfileKey;
using vexa::win32::DWORD;

// Without the hive, which vexaregLine puts in front for the command-line tool. It has to name the
// same key as kColorProfileKey, since the tests store under this one and the controller reads
// under that one.
constexpr char kKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

// How a value is stored before the operation; `type` REG_NONE with no bytes
// and `absent` true means no value at all.
struct Stored {
    bool absent;
    DWORD type;
    std::vector<std::uint8_t> bytes;
};

// Lowest byte first, as WriteSettingDword lays it out: 0x8001 becomes 01 80 00 00.
std::vector<std::uint8_t> dwordImage(DWORD value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// UTF-16 with the low byte first and the terminator included: u"5" becomes 35 00 00 00. That is
// four bytes, the size of a DWORD, so only the type tells the two apart.
std::vector<std::uint8_t> stringImage(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : text + u'\0') {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

const Stored kAbsent{true, registry::REG_NONE, {}};
Stored dwordValue(DWORD value) {
    return {false, registry::REG_DWORD, dwordImage(value)};
}
Stored stringValue(const std::u16string& text) {
    return {false, registry::REG_SZ, stringImage(text)};
}

// Values go in through the registry functions and are checked through the separate vexareg
// program, so a mistake in the controller's own reading or writing cannot hide itself. GoogleTest
// builds a new fixture, and with it a new system root, for each test.
class SettingsStoreTest : public testing::Test {
  protected:
    // An absent value is left unwritten. A failed assertion here ends only this helper, not the
    // test that called it.
    void store(const char* name, const Stored& value) {
        if (!value.absent) {
            ASSERT_EQ(registry::setValue(kKey, name, value.type, value.bytes.data(),
                                         static_cast<DWORD>(value.bytes.size())),
                      0u);
        }
    }

    // What `vexareg query` prints for the value: its line, or "" when absent.
    std::string vexaregLine(const std::string& name) {
        const std::string output =
            vexa::testsupport::runProgram({vexa::testsupport::builtProgram("vexareg"), "query",
                                           std::string("HKLM\\") + kKey, "/v", name})
                .out;
        // The four spaces on both sides make the whole name match, not a part of a longer one. The
        // result drops the indent and the line end: "    Present    REG_DWORD    0x7" gives
        // "Present    REG_DWORD    0x7".
        const auto start = output.find("    " + name + "    ");
        return start == std::string::npos
                   ? ""
                   : output.substr(start + 4, output.find('\n', start) - start - 4);
    }

    vexa::testsupport::TemporarySystemRoot root_;
};

struct DwordCase {
    const char* name;
    Stored stored;
    DWORD result;
    DWORD value;            // the output, which starts as 42
    const char* afterward;  // the value's vexareg line afterwards
};

TEST_F(SettingsStoreTest, ReadSettingDwordRepairsEveryUnreadableValueAsZero) {
    // Each case has its own value name because all of them share one root. FourBinaryBytes has the
    // right size but the wrong type, ShortDword the right type but only two bytes, and both count
    // as unreadable.
    const DwordCase cases[] = {
        {"Present", dwordValue(7), 0, 7, "Present    REG_DWORD    0x7"},
        {"Absent", kAbsent, 0, 0, "Absent    REG_DWORD    0x0"},
        {"AString", stringValue(u"5"), 0, 0, "AString    REG_DWORD    0x0"},
        {"FourBinaryBytes",
         {false, registry::REG_BINARY, dwordImage(9)},
         0,
         0,
         "FourBinaryBytes    REG_DWORD    0x0"},
        {"ShortDword",
         {false, registry::REG_DWORD, {1, 2}},
         0,
         0,
         "ShortDword    REG_DWORD    0x0"},
        {"AQword",
         {false, registry::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
         0,
         0,
         "AQword    REG_DWORD    0x0"},
    };
    const ColorController controller;
    for (const DwordCase& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.name, c.stored);
        // Neither a stored value nor the repair's zero, so an output that was never set would
        // show.
        DWORD value = 42;
        EXPECT_EQ(controller.ReadSettingDword(vexa::text::wideFromUtf8(c.name), value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(vexaregLine(c.name), c.afterward);
    }
}

// ReadExistingSettingDword asks SettingExists first, because ReadSettingDword alone would store a
// zero for an absent value and overwrite the caller's default.
TEST_F(SettingsStoreTest, ExistsThenReadKeepsTheDefaultOfAnAbsentValueAndWritesNothing) {
    const ColorController controller;
    DWORD profile = 3;  // the INI default, say
    controller.ReadExistingSettingDword(L"CurrentProfile", profile);
    EXPECT_EQ(profile, 3u);
    EXPECT_EQ(registry::openKey(kKey), vexa::win32::ERROR_FILE_NOT_FOUND);  // no key made

    // A string passes the existence check, which accepts any type, and then fails to read as a
    // DWORD. Its digits are not converted: the result is the repaired 0, not 32769.
    store("CurrentProfile", stringValue(u"32769"));
    controller.ReadExistingSettingDword(L"CurrentProfile", profile);
    EXPECT_EQ(profile, 0u);
    EXPECT_EQ(vexaregLine("CurrentProfile"), "CurrentProfile    REG_DWORD    0x0");

    store("CurrentProfile", dwordValue(0x8001));
    controller.ReadExistingSettingDword(L"CurrentProfile", profile);
    EXPECT_EQ(profile, 0x8001u);
}

TEST_F(SettingsStoreTest, ReadSettingStringReadsWholeTextsAndRepairsOthersAsEmpty) {
    struct StringCase {
        const char* name;
        Stored stored;
        std::wstring text;
        // Null where the stored line is not checked.
        const char* afterward;
    };
    // With its terminator this takes 10002 bytes, and it must come back uncut.
    const std::u16string longText(5000, u'7');
    // Binary holds the very bytes of the string "1.5", yet is replaced by the empty string because
    // the type decides. Unterminated lacks the closing zero but has the string type, so it reads
    // as 2.5. The repaired lines end in four spaces, the separator before empty data.
    const StringCase cases[] = {
        {"Comma", stringValue(u"1,25"), L"1,25", "Comma    REG_SZ    1,25"},
        {"Long", stringValue(longText), std::wstring(5000, L'7'), nullptr},
        {"Absent", kAbsent, L"", "Absent    REG_SZ    "},
        {"ADword", dwordValue(5), L"", "ADword    REG_SZ    "},
        {"Binary", {false, registry::REG_BINARY, stringImage(u"1.5")}, L"", "Binary    REG_SZ    "},
        {"Unterminated", {false, registry::REG_SZ, {'2', 0, '.', 0, '5', 0}}, L"2.5", nullptr},
    };
    const ColorController controller;
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.name, c.stored);
        // Text that a repair has to replace, so that an empty result is known to come from the
        // second read.
        std::wstring text = L"before";
        EXPECT_EQ(controller.ReadSettingString(vexa::text::wideFromUtf8(c.name), text), 0u);
        EXPECT_EQ(text, c.text);
        if (c.afterward != nullptr) {
            EXPECT_EQ(vexaregLine(c.name), c.afterward);
        }
    }
}

TEST_F(SettingsStoreTest, ExistsAcceptsAnyTypeAndWriteCreatesTheKey) {
    const ColorController controller;
    EXPECT_FALSE(controller.SettingExists(L"AutoApplyProfile"));  // no key at all
    EXPECT_EQ(controller.WriteSettingDword(L"AutoApplyProfile", 0), 0u);
    // Written as AutoApplyProfile and found in lower case: value names match without regard to
    // case.
    EXPECT_TRUE(controller.SettingExists(L"autoapplyprofile"));
    EXPECT_EQ(vexaregLine("AutoApplyProfile"), "AutoApplyProfile    REG_DWORD    0x0");
    // A value with no bytes at all still exists.
    store("Binary", {false, registry::REG_BINARY, {}});
    EXPECT_TRUE(controller.SettingExists(L"Binary"));
    EXPECT_FALSE(controller.SettingExists(L"CurrentGamma"));
}

TEST_F(SettingsStoreTest, AFailedRepairReturnsItsErrorAndLeavesTheOutputsAlone) {
    // A file that is no registry database: every write fails.
    fs::create_directories(root_.path() / "var/lib/vexa");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the controller first opens the store.
    std::ofstream(root_.path() / "var/lib/vexa/registry.db") << "not a database, just text";

    const ColorController controller;
    // ReadSettingDword assigns the zero only after its write has succeeded, so a failed repair
    // leaves 42 in place.
    DWORD value = 42;
    EXPECT_NE(controller.ReadSettingDword(L"CurrentProfile", value), 0u);
    EXPECT_EQ(value, 42u);
    std::wstring text = L"kept";
    EXPECT_NE(controller.ReadSettingString(L"CurrentRed", text), 0u);
    EXPECT_EQ(text, L"kept");
    EXPECT_NE(controller.WriteSettingDword(L"CurrentProfile", 1), 0u);
}

TEST_F(SettingsStoreTest, StoredVisualModeValuesAreWhatTheLogonReadsBack) {
    const ColorController controller;
    // The checks below tie the first number to the brightness, the third to the gamma and the last
    // to the temperature; 5200 is 0x1450.
    const VisualModeColorParameter values{0.8f, 0.3f, 1.9f, 0.45f, 0.55f, 0.123456789f, 5200};
    ASSERT_EQ(controller.StoreVisualModeSettings(0x8003, 4, values), 0u);
    // The text is the shortest one that reads back as the same float, hence 0.8 and not
    // 0.800000012.
    EXPECT_EQ(vexaregLine("CurrentBrightness"), "CurrentBrightness    REG_SZ    0.8");
    EXPECT_EQ(vexaregLine("CurrentGamma"), "CurrentGamma    REG_SZ    1.9");
    EXPECT_EQ(vexaregLine("CurrentColorTemperature"),
              "CurrentColorTemperature    REG_DWORD    0x1450");
    EXPECT_EQ(vexaregLine("PanelColorProfile"), "PanelColorProfile    REG_DWORD    0x4");
    EXPECT_EQ(vexaregLine("CurrentProfile"), "CurrentProfile    REG_DWORD    0x8003");
    // Back through the two steps a reader of the store takes, text first and then number; the
    // float must be equal, not merely close.
    std::wstring blue;
    ASSERT_EQ(controller.ReadSettingString(L"CurrentBlue", blue), 0u);
    EXPECT_EQ(ColorController::ParseSettingFloat(blue), values.blueGain);
}

TEST(SettingFloatText, EveryValueReadsBackExactly) {
    // Includes more digits than a float holds and magnitudes near both ends of its range, where
    // the text may carry an exponent that ParseSettingFloat has to accept.
    for (const float value :
         {0.0f, 0.01f, 0.5f, 0.7f, 1.0f, 2.2f, 2.99f, -0.25f, 0.123456789f, 1e-30f, 3.4e38f}) {
        const std::wstring text = ColorController::SettingFloatText(value);
        EXPECT_EQ(ColorController::ParseSettingFloat(text), value);
        EXPECT_EQ(text.find(L','), std::wstring::npos);
    }
}

TEST_F(SettingsStoreTest, AVisualModeRecordThatCannotBeStoredWholeLeavesTheStoreAsItWas) {
    const ColorController controller;
    // Makes the key and gives CurrentProfile a value that a partial write would visibly change.
    ASSERT_EQ(controller.WriteSettingDword(L"CurrentProfile", 2), 0u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The bad number stands first, third and sixth. StoreVisualModeSettings checks all six before
    // it writes, so the good values beside a bad one are not stored either.
    for (const VisualModeColorParameter& values :
         {VisualModeColorParameter{nan, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f, 6500},
          VisualModeColorParameter{0.5f, 0.5f, inf, 0.5f, 0.5f, 0.5f, 6500},
          VisualModeColorParameter{0.5f, 0.5f, 2.2f, 0.5f, 0.5f, -inf, 6500}}) {
        EXPECT_EQ(controller.StoreVisualModeSettings(0x8001, 1, values),
                  vexa::win32::ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(vexaregLine("CurrentProfile"), "CurrentProfile    REG_DWORD    0x2");
    EXPECT_EQ(vexaregLine("CurrentBrightness"), "");
    EXPECT_EQ(vexaregLine("PanelColorProfile"), "");
}

TEST_F(SettingsStoreTest, DerivesThePathsBesideTheExecutableAndStartsWithZeroTexts) {
    const ColorController controller;
    // The running executable is the test program itself, so the expected paths lie in its folder.
    const std::wstring directory = fs::read_symlink("/proc/self/exe").parent_path().wstring();
    EXPECT_EQ(controller.moduleDirectory, directory);
    EXPECT_EQ(controller.fwToolPath, directory + L"/vexfw");
    EXPECT_EQ(controller.gpuToolPath, directory + L"/vexgpucmd");
    EXPECT_EQ(controller.iniPath, directory + L"/TintoSvcConfiguration.ini");
    EXPECT_EQ(controller.modelName, L"0");
    EXPECT_EQ(controller.pPanelDateFromEDID[0], 0);
    EXPECT_EQ(controller.pPanelDateFromEDID[1], 0);
}

TEST_F(SettingsStoreTest, AnOverlongModelNameIsRefusedAndThePreviousNameStays) {
    ColorController controller;
    // The longest accepted name has 259 characters; one more is refused outright, not cut short.
    EXPECT_TRUE(controller.StoreModelName(std::wstring(259, L'M')));
    EXPECT_EQ(controller.modelName, std::wstring(259, L'M'));
    EXPECT_FALSE(controller.StoreModelName(std::wstring(260, L'N')));
    EXPECT_EQ(controller.modelName, std::wstring(259, L'M'));
    EXPECT_TRUE(controller.StoreModelName(L"Vexa Book 14"));
    EXPECT_EQ(controller.modelName, L"Vexa Book 14");
}

struct ParseCase {
    const wchar_t* text;
    float value;
};

TEST(ParseSettingFloat, ReadsTheFirstCommaAsAPointAndTheLongestNumber) {
    // Only the first comma turns into a point: "1,2,3" becomes "1.2,3", and the conversion stops
    // at the second comma with 1.2. Leading spaces are skipped and text after the number is
    // ignored.
    const ParseCase cases[] = {
        {L"1,25", 1.25f},    {L"1.25", 1.25f},     {L"1,2,3", 1.2f},  {L"  0,5", 0.5f},
        {L"-0,75", -0.75f},  {L"2.2 gamma", 2.2f}, {L"1e3", 1000.0f}, {L"6500", 6500.0f},
        {L"1,5e-2", 0.015f}, {L".5", 0.5f},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ColorController::ParseSettingFloat(c.text), c.value) << "text: " << c.text;
    }
}

TEST(ParseSettingFloat, ThrowsWhenNothingConvertsOrTheValueIsOutOfRange) {
    // In each of these the conversion uses up no character. The lone comma becomes a point without
    // digits, and the last text is the single character for one half, which is not a digit.
    for (const wchar_t* text : {L"", L"   ", L"abc", L",", L"--1", L"\u00bd"}) {
        EXPECT_THROW(ColorController::ParseSettingFloat(text), std::invalid_argument)
            << "text: " << text;
    }
    // The first two exceed the largest float, about 3.4e38. The third is too small for even the
    // smallest one and is refused too, not read as zero.
    for (const wchar_t* text : {L"1e39", L"-3,5e40", L"1e-50"}) {
        EXPECT_THROW(ColorController::ParseSettingFloat(text), std::out_of_range)
            << "text: " << text;
    }
}

TEST(ParseSettingFloat, AGermanProcessLocaleChangesNothing) {
    // A German locale built for this test, where the C library's own
    // conversion takes ',' as the decimal separator and stops at '.'.
    vexa::testsupport::TemporaryFolder locales("vexa-locale");
    // Compiled into the temporary folder, so the test does not depend on the locales installed on
    // the machine. LOCPATH then points the C library there and must be set before setlocale looks
    // for the name.
    const auto built =
        vexa::testsupport::runProgram({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8",
                                       (locales.path() / "de_DE.UTF-8").string()});
    ASSERT_EQ(built.exitCode, 0) << "localedef could not build de_DE.UTF-8\n" << built.output();
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(std::strtof("1.25", nullptr), 1.0f);  // the locale really is German

    // ParseSettingFloat converts with its own "C" locale, so the point works here although strtof
    // has just stopped at it.
    EXPECT_EQ(ColorController::ParseSettingFloat(L"1.25"), 1.25f);
    EXPECT_EQ(ColorController::ParseSettingFloat(L"1,25"), 1.25f);
    EXPECT_EQ(ColorController::ParseSettingFloat(L"1,2,3"), 1.2f);
    EXPECT_THROW(ColorController::ParseSettingFloat(L"1e39"), std::out_of_range);

    ::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
