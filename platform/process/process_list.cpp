/*
 * Collects program names by walking the numeric folders of proc under the system root and cutting
 * the first argument out of each command line; entries that yield an empty name are left out.
 */
#include "process_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "sysroot/system_root.h"

namespace vexa::process {
namespace {

namespace fs = std::filesystem;

// argv[0] is the command line up to its first NUL; a longer program path
// than this is not a program the system looks for.
constexpr std::streamsize kMaxProgramPath = 4096;

bool isProcessFolder(const std::string& name) {
    // all_of holds for an empty range, so an empty name has to be ruled out first.
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string programName(const fs::path& cmdline) {
    std::ifstream in(cmdline, std::ios::binary);
    std::string argv0(static_cast<std::size_t>(kMaxProgramPath), '\0');
    in.read(argv0.data(), kMaxProgramPath);
    argv0.resize(static_cast<std::size_t>(in.gcount()));
    // With no NUL, find returns npos and min keeps the whole text. "/usr/bin/ssh", NUL, "-v" is
    // cut to "/usr/bin/ssh" here and to "ssh" below.
    argv0.resize(std::min(argv0.size(), argv0.find('\0')));
    const std::size_t slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

}  // namespace

std::vector<std::string> runningProgramNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives the end iterator, so the list comes back
    // empty.
    for (const auto& entry : fs::directory_iterator(underSystemRoot("/proc"), ec)) {
        const std::string folder = entry.path().filename().string();
        if (!isProcessFolder(folder)) {
            continue;
        }
        const fs::path cmdline = entry.path() / "cmdline";
        if (!fs::is_regular_file(cmdline, ec)) {
            continue;
        }
        std::string name = programName(cmdline);
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace vexa::process
