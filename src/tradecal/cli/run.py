"""Running one command: its notes, its errors and its exit status."""

from __future__ import annotations

import argparse
import sys
import warnings

from tradecal import provisional
from tradecal.cli import status
from tradecal.cli.answers import (
    StoredYearsNote,
    is_coverage_warning,
    require_readable_store,
    stored_years,
    years_text,
)
from tradecal.cli.args import error_text
from tradecal.cli.output import WatchedStdout, discard, to_stderr
from tradecal.cli.parser import build_parser


def coverage_note() -> str:
    years = stored_years()
    expected = sorted(provisional.years(years[1]))
    answered = "days outside it are answered from weekends alone"
    if expected:
        named = f"{expected[0]} is" if len(expected) == 1 else f"{expected[0]}-{expected[-1]} are"
        answered = f"{named} answered provisionally from the holidays expected, other days from weekends alone"
    return (f"tradecal: note: the stored calendar covers {years_text(years)}; {answered} (tradecal refresh adds a "
            "newer year once the exchange publishes it)")


def main(argv: list[str] | None = None) -> int:
    args = build_parser(argv).parse_command(argv)
    watched = WatchedStdout(sys.stdout)
    sys.stdout = watched
    try:
        return run(args, watched)
    finally:
        sys.stdout = watched.stream
        if watched.failure is not None and watched.stream is not None:
            discard(watched.stream)


def run(args: argparse.Namespace, watched: WatchedStdout) -> int:
    def fail(message: str, code: int) -> int:
        to_stderr(error_text(args.prog, message, code, getattr(args, "format", "text")))
        return code

    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            if args.reads_store:
                require_readable_store()
            code: int = args.func(args)
        sys.stdout.flush()
    except status.UsageError as e:
        return fail(str(e), status.USAGE)
    except OverflowError:
        return fail("no answer within the years 1-9999", status.USAGE)
    except status.Unreadable:
        return fail("the stored calendar cannot be read (tradecal info shows its data files and key)",
                    status.UNREADABLE)
    except KeyboardInterrupt:
        to_stderr()
        return status.INTERRUPTED
    except OSError:
        if watched.failure is None:
            raise
        if isinstance(watched.failure, BrokenPipeError):
            return status.READER_GONE  # quietly, as a Unix tool the reader left
        return fail(f"cannot write the output: {watched.failure}", status.OUTPUT_FAILED)
    if getattr(args, "quiet", False):  # under -q the exit status says it: no mail from cron
        return code
    if not caught:
        return code
    # settlement's warnings are told apart only where warnings were caught: the others do not import it
    from tradecal.cli.settlement import is_settlement_warning, settlement_note

    for w in caught:
        if not is_coverage_warning(w) and w.category is not StoredYearsNote and not is_settlement_warning(w):
            warnings.showwarning(w.message, w.category, w.filename, w.lineno)
    notes = [str(w.message) for w in caught if w.category is StoredYearsNote]
    if not notes and any(is_coverage_warning(w) for w in caught):
        notes = [coverage_note()]
    settlement = settlement_note(caught)
    if settlement and not notes:  # days outside the stored years: their note says the more
        notes.append(settlement)
    for note in notes:
        to_stderr(note)
    return code
