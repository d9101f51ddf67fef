// The programs running on the machine, from <root>/proc.
#pragma once

#include <string>
#include <vector>

namespace vexa::process {

// The program name of every process: the last path component of argv[0] in
// <root>/proc/<pid>/cmdline. Processes without a command line (kernel
// threads, zombies, processes that ended meanwhile) are left out.
std::vector<std::string> runningProgramNames();

}  // namespace vexa::process
