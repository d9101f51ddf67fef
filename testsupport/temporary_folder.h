// A fresh folder under /tmp for one test, removed with everything in it when
// the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vexa::testsupport {

class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A temporary folder that is the system root ($VEXA_ROOT) while it lives.
class TemporarySystemRoot : public TemporaryFolder {
  public:
    TemporarySystemRoot() : TemporaryFolder("vexa-root") {
        ::setenv("VEXA_ROOT", path().c_str(), 1);
    }
    ~TemporarySystemRoot() { ::unsetenv("VEXA_ROOT"); }
};

}  // namespace vexa::testsupport
