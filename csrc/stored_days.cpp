/*
 * Reads the stored holiday and weekend-session lists through the core module's loaders and answers
 * trading-day questions in one of two ways: from a cached native snapshot, or from StoredRule,
 * which asks Python's containment tests one day at a time. Stored::load calls both loaders and
 * refreshes the shared holiday and exception indexes. It then reuses NativeState's snapshot while
 * its SnapshotSource still matches those indexes. A second cached snapshot takes out the
 * provisional closed days, which are read once per object handed in and dropped once their years
 * are stored.
 */
#include "stored_days.hpp"

#include "settings.hpp"
#include "state.hpp"

#include <algorithm>

namespace tc {

// The loader is looked up in the core module's dict on every call, so rebinding it there takes
// effect at once. A missing name raises NameError, as a Python name lookup would.
Ref call_core_loader(NativeState& s, const char* name) {
    Ref key = new_str(name);
    PyObject* loader = PyDict_GetItemWithError(PyModule_GetDict(s.core), key.get());
    if (!loader) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        raise_pending();
    }
    // The borrowed loader is held for the call, since the call runs Python code that may rebind it
    // in the dict.
    Ref held = Ref::borrow(loader);
    return own(PyObject_CallNoArgs(held.get()));
}

namespace {

// True when the shared index now describes `list` and can answer for it.
bool indexed(DayIndex& index, PyObject* list) { return index.refresh(list) && index.native; }

// With a native index the year comes from its max_year, and None when it holds no items.
Ref latest_year_of(PyObject* holidays, bool native) {
    if (native) return holiday_index.items.empty() ? Ref::borrow(Py_None) : new_int(holiday_index.max_year);
    // As the core reckons it: max(holidays).year, any failure meaning "cannot be read".
    // Held for the call, which runs the items' comparisons.
    Ref max_fn = Ref::borrow(PyDict_GetItemString(PyEval_GetBuiltins(), "max"));
    Ref latest = max_fn ? Ref::steal(PyObject_CallOneArg(max_fn.get(), holidays)) : Ref();
    Ref year = latest ? Ref::steal(PyObject_GetAttrString(latest.get(), "year")) : Ref();
    if (year && PyLong_Check(year.get())) return year;
    // Only errors outside Exception, such as KeyboardInterrupt, propagate. Any ordinary failure,
    // or a year that is not an int, means the list cannot be read.
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) raise_pending();
    PyErr_Clear();
    return Ref::borrow(Py_None);
}

}  // namespace

Ref latest_stored_year(NativeState& s) {
    Ref holidays = call_core_loader(s, "__get_holylist");
    return latest_year_of(holidays.get(), indexed(holiday_index, holidays.get()));
}

bool SnapshotSource::describes(const DayIndex& holidays, const DayIndex& exceptions) const {
    return holiday_first == holidays.first_ordinal && exception_first == exceptions.first_ordinal &&
           latest_year == holidays.max_year && holiday_bits == holidays.bits && exception_bits == exceptions.bits;
}

namespace {

// One shared empty set stands for "no provisional days", so Stored::provisional is never empty and
// pointer comparisons against it stay meaningful.
const std::shared_ptr<const ProvisionalDays>& no_provisional_days() {
    static const auto none = std::make_shared<const ProvisionalDays>();
    return none;
}

// The provisional days handed in, read once per object handed in.
std::shared_ptr<const ProvisionalDays> provisional_days_of(NativeState& s, PyObject* given) {
    if (given == Py_None) return no_provisional_days();
    // The object is compared by identity. The new set is read fully before the cached pair is
    // touched, and the pair is then replaced together.
    if (given != s.provisional_given || !s.provisional_days) {
        auto read = std::make_shared<const ProvisionalDays>(ProvisionalDays::from(given));
        Py_INCREF(given);
        Py_XSETREF(s.provisional_given, given);
        s.provisional_days = std::move(read);
    }
    return s.provisional_days;
}

}  // namespace

Stored Stored::load(NativeState& s, PyObject* provisional_given) {
    Stored stored;
    stored.provisional = provisional_days_of(s, provisional_given);
    stored.holidays = call_core_loader(s, "__get_holylist");
    stored.exceptions = call_core_loader(s, "__get_excelist");
    bool native = indexed(holiday_index, stored.holidays.get());
    Ref latest = latest_year_of(stored.holidays.get(), native);
    if (latest.get() == Py_None) {
        PyErr_SetString(PyExc_RuntimeError, "tradecal: the stored holiday list cannot be read or is empty");
        raise_pending();
    }
    if (stored.exceptions.get() == Py_None) {
        PyErr_SetString(PyExc_RuntimeError, "tradecal: the stored weekend sessions cannot be read");
        raise_pending();
    }
    // A year beyond the range of long, or above 9999, is clamped: 12000 gives 9999.
    int overflow = 0;
    long year = PyLong_AsLongAndOverflow(latest.get(), &overflow);
    if (year == -1 && PyErr_Occurred()) raise_pending();
    stored.latest_year = overflow > 0 || year > 9999 ? 9999 : static_cast<int>(year);
    // Once the stored holidays reach the provisional days' years, those days are ignored.
    if (stored.provisional->stored_by(stored.latest_year)) stored.provisional = no_provisional_days();
    // No Python code has run since the holiday index was refreshed (the
    // general reckoning of the latest year runs only for a list it cannot hold).
    if (!native || !indexed(exception_index, stored.exceptions.get())) return stored;
    // The snapshot is rebuilt only when either bitmap, either first ordinal or the latest year
    // differs from what built it.
    if (!s.snapshot || !s.source.describes(holiday_index, exception_index)) {
        s.snapshot = std::make_shared<const TradingDays>(holiday_index, exception_index, kFirstCoveredYear);
        s.source = {holiday_index.first_ordinal, exception_index.first_ordinal, holiday_index.max_year,
                    holiday_index.bits, exception_index.bits};
    }
    stored.snapshot = s.snapshot;
    if (!stored.provisional->closed().empty()) {
        // The provisional snapshot is rebuilt when the base snapshot was replaced or a different
        // set of provisional days is in use; both are compared by pointer.
        if (!s.provisional_snapshot || s.provisional_base != s.snapshot || s.provisional_of != stored.provisional) {
            s.provisional_snapshot = std::make_shared<const TradingDays>(*s.snapshot, stored.provisional->closed());
            s.provisional_base = s.snapshot;
            s.provisional_of = stored.provisional;
        }
        stored.snapshot = s.provisional_snapshot;
    }
    return stored;
}

// A latest year below 1 gives covered_last_ 0, so covered() is false for every day.
StoredRule::StoredRule(PyObject* holidays, PyObject* exceptions, int latest_year, const ClosedDays& closed)
    : holidays_(holidays), exceptions_(exceptions), closed_(closed),
      covered_first_(civil::to_ordinal(kFirstCoveredYear, 1, 1)),
      covered_last_(latest_year < 1 ? 0 : civil::to_ordinal(latest_year, 12, 31)) {}

// Each day is judged once per StoredRule and then answered from judged_. The exceptions list is
// consulted only for Saturdays and Sundays that are not closed or holidays.
bool StoredRule::trading(int64_t day) const {
    auto found = judged_.find(day);
    if (found != judged_.end()) return found->second;
    check_signals();
    civil::Ymd ymd = civil::from_ordinal(static_cast<int>(day));
    Ref value = own(datetime_api->DateTime_FromDateAndTime(ymd.year, ymd.month, ymd.day, 0, 0, 0, 0, Py_None,
                                                            datetime_api->DateTimeType));
    // isHoliday: a stored holiday; else a weekday works; else a listed weekend session works.
    bool works;
    if (std::binary_search(closed_.begin(), closed_.end(), day))
        works = false;
    else if (check(PySequence_Contains(holidays_, value.get())))
        works = false;
    else
        works = civil::weekday(static_cast<int>(day)) < civil::kSaturday ||
                check(PySequence_Contains(exceptions_, value.get()));
    judged_.emplace(day, works);
    return works;
}

// Stops at the first trading day, or at the first day outside 1..kMaxOrdinal, which is returned
// unjudged.
int64_t StoredRule::roll(int64_t day, int step) const {
    while (day >= 1 && day <= civil::kMaxOrdinal && !trading(day)) day += step;
    return day;
}

// Walks one day at a time and counts only trading days. For example, n=1 from a Friday, with the
// weekend not listed, passes Saturday and Sunday and lands on Monday.
int64_t StoredRule::shift(int64_t day, int64_t n) const {
    int step = n < 0 ? -1 : 1;
    while (n != 0) {
        day += step;
        if (day < 1 || day > civil::kMaxOrdinal) return day;
        if (trading(day)) n -= step;
    }
    return day;
}

int64_t StoredRule::move(int64_t day, int step, int64_t n) const {
    int64_t rolled = roll(day, step);
    return n == 0 || rolled < 1 || rolled > civil::kMaxOrdinal ? rolled : shift(rolled, n);
}

// A linear scan; each day is judged through the memo.
int64_t StoredRule::count(int64_t first, int64_t last) const {
    int64_t found = 0;
    for (int64_t day = first; day <= last; ++day) found += trading(day);
    return found;
}

}  // namespace tc
