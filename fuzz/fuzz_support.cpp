#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace vexa::fuzz {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

namespace {

std::vector<std::string>& foldersToRemove() {
    static std::vector<std::string> folders;
    return folders;
}

void removeFolders() {
    for (const std::string& folder : foldersToRemove()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

}  // namespace

std::string temporaryFolder(const char* prefix) {
    std::string pattern = std::string("/dev/shm/") + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("no temporary folder");
    }
    // The list exists before the handler is registered, so that it is
    // destroyed only after the handler has run.
    foldersToRemove().push_back(pattern);
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(removeFolders); });
    return pattern;
}

}  // namespace vexa::fuzz
