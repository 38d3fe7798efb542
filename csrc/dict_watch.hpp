// Whether a dictionary may have changed since a stamp of it was taken: the
// question behind the guard of the fast paths (state.hpp).
//
// Taking a stamp runs no Python code.  Two equal stamps of a watched
// dictionary mean it has not changed in between; unequal ones mean it may
// have.  On 3.12 and later the stamp counts the changes the interpreter has
// reported to our dictionary watcher, for every watched dictionary together;
// on 3.11 it is the dictionary's own version tag.
#pragma once

#include "pyref.hpp"

#include <cstdint>

#if PY_VERSION_HEX < 0x030C0000
#include "internals.hpp"
#endif

namespace tc::dict_watch {

// Starts reporting the changes of `dict` (idempotent) to the current
// interpreter's watcher.  Should any interpreter refuse a watcher, every
// stamp differs from the last one, so the guard always takes the full check.
// Only the main interpreter loads the module (pyref.hpp).
void watch(PyObject* dict);

#if PY_VERSION_HEX >= 0x030C0000
// Changes reported so far (never 0, the value of a stamp not yet taken);
// with no watcher, a new number at every reading.
extern uint64_t changes;
extern bool watching;
inline uint64_t stamp(PyObject*) { return watching ? changes : ++changes; }
#else
inline uint64_t stamp(PyObject* dict) { return internals::dict_version_tag(dict); }
#endif

}  // namespace tc::dict_watch
