#include "own_module.h"

#include <dlfcn.h>
#include <link.h>

#include "files/executable_path.h"

namespace vexa::modules {
namespace {

// The folder of the binary holding this function: the program itself (whose
// link map has no name) or the shared library it was linked into.
std::string ownBinaryFolder() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&ownBinaryFolder), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return {};
    }
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return executableDirectory();
    }
    const std::string path = map->l_name;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string ownLibraryFolder() {
    const std::string folder = ownBinaryFolder();
    return folder.empty() ? folder : folder + "/../lib";
}

void* ownModuleSymbol(const std::string& fileName, const char* symbol, std::string& error) {
    const std::string folder = ownLibraryFolder();
    if (folder.empty()) {
        error = "the system's library folder cannot be found";
        return nullptr;
    }
    const std::string path = folder + "/" + fileName;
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

}  // namespace vexa::modules
