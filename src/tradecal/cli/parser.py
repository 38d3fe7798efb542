"""The command line's parser, gathered from the command modules."""

from __future__ import annotations

import argparse
import sys
from typing import Any, Sequence

from tradecal.cli import cal, expiries, ical, questions, sessions, settlement, status, upkeep
from tradecal.cli.args import Commands, Parser
from tradecal.cli.version import package_version

# in the order of the help
COMMAND_MODULES = (questions, sessions, expiries, settlement, cal, ical, upkeep)


class Version(argparse.Action):
    """--version, which looks the version up only when asked."""

    def __init__(self, option_strings: Sequence[str], dest: str, **kwargs: Any):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS,
                         help="show program's version number and exit")

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        print(f"{parser.prog} {package_version()}", file=sys.stdout)
        parser.exit()


def build_parser() -> Parser:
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
    for module in COMMAND_MODULES:
        module.register(commands)
    return parser
