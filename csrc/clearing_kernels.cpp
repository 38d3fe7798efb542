/*
 * Carries out the three clearing-calendar entry points: a clearing test per day, the k-th clearing
 * day after a day, and a count of clearing days over a span. Each parses its arguments, then run
 * validates the known years, loads the stored lists and picks a calendar. With a trading snapshot
 * it uses a ClearingDays bitmap cached in the module state. Otherwise it uses a ClearingRule over
 * the Python rule. for_rows then drives the row loop over blocks with that calendar. Along the
 * way, every day read or answered is noted in UnknownYears, and those years are appended to the
 * trading-day report.
 */
#include "clearing_kernels.hpp"

#include "civil.hpp"
#include "clearing_days.hpp"
#include "day_kernels.hpp"
#include "native_calls.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace tc {

namespace {

using kernels::Column;
using kernels::Report;

// The years of the days a call reads or answers, outside the years whose
// closed days are known.  A day near the known years is marked in a bitmap
// of days (a shift and an or, whatever order the rows come in), and its
// year reckoned once at the end; a far day or a long span marks its years.
class UnknownYears {
public:
    // window_first_ starts kMargin years before the first known year, but never before year 1. For
    // first_known 2000 it is 1952-01-01 and spans 65536 days, cut at kMaxOrdinal + 1.
    UnknownYears(int first_known, int last_known)
        : first_known_(first_known), last_known_(last_known),
          first_(civil::to_ordinal(first_known, 1, 1)), last_(civil::to_ordinal(last_known, 12, 31)),
          window_first_(civil::to_ordinal(std::max(1, first_known - kMargin), 1, 1)),
          window_end_(std::min<int64_t>(window_first_ + 64 * kWindowWords, civil::kMaxOrdinal + 1)) {}

    // The days `from` to `to` (ordinals within the years 1-9999, from <= to).
    void note(int64_t from, int64_t to) {
        // A span wholly inside the known years marks nothing.
        if (from >= first_ && to <= last_) return;
        // Within a year of each other, the years of the two ends are all the span's.
        if (to - from <= 366 && from >= window_first_ && to < window_end_) {
            mark_day(from);
            mark_day(to);
        } else {
            // Spans longer than 366 days, or ends outside the window, mark the whole run of years
            // at once, so the bitmap of days never takes an index beyond its last word.
            mark_years(civil::year_of_ordinal(static_cast<int>(from)), civil::year_of_ordinal(static_cast<int>(to)));
        }
    }

    // Converts the day bits into years, then lists, in ascending order, each marked year outside
    // first_known-last_known as a Python int.
    Ref list() {
        // The marked days' years: a year found, the rest of it is skipped.
        for (int64_t day = window_first_; day < window_end_; ++day) {
            // off is the day's bit position: word off / 64, bit off % 64; shifting drops the bits
            // of days already passed.
            int64_t off = day - window_first_;
            uint64_t word = days_[off / 64] >> (off % 64);
            if (!word) {
                // With nothing left in this word, the loop's ++day lands on the first day of the
                // next word.
                day += 63 - off % 64;
                continue;
            }
            // ctz gives the distance to the next marked day, so the scan jumps straight to it.
            day += __builtin_ctzll(word);
            int year = civil::year_of_ordinal(static_cast<int>(day));
            mark_years(year, year);
            // Jumping to 31 December lets the loop's ++day resume at the next year's first day, so
            // each year is looked up once however many of its days are marked.
            day = civil::to_ordinal(year, 12, 31);
        }
        Ref out = own(PyList_New(0));
        for (int y = 1; y <= 9999; ++y)
            if ((y < first_known_ || y > last_known_) && (years_[y / 64] >> (y % 64) & 1))
                check(PyList_Append(out.get(), new_int(y).get()));
        return out;
    }

private:
    static constexpr int kMargin = 48;          // years before the known ones in the bitmap of days
    static constexpr int kWindowWords = 1024;   // its size: about 179 years

    void mark_day(int64_t day) {
        int64_t off = day - window_first_;
        days_[off / 64] |= uint64_t{1} << (off % 64);
    }

    // The years a to b, a word of years at a time.
    void mark_years(int a, int b) {
        // Years a to b are set as a mask per 64-bit word. For a = 60, b = 70: first bits 60-63 of
        // word 0, then bits 0-6 of word 1 (years 64-70).
        for (int y = a; y <= b;) {
            int bit = y % 64, upto = std::min(b, y - bit + 63);
            // A full word is written as all ones, because shifting a 64-bit one by 64 is
            // undefined.
            uint64_t span = upto - y == 63 ? ~uint64_t{0} : ((uint64_t{1} << (upto - y + 1)) - 1) << bit;
            years_[y / 64] |= span;
            y = upto + 1;
        }
    }

    int first_known_, last_known_;
    int64_t first_, last_, window_first_, window_end_;
    uint64_t days_[kWindowWords] = {};
    uint64_t years_[10000 / 64 + 1] = {};
};

template <class Calendar>
void clearing_loop(const Calendar& cal, const Column& in, uint8_t* out, Py_ssize_t n, Report& r, UnknownYears& unknown) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int64_t day;
        // When input_day returns false the loop stops, leaving the remaining rows of the block
        // unwritten.
        if (!kernels::input_day(cal, in, i, day, r)) return;
        // A missing day answers 0 and is neither noted nor reported.
        out[i] = day != kernels::kMissing && cal.clearing(day);
        if (day == kernels::kMissing) continue;
        unknown.note(day, day);
        r.rests_on(day, day);
    }
}

template <class Calendar>
void settle_loop(const Calendar& cal, const Column& in, const Column& steps, int64_t* out, Py_ssize_t n, Report& r,
                 UnknownYears& unknown) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int64_t day;
        if (!kernels::input_day(cal, in, i, day, r)) return;
        if (day == kernels::kMissing) {
            out[i] = kernels::kNaT;
            continue;
        }
        // The step count is read as a raw int64 per row, NaT passing through as NaT.
        int64_t k = steps.value(i);
        if (k == kernels::kNaT) {
            out[i] = kernels::kNaT;
            continue;
        }
        // Counts below one and counts above kMaxSteps end the loop and record the fault at this
        // row.
        if (k < 1) return void(r.failed(kernels::kNoStep, i));
        if (k > kernels::kMaxSteps) return void(r.failed(kernels::kBeyondYears, i));
        int64_t answer = cal.after(day, k);
        if (!kernels::put_day(cal, answer, out, i, r)) return;
        // The span from the input day to the answer is noted only once put_day has accepted the
        // answer.
        unknown.note(day, answer);
        r.rests_on(day, answer);
    }
}

template <class Calendar>
void count_loop(const Calendar& cal, const Column& first, const Column& last, int64_t* out, Py_ssize_t n, Report& r,
                UnknownYears& unknown) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int64_t a, b;
        if (!kernels::input_day(cal, first, i, a, r) || !kernels::input_day(cal, last, i, b, r)) return;
        if (a == kernels::kMissing || b == kernels::kMissing) {
            out[i] = kernels::kNaT;
            continue;
        }
        // With a after b the count is 0 (for ClearingRule the loop never runs). Such a row is then
        // skipped, because note and rests_on take spans with from <= to.
        out[i] = cal.count(a, b);
        if (a > b) continue;
        unknown.note(a, b);
        r.rests_on(a, b);
    }
}

// The clearing days of the snapshot, reused while snapshot and closed days are the same.
std::shared_ptr<const ClearingDays> clearing_of(NativeState& s, const std::shared_ptr<const TradingDays>& snapshot,
                                                ClosedDays& closed) {
    // The bitmap is rebuilt only when none is cached, the snapshot pointer differs or the closed
    // list differs by value.
    if (!s.clearing || s.clearing_base != snapshot || s.clearing_closed != closed) {
        // Built before the swap below, so it reflects the new closed list.
        s.clearing = std::make_shared<const ClearingDays>(*snapshot, closed);
        s.clearing_base = snapshot;
        // The state keeps the new list for the next comparison; the caller's `closed` is left
        // holding the previous one, which the snapshot branch of run does not use again.
        s.clearing_closed.swap(closed);
    }
    return s.clearing;
}

// Runs `loop(calendar, begin, end, report, unknown)` over the rows of this
// call's clearing days (see for_rows).  Returns the trading-day kernels'
// report followed by the years of the days read or answered outside
// `first_known`-`last_known`.
template <class Loop>
Ref run(PyObject* module, PyObject* closed_obj, int first_known, int last_known, PyObject* provisional_given,
        Py_ssize_t rows, Loop&& loop) {
    // Raises ValueError unless first_known <= last_known within 1-9999, which keeps UnknownYears'
    // bitmaps in range.
    if (first_known < 1 || last_known > 9999 || last_known < first_known) {
        PyErr_SetString(PyExc_ValueError, "known years must be a span within 1-9999");
        raise_pending();
    }
    ClosedDays closed = closed_days(closed_obj);
    NativeState& s = native_state(module);
    Stored stored = Stored::load(s, provisional_given);
    Report report;
    report.provisional = stored.provisional.get();
    UnknownYears unknown(first_known, last_known);
    // Adapts the four-argument loop that for_rows calls by binding the shared UnknownYears, so
    // every block notes into the same bitmaps.
    auto with_years = [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, Report& r) { loop(cal, b, e, r, unknown); };
    if (stored.snapshot) {
        // Made with the lock held; the loops only read it.
        std::shared_ptr<const ClearingDays> days = clearing_of(s, stored.snapshot, closed);
        for_rows(*days, true, rows, report, with_years);
    } else {
        StoredRule rule = stored.rule();
        ClearingRule days(rule, closed);
        for_rows(days, false, rows, report, with_years);
    }
    Ref base = report_of(report, stored.latest_year);
    Ref years = unknown.list();
    // The years list is wrapped as a one-item tuple and concatenated, making it the last item
    // after the report's own.
    Ref tail = own(PyTuple_Pack(1, years.get()));
    return own(PySequence_Concat(base.get(), tail.get()));
}

}  // namespace

PyObject* is_clearing(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *closed, *provisional, *out;
        long long ticks, shift;
        int first_known, last_known;
        if (!PyArg_ParseTuple(args, "OLLOiiOO:is_clearing", &values, &ticks, &shift, &closed, &first_known,
                              &last_known, &provisional, &out))
            raise_pending();
        // Arguments follow the format string: values, ticks, shift, closed, first_known,
        // last_known, provisional, out.
        Input in(values, ticks, shift);
        Output<uint8_t> answers(out);
        check_rows(answers.length(), {in.length()});
        // Each block [b, e) reads its slice of the input and writes the answers' matching slice
        // through the pointer the answer hands out.
        return run(module, closed, first_known, last_known, provisional, answers.length(),
                   [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, Report& r, UnknownYears& u) {
                       Column rows = in.block(b, e);
                       answers.block(b, e, [&](uint8_t* o) { clearing_loop(cal, rows, o, e - b, r, u); });
                   });
    });
}

PyObject* settle(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *steps, *closed, *provisional, *out;
        long long ticks, shift;
        int first_known, last_known;
        if (!PyArg_ParseTuple(args, "OLLOOiiOO:settle", &values, &ticks, &shift, &steps, &closed, &first_known,
                              &last_known, &provisional, &out))
            raise_pending();
        // Steps are taken with ticks 1 and shift 0, unlike the date values.
        Input in(values, ticks, shift), by(steps, 1, 0);
        Output<int64_t> answers(out);
        check_rows(answers.length(), {in.length(), by.length()});
        return run(module, closed, first_known, last_known, provisional, answers.length(),
                   [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, Report& r, UnknownYears& u) {
                       Column rows = in.block(b, e), n = by.block(b, e);
                       answers.block(b, e, [&](int64_t* o) { settle_loop(cal, rows, n, o, e - b, r, u); });
                   });
    });
}

PyObject* count_clearing(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *first_values, *last_values, *closed, *provisional, *out;
        long long first_ticks, first_shift, last_ticks, last_shift;
        int first_known, last_known;
        if (!PyArg_ParseTuple(args, "OLLOLLOiiOO:count_clearing", &first_values, &first_ticks, &first_shift,
                              &last_values, &last_ticks, &last_shift, &closed, &first_known, &last_known,
                              &provisional, &out))
            raise_pending();
        // The first and last columns each carry their own ticks and shift.
        Input first(first_values, first_ticks, first_shift), last(last_values, last_ticks, last_shift);
        Output<int64_t> answers(out);
        check_rows(answers.length(), {first.length(), last.length()});
        return run(module, closed, first_known, last_known, provisional, answers.length(),
                   [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, Report& r, UnknownYears& u) {
                       Column from = first.block(b, e), to = last.block(b, e);
                       answers.block(b, e, [&](int64_t* o) { count_loop(cal, from, to, o, e - b, r, u); });
                   });
    });
}

namespace {

// Shared tail of all three docstrings.
const char* const kClearingCalendar =
    "`closed` holds the days that trade but do not clear (int64 days after\n"
    "1970-01-01, ascending); a clearing day is a weekday that trades and is not\n"
    "closed.  Columns, `provisional` and `out` as the trading-day kernels take\n"
    "them.  Returns (uncovered, fault, row, latest, earliest_answer,\n"
    "latest_answer, least_sure, unknown): as the trading-day kernels\n"
    "(FAULT_NO_STEP: a count of days below one), and the years\n"
    "of the days read or answered outside `first_known`-`last_known`, whose closed\n"
    "days are not known.";

}  // namespace

// Made on first use, so that a method table of another file may read them while it is initialised.
const char* is_clearing_doc() {
    // Built once on first call; because the string is static, the returned pointer stays valid
    // afterwards.
    static const std::string doc = std::string(
        "is_clearing(values, ticks_per_day, shift, closed, first_known, last_known, provisional, out, /)\n--\n\n"
        "Writes 1 into the bytes of `out` where the day of the int64 `values` (as\n"
        "is_trading reads them; NaT: 0) is a clearing day.\n") + kClearingCalendar;
    return doc.c_str();
}

const char* settle_doc() {
    static const std::string doc = std::string(
        "settle(values, ticks_per_day, shift, steps, closed, first_known, last_known, provisional, out, /)\n--\n\n"
        "Writes into the int64 `out` the day (days after 1970-01-01, NaT kept) that is\n"
        "the `steps`-th (int64, at least 1) clearing day after each value's day.\n") + kClearingCalendar;
    return doc.c_str();
}

const char* count_clearing_doc() {
    static const std::string doc = std::string(
        "count_clearing(first, first_ticks, first_shift, last, last_ticks, last_shift, closed, first_known, "
        "last_known, provisional, out, /)\n--\n\n"
        "Writes into the int64 `out` the clearing days from each first day to its last\n"
        "day, both included (0 when last is before first).\n") + kClearingCalendar;
    return doc.c_str();
}

}  // namespace tc
