#include "settings_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "registry/registry.h"
#include "temporary_folder.h"

namespace vexa::settings {
namespace {

class StoredColorSettingsTest : public ::testing::Test {
  protected:
    std::string ini(const std::string& text) {
        const std::string path = (root_.path() / "TintoSvcConfiguration.ini").string();
        std::ofstream(path) << text;
        return path;
    }
    testsupport::TemporarySystemRoot root_;
};

TEST_F(StoredColorSettingsTest, WithoutSettingsTheModelsDefaultAndNeutralValues) {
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
    VisualParameters values{0.8f, 0.3f, 1.9f, 0.45f, 0.55f, 0.6f, 5200};
    ASSERT_EQ(storeVisualMode(values, 4, 0x8003), 0u);
    const auto settings = readStoredSettings(ini(""), "0");
    EXPECT_TRUE(settings.currentProfileStored);
    EXPECT_TRUE(settings.visualModeActive());
    EXPECT_EQ(settings.currentProfile, 0x8003u);
    EXPECT_EQ(settings.panelColorProfile, 4u);
    EXPECT_EQ(settings.visual, values);
    EXPECT_EQ(settings.currentMode()->code, 4);
    std::string text;
    ASSERT_EQ(registry::readString(kSettingsKey, "CurrentBrightness", text), 0u);
    EXPECT_EQ(text, "0.8");
}

TEST_F(StoredColorSettingsTest, ValuesOfTheWrongTypeReadAsAbsent) {
    ASSERT_EQ(registry::writeString(kSettingsKey, "CurrentProfile", "2"), 0u);
    ASSERT_EQ(registry::writeString(kSettingsKey, "CurrentGamma", "steep"), 0u);
    ASSERT_EQ(registry::writeDword(kSettingsKey, "CurrentContrast", 1), 0u);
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
    for (const auto& c : cases) {
        EXPECT_EQ(parseSettingText(c.text), c.value) << c.text;
    }
}

TEST(SettingText, EveryValueReadsBackExactly) {
    for (const float value : {0.0f, 0.01f, 0.5f, 0.7f, 1.0f, 2.2f, 2.99f, 0.123456789f}) {
        EXPECT_EQ(parseSettingText(settingText(value)), value) << settingText(value);
    }
}

}  // namespace
}  // namespace vexa::settings
