// The holiday list with its covered years, and the working-day queries.
#pragma once

#include "dates.hpp"
#include "pyref.hpp"

#include <cstddef>

namespace tc {

// The bodies of __get_holidays, workday, isHoliday, get_holidays_list and get_workdays_list.
Ref get_holidays(PyObject* start_date, PyObject* end_date);
Ref workday(PyObject* input_date, PyObject* direction);
Ref is_holiday(PyObject* input_date);
Ref get_holidays_list(PyObject* start_date, PyObject* end_date);
Ref get_workdays_list(PyObject* start_date, PyObject* end_date);

// Carried from one workday() call to the next in a run of calls that does
// nothing else in between.
struct WorkdayChain {
    // The holiday index describes the list the holiday loader hands out, and
    // no Python code has run since it was checked (quiet).
    bool index_quiet = false;
    // The answers go into a range answer: a day made natively may be the
    // day's shared object.
    bool range_answer = false;
};

// workday(day, direction) of each of `days` in turn, in a run of calls that
// `chain` vouches for (quiet), taken straight to the answers: each day taken
// becomes its answer; the first day that needs the full steps of a call, and
// those after it, are left as they are.  Returns the number taken.  Nothing
// has run since the chain last checked the lists, so the loaders hit their
// memos and hand out the very lists the indexes describe, and a day inside
// the covered years raises no warning: each answer is settled first, and the
// two loader calls, whose memo hits are all that shows of them, are made
// after.
size_t chained_workdays(DateValue* days, size_t count, int delta, WorkdayChain& chain);

// workday(input_date, direction) within a run of calls.  `ready`, when given,
// is the input already normalised: an exact naive datetime, possibly not yet made.
Ref workday_in_run(PyObject* input_date, PyObject* direction, DateValue* ready, WorkdayChain* chain);

}  // namespace tc
