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
    while (day >= 1 && !(cal.trading(day) && !excluded.has(day))) day = cal.roll(day - 1, -1);
    return day >= 1 ? day : 0;
}

// The expiry day of every scheduled ordinal, as ordinals (SAFETY: `out` holds
// n items, as the caller checked).
template <class Calendar>
void expiry_days(const Calendar& cal, const int64_t* scheduled, Py_ssize_t n, const Excluded& excluded, int64_t* out,
                 Report& r) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!in_years(scheduled[i])) return void(r.failed(kOutsideYears, i));
        int64_t day = expiry_day(cal, excluded, scheduled[i]);
        if (!day) return void(r.failed(kBeyondYears, i));
        if (!cal.covered(day) || !cal.covered(scheduled[i])) r.uncovered = true;
        out[i] = day;
    }
}

// What next_expiry() is asked: the expiries' scheduled ordinals (ascending),
// the days without an expiry before `since`, the first day `first_exact`
// the scheduled days answer for exactly, and whether later expiries exist
// beyond the last one handed in.
struct ExpiryQuestion {
    const int64_t* scheduled;
    Py_ssize_t n;
    Excluded excluded;
    int64_t since, first_exact;
    bool open_after;
    bool count;  // answer the trading days to the expiry, not its day
};

constexpr int64_t kNone = kNaT;  // no expiry on or after a day: NaT among the days

// The answer for one day: the expiry's day after 1970-01-01, or the trading
// days after `day` up to it; kNone without one.
template <class Calendar>
int64_t expiry_answer(const Calendar& cal, const std::vector<int64_t>& days, const ExpiryQuestion& q, int64_t day,
                      Report& r) {
    if (day < q.since) return kNone;
    auto found = std::lower_bound(days.begin(), days.end(), day);
    if (found == days.end()) return kNone;
    if (!cal.covered(*found)) r.uncovered = true;
    return q.count ? cal.count(day + 1, *found) : *found - kUnixEpoch;
}

// Writes the answer of every row of `in` into `out` (SAFETY: `out` holds
// `rows` items and `in` has `rows` items or one, as the caller checked).
// A day whose answer lies beyond the expiries handed in fails with kRanOut,
// so that the caller hands in more.
template <class Calendar>
void next_expiry(const Calendar& cal, const Column& in, const ExpiryQuestion& q, int64_t* out, Py_ssize_t rows,
                 Report& r) {
    std::vector<int64_t> days(static_cast<size_t>(q.n));
    for (Py_ssize_t k = 0; k < q.n; ++k) {
        days[k] = expiry_day(cal, q.excluded, q.scheduled[k]);
        // The latest hosting day on or before a later scheduled day is no
        // earlier: the days ascend, as lower_bound needs.
        if (!days[k]) return void(r.failed(kBeyondYears, 0));
    }
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (Py_ssize_t i = 0; i < in.length; ++i) {
        int64_t day;
        if (!input_day(cal, in, i, day, r)) return;
        if (day == kMissing) continue;
        bool before = day >= q.since && day < q.first_exact;
        bool after = q.open_after && (days.empty() || day > days.back());
        if (before || after) return void(r.failed(kRanOut, i));
        lo = std::min(lo, day);
        hi = std::max(hi, day);
    }
    // Days in a span no longer than the column take their answers from a
    // table of the span: one lookup a row.
    std::vector<int64_t> table;
    if (lo <= hi && hi - lo < rows) {
        table.resize(static_cast<size_t>(hi - lo + 1));
        for (int64_t day = lo; day <= hi; ++day) table[day - lo] = expiry_answer(cal, days, q, day, r);
    }
    for (Py_ssize_t i = 0; i < rows; ++i) {
        int64_t day = in.day(i);
        if (day == kMissing) {
            if (q.count) return void(r.failed(kNotATime, i));
            out[i] = kNaT;
            continue;
        }
        int64_t answer = table.empty() ? expiry_answer(cal, days, q, day, r) : table[day - lo];
        if (q.count && answer == kNone) return void(r.failed(kNoExpiry, i));
        out[i] = answer;  // kNone is NaT
    }
}

}  // namespace kernels

}  // namespace tc
