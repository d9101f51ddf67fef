#include "icc_creation.h"

#include <cstdio>
#include <filesystem>

#include "color_association.h"
#include "color_transform.h"
#include "colormgmt/color_management.h"

#ifndef VEXA_ICC_COPYRIGHT
#define VEXA_ICC_COPYRIGHT "Copyright (c) 2026 Vexa"
#endif

namespace vexhue {
namespace {

// A file name from outside callers must not choose another folder.
bool isPlainFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool writeProfileFile(const IccProfileNames& names, const AbsolutePrimaries& primaries,
                      const std::array<float, 3>& gamma) {
    if (!isPlainFileName(names.associationName)) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(vexa::wcs::colorDirectory(), ec);
    return writeIccProfile(names.filePath, names.description, VEXA_ICC_COPYRIGHT, primaries, gamma);
}

}  // namespace

AbsolutePrimaries iccProfilePrimaries(const CalibrationRecord& record, std::uint8_t mode) {
    if (mode == record.calibratedMode()) {
        const ProfilePrimaries p = record.profilePrimaries();
        return {p.red, p.green, p.blue, p.white};
    }
    const float luminance = record.measuredPatches()[1];
    const Matrix target = targetRgbToXyz(mode, mode == DciP3 ? 6300.0f : 6500.0f);
    AbsolutePrimaries primaries{};
    Xyz* columns[] = {&primaries.red, &primaries.green, &primaries.blue};
    for (std::uint32_t col = 0; col < 3; ++col) {
        for (std::uint32_t row = 0; row < 3; ++row) {
            (*columns[col])[row] = luminance * target(row, col);
        }
    }
    const Chromaticity w = mode == DciP3 ? kDciWhite : daylightWhite(6500.0f);
    primaries.white = {w.x / w.y * luminance, w.y / w.y * luminance,
                       (1.0f - w.x - w.y) / w.y * luminance};
    return primaries;
}

std::array<float, 3> iccProfileGamma(std::uint8_t mode) {
    const float gamma = mode == DciP3 ? 2.6f : 2.2f;
    return {gamma, gamma, gamma};
}

void createAndAssociateIccProfile(const CalibrationRecord& record, std::uint8_t mode,
                                  const std::string& profileName) {
    std::printf("Enter icc function\n");
    const IccProfileNames names = iccProfileNames(mode, profileName);
    const AbsolutePrimaries primaries = iccProfilePrimaries(record, mode);
    const auto gamma = iccProfileGamma(mode);

    std::printf("Create icc profile...");
    std::fflush(stdout);
    std::printf("%s\n", writeProfileFile(names, primaries, gamma) ? "Success!" : "Failed...");

    std::printf("Switching color profile...");
    std::fflush(stdout);
    const std::int32_t r = associateProfile(names.associationName, record);
    if (r == 0) {
        std::printf("Success!\n");
    } else {
        std::printf("Failed... return code : %d\n", r);
    }
    std::fflush(stdout);
}

}  // namespace vexhue
