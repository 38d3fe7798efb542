#!/usr/bin/env python3
"""Build the encrypted calendar stores shipped with the package.

    python tools/make_data.py           # (re)write src/tradecal/hld.db and exc.db
    python tools/make_data.py --check   # verify the shipped files against the CSVs,
                                        # the hours and settlement facts against the
                                        # shipped lists, the provisional rows against
                                        # the stored years, and the expiry rules and
                                        # changes against each other (needs the
                                        # package installed)

Each store is exactly one Fernet token (no trailing newline) whose plaintext
is the printed form of a list of dd-mm-yyyy texts, in ascending date order,
e.g. "['01-01-2010', '26-01-2010']".

The key is taken from the environment variable TRADECAL_FERNET_KEY when it is
set, otherwise from src/tradecal/fernet.key (surrounding whitespace ignored).
"""

from __future__ import annotations

import argparse
import ast
import csv
import os
import re
import sys
import warnings
from datetime import datetime, timedelta
from pathlib import Path

from cryptography.fernet import Fernet, InvalidToken

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "data"
PKG = ROOT / "src" / "tradecal"
KEY_FILE = PKG / "fernet.key"
DATE_FORMAT = "%d-%m-%Y"

# store file -> CSV it is made from
STORES = {
    "hld.db": DATA / "nse_holidays.csv",
    "exc.db": DATA / "nse_weekend_sessions.csv",
}
SPECIAL_HOURS = DATA / "nse_special_hours.csv"
EXPIRY_RULES = DATA / "nse_expiry_rules.csv"
BSE_EXPIRY_RULES = DATA / "bse_expiry_rules.csv"
EXPIRY_CHANGES = DATA / "nse_expiry_changes.csv"
SETTLEMENT_HOLIDAYS = DATA / "nse_settlement_holidays.csv"
# what a year after the stored ones is expected to hold, until its list is stored
PROVISIONAL = "nse_*_provisional.csv"
PROVISIONAL_KINDS = ("holiday", "muhurat", "settlement-holiday")
PROVISIONAL_CLASSES = ("fixed", "festival", "uncertain")
SOURCES = DATA / "SOURCES.md"
# the section of SOURCES.md that lists the Muhurat days, each first on its table row or bullet
MUHURAT_SECTION = re.compile(r"^## 5\. Muhurat.*?(?=^## )", re.M | re.S)
LISTED_DATE = re.compile(r"^(?:\| |- )([0-9]{2}-[0-9]{2}-[0-9]{4})\b", re.M)


def load_key() -> bytes:
    key = os.environ.get("TRADECAL_FERNET_KEY")
    if key is None:
        key = KEY_FILE.read_text(encoding="ascii")
    return key.strip().encode("ascii")


def read_dates(csv_path: Path) -> list[str]:
    """The `date` column of a CSV, validated and in ascending date order."""
    with csv_path.open(newline="", encoding="utf-8") as fh:
        texts = [row["date"] for row in csv.DictReader(fh)]
    for text in texts:
        parsed = datetime.strptime(text, DATE_FORMAT)
        if parsed.strftime(DATE_FORMAT) != text:
            raise ValueError(f"{csv_path.name}: {text!r} is not a canonical dd-mm-yyyy date")
    if len(set(texts)) != len(texts):
        raise ValueError(f"{csv_path.name}: duplicate dates")
    return sorted(texts, key=lambda t: datetime.strptime(t, DATE_FORMAT))


def write_store(path: Path, texts: list[str], fernet: Fernet) -> None:
    token = fernet.encrypt(str(texts).encode("utf-8"))
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(token)
    os.replace(tmp, path)


def read_store(path: Path, fernet: Fernet) -> list[str]:
    raw = path.read_bytes()
    if raw != raw.strip():
        raise ValueError(f"{path.name}: bytes around the token")
    value = ast.literal_eval(fernet.decrypt(raw).decode("utf-8"))
    if not isinstance(value, list) or not all(isinstance(t, str) for t in value):
        raise ValueError(f"{path.name}: plaintext is not a list of texts")
    return value


def build(fernet: Fernet) -> int:
    for name, csv_path in STORES.items():
        texts = read_dates(csv_path)
        write_store(PKG / name, texts, fernet)
        print(f"{name}: {len(texts)} dates, {texts[0]} .. {texts[-1]}")
    return 0


def reported(problems: list[str], ok_line: str) -> int:
    """Prints a check's problems on standard error, or its ok line; the number of problems."""
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(ok_line)
    return len(problems)


def check(fernet: Fernet) -> int:
    failures = 0
    shipped: dict[str, list[str]] = {}
    for name, csv_path in STORES.items():
        path = PKG / name
        try:
            stored = shipped[name] = read_store(path, fernet)
        except (OSError, ValueError, SyntaxError, InvalidToken) as exc:
            print(f"{name}: cannot read: {type(exc).__name__} {exc}", file=sys.stderr)
            failures += 1
            continue
        expected = read_dates(csv_path)
        if stored != expected:
            missing = sorted(set(expected) - set(stored))
            extra = sorted(set(stored) - set(expected))
            print(
                f"{name}: differs from {csv_path.name}"
                f" (missing {missing}, extra {extra}, order ok: {sorted(stored) == sorted(expected)})",
                file=sys.stderr,
            )
            failures += 1
        else:
            print(f"{name}: ok ({len(stored)} dates)")
    if len(shipped) == len(STORES):
        failures += reported(check_hours(shipped["hld.db"], shipped["exc.db"]),
                             f"{SPECIAL_HOURS.name}: ok (its days trade; every Muhurat day and weekend session has hours)")
        failures += reported(check_settlement(shipped["hld.db"]),
                             f"{SETTLEMENT_HOLIDAYS.name}: ok (each day in force a weekday that trades; each day that "
                             "became a trading holiday one)")
        for path in sorted(DATA.glob(PROVISIONAL)):
            failures += reported(check_provisional(path.name, csv_rows(path), shipped["hld.db"]),
                                 f"{path.name}: ok (each row a weekday after the stored years, its alternative "
                                 "a day away)")
    rules = {path.name: csv_rows(path) for path in (EXPIRY_RULES, BSE_EXPIRY_RULES)}
    failures += reported(check_expiries(rules, csv_rows(EXPIRY_CHANGES)),
                         f"{', '.join(rules)}, {EXPIRY_CHANGES.name}: ok (every first and last date of a rule and "
                         "every changed date is an expiry by the rules and the holiday convention)")
    return 1 if failures else 0


def csv_rows(path: Path) -> list[dict[str, str]]:
    with path.open(newline="", encoding="utf-8") as fh:
        return list(csv.DictReader(fh))


def check_expiries(rules: dict[str, list[dict[str, str]]], changes: list[dict[str, str]]) -> list[str]:
    """What the expiries by these rules (rules file -> its rows) and the stored
    calendar say against the dates the files give: every rule's first and last
    date is an expiry of its product and cycle, and every change's actual date
    is the expiry its row names (a re-dating: from the old rule's day; else: of
    the scheduled day)."""
    from tradecal import expiries

    def found(product: str, cycle: str, day: datetime) -> list:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return [e for e in expiries.expiries(day - timedelta(days=6), day + timedelta(days=6), product, cycle)
                    if e.day == day.date()]

    problems = []
    with expiries.facts_given({**rules, expiries.CHANGES_FILE: changes}):
        for name, rows in rules.items():
            for row in rows:
                for end in ("from", "to"):
                    if row[end] and not found(row["product"], row["cycle"], datetime.strptime(row[end], DATE_FORMAT)):
                        problems.append(f"{name}: {row['product']} {row['cycle']} {end} {row[end]} is "
                                        "not an expiry by its rules")
        products = expiries.products()
        for row in changes:
            actual = datetime.strptime(row["actual"], DATE_FORMAT)
            scheduled = datetime.strptime(row["scheduled"], DATE_FORMAT).date()
            mine = [e for p in (products if row["product"] == "ALL" else [row["product"]])
                    for e in found(p, "all", actual)]
            if row["class"] == "era-change":
                ok = any(e.redated_from == scheduled for e in mine)
            else:
                ok = any(e.scheduled == scheduled for e in mine)
            if not ok:
                problems.append(f"{EXPIRY_CHANGES.name}: {row['product']} {row['scheduled']} -> {row['actual']} is "
                                "not an expiry by the rules and the holiday convention")
    return problems


def muhurat_days(sources: Path) -> set[str]:
    section = MUHURAT_SECTION.search(sources.read_text(encoding="utf-8"))
    if section is None:
        raise ValueError(f"{sources.name}: no Muhurat section")
    return set(LISTED_DATE.findall(section.group()))


def check_hours(holidays: list[str], sessions: list[str]) -> list[str]:
    """What the special hours say against the shipped lists: every day with
    special hours trades, and every Muhurat day and weekend session has hours."""
    with SPECIAL_HOURS.open(newline="", encoding="utf-8") as fh:
        rows = list(csv.DictReader(fh))
    kinds: dict[str, set[str]] = {}
    for row in rows:
        kinds.setdefault(row["date"], set()).add(row["kind"])
    closed = set(holidays)
    problems = []
    for text in kinds:
        weekend = datetime.strptime(text, DATE_FORMAT).weekday() >= 5
        if text in closed or (weekend and text not in sessions):
            problems.append(f"{SPECIAL_HOURS.name}: {text} has hours but does not trade")
    for text in sorted(muhurat_days(SOURCES), key=lambda t: datetime.strptime(t, DATE_FORMAT)):
        if "muhurat" not in kinds.get(text, set()):
            problems.append(f"{SPECIAL_HOURS.name}: Muhurat day {text} of {SOURCES.name} has no muhurat rows")
    for text in sessions:
        if text not in kinds:
            problems.append(f"{SPECIAL_HOURS.name}: weekend session {text} has no rows")
    return problems


def check_settlement(holidays: list[str]) -> list[str]:
    """What the settlement holidays say against the shipped holidays: a day in
    force is a weekday that trades, a day that became a trading holiday is one."""
    with SETTLEMENT_HOLIDAYS.open(newline="", encoding="utf-8") as fh:
        rows = list(csv.DictReader(fh))
    closed = set(holidays)
    problems = []
    for row in rows:
        text, status = row["date"], row["status"]
        if status == "in-force":
            if datetime.strptime(text, DATE_FORMAT).weekday() >= 5:
                problems.append(f"{SETTLEMENT_HOLIDAYS.name}: {text} is in force but not a weekday")
            elif text in closed:
                problems.append(f"{SETTLEMENT_HOLIDAYS.name}: {text} is in force but does not trade")
        elif status == "became-trading-holiday":
            if text not in closed:
                problems.append(f"{SETTLEMENT_HOLIDAYS.name}: {text} became a trading holiday but is not one")
        elif status != "withdrawn":
            problems.append(f"{SETTLEMENT_HOLIDAYS.name}: {text} has an unknown status {status!r}")
    return problems


def check_provisional(name: str, rows: list[dict[str, str]], holidays: list[str]) -> list[str]:
    """What the provisional rows say against the shipped holidays: each row a
    weekday of a year after the stored ones (once a year is stored its list
    wins, so a row there is never used), its weekday column right, its kind
    and class known, its alternative one day from it, no day twice."""
    latest = max(datetime.strptime(t, DATE_FORMAT).year for t in holidays)
    problems: list[str] = []

    def problem(text: str) -> None:
        problems.append(f"{name}: {text}")

    seen: set[str] = set()
    for row in rows:
        text = row["date"]
        try:
            day = datetime.strptime(text, DATE_FORMAT)
        except ValueError:
            problem(f"{text!r} is not a dd-mm-yyyy date")
            continue
        if text in seen:
            problem(f"{text} is listed twice")
        seen.add(text)
        if day.year <= latest:
            problem(f"{text} lies in a stored year (2010-{latest})")
        if day.weekday() >= 5:
            problem(f"{text} is a {day:%A}, not a weekday")
        if row["weekday"] != f"{day:%A}":
            problem(f"{text} is a {day:%A}, not a {row['weekday']}")
        if row["kind"] not in PROVISIONAL_KINDS:
            problem(f"{text} has an unknown kind {row['kind']!r}")
        if row["class"] not in PROVISIONAL_CLASSES:
            problem(f"{text} has an unknown class {row['class']!r}")
        if row["alternative"]:
            try:
                other = datetime.strptime(row["alternative"], DATE_FORMAT)
            except ValueError:
                problem(f"{text}: alternative {row['alternative']!r} is not a dd-mm-yyyy date")
                continue
            if abs((other - day).days) != 1:
                problem(f"{text}: alternative {row['alternative']} is not one day away")
            elif other.year <= latest:
                problem(f"{text}: alternative {row['alternative']} lies in a stored year (2010-{latest})")
    return problems


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="verify the shipped stores instead of writing them")
    args = parser.parse_args(argv)
    fernet = Fernet(load_key())
    return check(fernet) if args.check else build(fernet)


if __name__ == "__main__":
    sys.exit(main())
