// The trading days of one pair of stored lists, as an immutable snapshot:
// a bitmap over the lists' span with the trading days counted before each
// word, and the weekend rule in closed form outside it.  Day numbers are
// ordinals (0001-01-01 is 1), held in 64 bits so that a step far beyond the
// calendar's years is still reckoned exactly, then judged.
#pragma once

#include "day_index.hpp"

#include <cstdint>
#include <vector>

namespace tc {

class TradingDays {
public:
    // The holiday rule over both indexes (native, the holiday one not empty),
    // the covered days running from 1 January of `first_year` to the end of
    // the latest stored holiday's year.
    TradingDays(const DayIndex& holidays, const DayIndex& exceptions, int first_year);
    // The trading days of `base` less the `closed` day ordinals (ascending),
    // covering what `base` covers.
    TradingDays(const TradingDays& base, const std::vector<int64_t>& closed);

    bool trading(int64_t day) const;
    bool covered(int64_t day) const { return day >= covered_first_ && day <= covered_last_; }
    // The trading days before `day` (from ordinal 1; negative before it).
    int64_t rank(int64_t day) const;
    // The trading day with rank k.
    int64_t select(int64_t k) const;

    // The day itself when it trades, else the nearest trading day in the
    // direction of `step` (1 or -1).
    int64_t roll(int64_t day, int step) const;
    // `n` trading days on from the trading day `day`.
    int64_t shift(int64_t day, int64_t n) const;
    // roll(day, step), then shift(.., n) when the rolled day lies in the
    // years 1-9999: over the bitmap's span, two lookups.
    int64_t move(int64_t day, int step, int64_t n) const;
    // The trading days from `first` to `last`, both included; 0 when last < first.
    int64_t count(int64_t first, int64_t last) const { return last < first ? 0 : rank(last + 1) - rank(first); }

private:
    friend class ClearingDays;  // built from a snapshot's bitmap, and answers as it does

    TradingDays() = default;
    // Makes this the days of `base` (its weekdays alone with `weekdays_only`)
    // less the `closed` days, over the base's span widened to hold them.
    void less(const TradingDays& base, const std::vector<int64_t>& closed, bool weekdays_only);
    // Counts the days before each word, once `first_` and `bits_` are set.
    void count_words();

    int64_t first_ = 1;                 // the bitmap covers [first_, first_ + 64 * bits_.size())
    std::vector<uint64_t> bits_;        // trading days
    std::vector<int64_t> before_;       // rank of each word's first day
    int64_t end_rank_ = 0;              // rank of the first day after the bitmap
    int64_t covered_first_ = 0, covered_last_ = 0;
    // Over the bitmap's span: the trading days in order, and for each day
    // (and the day after the span) the trading days of the span before it.
    std::vector<int64_t> sessions_;
    std::vector<int32_t> before_day_;

    int64_t end() const { return first_ + 64 * static_cast<int64_t>(bits_.size()); }
    bool in_bitmap(int64_t day) const { return day >= first_ && day < end(); }
};

}  // namespace tc
