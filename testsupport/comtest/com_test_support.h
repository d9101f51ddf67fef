// Test support for code that creates COM objects: class registrations written
// where the runtime looks them up, in the test's system root
// (TemporarySystemRoot).
#pragma once

#include <string>

#include "com/com_types.h"

namespace vexa::comtest {

// Registers an in-process server: <progId>\CLSID and CLSID\{clsid}\InprocServer32.
void registerInprocServer(const std::string& progId, const CLSID& clsid, const std::string& path);

// Sets only <progId>\CLSID, to any text.
void registerProgIdValue(const std::string& progId, const std::string& clsidText);

}  // namespace vexa::comtest
