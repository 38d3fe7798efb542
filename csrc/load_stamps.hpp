// What a loader's memo may hold, judged against its file.  A memo keeps a
// list for the life of the process, while another process may save a new
// one; a writer that changed the memo's list would undo that save.  So each
// load notes the file it read, and a writer, once it holds the file's lock,
// empties a memo that may hold a list older than the file.
#pragma once

#include "state.hpp"

#include <string>

namespace tc {

// Called by the loader `loader` before it reads the file at `path` (a str).
void note_load(Fn loader, PyObject* path);

// Empties the memo of `loader` (through its cache_clear) when one of its
// lists may have been read from another file than the one now at `path`
// (file-system encoded).  A loader rebound on the module keeps its own memo.
void forget_if_changed(Fn loader, const std::string& path);

}  // namespace tc
