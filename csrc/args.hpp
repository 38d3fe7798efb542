// Binding of vectorcall arguments to positional-or-keyword parameters, with
// the interpreter's own wording for every mistake a caller can make.
#pragma once

#include "pyref.hpp"

namespace tc {

struct Params {
    const char* function;       // for messages: "workday"
    const char* const* names;   // parameter names, in order
    int count;                  // number of parameters
    int required;               // the first `required` have no default
};

// Fills out[0..count) with borrowed references; an omitted optional
// parameter is left NULL for the caller to default.
void bind_args(const Params& p, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, PyObject** out);

}  // namespace tc
