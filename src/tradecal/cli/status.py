"""Exit statuses, and the errors that end a command with one of them."""

from __future__ import annotations

# The statuses in the order of the help's list; USAGE is argparse's own.
ANSWERED = 0
NO_TRADING = 1
NO_SUCH_EXPIRY = NO_TRADING
USAGE = 2
UNREADABLE = 3
NOT_COVERED = 4
DOWNLOAD_FAILED = 5
REFUSED = 6
NOT_SAVED = 7
OUTPUT_FAILED = 8
NOT_KNOWN = 9
INTERRUPTED = 130
READER_GONE = 141  # as a Unix tool killed by SIGPIPE

MEANINGS = [
    (ANSWERED, "answered (check: a trading day; status: open)"),
    (NO_TRADING, "check, settle: no trading; status: not open; expiry: no such expiry"),
    (USAGE, "bad input"),
    (UNREADABLE, "the stored calendar cannot be read"),
    (NOT_COVERED, "the answer rests on a day outside the stored years, answered provisionally in the year ahead "
                  "or else from weekends alone, or (settle) of a year whose settlement holidays are not known"),
    (DOWNLOAD_FAILED, "refresh: the download failed"),
    (REFUSED, "refresh, edit: an answer was refused, nothing saved"),
    (NOT_SAVED, "refresh, edit: the save did not happen"),
    (OUTPUT_FAILED, "the output could not be written"),
    (NOT_KNOWN, "status: not known, it hangs on a time no source gives"),
    (READER_GONE, "the output's reader went away"),
]


def summary() -> str:
    return "; ".join(f"{status} {meaning}" for status, meaning in MEANINGS)


class UsageError(Exception):
    """Input that passed argparse but cannot be answered: one line, exit status 2."""


class Unreadable(Exception):
    """The core could not answer: its stored lists cannot be read."""
