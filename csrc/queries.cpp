// The holiday list with its covered years, and the working-day queries.
#include "core.hpp"
#include "day_masks.hpp"
#include "day_objects.hpp"

#include <algorithm>

namespace tc {

namespace {

constexpr const char* kOutsideRange = "Outside of NSE Holidays range. Calculations are based only on weekend dates.";

}  // namespace

DateValue normalise(PyObject* obj) {
    if (core_globals_intact()) {
        // The plain inputs, which __format_input would settle without running any Python code.
        if (PyUnicode_CheckExact(obj) && PyUnicode_IS_ASCII(obj)) {
            civil::Ymd ymd;
            if (civil::parse_plain_dmy(static_cast<const char*>(PyUnicode_DATA(obj)), PyUnicode_GET_LENGTH(obj), ymd))
                return DateValue::midnight(ymd.year, ymd.month, ymd.day);
        } else if (is_exact_datetime(obj)) {
            DateValue d = DateValue::of(Ref::borrow(obj));
            d.quiet = true;
            return d;
        } else if (Py_IS_TYPE(obj, datetime_api->DateType)) {
            return DateValue::midnight(PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj));
        }
        return DateValue::of(format_input(obj));
    }
    return DateValue::of(call_global(st().n.__format_input, {obj}, nullptr));
}

// `(end - start).days + 1`: the days of a range, reckoned natively when both are native.
Ref day_count(DateValue& start, DateValue& end) {
    if (start.native && end.native) {
        int64_t diff = end.instant - start.instant;
        int64_t days = diff >= 0 ? diff / civil::kMicrosPerDay : -((-diff + civil::kMicrosPerDay - 1) / civil::kMicrosPerDay);
        return own(PyLong_FromLongLong(days + 1));
    }
    Ref diff = own(PyNumber_Subtract(end.object(), start.object()));
    Ref days = getattr(diff.get(), st().n.days);
    Ref one = new_int(1);
    return own(PyNumber_Add(days.get(), one.get()));
}

namespace {

// A year as the code holds it: a plain number, or whatever `.year` gave.
struct Year {
    long value = 0;
    Ref obj;
    bool native = false;

    PyObject* object() {
        if (!obj) obj = new_int(value);
        return obj.get();
    }
};

// value.year
Year year_of(DateValue& d) {
    Year y;
    if (d.native) {
        y.native = true;
        y.value = d.year_number();
    } else {
        y.obj = getattr(d.object(), st().n.year);
    }
    return y;
}

// max(holidays).year; `index_quiet`: the holiday index described `holidays`
// and no Python code has run since.
Year latest_holiday_year(PyObject* holidays, bool index_quiet) {
    Year y;
    bool indexed = index_quiet ? holidays == holiday_index.list : holiday_index.refresh(holidays);
    if (core_globals_intact() && indexed && holiday_index.native && !holiday_index.items.empty()) {
        y.native = true;
        y.value = holiday_index.max_year;
        return y;
    }
    Ref max_fn = global(st().n.max);
    Ref latest = call(max_fn.get(), {holidays});
    y.obj = getattr(latest.get(), st().n.year);
    return y;
}

// max_yr >= year >= 2010
bool covered(Year& max_yr, Year& year) {
    if (max_yr.native && year.native) return max_yr.value >= year.value && year.value >= kFirstCoveredYear;
    if (!rich_bool(max_yr.object(), year.object(), Py_GE)) return false;
    Ref first = new_int(kFirstCoveredYear);
    return rich_bool(year.object(), first.get(), Py_GE);
}

void warn_outside() {
    Ref warnings = global(st().n.warnings);
    Ref text = new_str(kOutsideRange);
    call_method(warnings.get(), st().n.warn, {text.get()});
}

// What __get_holidays hands back, held unpacked.
struct Lists {
    Ref holidays;
    DateValue start, end;
    bool found = false;  // false: the function returned None
    // The holiday index was checked against `holidays` and no Python code
    // has run since (quiet), so the list cannot have changed.
    bool index_quiet = false;
};

// `ready`, when given, is `start_date` already normalised.  `index_quiet`: the
// holiday index described the holiday list, and no Python code has run since.
Lists holidays_and_dates(PyObject* start_date, PyObject* end_date, DateValue* ready = nullptr,
                         bool index_quiet = false) {
    Lists r;
    r.start = ready ? std::move(*ready) : normalise(start_date);
    if (r.start.obj.get() == Py_None) {
        log_debug("Check Input Parameters");
        return r;
    }
    r.found = true;
    bool quiet = false;
    r.holidays = call_loader(FN_GET_HOLYLIST, &quiet);
    Year st_yr = year_of(r.start);
    Year max_yr = latest_holiday_year(r.holidays.get(), index_quiet && quiet);
    r.index_quiet = max_yr.native && st_yr.native;
    bool warning_raised = false;
    if (!covered(max_yr, st_yr)) {
        warn_outside();
        warning_raised = true;
        r.index_quiet = false;
    }
    if (!end_date || end_date == Py_None) return r;
    r.end = normalise(end_date);
    Year ed_yr = year_of(r.end);
    if (!r.end.quiet || !ed_yr.native) r.index_quiet = false;
    if (!covered(max_yr, ed_yr) && !warning_raised) {
        warn_outside();
        r.index_quiet = false;
    }
    return r;
}

// holidays, start[, end] = __get_holidays(start_date=...[, end_date=...])
Lists call_get_holidays(PyObject* start_date, PyObject* end_date, DateValue* ready, bool index_quiet) {
    if (core_globals_intact()) {
        // The pair or triple it would return is unpacked at once: hand the parts over.
        return holidays_and_dates(start_date, end_date, ready, index_quiet);
    }
    if (ready) start_date = ready->object();
    Ref result = end_date ? call_global(st().n.__get_holidays, {start_date, end_date}, st().kw.start_date_end_date)
                          : call_global(st().n.__get_holidays, {start_date}, st().kw.start_date);
    std::vector<Ref> items = unpack(result.get(), end_date ? 3 : 2);
    Lists r;
    r.found = true;
    r.holidays = items[0];
    r.start = DateValue::of(items[1]);
    if (end_date) r.end = DateValue::of(items[2]);
    return r;
}

// The guarded first step of the four queries: the lists and the dates.
struct QueryInput {
    Lists lists;
    Ref exceptions;
};

bool first_step(const char* record, PyObject* start_date, PyObject* end_date, QueryInput& q,
                DateValue* ready = nullptr, bool index_quiet = false) {
    Ref ok = guarded(record, [&]() -> Ref {
        q.lists = call_get_holidays(start_date, end_date, ready, index_quiet);
        if (!q.lists.found) {
            PyErr_SetString(PyExc_TypeError, "cannot unpack non-iterable NoneType object");
            raise_pending();
        }
        if (end_date && (end_date == Py_None)) {
            // __get_holidays gave a pair where three names wait for it.
            PyErr_SetString(PyExc_ValueError, "not enough values to unpack (expected 3, got 2)");
            raise_pending();
        }
        bool quiet = false;
        q.exceptions = call_loader(FN_GET_EXCELIST, &quiet);
        if (!quiet) q.lists.index_quiet = false;
        return Ref::borrow(Py_True);
    });
    return ok.get() == Py_True;
}

// value in lst; `index_quiet`: the index described `lst` and no Python code has run since.
bool member(PyObject* lst, DayIndex& index, DateValue& d, bool index_quiet = false) {
    if (d.native && (index_quiet || index.refresh(lst)) && index.native) return index.contains(d.instant);
    return check(PySequence_Contains(lst, d.object())) != 0;
}

// value.weekday()
Ref weekday_of(DateValue& d) {
    if (d.native) return new_int(civil::weekday(d.ordinal()));
    return call_method(d.object(), st().n.weekday, {});
}

bool is_weekend(DateValue& d) {
    if (d.native) return civil::weekday(d.ordinal()) >= civil::kSaturday;
    Ref wd = weekday_of(d);
    Ref five = new_int(civil::kSaturday);
    return rich_bool(wd.get(), five.get(), Py_GE);
}

// value + timedelta(days=step)
DateValue add_days(DateValue& d, PyObject* step) {
    if (d.native && PyLong_CheckExact(step) && core_globals_intact()) {
        long days = PyLong_AsLong(step);
        if (!(days == -1 && PyErr_Occurred())) {
            long ord = d.ordinal() + days;
            if (ord >= 1 && ord <= civil::kMaxOrdinal) return DateValue::at(d.instant + days * civil::kMicrosPerDay);
        }
        PyErr_Clear();
    }
    Ref delta_cls = global(st().n.timedelta);
    Ref delta = call(delta_cls.get(), {step}, st().kw.days);
    return DateValue::of(own(PyNumber_Add(d.object(), delta.get())));
}


// Whether the range queries may run natively over `count` days from `start`.
bool native_range(QueryInput& q, DateValue& start, DateValue& end, PyObject* count) {
    if (!start.native || !end.native || !core_globals_intact()) return false;
    if (!exception_index.refresh(q.exceptions.get()) || !exception_index.native) return false;
    if (!holiday_index.refresh(q.lists.holidays.get()) || !holiday_index.native) return false;
    long long n = PyLong_AsLongLong(count);
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return n <= 0 || start.ordinal() + n - 1 <= civil::kMaxOrdinal;
}

// The weekend part and the stored part of a range, the Python way.
void holiday_parts(QueryInput& q, PyObject* count, std::vector<Ref>& weekend, std::vector<Ref>& stored) {
    DateValue& start = q.lists.start;
    DateValue& end = q.lists.end;
    Ref range_fn = global(st().n.range);
    Ref range = call(range_fn.get(), {count});
    Ref it = own(PyObject_GetIter(range.get()));
    while (Ref i = next_item(it.get())) {
        DateValue day = add_days(start, i.get());
        if (is_weekend(day) && !member(q.exceptions.get(), exception_index, day)) weekend.push_back(Ref::borrow(day.object()));
    }
    Ref hit = own(PyObject_GetIter(q.lists.holidays.get()));
    while (Ref h = next_item(hit.get())) {
        if (rich_bool(start.object(), h.get(), Py_LE) && rich_bool(h.get(), end.object(), Py_LE))
            stored.push_back(std::move(h));
    }
}

Ref sorted_list(PyObject* lst) {
    Ref sorted_fn = global(st().n.sorted);
    return call(sorted_fn.get(), {lst});
}

Ref concat_sorted(std::vector<Ref>& a, std::vector<Ref>& b) {
    Ref first = list_from(a), second = list_from(b);
    Ref both = own(PyNumber_Add(first.get(), second.get()));
    return sorted_list(both.get());
}

// What both range queries begin with: the guarded first step, the number of
// days, and whether the native path may serve the range.
struct RangeQuery {
    QueryInput q;
    Ref count;
    bool native = false;
};

bool begin_range_query(const char* record, PyObject* start_date, PyObject* end_date, RangeQuery& r) {
    if (!first_step(record, start_date, end_date, r.q)) return false;
    r.count = day_count(r.q.lists.start, r.q.lists.end);
    r.native = native_range(r.q, r.q.lists.start, r.q.lists.end, r.count.get());
    return true;
}

// Moves `ord` by `delta` days while the day at `time_of_day` is a holiday by
// the indexes; false when that would leave the calendar (the general loop
// raises the overflow).
inline bool settle(int& ord, int64_t time_of_day, int delta) {
    int wd = civil::weekday(ord);
    while ((wd >= civil::kSaturday && !exception_index.contains_at(ord, time_of_day)) ||
           holiday_index.contains_at(ord, time_of_day)) {
        if (ord + delta < 1 || ord + delta > civil::kMaxOrdinal) return false;
        ord += delta;
        wd = (wd + delta + 7) % 7;
    }
    return true;
}

}  // namespace

size_t chained_workdays(DateValue* days, size_t count, int delta, WorkdayChain& chain) {
    if (!chain.index_quiet || !core_globals_intact() || !st().loaders_ok) return 0;
    // Outside the covered years a call warns.
    constexpr int kFirstCovered = civil::to_ordinal(kFirstCoveredYear, 1, 1);
    const int last_covered = civil::days_before_year(holiday_index.max_year + 1);
    PyObject* holidays = st().functions[FN_GET_HOLYLIST];
    PyObject* exceptions = st().functions[FN_GET_EXCELIST];
    size_t taken = 0;
    for (; taken < count; ++taken) {
        DateValue& day = days[taken];
        if (!day.native) break;
        int first = day.ordinal(), ord = first;
        int64_t time_of_day = day.time_of_day();
        if (ord < kFirstCovered || ord > last_covered || !settle(ord, time_of_day, delta)) break;
        // The two memo hits, made as call_loader() makes them.
        own(Py_TYPE(holidays)->tp_call(holidays, st().empty_tuple, nullptr));
        own(Py_TYPE(exceptions)->tp_call(exceptions, st().empty_tuple, nullptr));
        if (ord != first) day = DateValue::at(ord * civil::kMicrosPerDay + time_of_day);
    }
    return taken;
}

Ref get_holidays(PyObject* start_date, PyObject* end_date) {
    Lists r = holidays_and_dates(start_date, end_date);
    if (!r.found) return Ref::borrow(Py_None);
    if (!end_date || end_date == Py_None) return own(PyTuple_Pack(2, r.holidays.get(), r.start.object()));
    return own(PyTuple_Pack(3, r.holidays.get(), r.start.object(), r.end.object()));
}

Ref workday(PyObject* input_date, PyObject* direction, DateValue* ready, WorkdayChain* chain) {
    // Comparing any direction but an exact text may run code.
    bool index_quiet = chain && chain->index_quiet && PyUnicode_CheckExact(direction);
    if (chain) chain->index_quiet = false;
    PyObject* prev = st().n.prev;
    PyObject* next = st().n.next;
    bool known;
    if (PyUnicode_CheckExact(direction)) {
        known = direction == prev || direction == next || PyUnicode_Compare(direction, prev) == 0 ||
                PyUnicode_Compare(direction, next) == 0;
    } else {
        Ref choices = own(PyList_New(2));
        PyList_SET_ITEM(choices.get(), 0, Py_NewRef(prev));
        PyList_SET_ITEM(choices.get(), 1, Py_NewRef(next));
        known = check(PySequence_Contains(choices.get(), direction)) != 0;
    }
    if (!known) {
        log_debug("Please input direction 'prev' or 'next'");
        return Ref::borrow(Py_None);
    }
    QueryInput q;
    if (!first_step("3 : {}", input_date, nullptr, q, ready, index_quiet)) return Ref::borrow(Py_None);

    Ref step = Ref::borrow(direction);
    if (PyUnicode_CheckExact(direction))
        step = new_int(PyUnicode_Compare(direction, next) == 0 ? 1 : -1);
    else if (rich_bool(direction, next, Py_EQ))
        step = new_int(1);
    else if (rich_bool(direction, prev, Py_EQ))
        step = new_int(-1);

    DateValue day = std::move(q.lists.start);
    bool settled = false;
    if (day.native && PyLong_CheckExact(step.get()) && core_globals_intact() &&
        exception_index.refresh(q.exceptions.get()) && exception_index.native &&
        (q.lists.index_quiet || holiday_index.refresh(q.lists.holidays.get())) && holiday_index.native) {
        int ord = day.ordinal();
        settled = settle(ord, day.time_of_day(), as_long(step.get()) > 0 ? 1 : -1);
        if (ord != day.ordinal()) day = DateValue::at(ord * civil::kMicrosPerDay + day.time_of_day());
    }
    Ref weekend_list = settled ? Ref() : own(Py_BuildValue("[ii]", civil::kSaturday, civil::kSunday));
    while (!settled) {
        check_signals();
        Ref wd = weekday_of(day);
        bool holiday = (check(PySequence_Contains(weekend_list.get(), wd.get())) &&
                        !member(q.exceptions.get(), exception_index, day)) ||
                       member(q.lists.holidays.get(), holiday_index, day);
        if (!holiday) break;
        day = add_days(day, step.get());
    }
    // Only native steps since the holiday list was checked: still quiet for the next call.
    if (chain && settled) chain->index_quiet = q.lists.index_quiet;
    if (chain && chain->range_answer && !day.obj) return range_day(day.ordinal(), day.time_of_day());
    return Ref::borrow(day.object());
}

Ref py_get_holidays(PyObject* const* a) {
    return get_holidays(a[0], a[1]);
}

Ref py_workday(PyObject* const* a) {
    return workday(a[0], a[1]);
}

Ref py_is_holiday(PyObject* const* a) {
    QueryInput q;
    if (!first_step("isHoliday Error  : {}", a[0], nullptr, q)) return Ref::borrow(Py_None);
    DateValue& day = q.lists.start;
    if (member(q.lists.holidays.get(), holiday_index, day, q.lists.index_quiet)) return Ref::borrow(Py_True);
    if (day.native && civil::weekday(day.ordinal()) < civil::kSaturday) return Ref::borrow(Py_False);
    Ref wd = weekday_of(day);
    Ref five = new_int(civil::kSaturday);
    if (rich_bool(wd.get(), five.get(), Py_LT)) return Ref::borrow(Py_False);
    return Ref::borrow(member(q.exceptions.get(), exception_index, day) ? Py_False : Py_True);
}

Ref py_get_holidays_list(PyObject* const* a) {
    RangeQuery r;
    if (!begin_range_query("4 : {}", a[0], a[1], r)) return Ref::borrow(Py_None);
    QueryInput& q = r.q;
    DateValue& start = q.lists.start;
    DateValue& end = q.lists.end;
    Ref& count = r.count;
    if (!r.native) {
        std::vector<Ref> weekend, stored;
        holiday_parts(q, count.get(), weekend, stored);
        return concat_sorted(weekend, stored);
    }
    // Weekend days ascend; the stored part, stably sorted, merges in after
    // equal weekend days, as sorting the concatenation would place it.
    std::vector<std::pair<int64_t, PyObject*>> stored;
    const auto& items = holiday_index.items;
    for (size_t i = 0; i < items.size(); ++i) {
        int64_t t = holiday_index.instants[i];
        if (start.instant <= t && t <= end.instant) stored.emplace_back(t, items[i]);
    }
    auto earlier = [](const auto& x, const auto& y) { return x.first < y.first; };
    if (!std::is_sorted(stored.begin(), stored.end(), earlier))
        std::stable_sort(stored.begin(), stored.end(), earlier);
    int first = start.ordinal();
    int last = first + static_cast<int>(PyLong_AsLongLong(count.get())) - 1;
    int64_t tod = start.time_of_day();
    auto weekend_part = [&](int from) { return day_masks::closed_weekend(exception_index, from, tod); };
    Py_ssize_t total = static_cast<Py_ssize_t>(stored.size()) + day_masks::count_days(first, last, weekend_part);
    Ref result = own(PyList_New(total));
    Py_ssize_t filled = 0;
    size_t next_stored = 0;
    PyObject** out = reinterpret_cast<PyListObject*>(result.get())->ob_item;
    auto put_stored_before = [&](int64_t limit) {
        for (; next_stored < stored.size() && stored[next_stored].first < limit; ++next_stored)
            out[filled++] = Py_NewRef(stored[next_stored].second);
    };
    RangeDays day_object(first, last, tod);
    day_masks::for_each_word(first, last, weekend_part, [&](int from, uint64_t days) {
        day_masks::for_each_day(from, days, [&](int ordinal) {
            put_stored_before(ordinal * civil::kMicrosPerDay + tod);
            out[filled++] = day_object(ordinal);
        });
    });
    for (; next_stored < stored.size(); ++next_stored) out[filled++] = Py_NewRef(stored[next_stored].second);
    return result;
}

Ref py_get_workdays_list(PyObject* const* a) {
    RangeQuery r;
    if (!begin_range_query("5 : {}", a[0], a[1], r)) return Ref::borrow(Py_None);
    QueryInput& q = r.q;
    DateValue& start = q.lists.start;
    Ref& count = r.count;
    if (!r.native) {
        std::vector<Ref> weekend, stored;
        holiday_parts(q, count.get(), weekend, stored);
        Ref holidays_list = list_from(weekend);
        Ref stored_list = list_from(stored);
        holidays_list = own(PyNumber_Add(holidays_list.get(), stored_list.get()));
        Ref range_fn = global(st().n.range);
        Ref range = call(range_fn.get(), {count.get()});
        Ref it = own(PyObject_GetIter(range.get()));
        std::vector<Ref> days;
        while (Ref x = next_item(it.get())) days.push_back(Ref::borrow(add_days(start, x.get()).object()));
        Ref workdays = own(PyList_New(0));
        for (Ref& d : days) {
            check_signals();
            if (!check(PySequence_Contains(holidays_list.get(), d.get()))) check(PyList_Append(workdays.get(), d.get()));
        }
        return sorted_list(workdays.get());
    }
    int first = start.ordinal();
    int last = first + static_cast<int>(PyLong_AsLongLong(count.get())) - 1;
    int64_t tod = start.time_of_day();
    auto working = [&](int from) {
        return ~(day_masks::closed_weekend(exception_index, from, tod) | day_masks::listed(holiday_index, from, tod));
    };
    Ref result = own(PyList_New(day_masks::count_days(first, last, working)));
    PyObject** out = reinterpret_cast<PyListObject*>(result.get())->ob_item;
    Py_ssize_t filled = 0;
    RangeDays day_object(first, last, tod);
    day_masks::for_each_word(first, last, working, [&](int from, uint64_t days) {
        day_masks::for_each_day(from, days, [&](int ordinal) { out[filled++] = day_object(ordinal); });
    });
    return result;
}

}  // namespace tc
