// The data files: the memoised loaders' bodies and the writer.
#pragma once

#include "pyref.hpp"

namespace tc {

// The bodies of __get_holylist, __get_excelist and __save_list.
Ref get_holylist(PyObject* dtypes);
Ref get_excelist(PyObject* dtypes);
void save_list(PyObject* input_list, PyObject* set);

}  // namespace tc
