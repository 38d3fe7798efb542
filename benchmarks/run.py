#!/usr/bin/env python3
"""Side-by-side timings of tradecal, the pure-Python model and peer calendars.

    pip install ".[bench]" && python benchmarks/run.py [--quick]

Every case first checks that tradecal answers exactly what the model in
tests/model.py answers, then times each contender's batch of calls in
interleaved rounds (the order rotates every round) and keeps the best round
of each.  The figures are time per call and ratios measured in the same run:
model/tradecal, tradecal/datetime.fromisoformat, peer/tradecal.  Each peer
answers through its cheapest call for the question; the "as datetime list"
rows time the peers turning their answer into what tradecal returns, a list
of datetime objects.  A peer that is not installed is reported as skipped.  The last line is the resident
memory before and after a million mixed tradecal calls.

The rows of trading-day arithmetic over whole columns (tradecal.days against
numpy, polars and exchange_calendars) come from columns.py, after the others.

Options: --plot PNG writes the bar chart (log scale) and beside it the chart
of the column rows (PNG with "-columns" added to its name), --markdown MD the
tables of figures with the machine they came from.
"""

from __future__ import annotations

import argparse
import ast
import gc
import importlib
import os
import platform
import subprocess
import sys
import tempfile
import time
import timeit
import warnings
from dataclasses import dataclass, field
from datetime import date, datetime, timedelta
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"
sys.path.insert(0, str(TESTS))

import model  # noqa: E402  (tests/model.py, the pure-Python baseline)
from formatting import fmt_ratio, fmt_time, new_chart, save_chart  # noqa: E402
from cryptography.fernet import Fernet  # noqa: E402  (a dependency of tradecal)

import tradecal  # noqa: E402
import tradecal.tradecal as core  # noqa: E402

warnings.simplefilter("ignore")  # peers' deprecation chatter; the cases stay inside 2010-2026

FMT = "%d-%m-%Y"
PEERS = ("exchange_calendars", "pandas_market_calendars", "numpy")
LABEL = {
    "tradecal": "tradecal",
    "model": "model (pure Python)",
    "ref": "reference:",
    "exchange_calendars": "exchange_calendars XBOM",
    "pandas_market_calendars": "pandas_market_calendars XNSE",
    "numpy": "numpy busday",
}


# --- formatting --------------------------------------------------------------


def short(value) -> str:
    if isinstance(value, list):
        if not value:
            return "[] (0 days)"
        return f"{len(value)} days, {value[0]:%Y-%m-%d} .. {value[-1]:%Y-%m-%d}"
    if isinstance(value, datetime):
        return f"{value:%Y-%m-%d %H:%M}"
    return repr(value)


# --- contenders ----------------------------------------------------------------


@dataclass
class Contender:
    role: str
    what: str  # the call, as shown
    stmt: str  # timed statement; names in ns are locals of the timing loop
    ns: dict
    answer: object = None  # normalised answer, to show that a peer asks the same question
    loops: int = 0
    best: float = float("inf")  # seconds per call

    def timer(self) -> timeit.Timer:
        setup = "\n".join(f"{k} = _{k}" for k in self.ns)
        return timeit.Timer(self.stmt, setup=setup, globals={f"_{k}": v for k, v in self.ns.items()})


def call(role, what, fn, *args, **kwargs) -> Contender:
    ns = {"f": fn}
    parts = []
    for i, a in enumerate(args):
        ns[f"a{i}"] = a
        parts.append(f"a{i}")
    for k, v in kwargs.items():
        ns[f"k_{k}"] = v
        parts.append(f"{k}=k_{k}")
    return Contender(role, what, f"f({', '.join(parts)})", ns)


@dataclass
class Case:
    key: str
    title: str
    group: str  # single | range | range17 | rangelist | weekday | weekday17 | cold | import
    contenders: list = field(default_factory=list)
    result: object = None
    skipped: dict = field(default_factory=dict)  # role -> reason

    def get(self, role):
        return next((c for c in self.contenders if c.role == role), None)


def measure(case: Case, rounds: int, batch: float) -> None:
    """Interleaved rounds, best of `rounds` per contender."""
    timers = []
    for c in case.contenders:
        t = c.timer()
        t.timeit(1)  # warm up (first use, caches)
        one = min(t.timeit(1) for _ in range(3))
        c.loops = max(1, int(batch / max(one, 1e-9)))
        timers.append(t)
    n = len(timers)
    for r in range(rounds):
        for i in range(n):
            j = (i + r) % n
            c = case.contenders[j]
            c.best = min(c.best, timers[j].timeit(c.loops) / c.loops)


# --- peers ---------------------------------------------------------------------


def load_peers(holidays):
    """Installed peers, with calendars covering 2010-2026 where they can."""
    peers, missing = {}, {}
    try:
        xcals = importlib.import_module("exchange_calendars")
        peers["exchange_calendars"] = xcals.get_calendar("XBOM", start="2009-12-01", end="2026-12-31")
    except ImportError:
        missing["exchange_calendars"] = "not installed"
    try:
        pmc = importlib.import_module("pandas_market_calendars")
        peers["pandas_market_calendars"] = pmc.get_calendar("XNSE")
    except ImportError:
        missing["pandas_market_calendars"] = "not installed"
    try:
        np = importlib.import_module("numpy")
        # Weekday holidays only: a busdaycalendar has no way to add weekend sessions.
        days = [d.date() for d in holidays if d.weekday() < 5]
        peers["numpy"] = (np, np.busdaycalendar(weekmask="1111100", holidays=days))
    except ImportError:
        missing["numpy"] = "not installed"
    return peers, missing


def iso(text: str) -> str:
    return datetime.strptime(text, FMT).strftime("%Y-%m-%d")


def as_dates(value):
    """Normalise any contender's answer to a date, a set of dates or a bool."""
    if isinstance(value, bool):
        return value
    if isinstance(value, datetime):  # pandas' Timestamp too
        return value.date()
    if type(value).__module__ == "numpy":  # numpy scalar or array
        if value.dtype == bool:
            return bool(value)
        value = value.astype(object)
        return value if isinstance(value, date) else set(value.tolist())
    if isinstance(value, (list, tuple)) or hasattr(value, "to_pydatetime"):
        return {d.date() if hasattr(d, "date") else d for d in value}
    if hasattr(value, "date"):
        return value.date()
    return value


# --- the cold load of the model ------------------------------------------------


def data_files():
    here = Path(core.__file__).resolve().parent
    return here / "hld.db", here / "exc.db", here / "fernet.key"


def model_cold_is_holiday(text):
    """The described loader for both files, then one isHoliday question."""
    hld, exc, key_file = data_files()
    lists = []
    for path in (hld, exc):
        key = os.environ.get("TRADECAL_FERNET_KEY") or key_file.read_bytes().strip()
        with open(path, "rb") as fh:
            value = ast.literal_eval(Fernet(key).decrypt(fh.read()).decode())
        lists.append([datetime.strptime(d, "%d-%m-%Y") for d in value])
    return model.is_holiday(model.Store(*lists), text)


# --- cases -----------------------------------------------------------------------


RANGES = {
    "month": ("01-03-2024", "31-03-2024"),
    "year": ("01-01-2024", "31-12-2024"),
    "2010-2026": ("01-01-2010", "31-12-2026"),
}


def build_cases(M, peers, missing) -> list:
    xc = peers.get("exchange_calendars")
    pm = peers.get("pandas_market_calendars")
    npc = peers.get("numpy")
    pd = sys.modules.get("pandas")  # imported by either pandas-based peer
    cases = []

    def add_skips(case, wanted):
        for p in PEERS:
            if p in missing:
                case.skipped[p] = missing[p]
            elif p not in wanted:
                case.skipped[p] = "no equivalent call"

    # single-date questions
    day_text, day_iso, day_dt = "08-03-2024", "2024-03-08", datetime(2024, 3, 8)
    for key, title, arg, peer_arg in (
        ("isHoliday text", f'isHoliday("{day_text}")', day_text, day_iso),
        ("isHoliday datetime", "isHoliday(datetime(2024, 3, 8))", day_dt, day_dt),
    ):
        c = Case(key, title, "single")
        c.contenders += [
            call("tradecal", title, tradecal.isHoliday, arg),
            call("model", title, M.isHoliday, arg),
            call("ref", f'datetime.fromisoformat("{day_iso}")', datetime.fromisoformat, day_iso),
        ]
        wanted = []
        if xc is not None:
            c.contenders.append(call("exchange_calendars", "is_session", xc.is_session, peer_arg))
            wanted.append("exchange_calendars")
        if pm is not None:
            # Cheaper than valid_days(d, d): the calendar's own business-day offset.
            what = "holidays().is_on_offset"
            if isinstance(peer_arg, datetime):
                pc = call("pandas_market_calendars", f"{what}(d)", pm.holidays().is_on_offset, peer_arg)
            else:
                pc = Contender("pandas_market_calendars", f"{what}(Timestamp(d))", "f(T(a0))", {"f": pm.holidays().is_on_offset, "T": pd.Timestamp, "a0": peer_arg})
            c.contenders.append(pc)
            wanted.append("pandas_market_calendars")
        if npc is not None:
            np, bcal = npc
            if isinstance(peer_arg, datetime):  # numpy takes a date, not a datetime
                nc = Contender("numpy", "is_busday(d.date())", "f(a0.date(), busdaycal=k)", {"f": np.is_busday, "a0": peer_arg, "k": bcal})
            else:
                nc = call("numpy", "is_busday", np.is_busday, peer_arg, busdaycal=bcal)
            c.contenders.append(nc)
            wanted.append("numpy")
        add_skips(c, wanted)
        cases.append(c)

    title = f'workday("{day_text}", "next")'
    c = Case("workday next", title, "single")
    c.contenders += [
        call("tradecal", title, tradecal.workday, day_text, "next"),
        call("model", title, M.workday, day_text, "next"),
        call("ref", f'datetime.fromisoformat("{day_iso}")', datetime.fromisoformat, day_iso),
    ]
    wanted = []
    if xc is not None:
        c.contenders.append(call("exchange_calendars", 'date_to_session(d, "next")', xc.date_to_session, day_iso, "next"))
        wanted.append("exchange_calendars")
    if pm is not None:
        c.contenders.append(Contender("pandas_market_calendars", "holidays().rollforward(Timestamp(d))", "f(T(a0))", {"f": pm.holidays().rollforward, "T": pd.Timestamp, "a0": day_iso}))
        wanted.append("pandas_market_calendars")
    if npc is not None:
        np, bcal = npc
        c.contenders.append(call("numpy", 'busday_offset(d, 0, roll="forward")', np.busday_offset, day_iso, 0, roll="forward", busdaycal=bcal))
        wanted.append("numpy")
    add_skips(c, wanted)
    cases.append(c)

    # weekday questions about one month
    for key, fn, args in (
        ("month_last_weekday", "month_last_weekday", ("10-03-2024", "thursday")),
        ("get_month_weekdays", "get_month_weekdays", ("15-05-2024", "Saturday")),
    ):
        title = f"{fn}({', '.join(repr(a) for a in args)})"
        c = Case(key + " filtered", title, "weekday")
        c.contenders += [call("tradecal", title, getattr(tradecal, fn), *args), call("model", title, getattr(M, fn), *args)]
        add_skips(c, [])
        cases.append(c)

    # range questions: each peer's natural answer, then the same answer as a
    # list of datetime objects, which is what tradecal returns
    def np_days(np, bcal, busy, as_list=False):
        def days(s, e):
            span = np.arange(np.datetime64(s), np.datetime64(e) + 1, dtype="datetime64[D]")
            mask = np.is_busday(span, busdaycal=bcal)
            picked = span[mask] if busy else span[~mask]
            return picked.astype("datetime64[us]").tolist() if as_list else picked

        return days

    def peer_ranges(fn, as_list):
        """(peer, call shown, function of (start, end)) answering `fn` over a range."""
        busy = fn == "get_workdays_list"
        tail = ".to_pydatetime().tolist()" if as_list else ""
        listed = (lambda idx: idx.to_pydatetime().tolist()) if as_list else (lambda idx: idx)
        out = []
        if xc is not None:
            if busy:
                out.append(("exchange_calendars", f"sessions_in_range(s, e){tail}", lambda s, e: listed(xc.sessions_in_range(s, e))))
            else:
                out.append(("exchange_calendars", f"date_range(s, e).difference(sessions_in_range(s, e)){tail}",
                            lambda s, e: listed(pd.date_range(s, e).difference(xc.sessions_in_range(s, e)))))
        if pm is not None:
            if busy and not as_list:
                out.append(("pandas_market_calendars", "valid_days(s, e)", pm.valid_days))
            elif busy:
                out.append(("pandas_market_calendars", f"valid_days(s, e, tz=None){tail}", lambda s, e: listed(pm.valid_days(s, e, tz=None))))
            else:
                out.append(("pandas_market_calendars", f"date_range(s, e).difference(valid_days(s, e, tz=None)){tail}",
                            lambda s, e: listed(pd.date_range(s, e).difference(pm.valid_days(s, e, tz=None)))))
        if npc is not None:
            np, bcal = npc
            what = ("arange + is_busday mask" if busy else "arange + ~is_busday mask") + (', .astype("M8[us]").tolist()' if as_list else "")
            out.append(("numpy", what, np_days(np, bcal, busy, as_list)))
        return out

    for as_list in (False, True):
        for fn in ("get_workdays_list", "get_holidays_list"):
            for span, (s, e) in RANGES.items():
                if as_list and span == "month":
                    continue
                title = f'{fn}("{s}", "{e}")'
                if as_list:
                    c = Case(f"{fn} {span}, as datetime list", title + ", peers converting to a list of datetime", "rangelist")
                else:
                    c = Case(f"{fn} {span}", title, "range17" if span == "2010-2026" else "range")
                c.contenders += [call("tradecal", title, getattr(tradecal, fn), s, e), call("model", title, getattr(M, fn), s, e)]
                wanted = []
                for peer, what, answer in peer_ranges(fn, as_list):
                    c.contenders.append(call(peer, what, answer, iso(s), iso(e)))
                    wanted.append(peer)
                add_skips(c, wanted)
                cases.append(c)

    s, e = RANGES["2010-2026"]
    title = f'get_weekdays("{s}", "{e}", "Thursday")'
    c = Case("get_weekdays filtered 2010-2026", title, "weekday17")
    c.contenders += [
        call("tradecal", title, tradecal.get_weekdays, s, e, "Thursday"),
        call("model", title, M.get_weekdays, s, e, "Thursday"),
    ]
    add_skips(c, [])
    cases.append(c)

    # first query after the caches are cleared
    title = f'cache_clear() then isHoliday("{day_text}")'
    c = Case("first query after cache_clear", title, "cold")
    c.contenders += [
        Contender(
            "tradecal",
            title,
            "ch(); ce(); f(a0)",
            {"ch": getattr(core, "__get_holylist").cache_clear, "ce": getattr(core, "__get_excelist").cache_clear, "f": tradecal.isHoliday, "a0": day_text},
        ),
        call("model", "decrypt + literal_eval + strptime, isHoliday", model_cold_is_holiday, day_text),
    ]
    add_skips(c, [])
    cases.append(c)
    return cases


def evaluate(con: Contender):
    """The answer of one execution of a contender's timed statement."""
    ns = dict(con.ns)
    *first, last = con.stmt.split("; ")
    for part in first:
        exec(part, ns)
    return eval(last, ns)


def check_exact(case: Case) -> None:
    """tradecal must answer what the model answers; peers' answers are shown beside."""
    tc, mo = case.get("tradecal"), case.get("model")
    r_tc, r_mo = evaluate(tc), evaluate(mo)
    assert type(r_tc) is type(r_mo) and r_tc == r_mo, f"{case.key}: tradecal {r_tc!r} != model {r_mo!r}"
    if isinstance(r_tc, list):
        assert all(type(a) is type(b) for a, b in zip(r_tc, r_mo)), case.key
    case.result = r_tc
    mine = as_dates(r_tc)
    for c in case.contenders:
        if c.role in PEERS:
            theirs = as_dates(evaluate(c))
            if isinstance(theirs, bool):
                theirs = not theirs  # a peer says "is a session"; tradecal "is a holiday"
            if theirs == mine or (isinstance(mine, bool) and isinstance(theirs, set) and (len(theirs) == 0) == mine):
                c.answer = "same answer"
            elif isinstance(mine, set) and isinstance(theirs, set):
                c.answer = f"differs on {len(mine ^ theirs)} day(s)"
            else:
                c.answer = f"answers {theirs}"


# --- import cost -------------------------------------------------------------------


def import_case(rounds: int, peers_present) -> Case:
    c = Case("import, fresh interpreter", "fresh interpreter: import (minus `pass`)", "import")
    progs = {
        "baseline": "pass",
        "tradecal": "import tradecal",
        # The pure-Python module imports these at load time, as tradecal does.
        "model": f"from cryptography.fernet import Fernet; import requests, json; import sys; sys.path.insert(0, {str(TESTS)!r}); import model",
    }
    for p in PEERS:
        if p in peers_present:
            progs[p] = f"import {p}"
        else:
            c.skipped[p] = "not installed"
    best = {k: float("inf") for k in progs}
    keys = list(progs)
    cwd = tempfile.gettempdir()
    for r in range(rounds + 1):  # round 0 warms the file cache
        for i in range(len(keys)):
            k = keys[(i + r) % len(keys)]
            t0 = time.perf_counter()
            subprocess.run([sys.executable, "-c", progs[k]], check=True, cwd=cwd)
            dt = time.perf_counter() - t0
            if r:
                best[k] = min(best[k], dt)
    c.baseline = best.pop("baseline")
    for k, v in best.items():
        con = Contender(k, progs[k] if k != "model" else "import model, with cryptography.fernet, requests, json", "", {})
        con.best = max(v - c.baseline, 1e-6)
        con.absolute = v
        c.contenders.append(con)
    return c


# --- targets ------------------------------------------------------------------------

# tradecal's time as a multiple of datetime.fromisoformat's, at most: the
# single-date rows that once ran at these ratios must not fall behind them
# (4 for the others).
FROMISOFORMAT_BOUND = {"isHoliday text": 2.1, "workday next": 3.3}


@dataclass
class Verdict:
    case: str
    what: str
    value: str
    target: str
    ok: bool


def judge(cases) -> list:
    by = {c.key: c for c in cases}
    out = []
    for c in cases:
        tc = c.get("tradecal")
        mo = c.get("model")
        if c.group == "import":
            continue
        speedup = mo.best / tc.best
        need = {"single": 40, "range17": 300, "weekday17": 500, "cold": 4}.get(c.group)
        if c.key == "get_workdays_list 2010-2026":
            need = 3000
        if need:
            out.append(Verdict(c.key, "model / tradecal", fmt_ratio(speedup), f">= {need}x", speedup >= need))
        if c.group == "single":
            x = tc.best / c.get("ref").best
            bound = FROMISOFORMAT_BOUND.get(c.key, 4)
            out.append(Verdict(c.key, "tradecal / fromisoformat", fmt_ratio(x), f"<= {bound:g}x", x <= bound))
        if c.group == "range17":
            one_year = by[c.key.replace("2010-2026", "year")].get("tradecal").best
            x = tc.best / one_year
            out.append(Verdict(c.key, "17 years / 1 year", fmt_ratio(x), "<= 25x", x <= 25))
        if c.group in ("single", "range", "range17", "rangelist"):
            for p in c.contenders:
                if p.role in PEERS:
                    x = p.best / tc.best
                    out.append(Verdict(c.key, f"{p.role} / tradecal", fmt_ratio(x), "> 1x", x > 1))
    return out


# --- output -----------------------------------------------------------------------------


def print_case(i: int, c: Case) -> None:
    tc = c.get("tradecal")
    if c.group == "import":
        print(f"\n[{i}] import, fresh interpreter (`python -c 'pass'`: {fmt_time(c.baseline)}); cost = run - baseline")
    else:
        print(f"\n[{i}] {c.title}  ->  {short(c.result)}   (tradecal == model: yes)")
    for con in c.contenders:
        label = f"{LABEL[con.role]}"
        if con.role in PEERS or con.role == "ref":
            label += f" {con.what}"
        if c.group == "import":
            label = f"{con.role}: {con.what}"
        line = f"    {label:<58} {fmt_time(con.best):>10}"
        if c.group == "import":
            line += f" (run {fmt_time(con.absolute)})"
        if con.role == "model":
            line += f"   model/tradecal {fmt_ratio(con.best / tc.best)}"
        elif con.role == "ref":
            line += f"   tradecal/ref {fmt_ratio(tc.best / con.best)}"
        elif con.role in PEERS:
            line += f"   peer/tradecal {fmt_ratio(con.best / tc.best)}"
            if con.answer:
                line += f"   ({con.answer})"
        print(line)
    for p, why in c.skipped.items():
        print(f"    {LABEL[p]:<58} skipped ({why})")


def machine() -> dict:
    cpu = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {
        "arch": platform.machine(),
        "cpu": cpu,
        "cores": os.cpu_count(),
        "python": platform.python_version(),
        "date": time.strftime("%Y-%m-%d"),
    }


def write_markdown(path, cases, verdicts, memory_line, m, column_table) -> None:
    rows = [
        "| case | tradecal | model | exchange_calendars | pandas_market_calendars | numpy | targets |",
        "| --- | ---: | ---: | ---: | ---: | ---: | --- |",
    ]
    for c in cases:
        tc = c.get("tradecal")
        cells = [c.key, fmt_time(tc.best)]
        for role in ("model",) + PEERS:
            con = c.get(role)
            cells.append(f"{fmt_time(con.best)} ({fmt_ratio(con.best / tc.best)})" if con else "–")
        mine = [v for v in verdicts if v.case == c.key]
        if mine:
            bad = [v for v in mine if not v.ok]
            cells.append("all met" if not bad else "missed: " + "; ".join(f"{v.what} {v.value} (needs {v.target})" for v in bad))
        else:
            cells.append("–")
        rows.append("| " + " | ".join(cells) + " |")
    text = "\n".join(rows).replace(" us", " µs")
    text += (
        "\n\nIn brackets: that contender's time as a multiple of tradecal's. The import row is the cost of the"
        " import in a fresh interpreter, less the interpreter's own start.\n\n"
        f"Machine: {m['arch']}, {m['cpu']}, {m['cores']} cores, Python {m['python']}, measured {m['date']}.\n\n"
        f"{memory_line}\n\n{column_table}\n"
    )
    Path(path).write_text(text)


def write_plot(path, cases) -> None:
    roles = ("tradecal", "model") + PEERS
    colors = {"tradecal": "#d62728", "model": "#7f7f7f", "exchange_calendars": "#1f77b4", "pandas_market_calendars": "#2ca02c", "numpy": "#ff7f0e"}
    height = 0.16
    fig, ax = new_chart(len(cases), 0.62)
    for k, role in enumerate(roles):
        ys, xs = [], []
        for i, c in enumerate(cases):
            con = c.get(role)
            if con is not None:
                ys.append(i + (k - 2) * height)
                xs.append(con.best * 1e6)
        ax.barh(ys, xs, height=height, color=colors[role], label=LABEL[role] if role != "numpy" else "numpy busday")
    for i, c in enumerate(cases):
        tc = c.get("tradecal")
        ax.annotate(fmt_time(tc.best), (tc.best * 1e6, i - 2 * height), xytext=(3, 0), textcoords="offset points", va="center", fontsize="x-small", color=colors["tradecal"])
    save_chart(fig, ax, path, [c.key for c in cases],
               "time per call, microseconds (log scale; import: cost in a fresh interpreter)",
               "tradecal against the pure-Python model and peer calendars (shorter is faster)")


# --- memory -----------------------------------------------------------------------------


def rss_bytes() -> int:
    try:
        import psutil

        return psutil.Process().memory_info().rss
    except ImportError:
        with open("/proc/self/statm") as fh:
            return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_run(calls: int) -> str:
    """A stream of mixed tradecal calls, the loaders' caches cleared now and then."""
    import random

    rng = random.Random(4)
    days = [date.fromordinal(date(2010, 1, 1).toordinal() + rng.randrange(6209)) for _ in range(512)]
    texts = [d.strftime(FMT) for d in days]
    ends = [(d + timedelta(days=rng.randrange(60))).strftime(FMT) for d in days]
    stamps = [datetime(d.year, d.month, d.day) for d in days]
    clear_h = getattr(core, "__get_holylist").cache_clear
    clear_e = getattr(core, "__get_excelist").cache_clear
    names = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
    t = tradecal
    ops = [
        lambda i: t.isHoliday(texts[i]),
        lambda i: t.isHoliday(stamps[i]),
        lambda i: t.isHoliday(days[i]),
        lambda i: t.workday(texts[i], "next"),
        lambda i: t.workday(stamps[i], "prev"),
        lambda i: t.get_workdays_list(texts[i], ends[i]),
        lambda i: t.get_holidays_list(stamps[i], datetime(stamps[i].year, 12, 31)),
        lambda i: t.month_last_weekday(texts[i], names[i % 7]),
        lambda i: t.get_month_weekdays(stamps[i], names[i % 7], i % 2 == 0),
        lambda i: t.get_weekdays(days[i], date(days[i].year, 12, 31), names[i % 7], i % 3 != 0),
        lambda i: t.isHoliday("31-02-2024"),  # an invalid text: None, and a debug record
    ]
    n_ops = len(ops)

    def run(count):
        for k in range(count):
            if k % 25_000 == 24_999:
                clear_h()
                clear_e()
            ops[k % n_ops](k % 512)

    run(50_000)  # settle the allocator before the first reading
    gc.collect()
    before = rss_bytes()
    peak = before
    done = 0
    while done < calls:
        step = min(100_000, calls - done)
        run(step)
        done += step
        peak = max(peak, rss_bytes())
    gc.collect()
    after = rss_bytes()
    mib = 1 << 20
    grow = (after - before) / mib
    flat = "flat" if grow < 2 else "GROWING"
    return (
        f"memory: RSS {before / mib:.1f} MiB before, {after / mib:.1f} MiB after {calls:,} mixed tradecal calls"
        f" (change {grow:+.2f} MiB, peak {peak / mib:.1f} MiB, caches cleared every 25,000 calls): {flat}"
    )


# --- main -------------------------------------------------------------------------------


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="fewer rounds, shorter batches, 200,000 memory calls")
    ap.add_argument("--rounds", type=int, help="rounds per case (best of them is kept)")
    ap.add_argument("--calls", type=int, help="calls in the memory run (default 1,000,000)")
    ap.add_argument("--plot", metavar="PNG", help="write the bar chart here")
    ap.add_argument("--markdown", metavar="MD", help="write the table of figures here")
    args = ap.parse_args(argv)
    rounds = args.rounds or (3 if args.quick else 9)
    batch = 0.004 if args.quick else 0.03
    calls = args.calls or (200_000 if args.quick else 1_000_000)

    m = machine()
    started = time.perf_counter()
    print(f"tradecal {getattr(tradecal, '__version__', '')}".rstrip() + f" from {Path(core.__file__).parent}")
    print(f"machine: {m['arch']}, {m['cpu']}, {m['cores']} cores, Python {m['python']}, {m['date']}")
    print(f"timing: best of {rounds} interleaved rounds, batches of ~{batch * 1e3:g} ms per contender")

    M = model.bind(model.Store.from_csv())
    peers, missing = load_peers(M.store.holylist())
    for p in PEERS:
        print(f"peer {p}: " + ("skipped (not installed)" if p in missing else f"version {sys.modules[p].__version__}"))
    if "numpy" in peers:
        print("note: numpy's busdaycalendar has the shipped weekday holidays but cannot add weekend sessions")

    cases = build_cases(M, peers, missing)
    for i, c in enumerate(cases, 1):
        check_exact(c)
        measure(c, rounds, batch)
        print_case(i, c)
        sys.stdout.flush()
    imp = import_case(3 if args.quick else 5, peers)
    cases.append(imp)
    print_case(len(cases), imp)
    import columns  # benchmarks/columns.py: the rows over whole columns, with numpy

    column_results = columns.run(args.quick)

    verdicts = judge(cases) + [Verdict(*v) for v in column_results.verdicts]
    print("\ntargets (ratios from this run):")
    for v in verdicts:
        print(f"    {'PASS' if v.ok else 'MISS'}  {v.case:<46} {v.what:<34} {v.value:>9}  (target {v.target})")
    missed = [v for v in verdicts if not v.ok]
    print(f"    {len(verdicts) - len(missed)} of {len(verdicts)} met" + (f"; missed: {', '.join(sorted({v.case for v in missed}))}" if missed else ""))

    memory_line = memory_run(calls)
    if args.plot:
        try:
            write_plot(args.plot, cases)
            column_plot = Path(args.plot).with_name(Path(args.plot).stem + "-columns.png")
            columns.plot(column_plot, column_results)
            print(f"wrote {args.plot} and {column_plot}")
        except ImportError:
            print(f"chart skipped: matplotlib is not installed ({args.plot} not written)")
    if args.markdown:
        write_markdown(args.markdown, cases, verdicts, memory_line, m, columns.markdown(column_results))
        print(f"wrote {args.markdown}")
    print(f"total time {time.perf_counter() - started:.0f} s")
    print(memory_line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
