// tradecal._native: the stored years and the trading-day kernels of
// tradecal.days.  A second module of the core's shared library, loaded from
// the same file, so that it shares the process-wide day index with the core.
#include "day_index.hpp"
#include "settings.hpp"
#include "stored_days.hpp"

namespace tc {

namespace {

NativeState*& native_slot(PyObject* module) { return *static_cast<NativeState**>(PyModule_GetState(module)); }

NativeState& native_state(PyObject* module) {
    NativeState* s = native_slot(module);
    if (!s || !s->core) {
        PyErr_SetString(PyExc_SystemError, "tradecal._native: the module's state has been cleared");
        raise_pending();
    }
    return *s;
}

PyObject* covered_years(PyObject* module, PyObject*) {
    return boundary([&] {
        NativeState& s = native_state(module);
        Ref first = new_int(kFirstCoveredYear);
        Ref latest = latest_stored_year(s);
        return own(PyTuple_Pack(2, first.get(), latest.get()));
    });
}

PyMethodDef kMethods[] = {
    {"covered_years", covered_years, METH_NOARGS,
     "covered_years()\n--\n\n"
     "(first covered year, latest stored year): the years the stored holiday list\n"
     "covers, the latest read through the core's holiday loader now; None for the\n"
     "latest when that list cannot be read or is empty."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_native(PyObject* module) {
    NativeState* s = new (std::nothrow) NativeState();
    if (!s) {
        PyErr_NoMemory();
        return -1;
    }
    native_slot(module) = s;
    // The core binds the datetime C API the day index relies on.
    s->core = PyImport_ImportModule("tradecal.tradecal");
    if (!s->core) return -1;
    if (PyModule_AddStringConstant(module, "KEY_VARIABLE", kKeyVariable) < 0) return -1;
    if (PyModule_AddStringConstant(module, "KEY_FILE", kKeyFile) < 0) return -1;
    return 0;
}

int traverse_native(PyObject* module, visitproc visit, void* arg) {
    if (NativeState* s = native_slot(module)) Py_VISIT(s->core);
    return 0;
}

int clear_native(PyObject* module) {
    if (NativeState* s = native_slot(module)) Py_CLEAR(s->core);
    return 0;
}

void free_native(void* module) {
    NativeState*& s = native_slot(static_cast<PyObject*>(module));
    if (!s) return;
    Py_CLEAR(s->core);
    delete s;
    s = nullptr;
}

PyModuleDef_Slot kNativeSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_native)},
    {0, nullptr},
};

PyModuleDef kNativeModule = {
    PyModuleDef_HEAD_INIT,
    "tradecal._native",
    "The stored years and the trading-day kernels behind tradecal.days.",
    sizeof(NativeState*),
    kMethods,
    kNativeSlots,
    traverse_native,
    clear_native,
    free_native,
};

}  // namespace

}  // namespace tc

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&tc::kNativeModule); }
