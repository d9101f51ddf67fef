#include "com_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "com/com.h"
#include "registry/registry.h"

namespace vexa::comtest {

TempSystemRoot::TempSystemRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary system root");
    }
    path_ = pattern;
    ::setenv("VEXA_ROOT", path_.c_str(), 1);
}

TempSystemRoot::~TempSystemRoot() {
    ::unsetenv("VEXA_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

void writeDefaultValue(const std::string& keyPath, const std::string& text) {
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
