// vexa_without_sync PROGRAM [ARGUMENTS...]: runs the program with every call
// that flushes file data to disk forbidden; its first such call ends it with
// SIGSYS. Tests start it through the shared runner to show that a program
// never waits for the disk.
#include <unistd.h>

#include <cstdio>

#include "sync_calls.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: vexa_without_sync PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    if (!vexa::testsupport::trapSyncCalls()) {
        std::perror("vexa_without_sync: the kernel refused the filter");
        return 127;
    }
    ::execv(argv[1], argv + 1);
    std::perror("vexa_without_sync: cannot start the program");
    return 127;
}
