#include "session_kernels.hpp"

#include "day_kernels.hpp"
#include "native_calls.hpp"
#include "settings.hpp"
#include "stored_days.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tc {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// One window of a phase on a day, in seconds after the day's midnight in
// India time (0 to 86400): the phase starts at some second of [start_lo,
// start_hi] and ends at some second of [end_lo, end_hi]; lo == hi where the
// time is known.  It runs from its start up to, not including, its end.
struct Window {
    int32_t start_lo, start_hi, end_lo, end_hi;
};

struct Windows {
    const Window* first = nullptr;
    int32_t count = 0;
};

// A day's windows where they are at most one, of known times: [start, end)
// (none: start == end), read without a loop; start -1 for any other day.
struct Known {
    int32_t start = -1, end = 0;
};

// The windows of the trading days, as tradecal.hours hands them in: a flat
// int64 buffer of the runs of days that share their era's windows, then the
// special days,
//     runs, (first day, n, n * (start_lo, start_hi, end_lo, end_hi))...,
//     specials, (day, n, n * (...))...
// days as ordinals, runs from ordinal 1 on and in order, specials in order.
class Plan {
public:
    // The items read as the buffer lays them out, whatever its stride and byte order.
    explicit Plan(const BufferRows& items) : flat_(static_cast<size_t>(items.length())) {
        Py_ssize_t length = items.length();
        const int64_t* read = items.rows(0, length, flat_.data());
        if (read != flat_.data()) std::copy(read, read + length, flat_.begin());
        Py_ssize_t at = 0;
        read_days(at, run_first_, run_at_);
        read_days(at, special_day_, special_at_);
        if (at != length || run_first_.empty() || run_first_.front() != 1) malformed();
    }

    bool operator==(const Plan& other) const { return flat_ == other.flat_; }

    // The windows of a day that trades.
    Windows of(int64_t day) const {
        auto special = std::lower_bound(special_day_.begin(), special_day_.end(), day);
        if (special != special_day_.end() && *special == day) return slice(special_at_, special - special_day_.begin());
        auto run = std::upper_bound(run_first_.begin(), run_first_.end(), day) - 1;
        return slice(run_at_, run - run_first_.begin());
    }

    // The first and last special day (0 and -1 when there is none).
    int64_t first_special() const { return special_day_.empty() ? 0 : special_day_.front(); }
    int64_t last_special() const { return special_day_.empty() ? -1 : special_day_.back(); }

private:
    std::vector<int64_t> flat_;
    std::vector<int64_t> run_first_, special_day_;
    std::vector<uint32_t> run_at_, special_at_;  // where each day's windows begin, and one past the last
    std::vector<Window> windows_;

    [[noreturn]] static void malformed() {
        PyErr_SetString(PyExc_ValueError, "a malformed plan of sessions");
        raise_pending();
    }

    int64_t next(Py_ssize_t& at) const {
        if (at >= static_cast<Py_ssize_t>(flat_.size())) malformed();
        return flat_[at++];
    }

    void read_days(Py_ssize_t& at, std::vector<int64_t>& days, std::vector<uint32_t>& starts) {
        int64_t n = next(at);
        if (n < 0 || n > static_cast<int64_t>(flat_.size())) malformed();
        starts.push_back(static_cast<uint32_t>(windows_.size()));
        for (int64_t k = 0; k < n; ++k) {
            int64_t day = next(at), count = next(at);
            if (day < 1 || day > civil::kMaxOrdinal || (!days.empty() && day <= days.back())) malformed();
            if (count < 0 || count > static_cast<int64_t>(flat_.size())) malformed();
            for (int64_t w = 0; w < count; ++w) {
                int64_t b[4];
                for (int64_t& v : b)
                    if ((v = next(at)) < 0 || v > kSecondsPerDay) malformed();
                windows_.push_back({static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]), static_cast<int32_t>(b[2]),
                                    static_cast<int32_t>(b[3])});
            }
            if (windows_.size() > UINT32_MAX) malformed();  // beyond what the starts can count
            days.push_back(day);
            starts.push_back(static_cast<uint32_t>(windows_.size()));
        }
    }

    Windows slice(const std::vector<uint32_t>& starts, ptrdiff_t k) const {
        return {windows_.data() + starts[k], static_cast<int32_t>(starts[k + 1] - starts[k])};
    }
};

}  // namespace

// The windows of every day of a span (the stored years and the special days)
// under one snapshot of the trading days: none on a day that does not trade.
// Immutable once built; read without the interpreter's lock.
class SessionTable {
public:
    SessionTable(Plan plan, std::shared_ptr<const TradingDays> days, int64_t first, int64_t last)
        : plan_(std::move(plan)), days_(std::move(days)), first_(first) {
        days_windows_.reserve(static_cast<size_t>(last - first + 1));
        known_.reserve(days_windows_.capacity());
        for (int64_t day = first; day <= last; ++day) {
            days_windows_.push_back(days_->trading(day) ? plan_.of(day) : Windows{});
            known_.push_back(known_of(days_windows_.back()));
        }
    }

    const Plan& plan() const { return plan_; }
    const TradingDays* days() const { return days_.get(); }
    bool holds(int64_t day) const {
        return day >= first_ && day - first_ < static_cast<int64_t>(days_windows_.size());
    }
    const Windows& at(int64_t day) const { return days_windows_[static_cast<size_t>(day - first_)]; }
    Known known(int64_t day) const { return known_[static_cast<size_t>(day - first_)]; }

private:
    Plan plan_;  // owns the windows the days point into
    std::shared_ptr<const TradingDays> days_;
    int64_t first_;
    std::vector<Windows> days_windows_;
    std::vector<Known> known_;  // beside the windows: the common day in 8 bytes

    static Known known_of(Windows w) {
        if (w.count == 0) return {0, 0};
        const Window& x = w.first[0];
        if (w.count == 1 && x.start_lo == x.start_hi && x.end_lo == x.end_hi && x.start_lo <= x.end_lo)
            return {x.start_lo, x.end_lo};
        return {};
    }
};

namespace {

using kernels::Report;

// The windows of any day: from the table where it holds the day, else the
// calendar's answer and the plan.
template <class Calendar>
struct SessionDays {
    const Calendar& cal;
    const Plan& plan;
    const SessionTable* table;  // none on the general path

    Windows of(int64_t day) const {
        if (table && table->holds(day)) return table->at(day);
        return cal.trading(day) ? plan.of(day) : Windows{};
    }
    Known known(int64_t day) const { return table && table->holds(day) ? table->known(day) : Known{}; }
};

// A chunk of a column of instants: (raw + shift) / ticks_per_day days after
// 1970-01-01 in India time.  A chunk of length 1 stands for every row.
using Instants = kernels::Column;

// The day ordinal of row i (kMissing for NaT, kInvalid outside the years
// 1-9999) and, for a day, the whole seconds of the instant after its
// midnight.  As the windows' bounds are whole seconds, the floored second
// compares with them as the instant itself does.  kTicks: the column's ticks
// per day when known at compile time (the division then a multiplication),
// 0 to read them from the column.
template <int64_t kTicks>
int64_t split(const Instants& in, Py_ssize_t i, int32_t& second) {
    int64_t v = in.raw[in.length == 1 ? 0 : i];
    if (v == kernels::kNaT) return kernels::kMissing;
    int64_t t;
    if (__builtin_add_overflow(v, in.shift, &t)) return kernels::kInvalid;
    const int64_t ticks = kTicks ? kTicks : in.ticks_per_day;
    // The floor of t / ticks and the remainder, without forming days * ticks (which may not fit).
    int64_t days = t / ticks, rest = t % ticks;
    if (rest < 0) {
        days -= 1;
        rest += ticks;
    }
    if (ticks % kSecondsPerDay == 0)
        second = static_cast<int32_t>(rest / (ticks / kSecondsPerDay));
    else  // SAFETY: rest < ticks, so the product fits in 128 bits
        second = static_cast<int32_t>(static_cast<__int128>(rest) * kSecondsPerDay / ticks);
    int64_t ordinal;
    if (__builtin_add_overflow(days, kernels::kUnixEpoch, &ordinal)) return kernels::kInvalid;
    return ordinal >= 1 && ordinal <= civil::kMaxOrdinal ? ordinal : kernels::kInvalid;
}

// Calls body(std::integral_constant<int64_t, K>) with K the column's ticks
// per day where it is one of the common units (ns, us, ms, s, days), else 0.
template <class Body>
void with_ticks(int64_t ticks, Body&& body) {
    switch (ticks) {
        case 86400LL * 1000000000LL: return body(std::integral_constant<int64_t, 86400LL * 1000000000LL>{});
        case 86400LL * 1000000LL: return body(std::integral_constant<int64_t, 86400LL * 1000000LL>{});
        case 86400LL * 1000LL: return body(std::integral_constant<int64_t, 86400LL * 1000LL>{});
        case 86400LL: return body(std::integral_constant<int64_t, 86400LL>{});
        case 1: return body(std::integral_constant<int64_t, 1>{});
        default: return body(std::integral_constant<int64_t, 0>{});
    }
}

// is_open: 1 in `open` where a window of the instant's day runs at it; else
// 1 in `unknown` where one may run at it (a time no source gives).  NaT: unknown.
template <int64_t kTicks, class Days>
void is_open_rows(const Days& days, const Instants& in, uint8_t* open, uint8_t* unknown, Py_ssize_t n, Report& r) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int32_t s = 0;
        int64_t day = split<kTicks>(in, i, s);
        if (day == kernels::kInvalid) return void(r.failed(kernels::kOutsideYears, i));
        if (day == kernels::kMissing) {
            open[i] = 0;
            unknown[i] = 1;
            continue;
        }
        r.judge(days.cal, day);
        r.rests_on(day, day);
        Known q = days.known(day);
        if (q.start >= 0) {
            // SAFETY: 0 <= start <= end <= 86400 and 0 <= s < 86400: only s - start may be negative (s before
            // the window), and as unsigned it then exceeds end - start
            open[i] = static_cast<uint32_t>(s - q.start) < static_cast<uint32_t>(q.end - q.start);
            unknown[i] = 0;
            continue;
        }
        Windows w = days.of(day);
        uint8_t runs = 0, maybe = 0;
        for (int32_t k = 0; k < w.count && !runs; ++k) {
            const Window& x = w.first[k];
            runs = x.start_hi <= s && s < x.end_lo;
            maybe |= x.start_lo <= s && s < x.end_hi;
        }
        open[i] = runs;
        unknown[i] = !runs && maybe;
    }
}

// session_of: the trading day whose session (the one window of a session
// plan) runs at the instant; outside one, with direction 1 the trading day
// after it, with -1 the one before, with 0 none (NaT).  NaT where the answer
// hangs on a time no source gives, and for NaT.
template <int64_t kTicks, class Days>
void session_rows(const Days& days, const Instants& in, int direction, int64_t* out, Py_ssize_t n, Report& r) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        int32_t s = 0;
        int64_t day = split<kTicks>(in, i, s);
        if (day == kernels::kInvalid) return void(r.failed(kernels::kOutsideYears, i));
        if (day == kernels::kMissing) {
            out[i] = kernels::kNaT;
            continue;
        }
        r.judge(days.cal, day);
        r.rests_on(day, day);
        Windows w = days.of(day);
        int64_t answer = kernels::kMissing;
        if (w.count) {
            const Window& x = w.first[0];
            if (direction > 0)
                answer = s < x.end_lo ? day : s >= x.end_hi ? days.cal.roll(day + 1, 1) : kernels::kMissing;
            else if (direction < 0)
                answer = s >= x.start_hi ? day : s < x.start_lo ? days.cal.roll(day - 1, -1) : kernels::kMissing;
            else
                answer = x.start_hi <= s && s < x.end_lo ? day : kernels::kMissing;
        } else if (direction) {
            answer = days.cal.roll(day, direction);
        }
        if (answer == kernels::kMissing) {
            out[i] = kernels::kNaT;
            continue;
        }
        if (!kernels::put_day(days.cal, answer, out, i, r)) return;
        r.rests_on(day, answer);
    }
}

// The table of `plan` under this call's snapshot: the one built for it
// before while the lists index to the same days, else a new one.
std::shared_ptr<const SessionTable> table_for(NativeState& s, Plan plan, const Stored& stored) {
    auto& tables = s.session_tables;
    auto same = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t->plan() == plan; });
    if (same != tables.end() && (*same)->days() == stored.snapshot.get()) return *same;
    int64_t first = std::min<int64_t>(civil::to_ordinal(kFirstCoveredYear, 1, 1), plan.first_special());
    int64_t last = std::max<int64_t>(civil::to_ordinal(stored.latest_year, 12, 31), plan.last_special());
    auto table = std::make_shared<const SessionTable>(std::move(plan), stored.snapshot, first, last);
    if (same != tables.end())
        *same = table;
    else
        tables.push_back(table);
    return table;
}

// Runs `loop(days, begin, end, report)` over the rows of this call's
// trading days and sessions (see for_rows); every chunk answers from the
// lists loaded at the start.  Returns the day kernels' report.
template <class Loop>
Ref run(PyObject* module, const BufferRows& plan_items, PyObject* provisional_given, Py_ssize_t rows, Loop&& loop) {
    NativeState& s = native_state(module);
    Plan plan(plan_items);
    Stored stored = Stored::load(s, provisional_given);
    Report report;
    report.provisional = stored.provisional.get();
    if (stored.snapshot) {
        std::shared_ptr<const SessionTable> table = table_for(s, std::move(plan), stored);
        for_rows(SessionDays<TradingDays>{*stored.snapshot, table->plan(), table.get()}, true, rows, report, loop);
    } else {
        StoredRule rule = stored.rule();
        for_rows(SessionDays<StoredRule>{rule, plan, nullptr}, false, rows, report, loop);
    }
    return report_of(report, stored.latest_year);
}

}  // namespace

PyObject* sessions_is_open(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *plan, *provisional, *open, *unknown;
        long long ticks, shift;
        if (!PyArg_ParseTuple(args, "OLLOOOO:is_open", &values, &ticks, &shift, &plan, &provisional, &open, &unknown))
            raise_pending();
        Input in(values, ticks, shift);
        BufferRows plan_items(plan, 8, false), opens(open, 1, true), unknowns(unknown, 1, true);
        Py_ssize_t rows = opens.length();
        check_rows(rows, {in.length()});
        if (unknowns.length() != rows) {
            PyErr_SetString(PyExc_ValueError, "columns of different lengths");
            raise_pending();
        }
        return run(module, plan_items, provisional, rows, [&](const auto& days, Py_ssize_t b, Py_ssize_t e, Report& r) {
            Instants chunk = in.block(b, e);
            with_ticks(ticks, [&](auto k) {
                is_open_rows<decltype(k)::value>(days, chunk, opens.data<uint8_t>() + b, unknowns.data<uint8_t>() + b,
                                                 e - b, r);
            });
        });
    });
}

PyObject* sessions_session_of(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *plan, *provisional, *out;
        long long ticks, shift;
        int direction;
        if (!PyArg_ParseTuple(args, "OLLOiOO:session_of", &values, &ticks, &shift, &plan, &direction, &provisional,
                              &out))
            raise_pending();
        Input in(values, ticks, shift);
        BufferRows plan_items(plan, 8, false);
        Output<int64_t> answers(out);
        Py_ssize_t rows = answers.length();
        check_rows(rows, {in.length()});
        int step = direction > 0 ? 1 : direction < 0 ? -1 : 0;
        return run(module, plan_items, provisional, rows, [&](const auto& days, Py_ssize_t b, Py_ssize_t e, Report& r) {
            Instants chunk = in.block(b, e);
            answers.block(b, e, [&](int64_t* o) {
                with_ticks(ticks, [&](auto k) { session_rows<decltype(k)::value>(days, chunk, step, o, e - b, r); });
            });
        });
    });
}

#define TRADECAL_KERNEL_REPORT                                                       \
    "`provisional` as the day kernels take it.  Returns what they return: whether\n" \
    "a day lies outside the covered and the provisional years, the first row that\n" \
    "has no answer (fault 1: an instant outside the years 1-9999; 2: an answer\n"   \
    "outside them), else fault 0, the latest stored year, the first and last day\n" \
    "answered, and the least sure rank of the provisional days answers rest on."

const char* const kSessionsIsOpenDoc =
    "is_open(values, ticks_per_day, shift, plan, provisional, open, unknown, /)\n--\n\n"
    "For each int64 instant of `values` ((value + shift) / ticks_per_day days after\n"
    "1970-01-01 in India time; NaT: unknown), writes 1 into the bytes of `open` where\n"
    "a window of the `plan` runs at it on a trading day, else 1 into `unknown`\n"
    "where one may run at it.\n" TRADECAL_KERNEL_REPORT;

const char* const kSessionOfDoc =
    "session_of(values, ticks_per_day, shift, plan, direction, provisional, out, /)\n--\n\n"
    "Writes into the int64 `out` the trading day (days after 1970-01-01) whose\n"
    "session (the `plan`'s one window a day) runs at each instant; outside one, the\n"
    "trading day after it (direction 1), before it (-1), or NaT (0).  NaT where the\n"
    "answer hangs on an unknown time, and for NaT.\n" TRADECAL_KERNEL_REPORT;

#undef TRADECAL_KERNEL_REPORT

}  // namespace tc
