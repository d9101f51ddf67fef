// vexareg: reads and changes the system's registry from the command line, with
// the argument syntax and output of the Windows registry console tool. Exit
// code 0 on success, 1 on any error or when the user declines a prompt.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "registry/registry.h"
#include "text/case_folding.h"
#include "value_text.h"

namespace {

using namespace vexa::registry;
using namespace vexa::win32;
using vexareg::Command;
using vexareg::Operation;

constexpr const char* kIndent = "    ";

// Gives the first line of an error message. A code not listed still prints its number, so it can
// be looked up.
std::string errorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return "The system was unable to find the specified registry key or value.";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_BADDB:
            return "The configuration registry database is corrupt.";
        case ERROR_DISK_FULL:
            return "There is not enough space on the disk.";
        case ERROR_BUSY:
            return "The requested resource is in use.";
        case ERROR_BAD_PATHNAME:
            return "Invalid key name.";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough memory resources are available to process this command.";
        default:
            return "The operation failed with error " + std::to_string(error) + ".";
    }
}

// What the user can do about an error, where there is something to say.
std::string errorHint(DWORD error) {
    switch (error) {
        case ERROR_BADDB:
            return "The database " + databasePath() +
                   " was left as it is: restore it from a backup, or move it aside to start an "
                   "empty registry.";
        case ERROR_DISK_FULL:
            return "Free some space for " + databasePath() + " and try again.";
        case ERROR_BUSY:
            return "Another program is changing the registry; try again.";
        case ERROR_BAD_PATHNAME:
            return vexareg::kKeyNameHint;
        default:
            return {};
    }
}

// Returns 1 so that a caller can report an error and pass on the exit code in one statement.
int fail(const std::string& message, const std::string& hint = {}) {
    std::cerr << "ERROR: " << message << "\n";
    if (!hint.empty()) {
        std::cerr << hint << "\n";
    }
    return 1;
}

int fail(DWORD error) {
    return fail(errorText(error), errorHint(error));
}

std::string shownName(const std::string& valueName) {
    return valueName.empty() ? "(Default)" : valueName;
}

// Makes one line of query output without its line break, for example "    CurrentRed    REG_SZ
// 0.5".
std::string valueLine(const Value& value) {
    return kIndent + shownName(value.name) + kIndent + vexareg::typeName(value.type) + kIndent +
           vexareg::formatData(value.type, value.data);
}

// Asks on standard output and reads the answer from standard input; anything
// but "y" or "yes" (in any case), including the end of input, is a no.
bool confirmed(const std::string& question) {
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // The whole line has to match after folding to upper case, so "yes please" or a leading blank
    // is a no.
    const std::string folded = vexa::text::foldCase(answer);
    return folded == "Y" || folded == "YES";
}

// The value as stored, found by name without regard to case.
DWORD findValue(const std::string& keyPath, const std::string& name, Value& found) {
    std::vector<Value> values;
    if (DWORD error = listValues(keyPath, values); error != ERROR_SUCCESS) {
        return error;
    }
    for (Value& value : values) {
        if (vexa::text::equalsIgnoringCase(value.name, name)) {
            found = std::move(value);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// Visits the key and all keys below it, depth first, subkeys in name order.
template <typename Visit>
DWORD walk(const std::string& keyPath, const std::string& display, Visit& visit) {
    // The key is visited before its subkeys are listed, so a parent is printed above its children.
    // The first error ends the whole walk.
    if (DWORD error = visit(keyPath, display); error != ERROR_SUCCESS) {
        return error;
    }
    std::vector<std::string> subkeys;
    if (DWORD error = listSubkeys(keyPath, subkeys); error != ERROR_SUCCESS) {
        return error;
    }
    // Nothing is sorted here; the order is the one listSubkeys delivers.
    for (const std::string& subkey : subkeys) {
        // The path is empty at the top of the registry, and joining there would give a leading
        // backslash. The display text needs no such test because it begins with the root's name.
        const std::string path = keyPath.empty() ? subkey : keyPath + "\\" + subkey;
        if (DWORD error = walk(path, display + "\\" + subkey, visit); error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

int queryOneValue(const Command& command) {
    Value value;
    DWORD error = findValue(command.keyPath, *command.valueName, value);
    // A default value that was not set is a normal state of an existing key, so it is shown as a
    // placeholder and counts as success. openKey separates this from a key that does not exist.
    if (error == ERROR_FILE_NOT_FOUND && command.valueName->empty() &&
        openKey(command.keyPath) == ERROR_SUCCESS) {
        std::cout << "\n"
                  << command.keyDisplay << "\n"
                  << kIndent << "(Default)" << kIndent << "REG_SZ" << kIndent
                  << "(value not set)\n\n";
        return 0;
    }
    if (error != ERROR_SUCCESS) {
        return fail(error);
    }
    std::cout << "\n" << command.keyDisplay << "\n" << valueLine(value) << "\n\n";
    return 0;
}

int searchValue(const Command& command) {
    // Opening the key first reports a missing start key before anything is written to standard
    // output.
    if (DWORD error = openKey(command.keyPath); error != ERROR_SUCCESS) {
        return fail(error);
    }
    int matches = 0;
    std::cout << "\n";
    auto visit = [&](const std::string& keyPath, const std::string& display) {
        Value value;
        const DWORD error = findValue(keyPath, *command.valueName, value);
        if (error == ERROR_SUCCESS) {
            std::cout << display << "\n" << valueLine(value) << "\n\n";
            ++matches;
        }
        // A key without the value is no reason to stop, so that one code becomes success and the
        // walk goes on. Other errors end it, though matches already printed remain.
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    };
    if (DWORD error = walk(command.keyPath, command.keyDisplay, visit); error != ERROR_SUCCESS) {
        return fail(error);
    }
    std::cout << "End of search: " << matches << " match(es) found.\n";
    // No match gives exit code 1 without an ERROR line, so scripts can test for a value.
    return matches > 0 ? 0 : 1;
}

// Both lists are read before the first line is printed, so a failure leaves no partial output.
int queryKey(const Command& command) {
    std::vector<Value> values;
    std::vector<std::string> subkeys;
    if (DWORD error = listValues(command.keyPath, values); error != ERROR_SUCCESS) {
        return fail(error);
    }
    if (DWORD error = listSubkeys(command.keyPath, subkeys); error != ERROR_SUCCESS) {
        return fail(error);
    }
    std::cout << "\n" << command.keyDisplay << "\n";
    for (const Value& value : values) {
        std::cout << valueLine(value) << "\n";
    }
    std::cout << "\n";
    for (const std::string& subkey : subkeys) {
        std::cout << command.keyDisplay << "\\" << subkey << "\n";
    }
    return 0;
}

int queryTree(const Command& command) {
    if (DWORD error = openKey(command.keyPath); error != ERROR_SUCCESS) {
        return fail(error);
    }
    std::cout << "\n";
    auto visit = [](const std::string& keyPath, const std::string& display) {
        std::vector<Value> values;
        if (DWORD error = listValues(keyPath, values); error != ERROR_SUCCESS) {
            return error;
        }
        std::cout << display << "\n";
        for (const Value& value : values) {
            std::cout << valueLine(value) << "\n";
        }
        // Only keys that have values are followed by a blank line; keys without any appear as
        // consecutive lines.
        if (!values.empty()) {
            std::cout << "\n";
        }
        return ERROR_SUCCESS;
    };
    if (DWORD error = walk(command.keyPath, command.keyDisplay, visit); error != ERROR_SUCCESS) {
        return fail(error);
    }
    return 0;
}

// valueName is set but empty when the default value is meant, so the test must be whether it is
// present, not whether it has text.
int runQuery(const Command& command) {
    if (command.valueName) {
        return command.recurse ? searchValue(command) : queryOneValue(command);
    }
    return command.recurse ? queryTree(command) : queryKey(command);
}

int runAdd(const Command& command) {
    // Creating a key alone asks nothing, even if the key exists, since no data is replaced.
    if (!command.valueName) {
        const DWORD error = createKey(command.keyPath);
        return error == ERROR_SUCCESS ? (std::cout << "The operation completed successfully.\n", 0)
                                      : fail(error);
    }
    // Type and data are checked before the registry is touched, so a bad command neither prompts
    // nor changes anything.
    const auto type = vexareg::typeFromName(command.type.value_or("REG_SZ"));
    if (!type) {
        // Reading command.type is valid here: when it is absent the fallback REG_SZ is recognised,
        // so this line is reached only with a name the user gave.
        return fail("Invalid type \"" + *command.type + "\". Type \"vexareg ADD /?\" for usage.");
    }
    std::string problem;
    const auto image = vexareg::parseData(*type, command.data, command.separator, problem);
    if (!image) {
        return fail("Invalid data: " + problem + ".", "Type \"vexareg ADD /?\" for usage.");
    }
    if (!command.force) {
        Value existing;
        const DWORD error = findValue(command.keyPath, *command.valueName, existing);
        // Not found is the ordinary case of a new value, or of a key that the write below still
        // has to create. With /f the lookup is skipped altogether.
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
            return fail(error);
        }
        if (error == ERROR_SUCCESS &&
            !confirmed("Value " + shownName(*command.valueName) + " exists, overwrite")) {
            std::cout << "The operation was canceled by the user.\n";
            return 1;
        }
    }
    const DWORD error = setValue(command.keyPath, *command.valueName, *type, image->data(),
                                 static_cast<DWORD>(image->size()));
    if (error != ERROR_SUCCESS) {
        return fail(error);
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// Works from a list taken beforehand, so deleting does not disturb the iteration. Subkeys are not
// touched.
DWORD deleteAllValues(const std::string& keyPath) {
    std::vector<Value> values;
    if (DWORD error = listValues(keyPath, values); error != ERROR_SUCCESS) {
        return error;
    }
    for (const Value& value : values) {
        const DWORD error = deleteValue(keyPath, value.name);
        // A value that has disappeared since it was listed is already in the wanted state. Another
        // error stops the loop, with the values deleted so far gone.
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

// Works in two passes over the same three choices: the first checks that the target exists and
// words the question, the second deletes. A missing target is therefore reported before the user
// is asked, and also with /f.
int runDelete(const Command& command) {
    DWORD error = ERROR_SUCCESS;
    std::string question;
    if (command.valueName) {
        Value existing;
        error = findValue(command.keyPath, *command.valueName, existing);
        question = "Delete the registry value " + shownName(*command.valueName);
    } else if (command.allValues) {
        error = openKey(command.keyPath);
        question = "Delete all values under the registry key " + command.keyDisplay;
    } else {
        // Only deleting the key itself is refused for a root; its values may still be deleted
        // through the two branches above.
        if (command.keyIsRoot) {
            return fail("Invalid key name.", "A root key cannot be deleted; name a key below it.");
        }
        error = openKey(command.keyPath);
        question = "Permanently delete the registry key " + command.keyDisplay;
    }
    if (error != ERROR_SUCCESS) {
        return fail(error);
    }
    if (!command.force && !confirmed(question)) {
        std::cout << "The operation was canceled by the user.\n";
        return 1;
    }
    if (command.valueName) {
        error = deleteValue(command.keyPath, *command.valueName);
    } else if (command.allValues) {
        error = deleteAllValues(command.keyPath);
    } else {
        error = deleteKeyTree(command.keyPath);
    }
    if (error != ERROR_SUCCESS) {
        return fail(error);
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    vexareg::CommandLineError error;
    const auto command = vexareg::parseCommandLine(arguments, error);
    if (!command) {
        fail(error.message, error.detail);
        // Only syntax errors are followed by the usage text. The comparison depends on the
        // parser's exact wording, so the two must change together.
        if (error.message == "Invalid syntax.") {
            std::cerr << "\n" << vexareg::usage(error.operation);
        }
        return 1;
    }
    if (command->help) {
        // The operation is taken from error even though parsing succeeded, so the parser has to
        // fill it in for help requests too. It selects between the general usage and that of one
        // operation.
        std::cout << vexareg::usage(error.operation);
        return 0;
    }
    switch (command->operation) {
        case Operation::Query:
            return runQuery(*command);
        case Operation::Add:
            return runAdd(*command);
        case Operation::Delete:
            return runDelete(*command);
    }
    // Reached only if the operation is none of the three above, and then counts as a failure.
    return 1;
}
