// The option loop the record and laptop tools share: getopt_long over a table
// of long options, each value handed to the tool, mistakes reported as one
// message that names the option.
#pragma once

#include <getopt.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexa::cli {

// A command line the tool cannot act on.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct ReadOptions {
    bool help = false;                  // -h or --help came (reading stopped there)
    std::vector<std::string> operands;  // the arguments after the options
};

// Reads argv's options with getopt_long and `table` (ended by a null name; -h
// is the one short option) and calls `apply(code, value)` for each, value ""
// for an option that takes none. Stops at -h/--help. Throws UsageError for an
// unknown option or a missing value (optionError), and for what `apply` throws
// as std::invalid_argument, prefixed by the option's "--name: ".
ReadOptions readOptions(int argc, char** argv, const option* table,
                        const std::function<void(int code, const std::string& value)>& apply);

// A tool's main: `run`'s exit status. A UsageError is reported on standard
// error as "<tool>: <what> (see <tool> --help)", exit status 2; any other
// exception as "<tool>: <what>", exit status 1 (nothing done).
int runTool(const char* tool, const std::function<int()>& run);

}  // namespace vexa::cli
