// Where the display backends' notes go: which path took the colour and why,
// what part of a correction an output could not carry, what failed. Each is
// one line on standard error ("vexa display: <line>") unless the process has
// set a sink: the service sends them to its own log.
//
// The backends are linked into the vendor shims and modules a process loads
// as well as into the process itself; a sink the process sets reaches every
// copy, when the executable exports kNoteSinkSymbol (the service's link
// does). Without that export each copy keeps its own sink.
#pragma once

#include <string>

namespace vexa::displays {

enum class NoteKind { note, failure };

using NoteSink = void (*)(NoteKind kind, const char* line);

inline constexpr const char* kNoteSinkSymbol = "vexa_display_note";

// Null restores standard error.
void setNoteSink(NoteSink sink);

void reportNote(NoteKind kind, const std::string& line);

}  // namespace vexa::displays
