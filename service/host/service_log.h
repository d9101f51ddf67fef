// The service's diagnostic log: one text line per event, appended to a file
// under %PROGRAMDATA% when the registry switch turns it on. Every part of
// TintoSvc writes through the one process-wide ServiceLog; the pointer is
// null while logging is off and writers then write nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tinto {

enum class LogLevel : int {
    Info = 0,
    Warning = 1,
    Error = 2,
    Exception = 3,
    // Detail for finding a fault: written only when the log switch asks for
    // it (isServiceLogDebugOn).
    Debug = 4,
};

// The log's size cap when the configuration sets none: 10 MiB.
inline constexpr std::uint64_t kDefaultLogSizeCap = 10u << 20;

struct ServiceLogOptions {
    // Debug lines are written only when asked for (isServiceLogDebugOn).
    bool debug = false;
    // A line that would take the file past this many bytes first moves it to
    // the one rotated file, the log's path + ".1" (replacing an older one).
    std::uint64_t sizeCap = kDefaultLogSizeCap;
};

class ServiceLog {
  public:
    using Clock = std::chrono::steady_clock;

    // `path` is the log file; `tag` is written into every line.
    ServiceLog(std::string path, std::wstring tag, ServiceLogOptions options = {});
    // Writes the counts of repeats not yet reported.
    ~ServiceLog();

    // Appends one line: level tag, space, timestamp, then " | " between the
    // tag, the function text and the message, ended by CR LF. The file is
    // opened and closed for every line, under the lock, so lines never
    // interleave, and a file moved away (logrotate) is created again by the
    // next line. A line identical to the line just before it, written less
    // than a second before, is counted instead; the count follows as a line
    // of its own (see repeatMessage) before the next other line, or when the
    // log closes. True when the line was written whole or counted; never
    // throws.
    bool Write(LogLevel level, std::wstring_view function, std::wstring_view message) noexcept;

    const std::string& path() const { return path_; }
    std::string rotatedPath() const { return path_ + ".1"; }

    // The time the log goes by; tests set it to show the second's window.
    void setClockForTesting(Clock::time_point (*now)()) { now_ = now; }

  private:
    struct LastLine {
        LogLevel level;
        std::wstring function;
        std::wstring message;
        Clock::time_point since;  // when it was written
        int count = 0;            // identical lines counted since then
    };

    bool writeLine(LogLevel level, std::wstring_view function, std::wstring_view message);
    void reportRepeats();
    void rotateBeforeGrowingPast(std::uint64_t lineSize);

    std::string path_;
    std::wstring tag_;
    bool debug_;
    std::uint64_t sizeCap_;
    std::mutex lock_;
    Clock::time_point (*now_)() = &Clock::now;
    std::optional<LastLine> last_;
};

// The line that reports `count` repeats of `message`.
std::wstring repeatMessage(int count, std::wstring_view message);

// The size cap of the log from the configuration file beside the service:
// key "MaxSizeMiB" of section "Log" in TintoSvcConfiguration.ini, in MiB,
// 10 when absent; kept within 1 to 1024 MiB.
std::uint64_t configuredLogSizeCap(const std::string& configurationPath);

// Lets SIGHUP (logrotate's signal after it moved the log) end nothing: the
// log is opened for every line, so the next line creates the file again.
void acceptLogReopenSignal();

// The service's log tag, also its name.
inline constexpr wchar_t kServiceLogTag[] = L"TintoSvc";

// The log switch: value "TintoSvc" under HKLM "SOFTWARE\OEM\Vexa Display Color
// Controller Service\Log", read as a 32-bit number whatever its type; on only
// when it reads as 1.
bool isServiceLogSwitchOn();
// The value "Debug" under the same key reads as 1: the log holds Debug lines
// too, and the service writes its detail to standard output (the journal).
bool isServiceLogDebugOn();

// "<PROGRAMDATA>/OEM/Vexa Display Color Controller Service/Log/<user>_TintoSvc.log".
std::string serviceLogPath();

// Attempts to create every folder on the way to `path`, ignoring failures.
void createServiceLogFolders(const std::string& path);

// Lets SIGHUP end nothing (acceptLogReopenSignal) and reads the switch; when
// it is on, creates the log's folders and the log with the configured size
// cap. Null when logging is off.
std::unique_ptr<ServiceLog> createServiceLog();

// The process-wide log: null while logging is off.
ServiceLog* processServiceLog();
void publishServiceLog(ServiceLog* log);

// Formats `format` (wide printf; wide strings are passed as %ls) into the
// 260-character message buffer: at most 259 characters are kept.
std::wstring formatLogMessage(const wchar_t* format, ...);
std::wstring formatLogMessageV(const wchar_t* format, va_list args);

// Formats the message and writes it through the process-wide log, if any.
void writeServiceLog(LogLevel level, const wchar_t* function, const wchar_t* format, ...);

}  // namespace tinto
