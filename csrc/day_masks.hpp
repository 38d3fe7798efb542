// The days of a range 64 at a time: bit i of a mask stands for the day
// `first + i` (day ordinals), so the range queries test a word of days at once.
#pragma once

#include "civil.hpp"
#include "day_index.hpp"

#include <cstdint>

#include <algorithm>
#include <array>

namespace tc::day_masks {

constexpr int kWidth = 64;

// Saturdays and Sundays among the 64 days from `first`.
inline uint64_t weekend(int first) {
    static constexpr auto kByFirstWeekday = [] {
        std::array<uint64_t, 7> masks{};
        for (int wd = 0; wd < 7; ++wd)
            for (int i = 0; i < kWidth; ++i)
                if ((wd + i) % 7 >= civil::kSaturday) masks[wd] |= uint64_t{1} << i;
        return masks;
    }();
    return kByFirstWeekday[civil::weekday(first)];
}

// The days from `first` that are not after `last`.
inline uint64_t until(int first, int last) {
    long span = static_cast<long>(last) - first + 1;
    if (span >= kWidth) return ~uint64_t{0};
    return span <= 0 ? 0 : (uint64_t{1} << span) - 1;
}

// The days from `first` whose instant at `time_of_day` the index holds.
inline uint64_t listed(const DayIndex& index, int first, int64_t time_of_day) {
    if (time_of_day == 0) {
        // The midnight bitmap, read from bit `first - index.first_ordinal` on.
        long offset = static_cast<long>(first) - index.first_ordinal;
        long word = offset >= 0 ? offset / kWidth : -((-offset + kWidth - 1) / kWidth);
        int shift = static_cast<int>(offset - word * kWidth);
        auto at = [&](long w) { return w >= 0 && w < static_cast<long>(index.bits.size()) ? index.bits[w] : 0; };
        uint64_t low = at(word) >> shift;
        return shift ? low | at(word + 1) << (kWidth - shift) : low;
    }
    uint64_t mask = 0;
    int64_t from = first * civil::kMicrosPerDay + time_of_day;
    int64_t to = from + (kWidth - 1) * civil::kMicrosPerDay;
    auto it = std::lower_bound(index.timed.begin(), index.timed.end(), from);
    for (; it != index.timed.end() && *it <= to; ++it)
        if ((*it - from) % civil::kMicrosPerDay == 0) mask |= uint64_t{1} << ((*it - from) / civil::kMicrosPerDay);
    return mask;
}

// The Saturdays and Sundays among the 64 days from `first` without a session
// in `sessions` at `time_of_day`: the weekend days that are holidays.
inline uint64_t closed_weekend(const DayIndex& sessions, int first, int64_t time_of_day) {
    return weekend(first) & ~listed(sessions, first, time_of_day);
}

// Calls visit(from, mask) for each word of the days `first` to `last`, with
// the days of the word that pick(from) selects and that lie in the range.
template <class Pick, class Visit>
void for_each_word(int first, int last, Pick&& pick, Visit&& visit) {
    for (int from = first; from <= last; from += kWidth) visit(from, pick(from) & until(from, last));
}

// The number of days of `first` to `last` that pick(from) selects.
template <class Pick>
Py_ssize_t count_days(int first, int last, Pick&& pick) {
    Py_ssize_t total = 0;
    for_each_word(first, last, pick, [&](int, uint64_t days) { total += __builtin_popcountll(days); });
    return total;
}

// Calls fn(ordinal) for each day of `mask`, in ascending order.
template <class Fn>
void for_each_day(int from, uint64_t mask, Fn&& fn) {
    for (; mask; mask &= mask - 1) fn(from + __builtin_ctzll(mask));
}

}  // namespace tc::day_masks
