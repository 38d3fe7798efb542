// The data files: the bodies of the memoised loaders and of the writer, and
// what the store offers the maintenance code besides them.
#pragma once

#include "pyref.hpp"

#include <string>

namespace tc {

// The bodies of __get_holylist, __get_excelist and __save_list.
Ref get_holylist(PyObject* dtypes);
Ref get_excelist(PyObject* dtypes);
void save_list(PyObject* input_list, PyObject* set);

// The path of data file `name` as the loaders and the writer compute it:
// os.path.join(os.path.dirname(__file__), name).
Ref data_file_path(const char* name);

// A path as the file system takes it.
std::string fs_path(PyObject* path);

// The bytes of the file at `path`; empty when it cannot be read.
Ref file_bytes(const std::string& path);

// Replaces the file at `path` (a str) with `data` all at once, under its
// writers' lock; an OSError leaves the previous content in place.
void replace_file(PyObject* path, PyObject* data);

// How many saves have failed on this thread: __save_list reports a failure
// only by the line it prints.
unsigned long failed_saves();

}  // namespace tc
