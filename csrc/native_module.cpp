// tradecal._native: the stored years and the trading-day kernels of
// tradecal.days (and, from session_kernels.cpp, the sessions kernels of
// tradecal.hours).  A second module of the core's shared library, loaded from
// the same file, so that it shares the process-wide day index with the core.
#include "arrow_columns.hpp"
#include "clearing_kernels.hpp"
#include "column_io.hpp"
#include "day_kernels.hpp"
#include "expiry_kernels.hpp"
#include "native_calls.hpp"
#include "maintenance.hpp"
#include "session_kernels.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "stored_days.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tc {

namespace {

// Returns (kFirstCoveredYear, latest stored year) as a tuple; the method table's docstring gives
// None for the latest when the holiday list cannot be read or is empty. native_state raises
// SystemError once the module's state has been cleared, and boundary turns that pending error into
// a NULL return.
PyObject* covered_years(PyObject* module, PyObject*) {
    return boundary([&] {
        NativeState& s = native_state(module);
        Ref first = new_int(kFirstCoveredYear);
        Ref latest = latest_stored_year(s);
        return own(PyTuple_Pack(2, first.get(), latest.get()));
    });
}

// Writes one byte per row into `out`. The row count comes from `out`, and `values` must have that
// many rows or exactly one; a single value is converted once and used for every row. run_blocks
// loads the stored years, then takes the native path (a snapshot, without the lock) or the general
// rule with it, calling the lambda once per chunk [b, e).
PyObject* is_trading(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *provisional, *out;
        long long ticks, shift;
        if (!PyArg_ParseTuple(args, "OLLOO:is_trading", &values, &ticks, &shift, &provisional, &out)) raise_pending();
        // Input raises ValueError before anything is read if ticks is zero or negative.
        Input in(values, ticks, shift);
        Output<uint8_t> answers(out);
        // For example, an `out` of 5 rows accepts `values` of 5 or of 1 rows, but refuses 3 with
        // "columns of different lengths".
        check_rows(answers.length(), {in.length()});
        Py_ssize_t rows = answers.length();
        // Each chunk converts rows b..e of `values` into Input's scratch, lets the kernel write e
        // - b answers into the rows Output supplies, and commits them back to `out`. A fault the
        // kernel records stops the loop in for_rows.
        return run_blocks(module, provisional, rows, [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, auto& r) {
            kernels::Column rows = in.block(b, e);
            answers.block(b, e, [&](uint8_t* o) { kernels::is_trading(cal, rows, o, e - b, r); });
        });
    });
}

// Moves each day to a trading day and then on by an optional number of trading days. `steps` is
// read with one tick per day and no shift, so each of its values is taken as a plain count. Any
// negative `direction` becomes -1; zero or any positive value becomes 1 (for example -5 gives -1
// and 0 gives 1).
PyObject* move(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *steps, *provisional, *out;
        long long ticks, shift;
        int direction;
        if (!PyArg_ParseTuple(args, "OLLOiOO:move", &values, &ticks, &shift, &steps, &direction, &provisional, &out))
            raise_pending();
        Input in(values, ticks, shift);
        std::optional<Input> by;
        // Without `steps` there is no second column, and the kernel gets a null pointer in its
        // place.
        if (steps != Py_None) by.emplace(steps, 1, 0);
        Output<int64_t> answers(out);
        // With no `steps` column a length of 1 is checked, which always passes.
        check_rows(answers.length(), {in.length(), by ? by->length() : 1});
        int step = direction < 0 ? -1 : 1;
        Py_ssize_t rows = answers.length();
        return run_blocks(module, provisional, rows, [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, auto& r) {
            kernels::Column rows = in.block(b, e);
            // The empty Column is only a placeholder. It never reaches the kernel, because `by`
            // being absent also selects the null pointer below.
            kernels::Column n = by ? by->block(b, e) : kernels::Column{};
            answers.block(b, e, [&](int64_t* o) { kernels::move(cal, rows, by ? &n : nullptr, step, o, e - b, r); });
        });
    });
}

// Counts the trading days from `first` to `last`, both included. Each column has its own ticks and
// shift, so the two may use different units. Both must match `out`'s row count or be a single row,
// and a single row pairs with every row of the other.
PyObject* count(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *first_values, *last_values, *provisional, *out;
        long long first_ticks, first_shift, last_ticks, last_shift;
        if (!PyArg_ParseTuple(args, "OLLOLLOO:count", &first_values, &first_ticks, &first_shift, &last_values,
                              &last_ticks, &last_shift, &provisional, &out))
            raise_pending();
        // Both Inputs are built before `out` is wrapped, so a bad ticks value on either side
        // raises before any answer is written.
        Input first(first_values, first_ticks, first_shift), last(last_values, last_ticks, last_shift);
        Output<int64_t> answers(out);
        check_rows(answers.length(), {first.length(), last.length()});
        Py_ssize_t rows = answers.length();
        return run_blocks(module, provisional, rows, [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, auto& r) {
            kernels::Column from = first.block(b, e), to = last.block(b, e);
            answers.block(b, e, [&](int64_t* o) { kernels::count(cal, from, to, o, e - b, r); });
        });
    });
}

// The console dialogues for the command line, which acts on how they ended
// rather than on what they printed.  They run in the core module, as its own
// functions do.
PyObject* refresh(PyObject* module, PyObject* args) {
    // `entries` is optional and stays None when left out. The arguments are parsed outside
    // boundary, so a bad call returns NULL with the parser's TypeError already set.
    PyObject *mode, *answer, *entries = Py_None;
    if (!PyArg_ParseTuple(args, "OO|O:_refresh", &mode, &answer, &entries)) return nullptr;
    // A None answer or entries becomes nullptr: the yes/no prompt is then asked, and the download
    // is made. The outcome is returned as the string name_of gives it.
    return boundary([&] {
        InModule in(native_state(module).core);
        return new_str(name_of(refresh_outcome(mode, answer == Py_None ? nullptr : answer,
                                               entries == Py_None ? nullptr : entries)));
    });
}

// Like refresh, but `dates_set` is required and passed as given. Errors raised inside
// update_holiday's dialogue reach the caller through boundary rather than as an outcome.
PyObject* edit(PyObject* module, PyObject* args) {
    PyObject* dates_set;
    if (!PyArg_ParseTuple(args, "O:_edit", &dates_set)) return nullptr;
    return boundary([&] {
        InModule in(native_state(module).core);
        return new_str(name_of(edit_outcome(dates_set)));
    });
}

// Appended to each kernel's docstring below, so that all three describe their arguments and the
// returned tuple in the same words.
constexpr const char* kKernelReport =
    "A column is a one-dimensional buffer of int64 (any byte order and stride)\n"
    "or an Arrow column handle (arrow_column); `out` a contiguous buffer or an\n"
    "Arrow answer handle (arrow_answer).  `provisional`: None, or the (closed,\n"
    "first, ranks) of the days after the stored years: the int64 days (after\n"
    "1970-01-01, ascending) expected to close, the first provisional day, and a\n"
    "byte a day from it ranking how sure the day is (1-4); ignored once its\n"
    "first year is stored.  Signal handlers run between blocks of rows.\n"
    "Returns (uncovered, fault, row, latest, earliest_answer, latest_answer,\n"
    "least_sure): whether a day given or answered lies outside the covered and\n"
    "the provisional years, the first row that has no answer (fault\n"
    "FAULT_OUTSIDE_YEARS: a day outside the years 1-9999; FAULT_BEYOND_YEARS: an\n"
    "answer outside them), else fault 0, the\n"
    "latest stored year, the first and last day answered (days after\n"
    "1970-01-01; None when none was), and the least sure rank of the\n"
    "provisional days the answers rest on (0: none).";

// These strings are built while the library is loading. kMethods keeps only their c_str()
// pointers, so they must be defined before it in this file; that order makes them constructed
// first, and they outlive the table.
const std::string kIsTradingDoc = std::string(
    "is_trading(values, ticks_per_day, shift, provisional, out, /)\n--\n\n"
    "Writes 1 into the bytes of `out` where the day of the int64 `values`\n"
    "(floor((value + shift) / ticks_per_day) days after 1970-01-01; NaT: 0) trades.\n") + kKernelReport;
const std::string kMoveDoc = std::string(
    "move(values, ticks_per_day, shift, steps, direction, provisional, out, /)\n--\n\n"
    "Writes into the int64 `out` the day (days after 1970-01-01, NaT kept) of\n"
    "each value rolled to a trading day in `direction` (1 or -1), then moved on\n"
    "by the int64 `steps` trading days (None: not moved; a step of NaT: NaT).\n") + kKernelReport;
const std::string kCountDoc = std::string(
    "count(first, first_ticks, first_shift, last, last_ticks, last_shift, provisional, out, /)\n--\n\n"
    "Writes into the int64 `out` the trading days from each first day to its\n"
    "last day, both included (0 when last is before first; NaT when either is).\n") + kKernelReport;

// Some entries and docstrings come from the other kernel headers. The all-null entry ends the
// table, and the two underscored dialogue entries run the core's console functions.
PyMethodDef kMethods[] = {
    {"covered_years", covered_years, METH_NOARGS,
     "covered_years()\n--\n\n"
     "(first covered year, latest stored year): the years the stored holiday list\n"
     "covers, the latest read through the core's holiday loader now; None for the\n"
     "latest when that list cannot be read or is empty."},
    {"is_trading", is_trading, METH_VARARGS, kIsTradingDoc.c_str()},
    {"move", move, METH_VARARGS, kMoveDoc.c_str()},
    {"count", count, METH_VARARGS, kCountDoc.c_str()},
    {"is_clearing", is_clearing, METH_VARARGS, is_clearing_doc()},
    {"settle", settle, METH_VARARGS, settle_doc()},
    {"count_clearing", count_clearing, METH_VARARGS, count_clearing_doc()},
    {"expiry_days", expiry_days, METH_VARARGS, kExpiryDaysDoc},
    {"next_expiry", next_expiry, METH_VARARGS, kNextExpiryDoc},
    {"is_open", sessions_is_open, METH_VARARGS, kSessionsIsOpenDoc},
    {"session_of", sessions_session_of, METH_VARARGS, kSessionOfDoc},
    {"_refresh", refresh, METH_VARARGS,
     "_refresh(mode, answer, entries=None, /)\n--\n\n"
     "get_new_holidays(mode) with its outcome: 'shown', 'exists', 'saved', 'cancelled',\n"
     "'refused', 'download failed' or 'not saved'.  An answer other than None answers\n"
     "the yes/no prompt without asking it; entries other than None (the holiday\n"
     "master's CM list, from a file) are taken in place of the download."},
    {"_edit", edit, METH_VARARGS,
     "_edit(dates_set, /)\n--\n\n"
     "update_holiday(dates_set) with its outcome: 'saved', 'cancelled', 'rejected',\n"
     "'changed' (another writer changed the list meanwhile) or 'not saved'."},
    {"arrow_column", arrow::import_column, METH_O,
     "arrow_column(capsules, /)\n--\n\n"
     "Takes over an Arrow column: a stream capsule, or a (schema, array) pair of\n"
     "capsules.  Returns (handle, format, length); the handle (None for a type\n"
     "other than date32, date64 and timestamp) owns the column's memory."},
    {"arrow_value", arrow::column_value, METH_VARARGS,
     "arrow_value(handle, row, /)\n--\n\n"
     "The raw value of one row of an Arrow column handle as an int (NaT's for a null)."},
    {"arrow_answer", arrow::new_answer, METH_VARARGS,
     "arrow_answer(format, length, /)\n--\n\n"
     "A new answer column for the kernels to write: format \"b\" (booleans), \"l\"\n"
     "(int64) or \"tdD\" (date32, NaT written as null)."},
    {"arrow_export", arrow::export_answer, METH_VARARGS,
     "arrow_export(handle, /)\n--\n\n"
     "The (schema, array) capsules of an answer, for an Arrow consumer to take over."},
    {nullptr, nullptr, 0, nullptr},
};

// The state pointer is stored in the slot before anything can fail. Every later failure then
// leaves it for free_native to delete, which is why those early returns release nothing
// themselves.
int exec_native(PyObject* module) {
    if (refuse_subinterpreter("tradecal._native")) return -1;
    // The nothrow form is needed because a failed allocation must become MemoryError and -1, not a
    // C++ exception escaping into the interpreter.
    NativeState* s = new (std::nothrow) NativeState();
    if (!s) {
        PyErr_NoMemory();
        return -1;
    }
    native_slot(module) = s;
    // The core binds the datetime C API the day index relies on.
    s->core = PyImport_ImportModule("tradecal.tradecal");
    if (!s->core) return -1;
    // The constants put the C++ values in front of the Python side, so the fault codes and file
    // names it compares against cannot drift from the kernels'. Any failure to add one stops the
    // import with -1.
    if (PyModule_AddIntConstant(module, "FIRST_COVERED_YEAR", kFirstCoveredYear) < 0) return -1;
    if (PyModule_AddStringConstant(module, "COVERAGE_WARNING", kCoverageWarning) < 0) return -1;
    if (PyModule_AddStringConstant(module, "KEY_VARIABLE", kKeyVariable) < 0) return -1;
    if (PyModule_AddStringConstant(module, "KEY_FILE", kKeyFile) < 0) return -1;
    if (PyModule_AddStringConstant(module, "DATE_FORMAT", kDateFormat) < 0) return -1;
    if (PyModule_AddIntConstant(module, "MAX_ANSWER_BYTES", kMaxAnswerBytes) < 0) return -1;
    if (PyModule_AddIntConstant(module, "FAULT_OUTSIDE_YEARS", kernels::kOutsideYears) < 0) return -1;
    if (PyModule_AddIntConstant(module, "FAULT_BEYOND_YEARS", kernels::kBeyondYears) < 0) return -1;
    if (PyModule_AddIntConstant(module, "FAULT_NO_STEP", kernels::kNoStep) < 0) return -1;
    if (PyModule_AddIntConstant(module, "FAULT_RAN_OUT", kernels::kRanOut) < 0) return -1;
    if (PyModule_AddIntConstant(module, "FAULT_NO_EXPIRY", kernels::kNoExpiry) < 0) return -1;
    if (PyModule_AddStringConstant(module, "HOLIDAYS_DATA_FILE", kHolidaysFile) < 0) return -1;
    if (PyModule_AddStringConstant(module, "EXCEPTIONS_DATA_FILE", kExceptionsFile) < 0) return -1;
    return 0;
}

// Visits the two references the state owns, so the collector can see cycles that run through the
// module. The slot may still be empty when this is called, hence the null check.
int traverse_native(PyObject* module, visitproc visit, void* arg) {
    if (NativeState* s = native_slot(module)) {
        Py_VISIT(s->core);
        Py_VISIT(s->provisional_given);
    }
    return 0;
}

// Drops the references but keeps the allocation. Once core is null, native_state raises
// SystemError for any later call.
int clear_native(PyObject* module) {
    if (NativeState* s = native_slot(module)) {
        Py_CLEAR(s->core);
        Py_CLEAR(s->provisional_given);
    }
    return 0;
}

// Releases the references, deletes the state and nulls the slot, so a second call returns at once.
void free_native(void* module) {
    NativeState*& s = native_slot(static_cast<PyObject*>(module));
    if (!s) return;
    Py_CLEAR(s->core);
    Py_CLEAR(s->provisional_given);
    delete s;
    s = nullptr;
}

PyModuleDef_Slot kNativeSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_native)},
    TC_INTERPRETER_SLOTS
    {0, nullptr},
};

// The module's state is a single pointer to the heap-allocated NativeState, hence the size of a
// pointer.
PyModuleDef kNativeModule = {
    PyModuleDef_HEAD_INIT,
    "tradecal._native",
    "The stored years and the trading-day kernels behind tradecal.days.",
    sizeof(NativeState*),
    kMethods,
    kNativeSlots,
    traverse_native,
    clear_native,
    free_native,
};

}  // namespace

}  // namespace tc

// Returns only the definition (multi-phase initialisation). The interpreter then creates the
// module and runs exec_native from the slots.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&tc::kNativeModule); }
