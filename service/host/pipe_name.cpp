/*
 * Resolves the pipe's socket path anew on each call.
 */
#include "pipe_name.h"

#include "sysroot/system_root.h"

namespace brenwick {

std::string ServicePipePath() {
    return vexa::underSystemRoot("/run/vexa/brenwick_tinto_service");
}

}  // namespace brenwick
