/*
 * Writes the service's text log and formats its messages. Callers use writeServiceLog, which finds
 * the published log, formats the message and passes it to ServiceLog::Write. Write holds back
 * lines that repeat within a second and counts them; other lines go through writeLine, which
 * rotates the file if needed and appends. One mutex covers the repeat state and the file work, so
 * several threads may log at once. The published pointer is atomic but not owned, so it has to be
 * cleared before its log is destroyed.
 */
#include "service_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "account/user_name.h"
#include "files/file_io.h"
#include "inifile/profile_file.h"
#include "sysroot/system_root.h"

namespace tinto {
namespace {

constexpr size_t kMessageCapacity = 260;  // characters, terminator included
constexpr auto kRepeatWindow = std::chrono::seconds(1);

// Null means logging is off, and writeServiceLog then does nothing.
std::atomic<ServiceLog*> processLog{nullptr};

// Each tag is 11 characters wide; an unknown level writes none.
std::string_view levelTag(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "[INFO]     ";
        case LogLevel::Warning:
            return "[WARNING]  ";
        case LogLevel::Error:
            return "[ERROR]    ";
        case LogLevel::Exception:
            return "[EXCEPTION]";
        case LogLevel::Debug:
            return "[DEBUG]    ";
    }
    return "";
}

// Local time as 20240131_14:05:09.123.
std::string timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y%m%d_%H:%M:%S", &local);
    // Continues right after the seconds, at the terminator strftime wrote. Nanoseconds are
    // truncated, not rounded, so 999999999 gives .999 and the field keeps three digits.
    std::snprintf(text + length, sizeof text - length, ".%03d",
                  static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

// The file holds single-byte text: each character is one byte holding its
// code; a character above U+00FF has no such byte and is written as '?'.
void appendSingleByte(std::string& line, std::wstring_view text) {
    for (const wchar_t c : text) {
        // Made unsigned first: where wchar_t is signed, a negative value would otherwise pass the
        // test below. U+00E9 becomes the byte E9, while U+20AC becomes '?'.
        const auto code = static_cast<std::uint32_t>(c);
        line += code <= 0xFF ? static_cast<char>(code) : '?';
    }
}

}  // namespace

ServiceLog::ServiceLog(std::string path, std::wstring tag, ServiceLogOptions options)
    : path_(std::move(path)),
      tag_(std::move(tag)),
      debug_(options.debug),
      sizeCap_(options.sizeCap) {}

// Writes the count of repeats still held back, which would otherwise be lost. Exceptions are
// swallowed because one leaving a destructor ends the process.
ServiceLog::~ServiceLog() {
    try {
        const std::lock_guard<std::mutex> hold(lock_);
        reportRepeats();
    } catch (...) {
    }
}

bool ServiceLog::Write(LogLevel level, std::wstring_view function,
                       std::wstring_view message) noexcept {
    if (level == LogLevel::Debug && !debug_) {
        return true;  // not asked for: nothing to write
    }
    try {
        const std::lock_guard<std::mutex> hold(lock_);
        const Clock::time_point now = now_();
        // The window runs from the written line, as `since` does not move with repeats. For the
        // same line at 0.0, 0.4, 0.9 and 1.2 s, the first is written, the next two are counted,
        // and the last writes "Repeated 2 more times" and then itself.
        if (last_ && last_->level == level && last_->function == function &&
            last_->message == message && now - last_->since < kRepeatWindow) {
            ++last_->count;
            return true;
        }
        // Comes before the new line so that the file keeps the order of events. No timer does
        // this: a count stays unwritten until the next differing or later line, or the destructor.
        reportRepeats();
        last_ = LastLine{level, std::wstring(function), std::wstring(message), now, 0};
        return writeLine(level, function, message);
    } catch (...) {
        return false;
    }
}

// The line that counts the repeats of the last line, if it had any.
void ServiceLog::reportRepeats() {
    // The caller must hold lock_. The reset afterwards keeps the same count from being written
    // twice.
    if (last_ && last_->count > 0) {
        writeLine(last_->level, last_->function, repeatMessage(last_->count, last_->message));
    }
    last_.reset();
}

// The caller must hold lock_, so that the size check, the rename and the append are not mixed with
// another thread's.
bool ServiceLog::writeLine(LogLevel level, std::wstring_view function, std::wstring_view message) {
    std::string line(levelTag(level));
    line += ' ';
    line += timestamp();
    line += " | ";
    appendSingleByte(line, tag_);
    line += " | ";
    appendSingleByte(line, function);
    line += " | ";
    appendSingleByte(line, message);
    // The 2 stands for the "\r\n" that appendLine is given separately.
    rotateBeforeGrowingPast(line.size() + 2);
    return vexa::appendLine(path_, line, "\r\n");
}

// One rotated file is kept: the full log replaces it.
void ServiceLog::rotateBeforeGrowingPast(std::uint64_t lineSize) {
    struct stat st {};
    // An empty file is not rotated, so a line longer than the cap is still written. With a cap of
    // 1048576 bytes, a file of 1048500 and a line of 100 rotate; a sum exactly equal to the cap
    // does not. A file that does not exist yet needs no rotation.
    if (::stat(path_.c_str(), &st) == 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) + lineSize > sizeCap_) {
        ::rename(path_.c_str(), rotatedPath().c_str());
    }
}

std::wstring repeatMessage(int count, std::wstring_view message) {
    std::wstring text = L"Repeated " + std::to_wstring(count) +
                        (count == 1 ? L" more time" : L" more times") + L" within a second: ";
    text += message;
    // The prefix lengthens a message that may already be at the limit, so it is cut again to 259
    // characters.
    text.resize(std::min(text.size(), kMessageCapacity - 1));
    return text;
}

std::uint64_t configuredLogSizeCap(const std::string& configurationPath) {
    constexpr std::uint32_t kDefaultMiB = kDefaultLogSizeCap >> 20;
    // Read as signed so that a negative setting is clamped to 1 MiB and not taken for a huge one.
    // 0 also gives 1 MiB, 5 gives 5242880 bytes, and 5000 is held to 1024 MiB.
    const auto mib = static_cast<std::int32_t>(
        vexa::inifile::readProfileInt("Log", "MaxSizeMiB", kDefaultMiB, configurationPath));
    return static_cast<std::uint64_t>(std::clamp(mib, 1, 1024)) << 20;
}

// By default SIGHUP would end the process; the empty handler lets it pass without effect.
// SA_RESTART lets interrupted system calls that support it resume rather than fail with EINTR.
void acceptLogReopenSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGHUP, &action, nullptr);
}

// The file name holds the account the process runs under, so runs under different accounts write
// to different files.
std::string serviceLogPath() {
    return vexa::programDataFolder() + "/OEM/Vexa Display Color Controller Service/Log/" +
           vexa::currentUserName() + "_TintoSvc.log";
}

void createServiceLogFolders(const std::string& path) {
    vexa::makeFolderLevels(path);
}

ServiceLog* processServiceLog() {
    return processLog.load();
}

// The log must outlive its publication: pass null before destroying it, as the destructor of
// CServiceInstance does.
void publishServiceLog(ServiceLog* log) {
    processLog.store(log);
}

std::wstring formatLogMessageV(const wchar_t* format, va_list args) {
    // Formatted whole into a growing stream, then cut to the message buffer.
    wchar_t* text = nullptr;
    size_t length = 0;
    FILE* stream = ::open_wmemstream(&text, &length);
    // Without a stream the bare format is returned, so the line still shows which message it was.
    if (stream == nullptr) {
        return std::wstring(format).substr(0, kMessageCapacity - 1);
    }
    const int written = std::vfwprintf(stream, format, args);
    // Closing comes before the read, because `text` is sure to be up to date only after a flush or
    // close. The buffer then belongs to this function, which frees it once copied.
    std::fclose(stream);
    // An argument that is no valid text cannot be formatted: the format itself.
    std::wstring message(written < 0 ? format : text);
    std::free(text);
    message.resize(std::min(message.size(), kMessageCapacity - 1));
    return message;
}

std::wstring formatLogMessage(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring message = formatLogMessageV(format, args);
    va_end(args);
    return message;
}

void writeServiceLog(LogLevel level, const wchar_t* function, const wchar_t* format, ...) {
    // Loaded once, so the pointer tested for null is the one used below. With no log the arguments
    // are not formatted at all.
    ServiceLog* log = processServiceLog();
    if (log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::wstring message = formatLogMessageV(format, args);
    va_end(args);
    // The result is ignored: a line that cannot be written must not disturb the caller.
    log->Write(level, function, message);
}

}  // namespace tinto
