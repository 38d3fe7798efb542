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


@cache
def names(name: str) -> dict[date, str]:
    """Date -> description of one facts file; empty when it is not installed."""
    source = resource(name)
    if not source.is_file():
        return {}
    rows = csv.DictReader(io.StringIO(source.read_text(encoding="utf-8"), newline=""))
    return {datetime.strptime(row["date"], _native.DATE_FORMAT).date(): row["description"] for row in rows}


def holiday_name(day: date) -> str | None:
    return names(HOLIDAYS_FILE).get(day)


def session_name(day: date) -> str | None:
    return names(SESSIONS_FILE).get(day)
