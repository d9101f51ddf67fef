// Runs the real vexareg program inside a temporary system root and checks what
// it prints and what it leaves in the registry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "file_contents.h"
#include "registry/registry.h"
#include "registry/value_images.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa::registry;
using namespace vexa::win32;
using vexa::testsupport::readFileText;

// What one finished child left behind. exitCode stays at -1 when the child was ended by a signal,
// which sets that case apart from 127, the code start() uses when the program could not be
// executed.
struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Each test gets its own temporary folder, and VEXA_ROOT points into it. The variable is inherited
// by the vexareg children and is also set for the registry calls made in this process, so a test
// can write with one side and check with the other.
class VexaregTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vexareg-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        // The root sits one level below the folder so that the captured input and output files lie
        // beside it. QueriesWithoutADatabaseCreateNothing depends on this, because it expects the
        // root to stay empty.
        root_ = folder_ / "root";
        fs::create_directory(root_);
        ::setenv("VEXA_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VEXA_ROOT");
        fs::remove_all(folder_);
    }

    // Without VEXA_BUILD_DIR the program is looked up under the current directory, so the tests
    // then have to be started from the build directory.
    static std::string program() {
        const char* build = std::getenv("VEXA_BUILD_DIR");
        return std::string(build ? build : ".") + "/bin/vexareg";
    }

    // Starts vexareg with these arguments and `input` on its standard input;
    // returns the child's pid. Its output goes to files named after `tag`.
    pid_t start(const std::vector<std::string>& arguments, const std::string& input = "",
                const std::string& tag = "run") {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. The child therefore finds the whole input there when it opens it after the
        // fork.
        std::ofstream(folder_ / (tag + ".in")) << input;
        const pid_t pid = ::fork();
        // The child replaces its three standard streams and then becomes vexareg. If execv
        // returns, it leaves through _exit, so neither the test framework's exit handlers nor its
        // buffered output run a second time in the child.
        if (pid == 0) {
            const int in = ::open((folder_ / (tag + ".in")).c_str(), O_RDONLY);
            // O_TRUNC clears what an earlier run with the same tag wrote, so a test may call run()
            // many times without reading old output.
            const int out =
                ::open((folder_ / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err =
                ::open((folder_ / (tag + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            std::string path = program();
            argv.push_back(path.data());
            // execv takes pointers to mutable characters, so the arguments are copied first. The
            // pointers are taken once the copies are complete, and both vectors stay alive up to
            // the exec.
            std::vector<std::string> copies = arguments;
            for (std::string& a : copies) {
                argv.push_back(a.data());
            }
            // execv finds the end of the argument list by this null pointer.
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        // Returns while the child may still be running, which lets a test overlap two of them. The
        // pid must later go to finish() together with the same tag.
        return pid;
    }

    // Waits before reading, since the output files are complete only after the child has ended.
    // The tag must match the one given to start(), or another run's output would be read.
    Result finish(pid_t pid, const std::string& tag = "run") {
        int status = 0;
        ::waitpid(pid, &status, 0);
        Result result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFileText(folder_ / (tag + ".out"));
        result.err = readFileText(folder_ / (tag + ".err"));
        return result;
    }

    // Uses the default tag for both halves, so calls to run() must follow one another; children
    // that overlap need start() and finish() with separate tags.
    Result run(const std::vector<std::string>& arguments, const std::string& input = "") {
        return finish(start(arguments, input));
    }

    // Reads the value through the registry library instead of through vexareg, so a mistake in the
    // program's printing cannot hide one in its writing. The name is compared exactly, which also
    // checks the stored spelling. The checks here are non-fatal because a function that returns a
    // value cannot use ASSERT_EQ.
    static Value stored(const std::string& key, const std::string& name) {
        std::vector<Value> values;
        EXPECT_EQ(listValues(key, values), ERROR_SUCCESS);
        for (const Value& value : values) {
            if (value.name == name) {
                return value;
            }
        }
        ADD_FAILURE() << "no value " << name << " in " << key;
        // After the recorded failure the caller still gets a default Value, and its own
        // comparisons go on.
        return {};
    }

    fs::path folder_;
    fs::path root_;
};

// The same key in two notations: kKey carries a root name as typed on the command line, kPath is
// the path below HKLM that the registry library takes. They have to be changed together.
constexpr const char* kKey = "HKLM\\SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";
constexpr const char* kPath = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";
constexpr const char* kDone = "The operation completed successfully.\n";

// Every case overwrites the same value and is then checked twice: the bytes through the library,
// and the printed line through a query.
TEST_F(VexaregTest, EachTypeRoundTripsThroughAddAndQuery) {
    // typeShown and dataShown are the columns the query must print, while type and image are what
    // must be stored. They are separate because input, storage and output often differ in form.
    struct Case {
        std::vector<std::string> addOptions;
        const char* typeShown;
        const char* dataShown;
        DWORD type;
        Bytes image;
    };
    // The images are spelled out where byte order matters. The two UTF-8 bytes C3 A9 become one
    // 16-bit unit stored as E9 00, and the string ends in a two-byte zero. 0x8001 is stored as 01
    // 80 00 00, while the big-endian 0x01020304 keeps the order 1, 2, 3, 4 and prints without its
    // leading zero. Cases without /d show the empty form of a type.
    const Case cases[] = {
        {{"/t", "REG_SZ", "/d", "0,5 \xC3\xA9"},
         "REG_SZ",
         "0,5 \xC3\xA9",
         REG_SZ,
         {'0', 0, ',', 0, '5', 0, ' ', 0, 0xE9, 0, 0, 0}},
        {{}, "REG_SZ", "", REG_SZ, {0, 0}},
        {{"/t", "reg_expand_sz", "/d", "%windir%"},
         "REG_EXPAND_SZ",
         "%windir%",
         REG_EXPAND_SZ,
         stringImage("%windir%")},
        {{"/t", "REG_DWORD", "/d", "0x8001"}, "REG_DWORD", "0x8001", REG_DWORD, {0x01, 0x80, 0, 0}},
        {{"/t", "REG_DWORD", "/d", "4294967295"},
         "REG_DWORD",
         "0xffffffff",
         REG_DWORD,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {{"/t", "REG_DWORD"}, "REG_DWORD", "0x0", REG_DWORD, {0, 0, 0, 0}},
        {{"/t", "REG_DWORD_BIG_ENDIAN", "/d", "0x01020304"},
         "REG_DWORD_BIG_ENDIAN",
         "0x1020304",
         REG_DWORD_BIG_ENDIAN,
         {1, 2, 3, 4}},
        {{"/t", "REG_QWORD", "/d", "0x1122334455667788"},
         "REG_QWORD",
         "0x1122334455667788",
         REG_QWORD,
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {{"/t", "REG_BINARY", "/d", "00ff10"},
         "REG_BINARY",
         "00FF10",
         REG_BINARY,
         {0x00, 0xFF, 0x10}},
        {{"/t", "REG_NONE"}, "REG_NONE", "", REG_NONE, {}},
        {{"/t", "REG_MULTI_SZ", "/d", "a\\0bc"},
         "REG_MULTI_SZ",
         "a\\0bc",
         REG_MULTI_SZ,
         multiStringImage({"a", "bc"})},
        {{"/t", "REG_MULTI_SZ", "/s", ",", "/d", "x,y"},
         "REG_MULTI_SZ",
         "x\\0y",
         REG_MULTI_SZ,
         multiStringImage({"x", "y"})},
        {{"/t", "REG_MULTI_SZ"}, "REG_MULTI_SZ", "", REG_MULTI_SZ, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeShown + std::string(" ") + c.dataShown);
        // From the second case on the value already exists, so without /f the program would ask,
        // read the empty input as a no and exit with 1.
        std::vector<std::string> arguments = {"add", kKey, "/v", "Value", "/f"};
        arguments.insert(arguments.end(), c.addOptions.begin(), c.addOptions.end());
        const Result added = run(arguments);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        EXPECT_EQ(added.out, kDone);

        const Value value = stored(kPath, "Value");
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.data, c.image);

        // The query asks for "value" in lower case, but the expected line shows "Value": lookup
        // ignores case and printing uses the stored name.
        const Result queried = run({"query", kKey, "/v", "value"});
        EXPECT_EQ(queried.exitCode, 0);
        EXPECT_EQ(queried.out, std::string("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\OEM\\Quorvel "
                                           "Palette\\ColorProfile\n    Value    ") +
                                   c.typeShown + "    " + c.dataShown + "\n\n");
    }
}

// Values are expected in the order they were written, with the default value last, whereas subkeys
// come in name order: A precedes b although b was created first.
TEST_F(VexaregTest, QueryPrintsValuesThenSubkeys) {
    ASSERT_EQ(writeDword(kPath, "CurrentProfile", 0x8002), ERROR_SUCCESS);
    ASSERT_EQ(writeString(kPath, "CurrentRed", "0.5"), ERROR_SUCCESS);
    ASSERT_EQ(writeString(kPath, "", "default"), ERROR_SUCCESS);
    ASSERT_EQ(createKey(std::string(kPath) + "\\b"), ERROR_SUCCESS);
    // Writing into A\Deep also brings A into being, with no values of its own. The /s outputs
    // below rely on that.
    ASSERT_EQ(writeDword(std::string(kPath) + "\\A\\Deep", "CurrentProfile", 1), ERROR_SUCCESS);

    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";
    // Upper-case operation, lower-case root and a trailing backslash are all accepted. The heading
    // shows the root in its full upper-case form and drops the trailing backslash.
    Result result =
        run({"QUERY", "hkey_local_machine\\SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile\\"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "\n" + key +
                              "\n"
                              "    CurrentProfile    REG_DWORD    0x8002\n"
                              "    CurrentRed    REG_SZ    0.5\n"
                              "    (Default)    REG_SZ    default\n"
                              "\n" +
                              key + "\\A\n" + key + "\\b\n");

    // A blank line follows a key's values, so A, which has none, is followed directly by A\Deep.
    result = run({"query", kKey, "/s"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "\n" + key +
                              "\n"
                              "    CurrentProfile    REG_DWORD    0x8002\n"
                              "    CurrentRed    REG_SZ    0.5\n"
                              "    (Default)    REG_SZ    default\n"
                              "\n" +
                              key + "\\A\n" + key +
                              "\\A\\Deep\n"
                              "    CurrentProfile    REG_DWORD    0x1\n"
                              "\n" +
                              key + "\\b\n");

    // Keys without a match are left out, so A and b do not appear; the key itself and A\Deep make
    // the two matches.
    result = run({"query", kKey, "/v", "CURRENTPROFILE", "/s"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "\n" + key + "\n    CurrentProfile    REG_DWORD    0x8002\n\n" + key +
                              "\\A\\Deep\n    CurrentProfile    REG_DWORD    0x1\n\n"
                              "End of search: 2 match(es) found.\n");

    // A search that finds nothing exits with 1 but still prints its count, and the other keys
    // leave no trace in the output.
    result = run({"query", kKey, "/v", "Missing", "/s"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\nEnd of search: 0 match(es) found.\n");

    // The key b exists but its default value was not written. That is reported as a placeholder
    // with exit code 0, unlike a missing named value.
    result = run({"query", std::string(kKey) + "\\b", "/ve"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "\n" + key + "\\b\n    (Default)    REG_SZ    (value not set)\n\n");
}

// Writes through HKCR and reads the result under SOFTWARE\Classes, which shows that the two are
// one place and not copies. The query must then keep the HKCR root in its heading instead of the
// path behind it.
TEST_F(VexaregTest, ClassesRootIsTheClassesKeyOfTheMachine) {
    const Result added = run({"add", "HKCR\\Vexa.Test\\CLSID", "/ve", "/d",
                              "{00000000-0000-0000-0000-000000000001}", "/f"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    std::string clsid;
    EXPECT_EQ(readString("SOFTWARE\\Classes\\Vexa.Test\\CLSID", "", clsid), ERROR_SUCCESS);
    EXPECT_EQ(clsid, "{00000000-0000-0000-0000-000000000001}");

    // The subkey is asked for in another case than it was added. It is still found, and the
    // heading repeats the spelling from the command line.
    const Result queried = run({"query", "HKEY_CLASSES_ROOT\\vexa.test\\CLSID", "/ve"});
    EXPECT_EQ(queried.exitCode, 0);
    EXPECT_EQ(queried.out,
              "\nHKEY_CLASSES_ROOT\\vexa.test\\CLSID\n"
              "    (Default)    REG_SZ    {00000000-0000-0000-0000-000000000001}\n\n");
}

// Without /v, add makes just the key. With an existing value and no /f, the answer on standard
// input decides whether the data changes.
TEST_F(VexaregTest, AddCreatesAKeyAloneAndAsksBeforeOverwriting) {
    EXPECT_EQ(run({"add", "HKLM\\SOFTWARE\\New\\Key"}).exitCode, 0);
    EXPECT_EQ(openKey("SOFTWARE\\New\\Key"), ERROR_SUCCESS);

    ASSERT_EQ(writeDword(kPath, "AutoApplyProfile", 1), ERROR_SUCCESS);
    // These arguments leave out /f on purpose, so the three runs below differ only in the answer
    // they are fed.
    const std::vector<std::string> overwrite = {"add", kKey,        "/v", "AutoApplyProfile",
                                                "/t",  "REG_DWORD", "/d", "0"};
    // The cancel message follows the question on the same line because the line break after the
    // answer belongs to the input, which the program does not echo.
    Result result = run(overwrite, "no\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out,
              "Value AutoApplyProfile exists, overwrite (Yes/No)? "
              "The operation was canceled by the user.\n");
    // Starts at 9, which is neither the old data 1 nor the new data 0, so the comparisons can pass
    // only on a value that was really read.
    DWORD value = 9;
    ASSERT_EQ(readDword(kPath, "AutoApplyProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    EXPECT_EQ(run(overwrite, "").exitCode, 1);  // no answer at all is a no

    result = run(overwrite, "Yes\n");
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(readDword(kPath, "AutoApplyProfile", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
}

// The steps build on one another and cannot be reordered: three values and a subkey are set up,
// then one named value, the default value, the remaining values and finally the whole tree go.
TEST_F(VexaregTest, DeleteRemovesValuesAndKeys) {
    ASSERT_EQ(writeDword(kPath, "CurrentProfile", 1), ERROR_SUCCESS);
    ASSERT_EQ(writeDword(kPath, "PanelColorProfile", 2), ERROR_SUCCESS);
    ASSERT_EQ(writeString(kPath, "", "d"), ERROR_SUCCESS);
    ASSERT_EQ(createKey(std::string(kPath) + "\\Sub"), ERROR_SUCCESS);
    std::vector<Value> values;

    // After a declined prompt the value must still be there. getValue is called with null outputs
    // because only its return code matters here.
    Result result = run({"delete", kKey, "/v", "CurrentProfile"}, "n\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(getValue(kPath, "CurrentProfile", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);

    result = run({"delete", kKey, "/v", "CurrentProfile"}, "y\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              std::string("Delete the registry value CurrentProfile (Yes/No)? ") + kDone);
    EXPECT_EQ(getValue(kPath, "CurrentProfile", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);

    // Of the three values, CurrentProfile and now the default one are gone, which leaves
    // PanelColorProfile alone.
    EXPECT_EQ(run({"delete", kKey, "/ve", "/f"}).exitCode, 0);
    ASSERT_EQ(listValues(kPath, values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), 1u);

    EXPECT_EQ(run({"delete", kKey, "/va", "/f"}).exitCode, 0);
    ASSERT_EQ(listValues(kPath, values), ERROR_SUCCESS);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(openKey(std::string(kPath) + "\\Sub"), ERROR_SUCCESS);  // /va keeps subkeys

    // Deletes two levels above the key used so far, so the subkeys must go along with it, while
    // the parent SOFTWARE has to survive.
    EXPECT_EQ(run({"delete", "HKLM\\SOFTWARE\\OEM", "/f"}).exitCode, 0);
    EXPECT_EQ(openKey("SOFTWARE\\OEM"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(openKey("SOFTWARE"), ERROR_SUCCESS);
}

// Covers the first line of the message for each kind of error; the two tests after this one check
// the lines that follow it.
TEST_F(VexaregTest, ErrorsAreReportedWithExitCodeOne) {
    // Makes kKey exist, so that a case naming it fails for its own reason and not because the key
    // is missing.
    ASSERT_EQ(writeDword(kPath, "CurrentProfile", 1), ERROR_SUCCESS);
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The data cases sit just outside what is accepted: 4294967296 is one more than a DWORD holds,
    // "ABC" has an odd number of digits, and "a\0\0b" has an empty item between its two
    // separators.
    const Case cases[] = {
        {{}, "ERROR: Invalid syntax."},
        {{"list", kKey}, "ERROR: Invalid syntax."},
        {{"query"}, "ERROR: Invalid syntax."},
        {{"query", kKey, "/v"}, "ERROR: Invalid syntax."},
        {{"query", kKey, "/v", "a", "/ve"}, "ERROR: Invalid syntax."},
        {{"query", kKey, "/s", "/s"}, "ERROR: Invalid syntax."},
        {{"query", kKey, "/f"}, "ERROR: Invalid syntax."},
        {{"query", kKey, "extra"}, "ERROR: Invalid syntax."},
        {{"add", kKey, "/d", "5"}, "ERROR: Invalid syntax."},
        {{"add", kKey, "/v", "x", "/s", ""}, "ERROR: Invalid syntax."},
        {{"delete", kKey, "/v", "x", "/va"}, "ERROR: Invalid syntax."},
        {{"query", "HKCU\\Software"}, "ERROR: Invalid key name."},
        {{"query", "\\\\host\\HKLM\\Software"}, "ERROR: Invalid key name."},
        {{"delete", "HKLM", "/f"}, "ERROR: Invalid key name."},
        {{"delete", "HKCR\\", "/f"}, "ERROR: Invalid key name."},
        {{"query", "HKLM\\SOFTWARE\\\\OEM"}, "ERROR: Invalid key name."},
        {{"query", "HKLM\\SOFTWARE\\Missing"},
         "ERROR: The system was unable to find the specified registry key or value."},
        {{"query", kKey, "/v", "Missing"},
         "ERROR: The system was unable to find the specified registry key or value."},
        {{"delete", kKey, "/v", "Missing", "/f"},
         "ERROR: The system was unable to find the specified registry key or value."},
        {{"add", kKey, "/v", "x", "/t", "REG_WORD"}, "ERROR: Invalid type \"REG_WORD\"."},
        {{"add", kKey, "/v", "x", "/t", "REG_DWORD", "/d", "4294967296"}, "ERROR: Invalid data:"},
        {{"add", kKey, "/v", "x", "/t", "REG_DWORD", "/d", "-1"}, "ERROR: Invalid data:"},
        {{"add", kKey, "/v", "x", "/t", "REG_DWORD", "/d", "12abc"}, "ERROR: Invalid data:"},
        {{"add", kKey, "/v", "x", "/t", "REG_BINARY", "/d", "ABC"}, "ERROR: Invalid data:"},
        {{"add", kKey, "/v", "x", "/t", "REG_BINARY", "/d", "zz"}, "ERROR: Invalid data:"},
        {{"add", kKey, "/v", "x", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, "ERROR: Invalid data:"},
    };
    for (const Case& c : cases) {
        // Joins the arguments for the trace, since the loop would otherwise not tell which case
        // failed.
        std::string shown;
        for (const std::string& a : c.arguments) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        const Result result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without scanning the rest of the text.
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    }
    // Several cases try to add x, and its absence at the end shows that none of the rejected
    // commands wrote anything.
    EXPECT_EQ(getValue(kPath, "x", RRF_RT_ANY, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

// The line after the error says what exactly is wrong; the usage follows.
TEST_F(VexaregTest, SyntaxErrorsSayWhatIsWrongAndShowTheUsage) {
    // detail is the whole second line of the error output; usage is just the beginning of the help
    // that must follow it.
    struct Case {
        std::vector<std::string> arguments;
        const char* detail;
        const char* usage;
    };
    // With no operation, or an unknown one, the general usage is shown, otherwise that of the
    // operation named. Options are quoted as typed: "/s /S" complains about /S, the second
    // spelling.
    const Case cases[] = {
        {{}, "Name an operation: QUERY, ADD or DELETE.", "vexareg OPERATION"},
        {{"list", kKey},
         "Unknown operation \"list\": use QUERY, ADD or DELETE.",
         "vexareg OPERATION"},
        {{"query"}, "QUERY needs a KEY first.", "vexareg QUERY KEY"},
        {{"delete", "/f"}, "DELETE needs a KEY first.", "vexareg DELETE KEY"},
        {{"query", kKey, "--bogus"}, "Unknown option --bogus.", "vexareg QUERY KEY"},
        {{"add", kKey, "/x"}, "Unknown option /x.", "vexareg ADD KEY"},
        {{"query", kKey, "/f"}, "QUERY does not take /f.", "vexareg QUERY KEY"},
        {{"add", kKey, "/va"}, "ADD does not take /va.", "vexareg ADD KEY"},
        {{"query", kKey, "/s", "/S"}, "/S is given twice.", "vexareg QUERY KEY"},
        {{"query", kKey, "/v"}, "/v needs a value after it.", "vexareg QUERY KEY"},
        {{"query", kKey, "extra"},
         "Unexpected argument \"extra\": only options may follow the KEY.",
         "vexareg QUERY KEY"},
        {{"delete", kKey, "/ve", "/va"}, "Give only one of /v, /ve and /va.", "vexareg DELETE KEY"},
        {{"add", kKey, "/t", "REG_SZ"},
         "/t and /d need the value they are for: /v NAME or /ve.",
         "vexareg ADD KEY"},
        {{"add", kKey, "/v", "x", "/s", ""},
         "The separator after /s must not be empty.",
         "vexareg ADD KEY"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        const Result result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        // For a bare "query" the expected start is the syntax error line, then "QUERY needs a KEY
        // first.", an empty line and "vexareg QUERY KEY".
        EXPECT_EQ(result.err.rfind(
                      "ERROR: Invalid syntax.\n" + std::string(c.detail) + "\n\n" + c.usage, 0),
                  0u)
            << result.err;
        // Errors belong on standard error alone, so a caller that reads standard output does not
        // take them for results.
        EXPECT_TRUE(result.out.empty());
    }
}

// Compares the complete text for key errors, which also proves that no usage follows them, in
// contrast to syntax errors.
TEST_F(VexaregTest, KeyErrorsSayWhatAKeyIs) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"query", "HKCU\\Software"},
          std::vector<std::string>{"query", "HKLM\\SOFTWARE\\\\OEM"}}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "ERROR: Invalid key name.\nA KEY is ROOT[\\SUBKEY] with ROOT one of HKLM, "
                  "HKEY_LOCAL_MACHINE, HKCR and HKEY_CLASSES_ROOT, and the subkey names separated "
                  "by single backslashes.\n");
    }
    // A root passes as a key name elsewhere, so refusing to delete it has the same first line but
    // its own explanation.
    EXPECT_EQ(run({"delete", "HKCR", "/f"}).err,
              "ERROR: Invalid key name.\nA root key cannot be deleted; name a key below it.\n");
    // Searches in the middle of the text because the description of the bad data comes before this
    // hint.
    const Result invalidData = run({"add", kKey, "/v", "x", "/t", "REG_DWORD", "/d", "x"});
    EXPECT_NE(invalidData.err.find("\nType \"vexareg ADD /?\" for usage.\n"), std::string::npos)
        << invalidData.err;
}

// Each help spelling is tried after each operation and alone. Help that was asked for is a
// success: it goes to standard output, exits with 0 and needs no KEY.
TEST_F(VexaregTest, HelpIsPrintedOnRequest) {
    for (const char* help : {"/?", "-?", "--help"}) {
        SCOPED_TRACE(help);
        for (const auto& [operation, usage] :
             {std::pair{"query", "vexareg QUERY KEY"}, std::pair{"ADD", "vexareg ADD KEY"},
              std::pair{"delete", "vexareg DELETE KEY"}}) {
            const Result result = run({operation, help});
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.out.rfind(usage, 0), 0u) << result.out;
            EXPECT_TRUE(result.err.empty());
        }
        const Result tool = run({help});
        EXPECT_EQ(tool.exitCode, 0);
        EXPECT_EQ(tool.out.rfind("vexareg OPERATION", 0), 0u) << tool.out;
    }
}

// A database that cannot be read must be neither replaced nor repaired, whether the command reads
// or writes.
TEST_F(VexaregTest, ADamagedDatabaseIsReportedAndKept) {
    // No registry call has run in this root yet, so the directories have to be made by hand.
    fs::create_directories(root_ / "var/lib/vexa");
    std::ofstream(root_ / "var/lib/vexa/registry.db") << std::string(2048, '#');
    // With /f the add skips its lookup of an existing value, so here the error has to come from
    // the write itself.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"query", kKey},
          std::vector<std::string>{"add", kKey, "/v", "x", "/f"}}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "ERROR: The configuration registry database is corrupt.\nThe database " +
                      (root_ / "var/lib/vexa/registry.db").string() +
                      " was left as it is: restore it from a backup, or move it aside "
                      "to start an empty registry.\n");
    }
    // Compared after both commands, so a change made by either would show.
    EXPECT_EQ(readFileText(root_ / "var/lib/vexa/registry.db"), std::string(2048, '#'));
}

// A read must not leave so much as a directory behind when there is no registry yet.
TEST_F(VexaregTest, QueriesWithoutADatabaseCreateNothing) {
    const Result result = run({"query", kKey});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(fs::is_empty(root_));
}

// Both children change the same area at the same time: one adds a value to the key while the other
// creates a subkey below it. If one wrote back a state it had read before the other's change, an
// entry would be lost.
TEST_F(VexaregTest, TwoProcessesAddingAtOnceLoseNothing) {
    constexpr int kEach = 15;
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        // The two are started before either is waited for, which lets them overlap, and separate
        // tags keep their input and output files apart.
        const pid_t a =
            start({"add", kKey, "/v", "a" + n, "/t", "REG_DWORD", "/d", n, "/f"}, "", "a");
        const pid_t b =
            start({"add", kKey + std::string("\\Sub") + n, "/v", "b", "/d", n, "/f"}, "", "b");
        EXPECT_EQ(finish(a, "a").exitCode, 0);
        EXPECT_EQ(finish(b, "b").exitCode, 0);
    }
    // Names differ in every round, so nothing is overwritten and a lost entry shows as a count
    // below 15.
    std::vector<Value> values;
    ASSERT_EQ(listValues(kPath, values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), size_t{kEach});
    std::vector<std::string> subkeys;
    ASSERT_EQ(listSubkeys(kPath, subkeys), ERROR_SUCCESS);
    EXPECT_EQ(subkeys.size(), size_t{kEach});
}

}  // namespace
