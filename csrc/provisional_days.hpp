// The provisional days the kernels take from Python: the days after the
// stored years that are expected to close (taken out of the trading days),
// and how sure each day of those years is, so that a call reports the least
// sure class among the days its answers rest on.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tc {

// Day ordinals, ascending.
using ClosedDays = std::vector<int64_t>;

// The day ordinals of a buffer of int64 days after 1970-01-01, ascending and
// within the years 1-9999 (ValueError else).
ClosedDays closed_days(PyObject* obj);

class ProvisionalDays {
public:
    static constexpr int kClasses = 4;  // ranks 1 (most sure) to 4

    // Read from the (closed, first, ranks) tuple of tradecal.provisional:
    // the closed days, the first day of the provisional years (days after
    // 1970-01-01) and one rank byte a day from it.  None: no provisional days.
    static ProvisionalDays from(PyObject* given);

    // Whether the latest stored year reaches the span: a year stored since
    // the caller looked is the stored list's alone.
    bool stored_by(int latest_year) const;

    const ClosedDays& closed() const { return closed_; }
    bool holds(int64_t day) const { return day >= first_ && day <= last_; }
    // The least sure rank among the days from a to b (0: none of them is provisional).
    int rank(int64_t a, int64_t b) const {
        a = std::max(a, first_);
        b = std::min(b, last_);
        if (a > b) return 0;
        for (int c = kClasses; c >= 1; --c) {
            const std::vector<int32_t>& before = before_[c - 1];
            if (before[b - first_ + 1] > before[a - first_]) return c;
        }
        return 0;
    }

private:
    ClosedDays closed_;
    int64_t first_ = 1, last_ = 0;
    // For each rank, the days of it before each day of the span (and the day after it).
    std::array<std::vector<int32_t>, kClasses> before_;
};

}  // namespace tc
