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
// writers' lock; an OSError leaves the previous content in place.  Returns
// 0, or the errno of the flush of the directory after the rename: the new
// content is in place but may not survive a power cut.
int replace_file(PyObject* path, PyObject* data);

// How many saves have failed on this thread: __save_list reports a failure
// only by the line it prints.
unsigned long failed_saves();

// While one lives, the lines that __save_list prints on this thread are kept
// instead, so that a caller's saves all happen before a print that can fail.
class SaveLines {
public:
    SaveLines();
    ~SaveLines();
    SaveLines(const SaveLines&) = delete;
    SaveLines& operator=(const SaveLines&) = delete;
    // Stops keeping, and prints the kept lines in order.
    void print();

private:
    Ref lines_;
    PyObject* outer_;
};

// The size of the data file that __save_list would write for `input_list`.
Py_ssize_t data_file_size(PyObject* input_list);

// ValueError unless a data file of `file_bytes` can be read by the loaders;
// its text names the list (`what`) and ends with `ending`.
void require_loadable(Py_ssize_t file_bytes, const char* what, const char* ending);

}  // namespace tc
