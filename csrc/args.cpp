/*
 * Binds a vectorcall's positional and keyword arguments to a fixed list of parameters, and ends
 * with a TypeError in the interpreter's wording when a call does not fit. bind_args fills the
 * slots in order: positionals first, then keywords, then defaults for the gaps. The two message
 * builders are reached only from bind_args, and they leave through raise_pending.
 */
#include "args.hpp"

#include <string>

namespace tc {

namespace {

[[noreturn]] void too_many_positional(const char* function, const Params& p, Py_ssize_t given) {
    std::string sig;
    bool plural;
    int required = p.required();
    // Some parameters have defaults, so a range is stated: with 1 required of 3, the text reads
    // "from 1 to 3 positional arguments".
    if (required < p.count) {
        sig = "from " + std::to_string(required) + " to " + std::to_string(p.count);
        plural = true;
    } else {
        sig = std::to_string(p.count);
        plural = p.count != 1;
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd %s given", function, sig.c_str(),
                 plural ? "s" : "", given, given == 1 ? "was" : "were");
    raise_pending();
}

[[noreturn]] void missing_arguments(const char* function, const Params& p, PyObject** out) {
    int required = p.required();
    std::string names;
    int missing = 0;
    // The missing names are counted first so the separators can tell which name is last. Three
    // missing give 'a', 'b', and 'c'; two give 'a' and 'b'.
    for (int i = 0; i < required; ++i)
        if (!out[i]) ++missing;
    int seen = 0;
    for (int i = 0; i < required; ++i) {
        if (out[i]) continue;
        ++seen;
        if (seen > 1) {
            if (missing == 2)
                names += " and ";
            else
                names += seen == missing ? ", and " : ", ";
        }
        names += "'" + std::string(p.list[i].name) + "'";
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", function, missing,
                 missing == 1 ? "" : "s", names.c_str());
    raise_pending();
}

int slot_of(const Params& p, PyObject* const* names, PyObject* key) {
    // The identity pass lets interned keywords match without a string comparison. The value pass
    // that follows matches str keys that are equal but not the same object.
    for (int i = 0; i < p.count; ++i)
        if (key == names[i]) return i;
    for (int i = 0; i < p.count; ++i)
        if (PyUnicode_Check(key) && PyUnicode_Compare(key, names[i]) == 0) return i;
    return -1;
}

}  // namespace

void bind_args(const char* function, const Params& p, PyObject* const* names, PyObject* const* defaults,
               PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, PyObject** out) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Slots beyond the positionals start empty so that the keyword and default passes can tell
    // which slots are filled.
    for (int i = 0; i < p.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            int slot = slot_of(p, names, key);
            if (slot < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, key);
                raise_pending();
            }
            if (out[slot]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'", function, key);
                raise_pending();
            }
            // Keyword values follow the positionals in args, in the order of kwnames.
            out[slot] = args[nargs + k];
        }
    }
    // Checked only after the keywords, so an unexpected or duplicate keyword is reported before
    // too many positionals.
    if (nargs > p.count) too_many_positional(function, p, nargs);
    for (int i = 0; i < p.count; ++i) {
        if (out[i]) continue;
        if (!defaults[i]) missing_arguments(function, p, out);
        out[i] = defaults[i];
    }
}

}  // namespace tc
