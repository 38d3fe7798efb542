// What the functions of tradecal._native share: the module's state, the
// buffers of the columns they read and write, and the checks of their rows.
#pragma once

#include "day_kernels.hpp"
#include "stored_days.hpp"

#include <initializer_list>

namespace tc {

inline NativeState*& native_slot(PyObject* module) { return *static_cast<NativeState**>(PyModule_GetState(module)); }

inline NativeState& native_state(PyObject* module) {
    NativeState* s = native_slot(module);
    if (!s || !s->core) {
        PyErr_SetString(PyExc_SystemError, "tradecal._native: the module's state has been cleared");
        raise_pending();
    }
    return *s;
}

// A contiguous buffer of `itemsize`-byte items, released at scope exit.
class Items {
public:
    Items(PyObject* obj, size_t itemsize, bool writable) {
        check(PyObject_GetBuffer(obj, &view_, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE));
        if (view_.len % static_cast<Py_ssize_t>(itemsize)) {
            PyBuffer_Release(&view_);
            PyErr_Format(PyExc_ValueError, "a buffer of %zu-byte items expected", itemsize);
            raise_pending();
        }
        length_ = view_.len / static_cast<Py_ssize_t>(itemsize);
    }
    ~Items() { PyBuffer_Release(&view_); }
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    template <class T>
    T* data() const { return static_cast<T*>(view_.buf); }
    Py_ssize_t length() const { return length_; }

private:
    Py_buffer view_{};
    Py_ssize_t length_ = 0;
};

inline kernels::Column column_of(const Items& raw, long long ticks_per_day, long long shift) {
    if (ticks_per_day <= 0) {
        PyErr_SetString(PyExc_ValueError, "ticks per day must be positive");
        raise_pending();
    }
    return {raw.data<int64_t>(), raw.length(), ticks_per_day, shift};
}

// The rows of the answer: every column of length `rows` or 1.
inline void check_rows(Py_ssize_t rows, std::initializer_list<Py_ssize_t> lengths) {
    for (Py_ssize_t n : lengths)
        if (n != rows && n != 1) {
            PyErr_SetString(PyExc_ValueError, "columns of different lengths");
            raise_pending();
        }
}

}  // namespace tc
