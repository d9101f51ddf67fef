/*
 * Exercises the COM runtime through its exported functions: apartment counting, BSTR layout, GUID
 * text, and the path from a ProgID through the settings store to an object made by a loaded
 * server. The creation tests register a server, enter an apartment, then create, and ask the test
 * server how many objects are still alive. An apartment belongs to the thread and outlives a test,
 * so tests that initialise one must bring its count back to zero, or the next first initialisation
 * would not answer S_OK.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "com/com.h"
#include "comtest/com_test_support.h"
#include "temporary_folder.h"
#include "test_server.h"

namespace {

using vexa::comtest::registerInprocServer;
using vexa::testsupport::TemporarySystemRoot;

// Leaves the calling thread's apartment fully uninitialised.
void leaveApartment() {
    // Eight is more than the deepest nesting reached here, which is two; the surplus calls have no
    // effect, as the UninitWithoutInitIsHarmless case checks.
    for (int i = 0; i < 8; ++i) {
        CoUninitialize();
    }
}

enum class Step { sta, mta, uninit };
struct ApartmentCase {
    const char* name;
    std::vector<std::pair<Step, HRESULT>> steps;  // expected result of each init
};

class ApartmentTest : public ::testing::TestWithParam<ApartmentCase> {};

TEST_P(ApartmentTest, InitialisationsAreCountedPerMode) {
    for (const auto& [step, expected] : GetParam().steps) {
        // CoUninitialize returns nothing, so the 0 paired with an uninit step is filler and is not
        // compared.
        if (step == Step::uninit) {
            CoUninitialize();
            continue;
        }
        const DWORD mode = step == Step::sta ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
        EXPECT_EQ(CoInitializeEx(nullptr, mode), expected);
    }
    // A sequence may end with initialisations still counted, two in FirstIsOkThenFalse, while the
    // next case expects S_OK from its first one.
    leaveApartment();
}

// In CountedInitsNeedAsManyUninits the count goes 1, 2, 1, stays at 1 when the other mode is
// refused, then drops to 0, so the last step can choose a new mode and get S_OK.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ApartmentTest,
    ::testing::Values(
        ApartmentCase{"FirstIsOkThenFalse", {{Step::sta, S_OK}, {Step::sta, S_FALSE}}},
        ApartmentCase{"OtherModeIsRefusedAndNotCounted",
                      {{Step::sta, S_OK},
                       {Step::mta, RPC_E_CHANGED_MODE},
                       {Step::uninit, 0},
                       // one uninitialise left the thread: the refused call was not counted
                       {Step::mta, S_OK}}},
        ApartmentCase{"CountedInitsNeedAsManyUninits",
                      {{Step::mta, S_OK},
                       {Step::mta, S_FALSE},
                       {Step::uninit, 0},
                       {Step::sta, RPC_E_CHANGED_MODE},
                       {Step::uninit, 0},
                       {Step::sta, S_OK}}},
        ApartmentCase{"UninitWithoutInitIsHarmless",
                      {{Step::uninit, 0}, {Step::uninit, 0}, {Step::sta, S_OK}}}),
    [](const auto& info) { return info.param.name; });

TEST(Apartment, EachThreadHasItsOwn) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    HRESULT other = E_FAIL;
    // The calling thread is already apartment-threaded, so a mode kept per process would answer
    // RPC_E_CHANGED_MODE to the worker. The join comes before `other` is read, so the two threads
    // do not race on it.
    std::thread([&] {
        other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
    CoUninitialize();
}

TEST(Apartment, ReservedArgumentMustBeNull) {
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // nothing was counted
    CoUninitialize();
}

TEST(Bstr, CarriesByteLengthPrefixAndTerminator) {
    BSTR text = SysAllocString(u"\\\\.\\Display1");
    ASSERT_NE(text, nullptr);
    std::uint32_t prefix = 0;
    // The prefix lies just before the address callers hold. It counts bytes without the
    // terminator: 12 units of 2 bytes give 24.
    std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
    EXPECT_EQ(prefix, 24u);
    EXPECT_EQ(SysStringLen(text), 12u);
    EXPECT_EQ(SysStringByteLen(text), 24u);
    EXPECT_EQ(std::u16string(text), u"\\\\.\\Display1");
    EXPECT_EQ(text[12], u'\0');
    SysFreeString(text);
}

TEST(Bstr, KeepsEmbeddedZerosAndZeroFillsWithoutSource) {
    const char16_t units[] = {u'a', u'\0', u'b'};
    BSTR withZero = SysAllocStringLen(units, 3);
    ASSERT_NE(withZero, nullptr);
    EXPECT_EQ(SysStringLen(withZero), 3u);
    // Both strings take an explicit length, since one built from the pointer alone would end at
    // the embedded zero after one unit.
    EXPECT_EQ(std::u16string(withZero, 3), std::u16string(units, 3));
    SysFreeString(withZero);

    BSTR blank = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank[0], u'\0');
    EXPECT_EQ(blank[1], u'\0');
    EXPECT_EQ(blank[2], u'\0');
    SysFreeString(blank);
}

TEST(Bstr, NullIsEmptyAndTooLongFails) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // 0x7FFFFFFF units need 0xFFFFFFFE bytes, and the prefix and terminator add 6 more, which no
    // longer fits 32 bits. The request has to fail before any copying, since the source holds a
    // single character.
    EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFFu), nullptr);
}

TEST(GuidText, FormatsUpperCaseAndParsesBack) {
    const std::string text = vexa::com::formatGuid(CLSID_TestObject);
    EXPECT_EQ(text, "{5F0E6C2A-91D3-4B7E-A846-0C1D2E3F4A5B}");
    const auto parsed = vexa::com::parseGuid("{5f0e6c2a-91d3-4b7e-a846-0c1d2e3f4a5b}");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(*parsed == CLSID_TestObject);
}

TEST(GuidText, RejectsEveryOtherForm) {
    // After the empty text, each entry breaks the accepted form in one way: no braces, a digit
    // short, a digit over, a plus for a dash, a non-hex digit, round brackets.
    for (const char* text :
         {"", "5F0E6C2A-91D3-4B7E-A846-0C1D2E3F4A5B", "{5F0E6C2A-91D3-4B7E-A846-0C1D2E3F4A5}",
          "{5F0E6C2A-91D3-4B7E-A846-0C1D2E3F4A5BB}", "{5F0E6C2A+91D3-4B7E-A846-0C1D2E3F4A5B}",
          "{5F0E6C2A-91D3-4B7E-A846-0C1D2E3F4A5G}", "(5F0E6C2A-91D3-4B7E-A846-0C1D2E3F4A5B)"}) {
        EXPECT_FALSE(vexa::com::parseGuid(text)) << text;
    }
}

class ClassCreation : public ::testing::Test {
  protected:
    void SetUp() override {
        registerInprocServer("Vexa.TestObject", CLSID_TestObject, TEST_SERVER_PATH);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override { leaveApartment(); }

    // RTLD_NOLOAD yields a handle only when the server is already in the process, so counting does
    // not load it, and a server that is not loaded has no objects. The handle still adds a
    // reference, which dlclose gives back once the count is taken.
    static int liveObjects() {
        void* module = dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (module == nullptr) {
            return 0;
        }
        auto count = reinterpret_cast<int (*)()>(dlsym(module, "testServerLiveObjects"));
        const int live = count();
        dlclose(module);
        return live;
    }

    TemporarySystemRoot root;
};

TEST_F(ClassCreation, ProgIdLeadsToAWorkingObject) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Vexa.TestObject", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TestObject);

    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(&clsid, nullptr, CLSCTX_SERVER, &IID_IUnknown, &out), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(liveObjects(), 1);
    auto* object = static_cast<IUnknown*>(out);
    // A result of 0 shows that the caller held the only reference: neither the runtime nor the
    // class factory kept one.
    EXPECT_EQ(object->lpVtbl->Release(object), 0u);
    EXPECT_EQ(liveObjects(), 0);
}

TEST_F(ClassCreation, ARegistrationChangedByAnyProcessIsSeenAtTheNextLookup) {
    // {11111111-2222-3333-4444-555555555555}
    const CLSID other = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Vexa.TestObject", &clsid), S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"Vexa.TestObject", &clsid), S_OK);  // now from the cache

    vexa::comtest::registerProgIdValue("Vexa.TestObject", "{11111111-2222-3333-4444-555555555555}");
    ASSERT_EQ(CLSIDFromProgID(u"Vexa.TestObject", &clsid), S_OK);
    EXPECT_TRUE(clsid == other) << "changed by this process";

    // The child works on its own copy of the process memory, so its change cannot refresh anything
    // the parent has cached. It leaves through _exit, which skips the destructors and exit
    // handlers that belong to the parent's test run.
    const pid_t child = ::fork();
    if (child == 0) {
        registerInprocServer("Vexa.TestObject", CLSID_TestObject, TEST_SERVER_PATH);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(CLSIDFromProgID(u"Vexa.TestObject", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TestObject) << "changed by another process";

    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(&clsid, nullptr, CLSCTX_SERVER, &IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->lpVtbl->Release(static_cast<IUnknown*>(out));
}

TEST_F(ClassCreation, ProgIdFailures) {
    // The second call replaces the CLSID text stored for the ProgID, so it must come last; the
    // lookup then finds a value that does not parse.
    registerInprocServer("Vexa.BadClsid", CLSID_TestObject, TEST_SERVER_PATH);
    vexa::comtest::registerProgIdValue("Vexa.BadClsid", "{not-a-guid}");
    struct Case {
        const char16_t* progId;
        HRESULT expected;
    };
    for (const Case& c :
         {Case{u"Vexa.Unknown", CO_E_CLASSSTRING}, Case{u"Vexa.BadClsid", CO_E_CLASSSTRING},
          Case{u"", CO_E_CLASSSTRING},
          // a name that would step into another key
          Case{u"Vexa.TestObject\\..\\Vexa.TestObject", CO_E_CLASSSTRING},
          Case{u"Vexa.Test Object", CO_E_CLASSSTRING}, Case{nullptr, E_INVALIDARG}}) {
        CLSID clsid = CLSID_TestObject;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.expected);
    }
}

TEST_F(ClassCreation, CreationFailuresLeaveNoObject) {
    // {11111111-2222-3333-4444-555555555555}
    const CLSID unknown = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    // These identifiers differ from `unknown` only in the last byte, which gives each failure its
    // own registration; `unknown` itself stays unregistered.
    const CLSID relative = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};
    const CLSID missing = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x57}};
    const CLSID notAServer = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x58}};
    const CLSID notServed = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x59}};
    registerInprocServer("Vexa.Relative", relative, "test-server.so");
    registerInprocServer("Vexa.Missing", missing, (root.path() / "no-such-server.so").string());
    // The runtime's own library can be loaded but has no class-object entry point, which separates
    // this failure from that of a file that cannot be loaded.
    registerInprocServer("Vexa.NotAServer", notAServer, COM_RUNTIME_PATH);
    registerInprocServer("Vexa.NotServed", notServed, TEST_SERVER_PATH);
    const IID unsupported = unknown;
    int outer = 0;

    struct Case {
        const char* name;
        const CLSID* clsid;
        IUnknown* outer;
        DWORD context;
        const IID* iid;
        HRESULT expected;
    };
    for (const Case& c : {
             Case{"unregistered", &unknown, nullptr, CLSCTX_SERVER, &IID_IUnknown,
                  REGDB_E_CLASSNOTREG},
             Case{"relative path", &relative, nullptr, CLSCTX_SERVER, &IID_IUnknown,
                  HRESULT_MOD_NOT_FOUND},
             Case{"missing file", &missing, nullptr, CLSCTX_SERVER, &IID_IUnknown,
                  HRESULT_MOD_NOT_FOUND},
             Case{"no entry point", &notAServer, nullptr, CLSCTX_SERVER, &IID_IUnknown,
                  CO_E_ERRORINDLL},
             Case{"class not served", &notServed, nullptr, CLSCTX_SERVER, &IID_IUnknown,
                  CLASS_E_CLASSNOTAVAILABLE},
             Case{"local server only", &CLSID_TestObject, nullptr, CLSCTX_LOCAL_SERVER,
                  &IID_IUnknown, REGDB_E_CLASSNOTREG},
             Case{"interface not offered", &CLSID_TestObject, nullptr, CLSCTX_SERVER, &unsupported,
                  E_NOINTERFACE},
             Case{"aggregation", &CLSID_TestObject, reinterpret_cast<IUnknown*>(&outer),
                  CLSCTX_SERVER, &IID_IUnknown, CLASS_E_NOAGGREGATION},
         }) {
        // Starts non-null so that the null check below proves the failed call cleared it. `outer`
        // only lends its address, here and as the outer object of the aggregation case.
        void* out = &outer;
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &out), c.expected) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        // A factory may build its object before finding that the interface is not offered; that
        // object must not survive the failure.
        EXPECT_EQ(liveObjects(), 0) << c.name;
    }
    EXPECT_EQ(CoCreateInstance(&CLSID_TestObject, nullptr, CLSCTX_SERVER, &IID_IUnknown, nullptr),
              E_POINTER);
}

TEST_F(ClassCreation, AServerInstalledAfterAFailedCreationIsLoaded) {
    const CLSID later = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x5A}};
    const std::filesystem::path server = root.path() / "installed-later.so";
    registerInprocServer("Vexa.Later", later, server.string());
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(&later, nullptr, CLSCTX_SERVER, &IID_IUnknown, &out),
              HRESULT_MOD_NOT_FOUND);
    std::filesystem::copy_file(TEST_SERVER_PATH, server);
    // Points CLSID_TestObject, which the copied library serves, at the path that has just failed
    // to load. A failure remembered for that path would make the creations below fail too.
    registerInprocServer("Vexa.Later", CLSID_TestObject, server.string());
    for (int creation = 0; creation < 2; ++creation) {
        ASSERT_EQ(CoCreateInstance(&CLSID_TestObject, nullptr, CLSCTX_SERVER, &IID_IUnknown, &out),
                  S_OK)
            << "creation " << creation;
        static_cast<IUnknown*>(out)->lpVtbl->Release(static_cast<IUnknown*>(out));
    }
}

TEST_F(ClassCreation, NeedsAnApartment) {
    leaveApartment();
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(&CLSID_TestObject, nullptr, CLSCTX_SERVER, &IID_IUnknown, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
