// Module state: interned names, the objects the import bound, and the
// lookup of module globals at call time.
#pragma once

#include "args.hpp"
#include "dict_watch.hpp"
#include "pyref.hpp"

#include <datetime.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tc {

// Every global name the functions read, interned once.
#define TC_NAMES(X)                                                                                  \
    X(datetime) X(date) X(time) X(timedelta) X(calendar) X(logging) X(warnings) X(Fernet) X(os)      \
    X(requests) X(json) X(lru_cache) X(NewType) X(str) X(max) X(sorted) X(range) X(print) X(input)   \
    X(open) X(Exception) X(ValueError) X(AssertionError) X(__file__) X(__name__) X(__module__)       \
    X(base_url) X(holiday_url) X(workday) X(__get_holylist) X(__get_excelist) X(__date_key)          \
    X(__format_input) X(__get_holidays) X(__is_valid_date) X(__update_list) X(__save_list)           \
    X(__fetch_holidays) X(__format_dict_dates) X(__filter_holidays) X(strptime) X(strftime)          \
    X(combine) X(weekday) X(year) X(month) X(days) X(debug) X(warn) X(capitalize) X(monthrange)      \
    X(day_name) X(index) X(replace) X(encrypt) X(decrypt) X(decode) X(encode) X(path) X(dirname)     \
    X(join) X(read) X(getLogger) X(cache_clear) X(get) X(format) X(lower) X(append) X(remove)        \
    X(sort) X(split) X(Session) X(headers) X(update) X(status_code) X(literal_eval) X(name) X(prev) \
    X(next)

struct Names {
#define TC_DECLARE(n) PyObject* n;
    TC_NAMES(TC_DECLARE)
#undef TC_DECLARE
};

// Keyword-name tuples for the calls the functions make to each other.
struct Kwnames {
    PyObject* start_date;             // (start_date,)
    PyObject* start_date_end_date;    // (start_date, end_date)
    PyObject* input_date_direction;   // (input_date, direction)
    PyObject* days;                   // (days,)
    PyObject* day;                    // (day,)
    PyObject* dtypes;                 // (dtypes,)
    PyObject* input_list;             // (input_list,)
    PyObject* input_list_set;         // (input_list, set)
    PyObject* cm_dict;                // (cm_dict,)
    PyObject* date_str;               // (date_str,)
    PyObject* key;                    // (key,)
    PyObject* maxsize;                // (maxsize,)
    PyObject* name_tp;                // (name, tp)
};

// The functions of the module, in definition order.
enum Fn {
    FN_GET_HOLYLIST,
    FN_GET_EXCELIST,
    FN_DATE_KEY,
    FN_FORMAT_INPUT,
    FN_GET_HOLIDAYS,
    FN_IS_VALID_DATE,
    FN_UPDATE_LIST,
    FN_SAVE_LIST,
    FN_FETCH_HOLIDAYS,
    FN_FORMAT_DICT_DATES,
    FN_FILTER_HOLIDAYS,
    FN_GET_NEW_HOLIDAYS,
    FN_UPDATE_HOLIDAY,
    FN_WORKDAY,
    FN_GET_HOLIDAYS_LIST,
    FN_GET_WORKDAYS_LIST,
    FN_IS_HOLIDAY,
    FN_MONTH_LAST_WEEKDAY,
    FN_GET_MONTH_WEEKDAYS,
    FN_GET_WEEKDAYS,
    FN_COUNT
};

struct LoadRecords;  // load_stamps.cpp

struct State {
    Names n;
    Kwnames kw;
    PyObject* globals = nullptr;   // the module's namespace (strong)
    PyObject* builtins = nullptr;  // the built-ins its code sees (strong)
    PyObject* fmt_dmy = nullptr;   // "%d-%m-%Y"
    PyObject* fmt_weekday = nullptr;  // "%A"
    PyObject* empty_str = nullptr;
    PyObject* empty_tuple = nullptr;
    std::string key_file;          // Fernet key file beside the real module file

    // What the import bound, for the fast paths to recognise.
    PyObject* functions[FN_COUNT] = {};  // the function objects (loaders: their memo wrappers)
    PyObject* param_names[FN_COUNT][kMaxParams] = {};  // interned
    PyObject* defaults[FN_COUNT][kMaxParams] = {};     // NULL: required
    PyObject* orig_calendar = nullptr;
    PyObject* orig_monthrange = nullptr;
    PyObject* orig_day_name = nullptr;
    PyObject* orig_builtins[4] = {};     // str, max, sorted, range

    // The fast paths hold while these dictionaries keep the stamps at which
    // every name they rely on was last seen bound to what the import bound.
    uint64_t globals_tag = 0, builtins_tag = 0, calendar_tag = 0;
    bool core_ok = false, calendar_ok = false;
    bool loaders_ok = false;  // both loader names still bound to their memo wrappers

    // Which files the memos' lists were read from (load_stamps.hpp).
    std::shared_ptr<LoadRecords> load_records;
};

// Visits or drops every object a State holds (the module's m_traverse and m_clear).
int traverse_state(State& s, visitproc visit, void* arg);
void clear_state(State& s);

// The state of the module whose function is running on this thread (set
// at the function boundary, see InModule).
extern __thread State* current_state __attribute__((tls_model("initial-exec")));
inline State& st() { return *current_state; }

// Process-wide, as the datetime types are: the datetime C API (each
// translation unit's own PyDateTimeAPI stays unset).
extern PyDateTime_CAPI* datetime_api;

// Process-wide: times any loader of any module object has run (its memo
// missed).  A memo hit runs no Python code.
extern unsigned long loader_runs;

// The State of a module object of this extension; NULL once it is cleared.
inline State* state_of(PyObject* module) { return *static_cast<State**>(PyModule_GetState(module)); }

// While alive, the module's state is this thread's current state and the
// module is held, so that everything its state owns outlives the call.
class InModule {
public:
    explicit InModule(PyObject* module) : module_(Ref::borrow(module)), saved_(current_state) {
        State* s = state_of(module);
        if (!s || !s->globals) {
            PyErr_SetString(PyExc_SystemError, "tradecal.tradecal: the module's state has been cleared");
            raise_pending();
        }
        current_state = s;
    }
    ~InModule() { current_state = saved_; }
    InModule(const InModule&) = delete;
    InModule& operator=(const InModule&) = delete;

private:
    Ref module_;
    State* saved_;
};

// The boundary of a module function: its module's state is current while
// `body` runs.
template <class F>
PyObject* entry(PyObject* module, F&& body) noexcept {
    return boundary([&] {
        InModule in(module);
        return body();
    });
}

// A module global, else a built-in, as a function body's name lookup finds it.
Ref global(PyObject* name);

// The guard of every fast path: true when `datetime`, `date`, `time`,
// `timedelta`, the module's own functions and the built-ins `str`, `max`,
// `sorted`, `range` are still what the import bound, so that native code may
// stand in for them.  No Python code may run between this check and the
// native work it allows: whatever can run code (the truth of an object, a
// method of a str subclass, `__eq__`, a loader, a warning hook, a logging
// handler, which may rebind these names or switch the time locale) happens
// before the check or sends the query down the general path.
//
// The full check runs only when a stamp of the module's namespace or of the
// built-ins (dict_watch.hpp) has changed since the last one.
bool core_globals_intact_slow();
inline bool core_globals_intact() {
    if (dict_watch::stamp(st().globals) == st().globals_tag && dict_watch::stamp(st().builtins) == st().builtins_tag)
        return st().core_ok;
    return core_globals_intact_slow();
}

// As above, and `calendar.monthrange` / `calendar.day_name` untouched too.
bool calendar_intact();

// Called with an exception pending, as the `except` clauses of one `try`
// whose classes are the globals `clauses` judge it: when one matches, clears
// and returns the exception; otherwise leaves it pending and returns an empty
// Ref.  A class that is no exception class raises the interpreter's TypeError.
Ref catch_named(std::initializer_list<PyObject*> clauses);

// try:
//     return body()
// except <the globals `clauses`> as e:
//     return handler(e)
// The handler runs with `e` being handled, so an error it raises chains to it.
template <class Body, class Handler>
auto try_except(std::initializer_list<PyObject*> clauses, Body&& body, Handler&& handler) -> decltype(body()) {
    try {
        return body();
    } catch (const PyErrorSet&) {
        Ref exc = catch_named(clauses);
        if (!exc) throw;
        Handling handling(exc.get());
        return handler(exc.get());
    }
}

// `a, b[, c] = value`: the items of an unpacking assignment to `expected`
// names, or the interpreter's own error for a value of another shape.
std::vector<Ref> unpack(PyObject* value, int expected);

// Calls the module function bound to global `name` with keyword arguments.
Ref call_global(PyObject* name, std::initializer_list<PyObject*> args, PyObject* kwnames);

inline bool is_exact_datetime(PyObject* o) { return Py_IS_TYPE(o, datetime_api->DateTimeType); }
inline bool is_naive_exact_datetime(PyObject* o) {
    return is_exact_datetime(o) && PyDateTime_DATE_GET_TZINFO(o) == Py_None;
}

// The loader bound to the global `__get_holylist` or `__get_excelist` (by
// `loader`), looked up and called with no argument.
Ref call_bound_loader(Fn loader);

// `__get_holylist()` or `__get_excelist()`, called with no argument.
// `quiet`, when given, tells whether the call surely ran no Python code:
// a memo hit of the module's own loader.
// Inline, as the single-date queries' steps are: its memo hit is their most
// frequent call.
inline Ref call_loader(Fn loader, bool* quiet = nullptr) {
    if (core_globals_intact() && st().loaders_ok) {
        // The memo wrapper itself, called as a call expression would call it.
        Ref wrapper = Ref::borrow(st().functions[loader]);
        unsigned long runs = loader_runs;
        Ref result = own(PyObject_Call(wrapper.get(), st().empty_tuple, nullptr));
        if (quiet) *quiet = loader_runs == runs;
        return result;
    }
    if (quiet) *quiet = false;
    return call_bound_loader(loader);
}

// logging.debug(msg), looked up at call time.
void log_debug(PyObject* msg);
void log_debug(const char* msg);
// logging.debug(template.format(exc)) for the records of the guarded steps.
void log_formatted(const char* tmpl, PyObject* exc);

// print(text), looked up at call time.
void print_line(PyObject* text);

// Runs `body`; when it raises an exception matching the global `Exception`,
// logs "<tmpl>".format(e) and returns None.  Other exceptions propagate.
template <class F>
Ref guarded(const char* tmpl, F&& body) {
    return try_except({st().n.Exception}, body, [&](PyObject* exc) {
        log_formatted(tmpl, exc);
        return Ref::borrow(Py_None);
    });
}

}  // namespace tc
