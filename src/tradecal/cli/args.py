"""The command line's arguments: the types of its values, the parser that
reports a bad one in one line, and the declaration of a command."""

from __future__ import annotations

import argparse
import calendar
import json
import os
import re
import sys
import textwrap
from datetime import date, timedelta
from typing import Any, Callable, Iterable, NoReturn, TypeVar

from tradecal.cli.dates import WEEKDAYS, dd_mm_yyyy, today
from tradecal.cli.status import USAGE, UsageError

DATE_FORMS = "dd-mm-yyyy, yyyy-mm-dd, today, tomorrow or yesterday"
DAY_MONTH_YEAR = re.compile(r"([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})")
YEAR_MONTH_DAY = re.compile(r"([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})")
MONTH_YEAR = re.compile(r"([0-9]{1,2})-([0-9]{4})")
YEAR_MONTH = re.compile(r"([0-9]{4})-([0-9]{1,2})")
YEAR = re.compile(r"[0-9]{4}")
WORD_OFFSETS = {"today": 0, "tomorrow": 1, "yesterday": -1}
QUOTED_CHARACTERS = 40  # of an argument quoted in an error
ERROR_CHARACTERS = 240  # of an error line

T = TypeVar("T")

# A command answers its parsed arguments with an exit status.
Command = Callable[[argparse.Namespace], int]


# ---- argument types ----------------------------------------------------------


def quoted(text: str) -> str:
    """An argument as an error quotes it, shortened."""
    if len(text) <= QUOTED_CHARACTERS:
        return repr(text)
    return repr(text[:QUOTED_CHARACTERS]) + "..."


def written_date(text: str) -> date | None:
    """The day of a dd-mm-yyyy or yyyy-mm-dd text; None when the text has
    neither form, ValueError when it has one but names no day."""
    for pattern, order in ((DAY_MONTH_YEAR, (2, 1, 0)), (YEAR_MONTH_DAY, (0, 1, 2))):
        match = pattern.fullmatch(text)
        if match:
            year, month, day = (int(match.group(i + 1)) for i in order)
            return date(year, month, day)
    return None


def parse_date(text: str) -> date:
    word = WORD_OFFSETS.get(text.lower())
    if word is not None:
        return today() + timedelta(days=word)
    try:
        found = written_date(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(f"{quoted(text)} is not a date: {e}") from None
    if found is None:
        raise argparse.ArgumentTypeError(f"{quoted(text)} is not a date ({DATE_FORMS})")
    return found


def parse_month(text: str) -> tuple[int, int]:
    """mm-yyyy or yyyy-mm, as (year, month)."""
    for pattern, (year_at, month_at) in ((MONTH_YEAR, (2, 1)), (YEAR_MONTH, (1, 2))):
        match = pattern.fullmatch(text)
        if match:
            year, month = int(match.group(year_at)), int(match.group(month_at))
            if 1 <= month <= 12 and year >= 1:
                return year, month
            break
    raise argparse.ArgumentTypeError(f"{quoted(text)} is not a month (mm-yyyy or yyyy-mm)")


def parse_year(text: str) -> int:
    if YEAR.fullmatch(text) and int(text) >= 1:
        return int(text)
    raise argparse.ArgumentTypeError(f"{quoted(text)} is not a year (yyyy)")


def parse_month_of_year(text: str) -> int:
    """1 to 12, or an English month name or its first three letters."""
    if len(text) <= 2 and text.isdigit() and 1 <= int(text) <= 12:
        return int(text)
    lowered = text.lower()
    for number in range(1, 13):
        if lowered in (calendar.month_name[number].lower(), calendar.month_abbr[number].lower()):
            return number
    raise argparse.ArgumentTypeError(f"{quoted(text)} is not a month (1-12 or a name such as october)")


def parse_weekday(text: str) -> str:
    """A full English weekday name or its first three letters, as the full name."""
    lowered = text.lower()
    for name in WEEKDAYS:
        if lowered in (name.lower(), name[:3].lower()):
            return name
    raise argparse.ArgumentTypeError(f"{quoted(text)} is not a weekday (monday ... sunday, or mon ... sun)")


def converted(parse: Callable[[str], T], text: str, name: str) -> T:
    """An argument the command parses itself, with argparse's error line."""
    try:
        return parse(text)
    except argparse.ArgumentTypeError as e:
        raise UsageError(f"argument {name}: {e}") from None


def in_order(first: date, last: date) -> tuple[date, date]:
    """FROM and TO, refused when TO comes first."""
    if first > last:
        raise UsageError(f"argument TO: {dd_mm_yyyy(last)} is before FROM {dd_mm_yyyy(first)}")
    return first, last


# ---- the parser and its commands -----------------------------------------------


def bounded(text: str) -> str:
    """Printable and of bounded length, whatever the arguments held."""
    text = "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)
    return text if len(text) <= ERROR_CHARACTERS else text[: ERROR_CHARACTERS - 3] + "..."


def error_line(prog: str, message: str) -> str:
    return bounded(f"{prog}: error: {message}")


def error_text(prog: str, message: str, code: int, form: str) -> str:
    """An error as the command writes its answers: one line, or under
    --format json one JSON object (on one line) with the exit status."""
    if form == "json":
        return json.dumps({"error": bounded(message), "status": code, "command": prog})
    return error_line(prog, message)


def asked_form(argv: Iterable[str]) -> str:
    """The --format of a command line that argparse could not read: json
    when it asks so (as --format json, --format=json or a prefix of
    --format), else text."""
    words = list(argv)
    for i, word in enumerate(words):
        if word == "--":
            break
        option, equals, value = word.partition("=")
        if len(option) > 3 and "--format".startswith(option):
            if (value if equals else (words[i + 1] if i + 1 < len(words) else "")) == "json":
                return "json"
    return "text"


class ArgumentFailure(Exception):
    """A command line argparse refused, with the prog that refused it."""

    def __init__(self, prog: str, message: str):
        super().__init__(message)
        self.prog = prog


class Parser(argparse.ArgumentParser):
    def __init__(self, *args: Any, **kwargs: Any):
        kwargs.setdefault("formatter_class", PlainHelpFormatter)
        super().__init__(*args, **kwargs)

    def error(self, message: str) -> NoReturn:
        # told by parse_command in the form the command line asked for
        raise ArgumentFailure(self.prog, message)

    def parse_command(self, argv: list[str] | None) -> argparse.Namespace:
        """The arguments of one command; unknown options are named even when
        no command follows them. A refused command line exits 2 with one
        line naming the argument (no usage block), as JSON under --format json."""
        try:
            args, extras = self.parse_known_args(argv)
            if extras:
                self.error(f"unrecognized arguments: {' '.join(extras)}")
            if "func" not in args:
                self.error("the following arguments are required: COMMAND")
        except ArgumentFailure as failure:
            form = asked_form(sys.argv[1:] if argv is None else argv)
            self.exit(USAGE, error_text(failure.prog, str(failure), USAGE, form) + "\n")
        return args


def terminal_columns() -> int:
    """The width argparse wraps help to, as shutil.get_terminal_size finds
    it; argparse asks it of every argument it declares, and shutil's import
    (with its compressors) costs a cron job's status more than the answer."""
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns  # type: ignore[union-attr]
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns if columns > 0 else 80


class PlainHelpFormatter(argparse.HelpFormatter):
    def __init__(self, prog: str, indent_increment: int = 2, max_help_position: int = 24,
                 width: int | None = None):
        super().__init__(prog, indent_increment, max_help_position,
                         terminal_columns() - 2 if width is None else width)


class HelpFormatter(argparse.RawDescriptionHelpFormatter, PlainHelpFormatter):
    """argparse's help, with a usage written by hand wrapped between its
    bracketed groups, as argparse wraps the usage it writes itself."""

    def _format_usage(
        self,
        usage: str | None,
        actions: Iterable[argparse.Action],
        groups: Iterable[argparse._MutuallyExclusiveGroup],
        prefix: str | None,
    ) -> str:
        text = super()._format_usage(usage, actions, groups, prefix)
        lead = f"{'usage: ' if prefix is None else prefix}{self._prog}"
        if usage is None or not text.startswith(lead + " "):
            return text
        lines, line = [], lead
        for group in top_level_groups(text.strip()[len(lead):]):
            if line.strip() not in ("", lead) and len(line) + 1 + len(group) > self._width:
                lines.append(line)
                line = " " * len(lead)
            line += " " + group
        return "\n".join([*lines, line]) + "\n\n"


def top_level_groups(usage: str) -> list[str]:
    """The words of a usage line, a bracketed group counted as one word."""
    words, depth, start = [], 0, 0
    for i, c in enumerate(usage + " "):
        depth += {"[": 1, "]": -1}.get(c, 0)
        if c == " " and depth == 0:
            words.append(usage[start:i])
            start = i + 1
    return [w for w in words if w]


class Commands:
    """The parser's commands; each command module declares its own with `add`."""

    def __init__(self, parser: Parser):
        # not required here: Parser.parse_command names an unknown option before a missing command
        self.subparsers = parser.add_subparsers(title="commands", metavar="COMMAND")

    def add(
        self,
        name: str,
        func: Command,
        summary: str,
        example: str,
        formats: tuple[str, ...] = ("text", "json"),
        reads_store: bool = True,
    ) -> Parser:
        """A command; one that reads_store answers only from a readable store."""
        sub: Parser = self.subparsers.add_parser(
            name,
            help=summary,
            description=textwrap.fill(summary, 79),
            epilog=f"example:\n  {example}",
            formatter_class=HelpFormatter,
        )
        sub.set_defaults(func=func, prog=sub.prog, reads_store=reads_store)
        if formats:
            sub.add_argument("--format", choices=formats, default="text", help="output form (default: text)")
        return sub


def date_arg(sub: Parser) -> None:
    sub.add_argument("date", metavar="DATE", type=parse_date, nargs="?", default="today",
                     help="default: today (India time)")


def span_args(sub: Parser) -> None:
    sub.add_argument("first", metavar="FROM", type=parse_date)
    sub.add_argument("last", metavar="TO", type=parse_date)
