// Date values: made, read and normalised as __format_input settles them,
// and the English weekday names.
//
// "Native": a date value held as numbers because it is an exact naive
// datetime.  "Quiet": no Python code has run since a check was made, so
// nothing it vouched for can have been rebound or changed; a fast path
// answers only while quiet.
#pragma once

#include "civil.hpp"
#include "pyref.hpp"
#include "state.hpp"

#include <cstdint>

namespace tc {

// A new naive datetime, or one with the given tzinfo (borrowed).
Ref new_datetime(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int us = 0, PyObject* tz = Py_None);

// datetime.strptime(text, "%d-%m-%Y") with the module's `datetime`: the body
// of __date_key.
Ref strptime_dmy(PyObject* text);

// The body of __format_input: a date value or None.
Ref format_input(PyObject* dateobj);

// Microseconds since 0001-01-01 00:00 of a naive datetime's wall time.
inline int64_t instant_of(PyObject* dt) {
    int ord = civil::to_ordinal(PyDateTime_GET_YEAR(dt), PyDateTime_GET_MONTH(dt), PyDateTime_GET_DAY(dt));
    int64_t tod = ((PyDateTime_DATE_GET_HOUR(dt) * 60LL + PyDateTime_DATE_GET_MINUTE(dt)) * 60LL +
                   PyDateTime_DATE_GET_SECOND(dt)) * 1000000LL + PyDateTime_DATE_GET_MICROSECOND(dt);
    return ord * civil::kMicrosPerDay + tod;
}

// The naive datetime at an instant (microseconds since 0001-01-01 00:00).
Ref datetime_from_instant(int64_t instant);

// A date value as the queries hold it: an object, or for the plain case
// (an exact naive datetime) its instant, with the object made only when
// something needs it.
struct DateValue {
    Ref obj;
    bool native = false;
    bool quiet = false;  // made without running any Python code
    int64_t instant = 0;
    int year = 0;       // when native and already known

    static DateValue of(Ref o) {
        DateValue d;
        d.obj = std::move(o);
        PyObject* p = d.obj.get();
        if (is_naive_exact_datetime(p)) {
            d.native = true;
            d.instant = instant_of(p);
            d.year = PyDateTime_GET_YEAR(p);
        }
        return d;
    }
    static DateValue at(int64_t instant) {
        DateValue d;
        d.native = true;
        d.quiet = true;
        d.instant = instant;
        return d;
    }
    static DateValue midnight(int y, int m, int day) {
        DateValue d = at(civil::to_ordinal(y, m, day) * civil::kMicrosPerDay);
        d.year = y;
        return d;
    }
    int ordinal() const { return static_cast<int>(instant / civil::kMicrosPerDay); }
    int64_t time_of_day() const { return instant % civil::kMicrosPerDay; }
    int year_number() {
        if (!year) year = civil::year_of_ordinal(ordinal());
        return year;
    }
    PyObject* object() {
        if (!obj) obj = datetime_from_instant(instant);
        return obj.get();
    }
};

// `__format_input(obj)` as the queries need it; a plain text stays a bare instant.
DateValue normalise(PyObject* obj);

// `(end - start).days + 1`: the days of a range, reckoned natively when both are native.
Ref day_count(DateValue& start, DateValue& end);

// Does the time locale name the weekdays in English, as "%A" writes them?
bool english_day_names();

// The number (Monday 0) of an English weekday name, -1 for any other text.
int weekday_number(PyObject* name);

}  // namespace tc
