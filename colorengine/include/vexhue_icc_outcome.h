// What the calling thread's last EnableICC did once it reached the profile:
// the export's status stays 0 whether or not the file was written (the
// engine reports that only in its own lines), so tools that must exit with
// the true outcome ask here.
#pragma once

#include <cstdint>
#include <optional>

#include "vexhue.h"

namespace vexhue {

struct IccPublication {
    bool written = false;          // the profile file was replaced whole
    std::int32_t association = 0;  // the association's result: 0 associated
};

// Empty until an EnableICC of this thread has created a profile.
VEXHUE_API std::optional<IccPublication> lastIccPublication();

}  // namespace vexhue
