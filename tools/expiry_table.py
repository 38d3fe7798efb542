#!/usr/bin/env python3
"""The table of the expiry eras, made from data/nse_expiry_rules.csv and
bse_expiry_rules.csv: the documentation site's Expiry eras page shows it
(tools/site_pages.py), and this prints it.

    python tools/expiry_table.py
"""

from __future__ import annotations

import argparse
import csv
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RULES = (ROOT / "data" / "nse_expiry_rules.csv", ROOT / "data" / "bse_expiry_rules.csv")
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


def main(argv: list[str] | None = None) -> int:
    argparse.ArgumentParser(description=__doc__.splitlines()[0]).parse_args(argv)
    print(table(), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
