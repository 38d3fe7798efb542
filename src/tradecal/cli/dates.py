"""Days as the command line reads and writes them: today in India, the
dd-mm-yyyy form and the weekdays' names."""

from __future__ import annotations

import calendar
from datetime import date, datetime, tzinfo

from tradecal.facts import INDIA

WEEKDAYS = list(calendar.day_name)


def today(zone: tzinfo = INDIA) -> date:
    return datetime.now(zone).date()


def dd_mm_yyyy(day: date) -> str:
    # strftime's %Y drops the leading zeros of years before 1000
    return f"{day.day:02}-{day.month:02}-{day.year:04}"
