/*
 * Derives a profile's description, file name and full path from a mode and a base name. An empty
 * name with mode sRGB gives "Vexa Color Profile_sRGB.icc".
 */
#include "vexhue_icc_names.h"

#include "color_transform.h"
#include "colormgmt/color_management.h"

namespace vexhue {
namespace {

// Both DCI-P3 modes share a suffix, so under one base name they also share a file. Unknown codes
// get the AdobeRGB suffix.
const char* modeSuffix(std::uint8_t mode) {
    switch (mode) {
        case sRGB:
            return "_sRGB";
        case DciP3D65:
        case DciP3:
            return "_DCI-P3";
        case Rec709:
            return "_Rec 709.";
        case SmpteC:
            return "_SMPTE-C";
        default:
            return "_AdobeRGB";
    }
}

}  // namespace

IccProfileNames iccProfileNames(std::uint8_t mode, const std::string& profileName) {
    const std::string base = profileName.empty() ? "Vexa Color Profile" : profileName;
    IccProfileNames names;
    names.description = base + modeSuffix(mode);
    names.associationName = names.description + ".icc";
    names.filePath = vexa::wcs::colorDirectory() + "/" + names.associationName;
    return names;
}

}  // namespace vexhue
