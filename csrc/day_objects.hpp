// Shared midnight datetime objects of the days of a window of years.
//
// A datetime is immutable, so one object per day may stand in every range
// answer that holds that day; only the lists must be new on every call.
// A year's objects are made together on first use; days outside the window
// are made per call.
#pragma once

#include "civil.hpp"
#include "dates.hpp"
#include "pyref.hpp"

namespace tc {

namespace day_objects {

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2049;
constexpr int kFirstOrdinal = civil::to_ordinal(kFirstYear, 1, 1);
constexpr int kDays = civil::to_ordinal(kLastYear, 12, 31) - kFirstOrdinal + 1;

extern PyObject* table[kDays];  // by ordinal - kFirstOrdinal; null until made

Ref make(int ordinal);

}  // namespace day_objects

// The shared objects of the days `first` to `last`, made where missing,
// indexed from `first` (borrowed); null unless every one of those days lies
// in the window.
PyObject* const* midnight_objects(int first, int last);

// The exact naive datetime at midnight of day `ordinal`, a new reference.
inline Ref midnight_object(int ordinal) {
    unsigned offset = static_cast<unsigned>(ordinal - day_objects::kFirstOrdinal);
    if (offset < static_cast<unsigned>(day_objects::kDays) && day_objects::table[offset])
        return Ref::borrow(day_objects::table[offset]);
    return day_objects::make(ordinal);
}

// The exact naive datetime of a range answer: day `ordinal` at `time_of_day`
// (microseconds), at midnight the day's shared object.
inline Ref range_day(int ordinal, int64_t time_of_day) {
    if (time_of_day == 0) return midnight_object(ordinal);
    return datetime_from_instant(ordinal * civil::kMicrosPerDay + time_of_day);
}

// The objects of the days of one range answer, `first` to `last` at
// `time_of_day`: range_day() of each, with the window's row looked up once.
class RangeDays {
public:
    RangeDays(int first, int last, int64_t time_of_day)
        : first_(first),
          time_of_day_(time_of_day),
          shared_(time_of_day == 0 ? midnight_objects(first, last) : nullptr) {}

    // A new reference.
    PyObject* operator()(int ordinal) const {
        if (!shared_) return range_day(ordinal, time_of_day_).release();
        PyObject* day = shared_[ordinal - first_];
        Py_INCREF(day);
        return day;
    }

private:
    int first_;
    int64_t time_of_day_;
    PyObject* const* shared_;
};

}  // namespace tc
