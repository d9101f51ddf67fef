// The power and session handling of the service object, through its control
// wrappers, with a recording colour controller.
#include "service_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "datagram_receiver.h"
#include "file_contents.h"
#include "powersession/power_session_types.h"
#include "temporary_folder.h"

namespace tinto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vexa::powersession;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// What the recording controllers of one test saw.
struct Recording {
    // Filled before a simulated failure is thrown, so calls that fail are counted here too.
    std::vector<DWORD> reapplyDelays;
    int created = 0;
    // Goes up in the controller's constructor and down in its destructor; created minus alive is
    // therefore the number already destroyed.
    int alive = 0;
    bool throwOnReapply = false;
    std::wstring iniPath;
};

// Writes its findings through a reference, since the service owns the controller and may destroy
// it before the test looks. The Recording must outlive the controller, whose destructor still
// writes to it.
class RecordingController : public ReapplyingColorController {
  public:
    explicit RecordingController(Recording& recording) : recording_(recording) {
        ++recording_.created;
        ++recording_.alive;
    }
    ~RecordingController() override { --recording_.alive; }
    std::wstring IniPath() const override { return recording_.iniPath; }
    void ReapplyColorSettings(DWORD delayMilliseconds) override {
        // Must come before the throw: the failure test counts its two failed calls among the three
        // it expects.
        recording_.reapplyDelays.push_back(delayMilliseconds);
        if (recording_.throwOnReapply) {
            throw std::invalid_argument("stof");  // an unparsable stored value
        }
    }

  private:
    Recording& recording_;
};

// Member order matters here. The folder comes first because the other members use paths in it, and
// recording_ precedes service_ so that it is destroyed later, when the service's controller has
// already counted itself down.
class ServiceInstanceEvents : public testing::Test {
  protected:
    ServiceInstanceEvents() {
        recording_.iniPath = (root_.path() / "TintoSvcConfiguration.ini").wstring();
        // The service gets a factory rather than a controller, which lets the tests see when one
        // is made. The command table is empty because these tests send no client commands.
        service_ = std::make_unique<CServiceInstance>(
            std::make_unique<ServiceLog>((root_.path() / "service.log").string(), L"TintoSvc"),
            [this] { return std::make_unique<RecordingController>(recording_); },
            std::make_unique<brenwick::BwClientCommandProcessor>(brenwick::BwCommandTable{}));
    }

    // The first data byte carries the state, 1 for open and 0 for closed. The setting is a local,
    // so its address is valid just while PowerEvent runs.
    void lid(bool open) {
        POWERBROADCAST_SETTING setting{GUID_LIDSWITCH_STATE_CHANGE, 4, {}};
        setting.Data[0] = open ? 1 : 0;
        service_->PowerEvent(PBT_POWERSETTINGCHANGE, &setting);
    }
    // Passes the session id inside the notification structure; the log later shows it as
    // event_data.
    void session(DWORD eventType, DWORD sessionId) {
        WTSSESSION_NOTIFICATION notification{sizeof notification, sessionId};
        service_->SessionChange(eventType, &notification);
    }
    void writeIni(const std::string& text) {
        std::ofstream(root_.path() / "TintoSvcConfiguration.ini") << text;
    }

    // The log's "function | message" parts since the last call.
    std::vector<std::string> newLines() {
        // The whole file is read again on each call, and read_ remembers the byte offset after the
        // last complete line. A line without its CR LF yet would stay for the next call.
        const std::string text = vexa::testsupport::readFileText(root_.path() / "service.log");
        std::vector<std::string> lines;
        for (std::size_t end; (end = text.find("\r\n", read_)) != std::string::npos;
             read_ = end + 2) {
            const std::string line = text.substr(read_, end - read_);
            // The separator " | TintoSvc | " is 14 characters long, so the cut drops level,
            // timestamp and tag, whose time part differs on each run.
            lines.push_back(line.substr(line.find(" | TintoSvc | ") + 14));
        }
        return lines;
    }

    vexa::testsupport::TemporarySystemRoot root_;
    vexa::testsupport::DatagramReceiver eventLog_{(root_.path() / "dev/log").string()};
    Recording recording_;
    std::unique_ptr<CServiceInstance> service_;
    std::size_t read_ = 0;
};

TEST_F(ServiceInstanceEvents, LidOpenReappliesAtOnceThroughOneController) {
    // Called for its side effect: it moves read_ past whatever is already logged, so the next call
    // returns the lid's lines alone.
    newLines();
    lid(true);
    // The event type is logged in hexadecimal: PBT_POWERSETTINGCHANGE is 0x8013. The event data
    // varies from run to run, so that line is matched by its beginning.
    EXPECT_THAT(newLines(),
                ElementsAre("OnPowerEvent | OnPowerEvent Enter",
                            testing::StartsWith("OnPowerEvent | event_type 8013 event_data "),
                            "OnPowerEvent | PBT_POWERSETTINGCHANGE",
                            "CServiceInstance::OnPowerEvent | Lid open event",
                            "OnPowerEvent | OnPowerEvent End"));
    lid(true);
    EXPECT_THAT(recording_.reapplyDelays, ElementsAre(0u, 0u));
    EXPECT_EQ(recording_.created, 1);  // created the first time, then reused
}

TEST_F(ServiceInstanceEvents, EventsThatOnlyLog) {
    newLines();
    // A closing lid gives the same lines as an opening one except "Lid open event", and asks for
    // no reapply.
    lid(false);
    EXPECT_THAT(newLines(), ElementsAre("OnPowerEvent | OnPowerEvent Enter",
                                        testing::StartsWith("OnPowerEvent | event_type 8013 "),
                                        "OnPowerEvent | PBT_POWERSETTINGCHANGE",
                                        "OnPowerEvent | OnPowerEvent End"));
    // Another power setting.
    POWERBROADCAST_SETTING other{{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 4, {1}};
    service_->PowerEvent(PBT_POWERSETTINGCHANGE, &other);
    service_->PowerEvent(PBT_POWERSETTINGCHANGE, nullptr);
    // The two calls log the name once each, which shows that null data is accepted and still
    // logged.
    EXPECT_THAT(newLines(), testing::Contains("OnPowerEvent | PBT_POWERSETTINGCHANGE").Times(2));
    service_->PowerEvent(PBT_APMRESUMEAUTOMATIC, nullptr);
    service_->PowerEvent(PBT_APMRESUMESUSPEND, nullptr);
    EXPECT_THAT(
        newLines(),
        ElementsAre("OnPowerEvent | OnPowerEvent Enter",
                    "OnPowerEvent | event_type 12 event_data 0",
                    "OnPowerEvent | PBT_APMRESUMEAUTOMATIC", "OnPowerEvent | OnPowerEvent End",
                    "OnPowerEvent | OnPowerEvent Enter", "OnPowerEvent | event_type 7 event_data 0",
                    "OnPowerEvent | PBT_APMRESUMESUSPEND", "OnPowerEvent | OnPowerEvent End"));
    // Even an unknown event type is logged with its number; just the line with the name is
    // missing.
    service_->PowerEvent(0x99, nullptr);  // no name: Enter, event_type and End only
    EXPECT_EQ(newLines().size(), 3u);
    session(WTS_SESSION_UNLOCK, 2);
    EXPECT_THAT(newLines(), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                        "OnSessionChange | event_type 8 event_data 2",
                                        "OnSessionChange | WTS_SESSION_UNLOCK"));
    for (DWORD type = WTS_CONSOLE_CONNECT; type <= WTS_SESSION_TERMINATE; ++type) {
        if (type != WTS_SESSION_LOGON) {
            session(type, 7);
        }
    }
    // The types run from 1 to 11. Without logon (5) ten remain, and three lines each make 30.
    EXPECT_EQ(newLines().size(), 30u);
    EXPECT_THAT(recording_.reapplyDelays, IsEmpty());
    // No controller exists yet, because the service asks the factory for one when it first has to
    // reapply.
    EXPECT_EQ(recording_.created, 0);
}

TEST_F(ServiceInstanceEvents, LogonReappliesAfterTheConfiguredDelay) {
    // Seconds in the file against milliseconds passed to the controller: 12 gives 12000, and a
    // missing file or key gives the default of 3000. The second file shows that names match in any
    // case and that spaces around the equals sign are ignored. 99999999 seconds would overflow 32
    // bits as milliseconds, so the limit has to apply before the multiplication can wrap.
    const struct {
        const char* ini;  // nullptr: no configuration file
        DWORD delay;
    } cases[] = {
        {nullptr, 3000},
        {"[DelayStart]\nSecond=0\n", 0},
        {"[delaystart]\nsecond = 12\n", 12000},
        {"[DelayStart]\nSecond=-5\n", 0},          // negative: at once
        {"[DelayStart]\nSecond=301\n", 300000},    // longest wait 300 s
        {"[DelayStart]\nSecond=4294967295\n", 0},  // -1 as an unsigned read
        {"[DelayStart]\nSecond=99999999\n", 300000},
        {"[Other]\nSecond=0\n", 3000},
    };
    for (const auto& c : cases) {
        // Removing a file that does not exist is no error here, so the first pass works, and the
        // nullptr case really runs without a file.
        fs::remove(root_.path() / "TintoSvcConfiguration.ini");
        if (c.ini != nullptr) {
            writeIni(c.ini);
        }
        recording_.reapplyDelays.clear();
        session(WTS_SESSION_LOGON, 2);
        // One service object handles all the cases, so the expected delays hold only if the file
        // is read again at each logon.
        EXPECT_THAT(recording_.reapplyDelays, ElementsAre(c.delay)) << (c.ini ? c.ini : "no file");
    }
}

TEST_F(ServiceInstanceEvents, EachLogonReplacesTheCurrentController) {
    writeIni("[DelayStart]\nSecond=0\n");
    newLines();
    session(WTS_SESSION_LOGON, 2);
    EXPECT_THAT(newLines(), ElementsAre("OnSessionChange | OnSessionChange Enter",
                                        "OnSessionChange | event_type 5 event_data 2",
                                        "OnSessionChange | WTS_SESSION_LOGON"));
    session(WTS_SESSION_LOGON, 3);
    // Two created but one alive: the second logon's controller took the place of the first, which
    // was destroyed.
    EXPECT_EQ(recording_.created, 2);
    EXPECT_EQ(recording_.alive, 1);
    lid(true);  // the lid uses the logon's controller
    EXPECT_EQ(recording_.created, 2);
    // Two zeros come from the logons, whose configured delay is 0, and the third from the lid,
    // which does not wait.
    EXPECT_THAT(recording_.reapplyDelays, ElementsAre(0u, 0u, 0u));
}

TEST_F(ServiceInstanceEvents, AFailingReapplyBecomesAnEventLogEntry) {
    recording_.throwOnReapply = true;
    // The exception has to be caught inside PowerEvent; if it came out, the test would end here.
    lid(true);
    auto entry = eventLog_.receive(2s);
    ASSERT_TRUE(entry);
    // A syslog priority is facility times 8 plus severity: 3 (daemon) * 8 + 3 (error) = 27.
    EXPECT_THAT(*entry, testing::StartsWith("<27>"));
    EXPECT_THAT(*entry, testing::EndsWith("]: Service failed PowerEvent."));
    writeIni("[DelayStart]\nSecond=0\n");
    session(WTS_SESSION_LOGON, 1);
    entry = eventLog_.receive(2s);
    ASSERT_TRUE(entry);
    EXPECT_THAT(*entry, testing::EndsWith("]: Service failed SessionChange."));
    // The handling goes on with the next event.
    recording_.throwOnReapply = false;
    lid(true);
    // Two failed calls and one good one, since the controller records the delay before it throws.
    EXPECT_EQ(recording_.reapplyDelays.size(), 3u);
}

// The argument is unsigned but is judged as a signed 32-bit number: 0x80000000 is the smallest
// negative value and gives 0, while 0x7FFFFFFF is the largest positive one and is cut to 300
// seconds. 300 itself is the last value that passes unchanged.
TEST(LogonDelay, ClampsTheSignedSeconds) {
    EXPECT_EQ(CServiceInstance::LogonDelayMilliseconds(3), 3000u);
    EXPECT_EQ(CServiceInstance::LogonDelayMilliseconds(300), 300000u);
    EXPECT_EQ(CServiceInstance::LogonDelayMilliseconds(301), 300000u);
    EXPECT_EQ(CServiceInstance::LogonDelayMilliseconds(0x80000000u), 0u);
    EXPECT_EQ(CServiceInstance::LogonDelayMilliseconds(0x7FFFFFFFu), 300000u);
}

}  // namespace
}  // namespace tinto
