// The sanitizer runtimes this process loaded, for a child's LD_PRELOAD: under
// ASan and UBSan they must come first in its library list, ahead of any
// library a test preloads.
#pragma once

#include <link.h>

#include <cstddef>
#include <string>

namespace vexa::testsupport {

// Their paths, each followed by ':'; empty in a build without sanitizers.
inline std::string sanitizerRuntimes() {
    std::string runtimes;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos ||
                name.find("libubsan.so") != std::string::npos) {
                *static_cast<std::string*>(out) += name + ":";
            }
            return 0;
        },
        &runtimes);
    return runtimes;
}

}  // namespace vexa::testsupport
