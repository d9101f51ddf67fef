// Whether the system's wall clock was set (stepped by hand, by a time
// daemon, or on resume) rather than slewed: file times written after a set
// may repeat ones written before it.
#pragma once

#include <cstdint>

namespace vexa {

// How many sets of the wall clock this process has seen; every call looks
// again, so a set that happened before the call has raised the count. Where
// the kernel cannot tell (no timerfd), every call counts one more.
std::uint64_t wallClockSetCount();

}  // namespace vexa
