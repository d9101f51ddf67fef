// tintoctl: talks to TintoSvc over its pipe, for people and scripts. Each
// command sends one request and prints the reply in words.
//
// Exit status: 0 the service replied; 1 it closed the connection without a
// reply (or sent a malformed one); 2 usage error; 3 the service cannot be
// reached.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliargs/command_line_values.h"
#include "pipe_client.h"
#include "pipe_name.h"
#include "reply_text.h"
#include "win32/system_messages.h"

namespace {

using brenwick::BwBytes;

// Says only that a reply was understood and printed: a reply that carries an error number, such as
// 87 from the store command, still exits 0.
constexpr int kReplied = 0;
constexpr int kNoReply = 1;
constexpr int kUsageError = 2;
constexpr int kNotReachable = 3;

// Command indexes of the pipe.
constexpr std::uint16_t kSetColorProfile = 0;
constexpr std::uint16_t kSetDefault = 1;
constexpr std::uint16_t kRefresh = 2;
constexpr std::uint16_t kVersion = 3;
constexpr std::uint16_t kVisualMode = 4;
constexpr std::uint16_t kAccuracyReport = 5;
constexpr std::uint16_t kStoreVisual = 6;

const char* const kUsage =
    "usage: tintoctl COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  version           the service's version\n"
    "  set-profile N     apply colour profile N and keep it as the current profile\n"
    "  default           apply the machine model's default profile\n"
    "  refresh N         rebuild the calibration file from firmware, then apply profile N\n"
    "  visual --profile N --support N [--brightness F] [--contrast F] [--gamma F]\n"
    "         [--red F] [--green F] [--blue F] [--temperature K] [--icc-sync]\n"
    "                    apply visual-mode parameters through the colour engine\n"
    "  accuracy --support N [--brightness F] ... [--temperature K]\n"
    "                    the colour accuracy of the mode (with the parameters) as JSON\n"
    "  store-visual --profile N [--support N [--brightness F] ... [--temperature K]]\n"
    "                    store the values the service applies at the next logon\n"
    "  raw HEX           send HEX as one message and print the reply in hex\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal. 'tintoctl COMMAND --help' explains a command.\n"
    "Exit status: 0 the service replied, 1 it closed the connection without a reply,\n"
    "2 usage error, 3 the service is not running.\n";

// Looked up by command name when --help follows it. A command without an entry here is reported as
// unknown when its help is asked for, even if it works otherwise.
const std::map<std::string, std::string> kCommandHelp = {
    {"version", "usage: tintoctl version\n\nPrints the service's version.\n"},
    {"set-profile",
     "usage: tintoctl set-profile N\n\n"
     "Applies colour profile N (0 resets the display; with bit 0x8000 set the stored\n"
     "visual-mode values are applied) and stores N as \"CurrentProfile\" when that\n"
     "setting exists. The service always replies 0.\n"},
    {"default",
     "usage: tintoctl default\n\n"
     "Applies the machine model's default profile from TintoSvcConfiguration.ini\n"
     "(1 when the model has no entry). The service always replies 0.\n"},
    {"refresh",
     "usage: tintoctl refresh N\n\n"
     "Rebuilds DisplayColorProfile.bin from the firmware copy (vexfw -GetbyDefault),\n"
     "then applies profile N. Prints vexfw's exit code and what it means.\n"},
    {"visual",
     "usage: tintoctl visual --profile N --support N [--brightness F] [--contrast F]\n"
     "                       [--gamma F] [--red F] [--green F] [--blue F]\n"
     "                       [--temperature K] [--icc-sync]\n\n"
     "Applies visual-mode parameters through the colour engine: --support is the\n"
     "panel's supported-profile value (its low 16 bits are the colour mode), 0.5 is\n"
     "neutral for brightness, contrast and the gains (defaults 0.5, 0.5, 2.2, 0.5,\n"
     "0.5, 0.5, 6500 K). --icc-sync also runs vexgpucmd /D. Prints the engine's\n"
     "status; -100 means the engine stopped on an arithmetic error.\n"},
    {"accuracy",
     "usage: tintoctl accuracy --support N [--brightness F] [--contrast F]\n"
     "                         [--gamma F] [--red F] [--green F] [--blue F]\n"
     "                         [--temperature K]\n\n"
     "Asks for the colour-accuracy report of the colour mode in the low 16 bits of\n"
     "--support, with visual-mode parameters when any is given (the others then\n"
     "take visual's defaults). Prints what the status means, then the report's JSON\n"
     "on one line (as vexacolor verify --json gives it). Changes nothing.\n"},
    {"store-visual",
     "usage: tintoctl store-visual --profile N [--support N [--brightness F]\n"
     "                             [--contrast F] [--gamma F] [--red F] [--green F]\n"
     "                             [--blue F] [--temperature K]]\n\n"
     "Stores what the service applies at the next logon and lid-open, without\n"
     "applying anything now: with --support the visual-mode parameters (visual's\n"
     "defaults for those not given), --support as \"PanelColorProfile\" and --profile\n"
     "as \"CurrentProfile\", all in one transaction; without it \"CurrentProfile\"\n"
     "alone. Prints the store's result; 0 means stored.\n"},
    {"raw",
     "usage: tintoctl raw HEX\n\n"
     "Sends the bytes HEX (pairs of hex digits, blanks allowed) as one message and\n"
     "prints the reply in hex, for diagnosis.\n"},
};

// Derives from std::invalid_argument so that the one handler in main also takes what the shared
// value parsers throw.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Decimal or 0x hexadecimal, within 32 bits; never octal.
std::uint32_t parseNumber(const std::string& text) {
    // A bare "0x" is too short to count as hexadecimal. It is read as decimal, where only the "0"
    // is consumed, and the length check below refuses it.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        // std::stoull would skip leading blanks and accept a sign, wrapping a negative number
        // round to a large one, so these are turned away first. The throw lands in the handler
        // just below.
        if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
            throw std::invalid_argument(text);
        }
        value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    } catch (const std::exception&) {
        // Also reached when the number does not fit 64 bits, since std::stoull throws out_of_range
        // for that.
        throw UsageError("not a number: " + text);
    }
    // For hexadecimal, the count of characters used leaves out the "0x", hence the 2. "0x10" uses
    // 2 of 4 - 2 and passes, giving 16; "010x" uses 3 of 4 and is refused. 0xFFFFFFFF is the
    // largest value accepted.
    if (used != text.size() - (hex ? 2 : 0) || value > 0xFFFFFFFFull) {
        throw UsageError("not a 32-bit number: " + text);
    }
    return static_cast<std::uint32_t>(value);
}

// Separators are dropped wherever they stand, even inside a pair, so "03 00", "03:00" and "0300"
// give the same two bytes.
BwBytes parseHex(const std::string& text) {
    BwBytes bytes;
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == ':') {
            continue;
        }
        // The cast matters for characters beyond ASCII: a negative char would be undefined
        // behaviour in isxdigit.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw UsageError("not hexadecimal: " + text);
        }
        digits.push_back(c);
    }
    // After this check at least one full pair exists, so the loop below never reads half a byte
    // and an empty message is never sent.
    if (digits.empty() || digits.size() % 2 != 0) {
        throw UsageError("hex bytes need pairs of digits: " + text);
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string hexText(const BwBytes& bytes) {
    std::string text;
    // Room for a blank, two digits and the closing zero, which is the longest piece written.
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Appends the value's bytes as they lie in memory, in the machine's own byte order, so it suits
// plain numbers only and their type fixes the size: a float or an int32 adds 4 bytes.
template <typename Value>
void append(BwBytes& bytes, Value value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// The options of visual and accuracy as given.
struct VisualOptions {
    // Optional rather than 0 by default, because 0 is a valid number and the commands must know
    // whether the option was given.
    std::optional<std::uint32_t> profile;
    std::optional<std::uint32_t> support;
    BwBytes parameters;  // the 28-byte record, defaults where an option is not given
    // Becomes true even when the given value equals the default: what counts is that the option
    // was typed.
    bool parametersGiven = false;
    bool iccSync = false;
};

// Accepts the options of three commands at once and leaves it to each caller to refuse those it
// has no use for. A repeated option overwrites the earlier one, so the last value wins.
VisualOptions parseVisualOptions(const std::vector<std::string>& args) {
    VisualOptions options;
    float brightness = 0.5f, contrast = 0.5f, gamma = 2.2f, red = 0.5f, green = 0.5f, blue = 0.5f;
    std::int32_t temperature = 6500;
    // Points at the locals above, so the loop stores a parsed value straight into its variable and
    // a new float option needs one entry here, plus its place in the record.
    const std::map<std::string, float*> floats = {
        {"--brightness", &brightness}, {"--contrast", &contrast},
        {"--gamma", &gamma},           {"--red", &red},
        {"--green", &green},           {"--blue", &blue}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Must come before the check for a value, since this option takes none and may be the last
        // word.
        if (option == "--icc-sync") {
            options.iccSync = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            throw UsageError("missing value after " + option);
        }
        // The next word is taken as the value whatever it looks like: in "--red --blue 1" the
        // parser is handed "--blue" as red's value.
        const std::string& value = args[++i];
        if (option == "--profile") {
            options.profile = parseNumber(value);
        } else if (option == "--support") {
            options.support = parseNumber(value);
        } else if (option == "--temperature") {
            // The upper limit keeps the cast to the record's signed 32-bit field from changing the
            // number.
            temperature = static_cast<std::int32_t>(vexa::cli::parseInteger(value, 0, INT32_MAX));
            options.parametersGiven = true;
        } else if (const auto found = floats.find(option); found != floats.end()) {
            *found->second = vexa::cli::parseFloat(value);
            options.parametersGiven = true;
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    // This order is the record's layout: six floats of 4 bytes at offsets 0 to 20, then the
    // temperature at 24, which makes 28 bytes. Reordering the list would still compile but would
    // send each value under another's meaning.
    for (const float field : {brightness, contrast, gamma, red, green, blue}) {
        append(options.parameters, field);
    }
    append(options.parameters, temperature);
    return options;
}

// The visual-mode command's four arguments.
std::vector<BwBytes> visualArguments(const std::vector<std::string>& args) {
    const VisualOptions options = parseVisualOptions(args);
    if (!options.profile || !options.support) {
        throw UsageError("visual needs --profile and --support");
    }
    // The record is sent even when no parameter was typed, and then holds the defaults.
    return {brenwick::LittleEndian32(*options.profile), brenwick::LittleEndian32(*options.support),
            options.parameters,
            brenwick::LittleEndian32(static_cast<std::uint32_t>(options.iccSync ? 1 : 0))};
}

// The accuracy report's arguments: the support profile, and the record when
// any parameter is given.
std::vector<BwBytes> accuracyArguments(const std::vector<std::string>& args) {
    const VisualOptions options = parseVisualOptions(args);
    // The shared parser lets --profile and --icc-sync through, but this request has no place for
    // them, so they are refused rather than silently ignored.
    if (!options.support || options.profile || options.iccSync) {
        throw UsageError("accuracy takes --support and visual's parameters");
    }
    std::vector<BwBytes> arguments = {brenwick::LittleEndian32(*options.support)};
    // The number of arguments carries meaning: one asks about the mode by itself, two ask about it
    // with these parameters.
    if (options.parametersGiven) {
        arguments.push_back(options.parameters);
    }
    return arguments;
}

// The store command's arguments: the profile, then the support profile and
// the record when --support is given.
std::vector<BwBytes> storeVisualArguments(const std::vector<std::string>& args) {
    const VisualOptions options = parseVisualOptions(args);
    // Parameters without --support are refused because the record only travels together with the
    // support value and would otherwise be lost without a word.
    if (!options.profile || options.iccSync || (options.parametersGiven && !options.support)) {
        throw UsageError("store-visual takes --profile, and --support with visual's parameters");
    }
    std::vector<BwBytes> arguments = {brenwick::LittleEndian32(*options.profile)};
    // With --support the whole record goes along, so "--profile 2 --support 4" alone sends the
    // default brightness, contrast and the rest to be stored.
    if (options.support) {
        arguments.push_back(brenwick::LittleEndian32(*options.support));
        arguments.push_back(options.parameters);
    }
    return arguments;
}

struct Request {
    std::uint16_t command;
    std::vector<BwBytes> arguments;
};

// The request of a command line; throws UsageError.
Request requestOf(const std::string& command, const std::vector<std::string>& args) {
    // Checks the word count before args[0] is touched; the message reads, for example,
    // "set-profile takes 1 argument".
    auto expect = [&](std::size_t count) {
        if (args.size() != count) {
            throw UsageError(command + " takes " + std::to_string(count) + " argument" +
                             (count == 1 ? "" : "s"));
        }
    };
    if (command == "version") {
        expect(0);
        return {kVersion, {}};
    }
    if (command == "set-profile") {
        expect(1);
        return {kSetColorProfile, {brenwick::LittleEndian32(parseNumber(args[0]))}};
    }
    if (command == "default") {
        expect(0);
        return {kSetDefault, {}};
    }
    if (command == "refresh") {
        expect(1);
        return {kRefresh, {brenwick::LittleEndian32(parseNumber(args[0]))}};
    }
    if (command == "visual") {
        return {kVisualMode, visualArguments(args)};
    }
    if (command == "accuracy") {
        return {kAccuracyReport, accuracyArguments(args)};
    }
    if (command == "store-visual") {
        return {kStoreVisual, storeVisualArguments(args)};
    }
    // raw does not come here, as run() handles it before asking for a request.
    throw UsageError("unknown command " + command);
}

// Reads a little-endian number, so 64 00 00 00 gives 0x64. An item that is missing or not exactly
// 4 bytes long gives nullopt, which lets the caller treat the reply as malformed without checking
// lengths itself.
std::optional<std::uint32_t> item32(const std::vector<BwBytes>& items, std::size_t index) {
    if (index >= items.size() || items[index].size() != 4) {
        return std::nullopt;
    }
    const BwBytes& b = items[index];
    // The bytes are widened to int before the shifts, so a high last byte makes the sum negative;
    // the cast restores the unsigned value, as with FC FF FF FF for 0xFFFFFFFC.
    return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}

// Prints the reply in words; false when it is not the command's reply.
bool printReply(const Request& request, const std::vector<std::string>& args,
                const std::vector<BwBytes>& items) {
    // Whatever the command, its reply has to start with a 32-bit number, so this is checked once,
    // ahead of the switch.
    const auto value = item32(items, 0);
    if (!value) {
        return false;
    }
    switch (request.command) {
        case kVersion: {
            if (items.size() != 2) {
                return false;
            }
            const BwBytes& text = items[1];
            // Stops at the first zero byte, which drops the padding; with no zero in the item,
            // std::find returns the end and the whole text is used.
            const std::string version(text.begin(), std::find(text.begin(), text.end(), 0));
            std::printf("service version %s\n", version.c_str());
            return true;
        }
        case kSetColorProfile:
            // Echoes the profile as it was typed, so 0x3 is printed as 0x3.
            std::printf("set-profile: profile %s applied (reply %u)\n", args[0].c_str(), *value);
            return true;
        case kSetDefault:
            std::printf("default: the model's default profile applied (reply %u)\n", *value);
            return true;
        case kRefresh:
            std::printf("refresh: vexfw exit code 0x%x (%s)\n", *value,
                        tintoctl::describeRefreshExitCode(*value).c_str());
            return true;
        case kAccuracyReport: {
            // A report follows the statuses 0 and 4 only.
            const bool made = *value == 0 || *value == 4;
            // The count must match exactly: a status of 2 with a report attached is as malformed
            // as a status of 0 without one.
            if (items.size() != (made ? 2u : 1u)) {
                return false;
            }
            std::printf("accuracy: %s (reply %u)\n",
                        tintoctl::describeAccuracyResult(*value).c_str(), *value);
            if (made) {
                // The item is not zero-terminated, so its length is passed as the precision to
                // keep printf within it.
                std::printf("%.*s\n", static_cast<int>(items[1].size()),
                            reinterpret_cast<const char*>(items[1].data()));
            }
            return true;
        }
        case kStoreVisual:
            std::printf("store-visual: %s (reply %u)\n",
                        tintoctl::describeStoreResult(*value).c_str(), *value);
            return true;
        // Only the visual-mode command is left for this branch. Its statuses may be negative: -100
        // arrives as 0xFFFFFF9C and the cast turns it back. A new command needs its own case
        // above, or its reply would be printed as a visual result.
        default: {
            const auto result = static_cast<std::int32_t>(*value);
            std::printf("visual: %s\n", tintoctl::describeVisualModeResult(result).c_str());
            return true;
        }
    }
}

int notReachable(vexa::win32::DWORD error, const std::string& path) {
    if (error == vexa::win32::ERROR_FILE_NOT_FOUND || error == vexa::win32::ERROR_PATH_NOT_FOUND) {
        std::fprintf(stderr, "TintoSvc is not running: no socket at %s\n", path.c_str());
    } else {
        // The fallback ends in a line break like a system message, so the same trimming serves
        // both.
        std::string text = vexa::win32::systemMessageText(error).value_or(
            "error " + std::to_string(error) + "\r\n");
        // If the text holds nothing but line breaks, the search gives npos, npos + 1 wraps to 0
        // and the text is emptied.
        text.erase(text.find_last_not_of("\r\n") + 1);
        std::fprintf(stderr, "TintoSvc cannot be reached at %s: %s\n", path.c_str(), text.c_str());
    }
    return kNotReachable;
}

// Serves failures while sending or receiving, and also replies that arrived but did not fit the
// command; run() passes ERROR_INVALID_DATA for those. Any other error is reported as a closed
// connection.
int noReply(vexa::win32::DWORD error) {
    if (error == vexa::win32::ERROR_INVALID_DATA) {
        std::fprintf(stderr, "tintoctl: TintoSvc sent a malformed reply\n");
    } else {
        std::fprintf(stderr, "tintoctl: TintoSvc closed the connection without a reply\n");
    }
    return kNoReply;
}

// Takes the words after the program name and returns the exit status. Mistakes in the command line
// leave it as exceptions, while trouble with the service is reported here and returned.
int run(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        throw UsageError("no command");
    }
    const std::string& command = argv[0];
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Help counts only directly after the command. In "visual --profile 1 --help" it is read as an
    // option without a value and is a usage error.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        const auto help = kCommandHelp.find(command);
        if (help == kCommandHelp.end()) {
            throw UsageError("unknown command " + command);
        }
        std::fputs(help->second.c_str(), stdout);
        return 0;
    }
    // Everything is checked before the service is asked anything.
    std::optional<Request> request;
    BwBytes raw;
    // Leaves the request empty, which is what selects the raw path after connecting. The bytes are
    // sent as typed, with no check that they form a message the service knows.
    if (command == "raw") {
        if (args.size() != 1) {
            throw UsageError("raw takes one argument");
        }
        raw = parseHex(args[0]);
    } else {
        request = requestOf(command, args);
    }

    const std::string path = brenwick::ServicePipePath();
    std::unique_ptr<brenwick::BwPipeClient> client;
    // Connect returns 0 on success and hands the client over through its second argument, so the
    // client is used only past this check.
    if (const auto error = brenwick::BwPipeClient::Connect(path, client); error != 0) {
        return notReachable(error, path);
    }
    if (!request) {
        BwBytes reply;
        if (const auto error = client->Send(raw); error != 0) {
            return noReply(error);
        }
        if (const auto error = client->Receive(reply); error != 0) {
            return noReply(error);
        }
        std::printf("%s\n", hexText(reply).c_str());
        return kReplied;
    }
    std::vector<BwBytes> items;
    if (const auto error = client->Call(request->command, request->arguments, items); error != 0) {
        return noReply(error);
    }
    // Too few items or a wrong size ends like any other malformed reply, with exit status 1.
    if (!printReply(*request, args, items)) {
        return noReply(vexa::win32::ERROR_INVALID_DATA);
    }
    return kReplied;
}

}  // namespace

// Drops the program name and turns std::invalid_argument into exit status 2. Other exception types
// are not handled here.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        // The message and the usage go to standard error, so a script that reads standard output
        // gets nothing from a mistyped command.
        std::fprintf(stderr, "tintoctl: %s\n%s", e.what(), kUsage);
        return kUsageError;
    }
}
