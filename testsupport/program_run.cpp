/*
 * Builds a child's arguments and environment as owned strings, derives the pointer arrays from
 * them, and spawns the program with its three standard streams redirected to files. After the
 * wait, the exit status and the captured files are gathered into one result. The same helpers for
 * environment and pointers can be used by callers that spawn programs themselves.
 */
#include "program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "temporary_folder.h"

extern char** environ;

namespace vexa::testsupport {

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes,
                                         const std::vector<std::string>& unset) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string variable = *e;
        const std::string name = variable.substr(0, variable.find('='));
        // Changed variables are left out here and appended below, so each ends up in the list
        // once. A name in both changes and unset is therefore still set, with the value from
        // changes.
        if (changes.count(name) == 0 &&
            std::find(unset.begin(), unset.end(), name) == unset.end()) {
            variables.push_back(variable);
        }
    }
    for (const auto& [name, value] : changes) {
        variables.push_back(name + "=" + value);
    }
    return variables;
}

// The pointers lead into the strings of texts, so texts must outlive the result and must not be
// resized or have its strings changed while the result is in use.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment,
                      const std::vector<std::string>& unset) {
    // Output goes to files, not pipes: a chatty program cannot block on a full pipe.
    const TemporaryFolder folder("vexa-run");
    const std::string outPath = (folder.path() / "out").string();
    const std::string errPath = (folder.path() / "err").string();
    // These copies are named locals because the pointer arrays refer to them until the spawn, and
    // because argv itself is const.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = environmentWith(environment, unset);
    const auto argumentPointers = nullTerminated(arguments);
    const auto variablePointers = nullTerminated(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    ProgramRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, arguments.at(0).c_str(), &actions, nullptr, argumentPointers.data(),
                    variablePointers.data()) == 0) {
        int status = 0;
        // A signal handled by this process can interrupt the wait, which is then started again.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Exit code and signal exclude each other: a program that exits with 3 gives 3 and 0, one
        // killed by SIGKILL gives -1 and 9. When the spawn fails, the defaults -1 and 0 remain.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the wait, and while folder is still in scope.
    run.out = readFileText(outPath);
    run.err = readFileText(errPath);
    return run;
}

std::string buildTree() {
    const char* build = std::getenv("VEXA_BUILD_DIR");
    // A std::string cannot be made from a null pointer, so an unset variable is refused first.
    if (build == nullptr) {
        throw std::runtime_error("VEXA_BUILD_DIR is not set (run the tests through ctest)");
    }
    return build;
}

std::string builtProgram(const std::string& name) {
    return buildTree() + "/bin/" + name;
}

}  // namespace vexa::testsupport
