/*
 * Builds the path of a model's golden record beside the running program and tests whether a suffix
 * is acceptable in it.
 */
#include "files/executable_path.h"
#include "golden_fallback.h"

namespace vexhue {

std::string goldenFilePath(const std::string& suffix) {
    return vexa::executableDirectory() + "/Golden_" + suffix + ".bin";
}

bool isSafeGoldenSuffix(const std::string& suffix) {
    return suffix.find('/') == std::string::npos && suffix.find('\0') == std::string::npos &&
           suffix != "..";
}

}  // namespace vexhue
