"""The expiries of NSE's index and stock derivatives, weekly and monthly, by
the rule of each era.

The rules are the facts shipped beside the package (`nse_expiry_rules.csv`:
for each product and cycle, the expiry weekday of each era with its first
and last expiry; `EXPIRY.md` gives their sources): a monthly contract
expires on the last such weekday of its month, a weekly one on that weekday
of every week but the week of the monthly expiry.  When that day does not
trade, the contracts expire on the previous day that trades a regular
session: a weekend session at regular hours hosts an expiry, a short special
session or a day that trades only in a Muhurat session does not (the hours
facts of `tradecal.hours` tell them).  Which days trade is the stored
calendar's answer, read through the core's loaders on every call, so an edit
or a refresh shows.  A day of a provisional year (see `tradecal.provisional`)
is answered from the provisional facts: an expected holiday does not trade,
the expected Muhurat day hosts no expiry; the answer comes with a
`Provisional` warning naming the least sure class of the days it rests on
(`Expiry.provisional` gives an expiry's).  A day beyond them is answered by
the rule in force and the weekends alone, with an `OutsideStoredYears`
warning.

`next_expiry` and `days_to_expiry` take one day or a column of them, in the
shapes `tradecal.days` takes, and answer in the same shape.
"""

from __future__ import annotations

import calendar
from array import array
from contextlib import contextmanager
from datetime import date, timedelta
from functools import cache, lru_cache
from typing import Any, Iterator, Literal, NamedTuple

from . import _native, facts, hours, provisional
from ._columns import EPOCH, NAT, Column, column_of, loaded, masked
from .days import _FAULTS

__all__ = [
    "CYCLES", "Cycle", "Era", "facts_given", "Passed", "Expiry", "products", "eras", "era_in_force", "weekly_products",
    "expiries", "monthly_expiry", "next_expiry", "days_to_expiry",
]

Cycle = Literal["weekly", "monthly"]
CYCLES: tuple[Cycle, ...] = ("weekly", "monthly")
RULES_FILE = "nse_expiry_rules.csv"
CHANGES_FILE = "nse_expiry_changes.csv"
DATE_FORMAT = _native.DATE_FORMAT
# The files begin in 2010: a rule whose first expiry is the first of 2010 is older.
SCOPE_START = date(2010, 1, 1)
# as the rules file names them, whatever the locale's names
WEEKDAY_NAMES = ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday")
# the segment whose sessions host the expiries
DERIVATIVES: hours.Segment = "FO"
# Scheduled days are made a year at a time, at first from the year before
# the stored ones to a few years after; a column beyond them asks for more.
FIRST_YEAR, HORIZON_YEARS = 2009, 3


class Era(NamedTuple):
    """One rule of a product's cycle: its expiry `weekday` (a day name) from
    the `first` to the `last` expiry under it (None while in force).  `older`:
    the rule was in force before the files' first year (its `first` is the
    first expiry of 2010)."""

    product: str
    cycle: Cycle
    first: date
    last: date | None
    weekday: str
    older: bool
    rule: str
    sources: tuple[str, ...]
    confidence: str

    @property
    def number(self) -> int:
        """The weekday's number, Monday 0."""
        return WEEKDAY_NAMES.index(self.weekday)

    def scheduled(self, year: int, month: int, week: date | None = None) -> date:
        """The era's scheduled day of a month (monthly) or of the week beginning `week`."""
        if week is not None:
            return week + timedelta(days=self.number)
        last = date(year, month, calendar.monthrange(year, month)[1])
        return last - timedelta(days=(last.weekday() - self.number) % 7)

    def holds(self, day: date) -> bool:
        """Whether the era schedules an expiry on `day`, one of its weekdays:
        from its first (or any day, when older) to the first of its weekdays
        on or after its last; an expiry moved back stands for a later day."""
        if not self.older and day < self.first:
            return False
        return self.last is None or day <= self.last + timedelta(days=(self.number - self.last.weekday()) % 7)


class Passed(NamedTuple):
    """A day an expiry passed over: `why` is "closed" (it does not trade),
    "muhurat" (it trades only in a Muhurat session) or "special" (a short
    special session)."""

    day: date
    why: Literal["closed", "muhurat", "special"]


class Expiry(NamedTuple):
    """An expiry of a product's contracts: the `day`, the `scheduled` day of
    its rule it stands for, its `cycle`, the days `passed` over from the
    scheduled day back to it (latest first), the day of the old rule its
    contracts were re-dated from when the weekday changed, whether every
    day it depends on lies in the stored years, and, where the provisional
    facts answer for the days it depends on beyond them, the least sure
    class of those days (None else)."""

    day: date
    scheduled: date
    cycle: Cycle
    passed: tuple[Passed, ...] = ()
    redated_from: date | None = None
    covered: bool = True
    provisional: str | None = None

    @property
    def moved(self) -> bool:
        return self.day != self.scheduled


# ---- the facts ---------------------------------------------------------------------------


# name -> rows read in place of a shipped facts file (see facts_given)
GIVEN: dict[str, list[dict[str, str]]] = {}


def rows_of(name: str) -> list[dict[str, str]]:
    return GIVEN[name] if name in GIVEN else facts.rows(name)


@contextmanager
def facts_given(rows: dict[str, list[dict[str, str]]]) -> Iterator[None]:
    """Within the block, answers by the given rows of the rules or changes
    file (name -> rows) in place of the shipped ones: to check the files
    before they ship."""
    GIVEN.update(rows)
    forget()
    try:
        yield
    finally:
        for name in rows:
            GIVEN.pop(name, None)
        forget()


def forget() -> None:
    """Forgets what was read of the facts files, so the next answer reads them."""
    for cached in (eras, eras_of, redatings, monthly_day, scheduled_in, scheduled_ordinals):
        cached.cache_clear()


@cache
def eras() -> tuple[Era, ...]:
    """Every era of every product and cycle, in the rules file's order."""
    found: list[Era] = []
    for row in rows_of(RULES_FILE):
        first = facts.day_of(row["from"])
        cycle = row["cycle"]
        if cycle not in CYCLES:
            raise ValueError(f"{RULES_FILE}: {cycle!r} is not a cycle")
        earlier = [e for e in found if e.product == row["product"] and e.cycle == cycle and e.first < first]
        older = first.year == SCOPE_START.year and first.month == 1 and not earlier
        found.append(Era(row["product"], cycle, first, facts.day_of(row["to"]) if row["to"] else None, row["weekday"],
                         older, row["rule"], tuple(row["sources"].split(";")), row["confidence"]))
    return tuple(found)


def products() -> tuple[str, ...]:
    """The products, in the order the rules file first names them."""
    return tuple(dict.fromkeys(e.product for e in eras()))


def checked(product: str, cycle: str) -> tuple[Cycle, ...]:
    """The cycles asked for; ValueError for an unknown product or cycle, or a cycle the product never had."""
    if product not in products():
        raise ValueError(f"unknown product {product!r}: the products are {', '.join(products())}")
    if cycle == "all":
        return tuple(c for c in CYCLES if eras_of(product, c))
    if cycle not in CYCLES:
        raise ValueError(f"cycle must be 'weekly', 'monthly' or 'all', not {cycle!r}")
    if not eras_of(product, cycle):
        raise ValueError(f"{product} has never had {cycle} contracts")
    return (cycle,)


@cache
def eras_of(product: str, cycle: Cycle) -> tuple[Era, ...]:
    return tuple(sorted((e for e in eras() if e.product == product and e.cycle == cycle), key=lambda e: e.first))


def era_in_force(day: date, product: str = "NIFTY", cycle: Cycle = "monthly") -> Era | None:
    """The era whose rule the first expiry of a product's cycle on or after
    `day` follows; None when the cycle had not begun by then or had ended."""
    checked(product, cycle)
    if day < since(product, (cycle,)):
        return None
    return next((e for e in eras_of(product, cycle) if e.last is None or day <= e.last), None)


def weekly_products(day: date) -> dict[str, date]:
    """The products with weekly contracts on `day`, each with its first weekly expiry."""
    found = {}
    for product in products():
        weekly = eras_of(product, "weekly")
        if weekly and weekly[0].first <= day and (weekly[-1].last is None or day <= weekly[-1].last):
            found[product] = weekly[0].first
    return found


@cache
def redatings() -> dict[tuple[str, date], date]:
    """(product, expiry day) -> the old rule's day its contracts were re-dated from."""
    return {(row["product"], facts.day_of(row["actual"])): facts.day_of(row["scheduled"])
            for row in rows_of(CHANGES_FILE) if row["class"] == "era-change"}


def regular_session(day: date) -> bool:
    """Whether a day with hours of its own, if it trades, holds a regular
    session: any but a Muhurat session, or a special session shorter than the
    normal market of its era."""
    kind, rows = hours.day_rows(DERIVATIVES, day)
    if kind == "muhurat":
        return False
    if kind != "special":
        return True
    normal = [r for r in rows if r.phase == hours.NORMAL]
    regular = [r for r in hours.regular_rows(DERIVATIVES, day) if r.phase == hours.NORMAL]
    return len(normal) == 1 and all(
        normal[0].start is not None and normal[0].end is not None and r.start is not None and r.end is not None
        and normal[0].start <= r.start and normal[0].end >= r.end for r in regular)


def excluded() -> array[int]:
    """The ordinals of the days that, when they trade, host no expiry: sorted
    (the provisional Muhurat days among them)."""
    return excluded_with(hours.provisional_muhurat())


@lru_cache(maxsize=4)
def excluded_with(muhurat: tuple[date, ...]) -> array[int]:
    """`excluded`, with the provisional Muhurat days `muhurat`."""
    special = set(hours.special_days()) | set(muhurat)
    return array("q", sorted(day.toordinal() for day in special if not regular_session(day)))


# ---- the scheduled days --------------------------------------------------------------------


def weeks_of(year: int) -> Iterator[date]:
    """The Mondays of the weeks whose Monday lies in the year."""
    first = date(year, 1, 1).toordinal() + -date(year, 1, 1).weekday() % 7
    for monday in range(first, date(year, 12, 31).toordinal() + 1, 7):
        yield date.fromordinal(monday)


@lru_cache(maxsize=4096)
def monthly_day(product: str, year: int, month: int) -> date | None:
    for era in eras_of(product, "monthly"):
        day = era.scheduled(year, month)
        if era.holds(day):
            return day
    return None


@lru_cache(maxsize=1024)
def scheduled_in(product: str, cycle: Cycle, year: int) -> tuple[date, ...]:
    """The scheduled days of a product's cycle in a year (weekly: the weeks whose Monday lies in it)."""
    if cycle == "monthly":
        return tuple(d for d in (monthly_day(product, year, m) for m in range(1, 13)) if d is not None)
    found = []
    for monday in weeks_of(year):
        left = (date.max - monday).days  # the last week of the year 9999 ends on its Friday
        sunday = monday + timedelta(days=min(6, left))
        monthly = {monthly_day(product, d.year, d.month) for d in (monday, sunday)}
        for era in eras_of(product, "weekly"):
            if era.number > left:
                continue
            day = era.scheduled(year, 1, monday)
            if era.holds(day) and not any(m is not None and monday <= m <= sunday for m in monthly):
                found.append(day)
                break
    return tuple(found)


def scheduled(product: str, cycles: tuple[Cycle, ...], first_year: int, last_year: int) -> list[tuple[date, Cycle]]:
    """The scheduled days of the cycles from the first year to the last, in order."""
    return sorted((day, cycle) for cycle in cycles for year in range(first_year, last_year + 1)
                  for day in scheduled_in(product, cycle, year))


@lru_cache(maxsize=64)
def scheduled_ordinals(product: str, cycles: tuple[Cycle, ...], first_year: int, last_year: int) -> array[int]:
    return array("q", [day.toordinal() for day, _ in scheduled(product, cycles, first_year, last_year)])


def since(product: str, cycles: tuple[Cycle, ...]) -> date:
    """The first day with an expiry of the cycles ahead: the day after the one
    the first era would have scheduled before its first expiry."""
    days = []
    for cycle in cycles:
        era = eras_of(product, cycle)[0]
        if era.older:
            return date.min
        if cycle == "monthly":
            before = era.first.replace(day=1) - timedelta(days=1)
            days.append(era.scheduled(before.year, before.month) + timedelta(days=1))
        else:
            days.append(era.scheduled(0, 0, era.first - timedelta(days=era.first.weekday() + 7)) + timedelta(days=1))
    return min(days)


def last_expiry_year(product: str, cycles: tuple[Cycle, ...]) -> int | None:
    """The year of the last scheduled day of the cycles; None while one runs on."""
    lasts = [eras_of(product, c)[-1].last for c in cycles]
    if any(last is None for last in lasts):
        return None
    return max(last for last in lasts if last is not None).year + 1


# ---- the calls into the kernels --------------------------------------------------------------


def warn_coverage(uncovered: bool, latest: int, least_sure: str | None) -> None:
    """Warns once for an answer resting on a day outside the stored years:
    `Provisional` when the provisional facts answer for every such day."""
    warning = provisional.coverage_warning("tradecal.expiries", uncovered, latest,
                                           provisional.CLASSES.index(least_sure) + 1 if least_sure else 0)
    if warning is not None:
        provisional.warn(warning)


def expiry_days(days: array[int]) -> array[int]:
    """The expiry day (an ordinal) of each scheduled ordinal."""
    out = array("q", bytes(8 * len(days)))
    _, fault, row, *_ = _native.expiry_days(days, excluded(), provisional.kernel_days(), out)
    if fault:
        error, message = _FAULTS[fault]
        raise error(message.format(date.fromordinal(days[row])))
    return out


def expiries(start: Any, end: Any, product: str = "NIFTY", cycle: str = "all") -> list[Expiry]:
    """The expiries of the product's contracts of the cycle ("weekly",
    "monthly", or "all": every day a contract of it expires) from `start` to
    `end` (days, as `tradecal.days` reads one), both included, in date order."""
    cycles = checked(product, cycle)
    first, last = (hours.day_given(d) for d in (start, end))
    if first > last:
        return []
    # an expiry on the first day may stand for a scheduled day a few weeks later
    asked = scheduled(product, cycles, max(first.year - 1, 1), min(last.year + 1, date.max.year))
    if not asked:
        return []
    days = expiry_days(array("q", [day.toordinal() for day, _ in asked]))
    found = [(date.fromordinal(days[i]), day, c) for i, (day, c) in enumerate(asked)]
    found = [f for f in found if first <= f[0] <= last]
    years = _native.covered_years()
    answer = []
    for day, s, c in found:
        low, high = min(day, s), max(day, s)
        answer.append(Expiry(day, s, c, passed_over(day, s), redatings().get((product, day)),
                             hours.covered(low, high, years), provisional.least_sure_between(low, high)))
    uncovered = any(not e.covered and e.provisional is None for e in answer)
    least_sure = provisional.least_sure(e.provisional for e in answer)
    warn_coverage(uncovered, years[1] or _native.FIRST_COVERED_YEAR, least_sure)
    return answer


def monthly_expiry(year: int, month: int, product: str = "NIFTY") -> Expiry:
    """The expiry of the product's monthly contracts of a month; ValueError
    for a month without them."""
    checked(product, "monthly")
    day = monthly_day(product, year, month)
    if day is None:
        raise ValueError(f"{product} has no monthly contracts expiring in {month:02}-{year:04} "
                         f"({product}'s: {dates_text(product, ('monthly',))})")
    return next(e for e in expiries(day - timedelta(days=31), day, product, "monthly") if e.scheduled == day)


def passed_over(day: date, scheduled_day: date) -> tuple[Passed, ...]:
    """The days from the scheduled one back to the expiry day, each with why it was passed over."""
    found = []
    skipped = set(excluded())
    at = scheduled_day
    while at > day:
        if not hours.trades(at):
            found.append(Passed(at, "closed"))
        elif at.toordinal() in skipped:
            special = hours.special_of(at)
            found.append(Passed(at, "muhurat" if special is not None and special[0] == "muhurat" else "special"))
        at -= timedelta(days=1)
    return tuple(found)


def next_expiry(days: Any, product: str = "NIFTY", cycle: str = "all") -> Any:
    """The first expiry of the product's contracts of the cycle on or after
    each day; NaT (None in a list or for one day) where there is none: before
    the product's first contracts of the cycle or after its last."""
    column = column_of(days)
    out, answered = answer(column, product, cycle, False)
    return masked(column.answer(out, date, report=answered), column)


def days_to_expiry(days: Any, product: str = "NIFTY", cycle: str = "all") -> Any:
    """The trading days after each day up to its next expiry, that day
    included (0 on an expiry day).  A day without an expiry on or after it,
    or NaT, raises ValueError."""
    column = column_of(days)
    out, _ = answer(unmasked(column, product, cycle), product, cycle, True)
    return masked(column.answer(out, int), column)


def unmasked(column: Column, product: str, cycle: str) -> Column:
    """The column with its masked rows on a day that has an expiry (a masked
    count is masked, never an error)."""
    if column.mask is None or not column.mask.any():
        return column
    first = since(product, checked(product, cycle))
    day = (first if first != date.min else SCOPE_START).toordinal() - EPOCH
    np = loaded("numpy")
    raw = np.where(column.mask, day * column.ticks - column.shift, column.raw)
    return Column(raw, column.ticks, column.shift, column.form, column.values, column.shape, column.source,
                  column.size, column.mask)


def answer(column: Column, product: str, cycle: str, count: bool) -> tuple[Any, tuple[Any, Any]]:
    """Runs the kernel with the scheduled days of every year the column asks
    about; raises for a row without an answer and warns once when an answer
    depends on a day outside the stored years.  Returns the answers (the
    trading days to the expiry when counting, else its days), and the first
    and last days answered."""
    cycles = checked(product, cycle)
    first_day = since(product, cycles)
    # from the year before the first day with an expiry, so that its days are answered
    first_year = max(FIRST_YEAR, first_day.year - 1)
    last_year = date.today().year + HORIZON_YEARS
    ends = last_expiry_year(product, cycles)
    margin = 2
    while True:
        if ends is not None:
            last_year = min(last_year, ends)
        ordinals = scheduled_ordinals(product, cycles, first_year, last_year)
        # no expiry lies beyond the last cycle's end, nor beyond the year 9999
        open_after = ends is None and last_year < date.max.year
        # a fresh answer each time: a failed run leaves rows written
        out = column.new_output(int if count else date)
        uncovered, fault, row, latest, earliest, latest_answer, least_sure = _native.next_expiry(
            column.raw, column.ticks, column.shift, ordinals, excluded(), first_day.toordinal(),
            first_exact(first_year), open_after, count, provisional.kernel_days(), out)
        if fault != _native.FAULT_RAN_OUT:
            break
        # the column reaches beyond the scheduled days: make them those of its
        # span, and further on each time that is not enough
        low, high = span(column)
        first_year = max(1, max(low, first_day).year - 1)
        last_year = min(date.max.year, high.year + margin)
        margin *= 2
    if fault == _native.FAULT_NO_EXPIRY:
        day = column.given(row)
        raise ValueError(f"{product} has no {cycle_words(cycle)}expiry on or after {day!r} "
                         f"({product}'s: {dates_text(product, cycles)})")
    if fault:
        error, message = _FAULTS[fault]
        raise error(message.format(column.given(row)))
    warn_coverage(uncovered, latest, provisional.CLASSES[least_sure - 1] if least_sure else None)
    return out, (earliest, latest_answer)


def first_exact(year: int) -> int:
    """The first day the scheduled days from `year` on answer for exactly: the
    days scheduled before them (in the weeks beginning in the year before)
    lie before it; from the year 1, every day."""
    return 1 if year == 1 else date(year, 1, 7).toordinal()


def span(column: Column) -> tuple[date, date]:
    """The first and the last day of a column (of its values that are days)."""
    np = loaded("numpy")
    if np is not None and isinstance(column.raw, np.ndarray):
        values = column.raw[column.raw != NAT]
        low, high = int(values.min()), int(values.max())
    else:
        given = [v for v in (column.value(row) for row in range(column.size)) if v != NAT]
        low, high = min(given), max(given)
    last = date.max.toordinal()
    return (date.fromordinal(min(max((low + column.shift) // column.ticks + EPOCH, 1), last)),
            date.fromordinal(min(max((high + column.shift) // column.ticks + EPOCH, 1), last)))


def cycle_words(cycle: str) -> str:
    return "" if cycle == "all" else f"{cycle} "


def dates_text(product: str, cycles: tuple[Cycle, ...]) -> str:
    parts = []
    for c in cycles:
        mine = eras_of(product, c)
        start = "before 2010" if mine[0].older else mine[0].first.strftime(DATE_FORMAT)
        end = mine[-1].last.strftime(DATE_FORMAT) if mine[-1].last else "on"
        parts.append(f"{c} from {start} to {end}" if end != "on" else f"{c} from {start} on")
    return ", ".join(parts)
