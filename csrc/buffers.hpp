// The buffers tradecal._native's kernels read and write: a Python object's
// contiguous memory, held for the length of a call.
#pragma once

#include "pyref.hpp"

namespace tc {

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

}  // namespace tc
