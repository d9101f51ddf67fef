// Whole-file replacement: a reader finds the old content or the new one,
// never a half-written file, and a writer killed at any point leaves nothing
// that the next writer into the same folder does not remove.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "file_io.h"

namespace vexa {

// synced: the file is on disk when the replacement returns. unsynced: every
// reader still finds the old content or the new, but a crash or power loss
// may lose the new one: only for files that are written again before anyone
// reads them after a restart.
enum class Durability { synced, unsynced };

// Writes `bytes` to a temporary file in the folder of `path` with permission
// bits `mode`, flushes it to disk, renames it over `path` and flushes the
// folder (the flushes only when synced). On failure the temporary file is removed and `path` is
// left as it was.
//
// Writers into one folder take turns: each holds an exclusive flock on the
// folder while it writes and renames, so of concurrent replacements of one
// file each succeeds whole and the last rename wins. The temporary file is
// unnamed (O_TMPFILE) where the file system allows it and gets a name only
// for the rename; elsewhere it is named from the start. Either name is
// ".<file name>.partial", and a writer holding the folder's lock removes
// every such name it finds there: only a killed writer can have left one.
bool replaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           mode_t mode, Durability durability = Durability::synced);

// The name a temporary file of replaceFileAtomically has while it holds a
// name: ".<file name>.partial".
std::string partialFileName(const std::string& fileName);

}  // namespace vexa
