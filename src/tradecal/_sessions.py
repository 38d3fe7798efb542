"""The sessions of `tradecal.hours` over columns of instants, and the table
of sessions over a range of days.

The windows of each phase (and of each day's session) are those that
`hours.windows` and `session_window` give a day, handed to the native
kernels as a plan: the windows of a regular day of each era, and those of
every day with hours of its own (the provisional Muhurat days among them).
The kernels join it with the trading days of the stored lists, less the
provisional holidays, so a column's answers are those of the single
instant, row by row.
"""

from __future__ import annotations

import importlib
import itertools
from array import array
from datetime import date, datetime, time, timedelta
from functools import cache
from typing import Any, Callable

from . import _native, hours, provisional
from ._columns import Column, _is_nat, _scalar_like, answer_or_missing, instants_of, loaded, masked, truth_outputs
from .facts import INDIA
from . import tradecal as core

# The plan of a day's session, beside those of its phases.
SESSION = "session"
DIRECTIONS = {"next": 1, "previous": -1, "none": 0}
SECOND = timedelta(seconds=1)
_FAULTS = {
    1: (ValueError, "{!r} lies outside the years 1-9999"),
    2: (OverflowError, "no trading day within the years 1-9999 answers {!r}"),
}


def is_column(value: Any) -> bool:
    """Whether a value is a column of instants rather than one instant."""
    if value is None or isinstance(value, (datetime, date, str, bytes)):
        return False
    if isinstance(value, (list, tuple)):
        return True
    np = loaded("numpy")
    if np is not None and isinstance(value, np.generic):
        return False
    return any(hasattr(value, name) for name in ("__array__", "__arrow_c_array__", "__arrow_c_stream__"))


# ---- the windows of a day ------------------------------------------------------------


def session_window(day_hours: hours.Hours) -> hours.Window:
    """When a trading day's session opens and closes: the start of its first
    phase and the end of its last.  An unknown opening lies between the day's
    beginning and its first known time, an unknown close between its last
    known time and the day's end (the whole day for a day without phases)."""
    dawn = datetime.combine(day_hours.day, time(), INDIA)
    dusk = dawn + timedelta(days=1)
    phases = day_hours.phases
    known = [t for p in phases for t in (p.start, p.end) if t is not None]
    first = phases[0].start if phases else None
    last = phases[-1].end if phases else None
    opening = (first, first) if first is not None else (dawn, min(known, default=dusk))
    closing = (last, last) if last is not None else (max(known, default=dawn), dusk)
    return hours.Window(opening, closing)


def windows_of(day_hours: hours.Hours, selector: str) -> list[hours.Window]:
    if selector == SESSION:
        return [session_window(day_hours)]
    return hours.windows(day_hours, selector)


def seconds_after_midnight(day: date, at: datetime) -> int:
    elapsed = at - datetime.combine(day, time(), INDIA)
    if elapsed % SECOND:
        raise ValueError(f"the hours are kept to the second, not {at}")
    return elapsed // SECOND


def day_plan(day_hours: hours.Hours, selector: str) -> list[int]:
    """A trading day's windows as the kernels read them: the day ordinal, the
    number of windows, and each one's bounds in seconds after midnight."""
    found = [day_hours.day.toordinal(), 0]
    for window in windows_of(day_hours, selector):
        found[1] += 1
        found += [seconds_after_midnight(day_hours.day, t) for t in (*window.start, *window.end)]
    return found


def plan(segment: hours.Segment, selector: str) -> array[int]:
    """The windows of every trading day of a segment for a phase (or the
    session): the runs of days that share their era's hours, from the first
    day on, then the days with hours of their own."""
    return plan_with(segment, selector, hours.provisional_muhurat())


@cache
def plan_with(segment: hours.Segment, selector: str, muhurat: tuple[date, ...]) -> array[int]:
    """`plan`, the provisional Muhurat days `muhurat` among the days with hours of their own."""
    special = set(hours.special_days()) | set(muhurat)
    bounds = {date.min}
    for era in hours.eras()[segment]:
        bounds.add(era.first)
        if era.last < date.max:
            bounds.add(era.last + timedelta(days=1))
    runs = []
    for first in sorted(bounds):
        regular = first
        while regular in special:  # a regular day of the run stands for it
            regular += timedelta(days=1)
        runs += [first.toordinal(), *day_plan(hours.trading_hours(segment, regular), selector)[1:]]
    days = [day_plan(hours.trading_hours(segment, day), selector) for day in sorted(special)]
    return array("q", [len(bounds), *runs, len(days), *(n for day in days for n in day)])


# ---- columns -----------------------------------------------------------------------------


def _run(kernel: Callable[..., Any], column: Column, *args: Any) -> tuple[Any, Any]:
    """Runs a kernel; raises for a row without an answer (naming its value)
    and warns once when a day, given or answered, lies outside the stored
    years (`Provisional` when every such day is answered from the
    provisional facts).  Returns the first and last days answered."""
    uncovered, fault, row, latest, earliest_answer, latest_answer, least_sure = kernel(*args)
    if fault:
        error, message = _FAULTS[fault]
        raise error(message.format(column.given(row)))
    warning = provisional.coverage_warning("tradecal.hours", uncovered, latest, least_sure)
    if warning is not None:
        provisional.warn(warning)
    return earliest_answer, latest_answer


def is_open(instants: Any, segment: hours.Segment, phase: str) -> Any:
    """`hours.is_open` over a column of instants (NaT: not known)."""
    column = instants_of(instants)
    opened, unknown = truth_outputs(column)
    _run(_native.is_open, column, column.raw, column.ticks, column.shift, plan(segment, phase),
         provisional.kernel_days(), opened, unknown)
    np = loaded("numpy")
    if column.mask is not None and np is not None:  # a masked row is not known
        np.logical_or(unknown, column.mask, out=unknown)
    return answer_or_missing(column, opened, unknown)


def checked_direction(direction: object) -> int:
    if isinstance(direction, str) and direction in DIRECTIONS:
        return DIRECTIONS[direction]
    raise ValueError(f"direction must be one of {', '.join(map(repr, DIRECTIONS))}, not {direction!r}")


def session_of(at: Any, direction: str, segment: hours.Segment) -> Any:
    segment = hours.checked_segment(segment)
    step = checked_direction(direction)
    if is_column(at):
        column = instants_of(at)
        out = column.new_output(date)
        answered = _run(_native.session_of, column, column.raw, column.ticks, column.shift, plan(segment, SESSION),
                        step, provisional.kernel_days(), out)
        return masked(column.answer(out, date, report=answered), column)
    if _is_nat(at):  # pandas' NaT is a datetime
        return _scalar_like(at, None)
    moment = hours.india_time(at)
    day = moment.date()
    found = session_day(hours.day_hours(day, segment), moment, step)
    hours.warn_provisional(min(day, found or day), max(day, found or day))
    return _scalar_like(at, None if found is None else datetime.combine(found, time()))


def session_day(day_hours: hours.Hours, moment: datetime, step: int) -> date | None:
    """The trading day the instant belongs to, given the hours of its own day."""
    day = day_hours.day
    if not day_hours.trading:
        return None if step == 0 else trading_day(day, step)
    opening, closing = session_window(day_hours)
    if step > 0:
        if moment < closing[0]:
            return day
        return trading_day(day + timedelta(days=1), step) if moment >= closing[1] else None
    if step < 0:
        if moment >= opening[1]:
            return day
        return trading_day(day - timedelta(days=1), step) if moment < opening[0] else None
    return day if opening[1] <= moment < closing[0] else None


def trading_day(day: date, step: int) -> date:
    """The day itself when it trades, else the nearest trading day in the
    direction of `step`: provisional days judged one by one, the others by
    the core."""
    while True:
        if provisional.expected(day) is not None:
            if hours.trades(day):
                return day
            day += timedelta(days=step)
            continue
        found = core.workday(day, "next" if step > 0 else "prev")
        if found is None:
            raise RuntimeError("the stored calendar cannot be read")
        if provisional.expected(found.date()) is None:
            return found.date()
        day = found.date()


# ---- the table of sessions -------------------------------------------------------------


def trading_days(first: date, last: date) -> list[date]:
    """The trading days from first to last: those of the provisional years
    judged one by one, the others the core's."""
    counted = provisional.years()
    found: list[date] = []
    for judged, run in itertools.groupby(range(first.year, last.year + 1), key=lambda year: year in counted):
        years = list(run)
        low, high = max(first, date(years[0], 1, 1)), min(last, date(years[-1], 12, 31))
        if judged:
            span = (low + timedelta(days=i) for i in range((high - low).days + 1))
            found += [day for day in span if hours.trades(day)]
            continue
        listed = core.get_workdays_list(low, high)
        if listed is None:
            raise RuntimeError("the stored calendar cannot be read")
        found += [day.date() for day in listed]
    return found


def schedule_row(day_hours: hours.Hours, names: tuple[str, ...]) -> dict[str, Any]:
    """A trading day's row: its session's open and close and each phase's (a
    phase that runs more than once opens at its first start and closes at its
    last end), None where not known or where the phase does not run."""
    opening, closing = session_window(day_hours)
    row: dict[str, Any] = {
        "day": day_hours.day,
        "kind": day_hours.kind,
        "open": opening[0] if opening[0] == opening[1] else None,
        "close": closing[0] if closing[0] == closing[1] else None,
    }
    for name in names:
        mine = [p for p in day_hours.phases if p.name == name]
        row[f"{name}_open"] = mine[0].start if mine else None
        row[f"{name}_close"] = mine[-1].end if mine else None
    return row


def schedule(start: Any, end: Any, segment: hours.Segment) -> Any:
    segment = hours.checked_segment(segment)
    first, last = hours.day_given(start), hours.day_given(end)
    trading = trading_days(first, last)
    hours.warn_provisional(first, last)
    names = hours.phase_names(segment)
    rows = [schedule_row(hours.trading_hours(segment, day), names) for day in trading]
    try:
        pd = importlib.import_module("pandas")
    except ImportError:
        return rows
    times = pd.DatetimeTZDtype("ns", INDIA)
    columns = ["kind", "open", "close", *(f"{name}_{edge}" for name in names for edge in ("open", "close"))]
    return pd.DataFrame(
        {key: [row[key] for row in rows] if key == "kind" else pd.array([row[key] for row in rows], dtype=times)
         for key in columns},
        index=pd.DatetimeIndex([row["day"] for row in rows], name="day", dtype="M8[ns]"),
    )
