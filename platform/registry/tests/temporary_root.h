// A temporary system root for one test: VEXA_ROOT points at a fresh folder,
// removed again with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

class TemporaryRoot {
  public:
    TemporaryRoot() {
        char pattern[] = "/tmp/vexa-registry-XXXXXX";
        path_ = ::mkdtemp(pattern);
        ::setenv("VEXA_ROOT", path_.c_str(), 1);
    }
    ~TemporaryRoot() {
        ::unsetenv("VEXA_ROOT");
        std::filesystem::remove_all(path_);
    }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path database() const { return path_ / "var/lib/vexa/registry.db"; }

  private:
    std::filesystem::path path_;
};
