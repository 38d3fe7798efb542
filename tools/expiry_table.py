#!/usr/bin/env python3
"""The README's table of the expiry eras, made from data/nse_expiry_rules.csv and bse_expiry_rules.csv.

    python tools/expiry_table.py           # print the table
    python tools/expiry_table.py --write   # put it into README.md between its markers
"""

from __future__ import annotations

import argparse
import csv
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RULES = (ROOT / "data" / "nse_expiry_rules.csv", ROOT / "data" / "bse_expiry_rules.csv")
README = ROOT / "README.md"
BEGIN = "<!-- the eras table: python tools/expiry_table.py --write -->"
END = "<!-- end of the eras table -->"
CYCLE_ORDER = ("monthly", "weekly")


def table() -> str:
    rows = []
    for path in RULES:
        with path.open(newline="", encoding="utf-8") as fh:
            rows += list(csv.DictReader(fh))
    products = list(dict.fromkeys(row["product"] for row in rows))

    def order(row: dict[str, str]) -> tuple[int, int, str]:
        first = "-".join(reversed(row["from"].split("-")))
        return products.index(row["product"]), CYCLE_ORDER.index(row["cycle"]), first

    lines = ["| Product | Cycle | Weekday | First expiry | Last expiry | Sources | Confidence |",
             "|---|---|---|---|---|---|---|"]
    for row in sorted(rows, key=order):
        lines.append(f"| {row['product']} | {row['cycle']} | {row['weekday']} | {row['from']} | "
                     f"{row['to'] or 'in force'} | {row['sources'].replace(';', ', ')} | {row['confidence']} |")
    return "\n".join(lines) + "\n"


def readme_table(text: str) -> str:
    """The table between the README's markers."""
    return text.split(BEGIN + "\n", 1)[1].split(END, 1)[0]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", action="store_true", help="write it into README.md")
    args = parser.parse_args(argv)
    if not args.write:
        print(table(), end="")
        return 0
    text = README.read_text(encoding="utf-8")
    README.write_text(text.replace(BEGIN + "\n" + readme_table(text), BEGIN + "\n" + table()), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
