/*
 * Calls reportEvent against a temporary root and checks what arrives at a datagram receiver on
 * dev/log there, or that nothing is written when no socket exists. The receiver must be set up
 * before the event is reported, because an entry without a listener is dropped and not kept for
 * later.
 */
#include "eventlog/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "datagram_receiver.h"
#include "temporary_folder.h"

namespace vexa::eventlog {
namespace {

using namespace std::chrono_literals;
using testing::MatchesRegex;

TEST(EventLog, EachTypeIsOneDatagramWithItsDaemonPriority) {
    testsupport::TemporarySystemRoot root;
    testsupport::DatagramReceiver logSocket((root.path() / "dev/log").string());
    const std::string pid = std::to_string(::getpid());
    const struct {
        EventType type;
        const char* priority;
    } cases[] = {
        {EventType::Error, "27"}, {EventType::Warning, "28"}, {EventType::Information, "30"}};
    for (const auto& entry : cases) {
        // Each round receives its datagram before the next event is sent, so the priority can be
        // matched to its type.
        reportEvent(L"TintoSvc", entry.type, L"Zelto Service in OnStart");
        const auto datagram = logSocket.receive(2s);
        ASSERT_TRUE(datagram);
        // MatchesRegex has to match the whole datagram, so even a trailing newline would fail. The
        // space in the day's first character class accepts the padding of one-digit days.
        EXPECT_THAT(*datagram, MatchesRegex(std::string("<") + entry.priority +
                                            ">[A-Z][a-z][a-z] [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:"
                                            "[0-6][0-9] TintoSvc\\[" +
                                            pid + "\\]: Zelto Service in OnStart"));
    }
}

TEST(EventLog, WideTextArrivesAsUtf8) {
    testsupport::TemporarySystemRoot root;
    testsupport::DatagramReceiver logSocket((root.path() / "dev/log").string());
    reportEvent(L"TintoSvc", EventType::Error, L"Farbe \u00fcbernommen \u20ac");
    const auto datagram = logSocket.receive(2s);
    ASSERT_TRUE(datagram);
    // The literal is split because the hexadecimal escape would otherwise take in the b and e that
    // follow it.
    EXPECT_THAT(*datagram, testing::EndsWith(": Farbe \xc3\xbc"
                                             "bernommen \xe2\x82\xac"));
}

TEST(EventLog, WithoutALogSocketTheEntryIsDropped) {
    testsupport::TemporarySystemRoot root;
    reportEvent(L"TintoSvc", EventType::Information, L"nobody listens");
    // A plain file where the socket belongs is not written to either.
    std::filesystem::create_directories(root.path() / "dev");
    {
        std::FILE* f = std::fopen((root.path() / "dev/log").c_str(), "w");
        // The file is left empty and closed, so size 0 below shows that the second call wrote
        // nothing.
        std::fclose(f);
    }
    reportEvent(L"TintoSvc", EventType::Information, L"nobody listens");
    EXPECT_EQ(std::filesystem::file_size(root.path() / "dev/log"), 0u);
}

}  // namespace
}  // namespace vexa::eventlog
