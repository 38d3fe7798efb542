#include "day_objects.hpp"

namespace tc::day_objects {

// Static, so destroyed after the interpreter: its references are simply left.
PyObject* table[kDays];

namespace {

bool year_made[kLastYear - kFirstYear + 1];

// Makes the objects of a year of the window at once: first its Saturdays and
// Sundays, then the other days, so that each kind lies side by side for the
// list builders.
void make_year(int year) {
    for (bool weekend : {true, false}) {
        for (civil::DayWalker day(civil::to_ordinal(year, 1, 1)); day.ymd.year == year; day.advance(1)) {
            PyObject*& slot = table[day.ordinal - kFirstOrdinal];
            if (!slot && (day.weekday >= civil::kSaturday) == weekend)
                slot = new_datetime(day.ymd.year, day.ymd.month, day.ymd.day).release();
        }
    }
    year_made[year - kFirstYear] = true;
}

}  // namespace

Ref make(int ordinal) {
    civil::Ymd ymd = civil::from_ordinal(ordinal);
    if (ymd.year < kFirstYear || ymd.year > kLastYear) return new_datetime(ymd.year, ymd.month, ymd.day);
    make_year(ymd.year);
    return Ref::borrow(table[ordinal - kFirstOrdinal]);
}

}  // namespace tc::day_objects

namespace tc {

PyObject* const* midnight_objects(int first, int last) {
    using namespace day_objects;
    if (first < kFirstOrdinal || last >= kFirstOrdinal + kDays) return nullptr;
    for (int year = civil::year_of_ordinal(first); year <= civil::year_of_ordinal(last); ++year)
        if (!year_made[year - kFirstYear]) make_year(year);
    return table + (first - kFirstOrdinal);
}

}  // namespace tc
