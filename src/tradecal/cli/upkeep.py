"""Keeping the stored calendar: info, refresh and edit."""

from __future__ import annotations

import argparse
import os
import stat
import sys
from collections import Counter
from datetime import date
from pathlib import Path

import tradecal
from tradecal import _native, facts
from tradecal.cli import exchange_file, status
from tradecal.cli.answers import (
    holidays_between,
    require_readable_store,
    stored_years,
    trading_days_between,
    years_text,
)
from tradecal.cli.args import Commands, error_line
from tradecal.cli.output import Output, to_stderr
from tradecal.cli.status import Unreadable
from tradecal.cli.version import package_version

DATA_FILES = {"holidays": _native.HOLIDAYS_DATA_FILE, "exceptions": _native.EXCEPTIONS_DATA_FILE}
LOADERS = {"holidays": "__get_holylist", "exceptions": "__get_excelist"}


def data_file(name: str) -> Path:
    # the core finds its data files beside its module's __file__
    return Path(os.path.dirname(tradecal.tradecal.__file__)) / DATA_FILES[name]


def contents_of(name: str) -> bytes | None:
    """The bytes of a data file, to tell whether a save replaced them (a file
    put back after a failed save holds its previous bytes again); None when
    it is no regular file or cannot be read. Opened without waiting, so that
    a FIFO put in its place holds nothing up."""
    try:
        fd = os.open(data_file(name), os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    with open(fd, "rb") as file:
        try:
            return file.read() if stat.S_ISREG(os.fstat(fd).st_mode) else None
        except OSError:
            return None


def stored_counts(name: str) -> Counter[str] | None:
    """How many times the stored list holds each date; None when it cannot
    be read. Through the core's own loader, as the dialogues read it."""
    texts = getattr(tradecal.tradecal, LOADERS[name])(dtypes=str)
    return None if texts is None else Counter(texts)


def duplicates(name: str) -> dict[str, int] | None:
    """The dates the stored list holds more than once, with how many times."""
    counts = stored_counts(name)
    return None if counts is None else {text: n for text, n in counts.items() if n > 1}


def times(n: int) -> str:
    return "once" if n == 1 else f"{n} times"


def duplicates_text(found: dict[str, dict[str, int] | None]) -> str:
    if any(dates is None for dates in found.values()):
        return "cannot be read"
    listed = [f"{text} {times(n)} in {name}" for name, dates in found.items() for text, n in (dates or {}).items()]
    return ", ".join(listed) or "none"


def info(args: argparse.Namespace) -> int:
    years = stored_years()
    try:
        require_readable_store()
        latest = years[1]
    except Unreadable:
        latest = None
    if latest is None:
        holiday_count = session_count = None
    else:
        first, last = date(years[0], 1, 1), date(latest, 12, 31)
        holiday_count = sum(1 for d in holidays_between(first, last) if d.weekday() < 5)
        session_count = sum(1 for d in trading_days_between(first, last) if d.weekday() >= 5)
    from_environment = bool(os.environ.get(_native.KEY_VARIABLE))
    # the core reads its key file beside the module's real file
    core_file = Path(str(tradecal.tradecal.__spec__.origin))
    key_file = None if from_environment else str(core_file.with_name(_native.KEY_FILE))
    data_files = [str(data_file(name)) for name in DATA_FILES]
    doubled = {name: duplicates(name) for name in DATA_FILES}
    name_files = [facts.resource(n) if facts.is_shipped(n) else None for n in (facts.HOLIDAYS_FILE, facts.SESSIONS_FILE)]
    report = {
        "version": package_version(),
        "stored_years": [years[0], latest] if latest else None,
        "holidays": holiday_count,
        "weekend_sessions": session_count,
        "duplicates": doubled,
        "data_files": data_files,
        "names": name_files,
        "key": "environment" if from_environment else "key file",
        "key_file": key_file,
    }
    unreadable = "cannot be read"
    lines = [
        ("tradecal", package_version()),
        ("stored years", years_text(years) if latest else unreadable),
        ("holidays", f"{holiday_count} on weekdays" if latest else unreadable),
        ("weekend sessions", session_count if latest else unreadable),
        ("duplicates", duplicates_text(doubled)),
        ("data files", data_files[0]),
        ("", data_files[1]),
        ("names", name_files[0] or "(not installed)"),
        ("", name_files[1] or "(not installed)"),
        ("key", f"environment variable {_native.KEY_VARIABLE}" if from_environment else f"key file {key_file}"),
    ]
    Output(args.format).value(report, "\n".join(f"{label:<16} {value}" for label, value in lines))
    if latest is None:
        raise Unreadable  # after the report, which shows where to look
    return status.ANSWERED


def say(args: argparse.Namespace, message: str) -> None:
    to_stderr(f"{args.prog}: {message}")


def saved_but_not_shown(args: argparse.Namespace, e: OSError) -> int:
    # a failure to show the save is not a failure to save
    say(args, f"saved; its output could not be written ({e})")
    return status.ANSWERED


REFRESH_ERRORS = {
    "refused": (status.REFUSED, "error: answer refused; nothing saved"),
    "download failed": (status.DOWNLOAD_FAILED, "error: the download failed; nothing saved"),
    "not saved": (status.NOT_SAVED, "error: the save did not happen in full (see the lines above)"),
}

# The same refresh with its list from a file: the list, not a download, is what failed.
FILE_ERRORS = {**REFRESH_ERRORS,
               "download failed": (status.DOWNLOAD_FAILED, "error: the file's list cannot be used; nothing saved")}

EDIT_ERRORS = {
    "rejected": (status.REFUSED, "nothing saved: the change was refused (see the lines above)"),
    "changed": (status.NOT_SAVED, "error: another writer changed the list meanwhile; nothing saved"),
    "not saved": (status.NOT_SAVED, "error: the save did not happen (see the lines above)"),
}


def ended(args: argparse.Namespace, outcome: str, errors: dict[str, tuple[int, str]]) -> int:
    if outcome not in errors:
        return status.ANSWERED
    code, message = errors[outcome]
    say(args, message)
    return code


def refresh(args: argparse.Namespace) -> int:
    entries = None
    if args.source == exchange_file.STDIN and not (args.yes or args.dry_run):
        raise status.UsageError("--from - reads the list from standard input, which is then left with no answer "
                                "to the question: add --yes or --dry-run")
    if args.source is not None:
        try:
            entries = exchange_file.entries(args.source)
        except exchange_file.Unusable as e:
            # one line, whatever the path or the file held
            to_stderr(error_line(args.prog, f"{exchange_file.name_of(args.source)}: {e}; nothing saved"))
            return status.DOWNLOAD_FAILED
    if not args.dry_run:
        require_readable_store()
    before = contents_of("holidays")
    try:
        outcome = _native._refresh("test" if args.dry_run else "normal", "y" if args.yes else None, entries)
        sys.stdout.flush()
    except OSError as e:
        if contents_of("holidays") == before:
            raise  # the output's error, for the run to report
        return saved_but_not_shown(args, e)
    return ended(args, outcome, REFRESH_ERRORS if entries is None else FILE_ERRORS)


def still_stored(args: argparse.Namespace, before: Counter[str] | None) -> None:
    """Says which dates a saved edit removed once and the list still holds:
    a list written before may hold a date more than once, and the edit
    removes its first occurrence only."""
    after = stored_counts(args.list)
    if before is None or after is None:
        return
    for text, n in after.items():
        if n < before[text]:
            say(args, f"note: {text} is still in the list, {times(n)}; each edit removes one occurrence")


def edit(args: argparse.Namespace) -> int:
    before = contents_of(args.list)
    counts = stored_counts(args.list)
    try:
        outcome = _native._edit(args.list)
        sys.stdout.flush()
    except OSError as e:
        if contents_of(args.list) == before:
            raise  # the output's error, for the run to report
        return saved_but_not_shown(args, e)
    except Exception as e:  # the dialogue lets a refused answer or a bad date through
        sys.stdout.flush()
        say(args, f"nothing saved: {e}")
        return status.REFUSED
    if outcome == "saved":
        still_stored(args, counts)
    return ended(args, outcome, EDIT_ERRORS)


def register(commands: Commands) -> None:
    commands.add("info", info, "The stored years, the counts of holidays and weekend sessions, where the data "
                 "files are and where the key comes from (never the key).", "tradecal info", reads_store=False)

    sub = commands.add("refresh", refresh,
                       "Download the exchange's holiday list (or take it from a file), show what it holds and, "
                       "when it is a newer year than the stored ones, ask whether to store it.",
                       "tradecal refresh --dry-run", formats=(), reads_store=False)
    sub.add_argument("--from", dest="source", metavar="FILE",
                     help="take the list from FILE instead of the exchange: its holiday-master JSON as the "
                          "exchange serves it, or a CSV with the header date,description (a description ending "
                          "in * marks a session); - reads standard input")
    choice = sub.add_mutually_exclusive_group()
    choice.add_argument("--dry-run", action="store_true", help="only show what a refresh would store; ask nothing")
    choice.add_argument("--yes", action="store_true",
                        help="store a newer year without asking (for a scheduled job)")

    sub = commands.add("edit", edit, "Modify, add or remove one date of the holidays or of the weekend sessions "
                       "(exceptions), after a confirmation.", "tradecal edit exceptions", formats=())
    sub.add_argument("list", nargs="?", choices=tuple(DATA_FILES), default="holidays",
                     help="default: holidays")
