"""Pure-Python model of tradecal's query rules, used as the test oracle.

It follows the step order of the real queries closely enough that results,
result types, debug records (root logger) and coverage warnings can be
compared one for one with the native core.  It is also the benchmark
baseline, so the membership tests stay the linear list scans the queries
are defined with.

The stored lists come in through a tiny `Store`: two `Loader` objects that
stand in for the memoised loaders of the core (date values, or None after a
single failure record, like a cached failed load).
"""

from __future__ import annotations

import calendar
import csv
import logging
import warnings
from datetime import date, datetime, time, timedelta
from pathlib import Path
from types import SimpleNamespace

DATE_FORMAT = "%d-%m-%Y"
FIRST_YEAR = 2010
COVERAGE_WARNING = "Outside of NSE Holidays range. Calculations are based only on weekend dates."
DATA_DIR = Path(__file__).resolve().parent.parent / "data"


# --- store -----------------------------------------------------------------


class Loader:
    """A memoised loader: the same list object on every call until `cache_clear`.

    `values` is a list of date values (texts are parsed at construction), or
    None for a failed load; a failed load logs `prefix.format(failure)` when
    the memo misses, as a cached None would.
    """

    def __init__(self, texts, prefix: str = "1 : {}", failure: str | None = None):
        if texts is None:
            self.values = None
        else:
            self.values = [t if isinstance(t, datetime) else datetime.strptime(t, DATE_FORMAT) for t in texts]
        self.prefix = prefix
        self.failure = failure
        self.calls = 0
        self.cache_clear()

    def cache_clear(self):
        self.memo = _COLD

    def __call__(self):
        self.calls += 1
        if self.memo is _COLD:
            self.memo = self.load()
        return self.memo

    def load(self):
        if self.values is None:
            if self.failure is not None:
                logging.debug(self.prefix.format(self.failure))
            return None
        # The loader's default `dtypes` is the class bound at definition; it
        # converts only while the global `datetime` is still that class.
        return self.values if datetime is _DATETIME else None


_COLD = object()
_DATETIME = datetime


class Store:
    def __init__(self, holidays, exceptions, holidays_failure=None, exceptions_failure=None):
        self.holylist = Loader(holidays, "1 : {}", holidays_failure)
        self.excelist = Loader(exceptions, "2 : {}", exceptions_failure)

    @classmethod
    def from_csv(cls, data_dir: Path = DATA_DIR) -> "Store":
        """The calendar the package ships: the date columns of the two CSVs."""

        def dates(name):
            with open(data_dir / name, newline="", encoding="utf-8") as fh:
                texts = [row["date"] for row in csv.DictReader(fh)]
            return sorted(texts, key=lambda t: datetime.strptime(t, DATE_FORMAT))

        return cls(dates("nse_holidays.csv"), dates("nse_weekend_sessions.csv"))


# --- date inputs -----------------------------------------------------------


def format_input(dateobj):
    if isinstance(dateobj, str):
        try:
            return datetime.strptime(dateobj, DATE_FORMAT)
        except ValueError as e:
            logging.debug(e)
            return None
    elif isinstance(dateobj, datetime):
        return dateobj
    elif isinstance(dateobj, date):
        return datetime.combine(dateobj, time())
    else:
        logging.debug("Invalid input type. Expected str, date, or datetime.")
        return None


def get_holidays(store: Store, start_date, end_date=None):
    start_date = format_input(start_date)
    if start_date is None:
        logging.debug("Check Input Parameters")
        return None
    holidays = store.holylist()
    st_yr = start_date.year
    max_yr = max(holidays).year
    warning_raised = False
    if not (max_yr >= st_yr >= FIRST_YEAR):
        warnings.warn(COVERAGE_WARNING)
        warning_raised = True
    if end_date is None:
        return holidays, start_date
    end_date = format_input(end_date)
    ed_yr = end_date.year
    if not (max_yr >= ed_yr >= FIRST_YEAR) and not warning_raised:
        warnings.warn(COVERAGE_WARNING)
    return holidays, start_date, end_date


# --- working-day queries ---------------------------------------------------


def is_holiday(store: Store, input_date):
    try:
        holidays, input_date = get_holidays(store, start_date=input_date)
        expt_days = store.excelist()
    except Exception as e:
        logging.debug("isHoliday Error  : {}".format(e))
        return None
    if input_date in holidays:
        return True
    elif input_date.weekday() < 5:
        return False
    else:
        return input_date not in expt_days


def workday(store: Store, input_date, direction):
    if direction not in ["prev", "next"]:
        logging.debug("Please input direction 'prev' or 'next'")
        return None
    try:
        holidays, input_date = get_holidays(store, start_date=input_date)
        expt_days = store.excelist()
    except Exception as e:
        logging.debug("3 : {}".format(e))
        return None
    weekend_list = [5, 6]
    if direction == "next":
        direction = 1
    elif direction == "prev":
        direction = -1
    while (input_date.weekday() in weekend_list and input_date not in expt_days) or input_date in holidays:
        input_date = input_date + timedelta(days=direction)
    return input_date


def _range_holidays(holidays, expt_days, start_date, end_date):
    """Weekend part followed by stored part, unsorted (duplicates kept)."""
    n = (end_date - start_date).days + 1
    weekend_part = []
    for i in range(n):
        day = start_date + timedelta(days=i)
        if day.weekday() >= 5 and day not in expt_days:
            weekend_part.append(day)
    stored_part = [h for h in holidays if start_date <= h <= end_date]
    return weekend_part + stored_part, n


def get_holidays_list(store: Store, start_date, end_date):
    try:
        holidays, start_date, end_date = get_holidays(store, start_date=start_date, end_date=end_date)
        expt_days = store.excelist()
    except Exception as e:
        logging.debug("4 : {}".format(e))
        return None
    holidays_list, _ = _range_holidays(holidays, expt_days, start_date, end_date)
    return sorted(holidays_list)


def get_workdays_list(store: Store, start_date, end_date):
    try:
        holidays, start_date, end_date = get_holidays(store, start_date=start_date, end_date=end_date)
        expt_days = store.excelist()
    except Exception as e:
        logging.debug("5 : {}".format(e))
        return None
    holidays_list, n = _range_holidays(holidays, expt_days, start_date, end_date)
    date_range = [start_date + timedelta(days=x) for x in range(n)]
    workdays = [d for d in date_range if d not in holidays_list]
    return sorted(workdays)


# --- weekday queries -------------------------------------------------------


def month_last_weekday(store: Store, input_date, last_weekday, filtered=True):
    try:
        date_obj = format_input(input_date)
        month = date_obj.month
        year = date_obj.year
        last_day = calendar.monthrange(year, month)[1]
        weekdays = list(calendar.day_name)
        target_weekday = weekdays.index(last_weekday.capitalize())
        for day in range(last_day, 0, -1):
            candidate = datetime(year, month, day)
            if candidate.weekday() == target_weekday:
                last_appearance = candidate
                break
        if filtered:
            return workday(store, input_date=last_appearance, direction="prev")
        return last_appearance
    except Exception as e:
        logging.debug("Error in month last weekday : {}".format(e))
        return None


def _on_weekday(start, stop, required_weekday):
    """Days start, start+1, ... up to stop (floor of whole days) named required_weekday."""
    found = []
    for n in range((stop - start).days + 1):
        day = start + timedelta(days=n)
        if day.strftime("%A") == required_weekday.capitalize():
            found.append(day)
    return found


def get_month_weekdays(store: Store, input_date, required_weekday, filtered=True):
    try:
        date_obj = format_input(input_date)
        month = date_obj.month
        year = date_obj.year
        start_date = datetime(year, month, 1)
        end_date = start_date.replace(day=calendar.monthrange(year, month)[1])
        if filtered:
            end_date = end_date + timedelta(days=6)
        weekday_dates = _on_weekday(start_date, end_date, required_weekday)
        if not filtered:
            return weekday_dates
        filtered_days = [workday(store, input_date=d, direction="prev") for d in weekday_dates]
        return [d for d in filtered_days if d.month == month]
    except Exception as e:
        logging.debug("Error in monthly weekday : {}".format(e))
        return None


def get_weekdays(store: Store, start_date, end_date, required_weekday, filtered=True):
    # The optional month test on the substitutes is deliberately not modelled:
    # only start_date <= d <= end_date decides.
    try:
        start_date = format_input(start_date)
        end_date = format_input(end_date)
        if not filtered:
            return _on_weekday(start_date, end_date, required_weekday)
        end_date2 = end_date + timedelta(days=6)
        weekday_dates = _on_weekday(start_date, end_date2, required_weekday)
        substitutes = [workday(store, input_date=d, direction="prev") for d in weekday_dates]
        return [d for d in substitutes if start_date <= d <= end_date]
    except Exception as e:
        logging.debug("Error in weekday range : {}".format(e))
        return None


# --- convenience -----------------------------------------------------------


def bind(store: Store) -> SimpleNamespace:
    """The public query surface under the package's names, bound to `store`."""

    def bound(fn):
        def call(*args, **kwargs):
            return fn(store, *args, **kwargs)

        call.__name__ = fn.__name__
        return call

    return SimpleNamespace(
        workday=bound(workday),
        isHoliday=bound(is_holiday),
        get_holidays_list=bound(get_holidays_list),
        get_workdays_list=bound(get_workdays_list),
        month_last_weekday=bound(month_last_weekday),
        get_month_weekdays=bound(get_month_weekdays),
        get_weekdays=bound(get_weekdays),
        get_holidays=bound(get_holidays),
        format_input=format_input,
        loader_calls=lambda: (store.holylist.calls, store.excelist.calls),
        store=store,
    )
