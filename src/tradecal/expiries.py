"""The expiries of NSE's index and stock derivatives and of BSE's SENSEX and
BANKEX, weekly and monthly, by the rule of each era.

The rules are the facts shipped beside the package (`nse_expiry_rules.csv`
and `bse_expiry_rules.csv`: for each product and cycle, the expiry weekday
of each era with its first and last expiry; `EXPIRY.md` gives their
sources; BSE's expiries fall on NSE's trading days, which BSE shares): a monthly contract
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
import operator
import re
import warnings
from array import array
from contextlib import contextmanager
from datetime import date, datetime, time, timedelta
from functools import cache, lru_cache
from typing import Any, Iterator, Literal, NamedTuple

from . import _native, facts, hours, provisional
from .facts import INDIA
from ._columns import EPOCH, NAT, Column, _in_library, column_of, loaded, masked, numpy_module, pandas_like
from .days import _FAULTS

__all__ = [
    "CYCLES", "Cycle", "Era", "facts_given", "Passed", "Expiry", "products", "eras", "era_in_force", "weekly_products",
    "expiries", "monthly_expiry", "next_expiry", "days_to_expiry", "Symbol", "parse_symbol", "symbol",
]

Cycle = Literal["weekly", "monthly"]
CYCLES: tuple[Cycle, ...] = ("weekly", "monthly")
RULES_FILE = "nse_expiry_rules.csv"
BSE_RULES_FILE = "bse_expiry_rules.csv"
# the exchanges' rules, in the order their products are listed
RULES_FILES = (RULES_FILE, BSE_RULES_FILE)
CHANGES_FILE = "nse_expiry_changes.csv"
DATE_FORMAT = _native.DATE_FORMAT
# The files begin in 2010: a rule whose first expiry is the first of 2010 is older.
SCOPE_START = date(2010, 1, 1)
# as the rules file names them, whatever the locale's names
WEEKDAY_NAMES = ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday")
# the segment whose sessions host the expiries
DERIVATIVES: hours.Segment = "FO"
# a launch or listing the rules' texts name ("weekly options launched 11-02-2019")
LAUNCH = re.compile(r"\b(?:(?:re)?launch(?:ed)?|listed from)\s+([0-9]{2}-[0-9]{2}-[0-9]{4})\b")
# The contracts listed when a rule changes, which it re-dates: three serial
# monthlies, and four weeklies (NIFTY's of 04-09 to 01-10-2025).
LISTED_MONTHLIES, LISTED_WEEKLIES = 3, 4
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
    for cached in (eras, eras_of, launches, launched, redatings, redated, monthly_day, scheduled_in,
                   scheduled_ordinals):
        cached.cache_clear()


@cache
def eras() -> tuple[Era, ...]:
    """Every era of every product and cycle, in the rules files' order."""
    found: list[Era] = []
    for row in (row for name in RULES_FILES for row in rows_of(name)):
        first = facts.day_of(row["from"])
        cycle = row["cycle"]
        if cycle not in CYCLES:
            raise ValueError(f"expiry rules: {cycle!r} is not a cycle")
        earlier = [e for e in found if e.product == row["product"] and e.cycle == cycle and e.first < first]
        older = first.year == SCOPE_START.year and first.month == 1 and not earlier
        found.append(Era(row["product"], cycle, first, facts.day_of(row["to"]) if row["to"] else None, row["weekday"],
                         older, row["rule"], tuple(row["sources"].split(";")), row["confidence"]))
    return tuple(found)


def products() -> tuple[str, ...]:
    """The products, in the order the rules files first name them."""
    return tuple(dict.fromkeys(e.product for e in eras()))


def named(product: str) -> str:
    """A product as the rules name it, whatever the case it is given in
    ("sensex"); an unknown one is left for `checked` to refuse."""
    if not isinstance(product, str):
        raise TypeError(f"product must be a str, not {type(product).__name__}")
    return product.upper() if product.upper() in products() else product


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
    product = named(product)
    checked(product, cycle)
    if day < since(product, (cycle,)):
        return None
    return next((e for e in eras_of(product, cycle) if e.last is None or day <= e.last), None)


def weekly_products(day: date) -> dict[str, date]:
    """The products with weekly contracts on `day` (from their launch to
    their last weekly expiry), each with its first weekly expiry."""
    found = {}
    for product in products():
        weekly = eras_of(product, "weekly")
        if weekly and launched(product, "weekly") <= day and (weekly[-1].last is None or day <= weekly[-1].last):
            found[product] = weekly[0].first
    return found


@cache
def redatings() -> dict[tuple[str, date], date]:
    """(product, expiry day) -> the old rule's expiry its contracts were
    re-dated from, as the changes file lists them."""
    return {(row["product"], facts.day_of(row["actual"])): facts.day_of(row["scheduled"])
            for row in rows_of(CHANGES_FILE) if row["class"] == "era-change"}


@cache
def redated(product: str, cycle: Cycle) -> dict[date, date]:
    """The new rule's scheduled day -> the old rule's scheduled day, of the
    contracts listed when the rule of a product's cycle changed: those the
    old rule scheduled after its last expiry, the serial monthlies
    (`LISTED_MONTHLIES`) or the weeklies (`LISTED_WEEKLIES`), each re-dated
    to the new rule's day of its month or week.  The changes file names
    the re-datings that went otherwise."""
    found: dict[date, date] = {}
    mine = eras_of(product, cycle)
    for old, new in zip(mine, mine[1:]):
        if old.last is None or old.weekday == new.weekday:
            continue
        if cycle == "monthly":
            months = [(old.last.year + (old.last.month + k - 1) // 12, (old.last.month + k - 1) % 12 + 1)
                      for k in range(1, LISTED_MONTHLIES + 1)]
            pairs = [(old.scheduled(y, m), new.scheduled(y, m)) for y, m in months]
        else:
            pairs = [(day, new.scheduled(0, 0, day - timedelta(days=day.weekday())))
                     for day in old_weeklies(product, old)]
        for was, now in pairs:
            if was != now and now in scheduled_in(product, cycle, (now - timedelta(days=now.weekday())).year):
                found[now] = was
    return found


def old_weeklies(product: str, old: Era) -> list[date]:
    """The weeklies an ended weekly rule would have scheduled after its last
    expiry (none in the week of a monthly expiry of the monthly rule then
    in force), as many as were listed."""
    if old.last is None:
        return []
    monthly = [e for e in eras_of(product, "monthly") if e.first <= old.last]
    found: list[date] = []
    day = old.last
    while monthly and len(found) < LISTED_WEEKLIES:
        day += timedelta(days=7)
        monday = day - timedelta(days=day.weekday())
        if not monday <= monthly[-1].scheduled(day.year, day.month) <= monday + timedelta(days=6):
            found.append(day)
    return found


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
    """The first day with an expiry of the cycles ahead: the earliest of their launches."""
    return min(launched(product, cycle) for cycle in cycles)


@cache
def launches() -> tuple[tuple[Era, str, date], ...]:
    """The launch (or listing) days the rules' texts name: (the era whose text
    names it, the product launched, the day).  A text names its own product's
    launch, or that of the products its clause names ("SENSEX and BANKEX
    derivatives relaunched 15-05-2023")."""
    named = products()
    found = []
    for era in eras():
        for clause in era.rule.split(";"):
            for match in LAUNCH.finditer(clause):
                day = facts.day_of(match.group(1))
                for product in [p for p in named if re.search(rf"\b{p}\b", clause[:match.start()])] or [era.product]:
                    found.append((era, product, day))
    return tuple(found)


@cache
def launched(product: str, cycle: Cycle) -> date:
    """The day a product's cycle was launched, from which its first expiry is
    the next one: the launch its own rules name; else, for a cycle that began
    in the files' years, the product's launch on or before its first expiry;
    for an older one, the launch of the first derivatives the rules name (no
    contract expired before them); else the day after the day its first
    rule would have scheduled before its first expiry."""
    era = eras_of(product, cycle)[0]
    own = [day for e, p, day in launches() if p == product and e.product == product and e.cycle == cycle]
    anywhere = [day for _, p, day in launches() if p == product]
    if own:
        return min(*own, era.first)
    if era.older:
        return min((day for *_, day in launches()), default=date.min)
    if anywhere and min(anywhere) <= era.first:
        return min(anywhere)
    if cycle == "monthly":
        before = era.first.replace(day=1) - timedelta(days=1)
        return era.scheduled(before.year, before.month) + timedelta(days=1)
    return era.scheduled(0, 0, era.first - timedelta(days=era.first.weekday() + 7)) + timedelta(days=1)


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
    product = named(product)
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
    # no contract expired before its cycle was launched
    found = [f for f in found if first <= f[0] <= last and f[1] >= launched(product, f[2])]
    years = _native.covered_years()
    olds = old_days(product, found)
    answer = []
    for day, s, c in found:
        low, high = min(day, s), max(day, s)
        answer.append(Expiry(day, s, c, passed_over(day, s), olds.get(day),
                             hours.covered(low, high, years), provisional.least_sure_between(low, high)))
    uncovered = any(not e.covered and e.provisional is None for e in answer)
    least_sure = provisional.least_sure(e.provisional for e in answer)
    warn_coverage(uncovered, years[1] or _native.FIRST_COVERED_YEAR, least_sure)
    return answer


def old_days(product: str, found: list[tuple[date, date, Cycle]]) -> dict[date, date]:
    """Expiry day -> the old rule's expiry its contracts were re-dated from,
    for the expiries found: as the changes file lists them, else as the rules
    re-dated them (unless the file re-dated that old day otherwise)."""
    listed = {new: old for (p, new), old in redatings().items() if p == product}
    derived = [(day, redated(product, c)[s]) for day, s, c in found if s in redated(product, c)]
    olds = expiry_days(array("q", [was.toordinal() for _, was in derived])) if derived else array("q")
    taken = set(listed.values())
    made = {day: date.fromordinal(o) for (day, _), o in zip(derived, olds) if date.fromordinal(o) not in taken}
    return made | {day: listed[day] for day, _, _ in found if day in listed}


def monthly_expiry(year: int, month: int, product: str = "NIFTY") -> Expiry:
    """The expiry of the product's monthly contracts of a month; ValueError
    for a month without them."""
    product = named(product)
    checked(product, "monthly")
    day = monthly_day(product, year, month)
    if day is None or day < launched(product, "monthly"):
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


def next_expiry(days: Any, product: str = "NIFTY", cycle: str = "all", n: Any = 1) -> Any:
    """The n-th expiry of the product's contracts of the cycle on or after
    each day (n=1 the near contract's, 2 the next's, 3 the far's; n one
    number or a column of them beside the days); NaT (None in a list or for
    one day) where there is none: before the product's first contracts of the
    cycle, or without n expiries after the day."""
    if not isinstance(product, str):
        return per_product(next_expiry, days, product, cycle, n)
    product = named(product)
    column = column_of(days)
    out, answered = answer(rolled(column, days, product, cycle), product, cycle, False, nth_of(n))
    return masked(like_given(column, column.answer(out, date, report=answered)), column)


def close_of(day: date) -> time:
    """The close of the derivatives' normal market on a day that hosts an
    expiry, by its era or its own hours."""
    _, rows = hours.day_rows(DERIVATIVES, day)
    return max(r.end for r in rows if r.phase == hours.NORMAL and r.end is not None)


def rolled(column: Column, given: Any, product: str, cycle: str) -> Column:
    """The column with each instant from the close of the derivatives'
    market of an expiry day on read as the next day: that day's contract
    expired at the close.  A naive instant is India time; a date, or a
    column of days, is the whole day.  (An Arrow column is read by its days.)"""
    if column.form in ("scalar", "list"):
        values = [given] if column.form == "scalar" else list(given)
        moments = {row: v.astimezone(INDIA) if v.tzinfo is not None else v
                   for row, v in enumerate(values) if isinstance(v, datetime) and column.raw[row] != NAT}
        if not moments:
            return column
        closes = expiry_closes(product, cycle, min(moments.values()).date(), max(moments.values()).date())
        raw = array("q", column.raw)
        for row, local in moments.items():
            close = closes.get(local.date())
            if close is not None and local.time() >= close:
                raw[row] = local.date().toordinal() + 1 - EPOCH
        return Column(raw, column.ticks, column.shift, column.form, column.values, column.shape, column.source,
                      column.size, column.mask)
    np = loaded("numpy")
    if column.ticks == 1 or np is None or not isinstance(column.raw, np.ndarray) or not column.size:
        return column
    raw = column.raw.astype(np.int64, copy=False)
    known = raw != NAT
    if not known.any():
        return column
    local = np.where(known, raw + column.shift, 0)
    day = np.floor_divide(local, column.ticks)
    first, last = (date.fromordinal(max(1, min(int(d) + EPOCH, date.max.toordinal())))
                   for d in (day[known].min(), day[known].max()))
    closes = expiry_closes(product, cycle, first, last)
    if not closes:
        return column
    days_ = np.array(sorted(d.toordinal() - EPOCH for d in closes), dtype=np.int64)
    ticks = np.array([(closes[date.fromordinal(int(d) + EPOCH)].hour * 3600 +
                       closes[date.fromordinal(int(d) + EPOCH)].minute * 60) * column.ticks // 86400
                      for d in days_], dtype=np.int64)
    at = np.minimum(np.searchsorted(days_, day), len(days_) - 1)
    late = known & (days_[at] == day) & (local - day * column.ticks >= ticks[at])
    if not late.any():
        return column
    moved = np.where(late, (day + 1) * column.ticks - column.shift, raw).reshape(column.raw.shape)
    return Column(moved, column.ticks, column.shift, column.form, column.values, column.shape, column.source,
                  column.size, column.mask)


def expiry_closes(product: str, cycle: str, first: date, last: date) -> dict[date, time]:
    """The product's expiry days of the cycle from first to last, each with its close."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the answer itself warns
        found = expiries(first, last, product, cycle)
    return {e.day: close_of(e.day) for e in found}


def like_given(column: Column, made: Any) -> Any:
    """Answer days of one value or a list in the type of each value given: a
    `date` (or a text naming a day) gives a `date`, a `datetime` or
    `Timestamp` its own type; columns keep theirs."""
    if column.form == "scalar":
        return day_like(column.values[0], made)
    if column.form == "list":
        return [day_like(given, found) for given, found in zip(column.values, made)]
    return made


def day_like(given: Any, found: Any) -> Any:
    if isinstance(found, datetime) and isinstance(given, (date, str)) and not isinstance(given, datetime):
        return found.date()
    return found


def days_to_expiry(days: Any, product: str = "NIFTY", cycle: str = "all", n: Any = 1,
                   sessions: Literal["all", "regular"] = "all", basis: Literal["trading", "calendar"] = "trading") -> Any:
    """The trading days after each day up to its n-th expiry (as
    `next_expiry` finds it), that day included (0 on an expiry day): with
    `sessions="regular"` only the days that can hold an expiry (not a
    Muhurat-only day nor a short special session); with `basis="calendar"`
    the calendar days.  A day without that expiry raises ValueError."""
    if sessions not in ("all", "regular"):
        raise ValueError(f"sessions must be 'all' or 'regular', not {sessions!r}")
    if basis not in ("trading", "calendar"):
        raise ValueError(f"basis must be 'trading' or 'calendar', not {basis!r}")
    if basis == "calendar" and sessions != "all":
        raise ValueError("sessions tells which trading days count: the calendar basis counts every day")
    if not isinstance(product, str):
        return per_product(lambda d, p, c, k: days_to_expiry(d, p, c, k, sessions, basis), days, product, cycle, n)
    product = named(product)
    column = column_of(days)
    asked = unmasked(column, product, cycle)
    if sessions == "all" and basis == "trading":
        out, _ = answer(asked, product, cycle, True, nth_of(n))
        return masked(counted(column, out), column)
    # the expiry days and the trading days to them, as plain int64 whatever the column's form
    plain = Column(asked.raw, asked.ticks, asked.shift, "numpy", asked.values, (asked.size,), None, asked.size,
                   asked.mask)
    ends, _ = answer(plain, product, cycle, False, nth_of(n))
    np = numpy_module()
    starts = np.array([NAT if d is None else d - EPOCH for d in asked.days()], dtype=np.int64)
    missing = (starts == NAT) | (ends == NAT)
    if basis == "calendar":
        values = np.where(missing, 0, ends - starts)
    else:
        skipped = np.array(excluded(), dtype=np.int64) - EPOCH
        out, _ = answer(plain, product, cycle, True, nth_of(n))
        values = out - (np.searchsorted(skipped, ends, "right") - np.searchsorted(skipped, starts, "right"))
    return masked(shaped(column, np.where(missing, NAT, values)), column)


def shaped(column: Column, values: Any) -> Any:
    """Int64 counts (the kernel's NaT where missing) in the column's shape."""
    if column.form in ("scalar", "list"):
        return counted(column, array("q", values.tolist()))
    if column.form in ("numpy", "pandas"):
        return counted(column, values)
    np, pa, pl = numpy_module(), loaded("pyarrow"), loaded("polars")
    missing = values == NAT
    if pa is None and pl is not None:
        return pl.Series(values).scatter(np.flatnonzero(missing), None)
    return _in_library(column.source, pa.array(values, mask=missing))


def counted(column: Column, out: Any) -> Any:
    """The kernel's counts in the column's shape, missing where the day is
    (NaT in, the kernel's NaT out): None in a list or for one day, masked in
    numpy, <NA> in pandas, null in an Arrow column."""
    made = column.answer(out, int)
    if column.form == "scalar":
        return None if made == NAT else made
    if column.form == "list":
        return [None if v == NAT else v for v in made]
    np = loaded("numpy")
    values = np.asarray(made)
    missing = values == NAT
    if not missing.any():
        return made
    if column.form == "numpy":
        return np.ma.MaskedArray(made, mask=missing)
    pd, pa, pl = loaded("pandas"), loaded("pyarrow"), loaded("polars")
    if column.form == "pandas":
        return pandas_like(column.source, pd.arrays.IntegerArray(values, missing))
    if pa is None and pl is not None and isinstance(column.source, pl.Series):
        return made.scatter(np.flatnonzero(missing), None)
    return _in_library(column.source, pa.array(values, mask=missing))


def per_product(ask: Any, days: Any, product: Any, cycle: str, n: Any) -> Any:
    """The answers of a column of days beside a column of products (names in
    any case; strings, categorical or an Arrow dictionary), asked once a
    product; a missing product has a missing answer."""
    np, pd = numpy_module(), loaded("pandas")
    names = np.asarray(product.to_numpy(zero_copy_only=False) if hasattr(product, "to_pylist") and
                       not hasattr(product, "to_list") else product, dtype=object)
    # a pandas column is cut as itself, keeping its time zone
    framed = pd is not None and isinstance(days, (pd.Series, pd.Index))
    given = days if framed else np.asarray(days)
    if names.shape != given.shape or len(given.shape) != 1:
        raise ValueError(f"a product for every day expected: {names.shape} products beside {given.shape} days")
    ns = None if isinstance(n, int) else np.asarray(n)
    kinds, rows = np.unique(np.array([named(p) if isinstance(p, str) else "" for p in names], dtype=object),
                            return_inverse=True)
    out: Any = None
    for k, name in enumerate(kinds):
        mine = np.flatnonzero(rows == k)
        if not name:
            continue
        part = ask(given[mine] if not framed else days.iloc[mine] if isinstance(days, pd.Series) else days[mine],
                   name, cycle, n if ns is None else ns[mine])
        part = np.ma.asarray(part) if np.ma.isMaskedArray(part) else np.asarray(part)
        if out is None:
            out = np.full(given.shape, np.datetime64("NaT", "D") if part.dtype.kind == "M" else NAT, part.dtype)
        out[mine] = np.ma.getdata(part) if not np.ma.isMaskedArray(part) else part.filled(
            np.datetime64("NaT") if part.dtype.kind == "M" else NAT)
    if out is None:
        out = np.full(given.shape, np.datetime64("NaT", "D"))
    missing = out == NAT if out.dtype.kind != "M" else np.zeros(out.shape, bool)
    if out.dtype.kind != "M":
        missing |= np.isin(rows, [k for k, name in enumerate(kinds) if not name])
    answer_: Any = np.ma.MaskedArray(out, mask=missing) if missing.any() else out
    if pd is not None and isinstance(days, pd.Series):
        return pd.Series(pd.arrays.IntegerArray(out, missing) if missing.any() else out, index=days.index,
                         name=days.name)
    return answer_


def nth_of(n: Any) -> Any:
    """Which expiry each row asks for, as the kernel reads it: one number, or
    a column of integers (contiguous native int64 of its own)."""
    try:
        return array("q", [operator.index(n)])
    except TypeError:
        pass
    if isinstance(n, (str, bytes)):
        raise TypeError(f"n must be an integer or a column of integers, not {type(n).__name__}")
    np = loaded("numpy")
    if np is not None and not isinstance(n, (list, tuple)):
        values = np.asarray(n)
        if values.ndim != 1 or values.dtype.kind not in "iu":
            raise TypeError(f"n must be an integer or a column of integers, not {values.dtype} of {values.ndim} "
                            "dimensions")
        return np.require(values, np.int64, ["C", "A", "W"])
    return array("q", [operator.index(v) for v in n])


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


def answer(column: Column, product: str, cycle: str, count: bool, nth: Any) -> tuple[Any, tuple[Any, Any]]:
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
            first_exact(first_year), open_after, count, nth, provisional.kernel_days(), out)
        if fault != _native.FAULT_RAN_OUT:
            break
        # the column reaches beyond the scheduled days: make them those of its
        # span, and further on each time that is not enough
        low, high = span(column)
        first_year = max(1, max(low, first_day).year - 1)
        last_year = min(date.max.year, high.year + margin)
        margin *= 2
    if fault == _native.FAULT_NO_STEP:
        raise ValueError(f"n must be 1 or more (1 the near contract's expiry), not {nth[row if len(nth) > 1 else 0]}")
    if fault == _native.FAULT_NO_EXPIRY:
        day = column.given(row)
        which = "" if len(nth) == 1 and nth[0] == 1 else f"{ordinal(int(nth[row if len(nth) > 1 else 0]))} "
        raise ValueError(f"{product} has no {which}{cycle_words(cycle)}expiry on or after {day!r} "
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


def ordinal(n: int) -> str:
    return f"{n}{'th' if 10 <= n % 100 <= 20 else {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')}"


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


# ---- trading symbols -------------------------------------------------------------------------

MONTHS = ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC")
# a weekly option's month: 1-9, then O, N, D
WEEKLY_MONTHS = "123456789OND"
RIGHTS = ("CE", "PE")
MONTHLY_SYMBOL = re.compile(r"(?P<year>[0-9]{2})(?P<month>[A-Z]{3})(?:FUT|(?P<strike>[0-9]+(?:\.[0-9]+)?)"
                            r"(?P<right>CE|PE))")
WEEKLY_SYMBOL = re.compile(r"(?P<year>[0-9]{2})(?P<month>[1-9OND])(?P<day>[0-9]{2})(?P<strike>[0-9]+(?:\.[0-9]+)?)"
                           r"(?P<right>CE|PE)")


class Symbol(NamedTuple):
    """What a trading symbol of the form Indian brokers' APIs use names: the
    `product`, the `expiry` day, the `kind` ("future" or "option"), the
    option's `strike` and `right` ("CE" or "PE"; None for a future), and the
    `cycle` of the expiry."""

    product: str
    expiry: date
    kind: Literal["future", "option"]
    strike: float | None
    right: str | None
    cycle: Cycle


def parse_symbol(text: Any) -> Any:
    """The `Symbol` a trading symbol names (`NIFTY24MARFUT`,
    `NIFTY24MAR22000CE`, the weekly `NIFTY2431422000CE`: year, month 1-9 or
    O, N, D, day), or a list of them for a column of texts.  ValueError,
    naming why, for an unknown product, a symbol of neither form, or an
    expiry that is not one of the product's."""
    if not isinstance(text, str):
        return [parse_symbol(t) for t in text]
    upper = text.strip().upper()
    for product in sorted(products(), key=len, reverse=True):
        if not upper.startswith(product):
            continue
        rest = upper[len(product):]
        monthly, weekly = MONTHLY_SYMBOL.fullmatch(rest), WEEKLY_SYMBOL.fullmatch(rest)
        if monthly and monthly["month"] in MONTHS:
            year, month = 2000 + int(monthly["year"]), MONTHS.index(monthly["month"]) + 1
            try:
                found = monthly_expiry(year, month, product)
            except ValueError as error:
                raise ValueError(f"{text!r}: {error}") from None
            return Symbol(product, found.day, "option" if monthly["strike"] else "future", strike_of(monthly["strike"]),
                          monthly["right"], "monthly")
        if weekly:
            try:
                day = date(2000 + int(weekly["year"]), WEEKLY_MONTHS.index(weekly["month"]) + 1, int(weekly["day"]))
            except ValueError:
                raise ValueError(f"{text!r}: {weekly['year']}{weekly['month']}{weekly['day']} names no day") from None
            found_ = expiries(day, day, product)
            if not found_:
                raise ValueError(f"{text!r}: {day.strftime(DATE_FORMAT)} is not an expiry of {product}")
            return Symbol(product, day, "option", strike_of(weekly["strike"]), weekly["right"], found_[0].cycle)
    for end in range(1, len(upper)):
        if any(form.fullmatch(upper[end:]) for form in (MONTHLY_SYMBOL, WEEKLY_SYMBOL)):
            raise ValueError(f"{text!r}: unknown product {upper[:end]!r} (the products are {', '.join(products())})")
    raise ValueError(f"{text!r} is no trading symbol (PRODUCT yyMMMFUT, yyMMM STRIKE CE|PE, or yyMdd STRIKE CE|PE)")


def strike_of(text: str | None) -> float | None:
    if text is None:
        return None
    return int(text) if text.isdigit() else float(text)


def symbol(product: str, expiry: Any, strike: float | None = None, right: str | None = None) -> str:
    """The trading symbol of the product's future (no strike nor right) of a
    monthly expiry, or of its option of any expiry (`parse_symbol` reads it
    back): the monthly form for a monthly expiry, the weekly form else.
    ValueError for a day that is not an expiry of the product."""
    product = named(product)
    checked(product, "all")
    day = hours.day_given(expiry)
    found = expiries(day, day, product)
    if not found:
        raise ValueError(f"{day.strftime(DATE_FORMAT)} is not an expiry of {product}")
    if (strike is None) != (right is None):
        raise ValueError("an option needs both a strike and a right (CE or PE); a future neither")
    if right is not None and right.upper() not in RIGHTS:
        raise ValueError(f"right must be 'CE' or 'PE', not {right!r}")
    monthly = next((e for e in found if e.cycle == "monthly"), None)
    # a monthly contract is named by its month, as the rule scheduled it
    month = f"{monthly.scheduled.year % 100:02}{MONTHS[monthly.scheduled.month - 1]}" if monthly else None
    if strike is None or right is None:
        if month is None:
            raise ValueError(f"{day.strftime(DATE_FORMAT)} is a weekly expiry of {product}: futures expire monthly")
        return f"{product}{month}FUT"
    if not strike > 0 or strike == float("inf"):
        raise ValueError(f"strike must be above 0, not {strike!r}")
    price = str(int(strike)) if float(strike).is_integer() else f"{strike:g}"
    if month is not None:
        return f"{product}{month}{price}{right.upper()}"
    return f"{product}{day.year % 100:02}{WEEKLY_MONTHS[day.month - 1]}{day.day:02}{price}{right.upper()}"
