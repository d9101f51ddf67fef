/*
 * Loads a colour state into an output and records what the output then reports, so that a later
 * reading can be compared with it. The record is a pair of files, the encoded state and a line
 * naming backend and output, and reading it back needs both. Because the state comes from the
 * output and not from the request, values the output changed while loading do not show up later as
 * differences.
 */
#include "last_loaded.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>

#include "files/atomic_file.h"
#include "files/file_io.h"
#include "state_file.h"
#include "sysroot/system_root.h"

namespace vexa::displays {

namespace {

std::string recordFolder() {
    return underSystemRoot("/run/vexa/display");
}

std::string tableDifference(const char* what, const GammaRamp& recorded, const GammaRamp& current) {
    // Sizes are compared first because the loop below indexes both ramps by the recorded length
    // and would run past a shorter current table.
    if (recorded.size() != current.size()) {
        return std::string(what) + " table has " + std::to_string(current.size()) +
               " entries instead of " + std::to_string(recorded.size());
    }
    std::string text;
    const char* names[] = {"red", "green", "blue"};
    const std::vector<std::uint16_t>* was[] = {&recorded.red, &recorded.green, &recorded.blue};
    const std::vector<std::uint16_t>* now[] = {&current.red, &current.green, &current.blue};
    for (int c = 0; c < 3; ++c) {
        std::size_t count = 0, first = 0;
        for (std::size_t i = 0; i < was[c]->size(); ++i) {
            // The counter rises only on a difference, so `first` is set once. With 256 red entries
            // differing at 10 and 20, the text is "red gamma: 2 of 256 entries differ (first at
            // 10)".
            if ((*was[c])[i] != (*now[c])[i] && count++ == 0) {
                first = i;
            }
        }
        if (count != 0) {
            text += (text.empty() ? "" : "; ") + std::string(names[c]) + " " + what + ": " +
                    std::to_string(count) + " of " + std::to_string(was[c]->size()) +
                    " entries differ (first at " + std::to_string(first) + ")";
        }
    }
    return text;
}

// Replaces the record file unless it already holds `bytes`, as after a
// repeated apply of the same correction; then only its time is renewed, since
// the file's time says when the panel was last loaded (the colord watch
// weighs it against its last publication). Run-time state, which a reboot
// clears anyway: replaced atomically but not flushed to disk.
void record(const std::string& path, std::span<const std::uint8_t> bytes) {
    const WholeFile current = readRegularFile(path, bytes.size() + 1);
    // This form of std::equal compares lengths too. If renewing the time fails, the code falls
    // through to the full replacement, which gives the file a new time as well.
    if (current.ok() &&
        std::equal(current.bytes.begin(), current.bytes.end(), bytes.begin(), bytes.end()) &&
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0) {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    replaceFileAtomically(path, bytes, 0644, Durability::unsynced);
}

void append(std::string& text, const std::string& part) {
    if (!part.empty()) {
        text += (text.empty() ? "" : "; ") + part;
    }
}

}  // namespace

// The caller gets the outcome of the load alone; trouble with the record does not turn a
// successful load into a failure. A failed load leaves the earlier record as it was.
Outcome loadAndRecord(DisplayColorBackend& backend, const ColorLoad& request) {
    std::error_code ignored;
    const Outcome loaded = backend.load(request);
    if (!loaded.ok) {
        return loaded;
    }
    std::string error;
    const auto state = backend.readBack(error);
    // Removing the state file is enough to void the record, since readLastLoaded gives nothing
    // without it, even if the output line remains.
    if (!state) {
        // An older record would no longer say what was last loaded.
        std::filesystem::remove(recordFolder() + "/last-loaded.bin", ignored);
        return loaded;
    }
    // Read back as two words split at white space, so neither name may contain any.
    const std::string identity = backend.name() + " " + backend.outputName() + "\n";
    record(recordFolder() + "/last-loaded.bin", encodeState(*state));
    record(recordFolder() + "/last-loaded.output",
           {reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()});
    return loaded;
}

std::optional<LastLoaded> readLastLoaded() {
    auto state = readStateFile(recordFolder() + "/last-loaded.bin");
    std::ifstream identity(recordFolder() + "/last-loaded.output");
    LastLoaded last;
    if (!state || !(identity >> last.backend >> last.output)) {
        return std::nullopt;
    }
    last.state = std::move(*state);
    std::error_code ignored;
    // On an error this overload returns the earliest time the clock can hold, so the record then
    // looks old, not fresh.
    last.recorded = std::filesystem::last_write_time(recordFolder() + "/last-loaded.bin", ignored);
    return last;
}

// An empty result means the two states are equal. Tables are compared entry by entry only when
// both states have them; a de-gamma stage present on one side only is reported as a single change.
std::string describeDifference(const ColorState& recorded, const ColorState& current) {
    std::string text = tableDifference("gamma", recorded.gamma, current.gamma);
    if (recorded.degamma && current.degamma) {
        append(text, tableDifference("de-gamma", *recorded.degamma, *current.degamma));
    } else if (recorded.degamma.has_value() != current.degamma.has_value()) {
        append(text, "the de-gamma stage changed");
    }
    // Compares the optionals, so a matrix that appeared or vanished counts as changed, as does any
    // differing number.
    if (recorded.matrix != current.matrix) {
        append(text, "the colour matrix changed");
    }
    return text;
}

}  // namespace vexa::displays
