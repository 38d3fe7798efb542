// Date input normalisation and the weekday names.
#include "dates.hpp"

#include <langinfo.h>

#include <cstring>

namespace tc {

Ref new_datetime(int y, int m, int d, int hh, int mm, int ss, int us, PyObject* tz) {
    // Creation goes through the datetime C API table, using its DateTimeType and the given tzinfo.
    const PyDateTime_CAPI* api = datetime_api;
    return own(api->DateTime_FromDateAndTime(y, m, d, hh, mm, ss, us, tz, api->DateTimeType));
}

Ref datetime_from_instant(int64_t instant) {
    civil::Ymd ymd = civil::from_ordinal(static_cast<int>(instant / civil::kMicrosPerDay));
    int64_t tod = instant % civil::kMicrosPerDay;
    // A time of day of zero makes a plain midnight datetime with all time fields left at their
    // defaults.
    if (tod == 0) return new_datetime(ymd.year, ymd.month, ymd.day);
    // For a time of day of 3,723,000,001 microseconds: us = 1, secs = 3723, giving
    // 01:02:03.000001.
    int us = static_cast<int>(tod % 1000000);
    int secs = static_cast<int>(tod / 1000000);
    return new_datetime(ymd.year, ymd.month, ymd.day, secs / 3600, secs / 60 % 60, secs % 60, us);
}

Ref strptime_dmy(PyObject* text) {
    // The native parse is tried only for an exact ASCII str while the module globals are intact.
    // Anything else, or text parse_plain_dmy refuses, goes to the module's datetime.strptime.
    if (PyUnicode_CheckExact(text) && PyUnicode_IS_ASCII(text) && core_globals_intact()) {
        civil::Ymd ymd;
        if (civil::parse_plain_dmy(static_cast<const char*>(PyUnicode_DATA(text)), PyUnicode_GET_LENGTH(text), ymd))
            return new_datetime(ymd.year, ymd.month, ymd.day);
    }
    Ref cls = global(st().n.datetime);
    Ref parse = getattr(cls.get(), st().n.strptime);
    return call(parse.get(), {text, st().fmt_dmy});
}

Ref format_input(PyObject* dateobj) {
    Ref str_cls = global(st().n.str);
    // check turns the -1 of a failed isinstance into a raised error.
    if (check(PyObject_IsInstance(dateobj, str_cls.get()))) {
        return try_except(
            {st().n.ValueError}, [&] { return strptime_dmy(dateobj); },
            [](PyObject* exc) {
                log_debug(exc);
                return Ref::borrow(Py_None);
            });
    }
    Ref datetime_cls = global(st().n.datetime);
    // Tested before date, because a datetime is also a date and would otherwise be combined with
    // midnight.
    if (check(PyObject_IsInstance(dateobj, datetime_cls.get()))) return Ref::borrow(dateobj);
    Ref date_cls = global(st().n.date);
    if (check(PyObject_IsInstance(dateobj, date_cls.get()))) {
        // isinstance() may be answered by a `__class__` attribute: read the
        // fields only of a real date, as datetime.combine would accept it.
        if (core_globals_intact() && PyObject_TypeCheck(dateobj, datetime_api->DateType))
            return new_datetime(PyDateTime_GET_YEAR(dateobj), PyDateTime_GET_MONTH(dateobj), PyDateTime_GET_DAY(dateobj));
        Ref combine = getattr(datetime_cls.get(), st().n.combine);
        Ref time_cls = global(st().n.time);
        // time() with no arguments is midnight, so combine gives the date at 00:00.
        Ref midnight = call(time_cls.get(), {});
        return call(combine.get(), {dateobj, midnight.get()});
    }
    log_debug("Invalid input type. Expected str, date, or datetime.");
    return Ref::borrow(Py_None);
}

namespace {
const char* const kDayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
}

bool english_day_names() {
    // nl_langinfo numbers the days from Sunday.
    static const nl_item kItems[7] = {DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7, DAY_1};
    for (int i = 0; i < 7; ++i)
        if (std::strcmp(nl_langinfo(kItems[i]), kDayNames[i]) != 0) return false;
    return true;
}

int weekday_number(PyObject* name) {
    for (int i = 0; i < 7; ++i)
        if (PyUnicode_CompareWithASCIIString(name, kDayNames[i]) == 0) return i;
    return -1;
}

DateValue normalise(PyObject* obj) {
    // While the globals are intact, exact str, datetime and date inputs skip running Python code
    // and come back marked quiet.
    if (core_globals_intact()) {
        // The plain inputs, which __format_input would settle without running any Python code.
        if (PyUnicode_CheckExact(obj) && PyUnicode_IS_ASCII(obj)) {
            civil::Ymd ymd;
            if (civil::parse_plain_dmy(static_cast<const char*>(PyUnicode_DATA(obj)), PyUnicode_GET_LENGTH(obj), ymd))
                return DateValue::midnight(ymd.year, ymd.month, ymd.day);
        } else if (is_exact_datetime(obj)) {
            DateValue d = DateValue::of(Ref::borrow(obj));
            // Quiet even when the datetime is aware; of() marks it native only when naive.
            d.quiet = true;
            return d;
        } else if (Py_IS_TYPE(obj, datetime_api->DateType)) {
            return DateValue::midnight(PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj));
        }
        // Other objects, and plain text the native parser refuses, take the full format_input
        // path.
        return DateValue::of(format_input(obj));
    }
    // When the globals are not intact, the module's own __format_input is called.
    return DateValue::of(call_global(st().n.__format_input, {obj}, nullptr));
}

// `(end - start).days + 1`: the days of a range, reckoned natively when both are native.
Ref day_count(DateValue& start, DateValue& end) {
    if (start.native && end.native) {
        int64_t diff = end.instant - start.instant;
        // Rounds toward minus infinity, as timedelta.days does: a diff of -1 microsecond gives -1
        // day and a count of 0; a diff of 1.5 days gives 1 and a count of 2.
        int64_t days = diff >= 0 ? diff / civil::kMicrosPerDay : -((-diff + civil::kMicrosPerDay - 1) / civil::kMicrosPerDay);
        return own(PyLong_FromLongLong(days + 1));
    }
    // Otherwise the objects are subtracted in Python and `.days + 1` is read from the result.
    Ref diff = own(PyNumber_Subtract(end.object(), start.object()));
    Ref days = getattr(diff.get(), st().n.days);
    Ref one = new_int(1);
    return own(PyNumber_Add(days.get(), one.get()));
}

}  // namespace tc
