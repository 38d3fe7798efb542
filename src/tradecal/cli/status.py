"""Exit statuses besides 0 and argparse's 2, and the errors that end a command
with one of them."""

HOLIDAY_STATUS = 1
CLOSED_STATUS = 1
FAILED_STATUS = 1
UNREADABLE_STATUS = 3


class UsageError(Exception):
    """Input that passed argparse but cannot be answered: one line, exit status 2."""


class Unreadable(Exception):
    """The core could not answer: its stored lists cannot be read."""
