// The vexareg command line, in the argument syntax of the Windows registry
// console tool:
//
//   vexareg query  KEY [/v NAME | /ve] [/s]
//   vexareg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   vexareg delete KEY [/v NAME | /ve | /va] [/f]
//
// KEY is ROOT[\SUBKEY] with ROOT one of HKLM, HKEY_LOCAL_MACHINE, HKCR,
// HKEY_CLASSES_ROOT (HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes). Operation,
// root and option names are case-insensitive; options may start with '/' or
// '-'. "/reg:64" and "/reg:32" are accepted and change nothing (one view).
// "/?", "-?" and "--help" ask for the usage.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexareg {

enum class Operation { Query, Add, Delete };

struct Command {
    Operation operation = Operation::Query;
    bool help = false;  // "/?": print the operation's usage

    std::string keyPath;     // below HKEY_LOCAL_MACHINE, as the registry API takes it
    std::string keyDisplay;  // full name as printed: "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    bool keyIsRoot = false;  // KEY names a root itself

    std::optional<std::string> valueName;  // /v NAME, or "" for /ve
    bool allValues = false;                // /va
    bool recurse = false;                  // /s of query
    bool force = false;                    // /f
    std::optional<std::string> type;       // /t
    std::optional<std::string> data;       // /d
    std::string separator = "\\0";         // /s of add
};

// Why a command line was refused.
struct CommandLineError {
    std::string message;                 // "Invalid syntax." or "Invalid key name."
    std::string detail;                  // what exactly, and what to write instead
    std::optional<Operation> operation;  // whose usage to show, when it was recognised
};

// Parses the arguments after the program name; nullopt with `error` set when
// they are refused.
std::optional<Command> parseCommandLine(const std::vector<std::string>& arguments,
                                        CommandLineError& error);

// The line after "Invalid key name.": what a key looks like.
extern const char* const kKeyNameHint;

// The usage text of an operation, or of the tool when none is given.
std::string usage(std::optional<Operation> operation);

}  // namespace vexareg
