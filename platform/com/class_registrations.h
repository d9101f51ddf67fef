// Where the runtime finds its class registrations: the two registry values it
// reads, kept behind two small functions so that the store is reached in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::com {

// Default value of HKLM\SOFTWARE\Classes\<progId>\CLSID, or nullopt.
std::optional<std::string> registeredClsidOfProgId(std::string_view progId);

// Default value of HKLM\SOFTWARE\Classes\CLSID\<clsidText>\InprocServer32, or nullopt.
std::optional<std::string> registeredInprocServer(std::string_view clsidText);

}  // namespace vexa::com
