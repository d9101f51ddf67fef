// Starting the system's programs from tests: an argv, no shell, standard
// input from /dev/null, standard output and error captured apart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "file_contents.h"

namespace vexa::testsupport {

struct ProgramRun {
    int exitCode = -1;  // -1 when the program could not be started or was killed
    int signal = 0;     // the signal that ended the program, 0 when it exited
    std::string out;
    std::string err;
    std::string output() const { return out + err; }
};

// Runs argv[0] (a path) with argv and this process's environment, changed by
// `environment` (a value replaces or adds the variable) and without the
// variables named in `unset`, and waits for it.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment = {},
                      const std::vector<std::string>& unset = {});

// This process's environment, changed by `changes` (a value replaces or adds
// the variable) and without the variables named in `unset`, as NAME=value.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes,
                                         const std::vector<std::string>& unset = {});

// Pointers to `texts` followed by a null pointer, as exec and posix_spawn take
// an argv or an environment.
std::vector<char*> nullTerminated(std::vector<std::string>& texts);

// The build tree: $VEXA_BUILD_DIR, which ctest sets.
std::string buildTree();

// A program of the build tree: $VEXA_BUILD_DIR/bin/<name>.
std::string builtProgram(const std::string& name);

}  // namespace vexa::testsupport
