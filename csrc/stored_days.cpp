#include "stored_days.hpp"

#include "day_index.hpp"

namespace tc {

Ref call_core_loader(NativeState& s, const char* name) {
    Ref key = new_str(name);
    PyObject* loader = PyDict_GetItemWithError(PyModule_GetDict(s.core), key.get());
    if (!loader) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        raise_pending();
    }
    Ref held = Ref::borrow(loader);
    return own(PyObject_CallNoArgs(held.get()));
}

Ref latest_stored_year(NativeState& s) {
    Ref holidays = call_core_loader(s, "__get_holylist");
    if (holiday_index.refresh(holidays.get()) && holiday_index.native) {
        if (holiday_index.items.empty()) return Ref::borrow(Py_None);
        return new_int(holiday_index.max_year);
    }
    // As the core reckons it: max(holidays).year, any failure meaning "cannot be read".
    PyObject* max_fn = PyDict_GetItemString(PyEval_GetBuiltins(), "max");
    Ref latest = max_fn ? Ref::steal(PyObject_CallOneArg(max_fn, holidays.get())) : Ref();
    Ref year = latest ? Ref::steal(PyObject_GetAttrString(latest.get(), "year")) : Ref();
    if (year && PyLong_Check(year.get())) return year;
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) raise_pending();
    PyErr_Clear();
    return Ref::borrow(Py_None);
}

}  // namespace tc
