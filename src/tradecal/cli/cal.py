"""The cal command: month grids with the marked days named below them."""

from __future__ import annotations

import argparse
import calendar
import os
import sys
from datetime import date, timedelta

from tradecal import monthgrid
from tradecal.cli.answers import Day, holidays_between, is_trading, today, trading_days_between
from tradecal.cli.args import Commands, parse_month_of_year, parse_year
from tradecal.cli.output import Output
from tradecal.cli.sessions import muhurat_days, session_only


def cal(args: argparse.Namespace) -> int:
    now = today()
    year = args.year or now.year
    months = [args.month] if args.month else ([now.month] if not args.year else list(range(1, 13)))
    first = date(year, months[0], 1)
    last = date(year, months[-1], calendar.monthrange(year, months[-1])[1])
    closed = holidays_between(first, last)
    sessions = [d for d in trading_days_between(first, last) if d.weekday() >= 5]
    if args.format != "text":
        every = (first + timedelta(days=n) for n in range((last - first).days + 1))
        Output(args.format).days(Day(d, d not in closed) for d in every)
        return 0
    muhurat = muhurat_days(first, last)
    marked = [Day(d, False) for d in closed if d.weekday() < 5] + [Day(d, True) for d in sessions]
    marked += [Day(d, True) for d in muhurat if d.weekday() < 5]
    marks = {d.day: monthgrid.SESSION if d.trading else monthgrid.HOLIDAY for d in marked}
    marks.update(dict.fromkeys(muhurat, monthgrid.MUHURAT))
    for line in monthgrid.grid(year, months, marks, now, use_colour(args.color)):
        print(line)
    print()
    print(monthgrid.KEY)
    for d in sorted(marked, key=lambda d: d.day):
        name = d.name or (session_only(d.day) if d.day in muhurat else None)
        print(f"{marks[d.day]} {d.label:<20} {name or ''}".rstrip())
    if first <= now <= last:
        print(f"{monthgrid.TODAY} {Day(now, is_trading(now)).label}")
    return 0


def use_colour(choice: str) -> bool:
    if choice != "auto":
        return choice == "always"
    return not os.environ.get("NO_COLOR") and sys.stdout.isatty()


def register(commands: Commands) -> None:
    sub = commands.add("cal", cal,
                       "A month grid with holidays (*), weekend sessions (+), Muhurat sessions (~) and today (>) "
                       "marked, and their names below; a whole year when MONTH is omitted, this month when YEAR "
                       "is too. Colour on a terminal unless NO_COLOR is set.",
                       "tradecal cal 2024 3", formats=("text", "json", "csv"))
    sub.add_argument("year", metavar="YEAR", type=parse_year, nargs="?")
    sub.add_argument("month", metavar="MONTH", type=parse_month_of_year, nargs="?")
    sub.add_argument("--color", choices=("auto", "always", "never"), default="auto",
                     help="colour the marked days (default: auto, on a terminal without NO_COLOR)")
