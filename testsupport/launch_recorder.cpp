// A child program for the launch tests: writes what it was started with
// (arguments, identity, working directory, open descriptors, environment)
// into the file named by $VEXA_LAUNCH_RECORD, one "key value" line each, and
// exits with the status given by $VEXA_LAUNCH_EXIT (0 when unset).
#include <dirent.h>
#include <grp.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    // Descriptors first, before this program opens any of its own.
    std::vector<std::string> descriptors;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || std::stoi(name) == dirfd(dir)) {
                continue;
            }
            char target[PATH_MAX] = {};
            const ssize_t n =
                readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
            descriptors.push_back(name + " " + std::string(target, n > 0 ? n : 0));
        }
        closedir(dir);
    }
    const char* recordPath = std::getenv("VEXA_LAUNCH_RECORD");
    FILE* out = recordPath != nullptr ? std::fopen(recordPath, "w") : nullptr;
    if (out == nullptr) {
        return 99;
    }
    for (int i = 0; i < argc; ++i) {
        std::fprintf(out, "arg %s\n", argv[i]);
    }
    std::fprintf(out, "uid %u %u\ngid %u %u\n", getuid(), geteuid(), getgid(), getegid());
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "group %u\n", groups[i]);
    }
    char cwd[PATH_MAX] = {};
    std::fprintf(out, "cwd %s\n", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    for (const auto& descriptor : descriptors) {
        std::fprintf(out, "fd %s\n", descriptor.c_str());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::fprintf(out, "env %s\n", *entry);
    }
    std::fclose(out);
    const char* status = std::getenv("VEXA_LAUNCH_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}
