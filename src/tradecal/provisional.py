"""What is expected of the days after the stored years, until the exchange's
own list for them is stored.

`nse_2027_provisional.csv` (sources and classes in `PROVISIONAL.md`) lists
the weekdays of a coming year expected to close (``holiday``), to trade only
a Muhurat session (``muhurat``) or to trade without settlement
(``settlement-holiday``), each with how sure it is (its class) and the other
day the exchange might choose (its alternative).  A row counts only while its
year lies after the latest stored year, read at call time: once a year is
stored (a refresh, an edit, a list taken from a file) the stored list wins
and its rows are ignored entirely.  Years after the provisional ones stay
answered from the weekends alone.

An answer that rests on a provisional day says so with a `Provisional`
warning naming the least sure class among the days it rests on.
"""

from __future__ import annotations

import os
import sys
import warnings
from array import array
from dataclasses import dataclass
from datetime import date, timedelta
from functools import cache, lru_cache
from typing import Iterable, NamedTuple

from . import _native, facts

PROVISIONAL_FILE = "nse_2027_provisional.csv"

# How sure a provisional day is, most sure first: a date fixed by the calendar,
# a day no row names, a festival the exchange may move a day, a day in doubt.
CLASSES = ("fixed", "unlisted", "festival", "uncertain")

_CLASS_TEXT = {
    "fixed": "fixed date",
    "unlisted": "no holiday expected",
    "festival": "festival date, may move a day",
    "uncertain": "uncertain date",
}


class OutsideStoredYears(UserWarning):
    """A day lies outside the years the stored calendar covers, and is
    answered from the weekends alone."""


class Provisional(OutsideStoredYears):
    """An answer rests on a day after the stored years that is answered from
    the provisional facts; `cls` is the least sure class among its days."""

    def __init__(self, message: str, cls: str | None = None) -> None:
        super().__init__(message)
        self.cls = cls


def outside_stored_years(module: str, latest: int) -> OutsideStoredYears:
    """The warning of `module` about a day outside the stored years."""
    return OutsideStoredYears(f"{module}: the stored calendar covers {_native.FIRST_COVERED_YEAR}-{latest}; days "
                              "outside it are answered from weekends alone")


def provisional_warning(module: str, cls: str, latest: int) -> Provisional:
    """The warning of `module` about an answer resting on provisional days,
    the least sure of them of class `cls`."""
    return Provisional(f"{module}: the stored calendar covers {_native.FIRST_COVERED_YEAR}-{latest}; the answer rests "
                       f"on provisional days after it (least sure: {cls})", cls)


@dataclass(frozen=True)
class Expected:
    """What is expected of one day of a provisional year.

    `kind` and `name` are those of the row dated on the day (None for a day
    no row names, and for a row's alternative day, which takes the row's
    class and names the row's day as its `alternative`)."""

    day: date
    kind: str | None
    name: str | None
    cls: str
    alternative: date | None

    @property
    def note(self) -> str:
        """The words shown after the day's label, e.g. ``Republic Day (fixed
        date; NSE's 2027 list not stored)``."""
        unstored = f"NSE's {self.day.year} list not stored"
        if self.kind is None and self.alternative is not None:
            words = f"{self.cls} date: {self.name} may be kept here instead of {self.alternative:%d-%m-%Y}"
        elif self.cls == "uncertain" and self.alternative is not None:
            words = f"uncertain date, or {self.alternative:%d-%m-%Y}"
        else:
            words = _CLASS_TEXT[self.cls]
        return f"{self.name} ({words}; {unstored})" if self.kind is not None else f"({words}; {unstored})"


class Row(NamedTuple):
    day: date
    kind: str
    name: str
    cls: str
    alternative: date | None


@cache
def rows() -> tuple[Row, ...]:
    """The rows of the provisional facts file (none when it is not installed)."""
    if not facts.is_shipped(PROVISIONAL_FILE):
        return ()
    return tuple(Row(facts.day_of(r["date"]), r["kind"], r["name"], r["class"],
                     facts.day_of(r["alternative"]) if r["alternative"] else None)
                 for r in facts.rows(PROVISIONAL_FILE))


@cache
def _named() -> dict[date, Expected]:
    """Every day a row names, as its date or as its alternative."""
    found: dict[date, Expected] = {}
    for row in rows():
        if row.alternative is not None:
            found.setdefault(row.alternative, Expected(row.alternative, None, row.name, row.cls, row.day))
    for row in rows():
        found[row.day] = Expected(row.day, row.kind, row.name, row.cls, row.alternative)
    return found


@cache
def _fact_years() -> frozenset[int]:
    return frozenset(row.day.year for row in rows())


def years(latest: int | None = None) -> frozenset[int]:
    """The provisional years: those with facts after the latest stored year
    (`latest`, else the one stored now)."""
    if latest is None:
        latest = _native.covered_years()[1]
    return frozenset(y for y in _fact_years() if latest is None or y > latest)


def expected(day: date) -> Expected | None:
    """What is expected of the day; None when its year is stored (or lies
    before the stored years) or has no provisional facts."""
    if day.year not in years():
        return None
    return _named().get(day) or Expected(day, None, None, "unlisted", None)


def classes_of(ordinals: Iterable[int | None]) -> list[str | None]:
    """The class of each day (given by its ordinal; None for none), None
    where `expected` answers None."""
    counted = years()
    named = _named()
    found: list[str | None] = []
    for ordinal in ordinals:
        day = date.fromordinal(ordinal) if ordinal is not None else None
        if day is None or day.year not in counted:
            found.append(None)
        else:
            e = named.get(day)
            found.append(e.cls if e is not None else "unlisted")
    return found


def least_sure_between(first: date, last: date) -> str | None:
    """The least sure class of the days from first to last; None when none
    is provisional, or when some lies outside the stored and the provisional
    years (answered from weekends alone)."""
    kernel = kernel_days()
    if kernel is None or first > last:
        return None
    _, start, ranks = kernel
    low, high = first.toordinal() - _EPOCH - start, last.toordinal() - _EPOCH - start
    if high < 0 or low >= len(ranks) or first.year < _native.FIRST_COVERED_YEAR or high >= len(ranks):
        return None
    return CLASSES[max(ranks[max(low, 0):high + 1]) - 1]


def least_sure(classes: Iterable[str | None]) -> str | None:
    """The least sure of the classes (None and missing ones ignored)."""
    ranks = [CLASSES.index(c) for c in classes if c is not None]
    return CLASSES[max(ranks)] if ranks else None


def days_of(kind: str, latest: int | None = None) -> list[date]:
    """The days of the provisional years whose row is of `kind`."""
    counted = years(latest)
    return sorted(row.day for row in rows() if row.kind == kind and row.day.year in counted)


# ---- for the kernels -------------------------------------------------------------

KernelDays = tuple["array[int]", int, bytes]
_EPOCH = date(1970, 1, 1).toordinal()


def kernel_days() -> KernelDays | None:
    """The provisional days as the kernels take them, for the years stored
    now: (the days expected to close, the first day of the provisional years,
    one rank a day from it: the class's place in CLASSES, from 1), days after
    1970-01-01; None when no year is provisional."""
    return _kernel_days(_native.covered_years()[1])


@lru_cache(maxsize=4)
def _kernel_days(latest: int | None) -> KernelDays | None:
    counted = sorted(years(latest))
    if not counted:
        return None
    # the run of provisional years from the first: a year between them has no facts
    last_year = counted[0]
    while last_year + 1 in counted:
        last_year += 1
    first, last = date(counted[0], 1, 1), date(last_year, 12, 31)
    named = _named()
    ranks = bytearray()
    day = first
    while day <= last:
        found = named.get(day)
        ranks.append(CLASSES.index(found.cls if found is not None else "unlisted") + 1)
        day += timedelta(days=1)
    closed = array("q", [d.toordinal() - _EPOCH for d in days_of("holiday", latest) if d <= last])
    return closed, first.toordinal() - _EPOCH, bytes(ranks)


_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def warn(warning: Warning) -> None:
    """Issues a warning at the line that called into the package, however
    deep within it the answer was found."""
    frame, level = sys._getframe(1), 2
    while frame.f_back is not None and os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE):
        frame, level = frame.f_back, level + 1
    warnings.warn(warning, stacklevel=level)


def coverage_warning(module: str, uncovered: bool, latest: int, rank: int) -> OutsideStoredYears | None:
    """The warning of a kernel's report: a day outside the stored and the
    provisional years (`uncovered`) answered from weekends alone, else the
    least sure `rank` of the provisional days its answers rest on (0: none)."""
    if uncovered:
        return outside_stored_years(module, latest)
    if rank:
        return provisional_warning(module, CLASSES[rank - 1], latest)
    return None
