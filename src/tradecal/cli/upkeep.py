"""Keeping the stored calendar: info, refresh and edit."""

from __future__ import annotations

import argparse
import builtins
import os
import sys
from contextlib import contextmanager
from datetime import date
from importlib.metadata import PackageNotFoundError, version
from pathlib import Path
from typing import Iterator

import tradecal
from tradecal import _native, facts
from tradecal.cli import status
from tradecal.cli.answers import (
    holidays_between,
    require_readable_store,
    stored_years,
    trading_days_between,
    years_text,
)
from tradecal.cli.args import Commands
from tradecal.cli.output import Output, recorded_output, to_stderr
from tradecal.cli.status import Unreadable

DATA_FILES = {"holidays": "hld.db", "exceptions": "exc.db"}

# what the core's dialogues print and ask
YES_NO = "(Y/N)"
SAVE_FAILED = "Error Occured in Saving Data : "
REFRESH_FAILED = "Error getting new holidays :: "


def package_version() -> str:
    try:
        return version("tradecal")
    except PackageNotFoundError:
        return "unknown"


def data_file(name: str) -> Path:
    # the core finds its data files beside its module's __file__
    return Path(os.path.dirname(tradecal.tradecal.__file__)) / DATA_FILES[name]


def contents(name: str) -> bytes | None:
    try:
        return data_file(name).read_bytes()
    except OSError:
        return None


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
    names = [facts.resource(name) for name in (facts.HOLIDAYS_FILE, facts.SESSIONS_FILE)]
    name_files = [str(n) if n.is_file() else None for n in names]
    report = {
        "version": package_version(),
        "stored_years": [years[0], latest] if latest else None,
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
        ("stored years", years_text(years) if latest else unreadable),
        ("holidays", f"{holiday_count} on weekdays" if latest else unreadable),
        ("weekend sessions", session_count if latest else unreadable),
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


@contextmanager
def answers_recorded(given: str | None = None) -> Iterator[list[tuple[str, str]]]:
    """The core's dialogues for the length of the block, each prompt recorded
    with its answer; a yes/no prompt is answered `given` without asking, when
    it is set. The core looks `input` up in its namespace at call time."""
    namespace = vars(tradecal.tradecal)
    own = namespace.get("input")
    asked: list[tuple[str, str]] = []

    def recorded(prompt: str = "") -> str:
        if given is not None and YES_NO in prompt:
            answer = given
        else:
            answer = (own or builtins.input)(prompt)
        asked.append((prompt, answer))
        return answer

    namespace["input"] = recorded
    try:
        yield asked
    finally:
        if own is None:
            del namespace["input"]
        else:
            namespace["input"] = own


def confirmed(asked: list[tuple[str, str]]) -> bool | None:
    """The answer to the yes/no prompt: True for y, False for n, None when it
    was not asked or was refused."""
    answers = [answer.lower() for prompt, answer in asked if YES_NO in prompt]
    return {"y": True, "n": False}.get(answers[-1]) if answers else None


def say(args: argparse.Namespace, message: str) -> None:
    to_stderr(f"{args.prog}: {message}")


def saved_but_not_shown(args: argparse.Namespace, e: OSError) -> int:
    # a failure to show the save is not a failure to save
    say(args, f"saved; its output could not be written ({e})")
    return status.ANSWERED


def refresh(args: argparse.Namespace) -> int:
    if not args.dry_run:
        require_readable_store()
    before = contents("holidays")
    with answers_recorded("y" if args.yes else None) as asked, recorded_output() as pieces:
        try:
            tradecal.get_new_holidays(mode="test" if args.dry_run else "normal")
            sys.stdout.flush()
        except OSError as e:
            if contents("holidays") == before:
                raise  # the output's error, for the run to report
            return saved_but_not_shown(args, e)
    printed = "".join(pieces)
    answer = confirmed(asked)
    if answer:
        if contents("holidays") == before or SAVE_FAILED in printed:
            say(args, "error: the save did not happen in full (see the lines above)")
            return status.NOT_SAVED
        return status.ANSWERED
    if any(YES_NO in prompt for prompt, _ in asked):
        if answer is None:
            say(args, "error: answer refused; nothing saved")
            return status.REFUSED
        return status.ANSWERED
    if REFRESH_FAILED in printed:
        say(args, "error: the download failed; nothing saved")
        return status.DOWNLOAD_FAILED
    return status.ANSWERED


def edit(args: argparse.Namespace) -> int:
    before = contents(args.list)
    with answers_recorded() as asked:
        try:
            tradecal.update_holiday(args.list)
            sys.stdout.flush()
        except OSError as e:
            if contents(args.list) == before:
                raise  # the output's error, for the run to report
            return saved_but_not_shown(args, e)
        except Exception as e:  # the dialogue lets a refused answer or a bad date through
            sys.stdout.flush()
            say(args, f"nothing saved: {e}")
            return status.REFUSED
    answer = confirmed(asked)
    if contents(args.list) != before:
        return status.ANSWERED
    if answer:
        say(args, "error: the save did not happen (see the lines above)")
        return status.NOT_SAVED
    if answer is None:
        say(args, "nothing saved: the change was refused (see the lines above)")
        return status.REFUSED
    return status.ANSWERED


def register(commands: Commands) -> None:
    commands.add("info", info, "The stored years, the counts of holidays and weekend sessions, where the data "
                 "files are and where the key comes from (never the key).", "tradecal info", reads_store=False)

    sub = commands.add("refresh", refresh,
                       "Download the exchange's holiday list, show what it holds and, when it is a newer year "
                       "than the stored ones, ask whether to store it.", "tradecal refresh --dry-run", formats=(),
                       reads_store=False)
    choice = sub.add_mutually_exclusive_group()
    choice.add_argument("--dry-run", action="store_true", help="only show what a refresh would store; ask nothing")
    choice.add_argument("--yes", action="store_true",
                        help="store a newer year without asking (for a scheduled job)")

    sub = commands.add("edit", edit, "Modify, add or remove one date of the holidays or of the weekend sessions "
                       "(exceptions), after a confirmation.", "tradecal edit exceptions", formats=())
    sub.add_argument("list", nargs="?", choices=tuple(DATA_FILES), default="holidays",
                     help="default: holidays")
