#include "executable_path.h"

#include <unistd.h>

#include <mutex>
#include <vector>

namespace vexa {
namespace {

std::string readExecutableLink() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string executablePath() {
    // The process image does not change until the next exec, which starts
    // afresh: read it once (the kernel builds the path on every read), and
    // again only while reading fails.
    static std::mutex mutex;
    static std::string known;
    const std::lock_guard<std::mutex> lock(mutex);
    if (known.empty()) {
        known = readExecutableLink();
    }
    return known;
}

std::string executableDirectory() {
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace vexa
