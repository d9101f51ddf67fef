/* Stands in for a child program of the service (vexfw, vexgpucmd) in the
 * benchmarks: appends when it began and when it was about to end
 * (CLOCK_MONOTONIC, nanoseconds) to <its own path>.times, and exits 0. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static long long monotonicNanoseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(void) {
    const long long began = monotonicNanoseconds();
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 7);
    if (length <= 0) {
        return 0;
    }
    snprintf(path + length, 7, ".times");
    FILE* times = fopen(path, "a");
    if (times != NULL) {
        fprintf(times, "%lld %lld\n", began, monotonicNanoseconds());
        fclose(times);
    }
    return 0;
}
