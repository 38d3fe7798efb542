"""The command line's parser, gathered from the command modules."""

from __future__ import annotations

import argparse
import importlib
import sys
from typing import Any, Sequence

from tradecal.cli import status
from tradecal.cli.args import Commands, Parser
from tradecal.cli.version import package_version

# The command modules in the order of the help, each with the commands it
# declares. A command line that starts with a command imports its module
# alone: a cron job's status is not made to import ical's or refresh's.
COMMAND_MODULES = {
    "questions": ("check", "next", "prev", "add", "holidays", "days", "weekdays", "last"),
    "sessions": ("hours", "status"),
    "expiries": ("expiry",),
    "settlement": ("settle",),
    "cal": ("cal",),
    "ical": ("ical",),
    "upkeep": ("info", "refresh", "edit"),
}


class Version(argparse.Action):
    """--version, which looks the version up only when asked."""

    def __init__(self, option_strings: Sequence[str], dest: str, **kwargs: Any):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS,
                         help="show program's version number and exit")

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        print(f"{parser.prog} {package_version()}", file=sys.stdout)
        parser.exit()


def modules_for(argv: Sequence[str] | None) -> list[str]:
    """The command modules a command line needs: all of them for the help,
    an option before the command or a word that names no command."""
    words = sys.argv[1:] if argv is None else argv
    for module, commands in COMMAND_MODULES.items():
        if words and words[0] in commands:
            return [module]
    return list(COMMAND_MODULES)


def build_parser(argv: Sequence[str] | None = None) -> Parser:
    parser = Parser(
        prog="tradecal",
        description="The NSE India trading calendar: check a day, step to trading days, list holidays, see a "
        "month, a day's trading hours, whether the market is open, the derivatives' expiries and the day a trade "
        "settles.",
        epilog="DATE is dd-mm-yyyy, yyyy-mm-dd, today, tomorrow or yesterday (India time); "
        f"MONTH is mm-yyyy or yyyy-mm. Exit status: {status.summary()}. "
        "Run 'tradecal COMMAND --help' for a command's options and an example.",
    )
    parser.add_argument("--version", action=Version)
    commands = Commands(parser)
    for module in modules_for(argv):
        importlib.import_module(f"tradecal.cli.{module}").register(commands)
    return parser
