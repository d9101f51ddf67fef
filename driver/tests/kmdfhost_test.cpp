// Runs the real kmdfhost program on the real TintoDrv.so and reads its report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

using HostRun = vexa::testsupport::ProgramRun;

// Each run starts kmdfhost as a separate process and judges it by exit code, standard output and
// standard error. Report lines are matched as exact text, so a changed format string in the host
// breaks these tests. The fixture supplies the program path and a temporary folder. The build
// folder, taken from VEXA_BUILD_DIR or else the current folder, is where the device-creating test
// driver is found.
std::string buildDir() {
    const char* build = std::getenv("VEXA_BUILD_DIR");
    return build != nullptr ? build : ".";
}

class KmdfHostTest : public testing::Test {
  protected:
    // Takes the list by value because the program path is inserted in front; tests pass only the
    // arguments after it.
    HostRun host(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), vexa::testsupport::builtProgram("kmdfhost"));
        return vexa::testsupport::runProgram(arguments);
    }

    // Must stay declared before folder_, since members are initialised in declaration order and
    // folder_ reads its path.
    vexa::testsupport::TemporaryFolder temporary_{"kmdfhost"};
    const fs::path folder_ = temporary_.path();
};

// The host builds this path from the image's file name without its extension, so TintoDrv.so ends
// in TintoDrv.
constexpr char kRegistryPath[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TintoDrv";

TEST_F(KmdfHostTest, TintoDrvLoadsBindsAndUnloads) {
    const HostRun run = host({});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // Searching for both lines as one string also checks that they follow each other directly.
    EXPECT_NE(run.out.find("driver TintoDrv\nentry status=0x00000000\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("WdfDriverCreate called=yes status=0x00000000\n"), std::string::npos);
    EXPECT_NE(run.out.find("bound=yes\n"), std::string::npos);
    EXPECT_NE(run.out.find("unloaded bound=no\n"), std::string::npos);
}

// Every argument and configuration field DriverEntry hands to WdfDriverCreate.
TEST_F(KmdfHostTest, DriverEntryPassesTheExpectedConfiguration) {
    const HostRun run = host({});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The size of 32 holds for 8-byte pointers: 4 bytes of size, 4 of padding, two 8-byte
    // callbacks and two 4-byte fields. "unload=none" is how the host prints a null callback.
    for (const char* line : {
             "  driver-object=as-loaded\n",
             "  registry-path=as-loaded\n",
             "  attributes=none\n",
             "  driver-handle=not-requested\n",
             "  config-size=32\n",
             "  device-add=TintoDrvEvtDeviceAdd\n",
             "  unload=none\n",
             "  init-flags=0x0\n",
             "  pool-tag=0x0\n",
         }) {
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << run.out;
    }
}

TEST_F(KmdfHostTest, FailingDriverCreateIsReturnedReportedAndUnbound) {
    struct Case {
        const char* status;
        const char* hex;
    };
    // NT_SUCCESS accepts only non-negative values, so the warning status 0x80000005 has its top
    // bit set and counts as a failure just like the two error codes.
    for (const Case& c : {Case{"0xC000009A", "c000009a"}, Case{"0xC0000001", "c0000001"},
                          Case{"0x80000005", "80000005"}}) {
        SCOPED_TRACE(c.status);
        const HostRun run = host({"--fail-driver-create", c.status});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("entry status=0x") + c.hex + "\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(std::string("WdfDriverCreate called=yes status=0x") + c.hex),
                  std::string::npos);
        // Comparing all of standard error proves that the stub's message is the only output there.
        // The stub prints without padding, which matches because each status has eight digits.
        EXPECT_EQ(run.err, std::string("DriverEntry failed 0x") + c.hex + " for driver " +
                               kRegistryPath + "\n");
        // The "unloaded" line is not reached after a failed entry, so this match can only be the
        // state right after it.
        EXPECT_NE(run.out.find("bound=no\n"), std::string::npos);
        // The trailing space matters: "device-add=" is in the report even on failure, while
        // "device 1" must not be.
        EXPECT_EQ(run.out.find("device "), std::string::npos);
    }
}

TEST_F(KmdfHostTest, DeviceArrivalSucceedsWithoutDeviceObject) {
    // Two arrivals show that the count is honoured and that numbering starts at 1.
    const HostRun run = host({"--devices", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("device 1 status=0x00000000 device-init=untouched device-objects=0\n"
                           "device 2 status=0x00000000 device-init=untouched device-objects=0\n"),
              std::string::npos)
        << run.out;
}

// The host's checks do see a driver that creates a device object and asks for
// its driver handle.
TEST_F(KmdfHostTest, HostSeesADriverThatCreatesADevice) {
    const HostRun run = host({buildDir() + "/tests/device_creating_driver.so"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("  driver-handle=requested\n"), std::string::npos) << run.out;
    // WdfDeviceCreate receives the address of the init pointer and consumes the data, which the
    // host sees as "changed".
    EXPECT_NE(run.out.find("device 1 status=0x00000000 device-init=changed device-objects=1\n"),
              std::string::npos)
        << run.out;
}

TEST_F(KmdfHostTest, BadUsageAndMissingImageAreErrors) {
    EXPECT_EQ(host({"--devices", "x"}).exitCode, 2);
    const HostRun help = host({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kmdfhost"), std::string::npos);
    const HostRun bogus = host({"--bogus"});
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_EQ(bogus.err, "kmdfhost: unknown option --bogus (see kmdfhost --help)\n");
    EXPECT_EQ(host({"--devices"}).err,
              "kmdfhost: missing value after --devices (see kmdfhost --help)\n");
    // This value needs 33 bits, so it parses as a number and is refused by the range check
    // instead.
    EXPECT_EQ(host({"--fail-driver-create", "0x1FFFFFFFF"}).exitCode, 2);
    const HostRun missing = host({(folder_ / "absent.so").string()});
    // The temporary folder has no such file, so dlopen fails. Only the host's own words are
    // matched, as the rest comes from the system's loader.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot load the driver image"), std::string::npos);
}

}  // namespace
