// Where the service's pipe \\.\pipe\brenwick_tinto_service lives: a Unix
// socket under the system root, shared by the server and its clients.
#pragma once

#include <string>

namespace brenwick {

// <system root>/run/vexa/brenwick_tinto_service
std::string ServicePipePath();

}  // namespace brenwick
