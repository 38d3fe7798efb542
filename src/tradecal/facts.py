"""The names of the exchange's holidays and weekend sessions, from the
calendar facts shipped beside the package (plain CSV files), and the
exchange's time zone."""

from __future__ import annotations

import csv
import os
import re
from datetime import date, timedelta, timezone
from functools import cache

from tradecal import _native

# India has kept UTC+05:30 without daylight saving since 1945.
INDIA = timezone(timedelta(hours=5, minutes=30), "IST")

FACT_DAY = re.compile(r"([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})")
HOLIDAYS_FILE = "nse_holidays.csv"
SESSIONS_FILE = "nse_weekend_sessions.csv"


def resource(name: str) -> str:
    # beside the package's modules, as the core's own data files are (a
    # native package is installed as files); os.path, not importlib.resources,
    # whose imports would cost every command's start-up more than its reading
    return os.path.join(os.path.dirname(__file__), name)


def is_shipped(name: str) -> bool:
    return os.path.isfile(resource(name))


def rows(name: str) -> list[dict[str, str]]:
    """The rows of one facts file, each by its header's names."""
    with open(resource(name), encoding="utf-8", newline="") as file:
        return list(csv.DictReader(file))


def day_of(text: str) -> date:
    """A dd-mm-yyyy day of the facts files, as strptime reads the form (one
    or two digits of day and month), without its cost at every start-up."""
    match = FACT_DAY.fullmatch(text)
    if match is None:
        raise ValueError(f"time data {text!r} does not match format {_native.DATE_FORMAT!r}")
    day, month, year = (int(part) for part in match.groups())
    return date(year, month, day)


@cache
def names(name: str) -> dict[date, str]:
    """Date -> description of one facts file; empty when it is not installed."""
    if not is_shipped(name):
        return {}
    return {day_of(row["date"]): row["description"] for row in rows(name)}


def holiday_name(day: date) -> str | None:
    return names(HOLIDAYS_FILE).get(day)


def session_name(day: date) -> str | None:
    return names(SESSIONS_FILE).get(day)
