# The trading calendar of the National Stock Exchange of India (NSE).
#
# Queries: isHoliday, workday, get_holidays_list, get_workdays_list,
# month_last_weekday, get_month_weekdays and get_weekdays. Console dialogues:
# get_new_holidays (refresh from the exchange) and update_holiday (edit a list).
# The command line is `tradecal` (or `python -m tradecal`).
#
# Dates are dd-mm-yyyy text, date or datetime values; results are datetime
# values at midnight, lists of them, or booleans.
#
# A query whose input cannot be used (a text not in dd-mm-yyyy, an unknown
# weekday or direction, unreadable data files) returns None instead of raising,
# and leaves a debug record on the root logger saying why. To see the records:
#
#     import logging
#     logging.basicConfig(level=logging.DEBUG)
#
# A datetime is compared with its time of day: isHoliday(datetime.now()) is
# False even on a holiday, since the stored days are at midnight. Pass
# date.today(), or value.date() of a datetime, to ask about the day.
#
# A query about a year outside the stored years issues a UserWarning and is
# answered from the weekends alone.
#
# The package keeps no docstring of its own (its surface is fixed); editors
# show these words from the stub tradecal.pyi, and the guides have them.

from .tradecal import (
    workday,
    isHoliday,
    get_holidays_list,
    get_workdays_list,
    month_last_weekday,
    get_month_weekdays,
    get_weekdays,
    get_new_holidays,
    update_holiday,
)

__all__ = [
    "workday",
    "isHoliday",
    "get_holidays_list",
    "get_workdays_list",
    "month_last_weekday",
    "get_month_weekdays",
    "get_weekdays",
    "get_new_holidays",
    "update_holiday",
]

# The modules beside the core, reachable as attributes (tradecal.days) and
# imported on first use, so that importing the package stays as light as
# the core (numpy, say, is imported only when a column needs it).
_MODULES = ("days", "hours", "expiries", "settlement")


def __getattr__(name: str) -> object:
    if name == "calendar_table":
        from .table import calendar_table

        return calendar_table
    if name in _MODULES:
        import importlib

        try:
            return importlib.import_module(f"{__name__}.{name}")
        except ModuleNotFoundError as error:
            if error.name != f"{__name__}.{name}":
                raise
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
