/*
 * Turns a colour mode into an ICC profile file, makes it the panel's default and passes it on to
 * colord. Names, primaries and gammas are worked out first, then the file is written, then
 * associated, and the mirror runs last because it needs the default in place. Both results go to
 * standard output and into a per-thread slot that lastIccPublication() reads back.
 */
#include "icc_creation.h"

#include <cstdio>
#include <filesystem>

#include "color_association.h"
#include "colormgmt/color_management.h"
#include "desktop_publication.h"
#include "icc_profile_module.h"
#include "vexhue_icc_outcome.h"

#ifndef VEXA_ICC_COPYRIGHT
#define VEXA_ICC_COPYRIGHT "Copyright (c) 2026 Vexa"
#endif

namespace vexhue {
namespace {

// A file name from outside callers must not choose another folder.
bool isPlainFileName(const std::string& name) {
    // A NUL is refused as well because C file interfaces would end the name there.
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool writeProfileFile(const IccProfileNames& names, const AbsolutePrimaries& primaries,
                      const std::array<float, 3>& gamma) {
    if (!isPlainFileName(names.associationName)) {
        return false;
    }
    std::error_code ec;
    // An error here is not reported by itself; if the folder is really unusable, the write below
    // returns false.
    std::filesystem::create_directories(vexa::wcs::colorDirectory(), ec);
    return writeIccProfileFile(names.filePath, names.description, VEXA_ICC_COPYRIGHT, primaries,
                               gamma);
}

thread_local std::optional<IccPublication> lastPublication;

}  // namespace

std::optional<IccPublication> lastIccPublication() {
    return lastPublication;
}

void createAndAssociateIccProfile(const CalibrationRecord& record, std::uint8_t mode,
                                  const std::string& profileName) {
    std::printf("Enter icc function\n");
    const IccProfileNames names = iccProfileNames(mode, profileName);
    const AbsolutePrimaries primaries = iccProfilePrimaries(record, mode);
    const auto gamma = iccProfileGamma(mode);

    std::printf("Create icc profile...");
    std::fflush(stdout);
    // Cleared before the work, so an exception on the way leaves no result of an earlier call
    // behind.
    lastPublication.reset();
    const bool written = writeProfileFile(names, primaries, gamma);
    std::printf("%s\n", written ? "Success!" : "Failed...");

    std::printf("Switching color profile...");
    std::fflush(stdout);
    // Runs even when the write failed, so the two results are independent.
    const std::int32_t r = associateProfile(names.associationName, record);
    if (r == 0) {
        std::printf("Success!\n");
    } else {
        std::printf("Failed... return code : %d\n", r);
    }
    std::fflush(stdout);
    lastPublication = IccPublication{written, r};
    // -8 failed only after the profile had become the panel's default.
    if (r == 0 || r == -8) {
        mirrorDefaultProfile(record, names.filePath);
    }
}

}  // namespace vexhue
