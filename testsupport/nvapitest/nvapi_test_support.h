// Test support for code that reaches NVAPI: installing a library where the
// loader looks, the recording double's state, and fresh processes for tests
// that need the per-process NVAPI state (and the graphics adapter's display
// identifier) as they are when the libraries are first loaded.
#pragma once

#include <string>

#include "recording_nvapi.h"

namespace vexa::nvapitest {

// Makes `library` the NVAPI library of the system root `root`: a symbolic link
// at <root>/usr/lib/vexa/nvapi/libnvapi64.so.
void installNvapiLibrary(const std::string& root, const std::string& library);

// The recording double's state, in the one copy every module of the process
// shares (the loader's dlopen finds the same file).
RecordingNvapi& recordingNvapi(const std::string& doublePath);

// True in the process that runs the test's body. The first call in a test
// program started normally runs the current test again in a new process of
// the same program (only that test selected), checks that it passed and
// answers false; in that new process it answers true. Use as
//     if (!freshTestProcess()) return;
bool freshTestProcess();

}  // namespace vexa::nvapitest
