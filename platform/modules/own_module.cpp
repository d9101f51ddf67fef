#include "own_module.h"

#include <dlfcn.h>

namespace vexa::modules {

void* ownModuleSymbol(const char* fileName, const char* symbol, std::string& error) {
    // A bare file name: the loader searches the calling binary's RUNPATH, the
    // library folder, as for the libraries the binary was linked with.
    void* module = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        const char* why = ::dlerror();  // names the file and the reason
        error = why != nullptr ? why : std::string("cannot load ") + fileName;
        return nullptr;
    }
    void* address = ::dlsym(module, symbol);
    if (address == nullptr) {
        error = std::string(fileName) + " has no " + symbol;
    }
    return address;
}

}  // namespace vexa::modules
