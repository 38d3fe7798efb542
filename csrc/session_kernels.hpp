// The sessions of tradecal.hours over columns of instants: the windows of
// each trading day's phases, built once per stored-lists state from the
// hours facts that tradecal.hours hands in (a plan), and the per-row kernels
// behind hours.is_open and hours.session_of.
#pragma once

#include <Python.h>

namespace tc {

PyObject* sessions_is_open(PyObject* module, PyObject* args);
PyObject* sessions_session_of(PyObject* module, PyObject* args);

extern const char* const kSessionsIsOpenDoc;
extern const char* const kSessionOfDoc;

}  // namespace tc
