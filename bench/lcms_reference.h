// The LittleCMS 2 references the colour engine is measured against: what a
// general colour library takes for the same work.
#pragma once

#include <string>

namespace vexa::bench {

// Builds the transform from sRGB to a panel profile (its primaries, white and
// gamma 2.2) without LittleCMS's lookup-table optimisation
// (cmsFLAGS_NOOPTIMIZE) and samples 256 entries per channel through it, as a
// colour change computes a ramp per channel.
void buildReferenceTransform();

// Creates the equivalent ICC v4 display profile (primaries, white, gamma
// curves, description and copyright) and saves it durably as `path`:
// temporary file, fsync, rename. False when it could not be written.
bool saveReferenceProfile(const std::string& path);

}  // namespace vexa::bench
