/*
 * Turns an event into one syslog line and sends it as a single datagram to the log socket under
 * the system root. reportEvent converts its wide texts to UTF-8 and has formatSyslogEntry put
 * priority, time, source and process id before the message. A socket is opened and closed for each
 * entry, so no connection is kept between calls.
 */
#include "event_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "sysroot/system_root.h"
#include "text/wide_text.h"

namespace vexa::eventlog {
namespace {

constexpr int kFacilityDaemon = 3;

// syslog's own month names, independent of the process's locale.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mmm dd hh:mm:ss" with the day padded by a space, as syslog writes it.
std::string syslogTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // The remainder keeps the index inside the twelve names. A result such as "Feb  3 04:05:06" is
    // 15 characters long.
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

int syslogPriority(EventType type) {
    switch (type) {
        case EventType::Error:
            // A syslog priority is the facility times 8 plus the severity, here 3 times 8 plus 3,
            // which is 27.
            return kFacilityDaemon * 8 + 3;
        case EventType::Warning:
            return kFacilityDaemon * 8 + 4;
        case EventType::Information:
            break;
    }
    // Information leaves the switch and ends here, as would a value outside the enumerators.
    return kFacilityDaemon * 8 + 6;
}

std::string formatSyslogEntry(EventType type, std::string_view source, std::string_view text) {
    std::string entry = "<" + std::to_string(syslogPriority(type)) + ">" + syslogTimestamp() + " ";
    entry.append(source);
    entry += "[" + std::to_string(::getpid()) + "]: ";
    entry.append(text);
    return entry;
}

std::string eventLogSocketPath() {
    return underSystemRoot("/dev/log");
}

void reportEvent(std::wstring_view source, EventType type, std::wstring_view text) {
    const std::string entry =
        formatSyslogEntry(type, text::utf8FromWide(source), text::utf8FromWide(text));
    const std::string path = eventLogSocketPath();
    sockaddr_un address{};
    // The path must fit together with its terminating zero, so one exactly as long as sun_path is
    // refused too.
    if (path.size() >= sizeof address.sun_path) {
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // Never wait for the log reader: the stop control must not hang on it.
    (void)::sendto(fd, entry.data(), entry.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}

}  // namespace vexa::eventlog
