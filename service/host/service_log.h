// The service's diagnostic log: one text line per event, appended to a file
// under %PROGRAMDATA% when the registry switch turns it on. Every part of
// TintoSvc writes through the one process-wide ServiceLog; the pointer is
// null while logging is off and writers then write nothing.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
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

class ServiceLog {
  public:
    // `path` is the log file; `tag` is written into every line; Debug lines
    // are written only with `debug`.
    ServiceLog(std::string path, std::wstring tag, bool debug = false);

    // Appends one line: level tag, space, timestamp, then " | " between the
    // tag, the function text and the message, ended by CR LF. The file is
    // opened and closed for every line, under the lock, so lines never
    // interleave. True when the line was written whole; never throws.
    bool Write(LogLevel level, std::wstring_view function, std::wstring_view message) noexcept;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::wstring tag_;
    bool debug_;
    std::mutex lock_;
};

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

// Reads the switch; when it is on, creates the log's folders and the log.
// Null when logging is off.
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
