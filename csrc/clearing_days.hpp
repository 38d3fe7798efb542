// The clearing calendar: the days on which the exchange's clearing house
// settles.  A clearing day is a weekday that trades by the stored lists and
// is not among the `closed` days (the settlement holidays and the weekday
// Muhurat days, handed in by tradecal.settlement from the shipped facts).
// Weekend sessions trade but never settle on their own day.
#pragma once

#include "provisional_days.hpp"
#include "stored_days.hpp"

#include <cstdint>
#include <vector>

namespace tc {

// The clearing days of one trading-day snapshot, as an immutable bitmap of
// the same make (so the same rank, select and scans answer on it); outside
// its span, as outside the snapshot's, every weekday clears.
class ClearingDays : private TradingDays {
public:
    ClearingDays(const TradingDays& trading, const ClosedDays& closed);

    bool clearing(int64_t day) const { return trading(day); }
    using TradingDays::count;
    using TradingDays::covered;
    // The n-th (n >= 1) clearing day after `day`, whatever `day` is.
    int64_t after(int64_t day, int64_t n) const { return move(day + 1, 1, n - 1); }
};

// The same calendar over lists the day index cannot hold: the holiday rule
// judged through Python (StoredRule), a day at a time.  Needs the
// interpreter's lock.
class ClearingRule {
public:
    ClearingRule(const StoredRule& trading, const ClosedDays& closed) : trading_(trading), closed_(closed) {}

    bool clearing(int64_t day) const;
    bool covered(int64_t day) const { return trading_.covered(day); }
    int64_t after(int64_t day, int64_t n) const;
    int64_t count(int64_t first, int64_t last) const;

private:
    const StoredRule& trading_;
    const ClosedDays& closed_;
};

}  // namespace tc
