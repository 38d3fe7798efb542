#include "expiry_kernels.hpp"

#include "native_calls.hpp"

namespace tc {

const char* const kExpiryDaysDoc =
    "expiry_days(scheduled, excluded, out, /)\n--\n\n"
    "Writes into the int64 `out` the expiry day (an ordinal) of each int64\n"
    "scheduled ordinal: the day itself when it trades and is not one of the\n"
    "sorted `excluded` ordinals, else the latest such day before it.\n"
    "Returns (uncovered, fault, row, latest) as the day kernels do.";

const char* const kNextExpiryDoc =
    "next_expiry(values, ticks_per_day, shift, scheduled, excluded, since, first_exact, open_after, count, out, /)\n"
    "--\n\n"
    "Writes into the int64 `out`, for the day of each value (as is_trading\n"
    "reads them), the first expiry on or after it (days after 1970-01-01; NaT\n"
    "for NaT, a day before `since` or after the last expiry), or with `count`\n"
    "the trading days after the day up to that expiry.  The expiries are those\n"
    "of the ascending `scheduled` ordinals, as expiry_days() finds them.\n"
    "Returns (uncovered, fault, row, latest) as the day kernels do, with\n"
    "fault 4 for a day the scheduled ordinals do not answer for (a day from\n"
    "`since` before `first_exact`, or after the last expiry when `open_after`)\n"
    "and fault 5 for a day without an expiry when counting.";

PyObject* expiry_days(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *scheduled, *excluded, *out;
        if (!PyArg_ParseTuple(args, "OOO:expiry_days", &scheduled, &excluded, &out)) raise_pending();
        Items days(scheduled, 8, false), skipped(excluded, 8, false), answers(out, 8, true);
        check_rows(answers.length(), {days.length()});
        if (days.length() != answers.length()) {
            PyErr_SetString(PyExc_ValueError, "one answer a scheduled day expected");
            raise_pending();
        }
        kernels::Excluded ex{skipped.data<int64_t>(), skipped.length()};
        return run(module, [&](const auto& cal, kernels::Report& r) {
            kernels::expiry_days(cal, days.data<int64_t>(), days.length(), ex, answers.data<int64_t>(), r);
        });
    });
}

PyObject* next_expiry(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *scheduled, *excluded, *out;
        long long ticks, shift, since, first_exact;
        int open_after, count;
        if (!PyArg_ParseTuple(args, "OLLOOLLppO:next_expiry", &values, &ticks, &shift, &scheduled, &excluded, &since,
                              &first_exact, &open_after, &count, &out))
            raise_pending();
        Items raw(values, 8, false), days(scheduled, 8, false), skipped(excluded, 8, false), answers(out, 8, true);
        kernels::Column in = column_of(raw, ticks, shift);
        check_rows(answers.length(), {in.length});
        kernels::ExpiryQuestion q{days.data<int64_t>(), days.length(), {skipped.data<int64_t>(), skipped.length()},
                                  since, first_exact, open_after != 0, count != 0};
        return run(module, [&](const auto& cal, kernels::Report& r) {
            kernels::next_expiry(cal, in, q, answers.data<int64_t>(), answers.length(), r);
        });
    });
}

}  // namespace tc
