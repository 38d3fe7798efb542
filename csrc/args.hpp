// The parameters of the module's functions and the binding of vectorcall
// arguments to them, with the interpreter's own wording for every mistake a
// caller can make.
#pragma once

#include "pyref.hpp"

namespace tc {

// What an omitted argument takes: nothing (the parameter is required), or
// a value made once per module object when its functions are defined.
enum class Default { required, none, true_value, text, datetime_class };

struct Param {
    const char* name;
    Default fallback = Default::required;
    const char* text = nullptr;  // the value of a Default::text
};

constexpr int kMaxParams = 4;

// A function's parameters, all positional-or-keyword, required ones first.
struct Params {
    int count;
    Param list[kMaxParams];

    int required() const {
        int n = 0;
        while (n < count && list[n].fallback == Default::required) ++n;
        return n;
    }
};

// Fills out[0..p.count) with borrowed references: the arguments given, else
// the defaults.  `names` are the parameter names, interned, so a keyword is
// found by identity before it is compared by value.
void bind_args(const char* function, const Params& p, PyObject* const* names, PyObject* const* defaults,
               PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, PyObject** out);

}  // namespace tc
