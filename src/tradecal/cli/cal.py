"""The cal command: month grids with the marked days named below them."""

from __future__ import annotations

import argparse
import calendar
import os
import shutil
import sys
import textwrap
from datetime import date, timedelta

from tradecal import monthgrid
from tradecal.settlement import settlement_holidays
from tradecal.cli import status
from tradecal.cli.answers import Day, holidays_between, is_trading, trading_days_between
from tradecal.cli.dates import today
from tradecal.cli.args import YEAR, Commands, converted, parse_month_of_year, parse_year
from tradecal.cli.output import Output, unsure_lines
from tradecal.cli.sessions import muhurat_days, session_only

NARROWEST_NAME = 20


def year_and_months(texts: list[str]) -> tuple[int, list[int]]:
    """YEAR [MONTH], or MONTH YEAR where MONTH cannot be a year: this month,
    a year's twelve, or one month."""
    if len(texts) > 2:
        raise status.UsageError(f"unrecognized arguments: {' '.join(texts[2:])}")
    now = today()
    if not texts:
        return now.year, [now.month]
    if len(texts) == 2 and not YEAR.fullmatch(texts[0]) and YEAR.fullmatch(texts[1]):
        texts = texts[::-1]
    year = converted(parse_year, texts[0], "YEAR")
    if len(texts) == 1:
        return year, list(range(1, 13))
    return year, [converted(parse_month_of_year, texts[1], "MONTH")]


def cal(args: argparse.Namespace) -> int:
    year, months = year_and_months(args.span)
    now = today()
    first = date(year, months[0], 1)
    last = date(year, months[-1], calendar.monthrange(year, months[-1])[1])
    closed = holidays_between(first, last)
    sessions = [d for d in trading_days_between(first, last) if d.weekday() >= 5]
    if args.format != "text":
        every = (first + timedelta(days=n) for n in range((last - first).days + 1))
        Output(args.format).days(Day(d, d not in closed) for d in every)
        return status.ANSWERED
    muhurat = muhurat_days(first, last)
    unsettled = {h.day: f"settlement holiday: {h.name}" for h in settlement_holidays(first, last) if h.day not in muhurat}
    marked = [Day(d, False) for d in closed if d.weekday() < 5] + [Day(d, True) for d in sessions]
    marked += [Day(d, True) for d in [*muhurat, *unsettled] if d.weekday() < 5]
    marks = {d.day: monthgrid.SESSION if d.trading else monthgrid.HOLIDAY for d in marked}
    marks.update(dict.fromkeys(muhurat, monthgrid.MUHURAT))
    marks.update(dict.fromkeys(unsettled, monthgrid.NO_SETTLEMENT))
    columns = shutil.get_terminal_size().columns
    for line in monthgrid.grid(year, months, marks, now, use_colour(args.color), columns):
        print(line)
    print()
    print(monthgrid.KEY)
    for d in sorted(marked, key=lambda d: d.day):
        name = d.name or (session_only(d.day) if d.day in muhurat else unsettled.get(d.day))
        print(legend_line(f"{marks[d.day]} {d.label:<20} ", d.flagged(name or ""), columns))
    if first <= now <= last:
        print(f"{monthgrid.TODAY} {Day(now, is_trading(now)).label}")
    for line in unsure_lines(first, last, weekends=False):
        print(line)
    return status.ANSWERED


def legend_line(head: str, name: str, columns: int) -> str:
    """A marked day and its name, the name wrapped at word boundaries to the
    width and its further lines under its first."""
    width = max(NARROWEST_NAME, columns - len(head))
    lines = textwrap.wrap(name, width, break_long_words=False, break_on_hyphens=False) or [""]
    return "\n".join([(head + lines[0]).rstrip()] + [" " * len(head) + line for line in lines[1:]])


def use_colour(choice: str) -> bool:
    if choice != "auto":
        return choice == "always"
    return not os.environ.get("NO_COLOR") and os.environ.get("TERM") != "dumb" and sys.stdout.isatty()


def register(commands: Commands) -> None:
    sub = commands.add("cal", cal,
                       "A month grid with holidays (*), weekend sessions (+), Muhurat sessions (~), trading days "
                       "without settlement (#) and today (>) marked, and their names below; a whole year when MONTH "
                       "is omitted, this month when YEAR is too. Colour on a terminal unless NO_COLOR is set or TERM "
                       "is dumb.",
                       "tradecal cal 2024 3", formats=("text", "json", "csv"))
    sub.usage = ("tradecal cal [-h] [--format {text,json,csv}] [--color {auto,always,never}] "
                 "[YEAR [MONTH] | MONTH YEAR]")
    sub.add_argument("span", nargs="*", metavar="YEAR [MONTH] | MONTH YEAR",
                     help="default: this month; MONTH is 1-12 or a name such as october")
    sub.add_argument("--color", choices=("auto", "always", "never"), default="auto",
                     help="colour the marked days (default: auto, on a terminal without NO_COLOR, TERM not dumb)")
