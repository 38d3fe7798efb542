"""The names of the exchange's holidays and weekend sessions, from the
calendar facts shipped beside the package (plain CSV resources), and the
exchange's time zone."""

from __future__ import annotations

import csv
import io
from datetime import date, datetime, timedelta, timezone
from functools import cache
from importlib.resources import files
from importlib.resources.abc import Traversable

from tradecal import _native

# India has kept UTC+05:30 without daylight saving since 1945.
INDIA = timezone(timedelta(hours=5, minutes=30), "IST")

HOLIDAYS_FILE = "nse_holidays.csv"
SESSIONS_FILE = "nse_weekend_sessions.csv"


def resource(name: str) -> Traversable:
    return files(__package__).joinpath(name)


def rows(name: str) -> list[dict[str, str]]:
    """The rows of one facts file, each by its header's names."""
    text = resource(name).read_text(encoding="utf-8")
    return list(csv.DictReader(io.StringIO(text, newline="")))


def day_of(text: str) -> date:
    """A dd-mm-yyyy day of the facts files."""
    return datetime.strptime(text, _native.DATE_FORMAT).date()


@cache
def names(name: str) -> dict[date, str]:
    """Date -> description of one facts file; empty when it is not installed."""
    if not resource(name).is_file():
        return {}
    return {day_of(row["date"]): row["description"] for row in rows(name)}


def holiday_name(day: date) -> str | None:
    return names(HOLIDAYS_FILE).get(day)


def session_name(day: date) -> str | None:
    return names(SESSIONS_FILE).get(day)
