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
    """Return nearest workday of the input_date if input_date is a holiday .. if not will return the same """
def get_holidays_list(start_date: _DateInput, end_date: _DateInput) -> Optional[List[datetime]]:
    """Return all holidays of the given range as a datetime.datetime list"""
def get_workdays_list(start_date: _DateInput, end_date: _DateInput) -> Optional[List[datetime]]:
    """Return all workdays of the given range as a datetime.datetime list"""
def isHoliday(input_date: _DateInput) -> Optional[bool]:
    """Check the input_date is holiday or not . Output Bool"""
def month_last_weekday(input_date: _DateInput, last_weekday: str, filtered: bool = True) -> Optional[datetime]: ...
def get_month_weekdays(
    input_date: _DateInput, required_weekday: str, filtered: bool = True
) -> Optional[List[datetime]]: ...
def get_weekdays(
    start_date: _DateInput, end_date: _DateInput, required_weekday: str, filtered: bool = True
) -> Optional[List[datetime]]: ...
