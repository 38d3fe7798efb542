// The loops of tradecal.expiries: the expiry days of a product's scheduled
// days over a calendar, and the next expiry of each day of a column (or the
// trading days to it).  Written once for any calendar, as day_kernels.hpp.
#pragma once

#include "day_kernels.hpp"

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tc {

// expiry_days(scheduled, excluded, out, /) and next_expiry(...): the
// functions of tradecal._native (contracts in their docstrings).
PyObject* expiry_days(PyObject* module, PyObject* args);
PyObject* next_expiry(PyObject* module, PyObject* args);
extern const char* const kExpiryDaysDoc;
extern const char* const kNextExpiryDoc;

namespace kernels {

// Sorted ordinals of trading days that host no expiry (a Muhurat-only day, a
// short special session).
struct Excluded {
    const int64_t* days;
    Py_ssize_t length;

    bool has(int64_t day) const { return std::binary_search(days, days + length, day); }
};

// The day an expiry scheduled on `day` falls on: the day itself, else the
// nearest day before it that trades and hosts expiries; 0 when none does
// within the years 1-9999.
template <class Calendar>
int64_t expiry_day(const Calendar& cal, const Excluded& excluded, int64_t day) {
    while (day >= 1 && !(cal.trading(day) && !excluded.has(day))) day = cal.move(day - 1, -1, 0);
    return day >= 1 ? day : 0;
}

// The expiry day of every scheduled ordinal of rows [0, n), as ordinals.
template <class Calendar>
void expiry_days(const Calendar& cal, const int64_t* scheduled, Py_ssize_t n, const Excluded& excluded, int64_t* out,
                 Report& r) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!in_years(scheduled[i])) return void(r.failed(kOutsideYears, i));
        int64_t day = expiry_day(cal, excluded, scheduled[i]);
        if (!day) return void(r.failed(kBeyondYears, i));
        r.judge(cal, day);
        r.judge(cal, scheduled[i]);
        r.rests_on(day, scheduled[i]);
        out[i] = day;
    }
}

// The next expiry of the days of a column, asked of the expiries of the
// ascending `scheduled` ordinals: none before `since`; from `first_exact`
// on, the scheduled days answer every day up to their last expiry, and
// beyond it too unless later expiries exist (`open_after`).  A day they do
// not answer for fails with kRanOut, so that the caller hands in more.
// `count`: answer the trading days after the day up to its expiry.  The
// `nth` expiry on or after the day is asked (1 the nearest), of every row
// alike or, with `nth_column`, each row's own.
class NextExpiry {
public:
    NextExpiry(const int64_t* scheduled, Py_ssize_t n, Excluded excluded, int64_t since, int64_t first_exact,
               bool open_after, bool count, Py_ssize_t rows)
        : scheduled_(scheduled), n_(n), excluded_(excluded), since_(since), first_exact_(first_exact),
          open_after_(open_after), count_(count), rows_(rows) {}

    // Rows [0, n) of `in` into `out` (SAFETY: `out` holds n items, `in` has
    // n items or one, as the caller's blocks are cut, and `nth` n items with
    // `nth_column`, else one).
    template <class Calendar>
    void rows(const Calendar& cal, const Column& in, int64_t* out, Py_ssize_t n, const int64_t* nth,
              bool nth_column, Report& r) {
        if (!ready_ && !prepare(cal, r)) return;
        for (Py_ssize_t i = 0; i < n; ++i) {
            int64_t day;
            if (!input_day(cal, in, i, day, r)) return;
            // a missing day has a missing answer, a count too
            if (day == kMissing) {
                out[i] = kNaT;
                continue;
            }
            int64_t ahead = nth[nth_column ? i : 0] - 1;  // expiries after the nearest
            if (ahead < 0) return void(r.failed(kNoStep, i));
            int64_t expiry = 0;  // none
            Py_ssize_t k = 0;    // its scheduled day's
            if (day >= since_) {
                if (day < first_exact_ || (open_after_ && day > last_)) return void(r.failed(kRanOut, i));
                if (day <= last_) {
                    k = table_.empty() ? std::lower_bound(days_.begin(), days_.end(), day) - days_.begin()
                                       : table_[day - table_first_];
                    if (ahead < n_ - k) {
                        k += static_cast<Py_ssize_t>(ahead);
                        expiry = days_[k];
                    } else if (open_after_) {
                        return void(r.failed(kRanOut, i));
                    }
                }
            }
            if (!expiry) {
                if (count_) return void(r.failed(kNoExpiry, i));
                out[i] = kNaT;
                continue;
            }
            if (count_) {
                r.judge(cal, expiry);
                out[i] = cal.count(day + 1, expiry);
            } else if (!put_day(cal, expiry, out, i, r)) {
                return;
            }
            // The answer rests on every day up to the scheduled day, which moved it there.
            r.rests_on(day, std::max(expiry, scheduled_[k]));
        }
    }

private:
    const int64_t* scheduled_;
    Py_ssize_t n_;
    Excluded excluded_;
    int64_t since_, first_exact_;
    bool open_after_, count_;
    Py_ssize_t rows_;
    bool ready_ = false;
    std::vector<int64_t> days_;   // the expiry days, ascending
    int64_t last_ = 0;            // the last of them (0: none)
    std::vector<Py_ssize_t> table_;  // the expiry (its index) of each day from table_first_ to last_
    int64_t table_first_ = 0;

    // The expiry days over this call's calendar, and, when their span is no
    // longer than the column, the table of every day's expiry: one lookup a row.
    template <class Calendar>
    bool prepare(const Calendar& cal, Report& r) {
        days_.resize(static_cast<size_t>(n_));
        for (Py_ssize_t k = 0; k < n_; ++k) {
            // The latest hosting day on or before a later scheduled day is no
            // earlier: the days ascend, as lower_bound needs.
            days_[k] = expiry_day(cal, excluded_, scheduled_[k]);
            if (!days_[k]) return r.failed(kBeyondYears, 0);
        }
        last_ = days_.empty() ? 0 : days_.back();
        table_first_ = std::max(since_, first_exact_);
        if (last_ >= table_first_ && last_ - table_first_ < rows_) {
            table_.resize(static_cast<size_t>(last_ - table_first_ + 1));
            Py_ssize_t next = 0;
            for (int64_t day = table_first_; day <= last_; ++day) {
                while (days_[next] < day) ++next;
                table_[day - table_first_] = next;
            }
        }
        ready_ = true;
        return true;
    }
};

}  // namespace kernels

}  // namespace tc
