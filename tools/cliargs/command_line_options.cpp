/*
 * Runs getopt_long over a tool's table and turns each mistake into a UsageError, which runTool
 * maps to an exit status.
 */
#include "command_line_options.h"

#include <cstdio>

#include "command_line_values.h"

namespace vexa::cli {

ReadOptions readOptions(int argc, char** argv, const option* table,
                        const std::function<void(int code, const std::string& value)>& apply) {
    ReadOptions read;
    // Silences getopt's own messages; the leading ':' in the option string below makes a missing
    // value answer ':' instead of '?'.
    opterr = 0;
    optind = 0;  // a fresh scan, also when a process reads more than one command line
    for (int c; (c = getopt_long(argc, argv, ":h", table, nullptr)) != -1;) {
        if (c == 'h') {
            read.help = true;
            return read;
        }
        if (c == ':' || c == '?') {
            throw UsageError(optionError(c, argv[optind - 1]).what());
        }
        try {
            apply(c, optarg != nullptr ? optarg : "");
        } catch (const std::invalid_argument& e) {
            throw UsageError(longOptionName(table, c) + ": " + e.what());
        }
    }
    // getopt_long has moved the operands behind the options by now, so they are found even when
    // mixed.
    read.operands.assign(argv + optind, argv + argc);
    return read;
}

int runTool(const char* tool, const std::function<int()>& run) {
    try {
        return run();
    } catch (const UsageError& e) {
        // UsageError derives from std::exception, so its handler must come first.
        std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, e.what(), tool);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 1;
    }
}

}  // namespace vexa::cli
