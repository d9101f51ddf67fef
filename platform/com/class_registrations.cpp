// Class registrations as Windows keeps them, read from the settings store.
// What was read is kept per process while the store stays unchanged
// (registry::changeCounter), so creating an object again costs no lookup.
#include "class_registrations.h"

#include <map>
#include <mutex>

#include "registry/registry.h"

namespace vexa::com {

namespace {

class RegistrationCache {
  public:
    // The default value (empty name) of a key when it is a REG_SZ, from the
    // cache while the store is unchanged.
    std::optional<std::string> defaultValueOf(const std::string& keyPath) {
        const std::uint64_t counter = registry::changeCounter();
        std::lock_guard<std::mutex> guard(mutex_);
        if (counter != counter_) {
            values_.clear();
            counter_ = counter;
        }
        const auto known = values_.find(keyPath);
        if (known != values_.end()) {
            return known->second;
        }
        std::optional<std::string> value;
        std::string text;
        if (registry::readString(keyPath, "", text) == win32::ERROR_SUCCESS) {
            value = std::move(text);
        }
        values_.emplace(keyPath, value);
        return value;
    }

  private:
    std::mutex mutex_;
    std::uint64_t counter_ = 0;
    std::map<std::string, std::optional<std::string>> values_;
};

std::optional<std::string> defaultValueOf(const std::string& keyPath) {
    static RegistrationCache cache;
    return cache.defaultValueOf(keyPath);
}

}  // namespace

std::optional<std::string> registeredClsidOfProgId(std::string_view progId) {
    return defaultValueOf("SOFTWARE\\Classes\\" + std::string(progId) + "\\CLSID");
}

std::optional<std::string> registeredInprocServer(std::string_view clsidText) {
    return defaultValueOf("SOFTWARE\\Classes\\CLSID\\" + std::string(clsidText) +
                          "\\InprocServer32");
}

}  // namespace vexa::com
