#include "trading_days.hpp"

#include "day_masks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

// The bits of a word from position `from` up, and up to position `to`.
uint64_t from_bit(int from) { return ~uint64_t{0} << from; }
uint64_t to_bit(int to) { return to == 63 ? ~uint64_t{0} : (uint64_t{1} << (to + 1)) - 1; }

// Further than this many trading days, rank and select beat a scan of the words.
constexpr int64_t kScanLimit = 256;

// The position of the k-th (from 0) set bit of `word`; 64, past the word,
// when it has no such bit.
int nth_bit(uint64_t word, int64_t k) {
    // SAFETY: ctz of 0 is undefined; the callers count the bits first, so a
    // k out of range is their miscount, which the checked build stops at.
    if (k < 0 || k >= __builtin_popcountll(word)) {
#ifdef TRADECAL_CHECKED
        std::fprintf(stderr, "tradecal: internal error: bit %lld of a word with fewer\n", static_cast<long long>(k));
        std::abort();
#endif
        return 64;
    }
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
    }
    for (size_t w = 0; w < bits_.size(); ++w) {
        int from = static_cast<int>(first_) + 64 * static_cast<int>(w);
        bits_[w] = ~day_masks::listed(holidays, from, 0) & (~day_masks::weekend(from) | day_masks::listed(exceptions, from, 0));
    }
    count_words();
}

TradingDays::TradingDays(const TradingDays& base, const std::vector<int64_t>& closed) {
    less(base, closed, false);
}

void TradingDays::less(const TradingDays& base, const std::vector<int64_t>& closed, bool weekdays_only) {
    covered_first_ = base.covered_first_;
    covered_last_ = base.covered_last_;
    int64_t lo = base.first_, hi = base.end() - 1;
    if (!closed.empty()) {
        if (base.bits_.empty()) lo = closed.front(), hi = closed.back();
        lo = std::min(lo, closed.front());
        hi = std::max(hi, closed.back());
    }
    if (hi < lo) return;  // nothing listed: the weekday rule alone
    first_ = lo;
    bits_.assign(static_cast<size_t>((hi - lo) / 64 + 1), 0);
    for (size_t w = 0; w < bits_.size(); ++w)
        for (int i = 0; i < 64; ++i) {
            int64_t day = first_ + 64 * static_cast<int64_t>(w) + i;
            if ((!weekdays_only || is_weekday(day)) && base.trading(day)) bits_[w] |= uint64_t{1} << i;
        }
    for (int64_t day : closed) {
        int64_t off = day - first_;
        bits_[off / 64] &= ~(uint64_t{1} << (off % 64));
    }
    count_words();
}

void TradingDays::count_words() {
    before_.resize(bits_.size());
    int64_t rank = weekdays_before(first_);
    for (size_t w = 0; w < bits_.size(); ++w) {
        before_[w] = rank;
        rank += __builtin_popcountll(bits_[w]);
    }
    end_rank_ = rank;
    before_day_.reserve(64 * bits_.size() + 1);
    for (size_t w = 0; w < bits_.size(); ++w)
        for (int i = 0; i < 64; ++i) {
            before_day_.push_back(static_cast<int32_t>(sessions_.size()));
            if (bits_[w] >> i & 1) sessions_.push_back(first_ + 64 * static_cast<int64_t>(w) + i);
        }
    before_day_.push_back(static_cast<int32_t>(sessions_.size()));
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

// Near steps scan the bitmap a word at a time; far ones, and those that
// leave it, are reckoned by rank and select.
int64_t TradingDays::roll(int64_t day, int step) const {
    if (trading(day)) return day;
    if (!in_bitmap(day)) return select(step > 0 ? rank(day) : rank(day) - 1);
    int64_t off = day - first_;
    size_t w = static_cast<size_t>(off / 64);
    if (step > 0) {
        for (uint64_t word = bits_[w] & from_bit(off % 64);; word = bits_[w]) {
            if (word) return first_ + 64 * static_cast<int64_t>(w) + __builtin_ctzll(word);
            if (++w == bits_.size()) return select(end_rank_);
        }
    }
    for (uint64_t word = bits_[w] & to_bit(off % 64);; word = bits_[w]) {
        if (word) return first_ + 64 * static_cast<int64_t>(w) + 63 - __builtin_clzll(word);
        if (w-- == 0) return select(before_[0] - 1);
    }
}

int64_t TradingDays::move(int64_t day, int step, int64_t n) const {
    if (in_bitmap(day)) {
        // The rank within the span of the rolled day: the first trading day
        // from `day` on, or the last one up to it.
        size_t off = static_cast<size_t>(day - first_);
        int64_t rolled = step > 0 ? before_day_[off] : int64_t{before_day_[off + 1]} - 1;
        int64_t target = rolled + n;
        int64_t count = static_cast<int64_t>(sessions_.size());
        if (rolled >= 0 && rolled < count && target >= 0 && target < count) return sessions_[target];
    }
    int64_t rolled = roll(day, step);
    return n == 0 || rolled < 1 || rolled > civil::kMaxOrdinal ? rolled : shift(rolled, n);
}

int64_t TradingDays::shift(int64_t day, int64_t n) const {
    if (n == 0) return day;
    int64_t from = day + (n > 0 ? 1 : -1);
    if (n > kScanLimit || n < -kScanLimit || !in_bitmap(from)) return select(rank(day) + n);
    int64_t off = from - first_, left = n > 0 ? n : -n;
    size_t w = static_cast<size_t>(off / 64);
    if (n > 0) {
        for (uint64_t word = bits_[w] & from_bit(off % 64);; word = bits_[w]) {
            int64_t found = __builtin_popcountll(word);
            if (found >= left) return first_ + 64 * static_cast<int64_t>(w) + nth_bit(word, left - 1);
            left -= found;
            if (++w == bits_.size()) return select(end_rank_ + left - 1);
        }
    }
    for (uint64_t word = bits_[w] & to_bit(off % 64);; word = bits_[w]) {
        int64_t found = __builtin_popcountll(word);
        if (found >= left) return first_ + 64 * static_cast<int64_t>(w) + nth_bit(word, found - left);
        left -= found;
        if (w-- == 0) return select(before_[0] - left);
    }
}

}  // namespace tc
