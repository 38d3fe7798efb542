"""The output forms of an answer: text lines, JSON and CSV."""

from __future__ import annotations

import csv
import json
import sys
from typing import Iterable

from tradecal.cli.answers import Day

FIELDS = ["date", "weekday", "trading", "reason", "name"]


class Output:
    def __init__(self, form: str, with_moved: bool = False):
        self.form = form
        self.with_moved = with_moved

    def day(self, day: Day, text: str | None = None) -> None:
        if self.form == "json":
            print(json.dumps(day.record(self.with_moved)))
        else:
            print(text if text is not None else day.line())

    def days(self, days: Iterable[Day]) -> None:
        if self.form == "json":
            print(json.dumps([d.record(self.with_moved) for d in days], indent=1))
        elif self.form == "csv":
            rows = [d.record(self.with_moved) for d in days]
            writer = csv.DictWriter(sys.stdout, FIELDS + ["moved_from"] * self.with_moved, lineterminator="\n")
            writer.writeheader()
            for row in rows:
                writer.writerow({k: csv_value(v) for k, v in row.items()})
        else:
            for d in days:
                print(d.line())

    def value(self, value: object, text: str) -> None:
        print(json.dumps(value, indent=1) if self.form == "json" else text)


def csv_value(value: object) -> object:
    if isinstance(value, bool):
        return "true" if value else "false"
    return "" if value is None else value
