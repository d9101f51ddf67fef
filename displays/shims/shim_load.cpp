#include "shim_load.h"

#include <cstdio>

#include "last_loaded.h"

namespace vexa::displays {

void reportDisplayProblem(const std::string& line) {
    std::fprintf(stderr, "vexa display: %s\n", line.c_str());
}

bool loadThroughShim(DisplayColorBackend& backend, const ColorLoad& request, bool recordLoads) {
    if (!recordLoads) {
        return backend.load(request).ok;
    }
    const Outcome outcome = loadAndRecord(backend, request);
    for (const auto& note : outcome.notes) {
        reportDisplayProblem(note);
    }
    if (!outcome.ok) {
        reportDisplayProblem(outcome.error);
    }
    return outcome.ok;
}

}  // namespace vexa::displays
