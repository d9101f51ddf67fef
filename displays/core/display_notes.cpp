#include "display_notes.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<vexa::displays::NoteSink> sink{nullptr};

}  // namespace

// This copy's entry; in the executable it is the one every copy uses.
extern "C" __attribute__((visibility("default"))) void vexa_display_note(
    vexa::displays::NoteKind kind, const char* line) {
    if (const auto set = sink.load()) {
        set(kind, line);
    } else {
        std::fprintf(stderr, "vexa display: %s\n", line);
    }
}

namespace vexa::displays {

namespace {

using Entry = decltype(&vexa_display_note);

// The executable's entry when it exports one, else this copy's.
Entry processEntry() {
    static const Entry entry = [] {
        void* exported = ::dlsym(RTLD_DEFAULT, kNoteSinkSymbol);
        return exported != nullptr ? reinterpret_cast<Entry>(exported) : &vexa_display_note;
    }();
    return entry;
}

}  // namespace

void setNoteSink(NoteSink set) {
    sink.store(set);
}

void reportNote(NoteKind kind, const std::string& line) {
    processEntry()(kind, line.c_str());
}

}  // namespace vexa::displays
