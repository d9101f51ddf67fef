/*
 * Places system paths under a root that the environment can move, and lets two folders be
 * overridden by variables of their own.
 */
#include "system_root.h"

#include <cstdlib>

namespace vexa {
namespace {

std::string environmentOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return fallback;
}

}  // namespace

std::string systemRoot() {
    return environmentOr("VEXA_ROOT", "/");
}

std::string underSystemRoot(std::string_view absolutePath) {
    std::string root = systemRoot();
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // A bare "/" is emptied, so that "/etc" joins as "/etc" and not "//etc".
    if (root == "/") {
        root.clear();
    }
    std::string_view rest = absolutePath;
    while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    return root + "/" + std::string(rest);
}

std::string programDataFolder() {
    // A set PROGRAMDATA is returned as it is, without the system root.
    return environmentOr("PROGRAMDATA", underSystemRoot("/var/lib"));
}

std::string windowsFolder() {
    return environmentOr("windir", underSystemRoot("/var/lib/vexa"));
}

}  // namespace vexa
