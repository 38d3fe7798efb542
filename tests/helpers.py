"""Shared test helpers: capturing debug records and warnings, and comparing outcomes."""

from __future__ import annotations

import logging
import os
import threading
import warnings
from contextlib import contextmanager
from dataclasses import dataclass, field
from datetime import date, datetime
from pathlib import Path
from types import SimpleNamespace

from cryptography.fernet import Fernet

import tradecal.tradecal as core

PKG_DIR = Path(core.__file__).resolve().parent
REPO_DIR = Path(__file__).resolve().parent.parent
KEY_ENV = "TRADECAL_FERNET_KEY"

PUBLIC = [
    "workday",
    "isHoliday",
    "get_holidays_list",
    "get_workdays_list",
    "month_last_weekday",
    "get_month_weekdays",
    "get_weekdays",
    "get_new_holidays",
    "update_holiday",
]
QUERIES = PUBLIC[:7]

# A small calendar: three weekday holidays in March 2024 (latest year 2024)
# and one Saturday session.
SMALL_HOLIDAYS = ["08-03-2024", "25-03-2024", "29-03-2024"]
SMALL_EXCEPTIONS = ["02-03-2024"]
MISSING = "missing"  # a list given as MISSING stands for a data file that is not there


try:
    max([])
except ValueError as e:
    EMPTY_MAX = str(e)  # the interpreter's wording of max() over an empty list, new in 3.12


class MyStr(str):
    """Subclasses of the accepted input types: they take the general paths."""


class MyDate(date):
    pass


class MyDateTime(datetime):
    pass


def provisional_days(*kinds: str) -> set[date]:
    """The days of the provisional facts of those kinds whose year lies after
    the latest stored one: those the answers outside the core take from them."""
    import csv

    latest = max(core.__dict__["__get_holylist"]()).year
    with open(REPO_DIR / "data" / "nse_2027_provisional.csv", newline="", encoding="utf-8") as f:
        found = [datetime.strptime(r["date"], "%d-%m-%Y").date() for r in csv.DictReader(f) if r["kind"] in kinds]
    return {day for day in found if day.year > latest}


def d(text: str, hour: int = 0, minute: int = 0) -> datetime:
    """The date value of a dd-mm-yyyy text, at midnight unless told."""
    return datetime.strptime(text, "%d-%m-%Y").replace(hour=hour, minute=minute)


def private(name: str):
    """A double-underscore function of the core module, looked up now."""
    return getattr(core, name)


def core_api() -> SimpleNamespace:
    """The core's queries under the model's names (privates looked up at call time)."""
    api = {name: (lambda name: lambda *a, **k: getattr(core, name)(*a, **k))(name) for name in QUERIES}
    api["get_holidays"] = lambda *a, **k: private("__get_holidays")(*a, **k)
    api["format_input"] = lambda *a, **k: private("__format_input")(*a, **k)

    def loader_calls():
        return tuple(
            info.hits + info.misses
            for info in (private("__get_holylist").cache_info(), private("__get_excelist").cache_info())
        )

    api["loader_calls"] = loader_calls
    return SimpleNamespace(**api)


def clear_caches() -> None:
    private("__get_holylist").cache_clear()
    private("__get_excelist").cache_clear()


def installed_key() -> bytes:
    """The key the installed data files are written with."""
    if os.environ.get(KEY_ENV):
        return os.environ[KEY_ENV].strip().encode()
    for candidate in (PKG_DIR / "fernet.key", REPO_DIR / "src" / "tradecal" / "fernet.key"):
        if candidate.exists():
            return candidate.read_text().strip().encode()
    raise FileNotFoundError("no Fernet key found")


def encrypt_list(texts, key: bytes | None = None) -> bytes:
    return Fernet(key or installed_key()).encrypt(str(texts).encode("utf-8"))


def decrypt_text(token: bytes, key: bytes | None = None) -> str:
    return Fernet(key or installed_key()).decrypt(token).decode("utf-8")


class _ListHandler(logging.Handler):
    """The records logged on the thread that made it: the core logs on its
    caller's thread, while other libraries' threads (a Spark gateway left by
    an earlier test) may log at debug level at any moment."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.thread = threading.get_ident()
        self.records: list[logging.LogRecord] = []

    def emit(self, record):
        if record.thread == self.thread:
            self.records.append(record)


@dataclass
class Observed:
    records: list = field(default_factory=list)  # logging.LogRecord
    warnings: list = field(default_factory=list)  # warnings.WarningMessage

    @property
    def messages(self) -> list[str]:
        return [r.getMessage() for r in self.records]

    def summary(self):
        """Comparable form: debug records (logger, level, msg type, text) and warnings (category, text)."""
        return (
            [(r.name, r.levelno, type(r.msg).__name__, r.getMessage()) for r in self.records],
            [(w.category, str(w.message)) for w in self.warnings],
        )


@contextmanager
def observe():
    """Collect root-logger debug records and every warning issued inside the block."""
    root = logging.getLogger()
    handler = _ListHandler()
    old_level = root.level
    root.setLevel(logging.DEBUG)
    root.addHandler(handler)
    seen = Observed(records=handler.records)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            seen.warnings = caught
            yield seen
    finally:
        root.removeHandler(handler)
        root.setLevel(old_level)


def shape(value):
    """A comparable description of a query result: type, value, time of day and zone."""
    if isinstance(value, list):
        return (type(value), [shape(v) for v in value])
    if isinstance(value, datetime):
        return (type(value), value.replace(tzinfo=None).isoformat(), value.tzinfo, value.fold)
    if isinstance(value, (bool, type(None))):
        return value
    if isinstance(value, date):
        return (type(value), value.isoformat())
    return (type(value), repr(value))


def outcome(fn, *args, **kwargs):
    """Run fn and describe everything observable: result (or exception), records, warnings, identity."""
    with observe() as seen:
        try:
            result = fn(*args, **kwargs)
            raised = None
        except Exception as exc:  # compared, not swallowed
            result = None
            raised = (type(exc), str(exc))
    inputs = list(args) + list(kwargs.values())
    same_as = [i for i, a in enumerate(inputs) if result is a and not isinstance(a, (bool, type(None)))]
    return {"result": shape(result), "raised": raised, "observed": seen.summary(), "same_as_input": same_as}
