// Who may command the running TintoSvc: root and the user of seat0's active
// session may change things, every other local user may only read, as
// dbusmock's logind tells the service before each command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string_view>

#include "pipe_client.h"
#include "pipe_name.h"
#include "registry/registry.h"
#include "servicesystem/service_system.h"
#include "silent_bus.h"

namespace tintosvc_test {
namespace {

namespace fs = std::filesystem;
using brenwick::BwBytes;
using brenwick::BwPipeClient;
using vexa::win32::ERROR_SUCCESS;

constexpr std::uint16_t kSetColorProfile = 0;
constexpr std::uint16_t kGetDriverVersion = 3;
constexpr std::uint16_t kStoreVisualMode = 6;
constexpr uid_t kActiveUser = 1000;
constexpr uid_t kInactiveUser = 1001;
constexpr uid_t kUserWithoutSession = 1002;
constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogKey[] = "SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log";
constexpr char kSettingsKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

// What became of a request.
enum Outcome : int { Answered = 0, Closed = 1, NotConnected = 2, Broken = 3 };

Outcome call(BwPipeClient& client, std::uint16_t command) {
    std::vector<BwBytes> reply;
    const std::vector<BwBytes> arguments{brenwick::LittleEndian32(1)};
    switch (client.Call(command, arguments, reply)) {
        case ERROR_SUCCESS:
            return Answered;
        case vexa::win32::ERROR_BROKEN_PIPE:
            return Closed;
        default:
            return Broken;
    }
}

// Starts `body` in a child process under `uid` (its one thread: the one
// forking); finish() gives the outcome it returned.
pid_t startAsUser(uid_t uid, const std::function<Outcome(BwPipeClient&)>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The raw calls change this thread only, which is the child's one.
        if (uid != 0 && (::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                         ::syscall(SYS_setresuid, uid, uid, uid) != 0)) {
            ::_exit(Broken);
        }
        std::unique_ptr<BwPipeClient> client;
        if (BwPipeClient::Connect(brenwick::ServicePipePath(), client) != ERROR_SUCCESS) {
            ::_exit(NotConnected);
        }
        client->SetReceiveTimeout(std::chrono::seconds(20));
        ::_exit(body(*client));
    }
    return child;
}

Outcome finish(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : Broken;
}

Outcome oneCommand(uid_t uid, std::uint16_t command) {
    return finish(
        startAsUser(uid, [command](BwPipeClient& client) { return call(client, command); }));
}

class TintoSvcAccess : public testing::Test {
  protected:
    void SetUp() override {
        system_.makeSimulatedLaptop();  // also opens the root to other users
        system_.writeRecordingStandIn("vexfw", 0);
        system_.writeRecordingStandIn("vexgpucmd", 0);
        const std::uint32_t on = 1;
        vexa::registry::setValue(kLogKey, "Debug", vexa::registry::REG_DWORD, &on, sizeof on);
        // The simulated laptop's session "2" of nobody is active; these come
        // after it.
        addSession("c1", kActiveUser, "alice", true);
        addSession("c2", kInactiveUser, "bob", false);
        activate("c1");  // the mock makes each new session the seat's active one
        service_ = system_.startRunningService();
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "service log:\n" << system_.serviceLog();
        }
        service_->signal(SIGTERM);
        EXPECT_TRUE(service_->wait());
    }

    void addSession(const char* id, uid_t uid, const char* name, bool active) {
        system_.bus().call(kLogind, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                           "AddSession", "ssusb", id, "seat0", static_cast<std::uint32_t>(uid),
                           name, active ? 1 : 0);
    }
    void activate(const char* id) {
        const std::string path = std::string("/org/freedesktop/login1/session/") + id;
        system_.bus().call(
            kLogind, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.DBus.Properties", "Set",
            "ssv", "org.freedesktop.login1.Seat", "ActiveSession", "(so)", id, path.c_str());
    }
    std::size_t refusalsLogged(uid_t uid) const {
        const std::string log = system_.serviceLog();
        const std::string refusal = "not open to user " + std::to_string(uid) + ":";
        std::size_t count = 0;
        for (std::size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            const std::string_view line(log.data() + start, end - start);
            count += line.starts_with("[DEBUG] ") && line.find(refusal) != line.npos ? 1 : 0;
        }
        return count;
    }

    ServiceSystem system_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(TintoSvcAccess, ChangesAreForRootAndTheActiveUserReadingForEveryone) {
    const struct {
        const char* who;
        uid_t uid;
        Outcome change;
    } cases[] = {
        {"root", 0, Answered},
        {"the active session's user", kActiveUser, Answered},
        {"an inactive session's user", kInactiveUser, Closed},
        {"a user with no session", kUserWithoutSession, Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(oneCommand(c.uid, kGetDriverVersion), Answered);
        EXPECT_EQ(oneCommand(c.uid, kSetColorProfile), c.change);
    }
    // The anonymous account is still turned away before any command.
    EXPECT_EQ(oneCommand(65534, kGetDriverVersion), Closed);
    // Each refused connection is reported once, at the debug level.
    EXPECT_EQ(refusalsLogged(kInactiveUser), 1u);
    EXPECT_EQ(refusalsLogged(kUserWithoutSession), 1u);
    EXPECT_EQ(refusalsLogged(kActiveUser), 0u);
}

// The session is asked about at each command: a connection made while its
// user was active loses the right to change things when the seat switches.
TEST_F(TintoSvcAccess, TheRuleFollowsTheSeatFromCommandToCommand) {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = startAsUser(kActiveUser, [&](BwPipeClient& client) {
        if (call(client, kSetColorProfile) != Answered) {
            return Broken;
        }
        char step = 1;
        if (::write(fromChild[1], &step, 1) != 1 || ::read(toChild[0], &step, 1) != 1) {
            return Broken;
        }
        return call(client, kSetColorProfile);
    });
    ::close(fromChild[1]);
    ::close(toChild[0]);
    char step = 0;
    if (::read(fromChild[0], &step, 1) == 1) {  // not when the child failed
        activate("c2");
        (void)::write(toChild[1], &step, 1);
    }
    ::close(fromChild[0]);
    ::close(toChild[1]);
    const Outcome outcome = finish(child);
    EXPECT_EQ(outcome, Closed);
    // Now bob is the one at the seat.
    EXPECT_EQ(oneCommand(kInactiveUser, kSetColorProfile), Answered);
}

// The settings window stores the visual-mode values through the service, as
// the user at the seat, never by writing the store itself.
TEST_F(TintoSvcAccess, TheVisualModeValuesAreStoredForRootAndTheActiveUserOnly) {
    auto storeAs = [](uid_t uid, std::uint32_t profile, float brightness) {
        return finish(startAsUser(uid, [=](BwPipeClient& client) {
            BwBytes record;
            for (const float field : {brightness, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f}) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&field);
                record.insert(record.end(), bytes, bytes + sizeof field);
            }
            const BwBytes temperature = brenwick::LittleEndian32(5000);
            record.insert(record.end(), temperature.begin(), temperature.end());
            const std::vector<BwBytes> arguments{brenwick::LittleEndian32(profile),
                                                 brenwick::LittleEndian32(profile & 0xFF), record};
            std::vector<BwBytes> reply;
            const auto error = client.Call(kStoreVisualMode, arguments, reply);
            if (error == vexa::win32::ERROR_BROKEN_PIPE) {
                return Closed;
            }
            const bool stored = error == ERROR_SUCCESS && reply.size() == 1 &&
                                reply[0] == brenwick::LittleEndian32(0);
            return stored ? Answered : Broken;
        }));
    };
    auto stored = [](const char* name) {
        std::string text;
        std::uint32_t value = 0;
        if (vexa::registry::readString(kSettingsKey, name, text) == ERROR_SUCCESS) {
            return text;
        }
        return vexa::registry::readDword(kSettingsKey, name, value) == ERROR_SUCCESS
                   ? std::to_string(value)
                   : std::string("absent");
    };
    const struct {
        const char* who;
        uid_t uid;
        std::uint32_t profile;
        float brightness;
        Outcome outcome;
    } cases[] = {
        {"root", 0, 0x8003, 0.25f, Answered},
        {"the active session's user", kActiveUser, 0x8002, 0.75f, Answered},
        {"an inactive session's user", kInactiveUser, 0x8004, 0.1f, Closed},
        {"a user with no session", kUserWithoutSession, 0x8005, 0.2f, Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(storeAs(c.uid, c.profile, c.brightness), c.outcome);
    }
    // What the active user stored last, nothing of the refused ones.
    EXPECT_EQ(stored("CurrentProfile"), std::to_string(0x8002));
    EXPECT_EQ(stored("PanelColorProfile"), "2");
    EXPECT_EQ(stored("CurrentBrightness"), "0.75");
    EXPECT_EQ(stored("CurrentGamma"), "2.2");
    EXPECT_EQ(stored("CurrentColorTemperature"), "5000");
    EXPECT_EQ(refusalsLogged(kInactiveUser), 1u);
}

// When logind cannot tell who is at the seat, here because the bus never
// answers, only root may change things; the refusal comes once the bounded
// look-up gives up, and reading goes on.
TEST(TintoSvcAccessUnknownSeat, OnlyRootChangesWhenTheBusDoesNotAnswer) {
    ServiceSystem system({.logind = false, .upower = false, .systemd = false});
    fs::permissions(system.root(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    vexa::testsupport::SilentSystemBus silent(system.root() / "silent_bus");
    auto service = system.startRunningService();
    EXPECT_EQ(oneCommand(kActiveUser, kGetDriverVersion), Answered);
    EXPECT_EQ(oneCommand(kActiveUser, kSetColorProfile), Closed);
    EXPECT_EQ(oneCommand(0, kSetColorProfile), Answered);
    service->signal(SIGTERM);
    const auto status = service->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tintosvc_test
