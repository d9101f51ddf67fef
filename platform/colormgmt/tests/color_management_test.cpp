/*
 * Runs the colour-management calls against a temporary system root and checks both the returned
 * error codes and what the store holds afterwards. A typical test puts a placeholder profile into
 * the colour directory, associates it with a monitor, makes it the default, and reads the result
 * back through queryDeviceColorState. That order matters, because association needs the file to be
 * present and a default needs the association. Other tests cover the combined call, lists around
 * the size of the first read, and changes grouped by OperationTransaction.
 */
#include "colormgmt/color_management.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "registry/registry.h"
#include "sync_calls.h"
#include "temporary_folder.h"

namespace vexa::wcs {
namespace {

namespace fs = std::filesystem;
using win32::ERROR_FILE_NOT_FOUND;
using win32::ERROR_INVALID_PARAMETER;
using win32::ERROR_SUCCESS;

const std::wstring kPanel = L"MONITOR\\AUOB3ED\\card0-eDP-1";

// GoogleTest builds a new fixture object for each test, so a test starts with its own root_ and
// must install the profiles it needs.
class ColorManagementTest : public testing::Test {
  protected:
    // Creates the directory on demand; create_directories accepts one that already exists, so
    // repeated calls are fine. The stream is a temporary, closed at the end of its statement, so
    // the file is complete before the next call looks for it. The content is not a real ICC
    // profile: these tests need a file of that name, not valid colour data.
    void installProfile(const std::string& name) {
        fs::create_directories(colorDirectory());
        std::ofstream(colorDirectory() + "/" + name) << "profile";
    }
    testsupport::TemporarySystemRoot root_;
};

TEST_F(ColorManagementTest, CalibrationManagementIsOffUntilSwitchedOn) {
    EXPECT_EQ(colorDirectory(), (root_.path() / "usr/local/share/color/icc").string());
    // Starts as true so that the false expected below must have been written by the call, not left
    // over from the initialisation.
    bool enabled = true;
    ASSERT_EQ(getCalibrationManagementState(enabled), ERROR_SUCCESS);
    EXPECT_FALSE(enabled);
    ASSERT_EQ(setCalibrationManagementState(true), ERROR_SUCCESS);
    ASSERT_EQ(getCalibrationManagementState(enabled), ERROR_SUCCESS);
    EXPECT_TRUE(enabled);
}

TEST_F(ColorManagementTest, StateThatCannotBeReadIsAnError) {
    // A string where the state's number belongs.
    ASSERT_EQ(
        registry::writeString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM\\Calibration",
                              "CalibrationManagementEnabled", "1"),
        ERROR_SUCCESS);
    bool enabled = false;
    // Any failure code is accepted here; the test does not fix which one a value of the wrong type
    // gives.
    EXPECT_NE(getCalibrationManagementState(enabled), ERROR_SUCCESS);
}

TEST_F(ColorManagementTest, AssociateAndMakeDefault) {
    installProfile("Vexa Color Profile_sRGB.icc");
    installProfile("Other.icc");
    const DWORD scope = WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
    // Other.icc goes in first so that the profile made default later is second in the list. This
    // checks association order and shows that the default is not just the first entry.
    ASSERT_EQ(associateColorProfileWithDevice(scope, L"Other.icc", kPanel), ERROR_SUCCESS);
    ASSERT_EQ(associateColorProfileWithDevice(scope, L"Vexa Color Profile_sRGB.icc", kPanel),
              ERROR_SUCCESS);
    ASSERT_EQ(associateColorProfileWithDevice(scope, L"Vexa Color Profile_sRGB.icc", kPanel),
              ERROR_SUCCESS)
        << "associating again changes nothing";
    ASSERT_EQ(setDefaultColorProfile(scope, kPanel, CPT_ICC, CPST_RGB_WORKING_SPACE, 12,
                                     L"Vexa Color Profile_sRGB.icc"),
              ERROR_SUCCESS);
    ASSERT_EQ(setUsePerUserProfiles(kPanel, CLASS_MONITOR, true), ERROR_SUCCESS);

    DeviceColorState state;
    ASSERT_EQ(queryDeviceColorState(scope, kPanel, state), ERROR_SUCCESS);
    EXPECT_EQ(state.associatedProfiles,
              (std::vector<std::wstring>{L"Other.icc", L"Vexa Color Profile_sRGB.icc"}));
    EXPECT_EQ(state.defaultProfile, L"Vexa Color Profile_sRGB.icc");
    EXPECT_EQ(state.defaultProfileId, 12u);
    EXPECT_TRUE(state.usePerUserProfiles);

    ASSERT_EQ(setUsePerUserProfiles(kPanel, CLASS_MONITOR, false), ERROR_SUCCESS);
    // Reuses the state filled above, where usePerUserProfiles was true, so the query has to
    // overwrite that field with false.
    ASSERT_EQ(queryDeviceColorState(scope, kPanel, state), ERROR_SUCCESS);
    EXPECT_FALSE(state.usePerUserProfiles);
}

// The combined call stores what the two calls store, and reports each one's
// result as they would.
TEST_F(ColorManagementTest, AssociateAndSetDefaultInOneCallAsInTwo) {
    installProfile("Other.icc");
    installProfile("Panel_sRGB.icc");
    const DWORD scope = WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
    ASSERT_EQ(associateColorProfileWithDevice(scope, L"Other.icc", kPanel), ERROR_SUCCESS);
    // The first round adds the association and stores id 7; the second finds the association in
    // place, must not add a duplicate, and replaces the id with 8.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a new association" : "associated already");
        const auto made = associateAndSetDefaultColorProfile(scope, L"Panel_sRGB.icc", kPanel,
                                                             CPST_RGB_WORKING_SPACE, 7 + round);
        EXPECT_EQ(made.association, ERROR_SUCCESS);
        EXPECT_EQ(made.defaultProfile, ERROR_SUCCESS);
        DeviceColorState state;
        ASSERT_EQ(queryDeviceColorState(scope, kPanel, state), ERROR_SUCCESS);
        EXPECT_EQ(state.associatedProfiles,
                  (std::vector<std::wstring>{L"Other.icc", L"Panel_sRGB.icc"}));
        EXPECT_EQ(state.defaultProfile, L"Panel_sRGB.icc");
        EXPECT_EQ(state.defaultProfileId, DWORD(7 + round));
    }
    struct Case {
        const char* name;
        DWORD scope;
        const wchar_t* profile;
        const wchar_t* device;
        DWORD expected;
    };
    // These run after both rounds, so the device already has a default that a failing call could
    // damage. Each row breaks one argument and leaves the others valid, which ties the expected
    // code to that argument.
    const Case failures[] = {
        {"profile not in the colour directory", scope, L"Missing.icc", kPanel.c_str(),
         ERROR_FILE_NOT_FOUND},
        {"no device", scope, L"Other.icc", L"", ERROR_INVALID_PARAMETER},
        {"path instead of a name", scope, L"../Other.icc", kPanel.c_str(), ERROR_INVALID_PARAMETER},
        {"unknown scope", 7, L"Other.icc", kPanel.c_str(), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : failures) {
        // Id 99 differs from the stored 8, so a default written despite the failed association
        // would show in the checks below.
        const auto made = associateAndSetDefaultColorProfile(c.scope, c.profile, c.device, 0, 99);
        EXPECT_EQ(made.association, c.expected) << c.name;
        // Repeats the failing request through the separate call, to hold the combined call to the
        // same code and not just to the table.
        EXPECT_EQ(made.association, associateColorProfileWithDevice(c.scope, c.profile, c.device))
            << c.name;
        DeviceColorState state;
        ASSERT_EQ(queryDeviceColorState(scope, kPanel, state), ERROR_SUCCESS);
        EXPECT_EQ(state.defaultProfile, L"Panel_sRGB.icc") << c.name << ": default untouched";
        EXPECT_EQ(state.defaultProfileId, 8u) << c.name;
    }
}

// Association lists around the size the first read takes at once (1 KiB of
// UTF-16 names, each with its terminator, and the list's own): each name is
// kept, in order, and the default is found among them.
TEST_F(ColorManagementTest, AssociationListsOfAnyLength) {
    const DWORD scope = WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
    struct Case {
        std::size_t count;
        std::size_t nameLength;  // the list is 2 * count * (nameLength + 1) + 2 bytes
    };
    // The sizes come to 44, 1022, 1024, 1026 and 2482 bytes. Seven names of 72 characters give 2 *
    // 7 * 73 + 2 = 1024, exactly 1 KiB. Eight of 63 fill 1024 bytes with names and terminators, so
    // just the list's own terminator falls beyond it.
    const Case cases[] = {{1, 20}, {10, 50}, {7, 72}, {8, 63}, {40, 30}};
    for (const Case& c : cases) {
        const std::size_t bytes = 2 * c.count * (c.nameLength + 1) + 2;
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        // The byte count makes the device name differ from case to case, so a list does not grow
        // out of the previous case's. A new case needs a size not used yet.
        const std::wstring device = kPanel + std::to_wstring(bytes);
        std::vector<std::wstring> names;
        for (std::size_t i = 0; i < c.count; ++i) {
            std::string name = std::to_string(i) + ".icc";
            // Pads in front to the exact length while the number keeps names distinct: for length
            // 20, "0.icc" gets 15 letters. nameLength must be at least the unpadded length, or the
            // unsigned subtraction wraps to a huge count.
            name.insert(0, c.nameLength - name.size(), 'p');
            installProfile(name);
            // Widens character by character, which is correct because the names are plain ASCII.
            names.emplace_back(name.begin(), name.end());
            ASSERT_EQ(associateColorProfileWithDevice(scope, names.back(), device), ERROR_SUCCESS);
        }
        // Takes the last name, so the search has to reach the end of the list; in the 2482-byte
        // case that name starts at byte 2418, far past the first 1 KiB.
        ASSERT_EQ(
            setDefaultColorProfile(scope, device, CPT_ICC, CPST_RGB_WORKING_SPACE, 0, names.back()),
            ERROR_SUCCESS);
        DeviceColorState state;
        ASSERT_EQ(queryDeviceColorState(scope, device, state), ERROR_SUCCESS);
        EXPECT_EQ(state.associatedProfiles, names);
        EXPECT_EQ(state.defaultProfile, names.back());
    }
}

TEST_F(ColorManagementTest, TheChangesOfOneOperationReachTheDiskTogether) {
    installProfile("Panel_sRGB.icc");
    const DWORD scope = WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
    // The first write of a process also syncs the store's folder once.
    const auto firstWrite = [] { return setCalibrationManagementState(true) == ERROR_SUCCESS; };
    // The transaction is local to the lambda, so it commits as the lambda returns, after the three
    // calls have run. The && chain stops at the first failure and makes the lambda return false.
    const int syncs = testsupport::countSyncCalls(firstWrite, [scope] {
        const OperationTransaction transaction;
        return associateColorProfileWithDevice(scope, L"Panel_sRGB.icc", kPanel) == ERROR_SUCCESS &&
               setDefaultColorProfile(scope, kPanel, CPT_ICC, CPST_RGB_WORKING_SPACE, 0,
                                      L"Panel_sRGB.icc") == ERROR_SUCCESS &&
               setUsePerUserProfiles(kPanel, CLASS_MONITOR, true) == ERROR_SUCCESS;
    });
    EXPECT_EQ(syncs, 1);
    DeviceColorState state;
    ASSERT_EQ(queryDeviceColorState(scope, kPanel, state), ERROR_SUCCESS);
    EXPECT_EQ(state.defaultProfile, L"Panel_sRGB.icc");
    EXPECT_TRUE(state.usePerUserProfiles);
}

TEST_F(ColorManagementTest, AFailedChangeInAnOperationKeepsTheEarlierOnes) {
    installProfile("Panel_sRGB.icc");
    const DWORD scope = WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
    {
        // The inner block ends the transaction before the query below, so the state is read after
        // the commit.
        const OperationTransaction transaction;
        ASSERT_EQ(associateColorProfileWithDevice(scope, L"Panel_sRGB.icc", kPanel), ERROR_SUCCESS);
        // Missing.icc was not associated with the panel, so this call fails while the association
        // made just before it stays pending in the same transaction.
        EXPECT_EQ(setDefaultColorProfile(scope, kPanel, CPT_ICC, CPST_RGB_WORKING_SPACE, 0,
                                         L"Missing.icc"),
                  ERROR_FILE_NOT_FOUND);
    }
    DeviceColorState state;
    ASSERT_EQ(queryDeviceColorState(scope, kPanel, state), ERROR_SUCCESS);
    EXPECT_EQ(state.associatedProfiles, std::vector<std::wstring>{L"Panel_sRGB.icc"});
    EXPECT_TRUE(state.defaultProfile.empty());
}

TEST_F(ColorManagementTest, ErrorsWindowsGives) {
    installProfile("Present.icc");
    const DWORD scope = WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
    struct Case {
        const char* name;
        DWORD result;
        DWORD expected;
    };
    // The calls run while this array is initialised, in the order written; the loop below just
    // compares stored results. The default case relies on no earlier row having associated
    // Present.icc with the panel, so keep successful associations out of the rows above it.
    const Case cases[] = {
        {"profile not in the colour directory",
         associateColorProfileWithDevice(scope, L"Missing.icc", kPanel), ERROR_FILE_NOT_FOUND},
        {"no device", associateColorProfileWithDevice(scope, L"Present.icc", L""),
         ERROR_INVALID_PARAMETER},
        {"path instead of a name",
         associateColorProfileWithDevice(scope, L"../../etc/passwd", kPanel),
         ERROR_INVALID_PARAMETER},
        {"unknown scope", associateColorProfileWithDevice(7, L"Present.icc", kPanel),
         ERROR_INVALID_PARAMETER},
        {"default of an unassociated profile",
         setDefaultColorProfile(scope, kPanel, CPT_ICC, CPST_RGB_WORKING_SPACE, 0, L"Present.icc"),
         ERROR_FILE_NOT_FOUND},
        {"per-user setting without a device", setUsePerUserProfiles(L"", CLASS_MONITOR, false),
         ERROR_INVALID_PARAMETER},
        {"per-user setting of another class", setUsePerUserProfiles(kPanel, 0x70727472, false),
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vexa::wcs
