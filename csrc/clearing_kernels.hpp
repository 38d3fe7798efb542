// The clearing-calendar kernels of tradecal.settlement: the loops over
// columns of raw date values on the clearing days (ClearingDays natively,
// without the interpreter's lock; ClearingRule through Python otherwise).
#pragma once

#include "pyref.hpp"

namespace tc {

PyObject* is_clearing(PyObject* module, PyObject* args);
PyObject* settle(PyObject* module, PyObject* args);
PyObject* count_clearing(PyObject* module, PyObject* args);

// Their docstrings.
const char* is_clearing_doc();
const char* settle_doc();
const char* count_clearing_doc();

}  // namespace tc
