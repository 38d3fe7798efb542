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
