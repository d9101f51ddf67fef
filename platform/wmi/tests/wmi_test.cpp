/*
 * Drives the WMI interfaces the way a client does: create a locator, connect to a namespace, then
 * run queries or call methods through the services object. The hardware behind them is a simulated
 * machine under a temporary root folder, to which each test adds the product name, cards and
 * connectors it needs before connecting. Besides the values returned, the tests pin down the exact
 * HRESULT of each kind of refusal, since callers tell failures apart by it.
 */
#include "wmi/wmi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "temporary_folder.h"

namespace {

using namespace vexa::wmi;

class WmiTest : public ::testing::Test {
  protected:
    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed
    // connection the test therefore goes on, and the returned pointer may be null.
    std::unique_ptr<IWbemServices> Connect(const wchar_t* ns) {
        std::unique_ptr<IWbemLocator> locator;
        EXPECT_EQ(CreateWbemLocator(locator), S_OK);
        std::unique_ptr<IWbemServices> services;
        EXPECT_EQ(locator->ConnectServer(ns, services), WBEM_S_NO_ERROR);
        return services;
    }

    // Every object of a query, in order.
    std::vector<std::unique_ptr<IWbemClassObject>> Query(const IWbemServices& services,
                                                         const wchar_t* query) {
        std::unique_ptr<IEnumWbemClassObject> enumerator;
        EXPECT_EQ(
            services.ExecQuery(L"WQL", query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                               enumerator),
            WBEM_S_NO_ERROR);
        std::vector<std::unique_ptr<IWbemClassObject>> objects;
        // Fetches one object per call until WBEM_S_FALSE reports the end, which is the only way
        // out of the loop.
        for (;;) {
            std::unique_ptr<IWbemClassObject> object;
            // A value that no correct call returns here, so the checks below fail if Next leaves
            // the count unwritten.
            ULONG returned = 7;
            const HRESULT hr = enumerator->Next(WBEM_INFINITE, object, returned);
            if (hr == WBEM_S_FALSE) {
                EXPECT_EQ(returned, 0u);
                return objects;
            }
            EXPECT_EQ(hr, WBEM_S_NO_ERROR);
            EXPECT_EQ(returned, 1u);
            objects.push_back(std::move(object));
        }
    }

    // The out-parameters of WmiGetMonitorRawEEdidV1Block on an object path.
    HRESULT ReadBlock(const IWbemServices& services, const std::wstring& path, std::uint8_t block,
                      std::vector<std::uint8_t>& content) {
        // The in-parameters are not built by hand: the class object gives the method's signature,
        // the signature spawns an instance, and that instance takes the block number.
        std::unique_ptr<IWbemClassObject> cls, signature, in, out;
        EXPECT_EQ(services.GetObject(L"WmiMonitorDescriptorMethods", cls), WBEM_S_NO_ERROR);
        EXPECT_EQ(cls->GetMethod(L"WmiGetMonitorRawEEdidV1Block", signature), WBEM_S_NO_ERROR);
        EXPECT_EQ(signature->SpawnInstance(in), WBEM_S_NO_ERROR);
        // The argument must stay a std::uint8_t, as BlockId refuses a value of another type with
        // WBEM_E_TYPE_MISMATCH.
        EXPECT_EQ(in->Put(L"BlockId", block), WBEM_S_NO_ERROR);
        const HRESULT hr =
            services.ExecMethod(path, L"WmiGetMonitorRawEEdidV1Block", in.get(), out);
        // On failure `content` keeps what it held before, so a caller must look at the returned
        // HRESULT first.
        if (SUCCEEDED(hr)) {
            WbemValue value;
            EXPECT_EQ(out->Get(L"BlockContent", value), WBEM_S_NO_ERROR);
            content = std::get<std::vector<std::uint8_t>>(value);
        }
        return hr;
    }

    // Must be declared before `machine_`, whose initializer uses its path. Members are destroyed
    // in reverse order, so the folder also outlives the machine.
    vexa::testsupport::TemporarySystemRoot root_;
    vexa::fixtures::SimulatedMachine machine_{root_.path().string()};
};

TEST_F(WmiTest, ConnectsOnlyToTheKnownNamespaces) {
    std::unique_ptr<IWbemLocator> locator;
    ASSERT_EQ(CreateWbemLocator(locator), S_OK);
    // Letter case does not matter in a namespace, and a forward slash serves as well as a
    // backslash.
    for (const wchar_t* known : {L"root\\cimv2", L"ROOT\\WMI", L"root/wmi"}) {
        std::unique_ptr<IWbemServices> services;
        EXPECT_EQ(locator->ConnectServer(known, services), WBEM_S_NO_ERROR) << known;
        EXPECT_NE(services, nullptr);
    }
    // The whole path has to match: a parent such as "root" and a longer path below a known
    // namespace are both refused, and the services pointer stays null.
    for (const wchar_t* unknown : {L"root\\default", L"", L"root", L"root\\cimv2\\x"}) {
        std::unique_ptr<IWbemServices> services;
        EXPECT_EQ(locator->ConnectServer(unknown, services), WBEM_E_INVALID_NAMESPACE) << unknown;
        EXPECT_EQ(services, nullptr);
    }
}

TEST_F(WmiTest, ComputerSystemModelComesFromDmi) {
    machine_.setProductName("Vexa Book 14");
    auto services = Connect(L"root\\cimv2");
    // The two spaces after "from" are deliberate: the query parser has to accept any run of blanks
    // between words.
    auto objects = Query(*services, L"select Model from  Win32_ComputerSystem");
    ASSERT_EQ(objects.size(), 1u);
    WbemValue model;
    ASSERT_EQ(objects[0]->Get(L"Model", model), WBEM_S_NO_ERROR);
    EXPECT_EQ(std::get<std::wstring>(model), L"Vexa Book 14");
    // Only the selected property is carried.
    WbemValue other;
    EXPECT_EQ(objects[0]->Get(L"VideoOutputTechnology", other), WBEM_E_NOT_FOUND);
}

// No product name is set on the machine. The query itself still succeeds and yields its one
// object; the failure shows only when the property is read.
TEST_F(WmiTest, UnreadableModelFailsThePropertyRead) {
    auto services = Connect(L"root\\cimv2");
    auto objects = Query(*services, L"select Model from Win32_ComputerSystem");
    ASSERT_EQ(objects.size(), 1u);
    WbemValue model;
    EXPECT_EQ(objects[0]->Get(L"Model", model), WBEM_E_FAILED);
}

TEST_F(WmiTest, MalformedQueriesAreRefused) {
    auto services = Connect(L"root\\cimv2");
    std::unique_ptr<IEnumWbemClassObject> enumerator;
    // Covers a wrong language, a missing "from", an empty or unfinished property list, trailing
    // words and an empty query. An unknown property counts as a bad query, while
    // WmiMonitorConnectionParams gives an invalid class because it belongs to root\wmi and this
    // connection is to root\cimv2.
    const struct {
        const wchar_t* language;
        const wchar_t* query;
        HRESULT expected;
    } cases[] = {
        {L"SQL", L"select Model from Win32_ComputerSystem", WBEM_E_INVALID_QUERY_TYPE},
        {L"WQL", L"select Model Win32_ComputerSystem", WBEM_E_INVALID_QUERY},
        {L"WQL", L"select from Win32_ComputerSystem", WBEM_E_INVALID_QUERY},
        {L"WQL", L"select Model from Win32_ComputerSystem where 1", WBEM_E_INVALID_QUERY},
        {L"WQL", L"select Nope from Win32_ComputerSystem", WBEM_E_INVALID_QUERY},
        {L"WQL", L"select Model, from Win32_ComputerSystem", WBEM_E_INVALID_QUERY},
        {L"WQL", L"select Model from WmiMonitorConnectionParams", WBEM_E_INVALID_CLASS},
        {L"WQL", L"", WBEM_E_INVALID_QUERY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(services->ExecQuery(c.language, c.query, 0, enumerator), c.expected) << c.query;
    }
    // The language name, keywords and class name are matched without regard to case, and "*" is
    // accepted as the property list.
    EXPECT_EQ(services->ExecQuery(L"wql", L"SELECT * FROM win32_computersystem", 0, enumerator),
              WBEM_S_NO_ERROR);
}

TEST_F(WmiTest, MonitorsAreTheConnectedConnectorsInOrder) {
    const auto edid = vexa::fixtures::buildEdid({});
    machine_.addCard(0, "i915");
    machine_.addConnector(0, "DP-1", true, edid);
    machine_.addConnector(0, "eDP-1", true, edid);
    // Has an EDID but is not connected, so it must not appear among the results.
    machine_.addConnector(0, "HDMI-A-1", false, edid);
    machine_.addCard(1, "nouveau");
    machine_.addConnector(1, "DSI-1", true, {});
    auto services = Connect(L"root\\wmi");
    auto objects = Query(
        *services, L"select VideoOutputTechnology,InstanceName from WmiMonitorConnectionParams");
    // ASSERT rather than EXPECT, because the loop below indexes `expected` by the number of
    // objects.
    ASSERT_EQ(objects.size(), 3u);
    // The number follows the connector type: 10 for DP, 11 for eDP, and 0x80000000 for DSI, which
    // is negative as a signed 32-bit value. The name is built from the EDID's monitor identifier,
    // the card and the connector; DSI-1 has an empty EDID and gets Default_Monitor instead.
    const std::pair<std::int32_t, std::wstring> expected[] = {
        {10, L"DISPLAY\\AUOB3ED\\card0-DP-1_0"},
        {11, L"DISPLAY\\AUOB3ED\\card0-eDP-1_0"},
        {static_cast<std::int32_t>(0x80000000u), L"DISPLAY\\Default_Monitor\\card1-DSI-1_0"},
    };
    for (std::size_t i = 0; i < objects.size(); ++i) {
        WbemValue technology, name;
        ASSERT_EQ(objects[i]->Get(L"VideoOutputTechnology", technology), WBEM_S_NO_ERROR);
        ASSERT_EQ(objects[i]->Get(L"InstanceName", name), WBEM_S_NO_ERROR);
        EXPECT_EQ(std::get<std::int32_t>(technology), expected[i].first);
        EXPECT_EQ(std::get<std::wstring>(name), expected[i].second);
    }
}

TEST_F(WmiTest, RawEdidBlocksAreThe128ByteSlicesOfTheEdid) {
    auto edid = vexa::fixtures::buildEdid({});
    std::vector<std::uint8_t> extension(128);
    for (std::size_t i = 0; i < extension.size(); ++i) {
        // Gives the bytes 1 to 128, so a block read from the wrong offset would not compare equal.
        extension[i] = static_cast<std::uint8_t>(i + 1);
    }
    edid.insert(edid.end(), extension.begin(), extension.end());
    machine_.addCard(0, "i915");
    machine_.addConnector(0, "eDP-1", true, edid);
    auto services = Connect(L"root\\wmi");
    // Escaped twice: four backslashes in the source are two in the string, and the object path
    // reads those two as one.
    const std::wstring path =
        L"WmiMonitorDescriptorMethods.InstanceName=\"DISPLAY\\\\AUOB3ED\\\\card0-eDP-1_0\"";

    std::vector<std::uint8_t> content;
    ASSERT_EQ(ReadBlock(*services, path, 0, content), WBEM_S_NO_ERROR);
    EXPECT_EQ(content, std::vector<std::uint8_t>(edid.begin(), edid.begin() + 128));
    ASSERT_EQ(ReadBlock(*services, path, 1, content), WBEM_S_NO_ERROR);
    EXPECT_EQ(content, extension);
    // The EDID has two blocks, numbered 0 and 1, so 2 is the first number past its end.
    EXPECT_EQ(ReadBlock(*services, path, 2, content), WBEM_E_INVALID_PARAMETER);
}

TEST_F(WmiTest, MethodCallsOnUnknownOrMalformedPathsFail) {
    machine_.addCard(0, "i915");
    machine_.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid({}));
    auto services = Connect(L"root\\wmi");
    std::vector<std::uint8_t> content;
    // Separates paths that cannot be parsed from paths that parse but name no monitor. A quoted
    // "0" is well formed and simply not found, while an unquoted 0 is malformed. With single
    // backslashes the name becomes DISPLAYAUOB3EDcard0-eDP-1_0, which matches nothing. In the
    // value that starts with a, the backslash escapes the closing quote and leaves the string
    // open.
    const std::pair<const wchar_t*, HRESULT> cases[] = {
        {L"WmiMonitorDescriptorMethods.InstanceName=\"0\"", WBEM_E_NOT_FOUND},
        // Backslashes not doubled: they escape the next character.
        {L"WmiMonitorDescriptorMethods.InstanceName=\"DISPLAY\\AUOB3ED\\card0-eDP-1_0\"",
         WBEM_E_NOT_FOUND},
        {L"WmiMonitorDescriptorMethods.InstanceName=0", WBEM_E_INVALID_OBJECT_PATH},
        {L"WmiMonitorDescriptorMethods", WBEM_E_INVALID_OBJECT_PATH},
        {L"WmiMonitorDescriptorMethods.InstanceName=\"a\\\"", WBEM_E_INVALID_OBJECT_PATH},
        {L"WmiMonitorDescriptorMethods.Name=\"x\"", WBEM_E_INVALID_OBJECT_PATH},
        {L"Win32_ComputerSystem.Name=\"x\"", WBEM_E_INVALID_CLASS},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(ReadBlock(*services, path, 0, content), expected) << path;
    }
    std::unique_ptr<IWbemClassObject> out;
    // The path is correct here, so the error can come only from the missing in-parameters.
    EXPECT_EQ(
        services->ExecMethod(
            L"WmiMonitorDescriptorMethods.InstanceName=\"DISPLAY\\\\AUOB3ED\\\\card0-eDP-1_0\"",
            L"WmiGetMonitorRawEEdidV1Block", nullptr, out),
        WBEM_E_INVALID_METHOD_PARAMETERS);
}

TEST_F(WmiTest, ClassObjectsAndSignatures) {
    auto services = Connect(L"root\\wmi");
    std::unique_ptr<IWbemClassObject> cls, signature, instance;
    // Classes are bound to their namespace: this one is known in root\cimv2 but not in root\wmi.
    EXPECT_EQ(services->GetObject(L"Win32_ComputerSystem", cls), WBEM_E_INVALID_CLASS);
    ASSERT_EQ(services->GetObject(L"WmiMonitorDescriptorMethods", cls), WBEM_S_NO_ERROR);
    EXPECT_EQ(cls->GetMethod(L"WmiGetMonitorDescriptor", signature), WBEM_E_NOT_FOUND);
    ASSERT_EQ(cls->GetMethod(L"WmiGetMonitorRawEEdidV1Block", signature), WBEM_S_NO_ERROR);
    ASSERT_EQ(signature->SpawnInstance(instance), WBEM_S_NO_ERROR);
    // An instance spawned from a signature accepts only the parameters the signature declares,
    // each with its declared type. The last call shows that the name is matched without regard to
    // case.
    EXPECT_EQ(instance->Put(L"BlockId", std::wstring(L"1")), WBEM_E_TYPE_MISMATCH);
    EXPECT_EQ(instance->Put(L"Nope", std::uint8_t{1}), WBEM_E_NOT_FOUND);
    EXPECT_EQ(instance->Put(L"blockid", std::uint8_t{1}), WBEM_S_NO_ERROR);
}

}  // namespace
