#include "standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vexa::process {

StandardOutputToStandardError::StandardOutputToStandardError()
    : saved_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)) {
    std::fflush(stdout);
    if (saved_ >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(saved_);
        saved_ = -1;
    }
}

StandardOutputToStandardError::~StandardOutputToStandardError() {
    if (saved_ < 0) {
        return;
    }
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
}

}  // namespace vexa::process
