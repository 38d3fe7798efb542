"""When the exchange trades: the phases of a day, whether the market is open at
an instant, and the monthly expiry of NIFTY and stock derivatives (answered
by `tradecal.expiries`).

The hours are the facts shipped beside the package: the regular schedule of
each era (`nse_trading_hours.csv`) and every day whose hours differ from it
(`nse_special_hours.csv`; `HOURS.md` gives their sources). Which days trade
is the core's answer, so a refreshed or edited calendar is followed: a day
that trades without hours of its own gets its era's. A time that no source
gives stays unknown (`None`), never filled in.

A day after the stored years is answered from the provisional facts of
`tradecal.provisional` where they have its year: closed on an expected
holiday, a Muhurat session at hours not known on the expected Muhurat day
(no regular session), else by the weekends.  Such an answer comes with a
`tradecal.days.Provisional` warning naming the least sure class of the days
it rests on (`Hours.provisional` gives a day's).

`is_open` and `session_of` also answer over a column of instants, through
the native kernels of `tradecal._sessions`; `schedule` lists a range's
trading days with their times.
"""

from __future__ import annotations

from datetime import date, datetime, time, timedelta
from functools import cache
from typing import Any, Literal, NamedTuple

from tradecal import _native, _sessions, facts, provisional
from tradecal._columns import day_of_text
from tradecal.facts import INDIA
from tradecal import tradecal as core

__all__ = [
    "INDIA", "SEGMENTS", "NORMAL", "Segment", "Phase", "Hours", "Expiry",
    "hours", "india_time", "is_open", "next_open", "next_close", "session_of", "schedule",
    "monthly_expiry", "expiries", "Market", "market", "next_known_open", "covered",
]


Segment = Literal["CM", "FO"]
SEGMENTS: tuple[Segment, ...] = ("CM", "FO")
NORMAL = "normal"
# the phases in the order of a regular day
PHASE_ORDER = ("pre-open", "normal", "closing-auction", "closing-session")
REGULAR = "regular"
# special days whose missing phases are not known; the other kinds (a halt,
# an extended session) list only the phases that changed
OWN_HOURS = frozenset({"muhurat", "special", "budget"})

ERAS_FILE = "nse_trading_hours.csv"
SPECIAL_FILE = "nse_special_hours.csv"


class Phase(NamedTuple):
    """One phase of a day: its start and end in India time, None where no source gives them."""

    name: str
    start: datetime | None
    end: datetime | None

    @property
    def known(self) -> bool:
        return self.start is not None and self.end is not None


class Hours(NamedTuple):
    """A day's phases for one segment, in order.

    `kind` is None on a day that does not trade (no phases), "regular" on a
    day with its era's hours, otherwise the kind of its special hours:
    "muhurat", "special", "budget", "halt" or "extended".
    """

    day: date
    segment: Segment
    kind: str | None
    phases: tuple[Phase, ...]

    @property
    def trading(self) -> bool:
        return self.kind is not None

    @property
    def known(self) -> bool:
        """Every time of the trading day is known."""
        return self.trading and bool(self.phases) and all(p.known for p in self.phases)

    @property
    def covered(self) -> bool:
        """The stored years hold the day; else whether it trades is a guess from
        the provisional facts, or from the weekends alone."""
        return covered(self.day)

    @property
    def provisional(self) -> str | None:
        """The class of the day when it is answered from the provisional facts (see `tradecal.provisional`)."""
        found = provisional.expected(self.day)
        return found.cls if found is not None else None


class Expiry(NamedTuple):
    """A monthly expiry: the day, and the last Thursday or Tuesday it stands for."""

    day: date
    scheduled: date

    @property
    def moved(self) -> bool:
        return self.day != self.scheduled


class Row(NamedTuple):
    phase: str
    start: time | None
    end: time | None


class Era(NamedTuple):
    first: date
    last: date
    row: Row


# ---- the facts -------------------------------------------------------------------


def time_of(text: str) -> time | None:
    return time.fromisoformat(text) if text else None


def row_of(fields: dict[str, str]) -> Row:
    return Row(fields["phase"], time_of(fields["start"]), time_of(fields["end"]))


@cache
def eras() -> dict[str, list[Era]]:
    """segment -> its regular phases by era; an era without an end runs on."""
    found: dict[str, list[Era]] = {segment: [] for segment in SEGMENTS}
    for fields in facts.rows(ERAS_FILE):
        last = facts.day_of(fields["to"]) if fields["to"] else date.max
        found[fields["segment"]].append(Era(facts.day_of(fields["from"]), last, row_of(fields)))
    return found


@cache
def special_days() -> dict[date, tuple[str, dict[str, list[Row]]]]:
    """day -> (kind, segment -> its rows in file order)."""
    found: dict[date, tuple[str, dict[str, list[Row]]]] = {}
    for fields in facts.rows(SPECIAL_FILE):
        _, segments = found.setdefault(facts.day_of(fields["date"]), (fields["kind"], {}))
        segments.setdefault(fields["segment"], []).append(row_of(fields))
    return found


def special_of(day: date) -> tuple[str, dict[str, list[Row]]] | None:
    """The kind and rows of a day with hours of its own; a provisional
    Muhurat day is one whose rows are not known."""
    found = special_days().get(day)
    if found is None:
        expected = provisional.expected(day)
        if expected is not None and expected.kind == "muhurat":
            return "muhurat", {}
    return found


def provisional_muhurat() -> tuple[date, ...]:
    """The Muhurat days expected of the provisional years, as the stored years now leave them."""
    return tuple(provisional.days_of("muhurat"))


@cache
def phase_names(segment: Segment) -> tuple[str, ...]:
    """The phases a segment has in some era, in the order of a day."""
    names = {era.row.phase for era in eras()[segment]}
    return tuple(name for name in PHASE_ORDER if name in names)


def regular_rows(segment: Segment, day: date) -> list[Row]:
    return [era.row for era in eras()[segment] if era.first <= day <= era.last]


# ---- a day -------------------------------------------------------------------------


def checked_segment(segment: str) -> Segment:
    if segment not in SEGMENTS:
        raise ValueError(f"segment must be one of {', '.join(SEGMENTS)}, not {segment!r}")
    return segment


def trades(day: date) -> bool:
    """Whether the day trades: by the stored lists, or for a day of a
    provisional year by the provisional facts and the weekends."""
    expected = provisional.expected(day)
    if expected is not None:
        return expected.kind != "holiday" and day.weekday() < 5
    closed = core.isHoliday(day)
    if closed is None:
        raise RuntimeError("the stored calendar cannot be read")
    return not closed


def in_order(rows: list[Row]) -> list[Row]:
    """Rows by start; one without a start goes before the first later phase of a regular day."""
    ordered = sorted((r for r in rows if r.start is not None), key=lambda r: r.start or time.min)
    for row in (r for r in rows if r.start is None):
        rank = PHASE_ORDER.index(row.phase)
        at = next((i for i, r in enumerate(ordered) if PHASE_ORDER.index(r.phase) > rank), len(ordered))
        ordered.insert(at, row)
    return ordered


def day_rows(segment: Segment, day: date) -> tuple[str, list[Row]]:
    """The kind of a trading day and its rows."""
    regular = regular_rows(segment, day)
    special = special_of(day)
    if special is None:
        return REGULAR, in_order(regular)
    kind, segments = special
    rows = segments.get(segment, [])
    names = {r.phase for r in rows}
    if kind in OWN_HOURS:
        # a phase of the era that no source gives for this day is not known
        unknown = [Row(r.phase, None, None) for r in regular if r.phase not in names]
        return kind, in_order(rows + unknown)
    if not rows:  # the segment kept its era's hours that day
        return REGULAR, in_order(regular)
    # a halt or extended day: the era's morning before the day's first row, and
    # the era's phases that did not change
    opening = min((r.start for r in rows if r.start is not None), default=None)
    kept = [
        r for r in regular
        if r.phase not in names or (opening is not None and r.end is not None and r.end <= opening)
    ]
    return kind, in_order(rows + kept)


def india_moment(day: date, at: time | None) -> datetime | None:
    return None if at is None else datetime.combine(day, at, INDIA)


def day_given(day: date | str) -> date:
    """A day: a dd-mm-yyyy or ISO text (as tradecal.days reads one), a date,
    or a datetime (its day in India time)."""
    if isinstance(day, str):
        return day_of_text(day)
    if isinstance(day, datetime):
        return india_time(day).date()
    if isinstance(day, date):
        return date(day.year, day.month, day.day)
    raise TypeError(f"a day is a dd-mm-yyyy or yyyy-mm-dd text, a date or a datetime, not {day!r}")


def hours(day: date | str, segment: Segment = "CM") -> Hours:
    """The phases of a day (a dd-mm-yyyy text, a date, or a datetime: its day
    in India time) for a segment, in order; none when the day does not trade.
    A day of a provisional year warns `Provisional` with its class."""
    segment = checked_segment(segment)
    day = day_given(day)
    found = day_hours(day, segment)
    warn_provisional(day, day)
    return found


def day_hours(day: date, segment: Segment) -> Hours:
    """`hours` of a checked day and segment, without a word of its own."""
    if not trades(day):
        return Hours(day, segment, None, ())
    return trading_hours(segment, day)


def warn_provisional(first: date, last: date) -> str | None:
    """Warns `Provisional` when an answer rests on provisional days from first
    to last (and on no day answered from weekends alone); returns the least
    sure class, or None."""
    least_sure = provisional.least_sure_between(first, last)
    if least_sure is not None:
        latest = _native.covered_years()[1] or _native.FIRST_COVERED_YEAR
        provisional.warn(provisional.provisional_warning("tradecal.hours", least_sure, latest))
    return least_sure


def trading_hours(segment: Segment, day: date) -> Hours:
    """The hours of a day as it trades, whether or not the stored calendar has it trade."""
    kind, rows = day_rows(segment, day)
    phases = tuple(Phase(r.phase, india_moment(day, r.start), india_moment(day, r.end)) for r in rows)
    return Hours(day, segment, kind, phases)


# ---- instants ----------------------------------------------------------------------


def india_time(at: datetime | None = None) -> datetime:
    """An instant in India time: an aware one converted, a naive one read as India time, None as now."""
    if at is None:
        return datetime.now(INDIA)
    if not isinstance(at, datetime):
        raise TypeError(f"an instant is a datetime or None, not {at!r}")
    offset = at.utcoffset()
    if at.tzinfo is None or offset is None:
        return at.replace(tzinfo=INDIA)
    # by the offsets, not through UTC: an instant of 01-01-0001 in India
    # lies in the year 0 in UTC, which datetime cannot hold
    return (at.replace(tzinfo=None) + (INDIA.utcoffset(None) - offset)).replace(tzinfo=INDIA)


class Window(NamedTuple):
    """When a phase starts and ends, each known to lie between two instants."""

    start: tuple[datetime, datetime]
    end: tuple[datetime, datetime]


def windows(day_hours: Hours, phase: str) -> list[Window]:
    """The windows of a phase on a day. An unknown start lies between the day's
    beginning and the phase's end; an unknown end between its start and the
    next start of the phase, or the day's end. A trading day without phases
    may hold the phase at any time."""
    if not day_hours.trading:
        return []
    dawn = datetime.combine(day_hours.day, time(), INDIA)
    # the last day of the calendar ends with the last instant it can name
    dusk = dawn + timedelta(days=1) if day_hours.day < date.max else datetime.max.replace(tzinfo=INDIA)
    if not day_hours.phases:
        return [Window((dawn, dusk), (dawn, dusk))]
    mine = [p for p in day_hours.phases if p.name == phase]
    found = []
    for i, p in enumerate(mine):
        later = next((q.start for q in mine[i + 1 :] if q.start is not None), dusk)
        start = (p.start, p.start) if p.start is not None else (dawn, p.end or later)
        end = (p.end, p.end) if p.end is not None else (start[0], later)
        found.append(Window(start, end))
    return found


def checked_phase(segment: Segment, phase: str) -> str:
    if phase not in phase_names(segment):
        raise ValueError(f"{segment} has the phases {', '.join(phase_names(segment))}, not {phase!r}")
    return phase


def is_open(at: Any = None, segment: Segment = "CM", phase: str = NORMAL) -> Any:
    """Whether the phase (the normal market unless told) runs at the instant;
    None when that depends on a time no source gives.  Over a column of
    instants, the answers in the column's shape, missing where not known."""
    segment = checked_segment(segment)
    phase = checked_phase(segment, phase)
    if _sessions.is_column(at):
        return _sessions.is_open(at, segment, phase)
    moment = india_time(at)
    warn_provisional(moment.date(), moment.date())
    return open_at(moment, segment, phase)


def open_at(moment: datetime, segment: Segment, phase: str) -> bool | None:
    """`is_open` at an instant in India time, without a word of its own."""
    answer: bool | None = False
    for w in windows(day_hours(moment.date(), segment), phase):
        if w.start[1] <= moment < w.end[0]:
            return True
        if not (moment < w.start[0] or moment >= w.end[1]):
            answer = None
    return answer


def next_event(at: datetime | None, segment: Segment, phase: str, edge: Literal["start", "end"]) -> datetime | None:
    """The first start (or end) of the phase after the instant, trading day by
    trading day; None when a time no source gives could come first."""
    segment = checked_segment(segment)
    phase = checked_phase(segment, phase)
    moment = india_time(at)
    found = event_after(moment, segment, phase, edge)
    through = found.date() if found is not None else first_unknown_day(moment, segment, phase) or date.max
    warn_provisional(moment.date(), through)
    return found


def event_after(moment: datetime, segment: Segment, phase: str, edge: Literal["start", "end"]) -> datetime | None:
    """`next_event` from an instant in India time, without a word of its own."""
    day = moment.date()
    while True:
        spans = [getattr(w, edge) for w in windows(day_hours(day, segment), phase)]
        ahead = [(low, high) for low, high in spans if high > moment]
        if ahead:
            known = min((low for low, high in ahead if low == high), default=None)
            if any(low != high and (known is None or low < known) for low, high in ahead):
                return None
            return known
        if day == date.max:
            raise OverflowError(f"no {edge} of {phase} within the years 1-9999 follows {moment.isoformat()}")
        day += timedelta(days=1)


def next_open(at: datetime | None = None, segment: Segment = "CM", phase: str = NORMAL) -> datetime | None:
    """When the phase next starts after the instant (now unless given), in India time."""
    return next_event(at, segment, phase, "start")


def next_close(at: datetime | None = None, segment: Segment = "CM", phase: str = NORMAL) -> datetime | None:
    """When the phase next ends after the instant (now unless given), in India time."""
    return next_event(at, segment, phase, "end")


def session_of(at: Any = None, direction: str = "next", segment: Segment = "CM") -> Any:
    """The trading day an instant (now unless given), or each of a column of
    them, belongs to: the day whose session runs at it; outside a session the
    next trading day (`"next"`), the previous one (`"previous"`), or none
    (`"none"`).  A day's session runs from the start of its first phase to
    the end of its last.  None (NaT in a column) where the answer hangs on a
    time no source gives."""
    return _sessions.session_of(at, direction, segment)


def schedule(start: date | str, end: date | str, segment: Segment = "CM") -> Any:
    """One row per trading day from `start` to `end`, both included: its
    kind, its session's open and close and each phase's, as aware India
    times, missing where not known; a pandas DataFrame indexed by day when
    pandas can be imported, else a list of dicts."""
    return _sessions.schedule(start, end, segment)


# ---- the market at an instant ---------------------------------------------------


class Market(NamedTuple):
    """The market at an instant for one segment: whether the phase asked
    about runs (None when that hangs on a time no source gives), the phases
    known to run then, the kind of the day, the phase's next start and end
    (None when not known, or when none comes before the calendar's last day,
    31-12-9999), the last day the answer depends on (that of those times, or
    the first day whose times are not known, or that last day), whether the stored
    years hold every day from the instant's to it, and, when the provisional
    facts answer for the days they do not hold, the least sure class of
    those days (None else)."""

    at: datetime
    segment: Segment
    phase: str
    open: bool | None
    in_force: tuple[Phase, ...]
    kind: str | None
    next_open: datetime | None
    next_close: datetime | None
    through: date
    covered: bool
    provisional: str | None = None


def covered(first: date, last: date | None = None, years: tuple[int, int | None] | None = None) -> bool:
    """Whether the stored years (`years`, else those stored now) hold every
    day from first to last."""
    low, high = years or _native.covered_years()
    return high is not None and low <= first.year and (last or first).year <= high


def first_unknown_day(after: datetime, segment: Segment, phase: str) -> date | None:
    """The first trading day from an instant's day on which a time of the
    phase is not known; None when none is before the calendar ends."""
    day = after.date()
    while True:
        found = day_hours(day, segment)
        if found.trading and (not found.phases or any(not p.known for p in found.phases if p.name == phase)):
            return day
        if day == date.max:
            return None
        day += timedelta(days=1)


def event_within_years(moment: datetime, segment: Segment, phase: str, edge: Literal["start", "end"]) -> datetime | None:
    """`event_after`, None where none follows within the years 1-9999."""
    try:
        return event_after(moment, segment, phase, edge)
    except OverflowError:
        return None


def market(at: datetime | None = None, segment: Segment = "CM", phase: str = NORMAL) -> Market:
    """The market at the instant (now unless given), in India time."""
    segment = checked_segment(segment)
    phase = checked_phase(segment, phase)
    moment = india_time(at)
    day = day_hours(moment.date(), segment)
    in_force = tuple(p for p in day.phases if p.known and p.start <= moment < p.end)  # type: ignore[operator]
    opening = event_within_years(moment, segment, phase, "start")
    closing = event_within_years(moment, segment, phase, "end")
    depends = [moment.date()] + [t.date() for t in (opening, closing) if t is not None]
    if opening is None or closing is None:  # not known, or none before the calendar ends
        depends.append(first_unknown_day(moment, segment, phase) or date.max)
    through = max(depends)
    least_sure = warn_provisional(moment.date(), through)
    return Market(moment, segment, phase, open_at(moment, segment, phase), in_force, day.kind, opening, closing,
                  through, covered(moment.date(), through), least_sure)


def next_known_open(at: datetime | None = None, segment: Segment = "CM", phase: str = NORMAL) -> Phase:
    """The next start of the phase after the instant whose time is known,
    passing over the days whose times are not known, as the phase it starts
    (its end may still be unknown)."""
    segment = checked_segment(segment)
    phase = checked_phase(segment, phase)
    moment = india_time(at)
    day = moment.date()
    while True:
        ahead = [p for p in day_hours(day, segment).phases
                 if p.name == phase and p.start is not None and p.start > moment]
        if ahead:
            warn_provisional(moment.date(), day)
            return ahead[0]
        day += timedelta(days=1)


# ---- expiries ----------------------------------------------------------------------


def monthly_expiry(year: int, month: int) -> Expiry:
    """The expiry of the month's NIFTY and single-stock monthly contracts (the
    rules of `tradecal.expiries`): the last Thursday up to August 2025, the
    last Tuesday from September 2025, moved back to the previous day that
    trades a regular session."""
    from tradecal import expiries

    found = expiries.monthly_expiry(year, month)
    return Expiry(found.day, found.scheduled)


def expiries(year: int) -> list[Expiry]:
    """The twelve monthly expiries of a year."""
    return [monthly_expiry(year, month) for month in range(1, 13)]
