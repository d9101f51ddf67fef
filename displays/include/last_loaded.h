// What the system last loaded into the internal panel, kept so that a later
// read-back can tell whether it is still in effect or another program has
// overwritten it: R/run/vexa/display/last-loaded.bin (state_file.h layout)
// and R/run/vexa/display/last-loaded.output ("<backend> <output>").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "display_color_backend.h"

namespace vexa::displays {

struct LastLoaded {
    std::string backend;
    std::string output;
    ColorState state;
    // When the record last changed: it is left as it is when the same
    // state is loaded again.
    std::filesystem::file_time_type recorded{};
};

// Loads the request and, when it worked, records the output's state as it
// now reads back. A record that cannot be written does not fail the load;
// a record file is replaced only when what it holds changes.
Outcome loadAndRecord(DisplayColorBackend& backend, const ColorLoad& request);

std::optional<LastLoaded> readLastLoaded();

// Where the recorded and the current state differ ("red gamma entries 12 to
// 255 differ", ...); empty when they are equal.
std::string describeDifference(const ColorState& recorded, const ColorState& current);

}  // namespace vexa::displays
