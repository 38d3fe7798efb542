"""The clearing calendar: the days on which NSE Clearing settles, and the day
on which a trade settles.

A clearing day is a weekday that trades by the stored lists, less the
weekday Muhurat days and the settlement holidays: the weekdays on which the
exchange trades but its clearing house does not settle (Gudhi Padwa, the
annual bank closing, ...).  Weekend sessions trade but never settle on their
own day.  A trade settles on the n-th clearing day after its trade date: T+1
for every equity trade since 27-01-2023, T+2 before; the trades of several
days may settle together on the first clearing day after a settlement
holiday.

The facts are those shipped beside the package: `nse_settlement_holidays.csv`
(`SETTLEMENT.md` gives their sources) and the Muhurat days of
`nse_special_hours.csv`.  They are complete, or nearly so, for the years of
`KNOWN_YEARS`; a day of any other year is answered with the settlement
holidays that are known, and warned about (`UnknownSettlementHolidays`, a
``UserWarning``, once per call, naming the years and what is known of them).
Which days trade is the stored lists' answer, read through the core's
loaders on every call, so a saved refresh or edit shows here too.

A day of a provisional year (see `tradecal.provisional`) is answered from
its provisional facts: an expected holiday neither trades nor clears, an
expected settlement holiday or Muhurat day trades without clearing.  Such an
answer warns `tradecal.days.Provisional` with the least sure class of the
days it rests on, in place of the warnings about the years not stored and
about their settlement holidays.

The functions take and answer in the shapes of `tradecal.days`: one date or
a column (numpy, pandas, a list), answers in the same shape.
"""

from __future__ import annotations

import re
import warnings
from array import array
from datetime import date
from functools import cache, lru_cache
from typing import Any, Callable, Iterable, NamedTuple

from . import _native, facts, hours, provisional
from ._columns import EPOCH, Column, aligned, by_index, column_of, counted, lead_of, masked, steps_of

__all__ = [
    "KNOWN_YEARS", "T_PLUS_ONE_SINCE", "SettlementHoliday", "UnknownSettlementHolidays",
    "is_clearing_day", "settlement_date", "clearing_days", "settlement_holidays", "settlement_holiday",
    "cycle", "unknown_text",
]

SETTLEMENT_FILE = "nse_settlement_holidays.csv"
WITHDRAWN = "withdrawn"
MUHURAT = "Muhurat session"

# Every equity trade settles T+1 from this trade date; T+2 before it.
T_PLUS_ONE_SINCE = date(2023, 1, 27)

# The years whose settlement holidays are known completely, or nearly so.
KNOWN_YEARS = range(2019, 2027)
# How the settlement holidays of the other years with any are known.
PARTLY_KNOWN = {2010: "only inferred", **dict.fromkeys(range(2014, 2019), "known only in part")}
NOT_KNOWN = "not known"

# Notes in a description, in square brackets or parentheses, and what follows
# its first semicolon or full stop: none of them is part of the day's name.
_NOTE = re.compile(r"\s*(\[[^\]]*\]|\([^)]*\))")


class SettlementHoliday(NamedTuple):
    """A day on which the exchange trades but its clearing house does not settle."""

    day: date
    name: str


class UnknownSettlementHolidays(UserWarning):
    """Days lie in years whose settlement holidays are not known completely;
    they are answered with the settlement holidays that are known."""

    def __init__(self, years: Iterable[int]):
        self.years = tuple(sorted(set(years)))
        super().__init__(f"tradecal.settlement: {unknown_text(self.years)}; days of those years are answered "
                         "with the settlement holidays that are known")


def cycle(trade_day: date) -> int:
    """The equity settlement cycle of a trade date: 1 (T+1) or 2 (T+2)."""
    return 1 if trade_day >= T_PLUS_ONE_SINCE else 2


def unknown_text(years: Iterable[int]) -> str:
    """What is known of the settlement holidays of years outside KNOWN_YEARS:
    'the settlement holidays of 2012 are not known, of 2017 known only in part'."""
    by_how: dict[str, list[int]] = {}
    for year in sorted(set(years)):
        by_how.setdefault(PARTLY_KNOWN.get(year, NOT_KNOWN), []).append(year)
    (first_how, first), *rest = by_how.items()
    return f"the settlement holidays of {_spans(first)} are {first_how}" + "".join(
        f", of {_spans(found)} {how}" for how, found in rest)


def _spans(years: list[int]) -> str:
    runs: list[list[int]] = []
    for year in years:
        if runs and year == runs[-1][-1] + 1:
            runs[-1].append(year)
        else:
            runs.append([year])
    texts = [f"{run[0]}-{run[-1]}" if len(run) > 1 else str(run[0]) for run in runs]
    return texts[0] if len(texts) == 1 else ", ".join(texts[:-1]) + " and " + texts[-1]


# ---- the facts -------------------------------------------------------------------


def _name_of(description: str) -> str:
    return re.split(r";|\. ", _NOTE.sub("", description), maxsplit=1)[0].strip()


@cache
def _shipped() -> dict[date, str]:
    """Day -> name of every day of the shipped facts that may trade but does
    not clear: the settlement holidays not withdrawn, and the weekday Muhurat days."""
    found = {day: MUHURAT for day, (kind, _) in hours.special_days().items() if kind == "muhurat" and day.weekday() < 5}
    if facts.is_shipped(SETTLEMENT_FILE):
        for row in facts.rows(SETTLEMENT_FILE):
            if row["status"] != WITHDRAWN:
                found[facts.day_of(row["date"])] = _name_of(row["description"])
    return found


@lru_cache(maxsize=4)
def _closed_from(latest: int | None) -> dict[date, str]:
    """The shipped closed days, and those expected of the provisional years
    after `latest` (the settlement holidays and the Muhurat days)."""
    found = dict(_shipped())
    counted = provisional.years(latest)
    for row in provisional.rows():
        if row.day.year in counted and row.kind in ("settlement-holiday", "muhurat"):
            found[row.day] = row.name if row.kind == "settlement-holiday" else MUHURAT
    return dict(sorted(found.items()))


def _closed() -> dict[date, str]:
    """Day -> name of every day that may trade but does not clear, the
    provisional years' as the stored years now leave them."""
    return _closed_from(_native.covered_years()[1])


@lru_cache(maxsize=4)
def _closed_days(latest: int | None) -> "array[int]":
    """The closed days as the kernels read them: days after 1970-01-01, ascending."""
    return array("q", [day.toordinal() - EPOCH for day in _closed_from(latest)])


def _known_years() -> range:
    """KNOWN_YEARS, and after them the provisional years that follow on."""
    last = KNOWN_YEARS[-1]
    counted = provisional.years()
    while last + 1 in counted:
        last += 1
    return range(KNOWN_YEARS[0], last + 1)


def settlement_holiday(day: date) -> str | None:
    """The name under which the clearing house does not settle on `day`
    (a settlement holiday's, or "Muhurat session"), whether or not it trades;
    None for any other day.  For a day of a provisional year, the name of
    the settlement holiday or Muhurat day expected."""
    return _closed().get(day)


# ---- the questions ---------------------------------------------------------------


def is_clearing_day(dates: Any) -> Any:
    """True where the clearing house settles on the day: a weekday that
    trades, not a Muhurat day, not a settlement holiday.  NaT and missing
    values are not clearing days (``False``)."""
    column = column_of(dates)
    out = column.new_output(bool)
    _run(_native.is_clearing, [column], column.raw, column.ticks, column.shift, *_closed_args(), out)
    return masked(column.answer(out, bool), column)


def settlement_date(trade_days: Any, n: Any = 1) -> Any:
    """The day on which a trade settles: the ``n``-th clearing day after the
    trade date (T+n; ``n`` at least 1, an integer or a column that
    broadcasts with ``trade_days``).  A trade date may be any day that
    trades, weekend and Muhurat sessions included; the answer counts the
    clearing days after whatever day it is given.  NaT gives NaT."""
    column, steps = aligned(column_of(trade_days), steps_of(by_index(trade_days, n, "n")))
    lead = lead_of(column, steps)
    out = lead.new_output(date)
    answered = _run(_native.settle, [column, steps], column.raw, column.ticks, column.shift, steps.raw,
                    *_closed_args(), out)
    return masked(column.answer(out, date, lead, answered), column, steps)


def clearing_days(start: Any, end: Any) -> Any:
    """The number of clearing days from ``start`` to ``end``, both included
    (0 when ``end`` comes first), as `tradecal.days.count` counts trading
    days.  A NaT in either column raises ``ValueError``."""
    first, last = aligned(column_of(start), column_of(by_index(start, end, "end")))
    lead = lead_of(first, last)
    out = lead.new_output(int)
    a, b = counted(first, KNOWN_YEARS[0]), counted(last, KNOWN_YEARS[0])
    _run(_native.count_clearing, [first, last], a.raw, a.ticks, a.shift, b.raw, b.ticks, b.shift, *_closed_args(),
         out)
    return masked(first.answer(out, int, lead), first, last)


def settlement_holidays(start: Any, end: Any) -> list[SettlementHoliday]:
    """The days from ``start`` to ``end`` (one date each) on which the
    exchange trades by the stored lists but its clearing house does not
    settle, with their names, in date order.  Weekend sessions, which never
    settle on their own day, are not listed."""
    first, last = (_one_day(value, name) for value, name in ((start, "start"), (end, "end")))
    known = _known_years()
    unknown = [y for y in range(first.year, last.year + 1) if y not in known]
    if unknown:
        warnings.warn(UnknownSettlementHolidays(unknown), stacklevel=2)
    least_sure = provisional.least_sure_between(first, last)
    if least_sure is not None:
        latest = _native.covered_years()[1] or _native.FIRST_COVERED_YEAR
        provisional.warn(provisional.provisional_warning("tradecal.settlement", least_sure, latest))
    candidates = [(day, name) for day, name in _closed().items() if first <= day <= last and day.weekday() < 5]
    if not candidates:
        return []
    column = column_of([day for day, _ in candidates])
    trading = column.new_output(bool)
    _native.is_trading(column.raw, column.ticks, column.shift, provisional.kernel_days(), trading)
    return [SettlementHoliday(day, name) for (day, name), trades in zip(candidates, trading) if trades]


def _one_day(value: Any, name: str) -> date:
    column = column_of(value)
    if column.form != "scalar" or column.without_day(0):
        raise ValueError(f"{name} must be one date, not {value!r}")
    return date.fromordinal((int(column.raw[0]) + column.shift) // column.ticks + EPOCH)


# ---- the calls into the kernel ------------------------------------------------------


_FAULTS = {
    _native.FAULT_OUTSIDE_YEARS: (ValueError, "{!r} lies outside the years 1-9999"),
    _native.FAULT_BEYOND_YEARS: (OverflowError, "no clearing day within the years 1-9999 answers {!r}"),
    _native.FAULT_NO_STEP: (ValueError, "n must be 1 or more (the n-th clearing day after the trade date), not {!r}"),
}


def _closed_args() -> tuple[Any, int, int, Any]:
    known = _known_years()
    return _closed_days(_native.covered_years()[1]), known[0], known[-1], provisional.kernel_days()


def _run(kernel: Callable[..., Any], columns: list[Column], *args: Any) -> tuple[Any, Any]:
    """Runs the kernel; raises for a row without an answer (naming the value
    that has none); warns once when a day, given or answered, lies outside
    the stored years (`Provisional` when every such day is answered from the
    provisional facts), and once when one lies in a year whose settlement
    holidays are not known.  Returns the first and last days answered."""
    uncovered, fault, row, latest, earliest_answer, latest_answer, least_sure, unknown = kernel(*args)
    if fault:
        error, message = _FAULTS[fault]
        steps = fault == _native.FAULT_NO_STEP
        culprit = columns[-1] if steps else next((c for c in columns if c.without_day(row)), columns[0])
        raise error(message.format(culprit.given(row)))
    warning = provisional.coverage_warning("tradecal.settlement", uncovered, latest, least_sure)
    if warning is not None:
        provisional.warn(warning)
    if unknown:
        warnings.warn(UnknownSettlementHolidays(unknown), stacklevel=3)
    return earliest_answer, latest_answer
