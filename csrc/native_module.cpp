// tradecal._native: the stored years and the trading-day kernels of
// tradecal.days (and, from session_kernels.cpp, the sessions kernels of
// tradecal.hours).  A second module of the core's shared library, loaded from
// the same file, so that it shares the process-wide day index with the core.
#include "buffers.hpp"
#include "day_kernels.hpp"
#include "session_kernels.hpp"
#include "settings.hpp"
#include "stored_days.hpp"

#include <memory>
#include <string>

namespace tc {

namespace {

NativeState*& native_slot(PyObject* module) { return *static_cast<NativeState**>(PyModule_GetState(module)); }

}  // namespace

NativeState& native_state(PyObject* module) {
    NativeState* s = native_slot(module);
    if (!s || !s->core) {
        PyErr_SetString(PyExc_SystemError, "tradecal._native: the module's state has been cleared");
        raise_pending();
    }
    return *s;
}

namespace {

PyObject* covered_years(PyObject* module, PyObject*) {
    return boundary([&] {
        NativeState& s = native_state(module);
        Ref first = new_int(kFirstCoveredYear);
        Ref latest = latest_stored_year(s);
        return own(PyTuple_Pack(2, first.get(), latest.get()));
    });
}

kernels::Column column_of(const Items& raw, long long ticks_per_day, long long shift) {
    if (ticks_per_day <= 0) {
        PyErr_SetString(PyExc_ValueError, "ticks per day must be positive");
        raise_pending();
    }
    return {raw.data<int64_t>(), raw.length(), ticks_per_day, shift};
}

// The rows of the answer: every column of length `rows` or 1.
void check_rows(Py_ssize_t rows, std::initializer_list<Py_ssize_t> lengths) {
    for (Py_ssize_t n : lengths)
        if (n != rows && n != 1) {
            PyErr_SetString(PyExc_ValueError, "columns of different lengths");
            raise_pending();
        }
}

// Runs `loop(calendar, report)` over this call's calendar: natively without
// the interpreter's lock, or by the general rule with it.  Returns
// (uncovered, fault, row).
template <class Loop>
Ref run(PyObject* module, Loop&& loop) {
    NativeState& s = native_state(module);
    Stored stored = Stored::load(s);
    kernels::Report report;
    if (stored.snapshot) {
        const TradingDays& days = *stored.snapshot;
        Py_BEGIN_ALLOW_THREADS
        loop(days, report);
        Py_END_ALLOW_THREADS
    } else {
        StoredRule rule(stored.holidays.get(), stored.exceptions.get(), stored.latest_year);
        loop(rule, report);
    }
    return own(Py_BuildValue("(Oini)", report.uncovered ? Py_True : Py_False, static_cast<int>(report.fault), report.at,
                             stored.latest_year));
}

PyObject* is_trading(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *out;
        long long ticks, shift;
        if (!PyArg_ParseTuple(args, "OLLO:is_trading", &values, &ticks, &shift, &out)) raise_pending();
        Items raw(values, 8, false), answers(out, 1, true);
        kernels::Column in = column_of(raw, ticks, shift);
        check_rows(answers.length(), {in.length});
        return run(module, [&](const auto& cal, kernels::Report& r) {
            kernels::is_trading(cal, in, answers.data<uint8_t>(), answers.length(), r);
        });
    });
}

PyObject* move(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *steps, *out;
        long long ticks, shift;
        int direction;
        if (!PyArg_ParseTuple(args, "OLLOiO:move", &values, &ticks, &shift, &steps, &direction, &out)) raise_pending();
        Items raw(values, 8, false), answers(out, 8, true);
        kernels::Column in = column_of(raw, ticks, shift);
        std::unique_ptr<Items> step_items;
        kernels::Column by{};
        if (steps != Py_None) {
            step_items = std::make_unique<Items>(steps, 8, false);
            by = {step_items->data<int64_t>(), step_items->length(), 1, 0};
        }
        check_rows(answers.length(), {in.length, steps != Py_None ? by.length : 1});
        int step = direction < 0 ? -1 : 1;
        return run(module, [&](const auto& cal, kernels::Report& r) {
            kernels::move(cal, in, steps != Py_None ? &by : nullptr, step, answers.data<int64_t>(), answers.length(), r);
        });
    });
}

PyObject* count(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *first_values, *last_values, *out;
        long long first_ticks, first_shift, last_ticks, last_shift;
        if (!PyArg_ParseTuple(args, "OLLOLLO:count", &first_values, &first_ticks, &first_shift, &last_values,
                              &last_ticks, &last_shift, &out))
            raise_pending();
        Items first_raw(first_values, 8, false), last_raw(last_values, 8, false), answers(out, 8, true);
        kernels::Column first = column_of(first_raw, first_ticks, first_shift);
        kernels::Column last = column_of(last_raw, last_ticks, last_shift);
        check_rows(answers.length(), {first.length, last.length});
        return run(module, [&](const auto& cal, kernels::Report& r) {
            kernels::count(cal, first, last, answers.data<int64_t>(), answers.length(), r);
        });
    });
}

constexpr const char* kKernelReport =
    "Returns (uncovered, fault, row, latest): whether a day lies outside the\n"
    "covered years, the first row that has no answer (fault 1: a day outside\n"
    "the years 1-9999; 2: an answer outside them; 3: NaT in a count), else\n"
    "fault 0, and the latest stored year.";

const std::string kIsTradingDoc = std::string(
    "is_trading(values, ticks_per_day, shift, out, /)\n--\n\n"
    "Writes 1 into the bytes of `out` where the day of the int64 `values`\n"
    "(floor((value + shift) / ticks_per_day) days after 1970-01-01; NaT: 0) trades.\n") + kKernelReport;
const std::string kMoveDoc = std::string(
    "move(values, ticks_per_day, shift, steps, direction, out, /)\n--\n\n"
    "Writes into the int64 `out` the day (days after 1970-01-01, NaT kept) of\n"
    "each value rolled to a trading day in `direction` (1 or -1), then moved on\n"
    "by the int64 `steps` trading days (None: not moved).\n") + kKernelReport;
const std::string kCountDoc = std::string(
    "count(first, first_ticks, first_shift, last, last_ticks, last_shift, out, /)\n--\n\n"
    "Writes into the int64 `out` the trading days from each first day to its\n"
    "last day, both included (0 when last is before first).\n") + kKernelReport;

PyMethodDef kMethods[] = {
    {"covered_years", covered_years, METH_NOARGS,
     "covered_years()\n--\n\n"
     "(first covered year, latest stored year): the years the stored holiday list\n"
     "covers, the latest read through the core's holiday loader now; None for the\n"
     "latest when that list cannot be read or is empty."},
    {"is_trading", is_trading, METH_VARARGS, kIsTradingDoc.c_str()},
    {"move", move, METH_VARARGS, kMoveDoc.c_str()},
    {"count", count, METH_VARARGS, kCountDoc.c_str()},
    {"is_open", sessions_is_open, METH_VARARGS, kSessionsIsOpenDoc},
    {"session_of", sessions_session_of, METH_VARARGS, kSessionOfDoc},
    {nullptr, nullptr, 0, nullptr},
};

int exec_native(PyObject* module) {
    NativeState* s = new (std::nothrow) NativeState();
    if (!s) {
        PyErr_NoMemory();
        return -1;
    }
    native_slot(module) = s;
    // The core binds the datetime C API the day index relies on.
    s->core = PyImport_ImportModule("tradecal.tradecal");
    if (!s->core) return -1;
    if (PyModule_AddIntConstant(module, "FIRST_COVERED_YEAR", kFirstCoveredYear) < 0) return -1;
    if (PyModule_AddStringConstant(module, "COVERAGE_WARNING", kCoverageWarning) < 0) return -1;
    if (PyModule_AddStringConstant(module, "KEY_VARIABLE", kKeyVariable) < 0) return -1;
    if (PyModule_AddStringConstant(module, "KEY_FILE", kKeyFile) < 0) return -1;
    return 0;
}

int traverse_native(PyObject* module, visitproc visit, void* arg) {
    if (NativeState* s = native_slot(module)) Py_VISIT(s->core);
    return 0;
}

int clear_native(PyObject* module) {
    if (NativeState* s = native_slot(module)) Py_CLEAR(s->core);
    return 0;
}

void free_native(void* module) {
    NativeState*& s = native_slot(static_cast<PyObject*>(module));
    if (!s) return;
    Py_CLEAR(s->core);
    delete s;
    s = nullptr;
}

PyModuleDef_Slot kNativeSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_native)},
    {0, nullptr},
};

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

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&tc::kNativeModule); }
