/*
 * Turns the argument list into a Command, or into an error whose text can be shown to the user.
 * parseCommandLine settles the operation first, then parseKey resolves the KEY, then parseOptions
 * reads what follows and checks the combination. The operation has to come first because it
 * decides which options are allowed and which of them consume a value. Helpers report failure
 * through a shared CommandLineError, and a Command is handed out only when the steps succeed.
 * usage supplies the matching help text from the same Operation values.
 */
#include "command_line.h"

#include <algorithm>

#include "text/case_folding.h"

namespace vexareg {
namespace {

using vexa::text::foldCase;

constexpr const char* kInvalidSyntax = "Invalid syntax.";

// One accepted spelling of a root: name is matched against folded input, display is the long form
// for output, and path is the prefix below HKEY_LOCAL_MACHINE, empty for that root itself.
struct Root {
    const char* name;
    const char* display;
    const char* path;
};

// Names must be upper case, because parseKey compares them with case-folded text.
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

// Takes the key by value so that it can trim its own copy. Command is written only once a root
// matches.
bool parseKey(std::string key, Command& command, CommandLineError& error) {
    // Trailing backslashes are dropped, so "HKLM\" means the root itself. One character is kept,
    // so a lone "\" gives an empty root name and is refused below.
    while (key.size() > 1 && key.back() == '\\') {
        key.pop_back();
    }
    const size_t split = key.find('\\');
    const std::string rootName = foldCase(key.substr(0, split));
    const std::string subkey = split == std::string::npos ? "" : key.substr(split + 1);
    for (const Root& root : kRoots) {
        if (rootName == root.name) {
            // True for HKCR as well, although its keyPath is then "SOFTWARE\Classes" and not
            // empty.
            command.keyIsRoot = subkey.empty();
            command.keyDisplay = std::string(root.display) + (subkey.empty() ? "" : "\\" + subkey);
            command.keyPath = root.path;
            if (!subkey.empty()) {
                // The backslash is added only after a non-empty prefix: "hklm\Software" gives
                // "Software", while "hkcr\.txt" gives "SOFTWARE\Classes\.txt".
                command.keyPath += (command.keyPath.empty() ? "" : "\\") + subkey;
            }
            return true;
        }
    }
    error.message = "Invalid key name.";
    error.detail = kKeyNameHint;
    return false;
}

// A lone "/" or "-" is too short to be an option and counts as a plain argument.
bool isOption(const std::string& argument) {
    return argument.size() >= 2 && (argument[0] == '/' || argument[0] == '-');
}

bool isHelp(const std::string& argument) {
    return argument == "/?" || argument == "-?" || argument == "--help";
}

// Always returns false, so a bool parser can fill the error and fail in one return statement.
bool refuse(CommandLineError& error, std::string detail) {
    error.message = kInvalidSyntax;
    error.detail = std::move(detail);
    return false;
}

const char* operationName(Operation operation) {
    switch (operation) {
        case Operation::Query:
            return "QUERY";
        case Operation::Add:
            return "ADD";
        case Operation::Delete:
            return "DELETE";
    }
    return "";
}

// Knows the options of all operations together, so that "/t" with QUERY is reported as not taken
// by QUERY and not as unknown.
bool isKnownOption(const std::string& folded) {
    for (const char* known : {"V", "VE", "VA", "F", "S", "T", "D"}) {
        if (folded == known) {
            return true;
        }
    }
    return false;
}

// Reads the options after KEY; each may appear once.
bool parseOptions(const std::vector<std::string>& arguments, size_t first, Command& command,
                  CommandLineError& error) {
    // Holds folded names without their prefix, so "/v" and "-V" count as the same option.
    std::vector<std::string> seen;
    for (size_t i = first; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!isOption(argument)) {
            return refuse(error, "Unexpected argument \"" + argument +
                                     "\": only options may follow the KEY.");
        }
        const std::string option = foldCase(argument.substr(1));
        // Skipped before the duplicate check, so these two may be repeated or combined.
        if (option == "REG:64" || option == "REG:32") {
            continue;
        }
        if (!isKnownOption(option)) {
            return refuse(error, "Unknown option " + argument + ".");
        }
        for (const std::string& earlier : seen) {
            if (earlier == option) {
                return refuse(error, argument + " is given twice.");
            }
        }
        seen.push_back(option);
        const bool isAdd = command.operation == Operation::Add;
        const bool isQuery = command.operation == Operation::Query;
        // Must agree with the branches below that read arguments[++i]: this is their only guard
        // against running past the end. "/s" takes a separator for ADD but stands alone for QUERY.
        const bool takesArgument =
            option == "V" || (isAdd && (option == "T" || option == "D" || option == "S"));
        if (takesArgument && i + 1 >= arguments.size()) {
            return refuse(error, argument + " needs a value after it.");
        }
        if (option == "V") {
            // The next argument is taken as it is, even if it looks like an option: "/v /f"
            // selects a value called "/f" and does not set force.
            command.valueName = arguments[++i];
        } else if (option == "VE") {
            // An empty name is the default value; an unset valueName means that no value was
            // chosen.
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
            return refuse(error, std::string(operationName(command.operation)) + " does not take " +
                                     argument + ".");
        }
    }
    // Each bool adds 0 or 1, so "/ve /va" on DELETE makes 2 and is refused. A repeated "/v" never
    // gets here, since the loop has already refused it.
    const int valueChoices = (seen.end() != std::find(seen.begin(), seen.end(), "V")) +
                             (seen.end() != std::find(seen.begin(), seen.end(), "VE")) +
                             command.allValues;
    if (valueChoices > 1) {
        return refuse(error, "Give only one of /v, /ve and /va.");
    }
    // Checked after the loop so that order does not matter: "/d 1 /v N" is as good as "/v N /d 1".
    if (!command.valueName && (command.type || command.data)) {
        return refuse(error, "/t and /d need the value they are for: /v NAME or /ve.");
    }
    if (command.separator.empty()) {
        return refuse(error, "The separator after /s must not be empty.");
    }
    return true;
}

}  // namespace

// The extern declaration in the header gives this const pointer external linkage; without it the
// name would be local to this source file.
const char* const kKeyNameHint =
    "A KEY is ROOT[\\SUBKEY] with ROOT one of HKLM, HKEY_LOCAL_MACHINE, HKCR and "
    "HKEY_CLASSES_ROOT, and the subkey names separated by single backslashes.";

std::optional<Command> parseCommandLine(const std::vector<std::string>& arguments,
                                        CommandLineError& error) {
    // Clears whatever an earlier call left in the caller's object.
    error = {};
    if (arguments.empty()) {
        refuse(error, "Name an operation: QUERY, ADD or DELETE.");
        return std::nullopt;
    }
    Command command;
    if (arguments.size() == 1 && isHelp(arguments[0])) {
        // The operation keeps its default, Query, here, while error.operation stays empty; only
        // the latter shows that no operation was named.
        command.help = true;
        return command;
    }
    const auto operation = operationNamed(arguments[0]);
    if (!operation) {
        refuse(error, "Unknown operation \"" + arguments[0] + "\": use QUERY, ADD or DELETE.");
        return std::nullopt;
    }
    // Set before the remaining checks so that later refusals carry it. It also stays set when
    // parsing succeeds.
    error.operation = operation;
    command.operation = *operation;
    // Help is recognised only directly after the operation; "QUERY HKLM /?" reaches parseOptions
    // and is refused as an unknown option.
    if (arguments.size() == 2 && isHelp(arguments[1])) {
        command.help = true;
        return command;
    }
    if (arguments.size() < 2 || isOption(arguments[1])) {
        refuse(error, std::string(operationName(*operation)) + " needs a KEY first.");
        return std::nullopt;
    }
    // The key is parsed first, and a bad key stops the evaluation, so its error is not overwritten
    // by one about the options.
    if (!parseKey(arguments[1], command, error) || !parseOptions(arguments, 2, command, error)) {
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
            // The first literal is wrapped in std::string because two C strings cannot be joined
            // with +.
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
