"""The calendar's answers about days: which days trade (tradecal.days, which
answers the days after the stored years from the provisional facts), the days
with why they trade or not, and how sure an answer is: the years the stored
calendar covers and the provisional day an answer rests on."""

from __future__ import annotations

import warnings
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import date, datetime, timedelta
from typing import Any, Iterable, Iterator, Optional, TypeVar

import tradecal
from tradecal import _native, days, facts, hours, provisional
from tradecal.cli.dates import WEEKDAYS, dd_mm_yyyy
from tradecal.cli.status import Unreadable

T = TypeVar("T")


@dataclass(frozen=True)
class Day:
    day: date
    trading: bool
    moved_from: Day | None = None

    @property
    def expected(self) -> provisional.Expected | None:
        """What is expected of the day when it lies in a provisional year."""
        return provisional.expected(self.day)

    @property
    def flag(self) -> str | None:
        """The note of a provisional day that a row of the provisional facts names."""
        e = self.expected
        return e.note if e is not None and (e.kind is not None or e.alternative is not None) else None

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
            e = self.expected
            return facts.holiday_name(self.day) or (e.name if e is not None and e.kind == "holiday" else None)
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
        notes = [self.flagged(", ".join(notes))] if self.flag else notes
        if self.moved_from:
            notes.append(f"moved back from {self.moved_from.label} ({self.moved_from.why})")
        return f"{self.label:<20} {', '.join(notes)}".rstrip()

    def flagged(self, text: str) -> str:
        """A text about the day, then how sure the day is when a row of the
        provisional facts names it."""
        flag, e = self.flag, self.expected
        if flag is None or e is None:
            return text
        # a row's note starts with its name: not told twice
        if e.kind is not None and e.name is not None and e.name in text and flag.startswith(e.name + " ("):
            return f"{text} {flag[len(e.name) + 1:]}"
        return f"{text}{': ' if text and not flag.startswith('(') else ' '}{flag}".strip()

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


@contextmanager
def readable() -> Iterator[None]:
    """Around a question to tradecal.days, whose RuntimeError means stored lists it cannot read."""
    try:
        yield
    except RuntimeError:
        raise Unreadable from None


def trading_of(first: date, last: date) -> list[tuple[date, bool]]:
    """Every day from first to last, with whether it trades."""
    every = [first + timedelta(days=n) for n in range((last - first).days + 1)]
    with readable():
        return list(zip(every, days.is_trading(every)))


def holidays_between(first: date, last: date) -> set[date]:
    return {day for day, trading in trading_of(first, last) if not trading}


def trading_days_between(first: date, last: date) -> list[date]:
    return [day for day, trading in trading_of(first, last) if trading]


def is_trading(day: date) -> bool:
    with readable():
        return days.is_trading(day)


def rolled(day: date, direction: days.Direction) -> date:
    """The day when it trades, else the next or previous trading day."""
    with readable():
        return days.roll(day, direction).date()


def rolled_back(found: list[date]) -> list[date]:
    """Each day when it trades, else the trading day before it."""
    with readable():
        return [d.date() for d in days.roll(found, "prev") if d is not None]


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
    some of them lie outside both the stored and the provisional years: 'by
    weekends alone: 2028 is not stored'; None when none do."""
    last = first if last is None else last
    years = stored_years()
    if is_covered(first, last, years):
        return None
    beyond = (years[1] if years[1] is not None else years[0] - 1) + 1
    while beyond in provisional.years(years[1]):  # the provisional years follow the stored ones
        beyond += 1
    runs = [(first.year, min(last.year, years[0] - 1)), (max(first.year, beyond), last.year)]
    named = [f"{low}" if low == high else f"{low}-{high}" for low, high in runs if low <= high]
    if not named:
        return None
    verb = "is" if len(named) == 1 and "-" not in named[0] else "are"
    return f"by weekends alone: {' and '.join(named)} {verb} not stored"


def least_sure(first: date, last: date | None = None) -> provisional.Expected | None:
    """The least sure of the provisional days from first to last (the first
    of them among equals); None when none is provisional."""
    last = first if last is None else last
    found = []
    for year in sorted(provisional.years()):
        low, high = max(first, date(year, 1, 1)), min(last, date(year, 12, 31))
        found += [provisional.expected(low + timedelta(days=n)) for n in range((high - low).days + 1)]
    cls = provisional.least_sure(e.cls for e in found if e is not None)
    return next((e for e in found if e is not None and e.cls == cls), None)


def least_sure_class(first: date, last: date | None = None) -> str | None:
    """For JSON: the class of the least sure provisional day from first to last, None when none is."""
    found = least_sure(first, last)
    return found.cls if found is not None else None


def provisional_line(found: provisional.Expected) -> str:
    """'provisional: 26-01-2027 Republic Day (fixed date; NSE's 2027 list not stored)'"""
    return f"provisional: {dd_mm_yyyy(found.day)} {found.note}"


def years_text(years: Years) -> str:
    return f"{years[0]}-{years[1]}" if years[1] is not None else f"from {years[0]}"


class StoredYearsNote(UserWarning):
    """What a command says on standard error about days outside the stored
    years, in place of the general note."""
