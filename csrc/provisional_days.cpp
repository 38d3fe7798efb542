#include "provisional_days.hpp"

#include "civil.hpp"
#include "day_kernels.hpp"
#include "pyref.hpp"

namespace tc {

ClosedDays closed_days(PyObject* obj) {
    Py_buffer view;
    check(PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE));
    ClosedDays closed;
    bool ordered = view.len % 8 == 0;
    for (Py_ssize_t i = 0; ordered && i < view.len / 8; ++i) {
        int64_t day = static_cast<const int64_t*>(view.buf)[i] + kernels::kUnixEpoch;
        ordered = kernels::in_years(day) && (closed.empty() || day > closed.back());
        closed.push_back(day);
    }
    PyBuffer_Release(&view);
    if (!ordered) {
        PyErr_SetString(PyExc_ValueError, "closed days must be int64 days, ascending, of the years 1-9999");
        raise_pending();
    }
    return closed;
}

ProvisionalDays ProvisionalDays::from(PyObject* given) {
    ProvisionalDays p;
    if (given == Py_None) return p;
    if (!PyTuple_Check(given)) {
        PyErr_SetString(PyExc_TypeError, "provisional days must be None or a (closed, first, ranks) tuple");
        raise_pending();
    }
    PyObject *closed, *ranks;
    long long first;
    if (!PyArg_ParseTuple(given, "OLO:provisional", &closed, &first, &ranks)) raise_pending();
    p.closed_ = closed_days(closed);
    Py_buffer view;
    check(PyObject_GetBuffer(ranks, &view, PyBUF_SIMPLE));
    const auto* bytes = static_cast<const uint8_t*>(view.buf);
    int64_t start = first + kernels::kUnixEpoch;
    bool valid = kernels::in_years(start) && kernels::in_years(start + view.len - 1) &&
                 std::all_of(bytes, bytes + view.len, [](uint8_t c) { return c >= 1 && c <= kClasses; }) &&
                 std::all_of(p.closed_.begin(), p.closed_.end(),
                             [&](int64_t day) { return day >= start && day < start + view.len; });
    if (valid && view.len > 0) {
        p.first_ = start;
        p.last_ = start + view.len - 1;
        for (int c = 1; c <= kClasses; ++c) {
            std::vector<int32_t>& before = p.before_[c - 1];
            before.assign(static_cast<size_t>(view.len) + 1, 0);
            for (Py_ssize_t i = 0; i < view.len; ++i) before[i + 1] = before[i] + (bytes[i] == c);
        }
    }
    PyBuffer_Release(&view);
    if (!valid) {
        PyErr_SetString(PyExc_ValueError, "provisional ranks must be 1-4, one a day within the years 1-9999, "
                                          "and hold the closed days");
        raise_pending();
    }
    return p;
}

bool ProvisionalDays::stored_by(int latest_year) const {
    return last_ >= first_ && civil::year_of_ordinal(static_cast<int>(first_)) <= latest_year;
}

}  // namespace tc
