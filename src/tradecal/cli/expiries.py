"""The expiry command: the expiries of a product's derivatives in a month, a
year or next, each with every day it passed over and why."""

from __future__ import annotations

import argparse
import calendar
import re
from datetime import date, datetime
from typing import Any

from tradecal import expiries, hours
from tradecal.cli import status
from tradecal.cli.answers import Day, is_covered, is_trading, least_sure_class, stored_years
from tradecal.cli.dates import WEEKDAYS, dd_mm_yyyy, today
from tradecal.cli.args import Commands, converted, in_order, parse_date, parse_month, parse_year
from tradecal.cli.output import Output, fail_safe
from tradecal.cli.sessions import INSTANT_FORMS, parse_instant, session_only
from tradecal.cli.status import UsageError

WHEN = "MONTH | YEAR | next [DATE] | symbol TEXT"


def positive(text: str) -> int:
    if text.isdigit() and int(text) >= 1:
        return int(text)
    raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of 1 or more")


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


def span_of(text: str | None) -> tuple[date, date, str]:
    """The days a MONTH or YEAR asks about, and how to name them."""
    if text is not None and re.fullmatch(r"[0-9]{4}", text):
        year = converted(parse_year, text, WHEN)
        return date(year, 1, 1), date(year, 12, 31), f"{year:04}"
    year, month = converted(parse_month, text, WHEN) if text is not None else (today().year, today().month)
    return date(year, month, 1), date(year, month, calendar.monthrange(year, month)[1]), f"{month:02}-{year:04}"


def question(args: argparse.Namespace) -> tuple[date, date, str] | date:
    """What is asked: the days of a MONTH, a YEAR or --from/--to (with how to
    name them), or the day the next expiry is asked from."""
    when = args.when
    spanned = args.first is not None or args.last is not None
    if when[:1] == ["next"]:
        if len(when) > 2:
            raise UsageError(f"argument {WHEN}: next takes one DATE at most, not {' '.join(when[1:])!r}")
        if spanned:
            raise UsageError("argument --from/--to: not allowed with next")
        if args.at and len(when) == 2:
            raise UsageError("argument --at: not allowed with DATE")
        if args.at:
            return hours.india_time(converted(parse_instant, " ".join(args.at), "--at"))
        return converted(parse_date, when[1], "DATE") if len(when) == 2 else today()
    if args.n is not None or args.at:
        raise UsageError(f"argument {'--n' if args.n is not None else '--at'}: only with next")
    if len(when) > 1:
        raise UsageError(f"argument {WHEN}: one MONTH or YEAR, not {' '.join(when)!r}")
    if spanned:
        if when:
            raise UsageError(f"argument --from/--to: not allowed with {when[0]!r}")
        if args.first is None or args.last is None:
            raise UsageError("argument --from/--to: both are needed")
        first, last = in_order(args.first, args.last)
        return first, last, f"from {dd_mm_yyyy(first)} to {dd_mm_yyyy(last)}"
    first, last, name = span_of(when[0] if when else None)
    return first, last, f"in {name}"


def expiry(args: argparse.Namespace) -> int:
    product, cycle = args.product, args.cycle
    try:
        expiries.checked(product, cycle)
    except ValueError as error:
        raise UsageError(str(error)) from None
    if args.when[:1] == ["symbol"]:
        return symbol_of(args)
    asked = question(args)
    if isinstance(asked, date):
        return next_one(args, asked)
    first, last, name = asked
    is_trading(first)  # an unreadable calendar ends here
    found = expiries.expiries(first, last, product, cycle)
    years = stored_years()
    records = [record(e, product, years) for e in found]
    # one record for the monthly expiry of a month; else a list
    single = cycle == "monthly" and re.fullmatch(r"in [0-9]{2}-[0-9]{4}", name)
    if args.format == "json":
        Output(args.format).value(records[0] if single and len(records) == 1 else records, "")
    else:
        for e in found:
            for line in lines(e, cycle == "all"):
                print(line)
        if not found:
            print(none_line(product, cycle, name))
    # the expiries of a span rest on their own days, from each scheduled one back to where it moved
    own = [d for e in found for d in (e.day, e.scheduled)] or [first, last]
    code = status.ANSWERED if found else status.NO_SUCH_EXPIRY
    return fail_safe(code, min(own), max(own), form=args.format, shown=(min(first, *own), max(last, *own)))


def next_one(args: argparse.Namespace, asked: date) -> int:
    """The next (or n-th) expiry on or after a day, or an instant (an expiry
    day's contract expires at the close), with the trading and calendar days
    to it."""
    product, cycle, n = args.product, args.cycle, args.n or 1
    from_day = asked.date() if isinstance(asked, datetime) else asked
    is_trading(from_day)  # an unreadable calendar ends here
    day = expiries.next_expiry(asked, product, cycle, n)
    day = day.date() if isinstance(day, datetime) else day
    # past the close of an expiry day, the n-th expiry counted from the day is the one after
    rolled = day is not None and day != expiries.next_expiry(from_day, product, cycle, n)
    found = expiries.expiries(day, day, product, cycle)[:1] if day is not None else []
    years = stored_years()
    last = found[0].day if found else from_day
    answer = {
        "from": from_day.isoformat(),
        "product": product,
        "cycle": cycle,
        "n": n,
        "expiry": record(found[0], product, years) if found else None,
        "trading_days_to": expiries.days_to_expiry(from_day, product, cycle, n + rolled) if found else None,
        "calendar_days_to": (last - from_day).days if found else None,
        "covered": is_covered(from_day, max([last, *(e.scheduled for e in found)]), years),
        "provisional": least_sure_class(from_day, last),
    }
    if args.format == "json":
        Output(args.format).value(answer, "")
    elif found:
        for line in lines(found[0], cycle == "all"):
            print(line)
    else:
        which = "" if n == 1 else f"{expiries.ordinal(n)} "
        print(none_line(product, cycle, f"on or after {dd_mm_yyyy(from_day)}", which))
    # the next one rests on every day from the day asked about to its scheduled day
    depends = [from_day] + [d for e in found for d in (e.day, e.scheduled)]
    code = status.ANSWERED if found else status.NO_SUCH_EXPIRY
    return fail_safe(code, min(depends), max(depends), form=args.format)


def symbol_of(args: argparse.Namespace) -> int:
    """What a trading symbol names: its product's contract and its expiry."""
    if len(args.when) != 2:
        raise UsageError(f"argument {WHEN}: symbol takes one TEXT, not {' '.join(args.when[1:])!r}")
    try:
        found = expiries.parse_symbol(args.when[1])
    except ValueError as error:
        raise UsageError(str(error)) from None
    if args.format == "json":
        Output(args.format).value({"symbol": args.when[1].strip().upper(), "product": found.product,
                                   "expiry": found.expiry.isoformat(), "weekday": WEEKDAYS[found.expiry.weekday()],
                                   "kind": found.kind, "strike": found.strike, "right": found.right,
                                   "cycle": found.cycle}, "")
    else:
        contract = "future" if found.kind == "future" else f"option, strike {found.strike} {found.right}"
        print(f"{found.product} {found.cycle} {contract}, expiring {label(found.expiry)}")
    return fail_safe(status.ANSWERED, found.expiry, form=args.format)


def none_line(product: str, cycle: str, name: str, which: str = "") -> str:
    return (f"no {which}{product} {'' if cycle == 'all' else cycle + ' '}expiry {name} "
            f"({product}'s: {expiries.dates_text(product, expiries.checked(product, cycle))})")


def register(commands: Commands) -> None:
    sub = commands.add("expiry", expiry,
                       "The expiries of a product's derivatives (NIFTY's monthly unless told) in MONTH, in YEAR, "
                       "from FROM to TO, or next (the N-th on or after today or DATE, with the trading and calendar "
                       "days to it in JSON): each moved back to the previous day that trades a regular session when "
                       "its day does not, with every day it passed over and why. Exit status 1 if there is no such "
                       "expiry, 4 if an answer depends on a day outside the stored years. symbol TEXT: the contract "
                       "and expiry a trading symbol names.",
                       "tradecal expiry 10-2025 --product BANKNIFTY --all")
    sub.usage = (f"tradecal expiry [-h] [--format {{text,json}}] [--product PRODUCT] [--weekly | --all] "
                 f"[--n N] [--at TIME] [--from FROM --to TO] [{WHEN}]")
    sub.add_argument("when", metavar=WHEN, nargs="*",
                     help="default: this month; next: from today, or from DATE (exit status 1 if there is "
                          "none); symbol: what a trading symbol such as NIFTY2431422000CE names")
    sub.add_argument("--from", dest="first", metavar="FROM", type=parse_date, help="the expiries from FROM ...")
    sub.add_argument("--to", dest="last", metavar="TO", type=parse_date, help="... to TO, both included")
    sub.add_argument("--at", nargs="+", metavar="TIME",
                     help=f"with next, instead of DATE: an instant ({INSTANT_FORMS}); an expiry day's contract "
                          "expires at the close of its derivatives market")
    sub.add_argument("--n", type=positive, metavar="N",
                     help="with next: the N-th expiry on or after the day (1 the near contract's, 2 the next's, "
                          "3 the far's)")
    sub.add_argument("--product", type=str.upper, choices=expiries.products(), default="NIFTY", metavar="PRODUCT",
                     help=f"the index, in any case: {', '.join(expiries.products())} (STOCK: NSE's single-stock "
                          "derivatives; SENSEX, BANKEX: BSE's); default: NIFTY")
    cycles = sub.add_mutually_exclusive_group()
    cycles.add_argument("--weekly", dest="cycle", action="store_const", const="weekly", default="monthly",
                        help="the weekly contracts")
    cycles.add_argument("--all", dest="cycle", action="store_const", const="all",
                        help="every day a contract of the product expires")
