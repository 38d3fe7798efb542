/*
 * Anchors the per-module state and gives the native functions Python's runtime behaviour. It
 * covers name lookup through module globals then built-ins, `except` clause matching, unpacking
 * assignments, and logging and printing through globals looked up at call time. The guards compare
 * what names are bound to now with what the import bound. They cache the verdict against
 * dict_watch stamps, so the full comparison reruns only after a watched dictionary changes.
 * traverse_state and clear_state share one field list, so an object field added to State must also
 * be added to for_each_object, or the collector and clearing will both miss it.
 */
#include "state.hpp"

namespace tc {

// Thread-local so that concurrent calls on other threads each see their own module's state;
// InModule saves and restores it around every call.
__thread State* current_state = nullptr;
PyDateTime_CAPI* datetime_api = nullptr;
// Counts loader misses only; call_loader compares it before and after a call to tell a memo hit,
// which runs no Python code.
unsigned long loader_runs = 0;

namespace {

// Every object field of a State, for traversal and clearing.
template <class F>
void for_each_object(State& s, F&& f) {
// Expands to one call per interned name in TC_NAMES, so a name added there is traversed and
// cleared with no change here.
#define TC_FIELD(name) f(s.n.name);
    TC_NAMES(TC_FIELD)
#undef TC_FIELD
    PyObject** kw = reinterpret_cast<PyObject**>(&s.kw);
    for (size_t i = 0; i < sizeof s.kw / sizeof(PyObject*); ++i) f(kw[i]);
    f(s.globals);
    f(s.builtins);
    f(s.fmt_dmy);
    f(s.fmt_weekday);
    f(s.empty_str);
    f(s.empty_tuple);
    for (PyObject*& fn : s.functions) f(fn);
    for (auto& row : s.param_names)
        for (PyObject*& p : row) f(p);
    for (auto& row : s.defaults)
        for (PyObject*& d : row) f(d);
    f(s.orig_calendar);
    f(s.orig_monthrange);
    f(s.orig_day_name);
    for (PyObject*& b : s.orig_builtins) f(b);
}

}  // namespace

int traverse_state(State& s, visitproc visit, void* arg) {
    int status = 0;
    for_each_object(s, [&](PyObject*& o) {
        // Null fields are skipped, and once a visit returns non-zero the remaining fields are
        // passed over, as a traverse function must return that first status.
        if (!status && o) status = visit(o, arg);
    });
    return status;
}

void clear_state(State& s) {
    // Py_CLEAR nulls each field before dropping it, so a repeated clear is harmless and InModule
    // can detect a cleared state by its null globals.
    for_each_object(s, [](PyObject*& o) { Py_CLEAR(o); });
}

Ref global(PyObject* name) {
    PyObject* v = PyDict_GetItemWithError(st().globals, name);
    if (!v) {
        // An error raised by the lookup itself, such as a colliding key's `__eq__`, propagates
        // rather than falling through to the built-ins.
        if (PyErr_Occurred()) raise_pending();
        v = PyDict_GetItemWithError(st().builtins, name);
        if (!v) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            raise_pending();
        }
    }
    return Ref::borrow(v);
}

namespace {

// What an `except` clause accepts: an exception class, or a tuple of them.
bool catchable(PyObject* cls) {
    if (!PyTuple_Check(cls)) return PyExceptionClass_Check(cls);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cls); ++i)
        if (!PyExceptionClass_Check(PyTuple_GET_ITEM(cls, i))) return false;
    return true;
}

}  // namespace

Ref catch_named(std::initializer_list<PyObject*> clauses) {
    Ref v = take_exception();
    bool matches = false;
    {
        // Each clause's class is looked up and judged while the error is
        // being handled, so an error there chains to it.
        Handling handling(v.get());
        for (PyObject* name : clauses) {
            Ref cls = global(name);
            if (!catchable(cls.get())) {
                PyErr_SetString(PyExc_TypeError, "catching classes that do not inherit from BaseException is not allowed");
                raise_pending();
            }
            // Clauses are tried in order and the first match wins, as successive `except` clauses
            // would.
            matches = PyErr_GivenExceptionMatches(v.get(), cls.get());
            if (matches) break;
        }
    }
    if (matches) return v;
    restore_exception(std::move(v));
    return Ref();
}

std::vector<Ref> unpack(PyObject* value, int expected) {
    Ref it = Ref::steal(PyObject_GetIter(value));
    if (!it) {
        // The message is rewritten only when the type truly lacks iteration, so a TypeError raised
        // inside a custom `__iter__` keeps its own text.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(value)->tp_iter && !PySequence_Check(value)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
        }
        raise_pending();
    }
    std::vector<Ref> items;
    for (int i = 0; i < expected; ++i) {
        Ref item = Ref::steal(PyIter_Next(it.get()));
        // For example, expected 2 and a one-item list give "not enough values to unpack (expected
        // 2, got 1)"; an iterator error at this point propagates instead.
        if (!item) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", expected, i);
            raise_pending();
        }
        items.push_back(std::move(item));
    }
    // One more item is drawn to detect surplus: a three-item list with expected 2 raises "too many
    // values to unpack (expected 2)".
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", expected);
        raise_pending();
    }
    // PyIter_Next returns null both at the end and on error, so an error raised while checking for
    // an extra item surfaces here.
    if (PyErr_Occurred()) raise_pending();
    return items;
}

Ref call_global(PyObject* name, std::initializer_list<PyObject*> args, PyObject* kwnames) {
    Ref f = global(name);
    return call(f.get(), args, kwnames);
}

namespace {

// Value the name has in the module namespace, or else in the built-ins; NULL if unbound.
PyObject* peek(PyObject* name) {
    PyObject* v = PyDict_GetItemWithError(st().globals, name);
    if (!v && !PyErr_Occurred()) v = PyDict_GetItemWithError(st().builtins, name);
    // A lookup error is discarded and read as unbound, which only makes the guards answer false
    // and send the query down the general path.
    PyErr_Clear();
    return v;
}

bool loader_bindings_match() {
    return peek(st().n.__get_holylist) == st().functions[FN_GET_HOLYLIST] &&
           peek(st().n.__get_excelist) == st().functions[FN_GET_EXCELIST];
}

bool core_bindings_match() {
    const PyDateTime_CAPI* api = datetime_api;
    // Identity, not equality: a subclass or a rebound equal object fails the check.
    if (peek(st().n.datetime) != reinterpret_cast<PyObject*>(api->DateTimeType)) return false;
    if (peek(st().n.date) != reinterpret_cast<PyObject*>(api->DateType)) return false;
    if (peek(st().n.time) != reinterpret_cast<PyObject*>(api->TimeType)) return false;
    if (peek(st().n.timedelta) != reinterpret_cast<PyObject*>(api->DeltaType)) return false;
    PyObject* const builtin_names[] = {st().n.str, st().n.max, st().n.sorted, st().n.range};
    // orig_builtins holds str, max, sorted, range in this order, matching builtin_names.
    for (int i = 0; i < 4; ++i)
        if (peek(builtin_names[i]) != st().orig_builtins[i]) return false;
    PyObject* const function_names[] = {st().n.__format_input, st().n.__get_holidays, st().n.__date_key, st().n.workday};
    const Fn function_ids[] = {FN_FORMAT_INPUT, FN_GET_HOLIDAYS, FN_DATE_KEY, FN_WORKDAY};
    for (int i = 0; i < 4; ++i)
        if (peek(function_names[i]) != st().functions[function_ids[i]]) return false;
    return true;
}

}  // namespace

bool core_globals_intact_slow() {
    // Stamped before the look-ups: a look-up that runs code (the `__eq__` of
    // a colliding key) and changes a dictionary leaves the stamps stale, and
    // this call's answer "not intact".
    uint64_t globals_tag = dict_watch::stamp(st().globals);
    uint64_t builtins_tag = dict_watch::stamp(st().builtins);
    bool core_ok = core_bindings_match();
    bool loaders_ok = loader_bindings_match();
    bool undisturbed = dict_watch::stamp(st().globals) == globals_tag && dict_watch::stamp(st().builtins) == builtins_tag;
    st().core_ok = core_ok && undisturbed;
    st().loaders_ok = loaders_ok && undisturbed;
    st().globals_tag = globals_tag;
    st().builtins_tag = builtins_tag;
    // Zeroing the tag forces calendar_intact to rejudge the calendar module on its next call,
    // because no real stamp is 0.
    st().calendar_tag = 0;  // re-judge the calendar module too (no stamp is 0)
    return st().core_ok;
}

bool calendar_intact() {
    if (!core_globals_intact()) return false;
    // With no calendar module recorded, or with the state already cleared, no calendar fast path
    // is allowed.
    if (!st().orig_calendar) return false;
    PyObject* cal_dict = PyModule_GetDict(st().orig_calendar);
    uint64_t c = dict_watch::stamp(cal_dict);
    if (c != st().calendar_tag) {
        st().calendar_tag = c;
        PyObject* mr = PyDict_GetItemWithError(cal_dict, st().n.monthrange);
        PyObject* dn = mr ? PyDict_GetItemWithError(cal_dict, st().n.day_name) : nullptr;
        PyErr_Clear();
        // The module's `calendar` name and both attributes must still be the very objects the
        // import bound.
        st().calendar_ok = peek(st().n.calendar) == st().orig_calendar && mr == st().orig_monthrange && dn == st().orig_day_name;
    }
    return st().calendar_ok;
}

Ref call_bound_loader(Fn loader) {
    // Any Fn other than FN_GET_HOLYLIST selects `__get_excelist`.
    return call_global(loader == FN_GET_HOLYLIST ? st().n.__get_holylist : st().n.__get_excelist, {}, nullptr);
}

void log_debug(PyObject* msg) {
    Ref logging = global(st().n.logging);
    call_method(logging.get(), st().n.debug, {msg});
}

void log_debug(const char* msg) {
    Ref text = new_str(msg);
    log_debug(text.get());
}

void log_formatted(const char* tmpl, PyObject* exc) {
    Ref t = new_str(tmpl);
    // The exception is formatted through str.format, so for the template "1 : {}" it shows as "1 :
    // " followed by str(exc).
    Ref text = call_method(t.get(), st().n.format, {exc});
    log_debug(text.get());
}

void print_line(PyObject* text) {
    Ref print = global(st().n.print);
    call(print.get(), {text});
}

}  // namespace tc
