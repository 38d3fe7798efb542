#include "clearing_days.hpp"

#include "civil.hpp"

#include <algorithm>

namespace tc {

namespace {

bool is_weekday(int64_t day) { return civil::weekday(static_cast<int>(day)) < civil::kSaturday; }

bool is_closed(const ClosedDays& closed, int64_t day) { return std::binary_search(closed.begin(), closed.end(), day); }

}  // namespace

ClearingDays::ClearingDays(const TradingDays& trading, const ClosedDays& closed) {
    covered_first_ = trading.covered_first_;
    covered_last_ = trading.covered_last_;
    // The snapshot's span, widened to hold every closed day.
    int64_t lo = trading.first_, hi = trading.end() - 1;
    if (!closed.empty()) {
        if (trading.bits_.empty()) lo = closed.front(), hi = closed.back();
        lo = std::min(lo, closed.front());
        hi = std::max(hi, closed.back());
    }
    if (hi < lo) return;  // nothing listed: the weekday rule alone
    first_ = lo;
    bits_.assign(static_cast<size_t>((hi - lo) / 64 + 1), 0);
    for (size_t w = 0; w < bits_.size(); ++w)
        for (int i = 0; i < 64; ++i) {
            int64_t day = first_ + 64 * static_cast<int64_t>(w) + i;
            if (is_weekday(day) && trading.trading(day)) bits_[w] |= uint64_t{1} << i;
        }
    for (int64_t day : closed) {
        int64_t off = day - first_;
        bits_[off / 64] &= ~(uint64_t{1} << (off % 64));
    }
    count_words();
}

bool ClearingRule::clearing(int64_t day) const {
    return is_weekday(day) && !is_closed(closed_, day) && trading_.trading(day);
}

int64_t ClearingRule::after(int64_t day, int64_t n) const {
    while (n > 0) {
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
