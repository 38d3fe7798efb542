"""The exchange's holiday list taken from a file, for `refresh --from`: the
holiday-master JSON the download gets, or a CSV of dates and descriptions
made into the entries the exchange sends."""

from __future__ import annotations

import calendar
import csv
import io
import json
import os
import stat
import sys
from datetime import date, datetime
from typing import Any, BinaryIO

from tradecal import _native
from tradecal.cli.args import written_date
from tradecal.cli.dates import WEEKDAYS

STDIN = "-"
MAX_BYTES = _native.MAX_ANSWER_BYTES  # as the download's answer is bounded
CSV_HEADER = ["date", "description"]
MARK = "*"  # ends the description of a session, as the exchange marks them
# the forms of the exchange's tradingDate, as the refresh reads them
TRADING_DATE_FORMS = ("%d-%b-%Y", "%d-%B-%Y")


class Unusable(Exception):
    """A file that cannot be taken for the exchange's list; the text says why."""


def name_of(path: str) -> str:
    return "standard input" if path == STDIN else path


def entries(path: str) -> list[dict[str, Any]]:
    """The holiday master's CM entries that the file holds, or Unusable."""
    try:
        text = read_bounded(path).decode("utf-8-sig")
    except UnicodeDecodeError:
        raise Unusable("not UTF-8 text") from None
    if not text.strip():
        raise Unusable("empty")
    found = from_json(text) if text.lstrip()[0] in "{[" else from_csv(text)
    if not found:
        raise Unusable("it lists no days")
    return found


def read_bounded(path: str) -> bytes:
    if path == STDIN:
        stream = sys.stdin
        if stream is None:
            raise Unusable("no standard input")
        raw = getattr(stream, "buffer", None)
        # a text stream without bytes beneath it (an embedding program's)
        return at_most(raw) if raw is not None else checked_size(stream.read(MAX_BYTES + 1).encode("utf-8"))
    try:
        # never waits: a FIFO opens at once and is refused below
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise Unusable(e.strerror or str(e)) from None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Unusable("not a regular file")
        with os.fdopen(fd, "rb", closefd=False) as fh:
            return at_most(fh)
    except OSError as e:
        raise Unusable(e.strerror or str(e)) from None
    finally:
        os.close(fd)


def at_most(fh: BinaryIO) -> bytes:
    return checked_size(fh.read(MAX_BYTES + 1))


def checked_size(data: bytes) -> bytes:
    if len(data) > MAX_BYTES:
        raise Unusable(f"larger than {MAX_BYTES >> 20} MB")
    return data


# ---- the exchange's JSON -----------------------------------------------------------


def from_json(text: str) -> list[dict[str, Any]]:
    try:
        document = json.loads(text)
    except (ValueError, RecursionError) as e:
        raise Unusable(f"not JSON ({e})") from None
    if not isinstance(document, dict) or "CM" not in document:
        raise Unusable("not the exchange's holiday master: no member CM")
    found = document["CM"]
    if not isinstance(found, list):
        raise Unusable("its member CM is not a list")
    for at, entry in enumerate(found, 1):
        checked_entry(at, entry)
    return found


def checked_entry(at: int, entry: Any) -> None:
    """An entry as the exchange sends one: its date in either month form, the
    weekday of that date, a text description."""
    if not isinstance(entry, dict):
        raise Unusable(f"entry {at} of CM is not an object")
    text, weekday = entry.get("tradingDate"), entry.get("weekDay")
    if not isinstance(text, str):
        raise Unusable(f"entry {at} of CM has no tradingDate text")
    day = trading_date(text)
    if day is None:
        raise Unusable(f"entry {at} of CM: tradingDate {text[:40]!r} is not a date such as 26-Jan-2027")
    if weekday != WEEKDAYS[day.weekday()]:
        raise Unusable(f"entry {at} of CM: {text} is a {WEEKDAYS[day.weekday()]}, not {str(weekday)[:40]!r}")
    if not isinstance(entry.get("description", ""), str):
        raise Unusable(f"entry {at} of CM: its description is not text")


def trading_date(text: str) -> date | None:
    for form in TRADING_DATE_FORMS:
        try:
            return datetime.strptime(text, form).date()
        except ValueError:
            pass
    return None


# ---- a CSV of dates and descriptions -----------------------------------------------


def from_csv(text: str) -> list[dict[str, Any]]:
    rows = csv.reader(io.StringIO(text, newline=""))
    try:
        header = next(rows)
        if [name.strip().lower() for name in header] != CSV_HEADER:
            raise Unusable(f"neither JSON nor a CSV whose first line is {','.join(CSV_HEADER)}")
        return [entry_of(rows.line_num, row) for row in rows if any(field.strip() for field in row)]
    except csv.Error as e:
        raise Unusable(f"line {rows.line_num}: {e}") from None


def entry_of(line: int, row: list[str]) -> dict[str, Any]:
    """The entry the exchange sends for a row of the CSV."""
    if len(row) != len(CSV_HEADER):
        raise Unusable(f"line {line}: {len(row)} fields, not {len(CSV_HEADER)} (quote a description with a comma)")
    text, description = (field.strip() for field in row)
    try:
        day = written_date(text)
    except ValueError as e:
        raise Unusable(f"line {line}: {text!r} is not a date: {e}") from None
    if day is None:
        raise Unusable(f"line {line}: {text[:40]!r} is not a date (dd-mm-yyyy or yyyy-mm-dd)")
    if MARK in description.rstrip(MARK):
        raise Unusable(f"line {line}: a {MARK!r} marks a session only at the end of its description")
    return {
        "tradingDate": f"{day.day:02}-{calendar.month_abbr[day.month]}-{day.year:04}",
        "weekDay": WEEKDAYS[day.weekday()],
        "description": description,
    }

