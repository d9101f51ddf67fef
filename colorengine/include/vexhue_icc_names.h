// Where the ICC profile of a colour mode is written and under which name it is
// associated with the panel.
#pragma once

#include <cstdint>
#include <string>

namespace vexhue {

struct IccProfileNames {
    std::string description;      // profileName (or "Vexa Color Profile") + mode suffix
    std::string filePath;         // colour directory + "/" + description + ".icc"
    std::string associationName;  // description + ".icc"
};

IccProfileNames iccProfileNames(std::uint8_t mode, const std::string& profileName);

}  // namespace vexhue
