"""The expiry command: the expiries of a product's derivatives in a month, a
year or next, each with every day it passed over and why."""

from __future__ import annotations

import argparse
import calendar
import re
from datetime import date
from typing import Any

from tradecal import expiries
from tradecal.cli import status
from tradecal.cli.answers import Day, is_covered, is_trading, least_sure_class, stored_years
from tradecal.cli.dates import WEEKDAYS, dd_mm_yyyy, today
from tradecal.cli.args import Commands, converted, parse_month, parse_year
from tradecal.cli.output import Output, fail_safe
from tradecal.cli.sessions import session_only
from tradecal.cli.status import UsageError

WHEN = "MONTH | YEAR | next"


def why(passed: expiries.Passed) -> str:
    """Why an expiry passed over a day: its holiday, or the short session it held."""
    if passed.why == "closed":
        return Day(passed.day, False).why
    return session_only(passed.day) or ""


def label(day: date) -> str:
    return f"{dd_mm_yyyy(day)} {WEEKDAYS[day.weekday()]}"


def noted(passed: tuple[expiries.Passed, ...]) -> list[expiries.Passed]:
    """The days worth telling: all but plain weekends (never the scheduled day, a weekday)."""
    return [p for p in passed if not (p.why == "closed" and p.day.weekday() >= 5 and why(p) == "weekend")]


def lines(found: expiries.Expiry, with_cycle: bool) -> list[str]:
    """An expiry's line, then one for every further day it passed over and for a re-dating."""
    head = f"{label(found.day):<20}" + (f" {found.cycle:<8}" if with_cycle else "")
    notes = []
    told = noted(found.passed)
    if told:
        first = told[0]
        notes.append(f"moved back from {label(found.scheduled)}" + (f" ({why(first)})" if why(first) else ""))
        notes += [f"passing over {label(p.day)}" + (f" ({why(p)})" if why(p) else "") for p in told[1:]]
    if found.redated_from is not None:
        notes.append(f"re-dated from {label(found.redated_from)} when the expiry weekday changed")
    if not notes:
        return [head.rstrip()]
    indent = " " * (len(head) + 1)
    return [f"{head} {notes[0]}"] + [indent + note for note in notes[1:]]


def record(found: expiries.Expiry, product: str, years: tuple[int, int | None]) -> dict[str, Any]:
    return {
        "date": found.day.isoformat(),
        "weekday": WEEKDAYS[found.day.weekday()],
        "product": product,
        "cycle": found.cycle,
        "scheduled": found.scheduled.isoformat(),
        "moved_from": found.scheduled.isoformat() if found.moved else None,
        "passed": [{"date": p.day.isoformat(), "weekday": WEEKDAYS[p.day.weekday()], "why": p.why,
                    "name": Day(p.day, p.why != "closed").name} for p in found.passed],
        "redated_from": found.redated_from.isoformat() if found.redated_from else None,
        "covered": found.covered and is_covered(found.day, found.scheduled, years),
        "provisional": found.provisional,
    }


def span_of(text: str | None) -> tuple[date, date, str] | None:
    """The days a MONTH or YEAR asks about, and how to name them; None for next."""
    if text == "next":
        return None
    if text is not None and re.fullmatch(r"[0-9]{4}", text):
        year = converted(parse_year, text, WHEN)
        return date(year, 1, 1), date(year, 12, 31), f"{year:04}"
    year, month = converted(parse_month, text, WHEN) if text is not None else (today().year, today().month)
    return date(year, month, 1), date(year, month, calendar.monthrange(year, month)[1]), f"{month:02}-{year:04}"


def expiry(args: argparse.Namespace) -> int:
    product, cycle = args.product, args.cycle
    try:
        expiries.checked(product, cycle)
    except ValueError as error:
        raise UsageError(str(error)) from None
    asked = span_of(args.when)
    from_day = today()
    is_trading(from_day if asked is None else asked[0])  # an unreadable calendar ends here
    if asked is None:
        day = expiries.next_expiry(from_day, product, cycle)
        found = expiries.expiries(day, day, product, cycle) if day is not None else []
        first, last, name = from_day, (found[-1].day if found else from_day), "on or after today"
    else:
        first, last, name = asked
        found = expiries.expiries(first, last, product, cycle)
        name = f"in {name}"
    years = stored_years()
    records = [record(e, product, years) for e in found]
    if asked is None:
        for r in records:
            r["trading_days_to"] = expiries.days_to_expiry(from_day, product, cycle)
            r["covered"] = r["covered"] and is_covered(from_day, found[-1].day, years)
            r["provisional"] = least_sure_class(from_day, found[-1].day)
    # one record for next, or for the monthly expiry of a month; else a list
    single = asked is None or (cycle == "monthly" and "-" in name)
    if args.format == "json":
        Output(args.format).value(records[0] if single and len(records) == 1 else records, "")
    else:
        for e in found:
            for line in lines(e, cycle == "all"):
                print(line)
        if not found:
            print(f"no {product} {'' if cycle == 'all' else cycle + ' '}expiry {name} "
                  f"({product}'s: {expiries.dates_text(product, expiries.checked(product, cycle))})")
    # the expiries of a month or year rest on their own days, from each
    # scheduled one back to where it moved; the next one on every day from today
    own = [d for e in found for d in (e.day, e.scheduled)]
    depends = own if asked is not None and own else [first, last] + own
    shown = min(first, *depends), max(last, *depends)
    return fail_safe(status.ANSWERED, min(depends), max(depends), form=args.format, shown=shown)


def register(commands: Commands) -> None:
    sub = commands.add("expiry", expiry,
                       "The expiries of a product's derivatives (NIFTY's monthly unless told) in MONTH, in YEAR, or "
                       "next: each moved back to the previous day that trades a regular session when its day does "
                       "not, with every day it passed over and why. Exit status 4 if an answer depends on a day "
                       "outside the stored years.",
                       "tradecal expiry 10-2025 --product BANKNIFTY --all")
    sub.usage = (f"tradecal expiry [-h] [--format {{text,json}}] [--product PRODUCT] [--weekly | --all] "
                 f"[{WHEN}]")
    sub.add_argument("when", metavar=WHEN, nargs="?", help="default: this month")
    sub.add_argument("--product", type=str.upper, choices=expiries.products(), default="NIFTY",
                     help="the index (or STOCK: single-stock derivatives); default: NIFTY")
    cycles = sub.add_mutually_exclusive_group()
    cycles.add_argument("--weekly", dest="cycle", action="store_const", const="weekly", default="monthly",
                        help="the weekly contracts")
    cycles.add_argument("--all", dest="cycle", action="store_const", const="all",
                        help="every day a contract of the product expires")
