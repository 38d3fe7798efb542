// Maintenance of the stored lists from the console: the download and
// filtering of the exchange's holiday master, the refresh dialogue and the
// editing dialogue.  These functions are cold; they do what the plain
// module-level code would do, step by step, with every global looked up at
// call time.
#include "maintenance.hpp"

#include "dates.hpp"
#include "download.hpp"
#include "load_stamps.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "store.hpp"
#include "writer_lock.hpp"

#include <string>
#include <vector>

namespace tc {

namespace {

constexpr const char* kMenu =
    "Select an option:\n1. Modify a date \n2. Add a date \n3. Remove a date\nEnter option number: ";
constexpr const char* kInvalidChoice = "Invalid choice. Please enter 'Y' or 'N'.";

// The headers of both requests, in order; Origin and Referer come from base_url.
constexpr const char* kFixedHeaders[][2] = {
    {"User-Agent", "Chrome/111.0.0.0"},
    {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
    {"Accept-Language", "en-US,en;q=0.5"},
    {"Accept-Encoding", "gzip, deflate, br"},
    {"Connection", "keep-alive"},
    {"DNT", "1"},
    {"Upgrade-Insecure-Requests", "1"},
    {"Pragma", "no-cache"},
    {"Cache-Control", "no-cache"},
};

Ref global_named(const char* text) {
    Ref n = interned(text);
    return global(n.get());
}

void say(const char* text) {
    Ref t = new_str(text);
    print_line(t.get());
}

// print("<tmpl>".format(value))
void say_formatted(const char* tmpl, PyObject* value) {
    Ref t = new_str(tmpl);
    Ref line = call_method(t.get(), st().n.format, {value});
    print_line(line.get());
}

// input(prompt)
Ref ask(const char* prompt) {
    Ref input = global(st().n.input);
    Ref p = new_str(prompt);
    return call(input.get(), {p.get()});
}

// An `assert` that holds whatever the optimisation setting.
void require(bool condition, const char* message = nullptr) {
    if (condition) return;
    if (message)
        PyErr_SetString(PyExc_AssertionError, message);
    else
        PyErr_SetNone(PyExc_AssertionError);
    raise_pending();
}

bool equals_text(PyObject* value, const char* text) {
    Ref t = new_str(text);
    return rich_bool(value, t.get(), Py_EQ);
}

// value in [a, b]
bool in_pair(PyObject* value, const char* a, const char* b) {
    Ref choices = own(Py_BuildValue("[ss]", a, b));
    return check(PySequence_Contains(choices.get(), value)) != 0;
}

// lower <= value <= upper, as a chained comparison.
bool between(PyObject* lower, PyObject* value, PyObject* upper) {
    return rich_bool(lower, value, Py_LE) && rich_bool(value, upper, Py_LE);
}

bool between(long lower, PyObject* value, long upper) {
    Ref lo = new_int(lower), hi = new_int(upper);
    return between(lo.get(), value, hi.get());
}

// max(values).year
Ref latest_year(PyObject* values) {
    Ref max_fn = global(st().n.max);
    Ref latest = call(max_fn.get(), {values});
    return getattr(latest.get(), st().n.year);
}

// loader.cache_clear(); loader()
void reload(PyObject* loader_name) {
    Ref loader = global(loader_name);
    call_method(loader.get(), st().n.cache_clear, {});
    call_global(loader_name, {}, nullptr);
}

// The loader's list of date texts: loader(dtypes=str).
Ref stored_texts(PyObject* loader_name) {
    Ref str_cls = global(st().n.str);
    return call_global(loader_name, {str_cls.get()}, st().kw.dtypes);
}

// ---- download and filtering ---------------------------------------------

}  // namespace

Ref fetch_holidays() {
    Ref base = global(st().n.base_url);
    Ref headers = own(PyDict_New());
    check(PyDict_SetItemString(headers.get(), "Origin", base.get()));
    Ref slash = new_str("/");
    Ref referer = own(PyNumber_Add(base.get(), slash.get()));
    check(PyDict_SetItemString(headers.get(), "Referer", referer.get()));
    for (const auto& header : kFixedHeaders) {
        Ref value = new_str(header[1]);
        check(PyDict_SetItemString(headers.get(), header[0], value.get()));
    }

    Ref requests = global(st().n.requests);
    Ref session = call_method(requests.get(), st().n.Session, {});
    return try_except(
        {st().n.Exception},
        [&]() -> Ref {
            Ref session_headers = getattr(session.get(), st().n.headers);
            call_method(session_headers.get(), st().n.update, {headers.get()});
            Download download(session.get(), base.get());
            {
                // Only its cookies matter: its body is never read.
                Ref url = global(st().n.base_url);
                Ref first = download.get(url.get());
                download.discard(first.get());
            }
            Ref url = global(st().n.holiday_url);
            Ref response = download.get(url.get());
            Ref status = getattr(response.get(), st().n.status_code);
            Ref ok = new_int(200);
            if (!rich_bool(status.get(), ok.get(), Py_EQ)) return Ref::borrow(Py_None);
            Ref body = download.json(response.get());
            Ref member = new_str("CM");
            return own(PyObject_GetItem(body.get(), member.get()));
        },
        [](PyObject* e) {
            say_formatted("Error Fetching Holidays list :: {}", e);
            return Ref::borrow(Py_None);
        });
}

namespace {

// datetime.strptime(text, fmt), or the text itself when it does not parse.
Ref parse_or_keep(PyObject* text, PyObject* fmt) {
    Ref cls = global(st().n.datetime);
    Ref parse = getattr(cls.get(), st().n.strptime);
    return try_except(
        {st().n.ValueError}, [&] { return call(parse.get(), {text, fmt}); },
        [&](PyObject*) { return Ref::borrow(text); });
}

}  // namespace

Ref format_dict_dates(PyObject* cm_dict) {
    Ref key = new_str("tradingDate");
    Ref abbreviated = new_str("%d-%b-%Y"), full = new_str("%d-%B-%Y");
    Ref it = own(PyObject_GetIter(cm_dict));
    while (Ref entry = next_item(it.get())) {
        Ref text = call_method(entry.get(), st().n.get, {key.get(), st().empty_str});
        if (!truth(text.get())) continue;
        Ref parsed;
        {
            Ref cls = global(st().n.datetime);
            Ref parse = getattr(cls.get(), st().n.strptime);
            parsed = try_except(
                {st().n.ValueError}, [&] { return call(parse.get(), {text.get(), abbreviated.get()}); },
                // A text that matches neither month form stays a text, which
                // has no strftime: the AttributeError below ends the pass.
                [&](PyObject*) { return parse_or_keep(text.get(), full.get()); });
        }
        Ref formatted = call_method(parsed.get(), st().n.strftime, {st().fmt_dmy});
        check(PyObject_SetItem(entry.get(), key.get(), formatted.get()));
    }
    return Ref::borrow(cm_dict);
}

namespace {

// for date in exclusion_list: remove its first occurrence from trading_dates,
// reporting the texts that are not there.
void exclude_dates(PyObject* trading_dates, PyObject* exclusion_list) {
    bool plain = PyList_CheckExact(trading_dates) && PyList_CheckExact(exclusion_list);
    for (PyObject* lst : {trading_dates, exclusion_list}) {
        if (!plain) break;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lst) && plain; ++i) plain = PyUnicode_CheckExact(PyList_GET_ITEM(lst, i));
    }
    if (!plain) {
        Ref it = own(PyObject_GetIter(exclusion_list));
        while (Ref date = next_item(it.get())) {
            try_except(
                {st().n.ValueError}, [&] { call_method(trading_dates, st().n.remove, {date.get()}); },
                [&](PyObject*) { say_formatted("Error when trying to exclude Date :: {}", date.get()); });
        }
        return;
    }

    // Texts only: equal texts are interchangeable, so removing the first
    // occurrence one by one is taking each text's positions in order.  Done
    // this way a long answer costs linear time rather than quadratic.
    Py_ssize_t n = PyList_GET_SIZE(trading_dates);
    Ref slot_of = own(PyDict_New());
    std::vector<std::vector<Py_ssize_t>> positions;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* text = PyList_GET_ITEM(trading_dates, i);
        PyObject* slot = PyDict_GetItemWithError(slot_of.get(), text);
        if (!slot) {
            if (PyErr_Occurred()) raise_pending();
            Ref index = own(PyLong_FromSize_t(positions.size()));
            check(PyDict_SetItem(slot_of.get(), text, index.get()));
            positions.emplace_back();
            positions.back().push_back(i);
        } else {
            positions[PyLong_AsSize_t(slot)].push_back(i);
        }
    }
    std::vector<size_t> taken(positions.size(), 0);
    std::vector<char> removed(static_cast<size_t>(n), 0);
    Ref snapshot = own(PyList_GetSlice(exclusion_list, 0, PyList_GET_SIZE(exclusion_list)));
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(snapshot.get()); ++k) {
        check_signals();
        PyObject* date = PyList_GET_ITEM(snapshot.get(), k);
        PyObject* slot = PyDict_GetItemWithError(slot_of.get(), date);
        if (!slot && PyErr_Occurred()) raise_pending();
        size_t s = slot ? PyLong_AsSize_t(slot) : 0;
        if (slot && taken[s] < positions[s].size()) {
            removed[static_cast<size_t>(positions[s][taken[s]++])] = 1;
        } else {
            say_formatted("Error when trying to exclude Date :: {}", date);
        }
    }
    Ref kept = own(PyList_New(0));
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(trading_dates); ++i)
        if (!removed[static_cast<size_t>(i)]) check(PyList_Append(kept.get(), PyList_GET_ITEM(trading_dates, i)));
    check(PyList_SetSlice(trading_dates, 0, PyList_GET_SIZE(trading_dates), kept.get()));
}

}  // namespace

Ref filter_holidays(PyObject* cm_dict) {
    Ref exception_list = own(PyList_New(0));
    Ref exclusion_list = own(PyList_New(0));
    Ref date_key = new_str("tradingDate"), description_key = new_str("description"), weekday_key = new_str("weekDay");
    Ref star = new_str("*");

    // Mark pass: "*" entries on a weekend are trading days, on a weekday exclusions.
    {
        Ref it = own(PyObject_GetIter(cm_dict));
        while (Ref entry = next_item(it.get())) {
            Ref text = call_method(entry.get(), st().n.get, {date_key.get(), st().empty_str});
            if (!truth(text.get())) continue;
            try_except(
                {st().n.Exception},
                [&] {
                    Ref trading_date = strptime_dmy(text.get());
                    Ref weekday = call_method(trading_date.get(), st().n.strftime, {st().fmt_weekday});
                    Ref description = call_method(entry.get(), st().n.get, {description_key.get(), st().empty_str});
                    if (check(PySequence_Contains(description.get(), star.get()))) {
                        if (equals_text(weekday.get(), "Saturday") || equals_text(weekday.get(), "Sunday"))
                            check(PyList_Append(exception_list.get(), text.get()));
                        else
                            check(PyList_Append(exclusion_list.get(), text.get()));
                    }
                },
                [](PyObject* e) { say_formatted("Error occured in checking dates :: {}", e); });
        }
    }

    // Holiday step: the entries the answer itself puts on a weekday.
    Ref data_list = own(PyList_New(0));
    {
        Ref it = own(PyObject_GetIter(cm_dict));
        while (Ref entry = next_item(it.get())) {
            Ref weekday = own(PyObject_GetItem(entry.get(), weekday_key.get()));
            if (!in_pair(weekday.get(), "Saturday", "Sunday")) check(PyList_Append(data_list.get(), entry.get()));
        }
    }
    Ref trading_dates = own(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(data_list.get()); ++i) {
        Ref text = own(PyObject_GetItem(PyList_GET_ITEM(data_list.get(), i), date_key.get()));
        check(PyList_Append(trading_dates.get(), text.get()));
    }

    if (truth(exclusion_list.get())) {
        say_formatted("Dates to exclude from Holidays list :: {}", exclusion_list.get());
        exclude_dates(trading_dates.get(), exclusion_list.get());
    } else {
        say("No Dates to Exclude");
    }
    if (truth(exception_list.get()))
        say_formatted("Exceptional Trading Dates (Saturday/Sunday):: {}", exception_list.get());
    if (truth(exclusion_list.get()))
        say_formatted("Dates to be Excluded from Holiday list (* marked dates ) :: {}", exclusion_list.get());
    if (truth(trading_dates.get())) say_formatted("Holidays list :: {}", trading_dates.get());
    return own(PyTuple_Pack(2, trading_dates.get(), exception_list.get()));
}

namespace {

// The items of `texts` that the loaders could not read back as dates once
// stored, in order.
Ref unreadable_dates(PyObject* texts) {
    Ref bad = own(PyList_New(0));
    Ref it = own(PyObject_GetIter(texts));
    while (Ref item = next_item(it.get())) {
        try_except(
            {st().n.Exception}, [&] { strptime_dmy(item.get()); },  // as the loaders read each stored text
            [&](PyObject*) { check(PyList_Append(bad.get(), item.get())); });
    }
    return bad;
}

// The stored texts, refusing when they cannot be read: saving the download
// alone would drop every earlier year from the store.
Ref stored_list(PyObject* loader_name, const char* what) {
    Ref stored = stored_texts(loader_name);
    if (stored.get() == Py_None) {
        PyErr_Format(PyExc_RuntimeError, "the stored %s cannot be read, nothing saved", what);
        raise_pending();
    }
    return stored;
}

// The stored texts followed by the downloaded ones not stored yet, each
// once: a refresh cut short may have stored some, and an answer may list a
// date many times.  Both lists hold readable date texts only.
Ref stored_then_new(PyObject* stored, PyObject* downloaded) {
    Ref seen = own(PySet_New(stored));
    Ref fresh = own(PyList_New(0));
    Ref it = own(PyObject_GetIter(downloaded));
    while (Ref date = next_item(it.get())) {
        if (check(PySet_Contains(seen.get(), date.get()))) continue;
        check(PySet_Add(seen.get(), date.get()));
        check(PyList_Append(fresh.get(), date.get()));
    }
    return own(PyNumber_Add(stored, fresh.get()));
}

// Saves nothing when a list holds a text that the loaders could not read
// back: one such text makes every query of every process answer None.
void refuse_unreadable(std::initializer_list<PyObject*> lists) {
    Ref bad = own(PyList_New(0));
    for (PyObject* texts : lists) {
        if (!texts) continue;
        Ref found = unreadable_dates(texts);
        check(PyList_SetSlice(bad.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, found.get()));
    }
    if (!PyList_GET_SIZE(bad.get())) return;
    PyErr_Format(PyExc_ValueError, "dates that could not be read back, nothing saved: %S", bad.get());
    raise_pending();
}

// __save_list(input_list[, set]) through the module: true unless it reported
// a failure.
bool saved(PyObject* input_list, const char* which) {
    unsigned long failures = failed_saves();
    if (which) {
        Ref set = new_str(which);
        call_global(st().n.__save_list, {input_list, set.get()}, st().kw.input_list_set);
    } else {
        call_global(st().n.__save_list, {input_list}, st().kw.input_list);
    }
    return failed_saves() == failures;
}

bool same_bytes(const Ref& a, const Ref& b) {
    if (!a || !b) return !a && !b;
    return rich_bool(a.get(), b.get(), Py_EQ);
}

// Puts `previous` back as the file at `path`; false when there is nothing to
// put back or it cannot be written.  The previous bytes are back in place
// even when their directory could not be flushed.
bool put_back(PyObject* path, const Ref& previous) {
    if (!previous) return false;
    try {
        replace_file(path, previous.get());
        return true;
    } catch (const PyErrorSet&) {
        PyErr_Clear();
        return false;
    }
}

// Saves the holiday list, then the exception list (each only when given),
// whatever the first save reported.  Both or neither: when one of them cannot
// be saved, the file the other one replaced gets its previous bytes back.
// Returns the reason the refresh did not store the year, or NULL.  A refresh
// killed between the two saves is completed by the next one (cut_short).
const char* save_both(PyObject* holidays, PyObject* exceptions, PyObject* hld_path, PyObject* exc_path) {
    Ref hld_before = holidays ? file_bytes(fs_path(hld_path)) : Ref();
    Ref exc_before = exceptions ? file_bytes(fs_path(exc_path)) : Ref();
    bool hld_saved = false, exc_saved = false;
    try {
        hld_saved = !holidays || saved(holidays, nullptr);
        exc_saved = !exceptions || saved(exceptions, "exceptions");
    } catch (const PyErrorSet&) {
        // A save that raised (an interrupt) unwinds past the other: each
        // file that changed gets its previous bytes back all the same.
        Ref pending = take_exception();
        if (holidays && !same_bytes(file_bytes(fs_path(hld_path)), hld_before)) put_back(hld_path, hld_before);
        if (exceptions && !same_bytes(file_bytes(fs_path(exc_path)), exc_before)) put_back(exc_path, exc_before);
        restore_exception(std::move(pending));
        throw;
    }
    if (hld_saved && exc_saved) return nullptr;
    bool restored = true;
    if (holidays && hld_saved) restored = put_back(hld_path, hld_before);
    if (exceptions && exc_saved) restored = put_back(exc_path, exc_before) && restored;
    if (!restored) return "a list could not be saved; run the refresh again to complete it";
    return hld_saved ? "the exception list could not be saved, nothing saved"
                     : "the holiday list could not be saved, nothing saved";
}

// Where a refresh stands, for the outcome of an error.
enum class Stage { downloading, asking, saving, saved };

// The year after this one in India's time, the latest year the exchange
// publishes holidays for.
long next_year_in_india() {
    Ref facts = own(PyImport_ImportModule("tradecal.facts"));
    Ref india = getattr(facts.get(), interned("INDIA").get());
    Ref datetime_module = own(PyImport_ImportModule("datetime"));
    Ref cls = getattr(datetime_module.get(), st().n.datetime);
    Ref now = call_method(cls.get(), interned("now").get(), {india.get()});
    Ref year = getattr(now.get(), st().n.year);
    return as_long(year.get()) + 1;
}

// The year of a date text as the loaders read it; empty when they could not
// (such a text is refused as unreadable if it is to be saved).
Ref year_of(PyObject* text) {
    Ref day = try_except(
        {st().n.Exception}, [&] { return strptime_dmy(text); }, [](PyObject*) { return Ref(); });
    return day ? getattr(day.get(), st().n.year) : Ref();
}

// Refuses a download that is not of one new year: its year after next year
// (stored, it would be the latest stored year for good, and every later
// refresh would find its data there already), or a date of another year
// than its first holiday's (a refresh adds a year; it never changes the
// years stored).
void require_one_new_year(PyObject* holi_yr, PyObject* max_yr, std::initializer_list<PyObject*> lists) {
    long next_year = next_year_in_india();
    Ref next = new_int(next_year);
    if (rich_bool(holi_yr, next.get(), Py_GT)) {
        Ref first = own(PyNumber_Add(max_yr, new_int(1).get()));
        PyErr_Format(PyExc_ValueError, "the downloaded year %S is not a plausible next year (%S to %ld), nothing saved",
                     holi_yr, first.get(), next_year);
        raise_pending();
    }
    for (PyObject* texts : lists) {
        Ref it = own(PyObject_GetIter(texts));
        while (Ref text = next_item(it.get())) {
            Ref year = year_of(text.get());
            if (year && rich_bool(year.get(), holi_yr, Py_NE)) {
                PyErr_Format(PyExc_ValueError, "the download holds %S, not of its year %S, nothing saved", text.get(),
                             holi_yr);
                raise_pending();
            }
        }
    }
}

// Refuses a download whose entries give a member of the wrong type (a list
// for weekDay, a number for description): the filter takes them for what
// they are not.  A missing member is the filter's to judge.
void require_text_members(PyObject* entries) {
    static const char* const kMembers[] = {"tradingDate", "weekDay", "description"};
    Ref it = own(PyObject_GetIter(entries));
    while (Ref entry = next_item(it.get())) {
        for (const char* member : kMembers) {
            Ref key = new_str(member);
            if (!contains(entry.get(), key.get())) continue;
            Ref value = own(PyObject_GetItem(entry.get(), key.get()));
            if (PyUnicode_Check(value.get())) continue;
            PyErr_Format(PyExc_ValueError, "an entry's %s is of type %s, not text, nothing saved", member,
                         Py_TYPE(value.get())->tp_name);
            raise_pending();
        }
    }
}

// The texts of `texts` whose year is `year`.
Ref of_year(PyObject* texts, PyObject* year) {
    Ref found = own(PyList_New(0));
    Ref it = own(PyObject_GetIter(texts));
    while (Ref text = next_item(it.get())) {
        Ref y = year_of(text.get());
        if (y && rich_bool(y.get(), year, Py_EQ)) check(PyList_Append(found.get(), text.get()));
    }
    return found;
}

// Whether the files show a refresh of `year`, the latest stored year, cut
// short between its two saves: the holiday list holds the year, the
// exception list none of it.  Only the same year's list completes it: its
// holidays are the ones that refresh stored, and it brings weekend sessions.
bool cut_short(PyObject* year, PyObject* holi_list, PyObject* exc_list) {
    if (!truth(exc_list)) return false;
    Ref holidays = stored_texts(st().n.__get_holylist);
    Ref exceptions = stored_texts(st().n.__get_excelist);
    if (holidays.get() == Py_None || exceptions.get() == Py_None) return false;
    Ref stored_sessions = of_year(exceptions.get(), year);
    if (truth(stored_sessions.get())) return false;
    Ref downloaded = of_year(holi_list, year);
    if (PyList_GET_SIZE(downloaded.get()) != PyObject_Length(holi_list)) return false;
    Ref stored_days = of_year(holidays.get(), year);
    Ref stored_set = own(PySet_New(stored_days.get()));
    Ref downloaded_set = own(PySet_New(downloaded.get()));
    return rich_bool(stored_set.get(), downloaded_set.get(), Py_EQ);
}

// Refuses a list whose data file the loaders would not read.
void require_loadable_list(PyObject* texts, const char* what) {
    if (texts) require_loadable(data_file_size(texts), what, ", nothing saved");
}

// input(prompt), or the answer given in its place.
Ref answer_to(const char* prompt, PyObject* given) { return given ? Ref::borrow(given) : ask(prompt); }

Refreshed refresh(PyObject* mode, PyObject* given, PyObject* entries, Stage& stage) {
    Ref holi_dict = entries ? Ref::borrow(entries) : call_global(st().n.__fetch_holidays, {}, nullptr);
    Ref formatted_holi_dict = call_global(st().n.__format_dict_dates, {holi_dict.get()}, st().kw.cm_dict);
    Ref filtered = call_global(st().n.__filter_holidays, {formatted_holi_dict.get()}, st().kw.cm_dict);
    std::vector<Ref> lists = unpack(filtered.get(), 2);
    Ref& holi_list = lists[0];
    Ref& exc_list = lists[1];
    Ref normal = new_str("normal");
    if (rich_bool(mode, normal.get(), Py_NE)) return Refreshed::shown;

    Ref hld_path = data_file_path(kHolidaysFile), exc_path = data_file_path(kExceptionsFile);
    std::string hld_file = fs_path(hld_path.get()), exc_file = fs_path(exc_path.get());
    // Compared with what the file holds now, which another process may have saved.
    forget_if_changed(FN_GET_HOLYLIST, hld_file);
    forget_if_changed(FN_GET_EXCELIST, exc_file);

    Ref first = own(PyObject_GetItem(holi_list.get(), new_int(0).get()));
    Ref last_four = own(PySlice_New(new_int(-4).get(), Py_None, Py_None));
    Ref year_text = own(PyObject_GetItem(first.get(), last_four.get()));
    Ref int_cls = global_named("int");
    Ref holi_yr = call(int_cls.get(), {year_text.get()});
    Ref old_holidays = call_global(st().n.__get_holylist, {}, nullptr);
    Ref max_yr = latest_year(old_holidays.get());
    if (rich_bool(holi_yr.get(), max_yr.get(), Py_LE) &&
        !(rich_bool(holi_yr.get(), max_yr.get(), Py_EQ) && cut_short(holi_yr.get(), holi_list.get(), exc_list.get()))) {
        say("Data already exists");
        return Refreshed::exists;
    }
    require_text_members(formatted_holi_dict.get());
    require_one_new_year(holi_yr.get(), max_yr.get(), {holi_list.get(), exc_list.get()});
    stage = Stage::asking;
    Ref answer = answer_to("Do you want to save these holidays data ?  (Y/N): ", given);
    Ref choice = call_method(answer.get(), st().n.lower, {});
    require(in_pair(choice.get(), "y", "n"), kInvalidChoice);
    if (equals_text(choice.get(), "n")) {
        say("Saving of holidays aborted");
        return Refreshed::cancelled;
    }
    stage = Stage::saving;
    const char* not_stored;
    // Both saves, or the restore, are done before their lines are printed:
    // a print that fails (a closed pipe) cannot stop them half-way.
    SaveLines lines;
    {
        // The lists' only writer from here to the rename, adding the download
        // to what the files hold now: no lock is held while the prompt waits.
        WriterLock hld_lock(hld_file), exc_lock(exc_file);
        forget_if_changed(FN_GET_HOLYLIST, hld_file);
        forget_if_changed(FN_GET_EXCELIST, exc_file);
        // Both new contents are made before anything is written.
        Ref stored_holidays, stored_exceptions, holidays, exceptions;
        if (truth(holi_list.get())) stored_holidays = stored_list(st().n.__get_holylist, "holiday list");
        if (truth(exc_list.get())) stored_exceptions = stored_list(st().n.__get_excelist, "exception list");
        refuse_unreadable({stored_holidays.get(), stored_holidays ? holi_list.get() : nullptr,
                           stored_exceptions.get(), stored_exceptions ? exc_list.get() : nullptr});
        if (stored_holidays) holidays = stored_then_new(stored_holidays.get(), holi_list.get());
        if (stored_exceptions) exceptions = stored_then_new(stored_exceptions.get(), exc_list.get());
        require_loadable_list(holidays.get(), "holiday list");
        require_loadable_list(exceptions.get(), "exception list");
        not_stored = save_both(holidays.get(), exceptions.get(), hld_path.get(), exc_path.get());
    }
    // Reloaded whatever the saves reported.
    Ref holylist = global(st().n.__get_holylist);
    call_method(holylist.get(), st().n.cache_clear, {});
    Ref excelist = global(st().n.__get_excelist);
    call_method(excelist.get(), st().n.cache_clear, {});
    call_global(st().n.__get_holylist, {}, nullptr);
    call_global(st().n.__get_excelist, {}, nullptr);
    if (!not_stored) stage = Stage::saved;
    lines.print();
    if (not_stored) {
        PyErr_SetString(PyExc_RuntimeError, not_stored);
        raise_pending();
    }
    return Refreshed::saved;
}

}  // namespace

// ---- editing --------------------------------------------------------------

bool is_valid_date(PyObject* date_str) {
    return try_except(
        {st().n.ValueError, st().n.AssertionError},
        [&]() -> bool {
            Ref dash = new_str("-");
            Ref parts = call_method(date_str, st().n.split, {dash.get()});
            Ref int_cls = global_named("int");
            Ref numbers = own(PyList_New(0));
            Ref it = own(PyObject_GetIter(parts.get()));
            while (Ref part = next_item(it.get())) {
                Ref number = call(int_cls.get(), {part.get()});
                check(PyList_Append(numbers.get(), number.get()));
            }
            std::vector<Ref> fields = unpack(numbers.get(), 3);
            PyObject* day = fields[0].get();
            PyObject* month = fields[1].get();
            PyObject* year = fields[2].get();

            Ref holidays = call_global(st().n.__get_holylist, {}, nullptr);
            Ref max_yr = latest_year(holidays.get());

            Ref len_fn = global_named("len");
            Ref length = call(len_fn.get(), {date_str});
            Ref ten = new_int(10);
            require(rich_bool(length.get(), ten.get(), Py_EQ));
            Ref at2 = own(PyObject_GetItem(date_str, new_int(2).get()));
            Ref at5 = own(PyObject_GetItem(date_str, new_int(5).get()));
            require(equals_text(at2.get(), "-") && equals_text(at5.get(), "-"));
            require(between(1, day, 31));
            require(between(1, month, 12));
            Ref first = new_int(kFirstCoveredYear);
            require(between(first.get(), year, max_yr.get()));
            return true;
        },
        [](PyObject*) { return false; });
}

namespace {

bool valid(PyObject* text) {
    Ref verdict = call_global(st().n.__is_valid_date, {text}, st().kw.date_str);
    return truth(verdict.get());
}


// input_list.sort(key=__date_key); return input_list
Ref sorted_by_date(PyObject* input_list) {
    Ref sort = getattr(input_list, st().n.sort);
    Ref key = global(st().n.__date_key);
    call(sort.get(), {key.get()}, st().kw.key);
    return Ref::borrow(input_list);
}

// input_list.append(item), then sorted as above
Ref add_sorted(PyObject* input_list, PyObject* item) {
    call_method(input_list, st().n.append, {item});
    return sorted_by_date(input_list);
}

Ref none_after(const char* message) {
    say(message);
    return Ref::borrow(Py_None);
}

}  // namespace

Ref update_list(PyObject* input_list) {
    Ref update_action = ask(kMenu);
    if (equals_text(update_action.get(), "1")) {
        Ref item_remove = ask("Enter old Date to remove (dd-mm-yyyy): ");
        Ref item_add = ask("Enter the new Date to add (dd-mm-yyyy): ");
        if (!(valid(item_remove.get()) && valid(item_add.get()))) return none_after("Please check entered dates");
        if (contains(input_list, item_remove.get()))
            call_method(input_list, st().n.remove, {item_remove.get()});
        else
            say("Input date is not correct");
        if (contains(input_list, item_add.get())) return none_after("Date already exists in the list.");
        return add_sorted(input_list, item_add.get());
    }
    if (equals_text(update_action.get(), "2")) {
        Ref item = ask("Enter the Date to add (dd-mm-yyyy): ");
        if (!valid(item.get())) return none_after("Please check entered dates");
        if (contains(input_list, item.get())) return none_after("Date already exists in the list.");
        return add_sorted(input_list, item.get());
    }
    if (equals_text(update_action.get(), "3")) {
        Ref item = ask("Enter the Date to remove (dd-mm-yyyy): ");
        if (!valid(item.get())) return none_after("Please check entered dates");
        if (!contains(input_list, item.get())) return none_after("Date does not exist in the list.");
        call_method(input_list, st().n.remove, {item.get()});
        return sorted_by_date(input_list);
    }
    return none_after("Invalid input.");
}

Edited edit_outcome(PyObject* dates_set) {
    require(in_pair(dates_set, "holidays", "exceptions"), "Invalid dates_set specified.");
    bool holidays = equals_text(dates_set, "holidays");
    PyObject* loader = holidays ? st().n.__get_holylist : st().n.__get_excelist;
    Fn loader_fn = holidays ? FN_GET_HOLYLIST : FN_GET_EXCELIST;
    Ref path = data_file_path(holidays ? kHolidaysFile : kExceptionsFile);
    std::string file = fs_path(path.get());
    // Starts from what the files now hold (the holiday list bounds the years),
    // and saves only onto the bytes it started from.
    forget_if_changed(loader_fn, file);
    if (!holidays) {
        Ref hld_path = data_file_path(kHolidaysFile);
        forget_if_changed(FN_GET_HOLYLIST, fs_path(hld_path.get()));
    }
    Ref started_from = file_bytes(file);
    Ref date_list = stored_texts(loader);
    // The edit works on a copy: the loader's cached list never changes.
    Ref working = date_list.get() == Py_None ? date_list : call_method(date_list.get(), interned("copy").get(), {});
    Ref mod_list = call_global(st().n.__update_list, {working.get()}, st().kw.input_list);
    if (!truth(mod_list.get())) {
        say("Error in data");
        return Edited::rejected;
    }
    Ref answer = ask(holidays ? "Do you want to save modified date list?  (Y/N): "
                              : "Do you want to save modified exception list? ?  (Y/N): ");
    Ref choice = call_method(answer.get(), st().n.lower, {});
    require(in_pair(choice.get(), "y", "n"), kInvalidChoice);
    if (equals_text(choice.get(), "n")) {
        say("Date modification cancelled");
        return Edited::cancelled;
    }
    // The list's only writer from the comparison to the rename; no lock is
    // held while the person answers.
    WriterLock lock(file);
    if (!same_bytes(file_bytes(file), started_from)) {
        forget_if_changed(loader_fn, file);
        say("Not saved: another writer changed the list meanwhile; run the edit again");
        return Edited::changed;
    }
    // Saved and reloaded before its line is printed, which can fail.
    SaveLines lines;
    bool stored = saved(mod_list.get(), holidays ? nullptr : "exceptions");
    reload(loader);
    lines.print();
    return stored ? Edited::saved : Edited::not_saved;
}

void update_holiday(PyObject* dates_set) { edit_outcome(dates_set); }

Refreshed refresh_outcome(PyObject* mode, PyObject* answer, PyObject* entries) {
    Stage stage = Stage::downloading;
    return try_except(
        {st().n.Exception}, [&] { return refresh(mode, answer, entries, stage); },
        [&](PyObject* e) {
            say_formatted("Error getting new holidays :: {}", e);
            switch (stage) {
                case Stage::downloading: return Refreshed::download_failed;
                case Stage::asking: return Refreshed::refused;
                case Stage::saving: break;
                case Stage::saved: return Refreshed::saved;
            }
            return Refreshed::not_saved;
        });
}

const char* name_of(Refreshed outcome) {
    switch (outcome) {
        case Refreshed::shown: return "shown";
        case Refreshed::exists: return "exists";
        case Refreshed::saved: return "saved";
        case Refreshed::cancelled: return "cancelled";
        case Refreshed::refused: return "refused";
        case Refreshed::download_failed: return "download failed";
        case Refreshed::not_saved: return "not saved";
    }
    return "";
}

const char* name_of(Edited outcome) {
    switch (outcome) {
        case Edited::saved: return "saved";
        case Edited::cancelled: return "cancelled";
        case Edited::rejected: return "rejected";
        case Edited::changed: return "changed";
        case Edited::not_saved: return "not saved";
    }
    return "";
}

void get_new_holidays(PyObject* mode) { refresh_outcome(mode, nullptr); }

}  // namespace tc
