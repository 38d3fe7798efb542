"""The calendar's answers about days: the core's queries in dates, the days
with why they trade or not, and the years the stored calendar covers."""

from __future__ import annotations

import calendar
import warnings
from dataclasses import dataclass
from datetime import date, datetime, timedelta, timezone
from typing import Any, Iterable, TypeVar

import tradecal
from tradecal import facts
from tradecal.cli.status import Unreadable

# India has kept UTC+05:30 without daylight saving since 1945.
INDIA = timezone(timedelta(hours=5, minutes=30), "IST")
FIRST_STORED_YEAR = 2010
COVERAGE_WARNING = "Outside of NSE Holidays range. Calculations are based only on weekend dates."
WEEKDAYS = list(calendar.day_name)

T = TypeVar("T")


def today() -> date:
    return datetime.now(INDIA).date()


def dd_mm_yyyy(day: date) -> str:
    # strftime's %Y drops the leading zeros of years before 1000
    return f"{day.day:02}-{day.month:02}-{day.year:04}"


@dataclass(frozen=True)
class Day:
    day: date
    trading: bool
    moved_from: Day | None = None

    @property
    def weekend(self) -> bool:
        return self.day.weekday() >= 5

    @property
    def reason(self) -> str | None:
        if self.trading:
            return "session" if self.weekend else None
        return "weekend" if self.weekend else "holiday"

    @property
    def name(self) -> str | None:
        # Only the shipped facts name a day, and only as what the calendar now says it is.
        if self.reason == "holiday":
            return facts.holiday_name(self.day)
        if self.reason == "session":
            return facts.session_name(self.day)
        return None

    @property
    def label(self) -> str:
        return f"{dd_mm_yyyy(self.day)} {WEEKDAYS[self.day.weekday()]}"

    @property
    def why(self) -> str:
        """Why the day trades or not, when it is not a plain weekday."""
        reason = {"holiday": "holiday", "weekend": "weekend", "session": "weekend session"}.get(self.reason or "", "")
        return f"{reason}: {self.name}" if self.name else reason

    def line(self) -> str:
        notes = [self.why] if self.why else []
        if self.moved_from:
            notes.append(f"moved back from {self.moved_from.label} ({self.moved_from.why})")
        return f"{self.label:<20} {', '.join(notes)}".rstrip()

    def record(self, with_moved: bool) -> dict[str, Any]:
        out = {
            "date": self.day.isoformat(),
            "weekday": WEEKDAYS[self.day.weekday()],
            "trading": self.trading,
            "reason": self.reason,
            "name": self.name,
        }
        if with_moved:
            out["moved_from"] = self.moved_from.day.isoformat() if self.moved_from else None
        return out


def answered(result: T | None) -> T:
    """A core answer; its None means an unreadable store, or a search that ran
    off the calendar's ends."""
    if result is None:
        if tradecal.isHoliday(date(FIRST_STORED_YEAR, 1, 1)) is None:
            raise Unreadable
        raise OverflowError
    return result


def dates_of(values: Iterable[datetime]) -> list[date]:
    return [value.date() for value in values]


def holidays_between(first: date, last: date) -> set[date]:
    return set(dates_of(answered(tradecal.get_holidays_list(first, last))))


def trading_days_between(first: date, last: date) -> list[date]:
    return dates_of(answered(tradecal.get_workdays_list(first, last)))


def is_trading(day: date) -> bool:
    return not answered(tradecal.isHoliday(day))


def is_coverage_warning(caught: warnings.WarningMessage) -> bool:
    return caught.category is UserWarning and str(caught.message) == COVERAGE_WARNING


def latest_stored_year() -> int | None:
    """The last year the stored holidays cover, found from the core's own
    coverage warning (the covered years run without a gap from 2010)."""

    def covered(year: int) -> bool:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            answer = tradecal.isHoliday(date(year, 1, 1))
        return answer is not None and not any(is_coverage_warning(w) for w in caught)

    if not covered(FIRST_STORED_YEAR):
        return None
    low, high = FIRST_STORED_YEAR, date.max.year
    if covered(high):
        return high
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (middle, high) if covered(middle) else (low, middle)
    return low
