"""The output forms of an answer (text lines, JSON and CSV), the watch on
standard output that tells a failed write from the command's own errors, and
the lines for standard error."""

from __future__ import annotations

import csv
import errno
import json
import os
import sys
from datetime import date
from functools import cached_property
from typing import IO, Any, Callable, Iterable, TypeVar

from tradecal.cli import status
from tradecal.cli.answers import (
    Day,
    Years,
    is_covered,
    least_sure,
    least_sure_class,
    not_stored,
    provisional_line,
    stored_years,
)

FIELDS = ["date", "weekday", "trading", "reason", "name"]

T = TypeVar("T")


class Output:
    def __init__(self, form: str, with_moved: bool = False):
        self.form = form
        self.with_moved = with_moved

    @cached_property
    def years(self) -> Years:
        return stored_years()

    def record(self, day: Day, span: tuple[date, date] | None = None) -> dict[str, Any]:
        """A day's record; in JSON, whether the stored years hold the day, or
        every day of the span its answer depends on, and the class of the
        least sure provisional day among them (None: none is provisional)."""
        out = day.record(self.with_moved)
        if self.form == "json":
            out["covered"] = is_covered(*(span or (day.day, day.day)), self.years)
            out["provisional"] = least_sure_class(*(span or (day.day, day.day)))
        return out

    def day(self, day: Day, text: str | None = None, span: tuple[date, date] | None = None) -> None:
        if self.form == "json":
            print(json.dumps(self.record(day, span)))
        else:
            print(text if text is not None else day.line())

    def days(self, days: Iterable[Day]) -> None:
        if self.form == "json":
            print(json.dumps([self.record(d) for d in days], indent=1))
        elif self.form == "csv":
            rows = [self.record(d) for d in days]
            writer = csv.DictWriter(sys.stdout, FIELDS + ["moved_from"] * self.with_moved, lineterminator="\n")
            writer.writeheader()
            for row in rows:
                writer.writerow({k: csv_value(v) for k, v in row.items()})
        else:
            for d in days:
                print(d.line())

    def value(self, value: object, text: str) -> None:
        print(json.dumps(value, indent=1) if self.form == "json" else text)


def fail_safe(code: int, first: date, last: date | None = None, *, form: str = "text", quiet: bool = False,
              shown: tuple[date, date] | None = None) -> int:
    """The exit status of an answer, printed, that rests on the days from
    first to last: NOT_COVERED when some lie outside the stored years; else
    code. The text form says how those days are known (JSON by its "covered"
    and "provisional"), also of the days `shown` when the printed answer
    names more days than it rests on (status's next open): those do not
    withhold the answer."""
    last = last or first
    if form == "text" and not quiet:
        for line in unsure_lines(first, last, shown):
            print(line)
    return code if is_covered(first, last, stored_years()) else status.NOT_COVERED


def unsure_lines(first: date, last: date, shown: tuple[date, date] | None = None,
                 weekends: bool = True) -> list[str]:
    """The lines after an answer resting on the days from first to last:
    the least sure provisional day among them (else among those `shown`),
    then (with `weekends`) the years answered from weekends alone."""
    wide = (min(first, shown[0]), max(last, shown[1])) if shown else (first, last)
    found = least_sure(first, last) or least_sure(*wide)
    lines = [provisional_line(found)] if found is not None else []
    note = not_stored(*wide) if weekends else None
    return lines + ([note] if note is not None else [])


def csv_value(value: object) -> object:
    if isinstance(value, bool):
        return "true" if value else "false"
    return "" if value is None else value


def to_stderr(line: str = "") -> None:
    """A line on standard error; none when it is closed (print would take
    standard output instead, into the answer) or cannot be written: there is
    nowhere left to say so, and the exit status still tells."""
    if sys.stderr is None:
        return
    try:
        print(line, file=sys.stderr, flush=True)
    except OSError:
        discard(sys.stderr)


def discard(stream: IO[str]) -> None:
    """What stays buffered for a stream that failed goes nowhere, not into a
    traceback or a lost-stream message at exit."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
    except OSError:
        return
    try:
        os.dup2(null, stream.fileno())
    except (OSError, ValueError):  # a stream without a descriptor of its own
        pass
    finally:
        os.close(null)


class WatchedStdout:
    """Standard output as it was, keeping the first error of a write, so that
    a failed output is told from the command's own errors wherever it surfaces
    (in print, in input's prompt or in the core's dialogues). A closed
    standard output (None) fails every write."""

    def __init__(self, stream: IO[str] | None):
        self.stream = stream
        self.failure: OSError | None = None

    def write(self, text: str) -> int:
        return self.watched(lambda stream: stream.write(text))

    def flush(self) -> None:
        if self.stream is not None:  # a closed output has buffered nothing
            self.watched(lambda stream: stream.flush())

    def isatty(self) -> bool:
        return self.stream is not None and self.stream.isatty()

    def watched(self, operation: Callable[[IO[str]], T]) -> T:
        try:
            if self.stream is None:
                raise OSError(errno.EBADF, "standard output is closed")
            return operation(self.stream)
        except OSError as e:
            self.failure = self.failure or e
            raise

    def __getattr__(self, name: str) -> Any:
        if self.stream is None:
            raise AttributeError(name)
        return getattr(self.stream, name)
