// The name of the account the process runs as (GetUserName).
#pragma once

#include <string>

namespace vexa {

// The user name of the effective user ID from the account database; the
// numeric ID as text when the account has no entry.
std::string currentUserName();

}  // namespace vexa
