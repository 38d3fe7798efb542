// The holiday list with its covered years, and the working-day queries.
#include "queries.hpp"

#include "civil.hpp"
#include "dates.hpp"
#include "day_index.hpp"
#include "day_masks.hpp"
#include "day_objects.hpp"
#include "settings.hpp"
#include "state.hpp"

#include <algorithm>

namespace tc {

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
    Ref text = new_str(kCoverageWarning);
    call_method(warnings.get(), st().n.warn, {text.get()});
}

// What a query works on: what __get_holidays hands back, held unpacked, and
// the exception list loaded after it.
struct Query {
    Ref holidays;
    Ref exceptions;
    DateValue start, end;
    bool found = false;  // false: __get_holidays returned None
    // The holiday index was checked against `holidays` and no Python code
    // has run since (quiet), so the list cannot have changed.
    bool index_quiet = false;
};

// The body of __get_holidays, its result held unpacked in `q` (empty).
// `ready`, when given, is `start_date` already normalised.  `index_quiet`:
// the holiday index described the holiday list, and no Python code has run
// since.
void holidays_and_dates(Query& q, PyObject* start_date, PyObject* end_date, DateValue* ready = nullptr,
                        bool index_quiet = false) {
    q.start = ready ? std::move(*ready) : normalise(start_date);
    if (q.start.obj.get() == Py_None) {
        log_debug("Check Input Parameters");
        return;
    }
    q.found = true;
    bool quiet = false;
    q.holidays = call_loader(FN_GET_HOLYLIST, &quiet);
    Year st_yr = year_of(q.start);
    Year max_yr = latest_holiday_year(q.holidays.get(), index_quiet && quiet);
    q.index_quiet = max_yr.native && st_yr.native;
    bool warning_raised = false;
    if (!covered(max_yr, st_yr)) {
        warn_outside();
        warning_raised = true;
        q.index_quiet = false;
    }
    if (!end_date || end_date == Py_None) return;
    q.end = normalise(end_date);
    Year ed_yr = year_of(q.end);
    if (!q.end.quiet || !ed_yr.native) q.index_quiet = false;
    if (!covered(max_yr, ed_yr) && !warning_raised) {
        warn_outside();
        q.index_quiet = false;
    }
}

// holidays, start[, end] = __get_holidays(start_date=...[, end_date=...]),
// into `q` (empty).
void call_get_holidays(Query& q, PyObject* start_date, PyObject* end_date, DateValue* ready, bool index_quiet) {
    if (core_globals_intact()) {
        // The pair or triple it would return is unpacked at once: hand the parts over.
        return holidays_and_dates(q, start_date, end_date, ready, index_quiet);
    }
    if (ready) start_date = ready->object();
    Ref result = end_date ? call_global(st().n.__get_holidays, {start_date, end_date}, st().kw.start_date_end_date)
                          : call_global(st().n.__get_holidays, {start_date}, st().kw.start_date);
    std::vector<Ref> items = unpack(result.get(), end_date ? 3 : 2);
    q.found = true;
    q.holidays = items[0];
    q.start = DateValue::of(items[1]);
    if (end_date) q.end = DateValue::of(items[2]);
}

// The guarded first step of the four queries: the lists and the dates.
bool first_step(const char* record, PyObject* start_date, PyObject* end_date, Query& q, DateValue* ready = nullptr,
                bool index_quiet = false) {
    auto step = [&] {
        call_get_holidays(q, start_date, end_date, ready, index_quiet);
        if (!q.found) {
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
        if (!quiet) q.index_quiet = false;
        return true;
    };
    return try_except({st().n.Exception}, step, [&](PyObject* exc) {
        log_formatted(record, exc);
        return false;
    });
}

// The guard of the native halves: both lists described by native indexes,
// so that membership is a lookup that runs no Python code.
bool native_lists(Query& q) {
    return (q.index_quiet || holiday_index.refresh(q.holidays.get())) && holiday_index.native &&
           exception_index.refresh(q.exceptions.get()) && exception_index.native;
}

// value in lst

// value.weekday() >= 5
bool is_weekend(PyObject* value) {
    Ref wd = call_method(value, st().n.weekday, {});
    Ref five = new_int(civil::kSaturday);
    return rich_bool(wd.get(), five.get(), Py_GE);
}

// value + timedelta(days=step)
Ref add_days(PyObject* value, PyObject* step) {
    Ref delta_cls = global(st().n.timedelta);
    Ref delta = call(delta_cls.get(), {step}, st().kw.days);
    return own(PyNumber_Add(value, delta.get()));
}

// Whether the range queries may run natively over `count` days from the start.
bool native_range(Query& q, PyObject* count) {
    if (!q.start.native || !q.end.native || !core_globals_intact() || !native_lists(q)) return false;
    long long n = PyLong_AsLongLong(count);
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return n <= 0 || q.start.ordinal() + n - 1 <= civil::kMaxOrdinal;
}

// The weekend part and the stored part of a range, the Python way.
void holiday_parts(Query& q, PyObject* count, std::vector<Ref>& weekend, std::vector<Ref>& stored) {
    PyObject* start = q.start.object();
    PyObject* end = q.end.object();
    Ref range_fn = global(st().n.range);
    Ref range = call(range_fn.get(), {count});
    Ref it = own(PyObject_GetIter(range.get()));
    while (Ref i = next_item(it.get())) {
        Ref day = add_days(start, i.get());
        if (is_weekend(day.get()) && !contains(q.exceptions.get(), day.get())) weekend.push_back(day);
    }
    Ref hit = own(PyObject_GetIter(q.holidays.get()));
    while (Ref h = next_item(hit.get())) {
        if (rich_bool(start, h.get(), Py_LE) && rich_bool(h.get(), end, Py_LE)) stored.push_back(std::move(h));
    }
}

Ref sorted_list(PyObject* lst) {
    Ref sorted_fn = global(st().n.sorted);
    return call(sorted_fn.get(), {lst});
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
        wd += delta;
        if (wd > civil::kSunday) wd = 0;
        if (wd < 0) wd = civil::kSunday;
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
        own(PyObject_Call(holidays, st().empty_tuple, nullptr));
        own(PyObject_Call(exceptions, st().empty_tuple, nullptr));
        if (ord != first) day = DateValue::at(ord * civil::kMicrosPerDay + time_of_day);
    }
    return taken;
}

Ref get_holidays(PyObject* start_date, PyObject* end_date) {
    Query q;
    holidays_and_dates(q, start_date, end_date);
    if (!q.found) return Ref::borrow(Py_None);
    if (!end_date || end_date == Py_None) return own(PyTuple_Pack(2, q.holidays.get(), q.start.object()));
    return own(PyTuple_Pack(3, q.holidays.get(), q.start.object(), q.end.object()));
}

namespace {

// direction in ["prev", "next"]
bool known_direction(PyObject* direction) {
    PyObject* prev = st().n.prev;
    PyObject* next = st().n.next;
    if (PyUnicode_CheckExact(direction))
        return direction == prev || direction == next || PyUnicode_Compare(direction, prev) == 0 ||
               PyUnicode_Compare(direction, next) == 0;
    Ref choices = own(PyList_New(2));
    PyList_SET_ITEM(choices.get(), 0, Py_NewRef(prev));
    PyList_SET_ITEM(choices.get(), 1, Py_NewRef(next));
    return contains(choices.get(), direction);
}

// step = 1 if direction == "next" else -1 if direction == "prev" (else the
// direction itself), for a direction that is no exact text
Ref step_of(PyObject* direction) {
    if (rich_bool(direction, st().n.next, Py_EQ)) return new_int(1);
    if (rich_bool(direction, st().n.prev, Py_EQ)) return new_int(-1);
    return Ref::borrow(direction);
}

// The native half of workday: moves `day` by `delta` over the holidays the
// indexes describe.  False when that would leave the calendar: `day` is then
// where the general half takes over, to raise the overflow.
bool native_workday(DateValue& day, int delta) {
    int ord = day.ordinal();
    bool settled = settle(ord, day.time_of_day(), delta);
    if (ord != day.ordinal()) day = DateValue::at(ord * civil::kMicrosPerDay + day.time_of_day());
    return settled;
}

// The general half of workday:
//     while (day.weekday() in [5, 6] and day not in exceptions) or day in holidays:
//         day = day + timedelta(days=step)
Ref general_workday(Query& q, PyObject* first, PyObject* step) {
    Ref day = Ref::borrow(first);
    Ref weekend_list = own(Py_BuildValue("[ii]", civil::kSaturday, civil::kSunday));
    while (true) {
        check_signals();
        Ref wd = call_method(day.get(), st().n.weekday, {});
        bool holiday = (contains(weekend_list.get(), wd.get()) && !contains(q.exceptions.get(), day.get())) ||
                       contains(q.holidays.get(), day.get());
        if (!holiday) return day;
        day = add_days(day.get(), step);
    }
}

}  // namespace

// Flattened (every helper of its steps inlined into it): the single-date
// queries are the calls made most often, and the calls between their small
// steps cost about a sixth of their time.
__attribute__((flatten)) Ref workday_in_run(PyObject* input_date, PyObject* direction, DateValue* ready,
                                            WorkdayChain* chain) {
    // Comparing any direction but an exact text may run code.
    bool index_quiet = chain && chain->index_quiet && PyUnicode_CheckExact(direction);
    if (chain) chain->index_quiet = false;
    if (!known_direction(direction)) {
        log_debug("Please input direction 'prev' or 'next'");
        return Ref::borrow(Py_None);
    }
    Query q;
    if (!first_step("3 : {}", input_date, nullptr, q, ready, index_quiet)) return Ref::borrow(Py_None);
    // The step: of an exact text, known to be "prev" or "next", read natively.
    int delta = 0;  // the step's sign, when it is a plain number
    Ref step;
    if (PyUnicode_CheckExact(direction)) {
        delta = direction == st().n.next || PyUnicode_Compare(direction, st().n.next) == 0 ? 1 : -1;
    } else {
        step = step_of(direction);
        if (PyLong_CheckExact(step.get())) delta = as_long(step.get()) > 0 ? 1 : -1;
    }
    DateValue& day = q.start;
    if (day.native && delta && core_globals_intact() && native_lists(q)) {
        if (native_workday(day, delta)) {
            // Only native steps since the holiday list was checked: still quiet for the next call.
            if (chain) chain->index_quiet = q.index_quiet;
            if (chain && chain->range_answer && !day.obj) return range_day(day.ordinal(), day.time_of_day());
            return Ref::borrow(day.object());
        }
    }
    if (!step) step = new_int(delta);
    return general_workday(q, day.object(), step.get());
}

Ref workday(PyObject* input_date, PyObject* direction) {
    return workday_in_run(input_date, direction, nullptr, nullptr);
}

namespace {

// The native half of isHoliday, in the order of the general half: the
// exception list is indexed only for a weekend day that is no stored holiday.
// False when that list cannot be indexed natively: `holiday` is then unset.
bool native_is_holiday(Query& q, bool& holiday) {
    const DateValue& day = q.start;
    int64_t tod = day.time_of_day();
    int ord = day.ordinal();
    if (holiday_index.contains_at(ord, tod)) {
        holiday = true;
    } else if (civil::weekday(ord) < civil::kSaturday) {
        holiday = false;
    } else {
        if (!exception_index.refresh(q.exceptions.get()) || !exception_index.native) return false;
        holiday = !exception_index.contains_at(ord, tod);
    }
    return true;
}

// The general half of isHoliday:
//     if input_date in holidays: return True
//     elif input_date.weekday() < 5: return False
//     else: return input_date not in exceptions
bool general_is_holiday(Query& q) {
    PyObject* day = q.start.object();
    if (contains(q.holidays.get(), day)) return true;
    Ref wd = call_method(day, st().n.weekday, {});
    Ref five = new_int(civil::kSaturday);
    if (rich_bool(wd.get(), five.get(), Py_LT)) return false;
    return !contains(q.exceptions.get(), day);
}

}  // namespace

// Flattened, as workday_in_run is.
__attribute__((flatten)) Ref is_holiday(PyObject* input_date) {
    Query q;
    if (!first_step("isHoliday Error  : {}", input_date, nullptr, q)) return Ref::borrow(Py_None);
    bool holiday = false;
    bool native = q.start.native && (q.index_quiet || holiday_index.refresh(q.holidays.get())) &&
                  holiday_index.native && native_is_holiday(q, holiday);
    if (!native) holiday = general_is_holiday(q);
    return Ref::borrow(holiday ? Py_True : Py_False);
}

namespace {

// The native half of get_holidays_list over the days `first` to `last`.
Ref native_holidays_list(Query& q, int first, int last) {
    const DateValue& start = q.start;
    const DateValue& end = q.end;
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
    int64_t tod = start.time_of_day();
    auto weekend_part = [&](int from) { return day_masks::closed_weekend(exception_index, from, tod); };
    Py_ssize_t total = static_cast<Py_ssize_t>(stored.size()) + day_masks::count_days(first, last, weekend_part);
    Ref result = own(PyList_New(total));
    Py_ssize_t filled = 0;
    size_t next_stored = 0;
    auto put_stored_before = [&](int64_t limit) {
        for (; next_stored < stored.size() && stored[next_stored].first < limit; ++next_stored)
            PyList_SET_ITEM(result.get(), filled++, Py_NewRef(stored[next_stored].second));
    };
    RangeDays day_object(first, last, tod);
    day_masks::for_each_word(first, last, weekend_part, [&](int from, uint64_t days) {
        day_masks::for_each_day(from, days, [&](int ordinal) {
            put_stored_before(ordinal * civil::kMicrosPerDay + tod);
            PyList_SET_ITEM(result.get(), filled++, day_object(ordinal));
        });
    });
    for (; next_stored < stored.size(); ++next_stored)
        PyList_SET_ITEM(result.get(), filled++, Py_NewRef(stored[next_stored].second));
    return result;
}

// The general half of get_holidays_list: sorted(weekend part + stored part).
Ref general_holidays_list(Query& q, PyObject* count) {
    std::vector<Ref> weekend, stored;
    holiday_parts(q, count, weekend, stored);
    Ref first = list_from(weekend), second = list_from(stored);
    Ref both = own(PyNumber_Add(first.get(), second.get()));
    return sorted_list(both.get());
}

// The native half of get_workdays_list over the days `first` to `last`.
Ref native_workdays_list(Query& q, int first, int last) {
    int64_t tod = q.start.time_of_day();
    auto working = [&](int from) {
        return ~(day_masks::closed_weekend(exception_index, from, tod) | day_masks::listed(holiday_index, from, tod));
    };
    Ref result = own(PyList_New(day_masks::count_days(first, last, working)));
    Py_ssize_t filled = 0;
    RangeDays day_object(first, last, tod);
    day_masks::for_each_word(first, last, working, [&](int from, uint64_t days) {
        day_masks::for_each_day(from, days,
                                [&](int ordinal) { PyList_SET_ITEM(result.get(), filled++, day_object(ordinal)); });
    });
    return result;
}

// The general half of get_workdays_list: the days of the range not among its
// holidays, sorted.
Ref general_workdays_list(Query& q, PyObject* count) {
    std::vector<Ref> weekend, stored;
    holiday_parts(q, count, weekend, stored);
    Ref holidays_list = list_from(weekend);
    Ref stored_list = list_from(stored);
    holidays_list = own(PyNumber_Add(holidays_list.get(), stored_list.get()));
    Ref range_fn = global(st().n.range);
    Ref range = call(range_fn.get(), {count});
    Ref it = own(PyObject_GetIter(range.get()));
    std::vector<Ref> days;
    while (Ref x = next_item(it.get())) days.push_back(add_days(q.start.object(), x.get()));
    Ref workdays = own(PyList_New(0));
    for (Ref& d : days) {
        check_signals();
        if (!contains(holidays_list.get(), d.get())) check(PyList_Append(workdays.get(), d.get()));
    }
    return sorted_list(workdays.get());
}

// A range query: the guarded first step, the number of days, then the native
// half over the days by ordinal when the range allows it, else the general half.
template <class Native, class General>
Ref range_query(const char* record, PyObject* start_date, PyObject* end_date, Native&& native, General&& general) {
    Query q;
    if (!first_step(record, start_date, end_date, q)) return Ref::borrow(Py_None);
    Ref count = day_count(q.start, q.end);
    if (!native_range(q, count.get())) return general(q, count.get());
    int first = q.start.ordinal();
    return native(q, first, first + static_cast<int>(PyLong_AsLongLong(count.get())) - 1);
}

}  // namespace

Ref get_holidays_list(PyObject* start_date, PyObject* end_date) {
    return range_query("4 : {}", start_date, end_date, native_holidays_list, general_holidays_list);
}

Ref get_workdays_list(PyObject* start_date, PyObject* end_date) {
    return range_query("5 : {}", start_date, end_date, native_workdays_list, general_workdays_list);
}

}  // namespace tc
