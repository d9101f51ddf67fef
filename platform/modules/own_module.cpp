#include "own_module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstddef>
#include <vector>

namespace vexa::modules {
namespace {

// The folders in which the loader looks for the libraries of the binary that
// holds this code (its RUNPATH with $ORIGIN expanded, then the usual places),
// in the loader's order. Asked of the binary itself rather than left to a
// bare-name dlopen, which searches the RUNPATH of whoever calls dlopen: a
// sanitizer's interceptor, in an instrumented build.
std::vector<std::string> librarySearchFolders() {
    Dl_info info{};
    link_map* self = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&librarySearchFolders), &info,
                  reinterpret_cast<void**>(&self), RTLD_DL_LINKMAP) == 0 ||
        self == nullptr) {
        return {};
    }
    Dl_serinfo size{};
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) {
        return {};
    }
    std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* paths = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *paths = size;
    if (::dlinfo(self, RTLD_DI_SERINFO, paths) != 0) {
        return {};
    }
    std::vector<std::string> folders;
    for (unsigned int i = 0; i < paths->dls_cnt; ++i) {
        folders.emplace_back(paths->dls_serpath[i].dls_name);
    }
    return folders;
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void* ownModuleSymbol(const char* fileName, const char* symbol, std::string& error) {
    for (const std::string& folder : librarySearchFolders()) {
        const std::string path = folder + "/" + fileName;
        if (!isRegularFile(path)) {
            continue;
        }
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (module == nullptr) {
            const char* why = ::dlerror();  // names the file and the reason
            error = why != nullptr ? why : "cannot load " + path;
            return nullptr;
        }
        void* address = ::dlsym(module, symbol);
        if (address == nullptr) {
            error = path + " has no " + symbol;
        }
        return address;
    }
    error = std::string(fileName) + ": not in the system's library folder";
    return nullptr;
}

}  // namespace vexa::modules
