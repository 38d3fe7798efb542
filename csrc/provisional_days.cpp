/*
 * Turns the provisional-days input from Python into native form. closed_days reads an int64 buffer
 * of day offsets into strictly ascending ordinals. ProvisionalDays::from checks the closed days,
 * the first day and one rank byte per day, then builds per-rank prefix counts for the rank
 * queries. Any bad input sets a Python exception and unwinds through raise_pending.
 */
#include "provisional_days.hpp"

#include "civil.hpp"
#include "column_io.hpp"
#include "day_kernels.hpp"
#include "pyref.hpp"

namespace tc {

ClosedDays closed_days(PyObject* obj) {
    // Through the column intake: an int64 buffer of any byte order and stride, nothing else.
    BufferRows rows(obj, 8, false);
    ClosedDays closed;
    // Sized for one chunk, the widest span that rows() is asked to read at a time.
    std::vector<int64_t> scratch(static_cast<size_t>(std::min(rows.length(), kChunkRows)));
    bool ordered = true;
    for (Py_ssize_t begin = 0; ordered && begin < rows.length(); begin += kChunkRows) {
        Py_ssize_t end = std::min(begin + kChunkRows, rows.length());
        const int64_t* chunk = rows.rows(begin, end, scratch.data());
        for (Py_ssize_t i = 0; ordered && i < end - begin; ++i) {
            int64_t day = chunk[i] + kernels::kUnixEpoch;
            // The check is strict, so a repeated day such as 5, 5 fails like a descending one.
            ordered = kernels::in_years(day) && (closed.empty() || day > closed.back());
            closed.push_back(day);
        }
    }
    if (!ordered) {
        PyErr_SetString(PyExc_ValueError, "closed days must be int64 days, ascending, of the years 1-9999");
        raise_pending();
    }
    return closed;
}

ProvisionalDays ProvisionalDays::from(PyObject* given) {
    ProvisionalDays p;
    // The defaults first_ = 1 and last_ = 0 make an empty span, so holds() is false and rank()
    // returns 0.
    if (given == Py_None) return p;
    if (!PyTuple_Check(given)) {
        PyErr_SetString(PyExc_TypeError, "provisional days must be None or a (closed, first, ranks) tuple");
        raise_pending();
    }
    PyObject *closed, *ranks;
    long long first;
    if (!PyArg_ParseTuple(given, "OLO:provisional", &closed, &first, &ranks)) raise_pending();
    p.closed_ = closed_days(closed);
    // A byte a day, read through the intake in any stride; a buffer of wider items is refused.
    BufferRows bytes(ranks, 1, false);
    Py_ssize_t days = bytes.length();
    int64_t start = first + kernels::kUnixEpoch;
    // With zero rank bytes this passes only when closed is empty, and the span then stays empty.
    bool valid = kernels::in_years(start) && kernels::in_years(start + days - 1) &&
                 std::all_of(p.closed_.begin(), p.closed_.end(),
                             [&](int64_t day) { return day >= start && day < start + days; });
    for (Py_ssize_t i = 0; valid && i < days; ++i) valid = bytes.byte(i) >= 1 && bytes.byte(i) <= kClasses;
    if (valid && days > 0) {
        p.first_ = start;
        p.last_ = start + days - 1;
        for (int c = 1; c <= kClasses; ++c) {
            std::vector<int32_t>& before = p.before_[c - 1];
            before.assign(static_cast<size_t>(days) + 1, 0);
            // before[i] counts the days of rank c among the first i days; ranks 1,3,3 give 0,0,1,2
            // for c = 3.
            for (Py_ssize_t i = 0; i < days; ++i) before[i + 1] = before[i] + (bytes.byte(i) == c);
        }
    }
    if (!valid) {
        PyErr_SetString(PyExc_ValueError, "provisional ranks must be 1-4, one a day within the years 1-9999, "
                                          "and hold the closed days");
        raise_pending();
    }
    return p;
}

bool ProvisionalDays::stored_by(int latest_year) const {
    // The span must be non-empty and its first year at or before latest_year.
    return last_ >= first_ && civil::year_of_ordinal(static_cast<int>(first_)) <= latest_year;
}

}  // namespace tc
