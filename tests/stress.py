"""Workloads that test_stress.py runs in a child interpreter, so that their
rebindings and allocations are the child's alone.

    python stress.py leaks BASE_URL    # prints the allocated-block counts, one per line
    python stress.py threads [SECONDS] # prints "ok", the answers checked and the changes of state
"""

from __future__ import annotations

import atexit
import copy
import gc
import logging
import shutil
import sys
import tempfile
import threading
import warnings
from datetime import date, datetime, timedelta, timezone
from pathlib import Path

from helpers import (
    PKG_DIR,
    PUBLIC,
    SMALL_EXCEPTIONS,
    SMALL_HOLIDAYS,
    MyDate,
    MyDateTime,
    MyStr,
    clear_caches,
    core,
    private,
)
from maintenance_fixtures import MASTER_2025, MASTER_PATH

IST = timezone(timedelta(hours=5, minutes=30))
FUNCTIONS = PUBLIC + [
    "__get_holylist", "__get_excelist", "__date_key", "__format_input", "__get_holidays", "__is_valid_date",
    "__update_list", "__save_list", "__fetch_holidays", "__format_dict_dates", "__filter_holidays",
]


def private_store() -> None:
    """Points the core module at a copy of the installed data files, removed at exit."""
    shm = Path("/dev/shm")  # in memory, where the writer's fsync costs nothing
    directory = Path(tempfile.mkdtemp(prefix="tradecal-stress-", dir=shm if shm.is_dir() else None))
    for name in ("hld.db", "exc.db", "fernet.key"):
        if (PKG_DIR / name).exists():
            shutil.copyfile(PKG_DIR / name, directory / name)
    core.__file__ = str(directory / Path(core.__file__).name)
    atexit.register(shutil.rmtree, directory, True)


class Answers:
    """Stands in for `input`: answers from a script, then end of input."""

    def __init__(self):
        self.script: list[str] = []

    def __call__(self, prompt=""):
        if not self.script:
            raise EOFError("EOF when reading a line")
        return self.script.pop(0)


class Drop(logging.Handler):
    def emit(self, record):
        record.getMessage()  # the formatting a real handler does


def quiet_diagnostics():
    """Every record and warning is made and dropped, so each call does its full work."""
    root = logging.getLogger()
    root.setLevel(logging.DEBUG)
    root.addHandler(Drop())
    warnings.simplefilter("always")
    warnings.showwarning = lambda *args, **kwargs: None


def attempt(fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs)
    except Exception as exc:  # bad inputs are meant to fail
        return exc


# ---- leaks -------------------------------------------------------------------

DATES = [
    "08-03-2024", "9-3-2024", MyStr("25-03-2024"), date(2024, 3, 2), MyDate(2024, 3, 10),
    datetime(2024, 3, 29, 9, 30), MyDateTime(2024, 3, 8, tzinfo=IST), "01-01-2031", "31-12-2009",
    None, 5, "31-02-2024", "08/03/2024", b"08-03-2024", [],
]
RANGES = [
    ("01-03-2024", "31-03-2024"), (date(2024, 3, 31), MyDate(2024, 3, 1)),
    (MyDateTime(2024, 2, 25, 10), datetime(2024, 4, 2)), ("20-12-2009", "10-01-2010"),
    ("01-03-2024", None), ("bad", "31-03-2024"),
]
DIRECTIONS = ["prev", "next", "Next", None]
NAMES = ["thursday", "Saturday", MyStr("monday"), "Thu", 4]
FLAGS = [True, False]
MENU = [  # (dates_set, answers) of one update_holiday call; each pair of edits leaves the lists as they were
    ("holidays", ["2", "04-03-2024", "y"]), ("holidays", ["3", "04-03-2024", "Y"]),
    ("exceptions", ["1", "02-03-2024", "09-03-2024", "y"]), ("exceptions", ["1", "09-03-2024", "02-03-2024", "y"]),
    ("holidays", ["2", "04-03-2024", "n"]), ("holidays", ["3", "01-01-2001"]), ("holidays", ["9"]),
    ("exceptions", ["2", "31-02-2024"]), ("holidays", ["2", "05-03-2024", "maybe"]), ("holidays", []),
]


def queries():
    for day in DATES:
        core.isHoliday(day)
        core.workday(day, "next")
        core.month_last_weekday(day, "thursday", True)
        core.get_month_weekdays(day, "Friday", False)
    for day in DATES[:6]:
        for direction in DIRECTIONS:
            core.workday(day, direction)
        for name in NAMES:
            for flag in FLAGS:
                core.month_last_weekday(day, name, flag)
    for start, end in RANGES:
        core.get_holidays_list(start, end)
        core.get_workdays_list(start, end)
        for name in NAMES[:3]:
            core.get_weekdays(start, end, name, True)
        core.get_weekdays(start, end, "sunday", False)
        core.get_month_weekdays(start, "saturday", True)


def bad_arguments():
    for name in FUNCTIONS:
        fn = getattr(core, name)
        attempt(fn, *range(6))
        attempt(fn, bogus=1)


def private_functions():
    for loader in ("__get_holylist", "__get_excelist"):
        fn = private(loader)
        fn(), fn(dtypes=str), fn(dtypes=int)
        attempt(fn, 1, 2)
    for text in ("08-03-2024", "8-3-2024", "31-02-2024", "x", 5, MyStr("09-03-2024")):
        attempt(private("__date_key"), text)
        attempt(private("__is_valid_date"), text)
    for day in DATES:
        private("__format_input")(day)
        attempt(private("__get_holidays"), start_date=day)
    for start, end in RANGES:
        attempt(private("__get_holidays"), start_date=start, end_date=end)
    attempt(private("__get_holidays"))
    master = copy.deepcopy(MASTER_2025["CM"])
    formatted = private("__format_dict_dates")(cm_dict=master)
    private("__filter_holidays")(cm_dict=formatted)
    for junk in (None, [{"tradingDate": "31-Foo-2025"}], [{}]):
        attempt(private("__format_dict_dates"), cm_dict=junk)
        attempt(private("__filter_holidays"), cm_dict=junk)


def maintenance(answers: Answers, base_url: str):
    clear_caches()
    core.base_url, core.holiday_url = "http://127.0.0.1:9", "http://127.0.0.1:9" + MASTER_PATH  # refused
    private("__fetch_holidays")()
    core.base_url, core.holiday_url = base_url, base_url + MASTER_PATH
    private("__save_list")(input_list=list(SMALL_HOLIDAYS))
    private("__save_list")(list(SMALL_EXCEPTIONS), "exceptions")
    private("__save_list")(list(SMALL_HOLIDAYS), "elsewhere")
    clear_caches()
    private("__fetch_holidays")()
    core.get_new_holidays()
    for script in (["maybe"], ["n"], ["y"], []):  # "y" stores 2025; after it the store is up to date
        answers.script = list(script)
        core.get_new_holidays(mode="normal")
    private("__save_list")(input_list=list(SMALL_HOLIDAYS))
    private("__save_list")(list(SMALL_EXCEPTIONS), "exceptions")
    clear_caches()
    for dates_set, script in MENU:
        answers.script = list(script)
        attempt(core.update_holiday, dates_set)
    answers.script = ["2", "06-03-2024"]
    private("__update_list")(input_list=list(SMALL_HOLIDAYS))
    attempt(core.update_holiday, "neither")


def leaks(base_url: str) -> None:
    private_store()
    quiet_diagnostics()
    answers = Answers()
    core.input = answers
    core.print = lambda *args, **kwargs: None

    for batch in range(6):  # the first warms up the caches of the standard library
        for i in range(16):
            clear_caches()
            queries()
            private_functions()
            bad_arguments()
            if i % 2 == 0:
                maintenance(answers, base_url)
        sys._clear_type_cache()  # its entries keep attribute names made at run time alive
        gc.collect()
        print(sys.getallocatedblocks(), flush=True)


# ---- threads -------------------------------------------------------------------

# Two stored calendars and a loader that answers a third holiday list.
HOLIDAYS_A, EXCEPTIONS_A = SMALL_HOLIDAYS, SMALL_EXCEPTIONS
HOLIDAYS_B, EXCEPTIONS_B = ["04-03-2024", "08-03-2024", "11-03-2024", "26-03-2024"], ["09-03-2024", "16-03-2024"]
HOLIDAYS_C = [datetime(2024, 3, d) for d in (5, 6, 7, 8, 22)]
ASKED = [
    *[("isHoliday", (f"{d:02d}-03-2024",)) for d in range(1, 32)],
    *[("workday", (f"{d:02d}-03-2024", way)) for d in range(1, 32, 2) for way in ("prev", "next")],
    ("get_holidays_list", ("01-03-2024", "31-03-2024")),
    ("get_workdays_list", ("01-03-2024", "31-03-2024")),
    ("get_workdays_list", (date(2024, 3, 4), MyDateTime(2024, 3, 17, 12))),
    ("get_weekdays", ("01-03-2024", "31-03-2024", "friday", False)),
]


def threads(seconds: float) -> None:
    private_store()
    warnings.simplefilter("ignore")
    sys.setswitchinterval(1e-5)
    holylist = private("__get_holylist")  # the memo wrapper the import bound
    excelist = private("__get_excelist")
    save = private("__save_list")
    core.print = lambda *args, **kwargs: None

    def ask():
        return [repr(getattr(core, name)(*args)) for name, args in ASKED]

    def set_state(holidays, exceptions):
        if isinstance(holidays[0], datetime):
            setattr(core, "__get_holylist", lambda: holidays)
        else:
            setattr(core, "__get_holylist", holylist)
            save(list(holidays))
        save(list(exceptions), "exceptions")
        holylist.cache_clear()
        excelist.cache_clear()

    # Every answer each consistent state gives, asked one query at a time.
    valid = [set() for _ in ASKED]
    for holidays in (HOLIDAYS_A, HOLIDAYS_B, HOLIDAYS_C):
        for exceptions in (EXCEPTIONS_A, EXCEPTIONS_B):
            set_state(holidays, exceptions)
            for answers, answer in zip(valid, ask()):
                answers.add(answer)
    assert any(len(answers) > 1 for answers in valid)  # the states can be told apart

    stop = threading.Event()
    wrong: list = []
    checked = [0]

    def query():
        while not stop.is_set():
            for i, answer in enumerate(ask()):
                if answer not in valid[i]:
                    wrong.append((ASKED[i], answer))
                checked[0] += 1

    changes = [0]

    def mutate():
        states = [(h, e) for h in (HOLIDAYS_A, HOLIDAYS_B, HOLIDAYS_C) for e in (EXCEPTIONS_A, EXCEPTIONS_B)]
        while not stop.is_set():
            set_state(*states[changes[0] % len(states)])
            holylist.cache_clear()
            excelist()
            changes[0] += 1

    workers = [threading.Thread(target=query) for _ in range(4)] + [threading.Thread(target=mutate)]
    for worker in workers:
        worker.start()
    stop.wait(seconds)
    stop.set()
    for worker in workers:
        worker.join(30)
    assert not any(worker.is_alive() for worker in workers)
    assert not wrong, wrong[:5]
    print("ok", checked[0], changes[0])


if __name__ == "__main__":
    if sys.argv[1] == "leaks":
        leaks(sys.argv[2])
    else:
        threads(float(sys.argv[2]) if len(sys.argv) > 2 else 2.0)
