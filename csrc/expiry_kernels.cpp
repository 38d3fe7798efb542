/*
 * Binds the expiry loops of kernels to tradecal._native. Each function parses its positional
 * arguments, wraps the int64 buffers, checks the answer's length against the inputs and hands a
 * lambda to run_blocks, which supplies the calendar and the Report; run_blocks' result is what the
 * function returns. The scheduled and excluded ordinals of both functions are read through one
 * scratch vector. expiry_days answers every scheduled day in one kernel call, while next_expiry
 * cuts the column into blocks that share one NextExpiry.
 */
#include "expiry_kernels.hpp"

#include "native_calls.hpp"

namespace tc {

// The first line and the "--" after it form the signature Python reads as __text_signature__; the
// rest is the docstring.
const char* const kExpiryDaysDoc =
    "expiry_days(scheduled, excluded, provisional, out, /)\n--\n\n"
    "Writes into the int64 `out` the expiry day (an ordinal) of each int64\n"
    "scheduled ordinal: the day itself when it trades and is not one of the\n"
    "sorted `excluded` ordinals, else the latest such day before it.\n"
    "`provisional` as the day kernels take it.  Returns (uncovered, fault, row,\n"
    "latest, None, None, least_sure) as the day kernels do.";

const char* const kNextExpiryDoc =
    "next_expiry(values, ticks_per_day, shift, scheduled, excluded, since, first_exact, open_after, count,\n"
    "            nth, provisional, out, /)\n"
    "--\n\n"
    "Writes into the int64 `out`, for the day of each value (a column as\n"
    "is_trading reads it), its n-th expiry on or after it (days after\n"
    "1970-01-01; NaT for NaT, a day before `since` or without n expiries\n"
    "after it), or with `count` the trading days after the day up to that\n"
    "expiry (NaT for NaT).  `nth`: a contiguous native int64 buffer of one n\n"
    "for every row, or of each row's; fault 4 for an n below 1.  The\n"
    "expiries are those of the ascending `scheduled` ordinals, as expiry_days()\n"
    "finds them.  Returns what the day kernels return, with fault 4 for a day\n"
    "the scheduled ordinals do not answer for (a day from `since` before\n"
    "`first_exact`, or after the last expiry when `open_after`) and fault 5 for\n"
    "a day without an expiry when counting.";

PyObject* expiry_days(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *scheduled, *excluded, *provisional, *out;
        if (!PyArg_ParseTuple(args, "OOOO:expiry_days", &scheduled, &excluded, &provisional, &out)) raise_pending();
        BufferRows days(scheduled, 8, false), skipped(excluded, 8, false), answers(out, 8, true);
        // Refused before anything is written: the kernel writes one answer for each scheduled day.
        if (days.length() != answers.length()) {
            PyErr_SetString(PyExc_ValueError, "one answer a scheduled day expected");
            raise_pending();
        }
        // The scheduled days take the first days.length() slots and the excluded days the rest, so
        // one allocation serves both reads.
        std::vector<int64_t> scratch(static_cast<size_t>(days.length() + skipped.length()));
        // SAFETY: each rows() call reads its own part of the scratch.
        const int64_t* given = days.rows(0, days.length(), scratch.data());
        kernels::Excluded ex{skipped.rows(0, skipped.length(), scratch.data() + days.length()), skipped.length()};
        // The lambda ignores the block bounds, so each run covers all scheduled days at once.
        return run_blocks(module, provisional, 1, [&](const auto& cal, Py_ssize_t, Py_ssize_t, auto& r) {
            kernels::expiry_days(cal, given, days.length(), ex, answers.data<int64_t>(), r);
        });
    });
}

PyObject* next_expiry(PyObject* module, PyObject* args) {
    return boundary([&] {
        PyObject *values, *scheduled, *excluded, *nth, *provisional, *out;
        long long ticks, shift, since, first_exact;
        int open_after, count;
        // "p" takes the truth of any object, so open_after and count arrive as 0 or 1.
        if (!PyArg_ParseTuple(args, "OLLOOLLppOOO:next_expiry", &values, &ticks, &shift, &scheduled, &excluded, &since,
                              &first_exact, &open_after, &count, &nth, &provisional, &out))
            raise_pending();
        Input in(values, ticks, shift);
        BufferRows days(scheduled, 8, false), skipped(excluded, 8, false);
        // held as an output is: contiguous, aligned and native, read in place
        BufferRows ns(nth, 8, true);
        Output<int64_t> answers(out);
        check_rows(answers.length(), {in.length(), ns.length()});
        std::vector<int64_t> scratch(static_cast<size_t>(days.length() + skipped.length()));
        // SAFETY: each rows() call reads its own part of the scratch.
        const int64_t* given = days.rows(0, days.length(), scratch.data());
        kernels::Excluded ex{skipped.rows(0, skipped.length(), scratch.data() + days.length()), skipped.length()};
        // Built outside the blocks, so the expiry days and the table it prepares on its first
        // block serve every later one; the answer count bounds how long a span gets a table.
        kernels::NextExpiry question(given, days.length(), ex, since, first_exact, open_after != 0, count != 0,
                                     answers.length());
        Py_ssize_t rows = answers.length();
        return run_blocks(module, provisional, rows, [&](const auto& cal, Py_ssize_t b, Py_ssize_t e, auto& r) {
            kernels::Column rows = in.block(b, e);
            // One n is shared: every block reads ns[0]. Otherwise the block's own n start at its
            // first row, e.g. rows 256 to 511 read from ns + 256, indexed from 0 within the block.
            const int64_t* n = ns.length() == 1 ? ns.data<int64_t>() : ns.data<int64_t>() + b;
            answers.block(b, e, [&](int64_t* o) { question.rows(cal, rows, o, e - b, n, ns.length() != 1, r); });
        });
    });
}

}  // namespace tc
