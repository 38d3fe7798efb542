// What the source files of the core module share with one another.
//
// Two words recur.  "Native": a date value held as numbers because it is an
// exact naive datetime (and a list index whose items all are).  "Quiet": no
// Python code has run since a check was made, so nothing it vouched for can
// have been rebound or changed; a fast path answers only while quiet.
#pragma once

#include "args.hpp"
#include "civil.hpp"
#include "day_index.hpp"
#include "settings.hpp"
#include "state.hpp"

#include <cstdint>
#include <vector>

namespace tc {

using FastFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A new list that takes over the given references.
inline Ref list_from(std::vector<Ref>& items) {
    Ref lst = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(lst.get(), i, items[i].release());
    return lst;
}

// ---- dates -------------------------------------------------------------

// A new naive datetime, or one with the given tzinfo (borrowed).
Ref new_datetime(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int us = 0, PyObject* tz = Py_None);

// datetime.strptime(text, "%d-%m-%Y") with the module's `datetime`.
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

// Does the time locale name the weekdays in English, as "%A" writes them?
bool english_day_names();

// The number (Monday 0) of an English weekday name, -1 for any other text.
int weekday_number(PyObject* name);

// print(text), looked up at call time.
void print_line(PyObject* text);


// The items of `texts` that the loaders could not read back as dates once
// stored, in order.
Ref unreadable_dates(PyObject* texts);

// ---- module functions ----------------------------------------------------

// The bodies of the module's functions, given their arguments bound to the
// parameters in order, defaults filled in (module.cpp declares each).
#define TC_DECLARE_BODY(fn) Ref fn(PyObject* const* a);
TC_DECLARE_BODY(py_get_holylist)
TC_DECLARE_BODY(py_get_excelist)
TC_DECLARE_BODY(py_date_key)
TC_DECLARE_BODY(py_format_input)
TC_DECLARE_BODY(py_get_holidays)
TC_DECLARE_BODY(py_is_valid_date)
TC_DECLARE_BODY(py_update_list)
TC_DECLARE_BODY(py_save_list)
TC_DECLARE_BODY(py_fetch_holidays)
TC_DECLARE_BODY(py_format_dict_dates)
TC_DECLARE_BODY(py_filter_holidays)
TC_DECLARE_BODY(py_get_new_holidays)
TC_DECLARE_BODY(py_update_holiday)
TC_DECLARE_BODY(py_workday)
TC_DECLARE_BODY(py_get_holidays_list)
TC_DECLARE_BODY(py_get_workdays_list)
TC_DECLARE_BODY(py_is_holiday)
TC_DECLARE_BODY(py_month_last_weekday)
TC_DECLARE_BODY(py_get_month_weekdays)
TC_DECLARE_BODY(py_get_weekdays)
#undef TC_DECLARE_BODY

// Bodies shared between entry points and the fast paths.
Ref get_holidays(PyObject* start_date, PyObject* end_date);

// `(end - start).days + 1`: the days of a range, reckoned natively when both are native.
Ref day_count(DateValue& start, DateValue& end);

// `__format_input(obj)` as the queries need it; a plain text stays a bare instant.
DateValue normalise(PyObject* obj);

// Carried from one workday() call to the next in a run of calls that does
// nothing else in between.
struct WorkdayChain {
    // The holiday index describes the list the holiday loader hands out, and
    // no Python code has run since it was checked (quiet).
    bool index_quiet = false;
    // The answers go into a range answer: a day made natively may be the
    // day's shared object.
    bool range_answer = false;
};

// workday(day, direction) of each of `days` in turn, in a run of calls that
// `chain` vouches for (quiet), taken straight to the answers: each day taken
// becomes its answer; the first day that needs the full steps of a call, and
// those after it, are left as they are.  Returns the number taken.  Nothing
// has run since the chain last checked the lists, so the loaders hit their
// memos and hand out the very lists the indexes describe, and a day inside
// the covered years raises no warning: each answer is settled first, and the
// two loader calls, whose memo hits are all that shows of them, are made
// after.
size_t chained_workdays(DateValue* days, size_t count, int delta, WorkdayChain& chain);

// workday(input_date, direction).  `ready`, when given, is the input already
// normalised: an exact naive datetime, possibly not yet made.
Ref workday(PyObject* input_date, PyObject* direction, DateValue* ready = nullptr, WorkdayChain* chain = nullptr);

}  // namespace tc
