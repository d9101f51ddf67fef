#include "nvapi_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sysroot/system_root.h"

namespace vexa::nvapi {

namespace {

constexpr char libraryPath[] = "/usr/lib/vexa/nvapi/libnvapi64.so";

struct Loader {
    std::mutex lock;
    NvQueryInterfaceFn queryInterface = nullptr;  // set once the library is loaded
    bool initialized = false;
    std::uint32_t count = 0;
};

Loader& loader() {
    static Loader instance;
    return instance;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Only root or this process's user may be able to change it.
bool ownerOnlyWritable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file the library's name resolves to, when nobody else can have put it
// there: its folder, the file and the file's own folder are writable only by
// root or this process's user. Empty otherwise.
std::string trustedLibraryFile(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return {};
    }
    struct stat st {};
    const std::string file = resolved;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ownerOnlyWritable(folderOf(path)) || !ownerOnlyWritable(file) ||
        !ownerOnlyWritable(folderOf(file))) {
        return {};
    }
    return file;
}

// With the lock held: loads the library unless it is loaded already.
NvStatus loadLibrary(Loader& l) {
    if (l.queryInterface != nullptr) {
        return ok;
    }
    const std::string file = trustedLibraryFile(underSystemRoot(libraryPath));
    if (file.empty()) {
        return libraryNotFound;
    }
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return libraryNotFound;
    }
    auto* entry = reinterpret_cast<NvQueryInterfaceFn>(::dlsym(library, queryInterfaceSymbol));
    if (entry == nullptr) {
        ::dlclose(library);
        return libraryNotFound;
    }
    l.queryInterface = entry;  // never unloaded
    return ok;
}

// With the lock held: loads the library and runs its initialise function
// until that has once answered 0.
NvStatus initializeLocked(Loader& l) {
    if (l.initialized) {
        return ok;
    }
    if (const NvStatus loaded = loadLibrary(l); loaded != ok) {
        return loaded;
    }
    auto* init = reinterpret_cast<NvInitializeFn>(l.queryInterface(initializeId));
    if (init == nullptr) {
        return noImplementation;
    }
    const NvStatus status = init();
    l.initialized = status == ok;
    return status;
}

}  // namespace

NvStatus initialize() {
    Loader& l = loader();
    const std::lock_guard<std::mutex> held(l.lock);
    const NvStatus status = initializeLocked(l);
    if (status == ok) {
        ++l.count;
    }
    return status;
}

NvStatus colorControl(std::uint32_t displayId, NvColorBlock* block) {
    Loader& l = loader();
    NvQueryInterfaceFn queryInterface = nullptr;
    {
        const std::lock_guard<std::mutex> held(l.lock);
        initializeLocked(l);
        queryInterface = l.queryInterface;
    }
    if (queryInterface == nullptr) {
        return libraryNotFound;
    }
    auto* call = reinterpret_cast<NvColorControlFn>(queryInterface(colorControlId));
    if (call == nullptr) {
        return noImplementation;
    }
    return call(displayId, block);
}

std::uint32_t initializationCount() {
    Loader& l = loader();
    const std::lock_guard<std::mutex> held(l.lock);
    return l.count;
}

}  // namespace vexa::nvapi
