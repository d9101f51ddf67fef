// Class registrations as Windows keeps them, read from the settings store.
#include "class_registrations.h"

#include "registry/registry.h"

namespace vexa::com {

namespace {

// The default value (empty name) of a key, when it is a REG_SZ.
std::optional<std::string> defaultValueOf(const std::string& keyPath) {
    std::string text;
    if (registry::readString(keyPath, "", text) != win32::ERROR_SUCCESS) {
        return std::nullopt;
    }
    return text;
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
