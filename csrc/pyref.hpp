// Owning references and the error discipline of the core module.
//
// A C++ exception of type PyErrorSet means "a Python exception is set"; it
// unwinds to the function boundary (`boundary`), where it becomes a NULL
// return.  Every owned reference lives in a Ref, so no unwinding path leaks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

// What both modules of the library support, declared in their slots: the
// main interpreter alone (the Fernet cipher comes from a package that cannot
// load in another one), with its GIL.  Before 3.12 the modules' exec
// functions refuse another interpreter themselves (refuse_subinterpreter).
#if PY_VERSION_HEX >= 0x030D0000
#define TC_INTERPRETER_SLOTS                                                                     \
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED}, {Py_mod_gil, Py_MOD_GIL_USED},
#elif PY_VERSION_HEX >= 0x030C0000
#define TC_INTERPRETER_SLOTS {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#else
#define TC_INTERPRETER_SLOTS
#endif

namespace tc {

struct PyErrorSet {};

[[noreturn]] inline void raise_pending() { throw PyErrorSet{}; }

class Ref {
public:
    Ref() = default;
    Ref(const Ref& other) : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    static Ref steal(PyObject* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return steal(p);
    }

    PyObject* get() const { return p_; }
    PyObject* release() {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Takes ownership of a new reference returned by the C API; NULL means an error is set.
inline Ref own(PyObject* p) {
    if (!p) raise_pending();
    return Ref::steal(p);
}

inline int check(int status) {
    if (status < 0) raise_pending();
    return status;
}

inline bool truth(PyObject* o) { return check(PyObject_IsTrue(o)) != 0; }

// The truth of an object of a built-in type, read without running any
// Python code; false (and `value` untouched) for any other object, whose
// __bool__ or __len__ may run code.
inline bool quiet_truth(PyObject* o, bool& value) {
    PyTypeObject* t = Py_TYPE(o);
    if (t == &PyBool_Type || o == Py_None || t == &PyLong_Type || t == &PyFloat_Type || t == &PyUnicode_Type ||
        t == &PyBytes_Type || t == &PyList_Type || t == &PyTuple_Type || t == &PyDict_Type) {
        value = PyObject_IsTrue(o) != 0;  // cannot fail for these types
        return true;
    }
    return false;
}

inline bool rich_bool(PyObject* a, PyObject* b, int op) {
    Ref r = own(PyObject_RichCompare(a, b, op));
    return truth(r.get());
}

// Runs the handlers of signals that arrived, as the interpreter does between
// the steps of a loop; a handler's exception ends the call.
inline void check_signals() { check(PyErr_CheckSignals()); }

// The next item of an iterator as a `for` loop takes it: empty at the end.
// Signals are handled first, so a loop of any length can be interrupted.
inline Ref next_item(PyObject* it) {
    check_signals();
    Ref item = Ref::steal(PyIter_Next(it));
    if (!item && PyErr_Occurred()) raise_pending();
    return item;
}

inline Ref getattr(PyObject* o, PyObject* name) { return own(PyObject_GetAttr(o, name)); }

inline Ref call(PyObject* f, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr) {
    Py_ssize_t total = static_cast<Py_ssize_t>(args.size());
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    return own(PyObject_Vectorcall(f, const_cast<PyObject* const*>(args.begin()), total - nkw, kwnames));
}

inline Ref call_method(PyObject* o, PyObject* name, std::initializer_list<PyObject*> args) {
    Ref f = getattr(o, name);
    return call(f.get(), args);
}

inline Ref new_int(long v) { return own(PyLong_FromLong(v)); }

inline long as_long(PyObject* o) {
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) raise_pending();
    return v;
}

inline Ref new_str(const char* s) { return own(PyUnicode_FromString(s)); }

// An interned str, as attribute names are (a name the module state does not carry).
inline Ref interned(const char* s) { return own(PyUnicode_InternFromString(s)); }

// `item in container`
inline bool contains(PyObject* container, PyObject* item) { return check(PySequence_Contains(container, item)) != 0; }

// ImportError, and true, in any interpreter but the main one: nothing of
// the module has been made or imported yet, so the process stays as it was.
inline bool refuse_subinterpreter(const char* module) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) return false;
    PyErr_Format(PyExc_ImportError, "%s cannot be loaded in a subinterpreter", module);
    return true;
}

// The pending exception, taken from the thread and normalised, with its
// traceback attached; the thread has none pending afterwards.
inline Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Ref::steal(value);
#endif
}

// Makes `exc` (from take_exception) the pending exception again.
inline void restore_exception(Ref exc) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    PyObject* value = exc.release();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value, PyException_GetTraceback(value));
#endif
}

// While alive, the interpreter's lock is released; it is taken back however
// the scope ends, so that an exception thrown meanwhile (an allocation that
// failed) unwinds with the lock held, as setting its error requires.
class WithoutGil {
public:
    WithoutGil() : saved_(PyEval_SaveThread()) {}
    ~WithoutGil() { PyEval_RestoreThread(saved_); }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

private:
    PyThreadState* saved_;
};

// While alive, `exc` is the exception being handled (sys.exc_info()), so a
// new error raised by the handler chains to it as in an except block.
class Handling {
public:
    explicit Handling(PyObject* exc) : saved_(PyErr_GetHandledException()) { PyErr_SetHandledException(exc); }
    ~Handling() {
        PyErr_SetHandledException(saved_);
        Py_XDECREF(saved_);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* saved_;
};

// A fault of the core itself; the sanitizer build stops at it.
inline void internal_error(const char* what) {
#ifdef TRADECAL_CHECKED
    std::fprintf(stderr, "tradecal: internal error: %s\n", what);
    std::abort();
#endif
    PyErr_SetString(PyExc_SystemError, what);
}

// The function boundary: a pending Python error becomes NULL, any other C++
// exception a SystemError with its text, and a NULL result always comes with
// an exception set.
template <class F>
PyObject* boundary(F&& body) noexcept {
    try {
        PyObject* result = body().release();
        if (!result && !PyErr_Occurred()) internal_error("tradecal: a function returned NULL without an exception set");
        return result;
    } catch (const PyErrorSet&) {
        if (!PyErr_Occurred()) internal_error("tradecal: an error was reported without an exception set");
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
        return nullptr;
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "tradecal: unknown C++ exception");
        return nullptr;
    }
}

// A new list that takes over the given references.
inline Ref list_from(std::vector<Ref>& items) {
    Ref lst = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(lst.get(), i, items[i].release());
    return lst;
}

}  // namespace tc
