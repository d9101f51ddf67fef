// Kernel debugger output: DbgPrint writes to standard error.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "framework_control.h"

namespace {

// Formats one printf conversion `directive` (flags, width and length already in
// it) with the next argument of `args`.
void appendConversion(std::string& out, const std::string& directive, char conversion, va_list& args) {
    char buffer[64];
    switch (conversion) {
        case 'd':
        case 'i':
            std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(), va_arg(args, int));
            break;
        case 'u':
        case 'x':
        case 'X':
            std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(),
                          va_arg(args, unsigned));
            break;
        case 'c':
            std::snprintf(buffer, sizeof buffer, "%c", va_arg(args, int));
            break;
        case 'p':
            std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
            break;
        case 's': {
            const char* text = va_arg(args, const char*);
            out += text != nullptr ? text : "(null)";
            return;
        }
        default:  // not a conversion this printer knows: shown as written
            out += directive + conversion;
            return;
    }
    out += buffer;
}

}  // namespace

extern "C" ULONG DbgPrint(const char* Format, ...) {
    va_list args;
    va_start(args, Format);
    std::string out;
    for (const char* p = Format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        if (p[1] == 'w' && p[2] == 'Z') {
            out += vexa::kmdf::toUtf8(va_arg(args, PCUNICODE_STRING));
            p += 2;
            continue;
        }
        std::string directive = "%";
        while (p[1] == '-' || std::isdigit(static_cast<unsigned char>(p[1]))) {
            directive += *++p;
        }
        // Integers here are 32-bit: the 'l' of a ULONG is accepted and dropped.
        if (p[1] == 'l') {
            ++p;
        }
        if (p[1] == '\0') {
            out += directive;
            break;
        }
        appendConversion(out, directive, *++p, args);
    }
    va_end(args);
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    return STATUS_SUCCESS;
}
