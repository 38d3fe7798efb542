// The loops of tradecal.days over columns of raw date values (the int64
// ticks of numpy's datetime64), written once for any calendar: the native
// snapshot (TradingDays, run without the interpreter's lock) or the stored
// rule judged through Python (StoredRule).  A calendar answers trading(),
// covered(), move() (a roll, then a shift) and count() on day ordinals.
#pragma once

#include "civil.hpp"
#include "provisional_days.hpp"

#include <Python.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tc::kernels {

// numpy's not-a-time; also a null count, and a null count of steps (no count is this low)
constexpr int64_t kNaT = INT64_MIN;
constexpr int64_t kUnixEpoch = 719163;    // ordinal of 1970-01-01
constexpr int64_t kMissing = INT64_MIN;   // a day() of NaT
constexpr int64_t kInvalid = INT64_MAX;   // a day() outside the years 1-9999
// Further than any two days of the years 1-9999 lie apart.
constexpr int64_t kMaxSteps = civil::kMaxOrdinal;

// The values of a column: day = floor((raw + shift) / ticks_per_day) days
// after 1970-01-01.  A column of length 1 stands for every row.
struct Column {
    const int64_t* raw;
    Py_ssize_t length;
    int64_t ticks_per_day;
    int64_t shift;

    int64_t value(Py_ssize_t i) const { return raw[length == 1 ? 0 : i]; }
    int64_t day(Py_ssize_t i) const {
        int64_t v = value(i);
        if (v == kNaT) return kMissing;
        int64_t t;
        if (__builtin_add_overflow(v, shift, &t)) return kInvalid;
        // Day units (the common case) skip the division.
        int64_t days = ticks_per_day == 1 ? t : t / ticks_per_day - (t % ticks_per_day < 0);
        // Judged before the epoch is added, which could overflow.
        if (days < 1 - kUnixEpoch || days > civil::kMaxOrdinal - kUnixEpoch) return kInvalid;
        return days + kUnixEpoch;
    }
};

enum Fault : int {
    kNoFault = 0,
    kOutsideYears = 1,   // an input outside the years 1-9999
    kBeyondYears = 2,    // an answer outside them
    kNoStep = 4,         // a count of days on below one
    kRanOut = 5,         // a day beyond the expiries handed in, which do not end there
    kNoExpiry = 6,       // a day with no expiry on or after it, where a count is asked
};

struct Report {
    // some day, given or answered, lies outside the covered years and the provisional ones
    bool uncovered = false;
    Fault fault = kNoFault;
    Py_ssize_t at = -1;      // row of the fault
    int64_t earliest = INT64_MAX, latest = INT64_MIN;  // the days answered (ordinals)
    const ProvisionalDays* provisional = nullptr;  // the days answered from the provisional facts
    int least_sure = 0;      // the least sure rank among the provisional days answers rest on (0: none)

    bool failed(Fault f, Py_ssize_t row) {
        fault = f;
        at = row;
        return false;
    }

    // A day given or answered, judged against the covered and the provisional
    // years: an answer rests on the days it is given, as on those it answers.
    template <class Calendar>
    void judge(const Calendar& cal, int64_t day) {
        if (cal.covered(day)) return;
        if (provisional && provisional->holds(day))
            least_sure = std::max(least_sure, provisional->rank(day, day));
        else
            uncovered = true;
    }
    // An answer rests on the days from a to b (either order).
    void rests_on(int64_t a, int64_t b) {
        if (provisional) least_sure = std::max(least_sure, a <= b ? provisional->rank(a, b) : provisional->rank(b, a));
    }
};

inline bool in_years(int64_t day) { return day >= 1 && day <= civil::kMaxOrdinal; }

// The ordinal of row i of `in`, false (and the report filled) when there is none.
template <class Calendar>
bool input_day(const Calendar& cal, const Column& in, Py_ssize_t i, int64_t& day, Report& r) {
    day = in.day(i);
    if (day == kInvalid) return r.failed(kOutsideYears, i);
    if (day != kMissing) r.judge(cal, day);
    return true;
}

// An answer day written as days after 1970-01-01; an answer beyond the
// covered years is reported as an input beyond them is.
template <class Calendar>
bool put_day(const Calendar& cal, int64_t day, int64_t* out, Py_ssize_t i, Report& r) {
    if (!in_years(day)) return r.failed(kBeyondYears, i);
    r.judge(cal, day);
    if (day < r.earliest) r.earliest = day;
    if (day > r.latest) r.latest = day;
    out[i] = day - kUnixEpoch;
    return true;
}

template <class Calendar>
void is_trading(const Calendar& cal, const Column& in, uint8_t* out, Py_ssize_t n, Report& r) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int64_t day;
        if (!input_day(cal, in, i, day, r)) return;
        out[i] = day != kMissing && cal.trading(day);
        if (day != kMissing) r.rests_on(day, day);
    }
}

// roll(), then `steps` trading days on (steps NULL: roll alone).
template <class Calendar>
void move(const Calendar& cal, const Column& in, const Column* steps, int direction, int64_t* out, Py_ssize_t n,
          Report& r) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int64_t day;
        if (!input_day(cal, in, i, day, r)) return;
        if (day == kMissing) {
            out[i] = kNaT;
            continue;
        }
        int64_t k = steps ? steps->value(i) : 0;
        if (k == kNaT) {
            out[i] = kNaT;
            continue;
        }
        if (k > kMaxSteps || k < -kMaxSteps) return void(r.failed(kBeyondYears, i));
        int64_t answer = cal.move(day, direction, k);
        if (!put_day(cal, answer, out, i, r)) return;
        r.rests_on(day, answer);
    }
}

template <class Calendar>
void count(const Calendar& cal, const Column& first, const Column& last, int64_t* out, Py_ssize_t n, Report& r) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int64_t a, b;
        if (!input_day(cal, first, i, a, r) || !input_day(cal, last, i, b, r)) return;
        if (a == kMissing || b == kMissing) {
            out[i] = kNaT;
            continue;
        }
        out[i] = cal.count(a, b);
        if (a <= b) r.rests_on(a, b);
    }
}

}  // namespace tc::kernels
