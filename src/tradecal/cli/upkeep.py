"""Keeping the stored calendar: info, refresh and edit."""

from __future__ import annotations

import argparse
import os
import sys
from datetime import date
from importlib.metadata import PackageNotFoundError, version
from pathlib import Path

import tradecal
from tradecal import facts
from tradecal.cli.answers import FIRST_STORED_YEAR, holidays_between, latest_stored_year, trading_days_between
from tradecal.cli.args import Commands
from tradecal.cli.output import Output
from tradecal.cli.status import FAILED_STATUS, UNREADABLE_STATUS

KEY_VARIABLE = "TRADECAL_FERNET_KEY"


def package_version() -> str:
    try:
        return version("tradecal")
    except PackageNotFoundError:
        return "unknown"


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


def register(commands: Commands) -> None:
    commands.add("info", info, "The stored years, the counts of holidays and weekend sessions, where the data "
                 "files are and where the key comes from (never the key).", "tradecal info")

    sub = commands.add("refresh", refresh,
                       "Download the exchange's holiday list, show what it holds and, when it is a newer year "
                       "than the stored ones, ask whether to store it.", "tradecal refresh --dry-run", formats=())
    sub.add_argument("--dry-run", action="store_true", help="only show what a refresh would store; ask nothing")

    sub = commands.add("edit", edit, "Modify, add or remove one date of the holidays or of the weekend sessions "
                       "(exceptions), after a confirmation.", "tradecal edit exceptions", formats=())
    sub.add_argument("list", nargs="?", choices=("holidays", "exceptions"), default="holidays",
                     help="default: holidays")
