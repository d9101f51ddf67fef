/*
 * Writes the registry entries that lead from a ProgID to a class id and on to a server path, both
 * as default values.
 */
#include "com_test_support.h"

#include <stdexcept>

#include "com/com.h"
#include "registry/registry.h"

namespace vexa::comtest {

namespace {

void writeDefaultValue(const std::string& keyPath, const std::string& text) {
    // Throwing stops the test at the registration, rather than at a later lookup that would be
    // harder to explain.
    if (vexa::registry::writeString(keyPath, "", text) != vexa::win32::ERROR_SUCCESS) {
        throw std::runtime_error("cannot write " + keyPath);
    }
}

}  // namespace

void registerProgIdValue(const std::string& progId, const std::string& clsidText) {
    writeDefaultValue("SOFTWARE\\Classes\\" + progId + "\\CLSID", clsidText);
}

void registerInprocServer(const std::string& progId, const CLSID& clsid, const std::string& path) {
    const std::string clsidText = vexa::com::formatGuid(clsid);
    registerProgIdValue(progId, clsidText);
    writeDefaultValue("SOFTWARE\\Classes\\CLSID\\" + clsidText + "\\InprocServer32", path);
}

}  // namespace vexa::comtest
