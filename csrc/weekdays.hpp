// The weekday queries: the last or every given weekday of a month, and every
// given weekday of a range, optionally moved back to a working day.
#pragma once

#include "pyref.hpp"

namespace tc {

Ref month_last_weekday(PyObject* input_date, PyObject* last_weekday, PyObject* filtered);
Ref get_month_weekdays(PyObject* input_date, PyObject* required_weekday, PyObject* filtered);
Ref get_weekdays(PyObject* start_date, PyObject* end_date, PyObject* required_weekday, PyObject* filtered);

}  // namespace tc
