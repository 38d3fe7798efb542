"""The clearing calendar: the days on which NSE Clearing settles, and the day
on which a trade settles.

A clearing day is a weekday that trades by the stored lists, less the
weekday Muhurat days and the settlement holidays: the weekdays on which the
exchange trades but its clearing house does not settle (Gudhi Padwa, the
annual bank closing, ...).  Weekend sessions trade but never settle on their
own day.  A trade settles on the n-th clearing day after its trade date, n
its segment's cycle: cash equity (CM) T+2, T+1 or T+2 by security from
25-02-2022, T+1 for every trade from 27-01-2023; equity derivatives (FO) T+1
in every year.  The trades of several days may settle together on the first
clearing day after a settlement holiday.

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
from datetime import date, timedelta
from functools import cache, lru_cache
from typing import Any, Callable, Iterable, NamedTuple

from . import _native, facts, hours, provisional
from ._columns import (EPOCH, LAST_DAY, NAT, Column, _in_library, aligned, by_index, class_answer, column_of,
                       counted, lead_of, loaded, masked, numpy_module, pandas_like, steps_of)

__all__ = [
    "KNOWN_YEARS", "T_PLUS_ONE_SINCE", "SettlementHoliday", "UnknownSettlementHolidays",
    "is_clearing_day", "settlement_date", "clearing_days", "settlement_holidays", "settlement_holiday",
    "cycle", "unknown_text", "SEGMENTS", "PHASE_IN", "PHASE_IN_REASON", "NotTrading",
    "trades_settling_on", "confidence", "CONFIDENCE", "least_confident",
    "number", "unnumbered", "UnknownSettlementNumbers", "numbered_years",
]

SETTLEMENT_FILE = "nse_settlement_holidays.csv"
NUMBERS_FILE = "nse_settlement_numbers.csv"
SESSIONS_SETTLEMENT_FILE = "nse_special_session_settlement.csv"
WITHDRAWN = "withdrawn"
MUHURAT = "Muhurat session"

# Every equity trade settles T+1 from this trade date; T+2 before it.
T_PLUS_ONE_SINCE = date(2023, 1, 27)
# The trade dates on which a cash trade's cycle depended on the security
# (T+1 was phased in by market value): no one cycle answers them.
PHASE_IN = (date(2022, 2, 25), date(2023, 1, 26))
PHASE_IN_REASON = "T+1 or T+2 by security"
# Cash equity (T+2, the phase-in, T+1) and equity derivatives (T+1 always).
SEGMENTS = ("CM", "FO")
ROLLS = ("raise", "forward", "missing")

# The years whose settlement holidays are known completely, or nearly so.
KNOWN_YEARS = range(2019, 2027)
# How the settlement holidays of the other years with any are known.
PARTLY_KNOWN = {2010: "only inferred", **dict.fromkeys(range(2014, 2019), "known only in part")}
NOT_KNOWN = "not known"
# How sure the shipped facts are of a day's clearing, surest first.
CONFIDENCE = ("high", "medium", "low", "inferred", "unknown")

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


class NotTrading(ValueError):
    """A trade date on which the exchange does not trade (``roll="raise"``)."""


def cycle(days: Any, segment: str = "CM") -> Any:
    """The settlement cycle of each trade date: 1 (T+1) or 2 (T+2); missing
    (None, a masked or null row) for NaT and for a cash trade of the
    phase-in (`PHASE_IN`, whose cycle was "T+1 or T+2 by security").  One
    value or a column, of any form `tradecal.days` takes."""
    column = column_of(days)
    steps, missing = _cycles(_day_numbers(column), _segment_of(segment))
    return masked(_ints_or_missing(column, steps, missing), column)


_PHASE_IN_DAYS = tuple(day.toordinal() - EPOCH for day in PHASE_IN)
_T_PLUS_ONE_DAY = T_PLUS_ONE_SINCE.toordinal() - EPOCH


def _segment_of(segment: object) -> str:
    if isinstance(segment, str) and segment in SEGMENTS:
        return segment
    raise ValueError(f"segment must be 'CM' (cash equity) or 'FO' (equity derivatives), not {segment!r}")


def _cycles(numbers: Any, segment: str) -> tuple[Any, Any]:
    """The cycle of each day number, and where it has none (NaT, or the
    phase-in of a cash trade): int64 and bool arrays for a numpy array of
    numbers, else arrays of "q" and "b"."""
    first, last = _PHASE_IN_DAYS
    np = loaded("numpy")
    if np is not None and isinstance(numbers, np.ndarray):
        missing = numbers == NAT
        if segment == "FO":
            return np.ones(numbers.size, dtype=np.int64), missing
        steps = np.where(numbers >= _T_PLUS_ONE_DAY, 1, 2).astype(np.int64)
        return steps, missing | ((numbers >= first) & (numbers <= last))
    if segment == "FO":
        return array("q", [1] * len(numbers)), array("b", [d == NAT for d in numbers])
    return (array("q", [1 if d >= _T_PLUS_ONE_DAY else 2 for d in numbers]),
            array("b", [d == NAT or first <= d <= last for d in numbers]))


def _day_numbers(column: Column) -> Any:
    """Each row's day, in days after 1970-01-01 (NaT for NaT and a value
    outside the years 1-9999): an int64 array for a numpy column, else an
    array of "q"."""
    np = loaded("numpy")
    if np is not None and isinstance(column.raw, np.ndarray):
        raw = column.raw.astype(np.int64, copy=False)
        known = raw != NAT
        numbers = np.floor_divide(np.where(known, raw, 0) + column.shift, column.ticks)
        known &= (numbers >= 1 - EPOCH) & (numbers <= LAST_DAY - EPOCH)
        return np.where(known, numbers, NAT)
    return array("q", [NAT if d is None else d - EPOCH for d in column.days()])


def _ints_or_missing(column: Column, values: Any, missing: Any) -> Any:
    """Integers of which those where `missing` is set are not known, in the
    column's shape: None in a list (or for a scalar), a masked array for
    numpy, the nullable "Int64" dtype for pandas, nulls in an Arrow column
    of the caller's library."""
    if column.form in ("scalar", "list", "arrow"):
        made = [None if m else int(v) for v, m in zip(values, missing)]
        if column.form == "scalar":
            return made[0]
        pa = loaded("pyarrow")
        if column.form == "list" or pa is None:
            return made
        return _in_library(column.source, pa.array(made, type=pa.int64()))
    np = numpy_module()
    numbers, gaps = np.asarray(values, dtype=np.int64), np.asarray(missing, dtype=bool)
    if column.form == "numpy":
        return np.ma.MaskedArray(numbers.reshape(column.shape), mask=gaps.reshape(column.shape))
    pd = loaded("pandas")
    return pandas_like(column.source, pd.arrays.IntegerArray(numbers, gaps))


class UnknownSettlementNumbers(UserWarning):
    """Trade dates whose settlement numbers the shipped facts do not determine;
    `reasons` says why for each (`unnumbered` gives one day's)."""

    def __init__(self, reasons: Iterable[str]):
        self.reasons = tuple(dict.fromkeys(reasons))
        super().__init__(f"tradecal.settlement: no settlement number: {'; '.join(self.reasons)}")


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


def settlement_holiday(days: Any) -> Any:
    """The name under which the clearing house does not settle on each day
    (a settlement holiday's, or "Muhurat session"), whether or not it
    trades; None for any other day and for NaT.  For a day of a provisional
    year, the name of the settlement holiday or Muhurat day expected.  One
    value or a column, of any form `tradecal.days` takes; names in a list,
    or a numpy, pandas or Arrow column of texts."""
    column = column_of(days)
    closed = _closed()
    names = [None if d is None else closed.get(date.fromordinal(d)) for d in column.days()]
    return masked(class_answer(column, names), column)


# ---- confidence ---------------------------------------------------------------------


@cache
def _listed_confidence() -> dict[date, str]:
    """The level of each day the settlement facts list: a settlement
    holiday's row, or a special session's (the least its text names)."""
    found: dict[date, str] = {}
    for name in (SETTLEMENT_FILE, SESSIONS_SETTLEMENT_FILE):
        if facts.is_shipped(name):
            for row in facts.rows(name):
                levels = [level for level in CONFIDENCE[:3] if level in row["confidence"]]
                if levels:
                    found[facts.day_of(row["date"])] = max(levels, key=CONFIDENCE.index)
    return found


def _confidence_of(day: date) -> str:
    if PARTLY_KNOWN.get(day.year) == "only inferred":
        return "inferred"
    listed = _listed_confidence().get(day)
    if listed is not None:
        return listed
    if day.year in KNOWN_YEARS:
        return "high"
    return "inferred" if day.year in _known_years() else "unknown"


def confidence(days: Any) -> Any:
    """How sure the shipped facts are of each day's clearing (whether it
    settles, and when a session's trades settle): ``"high"``, ``"medium"``
    or ``"low"`` for a day the settlement files list (their confidence),
    ``"high"`` for any other day of `KNOWN_YEARS`, ``"inferred"`` for a day
    of a year whose settlement holidays are inferred (2010, and the
    provisional years), ``"unknown"`` where the facts are partial or absent;
    None for NaT.  One value or a column, of any form `tradecal.days` takes."""
    column = column_of(days)
    levels = [None if d is None else _confidence_of(date.fromordinal(d)) for d in column.days()]
    return masked(class_answer(column, levels), column)


def least_confident(first: date, last: date) -> tuple[str, date]:
    """The least sure level of the days from `first` to `last`, and the first day of it."""
    spanned = [first + timedelta(days=i) for i in range((last - first).days + 1)]
    return max(((_confidence_of(day), day) for day in spanned),
               key=lambda found: (CONFIDENCE.index(found[0]), -found[1].toordinal()))


# ---- settlement numbers -----------------------------------------------------------


@cache
def _number_facts() -> dict[int, dict[date, tuple[str, int]]]:
    """Year -> the days that break the plain count, with their kind and
    number; the years with numbers known are those the file lists."""
    found: dict[int, dict[date, tuple[str, int]]] = {}
    if facts.is_shipped(NUMBERS_FILE):
        for row in facts.rows(NUMBERS_FILE):
            found.setdefault(int(row["year"]), {})[facts.day_of(row["date"])] = (row["kind"], int(row["number"]))
    return found


def numbered_years() -> list[int]:
    """The years whose settlement numbers the shipped facts give."""
    return sorted(_number_facts())


def _year_numbers(year: int) -> dict[date, int | str]:
    """Each day of a year whose numbers are known -> its settlement number,
    or why it has none.  The count runs over the shipped facts, not the
    stored lists: a holiday added to the store later keeps its number too."""
    breaks = _number_facts()[year]
    holidays, sessions = facts.names(facts.HOLIDAYS_FILE), facts.names(facts.SESSIONS_FILE)
    special = hours.special_days()
    first = date(year, 1, 1)
    numbers: dict[date, int | str] = {}
    place = 0
    for day in (first + timedelta(days=i) for i in range((date(year + 1, 1, 1) - first).days)):
        kind, known = breaks.get(day, ("", 0))
        if kind == "late-holiday":
            place += 1
            numbers[day] = (f"{day:%d-%m-%Y} became a trading holiday after the settlement calendar was published; "
                            f"its number {known} was left unused")
        elif kind:
            numbers[day] = known
        elif day in sessions or special.get(day, ("",))[0] == "muhurat":
            numbers[day] = f"the facts give no number for the session of {day:%d-%m-%Y}"
        elif day.weekday() >= 5 or day in holidays:
            numbers[day] = f"{day:%d-%m-%Y} does not trade"
        else:
            place += 1
            numbers[day] = year * 1000 + place
    return numbers


def unnumbered(day: Any) -> str | None:
    """Why the trades of one day have no settlement number `number` can give
    (None when they have one, and for NaT)."""
    column = column_of(day)
    if column.form != "scalar":
        raise ValueError(f"day must be one date, not {day!r}")
    return _numbers(column.days())[1][0]


def number(trade_days: Any) -> Any:
    """NSE Clearing's number of the normal (M/Z/B) cash settlement of each
    trade date: the year, then the day's place among the weekday trading
    days of the year's settlement calendar as first published (a trading
    holiday declared later keeps its number, unused; a weekend session has a
    number of its own series), as ``data/nse_settlement_numbers.csv`` and
    ``data/SETTLEMENT.md`` give them: 18-03-2026 -> 2026053.  Missing (None,
    a masked or null row) where the facts do not determine it: a year whose
    numbers are not known, a session the facts do not list, a day that does
    not trade; those warn once with `UnknownSettlementNumbers` naming why.
    One value or a column, of any form `tradecal.days` takes."""
    column = column_of(trade_days)
    found, reasons = _numbers(column.days())
    if any(reasons):
        warnings.warn(UnknownSettlementNumbers(r for r in reasons if r), stacklevel=2)
    return masked(_ints_or_missing(column, [n or 0 for n in found], [n is None for n in found]), column)


def _numbers(ordinals: Iterable[int | None]) -> tuple[list[int | None], list[str | None]]:
    """The number of each day (an ordinal; None for NaT), and why it has none."""
    known = _number_facts()
    tables: dict[int, dict[date, int | str]] = {}
    found: list[int | None] = []
    reasons: list[str | None] = []
    for ordinal in ordinals:
        if ordinal is None:
            found.append(None)
            reasons.append(None)
            continue
        day = date.fromordinal(ordinal)
        if day.year not in known:
            years = ", ".join(map(str, sorted(known))) or "none"
            answer: int | str = f"the settlement numbers of {day.year} are not known (known: {years})"
        else:
            if day.year not in tables:
                tables[day.year] = _year_numbers(day.year)
            answer = tables[day.year][day]
        found.append(answer if isinstance(answer, int) else None)
        reasons.append(answer if isinstance(answer, str) else None)
    return found, reasons


# ---- the questions ---------------------------------------------------------------


def is_clearing_day(dates: Any) -> Any:
    """True where the clearing house settles on the day: a weekday that
    trades, not a Muhurat day, not a settlement holiday.  NaT and missing
    values are not clearing days (``False``)."""
    column = column_of(dates)
    out = column.new_output(bool)
    _run(_native.is_clearing, [column], column.raw, column.ticks, column.shift, *_closed_args(), out)
    return masked(column.answer(out, bool), column)


def settlement_date(trade_days: Any, n: Any = None, *, segment: str = "CM", roll: str = "raise") -> Any:
    """The day on which a trade settles: the ``n``-th clearing day after the
    trade date (T+n).  ``n=None`` takes each trade date's cycle in
    ``segment`` (see `cycle`: "CM" T+2, then T+1 from 27-01-2023; "FO" T+1);
    a cash trade of the phase-in has none, and asks for ``n`` with a
    ``ValueError``.  An explicit ``n`` (at least 1, an integer or a column
    that broadcasts with ``trade_days``) overrides the cycle.

    A trade date may be any day that trades, weekend and Muhurat sessions
    included.  A day that does not trade is, as ``roll`` says (numpy's
    ``busday_offset``): ``"raise"`` a `NotTrading` error (a ``ValueError``),
    ``"forward"`` the next trading day, ``"missing"`` NaT.  NaT gives NaT."""
    segment = _segment_of(segment)
    column = _traded(column_of(trade_days), _roll_of(roll))
    steps = steps_of(by_index(trade_days, n, "n")) if n is not None else _cycle_steps(column, segment)
    column, steps = aligned(column, steps)
    lead = lead_of(column, steps)
    out = lead.new_output(date)
    answered = _run(_native.settle, [column, steps], column.raw, column.ticks, column.shift, steps.raw,
                    *_closed_args(), out)
    return masked(column.answer(out, date, lead, answered), column, steps)


def _roll_of(roll: object) -> str:
    if isinstance(roll, str) and roll in ROLLS:
        return roll
    raise ValueError(f"roll must be 'raise', 'forward' or 'missing', not {roll!r}")


def _cycle_steps(column: Column, segment: str) -> Column:
    """The steps of each trade date's cycle, as a column of the trade dates'
    form; a ValueError for a cash trade of the phase-in."""
    np = loaded("numpy")
    if np is not None and isinstance(column.raw, np.ndarray):
        # NaT and days outside the years stay far below the phase-in here,
        # and the kernel refuses the latter: no exact day number is needed
        raw = column.raw.view(np.int64)
        numbers = raw if (column.ticks, column.shift) == (1, 0) else np.floor_divide(raw + column.shift, column.ticks)
        if segment == "FO":
            steps: Any = np.ones(column.size, dtype=np.int64)
            rows: list[int] = []
        else:
            steps = np.where(numbers >= _T_PLUS_ONE_DAY, 1, 2).astype(np.int64, copy=False)
            first, last = _PHASE_IN_DAYS
            rows = np.flatnonzero((numbers >= first) & (numbers <= last))[:1].tolist()
    else:
        numbers = _day_numbers(column)
        steps, missing = _cycles(numbers, segment)
        rows = [r for r, (gap, d) in enumerate(zip(missing, numbers)) if gap and d != NAT][:1]
    for row in rows:
        raise ValueError(f"the settlement cycle of {column.given(row)!r} is not one: {PHASE_IN_REASON} "
                         f"(cash trades of {PHASE_IN[0]:%d-%m-%Y} to {PHASE_IN[1]:%d-%m-%Y}); give n")
    return Column(steps, 1, 0, column.form, column.values, column.shape, column.source, column.size)


def _traded(column: Column, roll: str) -> Column:
    """The trade dates as `roll` takes a day that does not trade: raised,
    rolled forward to the next trading day, or read as NaT."""
    np = loaded("numpy")
    vectored = np is not None and isinstance(column.raw, np.ndarray)
    trading = np.empty(column.size, dtype=bool) if vectored else array("b", bytes(column.size))
    _native.is_trading(column.raw, column.ticks, column.shift, provisional.kernel_days(), trading)
    if vectored and trading.all():
        return column
    rows = np.flatnonzero(~trading).tolist() if vectored else [r for r, t in enumerate(trading) if not t]
    idle = [r for r in rows if not column.without_day(r)]
    if not idle:
        return column
    if roll == "raise":
        given = column.given(idle[0])
        raise NotTrading(f"{given!r} does not trade, so no trade settles from it (roll='forward' settles it from "
                         "the next trading day, roll='missing' answers NaT)")
    numbers = _day_numbers(column)
    numbers = numbers.copy() if vectored else array("q", numbers)
    moved = array("q", bytes(8 * len(idle)))
    if roll == "forward":
        report = _native.move(array("q", [numbers[r] for r in idle]), 1, 0, None, 1, provisional.kernel_days(), moved)
        if report[1]:
            raise OverflowError(f"no trading day within the years 1-9999 follows {column.given(idle[0])!r}")
    for r, day in zip(idle, moved):
        numbers[r] = day if roll == "forward" else NAT
    return Column(numbers, 1, 0, column.form, column.values, column.shape, column.source, column.size, column.mask)


def trades_settling_on(day: Any, n: Any = None, segment: str = "CM") -> list[date]:
    """Every trade date (a day that trades) whose settlement falls on ``day``
    (one date), at T+``n``, or with ``n=None`` at each trade date's cycle in
    ``segment``; empty when ``day`` is not a clearing day.  After a
    settlement holiday there are several: 20-03-2026 settles the trades of
    18-03 and 19-03-2026.  With ``n=None``, a cash trade date of the
    phase-in settling on ``day`` by one of its cycles raises ``ValueError``
    (some of its trades do, some do not): give ``n``."""
    segment = _segment_of(segment)
    due = _one_day(day, "day")
    if n is not None and (isinstance(n, bool) or not isinstance(n, int) or n < 1):
        raise ValueError(f"n must be an integer, 1 or more (the n-th clearing day after the trade date), not {n!r}")
    cycles = [n] if n is not None else [1] if segment == "FO" else [1, 2]
    span = 2 * max(cycles) + 30
    while True:  # back far enough to hold max(cycles) clearing days before the day
        first = due - timedelta(days=min(span, due.toordinal() - 1))
        window = [first + timedelta(days=i) for i in range((due - first).days + 1)]
        clears = is_clearing_day(window)
        if sum(clears) > max(cycles) or first == date.min:
            break
        span *= 2
    if not clears[-1]:
        return []
    column = column_of(window)
    trading = column.new_output(bool)
    _native.is_trading(column.raw, column.ticks, column.shift, provisional.kernel_days(), trading)
    before = [d for d, c in zip(window, clears) if c][::-1]  # before[k]: the k-th clearing day back, before[0] the day
    found = []
    for k in cycles:
        if len(before) <= k:
            continue
        for trade, trades in zip(window, trading):
            if trades and before[k] <= trade < before[k - 1]:
                own = _cycle_of(trade, segment) if n is None else k
                if own is None:
                    raise ValueError(f"the settlement cycle of {trade:%d-%m-%Y}, which settles on {due:%d-%m-%Y} at "
                                     f"T+{k}, is not one: {PHASE_IN_REASON}; give n")
                if own == k:
                    found.append(trade)
    return sorted(found)


def _cycle_of(day: date, segment: str) -> int | None:
    if segment == "FO":
        return 1
    if PHASE_IN[0] <= day <= PHASE_IN[1]:
        return None
    return 1 if day >= T_PLUS_ONE_SINCE else 2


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
