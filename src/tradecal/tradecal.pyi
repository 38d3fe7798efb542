"""The core of tradecal. A query whose input cannot be used returns None and
leaves a debug record on the root logger (logging.basicConfig(level=logging.DEBUG)
shows it); a datetime is compared with its time of day."""

from datetime import date, datetime
from typing import List, Literal, NewType, Optional, Union

__author__: str

DateFormat = NewType("DateFormat", str)
_DateInput = Union[DateFormat, str, date, datetime]

base_url: str
holiday_url: str

def get_new_holidays(mode: Literal["test", "normal"] = "test") -> None: ...
def update_holiday(dates_set: Literal["holidays", "exceptions"] = "holidays") -> None: ...
def workday(input_date: _DateInput, direction: Literal["prev", "next"]) -> Optional[datetime]:
    """Return nearest workday of the input_date if input_date is a holiday .. if not will return the same

    Returns None when an input cannot be used, with a debug record on the root
    logger saying why (logging.basicConfig(level=logging.DEBUG) shows it). A
    datetime is compared with its time of day: pass a date to ask about a day.
    """
def get_holidays_list(start_date: _DateInput, end_date: _DateInput) -> Optional[List[datetime]]:
    """Return all holidays of the given range as a datetime.datetime list

    Returns None when an input cannot be used, with a debug record on the root
    logger saying why (logging.basicConfig(level=logging.DEBUG) shows it). A
    datetime is compared with its time of day: pass a date to ask about a day.
    """
def get_workdays_list(start_date: _DateInput, end_date: _DateInput) -> Optional[List[datetime]]:
    """Return all workdays of the given range as a datetime.datetime list

    Returns None when an input cannot be used, with a debug record on the root
    logger saying why (logging.basicConfig(level=logging.DEBUG) shows it). A
    datetime is compared with its time of day: pass a date to ask about a day.
    """
def isHoliday(input_date: _DateInput) -> Optional[bool]:
    """Check the input_date is holiday or not . Output Bool

    Returns None when an input cannot be used, with a debug record on the root
    logger saying why (logging.basicConfig(level=logging.DEBUG) shows it). A
    datetime is compared with its time of day: pass a date to ask about a day.
    """
def month_last_weekday(input_date: _DateInput, last_weekday: str, filtered: bool = True) -> Optional[datetime]:
    """Return last occurences of the given weekday in the month of the input_date as datetime.datetime .
    if filtered True it will return previous workday if the calculated weekday is holiday

    Returns None when an input cannot be used, with a debug record on the root
    logger saying why (logging.basicConfig(level=logging.DEBUG) shows it). A
    datetime is compared with its time of day: pass a date to ask about a day.
    """
def get_month_weekdays(
    input_date: _DateInput, required_weekday: str, filtered: bool = True
) -> Optional[List[datetime]]:
    """Return all occurences of the given weekday in the month of the input_date as a datetime.datetime list.
    if filtered True it will return previous workday if any calculated weekday is holiday

    Returns None when an input cannot be used, with a debug record on the root
    logger saying why (logging.basicConfig(level=logging.DEBUG) shows it). A
    datetime is compared with its time of day: pass a date to ask about a day.
    """
def get_weekdays(
    start_date: _DateInput, end_date: _DateInput, required_weekday: str, filtered: bool = True
) -> Optional[List[datetime]]:
    """Return all occurences of the given weekday in the range of start_date <-> end_date as a datetime.datetime list.
    if filtered True it will return previous workday if any calculated weekday is holiday

    Returns None when an input cannot be used, with a debug record on the root
    logger saying why (logging.basicConfig(level=logging.DEBUG) shows it). A
    datetime is compared with its time of day: pass a date to ask about a day.
    """
