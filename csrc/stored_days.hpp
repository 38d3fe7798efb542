// The stored lists as tradecal._native reads them: through the core module's
// loaders, looked up in its namespace at call time, and judged natively
// (a snapshot of the trading days) or, for lists the day index cannot hold,
// by the holiday rule through Python's own comparisons.
#pragma once

#include "provisional_days.hpp"
#include "pyref.hpp"
#include "trading_days.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

namespace tc {

class ClearingDays;
class SessionTable;

// What the snapshot was built from: the indexes' midnight bitmaps and the latest year.
struct SnapshotSource {
    int holiday_first = 0, exception_first = 0, latest_year = 0;
    std::vector<uint64_t> holiday_bits, exception_bits;

    bool describes(const DayIndex& holidays, const DayIndex& exceptions) const;
};

// What a tradecal._native module object owns.  Read and written with the
// interpreter's lock held; a snapshot handed out stays valid for as long as
// its holder keeps it.
struct NativeState {
    PyObject* core = nullptr;  // tradecal.tradecal (strong)
    std::shared_ptr<const TradingDays> snapshot;
    SnapshotSource source;
    // The provisional days last handed in (strong), as read, so that the
    // next call handing in the same object reads them no more.
    PyObject* provisional_given = nullptr;
    std::shared_ptr<const ProvisionalDays> provisional_days;
    // The snapshot `provisional_base` less the closed days of `provisional_of`.
    std::shared_ptr<const TradingDays> provisional_snapshot;
    std::shared_ptr<const TradingDays> provisional_base;
    std::shared_ptr<const ProvisionalDays> provisional_of;
    // The clearing days of `clearing_base` less `clearing_closed` (day ordinals).
    std::shared_ptr<const ClearingDays> clearing;
    std::shared_ptr<const TradingDays> clearing_base;
    std::vector<int64_t> clearing_closed;
    // The sessions of the trading days, one table per plan of tradecal.hours.
    std::vector<std::shared_ptr<const SessionTable>> session_tables;
};

// The core module's `__get_holylist()` or `__get_excelist()`, looked up now.
Ref call_core_loader(NativeState& s, const char* name);

// The year of the latest stored holiday (`max(__get_holylist()).year`), or
// None when the list cannot be read or is empty.
Ref latest_stored_year(NativeState& s);

// The holiday rule over lists the index cannot hold, judged a day at a time
// as the core judges it (`day in holidays`, the weekday, `day in
// expt_days`), each day once per call, less the provisional closed days.
// Needs the interpreter's lock.
class StoredRule {
public:
    StoredRule(PyObject* holidays, PyObject* exceptions, int latest_year, const ClosedDays& closed);

    bool trading(int64_t day) const;
    bool covered(int64_t day) const { return day >= covered_first_ && day <= covered_last_; }
    int64_t roll(int64_t day, int step) const;
    int64_t shift(int64_t day, int64_t n) const;
    int64_t move(int64_t day, int step, int64_t n) const;
    int64_t count(int64_t first, int64_t last) const;

private:
    PyObject* holidays_;
    PyObject* exceptions_;
    const ClosedDays& closed_;
    int64_t covered_first_, covered_last_;
    mutable std::unordered_map<int64_t, bool> judged_;
};

// The calendar of this call: both loaders called (holidays first, as the
// queries call them), the shared indexes refreshed, and either the native
// snapshot (reused while the lists index to the same days) or the lists
// themselves for the general rule.  Raises RuntimeError when a list cannot
// be read, as no answer of the core's could stand for it.  The provisional
// days handed in (`provisional_given`: None or the tuple of
// ProvisionalDays::from; none when their years are stored by now) are taken
// out of the snapshot; the general rule is made with `rule()`.
struct Stored {
    Ref holidays, exceptions;
    int latest_year = 0;
    std::shared_ptr<const TradingDays> snapshot;  // empty: use the general rule
    std::shared_ptr<const ProvisionalDays> provisional;  // never empty

    static Stored load(NativeState& s, PyObject* provisional_given);
    StoredRule rule() const {
        return StoredRule(holidays.get(), exceptions.get(), latest_year, provisional->closed());
    }
};

}  // namespace tc
