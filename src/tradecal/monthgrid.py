"""Month grids in the layout of the standard `calendar` module, with the
exchange's holidays, weekend sessions, Muhurat sessions, the trading days
without settlement and today marked."""

from __future__ import annotations

import calendar
from datetime import date
from itertools import zip_longest

HOLIDAY, SESSION, MUHURAT, NO_SETTLEMENT, TODAY = "*", "+", "~", "#", ">"
CELL = 4  # today's mark, two digits, the day's mark
WIDTH = 7 * CELL
GAP = "  "
MOST_MONTHS_PER_ROW = 3
KEY = (f"{HOLIDAY} holiday   {SESSION} weekend session   {MUHURAT} Muhurat session   {NO_SETTLEMENT} no settlement   "
       f"{TODAY} today")

# ANSI colours of a marked day on a terminal
COLOURS = {HOLIDAY: "\x1b[1;31m", SESSION: "\x1b[1;32m", MUHURAT: "\x1b[1;33m", NO_SETTLEMENT: "\x1b[1;36m"}
REVERSE, RESET = "\x1b[7m", "\x1b[0m"


def month_lines(year: int, month: int, marks: dict[date, str], today: date, colour: bool) -> list[str]:
    """One month: its title, the weekday header and a line per week, each WIDTH wide."""
    lines = [f"{calendar.month_name[month]} {year}".center(WIDTH)]
    lines.append("".join(f" {calendar.day_abbr[i][:2]} " for i in calendar.Calendar().iterweekdays()))
    for week in calendar.Calendar().monthdayscalendar(year, month):
        lines.append("".join(cell(date(year, month, n), marks, today, colour) if n else " " * CELL for n in week))
    return lines


def cell(day: date, marks: dict[date, str], today: date, colour: bool) -> str:
    mark = marks.get(day, " ")
    digits = f"{day.day:>2}"
    if colour:
        style = COLOURS.get(mark, "") + (REVERSE if day == today else "")
        if style:
            digits = f"{style}{digits}{RESET}"
    return f"{TODAY if day == today else ' '}{digits}{mark}"


def grid(year: int, months: list[int], marks: dict[date, str], today: date, colour: bool, columns: int) -> list[str]:
    """The months side by side, as many to a row as fit in columns (one at
    least, three at most), trailing blanks removed."""
    per_row = max(1, min(MOST_MONTHS_PER_ROW, (columns + len(GAP)) // (WIDTH + len(GAP))))
    out: list[str] = []
    if len(months) > 1:
        out += [str(year).center(per_row * WIDTH + (per_row - 1) * len(GAP)).rstrip(), ""]
    for first in range(0, len(months), per_row):
        blocks = [month_lines(year, m, marks, today, colour) for m in months[first : first + per_row]]
        for row in zip_longest(*blocks, fillvalue=" " * WIDTH):
            out.append(GAP.join(row).rstrip())
        out.append("")
    return out[:-1]
