// Proleptic Gregorian calendar arithmetic on day ordinals (0001-01-01 is 1,
// as date.toordinal counts) and the parser for plain dd-mm-yyyy texts.
#pragma once

#include <cstdint>

namespace tc::civil {

constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;
constexpr int kMaxOrdinal = 3652059;  // 9999-12-31

// Days in 400, 100 and 4 years of the Gregorian cycle, named as the datetime
// module names them.
constexpr int DI400Y = 146097;
constexpr int DI100Y = 36524;
constexpr int DI4Y = 1461;

// The weekend's weekday numbers, as the calendar module names them.
constexpr int kSaturday = 5;
constexpr int kSunday = 6;

constexpr bool is_leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days of each month in a common year, and the days before it (index 1 to 12).
constexpr int kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr int days_in_month(int y, int m) { return m == 2 && is_leap(y) ? 29 : kMonthDays[m]; }

constexpr int days_before_year(int y) {
    int p = y - 1;
    return p * 365 + p / 4 - p / 100 + p / 400;
}

constexpr int days_before_month(int y, int m) { return kDaysBeforeMonth[m] + (m > 2 && is_leap(y) ? 1 : 0); }

// The year that holds a day ordinal.
inline int year_of_ordinal(int ordinal) {
    int y = static_cast<int>(static_cast<int64_t>(ordinal - 1) * 400 / DI400Y) + 1;  // within one of the answer
    if (days_before_year(y + 1) < ordinal) return y + 1;
    if (days_before_year(y) >= ordinal) return y - 1;
    return y;
}

constexpr int to_ordinal(int y, int m, int d) { return days_before_year(y) + days_before_month(y, m) + d; }

// Monday 0 .. Sunday 6, as datetime.weekday() numbers them.
constexpr int weekday(int ordinal) { return (ordinal + 6) % 7; }

struct Ymd {
    int year, month, day;
};

// Inverse of to_ordinal (the algorithm of the datetime module's ord_to_ymd).
inline Ymd from_ordinal(int ordinal) {
    int n = ordinal - 1;
    int n400 = n / DI400Y;
    n %= DI400Y;
    int year = n400 * 400 + 1;
    int n100 = n / DI100Y;
    n %= DI100Y;
    int n4 = n / DI4Y;
    n %= DI4Y;
    int n1 = n / 365;
    n %= 365;
    year += n100 * 100 + n4 * 4 + n1;
    if (n1 == 4 || n100 == 4) return {year - 1, 12, 31};
    int month = (n + 50) >> 5;
    int preceding = days_before_month(year, month);
    if (preceding > n) {
        --month;
        preceding -= days_in_month(year, month);
    }
    return {year, month, n - preceding + 1};
}

// Walks forward through the days keeping the civil date at hand.
struct DayWalker {
    int ordinal;
    Ymd ymd;
    int weekday;       // of `ordinal`, Monday 0
    int month_length;  // of ymd's month

    explicit DayWalker(int start)
        : ordinal(start), ymd(from_ordinal(start)), weekday(civil::weekday(start)),
          month_length(days_in_month(ymd.year, ymd.month)) {}
    // A step of 1 to 27 days crosses at most one month end.
    void advance(int days) {
        ordinal += days;
        weekday = (weekday + days) % 7;
        ymd.day += days;
        if (ymd.day > month_length) {
            ymd.day -= month_length;
            if (++ymd.month > 12) {
                ymd.month = 1;
                ++ymd.year;
            }
            month_length = days_in_month(ymd.year, ymd.month);
        }
    }
};

// Parses the plain forms of "%d-%m-%Y" (ASCII digits only): one or two digit
// day and month, four digit year, nothing else.  Returns false for anything
// else, including impossible dates and year 0, which the standard parser
// must judge (and word the error for).
inline bool parse_plain_dmy(const char* s, long n, Ymd& out) {
    auto digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
    if (n == 10 && s[2] == '-' && s[5] == '-') {
        // dd-mm-yyyy, the form nearly every text comes in: the same rules at fixed places.
        if (!digit(s[0]) || !digit(s[1]) || !digit(s[3]) || !digit(s[4]) || !digit(s[6]) || !digit(s[7]) ||
            !digit(s[8]) || !digit(s[9]))
            return false;
        int day = (s[0] - '0') * 10 + (s[1] - '0'), month = (s[3] - '0') * 10 + (s[4] - '0');
        int year = (s[6] - '0') * 1000 + (s[7] - '0') * 100 + (s[8] - '0') * 10 + (s[9] - '0');
        if (day == 0 || month == 0 || year == 0 || month > 12 || day > days_in_month(year, month)) return false;
        out = {year, month, day};
        return true;
    }
    if (n < 8 || n > 10) return false;
    long i = 0;
    int fields[2];
    for (int& field : fields) {
        if (!digit(s[i])) return false;
        field = s[i++] - '0';
        if (digit(s[i])) field = field * 10 + (s[i++] - '0');
        // A two digit field may start with 0 only before 1-9: "00" matches no alternative.
        if (s[i++] != '-' || field == 0) return false;
    }
    if (n - i != 4 || !digit(s[i]) || !digit(s[i + 1]) || !digit(s[i + 2]) || !digit(s[i + 3])) return false;
    int year = (s[i] - '0') * 1000 + (s[i + 1] - '0') * 100 + (s[i + 2] - '0') * 10 + (s[i + 3] - '0');
    int day = fields[0], month = fields[1];
    if (year == 0 || month > 12 || day > 31 || day > days_in_month(year, month)) return false;
    out = {year, month, day};
    return true;
}

}  // namespace tc::civil
