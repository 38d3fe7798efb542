// What the functions of tradecal._native share: the module's state, the
// columns they read and write a block at a time, and the run of a loop over
// the rows of a call, natively without the interpreter's lock or by the
// general rule with it.
#pragma once

#include "column_io.hpp"
#include "day_kernels.hpp"
#include "stored_days.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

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

// The rows of the answer: every column of length `rows` or 1.
inline void check_rows(Py_ssize_t rows, std::initializer_list<Py_ssize_t> lengths) {
    for (Py_ssize_t n : lengths)
        if (n != rows && n != 1) {
            PyErr_SetString(PyExc_ValueError, "columns of different lengths");
            raise_pending();
        }
}

// An input column as the kernels read it a block at a time: its values,
// their ticks per day and shift, and the scratch its converted rows go to.
class Input {
public:
    Input(PyObject* values, long long ticks_per_day, long long shift) : source_(values) {
        if (ticks_per_day <= 0) {
            PyErr_SetString(PyExc_ValueError, "ticks per day must be positive");
            raise_pending();
        }
        ticks_ = ticks_per_day;
        shift_ = shift;
        scratch_.resize(static_cast<size_t>(std::min(source_.length(), kChunkRows)));
    }
    Py_ssize_t length() const { return source_.length(); }
    // Rows [begin, end), at most kChunkRows; a single value stands for every row.
    kernels::Column block(Py_ssize_t begin, Py_ssize_t end) {
        if (source_.length() == 1) begin = 0, end = 1;
        return {source_.rows(begin, end, scratch_.data()), end - begin, ticks_, shift_};
    }

private:
    Source source_;
    int64_t ticks_, shift_;
    std::vector<int64_t> scratch_;
};

// The answer column, written a block at a time.
template <class T>
class Output {
public:
    explicit Output(PyObject* out) : sink_(out) {
        scratch_.resize(static_cast<size_t>(std::min(sink_.length(), kChunkRows)));
    }
    Py_ssize_t length() const { return sink_.length(); }
    template <class Write>
    void block(Py_ssize_t begin, Py_ssize_t end, Write&& write) {
        T* rows = sink_.rows(begin, scratch_.data());
        write(rows);
        sink_.commit(begin, end, rows);
    }

private:
    Sink<T> sink_;
    std::vector<T> scratch_;
};

// Runs `loop(calendar, begin, end, report)` over the rows, a chunk of at
// most kChunkRows at a time (small enough that converted rows stay in the
// cache): natively without the interpreter's lock, a block of chunks per
// release, or by the general rule with it, a chunk at a time.  Between
// blocks and chunks, signal handlers run, and an exception of theirs ends
// the call.
// The end of the step of at most `size` rows from `begin` (< end), without
// forming begin + size, which may not fit.
inline Py_ssize_t step_end(Py_ssize_t begin, Py_ssize_t end, Py_ssize_t size) {
    return end - begin > size ? begin + size : end;
}

template <class Calendar, class Loop>
void for_rows(const Calendar& cal, bool native, Py_ssize_t rows, kernels::Report& report, Loop&& loop) {
    auto chunks = [&](Py_ssize_t begin, Py_ssize_t end) {
        for (Py_ssize_t b = begin; b < end && !report.fault; b = step_end(b, end, kChunkRows)) {
            loop(cal, b, step_end(b, end, kChunkRows), report);
            if (report.fault) report.at += b;
        }
    };
    if (native) {
        for (Py_ssize_t begin = 0; begin < rows && !report.fault; begin = step_end(begin, rows, kBlockRows)) {
            {
                WithoutGil released;
                chunks(begin, step_end(begin, rows, kBlockRows));
            }
            check_signals();
        }
    } else {
        // The general rule costs microseconds a row.
        for (Py_ssize_t begin = 0; begin < rows && !report.fault; begin = step_end(begin, rows, kChunkRows)) {
            chunks(begin, step_end(begin, rows, kChunkRows));
            check_signals();
        }
    }
}

// (uncovered, fault, row, latest stored year, earliest answer, latest
// answer, least sure), the answers in days after 1970-01-01 (None when none
// was), the least sure rank of the provisional days they rest on (0: none).
inline Ref report_of(const kernels::Report& report, int latest_year) {
    auto answered = [&](int64_t day) {
        return report.earliest > report.latest ? Ref::borrow(Py_None)
                                               : own(PyLong_FromLongLong(day - kernels::kUnixEpoch));
    };
    Ref earliest = answered(report.earliest), latest = answered(report.latest);
    return own(Py_BuildValue("(OiniOOi)", report.uncovered ? Py_True : Py_False, static_cast<int>(report.fault),
                             report.at, latest_year, earliest.get(), latest.get(), report.least_sure));
}

// Runs `loop(calendar, begin, end, report)` over the rows of this call's
// trading days, the `provisional` tuple's closed days taken out (see
// for_rows).  Returns report_of's tuple.
template <class Loop>
Ref run_blocks(PyObject* module, PyObject* provisional_given, Py_ssize_t rows, Loop&& loop) {
    NativeState& s = native_state(module);
    Stored stored = Stored::load(s, provisional_given);
    kernels::Report report;
    report.provisional = stored.provisional.get();
    if (stored.snapshot) {
        for_rows(*stored.snapshot, true, rows, report, loop);
    } else {
        StoredRule rule = stored.rule();
        for_rows(rule, false, rows, report, loop);
    }
    return report_of(report, stored.latest_year);
}

}  // namespace tc
