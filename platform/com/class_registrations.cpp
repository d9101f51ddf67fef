// TEMPORARY until the settings store is merged: an in-process table filled by
// the tests. Replaced by reads of the registry store.
#include "class_registrations.h"

#include <map>
#include <mutex>

namespace {
std::mutex lock;
std::map<std::string, std::string> values;
}  // namespace

extern "C" __attribute__((visibility("default"))) void vexaComSetRegistryDefault(
    const char* key, const char* value) {
    std::lock_guard guard(lock);
    values[key] = value;
}

namespace vexa::com {

static std::optional<std::string> lookup(const std::string& key) {
    std::lock_guard guard(lock);
    auto it = values.find(key);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> registeredClsidOfProgId(std::string_view progId) {
    return lookup("SOFTWARE\\Classes\\" + std::string(progId) + "\\CLSID");
}

std::optional<std::string> registeredInprocServer(std::string_view clsidText) {
    return lookup("SOFTWARE\\Classes\\CLSID\\" + std::string(clsidText) + "\\InprocServer32");
}

}  // namespace vexa::com
