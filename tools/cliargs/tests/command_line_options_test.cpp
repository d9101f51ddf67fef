/*
 * Feeds made-up command lines to readOptions through readLine, which records what reached the
 * tool, what was returned and what was thrown. A last test runs runTool with functions that return
 * or throw, and compares exit status and standard error.
 */
#include "cliargs/command_line_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cliargs/command_line_values.h"

namespace vexa::cli {
namespace {

// Codes from 300 up cannot collide with the character codes 'h', ':' and '?' that getopt_long also
// answers.
enum Option { kWeek = 300, kQuiet };

const option kTable[] = {
    {"help", no_argument, nullptr, 'h'},
    {"week", required_argument, nullptr, kWeek},
    {"quiet", no_argument, nullptr, kQuiet},
    {nullptr, 0, nullptr, 0},
};

// What a tool with --week N and --quiet saw of a command line: the options in
// order as "code=value", and what readOptions returned or threw.
struct Reading {
    // Options applied before a mistake stay listed here, even when `error` is set.
    std::vector<std::string> applied;
    ReadOptions read;
    std::string error;
};

// `words` is a copy because getopt_long takes writable strings. The program name goes in before
// the pointers are taken, since an insertion can move the strings.
Reading readLine(std::vector<std::string> words) {
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // As in a real main, argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    Reading reading;
    try {
        reading.read =
            readOptions(static_cast<int>(words.size()), argv.data(), kTable,
                        [&](int code, const std::string& value) {
                            if (code == kWeek) {
                                // Called only for its exception: a bad week leaves before the
                                // push_back below, so it is not recorded as applied.
                                parseInteger(value, 0, 255);
                            }
                            reading.applied.push_back(std::to_string(code) + "=" + value);
                        });
    } catch (const UsageError& e) {
        // Other exception types pass through and fail the test, so a bad value must arrive as a
        // UsageError.
        reading.error = e.what();
    }
    return reading;
}

TEST(CommandLineOptionsTest, EachOptionReachesTheToolAndOperandsFollow) {
    const Reading r = readLine({"--week", "12", "--quiet", "root", "extra"});
    EXPECT_EQ(r.error, "");
    // kQuiet follows kWeek and is 301; it takes no value, so nothing stands after the '='.
    EXPECT_EQ(r.applied, (std::vector<std::string>{"300=12", "301="}));
    EXPECT_FALSE(r.read.help);
    EXPECT_EQ(r.read.operands, (std::vector<std::string>{"root", "extra"}));

    // A second command line in the same process is read from its start.
    const Reading again = readLine({"--week=3"});
    EXPECT_EQ(again.applied, (std::vector<std::string>{"300=3"}));
    EXPECT_TRUE(again.read.operands.empty());
}

TEST(CommandLineOptionsTest, HelpStopsTheReading) {
    // What follows --help is neither applied nor judged.
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"-h", "--bogus"}, {}},
        {{"--quiet", "--help", "--week", "x", "root"}, {"301="}},
    };
    for (const auto& [words, applied] : cases) {
        const Reading r = readLine(words);
        EXPECT_TRUE(r.read.help) << words.front();
        EXPECT_EQ(r.error, "") << words.front();
        EXPECT_EQ(r.applied, applied) << words.front();
        // "root" is not reported either, because readOptions returns at the help option before it
        // collects operands.
        EXPECT_TRUE(r.read.operands.empty()) << words.front();
    }
}

// The cases cover an unknown option with and without a value, a missing value, a number above 255
// and a text that is no number.
TEST(CommandLineOptionsTest, MistakesAreOneMessageNamingTheOption) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1", "root"}, "unknown option --bogus"},
        {{"--week"}, "missing value after --week"},
        {{"--week", "300"}, "--week: not a whole number from 0 to 255: 300"},
        {{"--quiet", "--week", "twelve"}, "--week: not a whole number from 0 to 255: twelve"},
    };
    for (const auto& [words, message] : cases) {
        const Reading r = readLine(words);
        EXPECT_EQ(r.error, message) << words.front();
        // When readOptions throws, `read` is never assigned and keeps its defaults.
        EXPECT_FALSE(r.read.help);
    }
}

TEST(CommandLineOptionsTest, ToolsExitWithTheirStatusOrSayWhatWentWrong) {
    const struct {
        std::function<int()> run;
        int status;
        std::string error;
    } cases[] = {
        {[] { return 3; }, 3, ""},
        {[]() -> int { throw UsageError("unexpected argument x"); }, 2,
         "tool: unexpected argument x (see tool --help)\n"},
        {[]() -> int { throw std::runtime_error("disk full"); }, 1, "tool: disk full\n"},
    };
    for (const auto& c : cases) {
        // Capturing starts before runTool and ends when the text is fetched, so each case sees
        // only its own message.
        testing::internal::CaptureStderr();
        EXPECT_EQ(runTool("tool", c.run), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    }
}

}  // namespace
}  // namespace vexa::cli
