// The console functions: the exchange download and its filtering, the
// refresh, and the interactive editing of a stored list.
#pragma once

#include "pyref.hpp"

namespace tc {

// The bodies of __is_valid_date, __update_list, __fetch_holidays,
// __format_dict_dates, __filter_holidays, get_new_holidays and update_holiday.
bool is_valid_date(PyObject* date_str);
Ref update_list(PyObject* input_list);
Ref fetch_holidays();
Ref format_dict_dates(PyObject* cm_dict);
Ref filter_holidays(PyObject* cm_dict);
void get_new_holidays(PyObject* mode);
void update_holiday(PyObject* dates_set);

}  // namespace tc
