// The process's own standard output, sent elsewhere for a while.
#pragma once

namespace vexa::process {

// While it lives, what the process writes to standard output (file
// descriptor 1, C stdio included) goes to standard error; the destructor
// puts standard output back. When the streams cannot be rearranged nothing
// changes.
class StandardOutputToStandardError {
  public:
    StandardOutputToStandardError();
    ~StandardOutputToStandardError();
    StandardOutputToStandardError(const StandardOutputToStandardError&) = delete;
    StandardOutputToStandardError& operator=(const StandardOutputToStandardError&) = delete;

  private:
    int saved_ = -1;  // the original standard output, or -1
};

}  // namespace vexa::process
