"""The questions about days: check, next, prev, holidays, days, weekdays and last."""

from __future__ import annotations

import argparse
import json
import warnings
from collections import Counter
from datetime import date, timedelta
from typing import Iterator, Literal

import tradecal
from tradecal import days as trading_days
from tradecal import settlement
from tradecal.cli.answers import (
    Day,
    StoredYearsNote,
    answered,
    dates_of,
    holidays_between,
    is_covered,
    is_trading,
    least_sure,
    least_sure_class,
    not_stored,
    readable,
    rolled,
    rolled_back,
    stored_years,
    trading_days_between,
    years_text,
)
from tradecal.cli.dates import WEEKDAYS, today
from tradecal.cli.args import (
    Command,
    Commands,
    converted,
    date_arg,
    in_order,
    parse_date,
    parse_month,
    parse_weekday,
    parse_year,
    span_args,
)
from tradecal.cli.output import Output, fail_safe, unsure_lines
from tradecal.cli import status
from tradecal.cli.sessions import session_only, session_record
from tradecal.cli.settlement import clearing_note
from tradecal.cli.status import UsageError


def check(args: argparse.Namespace) -> int:
    day = Day(args.date, is_trading(args.date))
    verdict = "trading day" if day.trading else "no trading"
    only = session_only(day.day) if day.trading else None
    if only:
        verdict += f": {only}"
    following = None if day.trading else next_trading_day(day.day)
    clears, no_settlement = clearing_note(day.day) if day.trading else (False, None)
    out = Output(args.format)
    if args.quiet:
        pass
    elif args.format == "json":
        record = {**out.record(day), **session_record(day.day), "clearing": clears,
                  "confidence": settlement.confidence(day.day)}
        if not day.trading:
            record["next_trading_day"] = following and following.isoformat()
            record["passed_over"] = [out.record(d) for d in closed_after(day.day, following)]
        print(json.dumps(record))
    else:
        print(f"{day.label}: {verdict}" + (f" ({day.why})" if day.why else "")
              + (f"; {no_settlement}" if no_settlement else ""))
        if following is not None:
            print(following_line(day.day, following))
    # a provisional day, or a guess from the weekends, is no answer for a script;
    # the next trading day is told, not asked
    return fail_safe(status.ANSWERED if day.trading else status.NO_TRADING, day.day,
                     form=args.format, quiet=args.quiet, shown=(day.day, following or day.day))


def next_trading_day(day: date) -> date | None:
    """The trading day after one that does not trade; None past the calendar's end."""
    try:
        return rolled(day, "next")
    except OverflowError:
        return None


def closed_after(day: date, following: date | None) -> list[Day]:
    """The days after a day that does not trade that the next trading day passes over."""
    if following is None:
        return []
    return [Day(day + timedelta(days=n), False) for n in range(1, (following - day).days)]


def following_line(day: date, following: date) -> str:
    passed = ", ".join(f"{d.label} ({d.why})" for d in closed_after(day, following))
    return f"next trading day: {Day(following, True).label}" + (f", after {passed}" if passed else "")


def step(direction: Literal["prev", "next"]) -> Command:
    def command(args: argparse.Namespace) -> int:
        start = args.date if args.inclusive else args.date + timedelta(days=1 if direction == "next" else -1)
        found = rolled(start, direction)
        span = min(start, found), max(start, found)
        Output(args.format).day(Day(found, True), span=span)
        return fail_safe(status.ANSWERED, *span, form=args.format)

    return command


def add(args: argparse.Namespace) -> int:
    # Counted from DATE itself: the N-th trading day after it, or before it for a negative N.
    with readable():
        found = trading_days.offset(args.date, args.n, "prev" if args.n > 0 else "next")
    span = min(args.date, found.date()), max(args.date, found.date())
    Output(args.format).day(Day(found.date(), True), span=span)
    return fail_safe(status.ANSWERED, *span, form=args.format)


def holidays(args: argparse.Namespace) -> int:
    if len(args.span) > 2:
        raise UsageError(f"unrecognized arguments: {' '.join(args.span[2:])}")
    if len(args.span) == 2:
        first, last = in_order(*(converted(parse_date, text, name) for text, name in zip(args.span, ("FROM", "TO"))))
    else:
        year = converted(parse_year, args.span[0], "YEAR") if args.span else today().year
        first, last = date(year, 1, 1), date(year, 12, 31)
    found = sorted(holidays_between(first, last))
    Output(args.format).days(Day(d, False) for d in found if args.weekends or d.weekday() < 5)
    say_unsure(args.format, first, last)
    years = stored_years()
    if not is_covered(first, last, years):
        if not_stored(first, last) is None:  # the days after it all lie in the provisional year
            unknown = "the holidays after it are those expected, provisionally, until the exchange's list is stored"
        elif first.year == last.year:
            unknown = f"{first.year} is not stored, so its holidays are unknown"
        else:
            expected = ", but for those expected in the year ahead" if least_sure(first, last) else ""
            unknown = f"the holidays of days outside it are unknown{expected}"
        warnings.warn(StoredYearsNote(f"tradecal: note: the stored calendar covers {years_text(years)}; {unknown} "
                                      "(tradecal refresh adds a newer year once the exchange publishes it)"))
    return status.ANSWERED


def days(args: argparse.Namespace) -> int:
    first, last = in_order(args.first, args.last)
    if args.count:
        with readable():
            count = trading_days.count(first, last)
        covered = is_covered(first, last, stored_years())
        Output(args.format).value({"count": count, "covered": covered,
                                   "provisional": least_sure_class(first, last)}, str(count))
    else:
        Output(args.format).days(Day(d, True) for d in trading_days_between(first, last))
    return fail_safe(status.ANSWERED, first, last, form=args.format)


def moved(found: list[date], weekday: str) -> Iterator[Day]:
    """Each day found with the weekday it stands in for: the first one on or
    after it, and the next week's for a day that stands in for two."""
    target = WEEKDAYS.index(weekday)
    seen: Counter[date] = Counter()
    for day in found:
        origin = day + timedelta(days=(target - day.weekday()) % 7 + 7 * seen[day])
        seen[day] += 1
        yield Day(day, True, None if origin == day else Day(origin, is_trading(origin)))


def plain(found: list[date], first: date, last: date) -> Iterator[Day]:
    closed = holidays_between(first, last)
    return (Day(day, day not in closed) for day in found)


def weekdays(args: argparse.Namespace) -> int:
    first, last = in_order(args.first, args.last)
    # as the core's filtered form: the days up to six beyond the range, each
    # moved back, those that land in the range kept
    end = last if args.unmoved else last + timedelta(days=6)
    found = dates_of(answered(tradecal.get_weekdays(first, end, args.weekday, filtered=False)))
    if not args.unmoved and found:
        found = [d for d in rolled_back(found) if first <= d <= last]
    days = plain(found, first, last) if args.unmoved else moved(found, args.weekday)
    Output(args.format, with_moved=True).days(days)
    say_unsure(args.format, first, end)
    return status.ANSWERED


def last(args: argparse.Namespace) -> int:
    year, month = args.month or (today().year, today().month)
    first = date(year, month, 1)
    weekday = answered(tradecal.month_last_weekday(first, args.weekday, filtered=False)).date()
    if args.unmoved:
        day = Day(weekday, is_trading(weekday))
    else:
        found = rolled(weekday, "prev")
        day = Day(found, True, None if found == weekday else Day(weekday, False))
    Output(args.format, with_moved=True).day(day, span=(day.day, weekday))
    say_unsure(args.format, day.day, weekday)
    return status.ANSWERED


def say_unsure(form: str, first: date, last: date) -> None:
    """The provisional line of a listing that rests on the days from first to last."""
    if form == "text":
        for line in unsure_lines(first, last, weekends=False):
            print(line)


def register(commands: Commands) -> None:
    sub = commands.add("check", check, "Does the exchange trade on DATE? Exit status 0 if so, 1 if not, 4 if DATE "
                       "is outside the stored years (answered provisionally in the year ahead, else from weekends "
                       "alone).",
                       "tradecal check --quiet today && run-my-job")
    date_arg(sub)
    sub.add_argument("-q", "--quiet", action="store_true", help="print nothing; answer by the exit status alone")

    steps: list[tuple[Literal["prev", "next"], str, str]] = [
        ("next", "--on-or-after", "after"),
        ("prev", "--on-or-before", "before"),
    ]
    for direction, flag, word in steps:
        sub = commands.add(
            direction,
            step(direction),
            f"The first trading day strictly {word} DATE. Unlike the workday() function, which "
            f"gives DATE itself when it trades, this never answers DATE; {flag} does.",
            f"tradecal {direction} 08-03-2024",
        )
        date_arg(sub)
        sub.add_argument(flag, dest="inclusive", action="store_true",
                         help="answer DATE itself when it is a trading day (the workday() meaning)")

    sub = commands.add("add", add,
                       "The trading day N trading days after DATE (a negative N goes back; 0 gives DATE when it "
                       "trades, else the next trading day): T+N.",
                       "tradecal add 2 08-03-2024")
    sub.add_argument("n", metavar="N", type=int)
    date_arg(sub)

    sub = commands.add("holidays", holidays, "The exchange's holidays on weekdays, with their names, one a line.",
                       "tradecal holidays 2024", formats=("text", "json", "csv"))
    sub.usage = "tradecal holidays [-h] [--weekends] [--format {text,json,csv}] [YEAR | FROM TO]"
    sub.add_argument("span", nargs="*", metavar="YEAR | FROM TO", help="default: this year")
    sub.add_argument("--weekends", action="store_true",
                     help="add the Saturdays and Sundays without a trading session")

    sub = commands.add("days", days, "The trading days from FROM to TO, both included.",
                       "tradecal days 01-03-2024 31-03-2024 --count", formats=("text", "json", "csv"))
    span_args(sub)
    sub.add_argument("--count", action="store_true", help="print only their number")

    moved_help = "the plain weekdays, not moved back when they do not trade"
    sub = commands.add("weekdays", weekdays,
                       "The days of WEEKDAY from FROM to TO, each that does not trade moved back to the trading "
                       "day before it.",
                       "tradecal weekdays thursday 01-10-2024 31-12-2024", formats=("text", "json", "csv"))
    sub.add_argument("weekday", metavar="WEEKDAY", type=parse_weekday)
    span_args(sub)
    sub.add_argument("--unmoved", action="store_true", help=moved_help)

    sub = commands.add("last", last,
                       "The last WEEKDAY of MONTH, moved back to the trading day before it when it does not "
                       "trade (for the derivatives' expiries, whose weekday changed from era to era, see "
                       "expiry).",
                       "tradecal last tuesday 10-2025")
    sub.add_argument("weekday", metavar="WEEKDAY", type=parse_weekday)
    sub.add_argument("month", metavar="MONTH", type=parse_month, nargs="?", help="default: this month")
    sub.add_argument("--unmoved", action="store_true", help=moved_help)
