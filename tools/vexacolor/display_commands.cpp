/*
 * Reports on the colour backend that is chosen at the moment of the call. One command describes
 * that backend; the other reads its output back and compares it with the record of the last load.
 * The comparison is only made when the record names the same backend and output.
 */
#include "display_commands.h"

#include <cstdio>
#include <string>

#include "display_backends.h"

namespace vexa::vexacolor {

namespace {

using namespace vexa::displays;

// The bracket opened here is closed by either ending of the last line. With 1024 gamma entries, no
// de-gamma table and no matrix the text ends in "(1024-entry gamma table, no colour matrix)".
std::string describeOutput(const DisplayColorBackend& backend) {
    const Capabilities caps = backend.capabilities();
    std::string text = backend.name() + ", output " + backend.outputName() + " (" +
                       std::to_string(caps.gammaSize) + "-entry gamma table";
    if (caps.degammaSize != 0) {
        text += ", " + std::to_string(caps.degammaSize) + "-entry de-gamma table";
    }
    return text + (caps.matrix ? ", colour matrix)" : ", no colour matrix)");
}

// Where the colour is held besides the output (the desktop's colord devices).
void printHolders(DisplayColorBackend& backend) {
    for (const auto& line : backend.describeHolders()) {
        std::printf("vexacolor: %s\n", line.c_str());
    }
}

}  // namespace

int showBackend() {
    const BackendChoice choice = chooseBackendFromModule();
    if (!choice.backend) {
        std::printf("vexacolor: no backend: %s\n", choice.reason.c_str());
        return 1;
    }
    std::printf("vexacolor: backend %s\nvexacolor: chosen because: %s\n",
                describeOutput(*choice.backend).c_str(), choice.reason.c_str());
    printHolders(*choice.backend);
    return 0;
}

int showStatus() {
    BackendChoice choice = chooseBackendFromModule();
    if (!choice.backend) {
        std::printf("vexacolor: no backend: %s\n", choice.reason.c_str());
        return 1;
    }
    DisplayColorBackend& backend = *choice.backend;
    // Printed before the checks, so the holders are listed even when the command goes on to exit
    // with 1.
    printHolders(backend);
    const auto last = readLastLoaded();
    if (!last) {
        std::printf("vexacolor: nothing loaded into %s since the machine started\n",
                    backend.outputName().c_str());
        return 1;
    }
    // A state recorded for another backend or output says nothing about this one, so this has to
    // be ruled out before the read-back.
    if (last->backend != backend.name() || last->output != backend.outputName()) {
        std::printf("vexacolor: the last load went through %s into %s, not %s into %s\n",
                    last->backend.c_str(), last->output.c_str(), backend.name().c_str(),
                    backend.outputName().c_str());
        return 1;
    }
    std::string error;
    const auto now = backend.readBack(error);
    if (!now) {
        std::printf("vexacolor: %s\n", error.c_str());
        return 1;
    }
    // An empty description means that the two states agree; otherwise the text goes into the
    // message.
    const std::string difference = describeDifference(last->state, *now);
    if (difference.empty()) {
        std::printf("vexacolor: in effect: %s holds what the system last loaded\n",
                    backend.outputName().c_str());
        return 0;
    }
    std::printf("vexacolor: not in effect: another program changed %s: %s\n",
                backend.outputName().c_str(), difference.c_str());
    return 1;
}

}  // namespace vexa::vexacolor
