// The framework layer in process: which driver images it binds, what it
// accepts from WdfDriverCreate, and the debugger printer.
#include <gtest/gtest.h>

#include <string>

#include "framework_control.h"
#include "wdf_bind.h"

namespace {

// The framework layer is called directly here, with no driver image loaded. A table-driven test
// offers hand-made bind information and checks which is accepted, while a fixture binds as version
// 1.15 and reaches WdfDriverCreate through the function table it receives. Bindings and the
// injected failure live in the framework layer rather than in the test objects, so the tests undo
// them before the next one starts. The last test captures standard error to check the text
// DbgPrint writes.
struct BindCase {
    const char* name;
    PCWSTR component;
    WDF_VERSION version;
    ULONG funcCount;
    NTSTATUS expected;
};

class KmdfBindTest : public testing::TestWithParam<BindCase> {};

TEST_P(KmdfBindTest, BindsOnlyMatchingComponentAndVersion) {
    const BindCase& c = GetParam();
    const WDFFUNC* table = nullptr;
    WDF_BIND_INFO info{sizeof(WDF_BIND_INFO), c.component, c.version, c.funcCount, &table};
    DRIVER_OBJECT driverObject{};
    PWDF_DRIVER_GLOBALS globals = nullptr;

    EXPECT_EQ(WdfVersionBind(&driverObject, nullptr, &info, &globals), c.expected);
    EXPECT_EQ(vexa::kmdf::isBound(&driverObject), NT_SUCCESS(c.expected));
    // Only an accepted image is unbound; a refused one holds no binding to release.
    if (NT_SUCCESS(c.expected)) {
        EXPECT_NE(table, nullptr);
        EXPECT_EQ(WdfVersionUnbind(nullptr, &info, globals), STATUS_SUCCESS);
        EXPECT_FALSE(vexa::kmdf::isBound(&driverObject));
    }
}

// Minor version 9 is accepted and 17 is not. Three functions are too many, while the fixture below
// binds with 2. "KmdfLibraryX" shows that the component name must match in full, not just at its
// start. The lambda makes each name part of the test's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Versions, KmdfBindTest,
    testing::Values(
        BindCase{"v1_15", u"KmdfLibrary", {1, 15, 0}, WdfFunctionTableNumEntries, STATUS_SUCCESS},
        BindCase{"v1_9", u"KmdfLibrary", {1, 9, 0}, 1, STATUS_SUCCESS},
        BindCase{"v1_17", u"KmdfLibrary", {1, 17, 0}, 2, STATUS_REVISION_MISMATCH},
        BindCase{"v2_0", u"KmdfLibrary", {2, 0, 0}, 2, STATUS_REVISION_MISMATCH},
        BindCase{"TooManyFunctions", u"KmdfLibrary", {1, 15, 0}, 3, STATUS_REVISION_MISMATCH},
        BindCase{"OtherComponent", u"KmdfLibraryX", {1, 15, 0}, 2, STATUS_OBJECT_NAME_NOT_FOUND},
        BindCase{"NoComponent", nullptr, {1, 15, 0}, 2, STATUS_OBJECT_NAME_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

// A bound image with direct access to the framework's function table.
class KmdfDriverCreateTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion in SetUp keeps the test body from running, so create never calls
        // through a null table_.
        ASSERT_EQ(WdfVersionBind(&driverObject_, nullptr, &info_, &globals_), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The injected failure is not tied to a driver object, so it would carry over into later
        // tests.
        vexa::kmdf::setDriverCreateFailure(STATUS_SUCCESS);
        WdfVersionUnbind(nullptr, &info_, globals_);
    }

    // Table entries have a generic function type and must be cast to the real signature before the
    // call.
    NTSTATUS create(PWDF_DRIVER_CONFIG config, WDFDRIVER* driver = WDF_NO_HANDLE) {
        const auto fn = reinterpret_cast<PFN_WDFDRIVERCREATE>(table_[WdfDriverCreateTableIndex]);
        return fn(globals_, &driverObject_, nullptr, WDF_NO_OBJECT_ATTRIBUTES, config, driver);
    }

    // Leaves the init data alone and creates no device, hence the "untouched" and zero-object
    // expectations below.
    static NTSTATUS deviceAdd(WDFDRIVER, PWDFDEVICE_INIT) { return STATUS_SUCCESS; }

    DRIVER_OBJECT driverObject_{};
    const WDFFUNC* table_ = nullptr;
    WDF_BIND_INFO info_{sizeof(WDF_BIND_INFO), WDF_COMPONENT_NAME, {1, 15, 0}, 2, &table_};
    PWDF_DRIVER_GLOBALS globals_ = nullptr;
};

TEST_F(KmdfDriverCreateTest, ChecksTheConfigurationAndCreatesOnce) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    // Spoils the size that the INIT call filled in, so the refusal comes from the size check
    // alone.
    config.Size = 24;
    EXPECT_EQ(create(&config), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(create(nullptr), STATUS_INVALID_PARAMETER);
    // Neither refused call may leave a driver behind; the create further down also relies on that,
    // as a second driver on the same object is a name collision.
    EXPECT_FALSE(vexa::kmdf::addDevice(&driverObject_).has_value());

    config.Size = sizeof config;
    WDFDRIVER driver = nullptr;
    EXPECT_EQ(create(&config, &driver), STATUS_SUCCESS);
    EXPECT_NE(driver, nullptr);
    EXPECT_EQ(create(&config), STATUS_OBJECT_NAME_COLLISION);

    const auto arrival = vexa::kmdf::addDevice(&driverObject_);
    ASSERT_TRUE(arrival.has_value());
    EXPECT_EQ(arrival->status, STATUS_SUCCESS);
    EXPECT_TRUE(arrival->deviceInitUntouched);
    EXPECT_EQ(arrival->deviceObjects, 0u);
}

TEST_F(KmdfDriverCreateTest, InjectedFailureIsAnsweredAndRecorded) {
    vexa::kmdf::setDriverCreateFailure(STATUS_INSUFFICIENT_RESOURCES);
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    EXPECT_EQ(create(&config), STATUS_INSUFFICIENT_RESOURCES);
    // A failed call is still recorded along with its configuration, which lets kmdfhost report it,
    // but no driver exists to take a device.
    const auto call = vexa::kmdf::lastDriverCreateCall();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->status, STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_TRUE(call->config.has_value());
    EXPECT_EQ(call->config->EvtDriverDeviceAdd, &deviceAdd);
    EXPECT_FALSE(vexa::kmdf::addDevice(&driverObject_).has_value());
}

TEST(KmdfDebugPrint, FormatsIntegersTextAndCountedStrings) {
    // Covers two-byte UTF-8 (the accented e) and a surrogate pair, which must join into one
    // four-byte character.
    std::u16string path = u"\\Registry\\Caf\u00e9\U0001F600";
    path.push_back(u'\xD800');  // a lone surrogate is kept in its 3-byte form
    UNICODE_STRING counted{static_cast<USHORT>(path.size() * 2),
                           static_cast<USHORT>(path.size() * 2), path.data()};
    // Lengths count bytes, so 4 covers two UTF-16 units and prints as "\R".
    UNICODE_STRING shortened{4, 4, path.data()};  // only the first two units count

    testing::internal::CaptureStderr();
    // %08X pads 0xab to 000000AB, %% gives one percent sign, and the unknown %q comes out
    // unchanged.
    DbgPrint("a %x b %08X c %d d %lu e %s f %wZ g %wZ h 100%% i %q\n", 0xc000009aU, 0xabU, -5, 7UL,
             "txt", &counted, &shortened);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "a c000009a b 000000AB c -5 d 7 e txt f \\Registry\\Caf\xC3\xA9\xF0\x9F\x98\x80"
              "\xED\xA0\x80 g \\R h 100% i %q\n");
}

}  // namespace
