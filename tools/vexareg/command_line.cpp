#include "command_line.h"

#include <algorithm>

#include "text/case_folding.h"

namespace vexareg {
namespace {

using vexa::text::foldCase;

struct Root {
    const char* name;
    const char* display;
    const char* path;
};

constexpr Root kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", ""},
    {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE", ""},
    {"HKCR", "HKEY_CLASSES_ROOT", "SOFTWARE\\Classes"},
    {"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT", "SOFTWARE\\Classes"},
};

std::optional<Operation> operationNamed(const std::string& name) {
    const std::string folded = foldCase(name);
    if (folded == "QUERY") {
        return Operation::Query;
    }
    if (folded == "ADD") {
        return Operation::Add;
    }
    if (folded == "DELETE") {
        return Operation::Delete;
    }
    return std::nullopt;
}

bool parseKey(std::string key, Command& command, std::string& problem) {
    while (key.size() > 1 && key.back() == '\\') {
        key.pop_back();
    }
    const size_t split = key.find('\\');
    const std::string rootName = foldCase(key.substr(0, split));
    const std::string subkey = split == std::string::npos ? "" : key.substr(split + 1);
    for (const Root& root : kRoots) {
        if (rootName == root.name) {
            command.keyIsRoot = subkey.empty();
            command.keyDisplay = std::string(root.display) + (subkey.empty() ? "" : "\\" + subkey);
            command.keyPath = root.path;
            if (!subkey.empty()) {
                command.keyPath += (command.keyPath.empty() ? "" : "\\") + subkey;
            }
            return true;
        }
    }
    problem = "Invalid key name.";
    return false;
}

bool isOption(const std::string& argument) {
    return argument.size() >= 2 && (argument[0] == '/' || argument[0] == '-');
}

// Reads the options after KEY; each may appear once.
bool parseOptions(const std::vector<std::string>& arguments, size_t first, Command& command,
                  std::string& problem) {
    std::vector<std::string> seen;
    for (size_t i = first; i < arguments.size(); ++i) {
        if (!isOption(arguments[i])) {
            problem = "Invalid syntax.";
            return false;
        }
        const std::string option = foldCase(arguments[i].substr(1));
        if (option == "REG:64" || option == "REG:32") {
            continue;
        }
        for (const std::string& earlier : seen) {
            if (earlier == option) {
                problem = "Invalid syntax.";
                return false;
            }
        }
        seen.push_back(option);
        const bool isAdd = command.operation == Operation::Add;
        const bool isQuery = command.operation == Operation::Query;
        const bool takesArgument =
            option == "V" || (isAdd && (option == "T" || option == "D" || option == "S"));
        if (takesArgument && i + 1 >= arguments.size()) {
            problem = "Invalid syntax.";
            return false;
        }
        if (option == "V") {
            command.valueName = arguments[++i];
        } else if (option == "VE") {
            command.valueName = "";
        } else if (option == "VA" && command.operation == Operation::Delete) {
            command.allValues = true;
        } else if (option == "F" && !isQuery) {
            command.force = true;
        } else if (option == "S" && isQuery) {
            command.recurse = true;
        } else if (option == "T" && isAdd) {
            command.type = arguments[++i];
        } else if (option == "D" && isAdd) {
            command.data = arguments[++i];
        } else if (option == "S" && isAdd) {
            command.separator = arguments[++i];
        } else {
            problem = "Invalid syntax.";
            return false;
        }
    }
    const int valueChoices = (seen.end() != std::find(seen.begin(), seen.end(), "V")) +
                             (seen.end() != std::find(seen.begin(), seen.end(), "VE")) +
                             command.allValues;
    const bool dataWithoutValue = !command.valueName && (command.type || command.data);
    if (valueChoices > 1 || dataWithoutValue || command.separator.empty()) {
        problem = "Invalid syntax.";
        return false;
    }
    return true;
}

}  // namespace

std::optional<Command> parseCommandLine(const std::vector<std::string>& arguments,
                                        std::optional<Operation>& operation, std::string& problem) {
    operation.reset();
    if (arguments.empty()) {
        problem = "Invalid syntax.";
        return std::nullopt;
    }
    Command command;
    if (arguments.size() == 1 && (arguments[0] == "/?" || arguments[0] == "-?")) {
        command.help = true;
        return command;
    }
    operation = operationNamed(arguments[0]);
    if (!operation) {
        problem = "Invalid syntax.";
        return std::nullopt;
    }
    command.operation = *operation;
    if (arguments.size() == 2 && (arguments[1] == "/?" || arguments[1] == "-?")) {
        command.help = true;
        return command;
    }
    if (arguments.size() < 2 || isOption(arguments[1])) {
        problem = "Invalid syntax.";
        return std::nullopt;
    }
    if (!parseKey(arguments[1], command, problem) ||
        !parseOptions(arguments, 2, command, problem)) {
        return std::nullopt;
    }
    return command;
}

std::string usage(std::optional<Operation> operation) {
    const char* keyHelp =
        "\n  KEY    ROOT[\\SUBKEY]; ROOT is HKLM, HKEY_LOCAL_MACHINE, HKCR or "
        "HKEY_CLASSES_ROOT\n";
    if (!operation) {
        return "vexareg OPERATION [arguments]\n\n"
               "  OPERATION    QUERY | ADD | DELETE\n\n"
               "Type \"vexareg QUERY /?\", \"vexareg ADD /?\" or \"vexareg DELETE /?\" for "
               "the arguments of each.\n";
    }
    switch (*operation) {
        case Operation::Query:
            return std::string("vexareg QUERY KEY [/v NAME | /ve] [/s]\n") + keyHelp +
                   "  /v     query the value NAME\n"
                   "  /ve    query the default value (no name)\n"
                   "  /s     query all subkeys and their values, recursively\n";
        case Operation::Add:
            return std::string(
                       "vexareg ADD KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] "
                       "[/f]\n") +
                   keyHelp +
                   "  /v     the value to add\n"
                   "  /ve    add the default value (no name)\n"
                   "  /t     REG_SZ (default), REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD,\n"
                   "         REG_QWORD, REG_BINARY, REG_NONE, REG_DWORD_BIG_ENDIAN\n"
                   "  /s     separator of REG_MULTI_SZ items in DATA (default \"\\0\")\n"
                   "  /d     the data: text, a decimal or 0x number, or hex digits\n"
                   "  /f     overwrite an existing value without asking\n"
                   "Without /v or /ve the key alone is created.\n";
        case Operation::Delete:
            return std::string("vexareg DELETE KEY [/v NAME | /ve | /va] [/f]\n") + keyHelp +
                   "  /v     delete the value NAME\n"
                   "  /ve    delete the default value\n"
                   "  /va    delete all values of the key\n"
                   "  /f     delete without asking\n"
                   "Without /v, /ve or /va the key is deleted with all its subkeys.\n";
    }
    return {};
}

}  // namespace vexareg
