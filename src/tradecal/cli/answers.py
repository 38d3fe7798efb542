"""The calendar's answers about days: the core's queries in dates, the days
with why they trade or not, and the years the stored calendar covers."""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from datetime import date, datetime, timedelta
from typing import Any, Iterable, Optional, TypeVar

import tradecal
from tradecal import _native, days, facts, hours
from tradecal.cli.dates import WEEKDAYS, dd_mm_yyyy
from tradecal.cli.status import Unreadable

T = TypeVar("T")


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
        require_readable_store()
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
    """The core's warning about a day outside the stored years, or tradecal.days'."""
    if issubclass(caught.category, days.OutsideStoredYears):
        return True
    return caught.category is UserWarning and str(caught.message) == _native.COVERAGE_WARNING


def require_readable_store() -> None:
    """Raise Unreadable unless both stored lists can be read."""
    first = date(stored_years()[0], 1, 1)
    saturday = first + timedelta(days=(5 - first.weekday()) % 7)  # its answer needs both lists
    try:
        readable = tradecal.isHoliday(saturday) is not None
    except TypeError:  # an unreadable exception list fails the holiday rule itself
        readable = False
    if not readable:
        raise Unreadable


# the first year the stored calendar covers, and its last (None: the holidays cannot be read)
Years = tuple[int, Optional[int]]


def stored_years() -> Years:
    return _native.covered_years()


def is_covered(first: date, last: date, years: Years) -> bool:
    """Whether the stored years hold every day from first to last."""
    return hours.covered(first, last, years)


def not_stored(first: date, last: date | None = None) -> str | None:
    """What an answer that depends on the days from first to last says when
    some of them lie outside the stored years: 'by weekends alone: 2027 is
    not stored'; None when the stored years hold them all."""
    last = first if last is None else last
    years = stored_years()
    if is_covered(first, last, years):
        return None
    latest = years[1] if years[1] is not None else years[0] - 1
    runs = [(first.year, min(last.year, years[0] - 1)), (max(first.year, latest + 1), last.year)]
    named = [f"{low}" if low == high else f"{low}-{high}" for low, high in runs if low <= high]
    verb = "is" if len(named) == 1 and "-" not in named[0] else "are"
    return f"by weekends alone: {' and '.join(named)} {verb} not stored"


def years_text(years: Years) -> str:
    return f"{years[0]}-{years[1]}" if years[1] is not None else f"from {years[0]}"


class StoredYearsNote(UserWarning):
    """What a command says on standard error about days outside the stored
    years, in place of the general note."""
