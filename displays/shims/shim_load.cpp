/*
 * Runs a shim's colour load, bare or recorded, and turns a recorded load's outcome into notes.
 */
#include "shim_load.h"

#include "display_notes.h"
#include "last_loaded.h"

namespace vexa::displays {

void reportDisplayProblem(const std::string& line) {
    reportNote(NoteKind::failure, line);
}

bool loadThroughShim(DisplayColorBackend& backend, const ColorLoad& request, bool recordLoads) {
    // Notes and error text are dropped here.
    if (!recordLoads) {
        return backend.load(request).ok;
    }
    const Outcome outcome = loadAndRecord(backend, request);
    // Notes go out even when the load failed.
    for (const auto& note : outcome.notes) {
        reportNote(NoteKind::note, note);
    }
    if (!outcome.ok) {
        reportDisplayProblem(outcome.error);
    }
    return outcome.ok;
}

}  // namespace vexa::displays
