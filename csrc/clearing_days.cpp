/*
 * Tests clearing days for a calendar judged a day at a time: a day clears when it is a weekday, is
 * absent from the sorted closed list and trades by the StoredRule. after and count walk single
 * days over that test, and ClearingDays builds its bitmap from a trading snapshot and the closed
 * list.
 */
#include "clearing_days.hpp"

#include "civil.hpp"

#include <algorithm>

namespace tc {

namespace {

bool is_weekday(int64_t day) { return civil::weekday(static_cast<int>(day)) < civil::kSaturday; }

// binary_search needs `closed` in ascending order.
bool is_closed(const ClosedDays& closed, int64_t day) { return std::binary_search(closed.begin(), closed.end(), day); }

}  // namespace

ClearingDays::ClearingDays(const TradingDays& trading, const ClosedDays& closed) { less(trading, closed, true); }

bool ClearingRule::clearing(int64_t day) const {
    return is_weekday(day) && !is_closed(closed_, day) && trading_.trading(day);
}

int64_t ClearingRule::after(int64_t day, int64_t n) const {
    while (n > 0) {
        // Past kMaxOrdinal the walk stops with steps still owed and returns kMaxOrdinal + 1.
        if (++day > civil::kMaxOrdinal) return day;
        if (clearing(day)) --n;
    }
    return day;
}

int64_t ClearingRule::count(int64_t first, int64_t last) const {
    int64_t found = 0;
    for (int64_t day = first; day <= last; ++day) found += clearing(day);
    return found;
}

}  // namespace tc
