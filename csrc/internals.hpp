// The interpreter internals the core still reads, each where no public call
// answers the same question on that version, each behind its version guard.
#pragma once

#include "pyref.hpp"

#include <cstdint>

namespace tc::internals {

#if PY_VERSION_HEX < 0x030C0000
// CPython 3.11 has no dictionary watchers.  Its dictionaries carry a version
// tag (PEP 509, `ma_version_tag`) that every change replaces with a new
// process-wide number, which answers the same question: has this dictionary
// changed since the tag was read.  3.12 deprecates the field and offers
// watchers instead (dict_watch.cpp), so it is read on 3.11 only.
inline uint64_t dict_version_tag(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#endif

}  // namespace tc::internals
