"""Trading-day arithmetic on single dates and on whole columns of them.

Each function takes one date (a dd-mm-yyyy text, read as the core reads it,
a ``date``, a ``datetime``, a ``numpy.datetime64`` or a ``pandas.Timestamp``)
or a column of them (a numpy ``datetime64`` array of any unit, a
``pandas.Series`` or ``DatetimeIndex``, a list), and answers in the same
shape: a scalar for a scalar, a numpy array for an array, a pandas object
with the same index for a pandas object, a list for a list.  Dates come back
as ``datetime`` at midnight (a scalar, list items), ``datetime64[D]`` (numpy)
or ``Timestamp`` values (pandas).

The trading days are those of the stored lists, read through the core's
loaders on every call, so a saved refresh or edit, or a loader rebound on
``tradecal.tradecal``, shows in the next answer.  A time of day is ignored;
a time-zone-aware value counts in India time (UTC+05:30).  NaT and missing
values (``None``, NaN) give NaT (``None`` in a list) or ``False``.  A value
that is no date raises ``TypeError`` or ``ValueError`` naming it.  A day
outside the stored years is answered from the weekends alone, with one
``OutsideStoredYears`` warning (a ``UserWarning``) per call naming the years
covered.

A day of a year after the stored ones for which provisional facts are
shipped (see `tradecal.provisional`) is answered from them instead: an
expected holiday does not trade.  The call then warns ``Provisional`` (a
subclass of ``OutsideStoredYears``), its ``cls`` the least sure class of the
days the answers rest on: the day for `is_trading`, every day from the start
to the answer for `roll` and `offset`, every day of the range for `count`.
`provisional` gives each day's class.  The core's own functions
(``isHoliday``, ``workday``, ...) keep to the stored lists.

numpy is imported only when an array is passed.
"""

from __future__ import annotations

from datetime import date
from typing import Any, Callable, Literal

from . import _native
from ._columns import (Column, aligned, answer_or_missing, by_index, class_answer, column_of, counted, lead_of, masked,
                       steps_of, truth_outputs)
from .provisional import OutsideStoredYears as OutsideStoredYears
from .provisional import Provisional as Provisional
from .provisional import classes_of, coverage_warning, kernel_days, warn

Direction = Literal["next", "prev"]


def is_trading(dates: Any, missing: Literal[False] | None = False) -> Any:
    """True where the day trades: for every day, ``not isHoliday(day)``
    (after the stored years, less the provisional holidays).

    NaT and missing values are not trading days (``False``), as numpy's
    ``is_busday`` has it; with ``missing=None`` they stay missing: None in a
    list (or for one value), masked in numpy, ``<NA>`` in pandas' nullable
    ``boolean`` dtype, null in an Arrow column (whatever the values, so
    that every part of a column answers in one type).
    """
    if missing is not False and missing is not None:
        raise ValueError(f"missing must be False or None, not {missing!r}")
    column = column_of(dates)
    if missing is None:
        truths, _ = truth_outputs(column)
        _run(_native.is_trading, [column], column.raw, column.ticks, column.shift, kernel_days(), truths)
        return answer_or_missing(column, truths, column.null_rows())
    out = column.new_output(bool)
    _run(_native.is_trading, [column], column.raw, column.ticks, column.shift, kernel_days(), out)
    return masked(column.answer(out, bool), column)


def roll(dates: Any, direction: Direction = "next") -> Any:
    """The day itself when it trades, else the next (``"next"``) or previous
    (``"prev"``) trading day: for every day, ``workday(day, direction)`` at
    midnight of that day."""
    step = _step(direction, "direction")
    column = column_of(dates)
    out = column.new_output(date)
    answered = _run(_native.move, [column], column.raw, column.ticks, column.shift, None, step, kernel_days(), out)
    return masked(column.answer(out, date, report=answered), column)


def offset(dates: Any, n: Any, roll: Direction = "next") -> Any:
    """The day rolled as :func:`roll` rolls it in direction ``roll``, then
    moved ``n`` trading days on (``n`` < 0 goes back).  ``n`` may be an array
    that broadcasts with ``dates``, a pandas Series (lined up with ``dates``
    by index) or an integer column of pandas, polars or pyarrow; a null
    ``n`` (None, ``<NA>``) answers NaT.  With ``n=1`` from a trading day
    this is T+1."""
    step = _step(roll, "roll")
    column, steps = aligned(column_of(dates), steps_of(by_index(dates, n, "n")))
    lead = lead_of(column, steps)
    out = lead.new_output(date)
    answered = _run(_native.move, [column, steps], column.raw, column.ticks, column.shift, steps.raw, step,
                    kernel_days(), out)
    return masked(column.answer(out, date, lead, answered), column, steps)


def count(start: Any, end: Any) -> Any:
    """The trading days from ``start`` to ``end``, both included:
    ``len(get_workdays_list(start, end))`` where ``start <= end``.

    Where ``end`` lies before ``start`` the answer is 0, as the list of
    working days is empty there.  numpy's ``busday_count`` differs: it counts
    the half-open range ``[begin, end)`` (``end`` itself left out) and
    answers a negative count when ``end`` lies before ``begin``.  A NaT in
    either column counts nothing: None in a list (or for one value), masked
    in numpy, ``<NA>`` in pandas (whose counts are always of the nullable
    ``Int64`` dtype), null in an Arrow column.
    """
    first, last = aligned(column_of(start), column_of(by_index(start, end, "end")))
    lead = lead_of(first, last)
    out = lead.new_output(int)
    a, b = counted(first), counted(last)
    _run(_native.count, [first, last], a.raw, a.ticks, a.shift, b.raw, b.ticks, b.shift, kernel_days(), out)
    return masked(first.answer(out, int, lead), first, last)


def provisional(dates: Any) -> Any:
    """The class of each day answered from the provisional facts (``"fixed"``,
    ``"unlisted"``, ``"festival"`` or ``"uncertain"``, see
    `tradecal.provisional.CLASSES`), or None where the day's year is stored
    or has no provisional facts (and for NaT and missing values): in a
    numpy array of objects, a pandas object of objects, an Arrow column of
    strings."""
    column = column_of(dates)
    return masked(class_answer(column, classes_of(column.days())), column)


# ---- the calls into the kernel ------------------------------------------------------


def _step(direction: object, name: str) -> int:
    if isinstance(direction, str) and direction in ("next", "prev"):
        return 1 if direction == "next" else -1
    raise ValueError(f"{name} must be 'next' or 'prev', not {direction!r}")


_FAULTS = {
    _native.FAULT_OUTSIDE_YEARS: (ValueError, "{!r} lies outside the years 1-9999"),
    _native.FAULT_BEYOND_YEARS: (OverflowError, "no trading day within the years 1-9999 answers {!r}"),
}


def _run(kernel: Callable[..., Any], columns: list[Column], *args: Any) -> tuple[Any, Any]:
    """Runs the kernel; raises for a row without an answer (naming the value
    that has none) and warns once when a day, given or answered, lies outside
    the stored years (`Provisional` when every such day is answered from the
    provisional facts).  Returns the first and last days answered."""
    uncovered, fault, row, latest, earliest_answer, latest_answer, least_sure = kernel(*args)
    if fault:
        error, message = _FAULTS[fault]
        culprit = next((c for c in columns if c.without_day(row)), columns[0])
        raise error(message.format(culprit.given(row)))
    warning = coverage_warning("tradecal.days", uncovered, latest, least_sure)
    if warning is not None:
        warn(warning)
    return earliest_answer, latest_answer
