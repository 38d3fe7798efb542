"""The command line's parser, gathered from the command modules."""

from __future__ import annotations

from tradecal.cli import cal, ical, questions, sessions, settlement, status, upkeep
from tradecal.cli.args import Commands, Parser
from tradecal.cli.version import package_version

# in the order of the help
COMMAND_MODULES = (questions, sessions, settlement, cal, ical, upkeep)


def build_parser() -> Parser:
    parser = Parser(
        prog="tradecal",
        description="The NSE India trading calendar: check a day, step to trading days, list holidays, see a "
        "month, a day's trading hours, whether the market is open, the monthly expiries and the day a trade settles.",
        epilog="DATE is dd-mm-yyyy, yyyy-mm-dd, today, tomorrow or yesterday (India time); "
        f"MONTH is mm-yyyy or yyyy-mm. Exit status: {status.summary()}. "
        "Run 'tradecal COMMAND --help' for a command's options and an example.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {package_version()}")
    commands = Commands(parser)
    for module in COMMAND_MODULES:
        module.register(commands)
    return parser
