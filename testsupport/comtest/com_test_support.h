// Test support for code that creates COM objects: a temporary system root and
// class registrations written where the runtime looks them up.
#pragma once

#include <string>

#include "com/com_types.h"

namespace vexa::comtest {

// A fresh folder used as VEXA_ROOT for the life of the object; removed afterwards.
class TempSystemRoot {
  public:
    TempSystemRoot();
    ~TempSystemRoot();
    TempSystemRoot(const TempSystemRoot&) = delete;
    TempSystemRoot& operator=(const TempSystemRoot&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Registers an in-process server: <progId>\CLSID and CLSID\{clsid}\InprocServer32.
void registerInprocServer(const std::string& progId, const CLSID& clsid, const std::string& path);

// Sets only <progId>\CLSID, to any text.
void registerProgIdValue(const std::string& progId, const std::string& clsidText);

}  // namespace vexa::comtest
