"""The tradecal command line: trading days, holidays and month grids of the
NSE calendar from a shell, and the console dialogues that keep it current."""

from __future__ import annotations

import argparse
import calendar
import csv
import json
import os
import re
import sys
import textwrap
import warnings
from collections import Counter
from dataclasses import dataclass
from datetime import date, datetime, timedelta, timezone
from importlib.metadata import PackageNotFoundError, version
from pathlib import Path
from typing import Any, Callable, Iterable, Iterator, Literal, NoReturn, TypeVar

import tradecal
from tradecal import facts, monthgrid

# India has kept UTC+05:30 without daylight saving since 1945.
INDIA = timezone(timedelta(hours=5, minutes=30), "IST")
FIRST_STORED_YEAR = 2010
COVERAGE_WARNING = "Outside of NSE Holidays range. Calculations are based only on weekend dates."
KEY_VARIABLE = "TRADECAL_FERNET_KEY"

# exit statuses besides 0 and argparse's 2
HOLIDAY_STATUS = 1
FAILED_STATUS = 1
UNREADABLE_STATUS = 3

DATE_FORMS = "dd-mm-yyyy, yyyy-mm-dd, today, tomorrow or yesterday"
DAY_MONTH_YEAR = re.compile(r"([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})")
YEAR_MONTH_DAY = re.compile(r"([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})")
MONTH_YEAR = re.compile(r"([0-9]{1,2})-([0-9]{4})")
YEAR_MONTH = re.compile(r"([0-9]{4})-([0-9]{1,2})")
YEAR = re.compile(r"[0-9]{4}")
WORD_OFFSETS = {"today": 0, "tomorrow": 1, "yesterday": -1}
WEEKDAYS = list(calendar.day_name)


Command = Callable[[argparse.Namespace], int]


class UsageError(Exception):
    """Input that passed argparse but cannot be answered: one line, exit status 2."""


class Unreadable(Exception):
    """The core could not answer: its stored lists cannot be read."""


def today() -> date:
    return datetime.now(INDIA).date()


# ---- argument types ----------------------------------------------------------


def parse_date(text: str) -> date:
    word = WORD_OFFSETS.get(text.lower())
    if word is not None:
        return today() + timedelta(days=word)
    for pattern, order in ((DAY_MONTH_YEAR, (2, 1, 0)), (YEAR_MONTH_DAY, (0, 1, 2))):
        match = pattern.fullmatch(text)
        if match:
            year, month, day = (int(match.group(i + 1)) for i in order)
            try:
                return date(year, month, day)
            except ValueError as e:
                raise argparse.ArgumentTypeError(f"{text!r} is not a date: {e}") from None
    raise argparse.ArgumentTypeError(f"{text!r} is not a date ({DATE_FORMS})")


def parse_month(text: str) -> tuple[int, int]:
    """mm-yyyy or yyyy-mm, as (year, month)."""
    for pattern, (year_at, month_at) in ((MONTH_YEAR, (2, 1)), (YEAR_MONTH, (1, 2))):
        match = pattern.fullmatch(text)
        if match:
            year, month = int(match.group(year_at)), int(match.group(month_at))
            if 1 <= month <= 12 and year >= 1:
                return year, month
            break
    raise argparse.ArgumentTypeError(f"{text!r} is not a month (mm-yyyy or yyyy-mm)")


def parse_year(text: str) -> int:
    if YEAR.fullmatch(text) and int(text) >= 1:
        return int(text)
    raise argparse.ArgumentTypeError(f"{text!r} is not a year (yyyy)")


def parse_month_of_year(text: str) -> int:
    """1 to 12, or an English month name or its first three letters."""
    if text.isdigit() and 1 <= int(text) <= 12:
        return int(text)
    lowered = text.lower()
    for number in range(1, 13):
        if lowered in (calendar.month_name[number].lower(), calendar.month_abbr[number].lower()):
            return number
    raise argparse.ArgumentTypeError(f"{text!r} is not a month (1-12 or a name such as october)")


def parse_weekday(text: str) -> str:
    """A full English weekday name or its first three letters, as the full name."""
    lowered = text.lower()
    for name in WEEKDAYS:
        if lowered in (name.lower(), name[:3].lower()):
            return name
    raise argparse.ArgumentTypeError(f"{text!r} is not a weekday (monday ... sunday, or mon ... sun)")


# ---- days and what is said about them ------------------------------------------


@dataclass(frozen=True)
class Day:
    day: date
    trading: bool
    moved_from: Day | None = None

    @property
    def weekend(self) -> bool:
        return self.day.weekday() >= 5

    @property
    def reason(self) -> str | None:
        if self.trading:
            return "session" if self.weekend else None
        return "weekend" if self.weekend else "holiday"

    @property
    def name(self) -> str | None:
        # Only the shipped facts name a day, and only as what the calendar now says it is.
        if self.reason == "holiday":
            return facts.holiday_name(self.day)
        if self.reason == "session":
            return facts.session_name(self.day)
        return None

    @property
    def label(self) -> str:
        return f"{dd_mm_yyyy(self.day)} {WEEKDAYS[self.day.weekday()]}"

    @property
    def why(self) -> str:
        """Why the day trades or not, when it is not a plain weekday."""
        reason = {"holiday": "holiday", "weekend": "weekend", "session": "weekend session"}.get(self.reason or "", "")
        return f"{reason}: {self.name}" if self.name else reason

    def line(self) -> str:
        notes = [self.why] if self.why else []
        if self.moved_from:
            notes.append(f"moved back from {self.moved_from.label} ({self.moved_from.why})")
        return f"{self.label:<20} {', '.join(notes)}".rstrip()

    def record(self, with_moved: bool) -> dict[str, Any]:
        out = {
            "date": self.day.isoformat(),
            "weekday": WEEKDAYS[self.day.weekday()],
            "trading": self.trading,
            "reason": self.reason,
            "name": self.name,
        }
        if with_moved:
            out["moved_from"] = self.moved_from.day.isoformat() if self.moved_from else None
        return out


T = TypeVar("T")


def answered(result: T | None) -> T:
    """A core answer; its None means an unreadable store, or a search that ran
    off the calendar's ends."""
    if result is None:
        if tradecal.isHoliday(date(FIRST_STORED_YEAR, 1, 1)) is None:
            raise Unreadable
        raise OverflowError
    return result


def dd_mm_yyyy(day: date) -> str:
    # strftime's %Y drops the leading zeros of years before 1000
    return f"{day.day:02}-{day.month:02}-{day.year:04}"


def dates_of(values: Iterable[datetime]) -> list[date]:
    return [value.date() for value in values]


def holidays_between(first: date, last: date) -> set[date]:
    return set(dates_of(answered(tradecal.get_holidays_list(first, last))))


def trading_days_between(first: date, last: date) -> list[date]:
    return dates_of(answered(tradecal.get_workdays_list(first, last)))


def is_trading(day: date) -> bool:
    return not answered(tradecal.isHoliday(day))


# ---- output --------------------------------------------------------------------


FIELDS = ["date", "weekday", "trading", "reason", "name"]


class Output:
    def __init__(self, form: str, with_moved: bool = False):
        self.form = form
        self.with_moved = with_moved

    def day(self, day: Day, text: str | None = None) -> None:
        if self.form == "json":
            print(json.dumps(day.record(self.with_moved)))
        else:
            print(text if text is not None else day.line())

    def days(self, days: Iterable[Day]) -> None:
        if self.form == "json":
            print(json.dumps([d.record(self.with_moved) for d in days], indent=1))
        elif self.form == "csv":
            rows = [d.record(self.with_moved) for d in days]
            writer = csv.DictWriter(sys.stdout, FIELDS + ["moved_from"] * self.with_moved, lineterminator="\n")
            writer.writeheader()
            for row in rows:
                writer.writerow({k: csv_value(v) for k, v in row.items()})
        else:
            for d in days:
                print(d.line())

    def value(self, value: object, text: str) -> None:
        print(json.dumps(value, indent=1) if self.form == "json" else text)


def csv_value(value: object) -> object:
    if isinstance(value, bool):
        return "true" if value else "false"
    return "" if value is None else value


# ---- commands ------------------------------------------------------------------


def check(args: argparse.Namespace) -> int:
    from tradecal.cli_sessions import session_only, session_record

    day = Day(args.date, is_trading(args.date))
    verdict = "trading day" if day.trading else "no trading"
    only = session_only(day.day) if day.trading else None
    if only:
        verdict += f": {only}"
    if args.quiet:
        pass
    elif args.format == "json":
        print(json.dumps({**day.record(False), **session_record(day.day)}))
    else:
        print(f"{day.label}: {verdict}" + (f" ({day.why})" if day.why else ""))
    return 0 if day.trading else HOLIDAY_STATUS


def step(direction: Literal["prev", "next"]) -> Command:
    def command(args: argparse.Namespace) -> int:
        start = args.date if args.inclusive else args.date + timedelta(days=1 if direction == "next" else -1)
        found = answered(tradecal.workday(start, direction)).date()
        Output(args.format).day(Day(found, True))
        return 0

    return command


def span_of(args: argparse.Namespace) -> tuple[date, date]:
    """The FROM TO arguments, in order."""
    if args.first > args.last:
        raise UsageError(f"argument TO: {dd_mm_yyyy(args.last)} is before FROM {dd_mm_yyyy(args.first)}")
    return args.first, args.last


def converted(parse: Callable[[str], T], text: str, name: str) -> T:
    try:
        return parse(text)
    except argparse.ArgumentTypeError as e:
        raise UsageError(f"argument {name}: {e}") from None


def holidays(args: argparse.Namespace) -> int:
    if len(args.span) > 2:
        raise UsageError(f"unrecognized arguments: {' '.join(args.span[2:])}")
    if len(args.span) == 2:
        args.first, args.last = (converted(parse_date, text, name) for text, name in zip(args.span, ("FROM", "TO")))
        first, last = span_of(args)
    else:
        year = converted(parse_year, args.span[0], "YEAR") if args.span else today().year
        first, last = date(year, 1, 1), date(year, 12, 31)
    found = sorted(holidays_between(first, last))
    Output(args.format).days(Day(d, False) for d in found if args.weekends or d.weekday() < 5)
    return 0


def days(args: argparse.Namespace) -> int:
    found = trading_days_between(*span_of(args))
    if args.count:
        Output(args.format).value({"count": len(found)}, str(len(found)))
    else:
        Output(args.format).days(Day(d, True) for d in found)
    return 0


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
    first, last = span_of(args)
    found = dates_of(answered(tradecal.get_weekdays(first, last, args.weekday, filtered=not args.unmoved)))
    days = plain(found, first, last) if args.unmoved else moved(found, args.weekday)
    Output(args.format, with_moved=True).days(days)
    return 0


def last(args: argparse.Namespace) -> int:
    year, month = args.month or (today().year, today().month)
    first = date(year, month, 1)
    weekday = answered(tradecal.month_last_weekday(first, args.weekday, filtered=False)).date()
    if args.unmoved:
        day = Day(weekday, is_trading(weekday))
    else:
        found = answered(tradecal.month_last_weekday(first, args.weekday)).date()
        day = Day(found, True, None if found == weekday else Day(weekday, False))
    Output(args.format, with_moved=True).day(day)
    return 0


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
    from tradecal.cli_sessions import muhurat_days, session_only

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


def latest_stored_year() -> int | None:
    """The last year the stored holidays cover, found from the core's own
    coverage warning (the covered years run without a gap from 2010)."""

    def covered(year: int) -> bool:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            answer = tradecal.isHoliday(date(year, 1, 1))
        return answer is not None and not any(is_coverage_warning(w) for w in caught)

    if not covered(FIRST_STORED_YEAR):
        return None
    low, high = FIRST_STORED_YEAR, date.max.year
    if covered(high):
        return high
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (middle, high) if covered(middle) else (low, middle)
    return low


def info(args: argparse.Namespace) -> int:
    latest = latest_stored_year()
    if latest is None:
        years = holiday_count = session_count = None
    else:
        years = [FIRST_STORED_YEAR, latest]
        first, last = date(FIRST_STORED_YEAR, 1, 1), date(latest, 12, 31)
        holiday_count = sum(1 for d in holidays_between(first, last) if d.weekday() < 5)
        session_count = sum(1 for d in trading_days_between(first, last) if d.weekday() >= 5)
    data_dir = Path(os.path.dirname(tradecal.tradecal.__file__))
    from_environment = bool(os.environ.get(KEY_VARIABLE))
    # the core reads its key file beside the module's real file
    key_file = None if from_environment else str(Path(str(tradecal.tradecal.__spec__.origin)).parent / "fernet.key")
    data_files = [str(data_dir / "hld.db"), str(data_dir / "exc.db")]
    names = [facts.resource(name) for name in (facts.HOLIDAYS_FILE, facts.SESSIONS_FILE)]
    name_files = [str(n) if n.is_file() else None for n in names]
    report = {
        "version": package_version(),
        "stored_years": years,
        "holidays": holiday_count,
        "weekend_sessions": session_count,
        "data_files": data_files,
        "names": name_files,
        "key": "environment" if from_environment else "key file",
        "key_file": key_file,
    }
    unreadable = "cannot be read"
    lines = [
        ("tradecal", package_version()),
        ("stored years", f"{FIRST_STORED_YEAR}-{latest}" if years else unreadable),
        ("holidays", f"{holiday_count} on weekdays" if years else unreadable),
        ("weekend sessions", session_count if years else unreadable),
        ("data files", data_files[0]),
        ("", data_files[1]),
        ("names", name_files[0] or "(not installed)"),
        ("", name_files[1] or "(not installed)"),
        ("key", f"environment variable {KEY_VARIABLE}" if from_environment else f"key file {key_file}"),
    ]
    Output(args.format).value(report, "\n".join(f"{label:<16} {value}" for label, value in lines))
    return 0 if years else UNREADABLE_STATUS


def refresh(args: argparse.Namespace) -> int:
    tradecal.get_new_holidays(mode="test" if args.dry_run else "normal")
    return 0


def edit(args: argparse.Namespace) -> int:
    try:
        tradecal.update_holiday(args.list)
    except Exception as e:  # the dialogue lets a refused answer or a bad date through
        sys.stdout.flush()
        print(f"{args.prog}: nothing saved: {e}", file=sys.stderr)
        return FAILED_STATUS
    return 0


# ---- the parser ----------------------------------------------------------------


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # one line naming the argument, no usage block
        self.exit(2, f"{self.prog}: error: {message}\n")


def package_version() -> str:
    try:
        return version("tradecal")
    except PackageNotFoundError:
        return "unknown"


def build_parser() -> Parser:
    parser = Parser(
        prog="tradecal",
        description="The NSE India trading calendar: check a day, step to trading days, list holidays, see a month.",
        epilog="DATE is dd-mm-yyyy, yyyy-mm-dd, today, tomorrow or yesterday (India time); "
        "MONTH is mm-yyyy or yyyy-mm. Exit status: 0 answered (check: a trading day), "
        "1 check: no trading (edit: an answer refused), 2 bad input, 3 the stored calendar cannot be read. "
        "Run 'tradecal COMMAND --help' for a command's options and an example.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {package_version()}")
    commands = parser.add_subparsers(title="commands", metavar="COMMAND", required=True)

    def command(
        name: str, func: Command, summary: str, example: str, formats: tuple[str, ...] = ("text", "json")
    ) -> Parser:
        sub = commands.add_parser(
            name,
            help=summary,
            description=textwrap.fill(summary, 79),
            epilog=f"example:\n  {example}",
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.set_defaults(func=func, prog=sub.prog)
        if formats:
            sub.add_argument("--format", choices=formats, default="text", help="output form (default: text)")
        return sub

    def date_arg(sub: Parser) -> None:
        sub.add_argument("date", metavar="DATE", type=parse_date, nargs="?", default="today",
                         help="default: today (India time)")

    def span_args(sub: Parser) -> None:
        sub.add_argument("first", metavar="FROM", type=parse_date)
        sub.add_argument("last", metavar="TO", type=parse_date)

    sub = command("check", check, "Does the exchange trade on DATE? Exit status 0 if so, 1 if not.",
                  "tradecal check --quiet today && run-my-job")
    date_arg(sub)
    sub.add_argument("-q", "--quiet", action="store_true", help="print nothing; answer by the exit status alone")

    steps: list[tuple[Literal["prev", "next"], str, str]] = [
        ("next", "--on-or-after", "after"),
        ("prev", "--on-or-before", "before"),
    ]
    for direction, flag, word in steps:
        sub = command(
            direction,
            step(direction),
            f"The first trading day strictly {word} DATE. Unlike the workday() function, which "
            f"gives DATE itself when it trades, this never answers DATE; {flag} does.",
            f"tradecal {direction} 08-03-2024",
        )
        date_arg(sub)
        sub.add_argument(flag, dest="inclusive", action="store_true",
                         help=f"answer DATE itself when it is a trading day (the workday() meaning)")

    sub = command("holidays", holidays, "The exchange's holidays on weekdays, with their names, one a line.",
                  "tradecal holidays 2024", formats=("text", "json", "csv"))
    sub.usage = "tradecal holidays [-h] [--weekends] [--format {text,json,csv}] [YEAR | FROM TO]"
    sub.add_argument("span", nargs="*", metavar="YEAR | FROM TO", help="default: this year")
    sub.add_argument("--weekends", action="store_true",
                     help="add the Saturdays and Sundays without a trading session")

    sub = command("days", days, "The trading days from FROM to TO, both included.",
                  "tradecal days 01-03-2024 31-03-2024 --count", formats=("text", "json", "csv"))
    span_args(sub)
    sub.add_argument("--count", action="store_true", help="print only their number")

    moved_help = "the plain weekdays, not moved back when they do not trade"
    sub = command("weekdays", weekdays,
                  "The days of WEEKDAY from FROM to TO, each that does not trade moved back to the trading day "
                  "before it.",
                  "tradecal weekdays thursday 01-10-2024 31-12-2024", formats=("text", "json", "csv"))
    sub.add_argument("weekday", metavar="WEEKDAY", type=parse_weekday)
    span_args(sub)
    sub.add_argument("--unmoved", action="store_true", help=moved_help)

    sub = command("last", last,
                  "The last WEEKDAY of MONTH, moved back to the trading day before it when it does not trade "
                  "(the monthly expiry question).",
                  "tradecal last tuesday 10-2025")
    sub.add_argument("weekday", metavar="WEEKDAY", type=parse_weekday)
    sub.add_argument("month", metavar="MONTH", type=parse_month, nargs="?", help="default: this month")
    sub.add_argument("--unmoved", action="store_true", help=moved_help)

    sub = command("cal", cal,
                  "A month grid with holidays (*), weekend sessions (+) and today (>) marked, and their names "
                  "below; a whole year when MONTH is omitted, this month when YEAR is too. Colour on a terminal "
                  "unless NO_COLOR is set.",
                  "tradecal cal 2024 3", formats=("text", "json", "csv"))
    sub.add_argument("year", metavar="YEAR", type=parse_year, nargs="?")
    sub.add_argument("month", metavar="MONTH", type=parse_month_of_year, nargs="?")
    sub.add_argument("--color", choices=("auto", "always", "never"), default="auto",
                     help="colour the marked days (default: auto, on a terminal without NO_COLOR)")

    from tradecal import cli_sessions  # the hours commands, built on this module's helpers

    cli_sessions.register(command)

    command("info", info, "The stored years, the counts of holidays and weekend sessions, where the data files "
            "are and where the key comes from (never the key).", "tradecal info")

    sub = command("refresh", refresh,
                  "Download the exchange's holiday list, show what it holds and, when it is a newer year than "
                  "the stored ones, ask whether to store it.", "tradecal refresh --dry-run", formats=())
    sub.add_argument("--dry-run", action="store_true", help="only show what a refresh would store; ask nothing")

    sub = command("edit", edit, "Modify, add or remove one date of the holidays or of the weekend sessions "
                  "(exceptions), after a confirmation.", "tradecal edit exceptions", formats=())
    sub.add_argument("list", nargs="?", choices=("holidays", "exceptions"), default="holidays",
                     help="default: holidays")
    return parser


# ---- running a command -----------------------------------------------------------


def is_coverage_warning(caught: warnings.WarningMessage) -> bool:
    return caught.category is UserWarning and str(caught.message) == COVERAGE_WARNING


def coverage_note() -> str:
    latest = latest_stored_year()
    stored = f"{FIRST_STORED_YEAR}-{latest}" if latest else f"from {FIRST_STORED_YEAR}"
    return (f"tradecal: note: the stored calendar covers {stored}; days outside it are answered from "
            "weekends alone (tradecal refresh adds a newer year once the exchange publishes it)")


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            status: int = args.func(args)
        sys.stdout.flush()
        for w in caught:
            if not is_coverage_warning(w):
                warnings.showwarning(w.message, w.category, w.filename, w.lineno)
        if any(is_coverage_warning(w) for w in caught):
            print(coverage_note(), file=sys.stderr)
        return status
    except UsageError as e:
        print(f"{args.prog}: error: {e}", file=sys.stderr)
        return 2
    except OverflowError:
        print(f"{args.prog}: error: no answer within the years 1-9999", file=sys.stderr)
        return 2
    except Unreadable:
        sys.stdout.flush()
        print(f"{args.prog}: error: the stored calendar cannot be read (tradecal info shows its data files "
              "and key)", file=sys.stderr)
        return UNREADABLE_STATUS
    except KeyboardInterrupt:
        print(file=sys.stderr)
        return 130
    except BrokenPipeError:
        # the reader went away (tradecal holidays | head): stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
