/*
 * Checks how the stored colour settings are read from two sources: registry values for the user's
 * choice, and an ini file for the model's default profile. The fixture supplies a temporary root,
 * and each test writes what it needs before calling readStoredSettings(). What is absent or
 * unusable falls back to the model's default or the neutral value.
 */
#include "settings_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "registry/registry.h"
#include "temporary_folder.h"

namespace vexa::settings {
namespace {

class StoredColorSettingsTest : public ::testing::Test {
  protected:
    std::string ini(const std::string& text) {
        // Writes the file anew on each call, so an earlier text is gone. The stream is a temporary
        // and closes at the end of its statement, before anyone reads the path.
        const std::string path = (root_.path() / "TintoSvcConfiguration.ini").string();
        std::ofstream(path) << text;
        return path;
    }
    testsupport::TemporarySystemRoot root_;
};

TEST_F(StoredColorSettingsTest, WithoutSettingsTheModelsDefaultAndNeutralValues) {
    // The ini key is in lower case and the model name is not, so the lookup must ignore case. A
    // model without an entry, like "Other" below, gets profile 1.
    const auto settings =
        readStoredSettings(ini("[DefaultColorProfile]\nvexa book 14=2\n"), "Vexa Book 14");
    EXPECT_FALSE(settings.currentProfileStored);
    EXPECT_EQ(settings.currentProfile, 2u);
    EXPECT_EQ(settings.defaultProfile, 2u);
    EXPECT_EQ(settings.currentMode()->name, std::string("sRGB"));
    EXPECT_TRUE(settings.visual.neutral());
    EXPECT_FALSE(settings.visualModeActive());
    EXPECT_EQ(readStoredSettings(ini(""), "Other").defaultProfile, 1u);
}

TEST_F(StoredColorSettingsTest, StoredVisualModeReadsBackAsTheServiceReadsIt) {
    // The values follow the struct's field order and are later compared exactly, so each text must
    // parse to the same float as its literal here.
    const VisualParameters values{0.8f, 0.3f, 1.9f, 0.45f, 0.55f, 0.6f, 5200};
    // As the service stores them, one with the decimal comma of older stores.
    for (const auto& [name, text] : {std::pair{"CurrentBrightness", "0.8"},
                                     {"CurrentContrast", "0.3"},
                                     {"CurrentGamma", "1,9"},
                                     {"CurrentRed", "0.45"},
                                     {"CurrentGreen", "0.55"},
                                     {"CurrentBlue", "0.6"}}) {
        ASSERT_EQ(registry::writeString(kSettingsKey, name, text), 0u);
    }
    for (const auto& [name, value] : {std::pair{"CurrentColorTemperature", 5200u},
                                      {"PanelColorProfile", 4u},
                                      {"CurrentProfile", 0x8003u}}) {
        ASSERT_EQ(registry::writeDword(kSettingsKey, name, value), 0u);
    }
    const auto settings = readStoredSettings(ini(""), "0");
    EXPECT_TRUE(settings.currentProfileStored);
    EXPECT_TRUE(settings.visualModeActive());
    EXPECT_EQ(settings.currentProfile, 0x8003u);
    EXPECT_EQ(settings.panelColorProfile, 4u);
    EXPECT_EQ(settings.visual, values);
    // Both stored numbers agree on this mode: 0x8003 without its flag is profile 3, whose code is
    // 4, and PanelColorProfile holds 4.
    EXPECT_EQ(settings.currentMode()->code, 4);
}

TEST_F(StoredColorSettingsTest, ValuesOfTheWrongTypeReadAsAbsent) {
    ASSERT_EQ(registry::writeString(kSettingsKey, "CurrentProfile", "2"), 0u);
    ASSERT_EQ(registry::writeString(kSettingsKey, "CurrentGamma", "steep"), 0u);
    ASSERT_EQ(registry::writeDword(kSettingsKey, "CurrentContrast", 1), 0u);
    // Each bad value falls back by itself: the profile to 1, the gamma to 2.2 and the contrast to
    // 0.5.
    const auto settings = readStoredSettings(ini(""), "0");
    EXPECT_FALSE(settings.currentProfileStored);
    EXPECT_EQ(settings.currentProfile, 1u);
    EXPECT_TRUE(settings.visual.neutral());
}

TEST(SettingText, ParsedLikeTheService) {
    const struct {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"1.25", 1.25f},    {"1,25", 1.25f},       {"1,2,3", 1.2f},
        {"  0.5", 0.5f},    {"0.75abc", 0.75f},    {"+2", 2.0f},
        {"", std::nullopt}, {"abc", std::nullopt}, {"1e99", std::nullopt},
    };
    // The first comma counts as a decimal point and parsing stops at the first character that does
    // not fit, so "1,2,3" gives 1.2. "1e99" exceeds the range of a float and gives no value.
    for (const auto& c : cases) {
        EXPECT_EQ(parseSettingText(c.text), c.value) << c.text;
    }
}

}  // namespace
}  // namespace vexa::settings
