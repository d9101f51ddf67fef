/*
 * Gives COM tests a throwaway directory that VEXA_ROOT points to for the object's lifetime, and
 * writes the registry defaults that lead from a ProgID to its CLSID text and from that CLSID to a
 * server path.
 */
#include "com_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "com.h"

extern "C" void vexaComSetRegistryDefault(const char* key, const char* value);

namespace vexa::comtest {

TempSystemRoot::TempSystemRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary system root");
    }
    // Taken only after mkdtemp has replaced the X's in the buffer with the real name.
    path_ = pattern;
    ::setenv("VEXA_ROOT", path_.c_str(), 1);
}

TempSystemRoot::~TempSystemRoot() {
    ::unsetenv("VEXA_ROOT");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void registerProgIdValue(const std::string& progId, const std::string& clsidText) {
    vexaComSetRegistryDefault(("SOFTWARE\\Classes\\" + progId + "\\CLSID").c_str(),
                              clsidText.c_str());
}

void registerInprocServer(const std::string& progId, const CLSID& clsid, const std::string& path) {
    const std::string clsidText = vexa::com::formatGuid(clsid);
    registerProgIdValue(progId, clsidText);
    vexaComSetRegistryDefault(
        ("SOFTWARE\\Classes\\CLSID\\" + clsidText + "\\InprocServer32").c_str(), path.c_str());
}

}  // namespace vexa::comtest
