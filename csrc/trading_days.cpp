#include "trading_days.hpp"

#include "day_masks.hpp"

#include <algorithm>

namespace tc {

namespace {

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The weekend rule alone: Monday to Friday trade.  Ordinal 1 is a Monday.
int64_t weekdays_before(int64_t day) {
    int64_t weeks = floor_div(day - 1, 7);
    return 5 * weeks + std::min<int64_t>(day - 1 - 7 * weeks, 5);
}
int64_t weekday_of_rank(int64_t k) {
    int64_t weeks = floor_div(k, 5);
    return 1 + 7 * weeks + (k - 5 * weeks);
}
bool is_weekday(int64_t day) { return day - 1 - 7 * floor_div(day - 1, 7) < civil::kSaturday; }

// The position of the k-th (from 0) set bit of `word`.
int nth_bit(uint64_t word, int64_t k) {
    for (; k > 0; --k) word &= word - 1;
    return __builtin_ctzll(word);
}

}  // namespace

TradingDays::TradingDays(const DayIndex& holidays, const DayIndex& exceptions, int first_year)
    : covered_first_(civil::to_ordinal(first_year, 1, 1)), covered_last_(civil::to_ordinal(holidays.max_year, 12, 31)) {
    int lo = 0, hi = -1;  // the days either bitmap holds
    for (const DayIndex* index : {&holidays, &exceptions}) {
        if (index->bits.empty()) continue;
        int from = index->first_ordinal, to = from + 64 * static_cast<int>(index->bits.size()) - 1;
        lo = hi < lo ? from : std::min(lo, from);
        hi = std::max(hi, to);
    }
    if (hi >= lo) {
        first_ = lo;
        bits_.resize((hi - lo) / 64 + 1);
        before_.resize(bits_.size());
    }
    int64_t rank = weekdays_before(first_);
    for (size_t w = 0; w < bits_.size(); ++w) {
        int from = static_cast<int>(first_) + 64 * static_cast<int>(w);
        bits_[w] = ~day_masks::listed(holidays, from, 0) & (~day_masks::weekend(from) | day_masks::listed(exceptions, from, 0));
        before_[w] = rank;
        rank += __builtin_popcountll(bits_[w]);
    }
    end_rank_ = rank;
}

bool TradingDays::trading(int64_t day) const {
    if (day < first_ || day >= end()) return is_weekday(day);
    int64_t off = day - first_;
    return bits_[off / 64] >> (off % 64) & 1;
}

int64_t TradingDays::rank(int64_t day) const {
    if (day <= first_) return weekdays_before(day);
    if (day >= end()) return end_rank_ + weekdays_before(day) - weekdays_before(end());
    int64_t off = day - first_;
    uint64_t below = (uint64_t{1} << (off % 64)) - 1;
    return before_[off / 64] + __builtin_popcountll(bits_[off / 64] & below);
}

int64_t TradingDays::select(int64_t k) const {
    if (k < weekdays_before(first_)) return weekday_of_rank(k);
    if (k >= end_rank_) return weekday_of_rank(k - end_rank_ + weekdays_before(end()));
    size_t w = static_cast<size_t>(std::upper_bound(before_.begin(), before_.end(), k) - before_.begin()) - 1;
    return first_ + 64 * static_cast<int64_t>(w) + nth_bit(bits_[w], k - before_[w]);
}

}  // namespace tc
