#include "service_log.h"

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
#include "sysroot/system_root.h"

namespace tinto {
namespace {

constexpr size_t kMessageCapacity = 260;  // characters, terminator included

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
    std::snprintf(text + length, sizeof text - length, ".%03d",
                  static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

// The file holds single-byte text: each character is one byte holding its
// code; a character above U+00FF has no such byte and is written as '?'.
void appendSingleByte(std::string& line, std::wstring_view text) {
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        line += code <= 0xFF ? static_cast<char>(code) : '?';
    }
}

}  // namespace

ServiceLog::ServiceLog(std::string path, std::wstring tag, bool debug)
    : path_(std::move(path)), tag_(std::move(tag)), debug_(debug) {}

bool ServiceLog::Write(LogLevel level, std::wstring_view function,
                       std::wstring_view message) noexcept {
    if (level == LogLevel::Debug && !debug_) {
        return true;  // not asked for: nothing to write
    }
    try {
        std::string line(levelTag(level));
        line += ' ';
        line += timestamp();
        line += " | ";
        appendSingleByte(line, tag_);
        line += " | ";
        appendSingleByte(line, function);
        line += " | ";
        appendSingleByte(line, message);

        const std::lock_guard<std::mutex> hold(lock_);
        return vexa::appendLine(path_, line, "\r\n");
    } catch (...) {
        return false;
    }
}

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

void publishServiceLog(ServiceLog* log) {
    processLog.store(log);
}

std::wstring formatLogMessageV(const wchar_t* format, va_list args) {
    // Formatted whole into a growing stream, then cut to the message buffer.
    wchar_t* text = nullptr;
    size_t length = 0;
    FILE* stream = ::open_wmemstream(&text, &length);
    if (stream == nullptr) {
        return std::wstring(format).substr(0, kMessageCapacity - 1);
    }
    const int written = std::vfwprintf(stream, format, args);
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
    ServiceLog* log = processServiceLog();
    if (log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::wstring message = formatLogMessageV(format, args);
    va_end(args);
    log->Write(level, function, message);
}

}  // namespace tinto
