"""Running one command: its warnings, its errors and its exit status."""

from __future__ import annotations

import os
import sys
import warnings

from tradecal.cli.answers import FIRST_STORED_YEAR, is_coverage_warning, latest_stored_year
from tradecal.cli.parser import build_parser
from tradecal.cli.status import UNREADABLE_STATUS, Unreadable, UsageError


def coverage_note() -> str:
    latest = latest_stored_year()
    stored = f"{FIRST_STORED_YEAR}-{latest}" if latest else f"from {FIRST_STORED_YEAR}"
    return (f"tradecal: note: the stored calendar covers {stored}; days outside it are answered from "
            "weekends alone (tradecal refresh adds a newer year once the exchange publishes it)")


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            status: int = args.func(args)
        sys.stdout.flush()
        for w in caught:
            if not is_coverage_warning(w):
                warnings.showwarning(w.message, w.category, w.filename, w.lineno)
        if any(is_coverage_warning(w) for w in caught):
            print(coverage_note(), file=sys.stderr)
        return status
    except UsageError as e:
        print(f"{args.prog}: error: {e}", file=sys.stderr)
        return 2
    except OverflowError:
        print(f"{args.prog}: error: no answer within the years 1-9999", file=sys.stderr)
        return 2
    except Unreadable:
        sys.stdout.flush()
        print(f"{args.prog}: error: the stored calendar cannot be read (tradecal info shows its data files "
              "and key)", file=sys.stderr)
        return UNREADABLE_STATUS
    except KeyboardInterrupt:
        print(file=sys.stderr)
        return 130
    except BrokenPipeError:
        # the reader went away (tradecal holidays | head): stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
