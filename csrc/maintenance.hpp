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

// How a refresh ended, for a caller that acts on it (the command line)
// rather than on the lines the dialogue printed.
enum class Refreshed {
    shown,            // test mode: the download was shown, nothing compared
    exists,           // the stored years hold the download's year already
    saved,            // both lists stored and reloaded
    cancelled,        // answered "n"
    refused,          // the answer was neither "y" nor "n", or none came
    download_failed,  // the download, or what it held, could not be used
    not_saved,        // answered "y", but the lists could not be stored
};
const char* name_of(Refreshed outcome);

// get_new_holidays(mode), printing the same lines, with its outcome.  A
// non-NULL `answer` answers the yes/no prompt without asking it; non-NULL
// `entries` (the holiday master's CM list, taken from a file) stand in for
// the download.
Refreshed refresh_outcome(PyObject* mode, PyObject* answer, PyObject* entries = nullptr);

// How an edit ended (errors reach the caller, as from update_holiday).
enum class Edited {
    saved,      // the changed list was stored and reloaded
    cancelled,  // answered "n"
    rejected,   // the menu answer or an entered date was refused: "Error in data"
    changed,    // another writer changed the list meanwhile: nothing stored
    not_saved,  // the save failed
};
const char* name_of(Edited outcome);

// update_holiday(dates_set), printing the same lines, with its outcome.
Edited edit_outcome(PyObject* dates_set);

}  // namespace tc
