#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace vexa::fuzz {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace vexa::fuzz
