// Opening the system bus: a bus that is there, one that is not, one that
// accepts and never answers, and a caller that gives up.
#include "systembus/system_bus.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "private_bus.h"
#include "silent_bus.h"
#include "temporary_folder.h"

namespace {

using vexa::systembus::Bus;
using vexa::systembus::openSystemBus;

// Points DBUS_SYSTEM_BUS_ADDRESS at `address` for the scope.
class BusAddress {
  public:
    // The old value is copied because the setenv below may invalidate the pointer getenv returned.
    explicit BusAddress(const std::string& address) {
        const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (previous != nullptr) {
            previous_ = previous;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    // An address that was unset before is removed again rather than left as an empty string.
    ~BusAddress() {
        if (previous_.empty()) {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
        }
    }

  private:
    std::string previous_;
};

// The bus is declared before the connection, so the connection is closed first.
TEST(SystemBusTest, AnsweringBusIsReadyAndCallsWork) {
    vexa::testsupport::PrivateSystemBus bus;
    Bus connection;
    ASSERT_EQ(openSystemBus(connection), 0);
    ASSERT_TRUE(connection);
    EXPECT_GT(sd_bus_is_ready(connection.get()), 0);
    std::uint64_t timeout = 0;
    ASSERT_GE(sd_bus_get_method_call_timeout(connection.get(), &timeout), 0);
    // kBusCallTimeout of 2000 ms, as sd-bus counts it in microseconds.
    EXPECT_EQ(timeout, 2'000'000u);
    sd_bus_message* reply = nullptr;
    // The bus daemon answers GetId itself, so the call needs no other service on the bus.
    ASSERT_GE(sd_bus_call_method(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
}

// Runs three failures through the same checks: the exact errno, and a Bus left empty. The last two
// cases share the silent address and differ only in the cancel descriptor, which shows that it
// alone turns a timeout into a cancellation. The timeout case waits out the full two seconds.
TEST(SystemBusTest, FailuresLeaveNoConnection) {
    vexa::testsupport::TemporaryFolder folder{"systembus"};
    const std::string silentPath = (folder.path() / "silent").string();
    const vexa::testsupport::SilentSystemBus silent(silentPath);
    const int cancel = ::eventfd(1, EFD_CLOEXEC);  // readable from the start
    const struct {
        const char* name;
        std::string address;
        int cancelFd;
        int expected;
    } cases[] = {
        {"no bus at the address", "unix:path=" + (folder.path() / "none").string(), -1, -ENOENT},
        {"a bus that never answers", "unix:path=" + silentPath, -1, -ETIMEDOUT},
        {"a caller that gives up", "unix:path=" + silentPath, cancel, -ECANCELED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scoped to one pass, so each case's address is undone before the next is set.
        const BusAddress address(c.address);
        Bus connection;
        EXPECT_EQ(openSystemBus(connection, c.cancelFd), c.expected);
        EXPECT_FALSE(connection);
    }
    ::close(cancel);
}

}  // namespace
