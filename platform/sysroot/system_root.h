// The system root: every fixed system path is resolved under it, so that tests,
// the demo and the simulators can run a whole system inside a temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

// $VEXA_ROOT when it is set and not empty, else "/".
std::string systemRoot();

// An absolute system path ("/var/lib/vexa/registry.db") under the system root.
std::string underSystemRoot(std::string_view absolutePath);

// %PROGRAMDATA%: $PROGRAMDATA when set and not empty, else <root>/var/lib.
std::string programDataFolder();

// %windir%: $windir when set and not empty, else <root>/var/lib/vexa.
std::string windowsFolder();

}  // namespace vexa
