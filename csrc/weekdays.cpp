// The weekday queries: the last or every given weekday of a month, and every
// given weekday of a range, optionally moved back to a working day.
#include "weekdays.hpp"

#include "civil.hpp"
#include "dates.hpp"
#include "day_objects.hpp"
#include "queries.hpp"
#include "state.hpp"

#include <vector>

namespace tc {

namespace {

// The same six days are added on both halves: natively here, and through timedelta(days=6) in
// plus_look_ahead, so both scan the same span; the native guards also check that ordinal plus six
// stays within civil::kMaxOrdinal.
constexpr int kLookAhead = 6;  // days past the end whose substitute may fall back inside

// workday(input_date=day, direction="prev")
Ref previous_workday(DateValue& day, WorkdayChain& chain) {
    // The native step passes the shared chain to workday_in_run, so consecutive calls over one run
    // of days can carry state from one to the next.
    if (day.native && core_globals_intact()) return workday_in_run(day.obj.get(), st().n.prev, &day, &chain);
    // Cleared before the general call below, which runs Python code.
    chain.index_quiet = false;
    // One step of the general path's loop over the days found.
    check_signals();
    // The call passes input_date and direction as keywords, matching the Python call quoted above
    // the function.
    return call_global(st().n.workday, {day.object(), st().n.prev}, st().kw.input_date_direction);
}

// The guard of the weekday fast paths: a plain date value, an exact text for
// the weekday whose capitalised form they can read, a flag whose truth is
// read without running code (left in `filter`), and weekday names in
// English.  No Python code runs between this check and the native work.
bool native_weekday(DateValue& d, PyObject* weekday_name, PyObject* filtered, bool& filter) {
    // Short-circuit order matters: `filter` is written only once the text check passes, so callers
    // read it only when the whole guard is true.
    return d.native && PyUnicode_CheckExact(weekday_name) && quiet_truth(filtered, filter) && core_globals_intact() &&
           english_day_names();
}

// A name that matches no weekday gives a negative number, which instants_on turns into an empty
// result rather than an error.
int target_of(PyObject* weekday_name) {
    Ref capitalized = call_method(weekday_name, st().n.capitalize, {});
    return weekday_number(capitalized.get());
}

// cand.strftime("%A") == required_weekday.capitalize()
bool named_weekday(PyObject* candidate, PyObject* required_weekday) {
    // Text equality of the two names, so a candidate matches only when strftime's day name spells
    // the capitalised request exactly.
    Ref name = call_method(candidate, st().n.strftime, {st().fmt_weekday});
    Ref wanted = call_method(required_weekday, st().n.capitalize, {});
    return rich_bool(name.get(), wanted.get(), Py_EQ);
}

// [start + timedelta(days=n) for n in range(count) if named_weekday(...)]
std::vector<Ref> candidates_on(DateValue& start, PyObject* count, PyObject* required_weekday) {
    // range is looked up as a global at call time, so a rebound name is honoured, as it would be
    // in the Python expression.
    Ref range_fn = global(st().n.range);
    Ref range = call(range_fn.get(), {count});
    Ref it = own(PyObject_GetIter(range.get()));
    std::vector<Ref> found;
    // next_item yields an empty Ref at the end of the iteration, which ends the loop.
    while (Ref n = next_item(it.get())) {
        // timedelta is fetched anew on each pass, as the comprehension's Python body would look it
        // up on each iteration.
        Ref delta_cls = global(st().n.timedelta);
        Ref delta = call(delta_cls.get(), {n.get()}, st().kw.days);
        Ref day = own(PyNumber_Add(start.object(), delta.get()));
        if (named_weekday(day.get(), required_weekday)) found.push_back(std::move(day));
    }
    return found;
}

// value + timedelta(days=6)
Ref plus_look_ahead(PyObject* value) {
    Ref delta_cls = global(st().n.timedelta);
    Ref six = new_int(kLookAhead);
    Ref delta = call(delta_cls.get(), {six.get()}, st().kw.days);
    return own(PyNumber_Add(value, delta.get()));
}

// The instants of [first, first + count) days that fall on `weekday`.
std::vector<int64_t> instants_on(int64_t first, long long count, int weekday) {
    std::vector<int64_t> found;
    if (weekday < 0 || count <= 0) return found;
    // Instants are microseconds, so dividing by kMicrosPerDay gives the day ordinal whose weekday
    // anchors the search.
    int first_ordinal = static_cast<int>(first / civil::kMicrosPerDay);
    // Days from `first` to the first wanted weekday: with first on weekday 3 and target 0, (0 - 3
    // + 7) % 7 = 4; with count 30 the loop then yields offsets 4, 11, 18 and 25.
    long long offset = (weekday - civil::weekday(first_ordinal) + 7) % 7;
    for (; offset < count; offset += 7) found.push_back(first + offset * civil::kMicrosPerDay);
    return found;
}


Ref list_of_instants(const std::vector<int64_t>& instants) {
    Ref lst = own(PyList_New(static_cast<Py_ssize_t>(instants.size())));
    for (size_t i = 0; i < instants.size(); ++i) {
        int ordinal = static_cast<int>(instants[i] / civil::kMicrosPerDay);
        // The instant is split back into a day ordinal and a time of day; release() hands the new
        // reference to the list, since PyList_SET_ITEM takes it over.
        PyList_SET_ITEM(lst.get(), i, range_day(ordinal, instants[i] % civil::kMicrosPerDay).release());
    }
    return lst;
}

// The substitutes of the days found, in order, kept when `keep` says so:
// every workday() call first, as the loop of calls makes them, then the tests.
template <class Keep>
Ref substitutes(std::vector<DateValue>& days, Keep&& keep) {
    WorkdayChain chain;
    // One chain serves the whole run of days, so each step can build on what the previous one
    // left.
    chain.range_answer = true;
    for (size_t i = 0; i < days.size(); ++i) {
        // chained_workdays works from day i over the days left and returns how many it moved past;
        // the day it stops at, if any, takes one general step below before the loop resumes after
        // it.
        i += chained_workdays(&days[i], days.size() - i, -1, chain);
        if (i == days.size()) break;
        days[i] = DateValue::of(previous_workday(days[i], chain));
    }
    // The keep test runs only after every substitute exists, so no test runs between two workday()
    // steps.
    std::vector<Ref> kept;
    kept.reserve(days.size());
    for (DateValue& d : days)
        if (keep(d)) kept.push_back(d.obj ? d.obj : range_day(d.ordinal(), d.time_of_day()));
    return list_from(kept);
}

std::vector<DateValue> values_of(const std::vector<int64_t>& instants) {
    std::vector<DateValue> out;
    out.reserve(instants.size());
    for (int64_t t : instants) out.push_back(DateValue::at(t));
    return out;
}

std::vector<DateValue> values_of(std::vector<Ref>& objects) {
    std::vector<DateValue> out;
    out.reserve(objects.size());
    for (Ref& o : objects) out.push_back(DateValue::of(o));
    return out;
}

// d.month == month
bool in_month(DateValue& d, PyObject* month) {
    // The native comparison needs an exact int month; any other month value is compared through
    // Python's == on the date's month attribute.
    if (d.native && PyLong_CheckExact(month)) return civil::from_ordinal(d.ordinal()).month == as_long(month);
    Ref m = getattr(d.object(), st().n.month);
    return rich_bool(m.get(), month, Py_EQ);
}

// start <= d <= end
inline bool in_range(DateValue& start, DateValue& d, DateValue& end) {
    // Three native values compare by instant; otherwise two Python <= calls run, and the second
    // only when the first holds.
    if (start.native && end.native && d.native) return start.instant <= d.instant && d.instant <= end.instant;
    return rich_bool(start.object(), d.object(), Py_LE) && rich_bool(d.object(), end.object(), Py_LE);
}

// The native half of month_last_weekday.
Ref native_last_weekday(DateValue& date_obj, PyObject* last_weekday, bool filter) {
    civil::Ymd ymd = civil::from_ordinal(date_obj.ordinal());
    // The ordinal of the month's last day, the point the search steps back from.
    int last_ordinal = civil::to_ordinal(ymd.year, ymd.month, civil::days_in_month(ymd.year, ymd.month));
    Ref capitalized = call_method(last_weekday, st().n.capitalize, {});
    int target = weekday_number(capitalized.get());
    if (target < 0) {
        // Raised with the same message list.index gives for a missing item, as in the general
        // half.
        PyErr_Format(PyExc_ValueError, "%R is not in list", capitalized.get());
        raise_pending();
    }
    // Days to step back from the last day: if it falls on weekday 2 and the target is 4, (2 - 4 +
    // 7) % 7 = 5.
    int back = (civil::weekday(last_ordinal) - target + 7) % 7;
    DateValue found = DateValue::at(static_cast<int64_t>(last_ordinal - back) * civil::kMicrosPerDay);
    WorkdayChain chain;
    if (filter) return previous_workday(found, chain);
    // A new reference to the found date's object, returned when no workday substitute is asked
    // for.
    return Ref::borrow(found.object());
}

// The general half of month_last_weekday: the described steps.
Ref general_last_weekday(DateValue& date_obj, PyObject* last_weekday, PyObject* filtered) {
    Ref month = getattr(date_obj.object(), st().n.month);
    Ref year = getattr(date_obj.object(), st().n.year);
    Ref calendar = global(st().n.calendar);
    Ref month_range = call_method(calendar.get(), st().n.monthrange, {year.get(), month.get()});
    Ref one = new_int(1);
    // calendar.monthrange gives (first weekday, days in month); item 1 is the month's last day.
    Ref last_day = own(PyObject_GetItem(month_range.get(), one.get()));
    Ref day_name = getattr(calendar.get(), st().n.day_name);
    Ref weekdays = own(PySequence_List(day_name.get()));
    Ref capitalized = call_method(last_weekday, st().n.capitalize, {});
    Ref target = call_method(weekdays.get(), st().n.index, {capitalized.get()});
    Ref range_fn = global(st().n.range);
    Ref zero = new_int(0), minus_one = new_int(-1);
    // range(last_day, 0, -1) counts down from the last day, so the first match is the last
    // appearance.
    Ref days = call(range_fn.get(), {last_day.get(), zero.get(), minus_one.get()});
    Ref it = own(PyObject_GetIter(days.get()));
    Ref last_appearance;
    while (Ref day = next_item(it.get())) {
        Ref datetime_cls = global(st().n.datetime);
        Ref d = call(datetime_cls.get(), {year.get(), month.get(), day.get()});
        Ref wd = call_method(d.get(), st().n.weekday, {});
        if (rich_bool(wd.get(), target.get(), Py_EQ)) {
            last_appearance = d;
            break;
        }
    }
    // Without a match the Python steps would read an unbound variable; the same UnboundLocalError
    // is raised here.
    if (!last_appearance) {
        PyErr_SetString(PyExc_UnboundLocalError,
                        "cannot access local variable 'last_appearance' where it is not associated with a value");
        raise_pending();
    }
    // `filtered` is evaluated only after the search, so any code its truth test runs comes at the
    // same point as in the described steps.
    if (truth(filtered)) {
        DateValue found = DateValue::of(last_appearance);
        WorkdayChain chain;
        return previous_workday(found, chain);
    }
    return last_appearance;
}

// The native half of get_month_weekdays.
Ref native_month_weekdays(DateValue& date_obj, PyObject* required_weekday, bool filter) {
    civil::Ymd ymd = civil::from_ordinal(date_obj.ordinal());
    int first = civil::to_ordinal(ymd.year, ymd.month, 1);
    // The month's days plus the look-ahead: February 2024 with filtering scans 29 + 6 = 35 days
    // from the 1st.
    long long count = civil::days_in_month(ymd.year, ymd.month) + (filter ? kLookAhead : 0);
    std::vector<int64_t> found = instants_on(first * civil::kMicrosPerDay, count, target_of(required_weekday));
    if (!filter) return list_of_instants(found);
    std::vector<DateValue> days = values_of(found);
    // An exact int, so in_month takes its native comparison for every kept day.
    Ref month = new_int(ymd.month);
    // Days past the month that fall back inside it are kept; substitutes still outside the month
    // are dropped.
    return substitutes(days, [&](DateValue& d) { return in_month(d, month.get()); });
}

// The general half of get_month_weekdays: the described steps.
Ref general_month_weekdays(DateValue& date_obj, PyObject* required_weekday, PyObject* filtered) {
    Ref month = getattr(date_obj.object(), st().n.month);
    Ref year = getattr(date_obj.object(), st().n.year);
    Ref datetime_cls = global(st().n.datetime);
    Ref one = new_int(1);
    Ref start_obj = call(datetime_cls.get(), {year.get(), month.get(), one.get()});
    Ref calendar = global(st().n.calendar);
    Ref month_range = call_method(calendar.get(), st().n.monthrange, {year.get(), month.get()});
    Ref last_day = own(PyObject_GetItem(month_range.get(), one.get()));
    Ref replace = getattr(start_obj.get(), st().n.replace);
    // The month's last day, made from the first with replace(day=last_day).
    Ref end_obj = call(replace.get(), {last_day.get()}, st().kw.day);
    if (truth(filtered)) end_obj = plus_look_ahead(end_obj.get());
    DateValue start = DateValue::of(start_obj), end = DateValue::of(end_obj);
    Ref count = day_count(start, end);
    std::vector<Ref> weekday_dates = candidates_on(start, count.get(), required_weekday);
    // Without filtering, every candidate of the month is returned as found.
    if (!truth(filtered)) return list_from(weekday_dates);
    std::vector<DateValue> found = values_of(weekday_dates);
    return substitutes(found, [&](DateValue& d) { return in_month(d, month.get()); });
}

// The native half of get_weekdays.
Ref native_weekdays(DateValue& start, DateValue& end, PyObject* required_weekday, bool extended) {
    int64_t last = end.instant + (extended ? kLookAhead * civil::kMicrosPerDay : 0);
    int64_t diff = last - start.instant;
    // Inclusive day count: start Jan 1 00:00 and end Jan 10 00:00 give 9 + 1 = 10 days; an end
    // before the start gives 0.
    long long count = diff < 0 ? 0 : diff / civil::kMicrosPerDay + 1;
    // With no candidate the weekday name is never read.
    int target = count > 0 ? target_of(required_weekday) : -1;
    std::vector<int64_t> found = instants_on(start.instant, count, target);
    if (!extended) return list_of_instants(found);
    std::vector<DateValue> days = values_of(found);
    // Kept days are tested against the original end, not the extended one, so only substitutes
    // that fall back into the range remain.
    return substitutes(days, [&](DateValue& d) { return in_range(start, d, end); });
}

// The general half of get_weekdays: the described steps.
Ref general_weekdays(DateValue& start, DateValue& end, PyObject* required_weekday, PyObject* filtered) {
    if (truth(filtered)) {
        // The general search also runs six days past the end, and the keep test below uses the
        // original end.
        DateValue end2 = DateValue::of(plus_look_ahead(end.object()));
        Ref count = day_count(start, end2);
        std::vector<Ref> weekday_dates = candidates_on(start, count.get(), required_weekday);
        std::vector<DateValue> found = values_of(weekday_dates);
        return substitutes(found, [&](DateValue& d) { return in_range(start, d, end); });
    }
    Ref count = day_count(start, end);
    std::vector<Ref> weekday_dates = candidates_on(start, count.get(), required_weekday);
    return list_from(weekday_dates);
}

}  // namespace

Ref month_last_weekday(PyObject* input_date, PyObject* last_weekday, PyObject* filtered) {
    // guarded receives the message with a {} slot.
    return guarded("Error in month last weekday : {}", [&] {
        DateValue date_obj = normalise(input_date);
        bool filter;
        // The native half also needs an intact calendar, on top of the weekday guard.
        if (native_weekday(date_obj, last_weekday, filtered, filter) && calendar_intact())
            return native_last_weekday(date_obj, last_weekday, filter);
        return general_last_weekday(date_obj, last_weekday, filtered);
    });
}

Ref get_month_weekdays(PyObject* input_date, PyObject* required_weekday, PyObject* filtered) {
    return guarded("Error in monthly weekday : {}", [&] {
        DateValue date_obj = normalise(input_date);
        // December 9999 cannot take the look-ahead: the general half raises the overflow.
        bool filter;
        // 31 bounds the days from any date of the month to its last day, so with the look-ahead
        // the scan cannot pass the last representable ordinal.
        if (native_weekday(date_obj, required_weekday, filtered, filter) && calendar_intact() &&
            date_obj.ordinal() + 31 + kLookAhead <= civil::kMaxOrdinal)
            return native_month_weekdays(date_obj, required_weekday, filter);
        return general_month_weekdays(date_obj, required_weekday, filtered);
    });
}

Ref get_weekdays(PyObject* start_date, PyObject* end_date, PyObject* required_weekday, PyObject* filtered) {
    return guarded("Error in weekday range : {}", [&] {
        DateValue start = normalise(start_date);
        DateValue end = normalise(end_date);
        bool extended;
        // The end must be native too, and end plus six days must fit, whether or not the range is
        // extended.
        if (native_weekday(start, required_weekday, filtered, extended) && end.native &&
            end.ordinal() + kLookAhead <= civil::kMaxOrdinal)
            return native_weekdays(start, end, required_weekday, extended);
        return general_weekdays(start, end, required_weekday, filtered);
    });
}

}  // namespace tc
