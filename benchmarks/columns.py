"""Trading-day arithmetic over whole columns: tradecal.days against numpy's
busday functions and polars' business-day functions (both given the shipped
holidays) and exchange_calendars' XBOM sessions searched with numpy, the
cheapest vectorised form of that calendar.

Each row times one question over N random dates of 2010-2026
(`datetime64[D]` in), best of interleaved rounds, and checks the answers:
numpy and polars must equal tradecal's on every row they can represent
(no weekend session between the date and its answer), and the output names
on how many rows each peer differs.  Imported by run.py, which prints the
rows with the others; `python benchmarks/columns.py [--quick]` runs them alone.
"""

from __future__ import annotations

import argparse
import csv
import importlib
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime
from pathlib import Path

import numpy as np

from formatting import fmt_ratio, fmt_time, new_chart, save_chart
from tradecal import days

ROOT = Path(__file__).resolve().parent.parent
PEERS = ("numpy", "polars", "exchange_calendars")
TARGETS = {"numpy": 3.0, "polars": 1.5}  # each peer's time as a multiple of tradecal's, at least
POLARS_TARGETS = {"polars": 3.0}  # polars in, polars out: tradecal reads and answers Arrow in place
THREAD_TARGET = 1.6  # one call after the other, over two calls at once


def shipped(name: str) -> np.ndarray:
    with open(ROOT / "data" / name, newline="") as f:
        return np.array([datetime.strptime(r["date"], "%d-%m-%Y").date() for r in csv.DictReader(f)], dtype="M8[D]")


HOLIDAYS = shipped("nse_holidays.csv")
SESSIONS = np.sort(shipped("nse_weekend_sessions.csv"))


@dataclass
class Row:
    key: str
    size: int
    calls: dict = field(default_factory=dict)  # contender -> (what, fn)
    best: dict = field(default_factory=dict)  # contender -> seconds per call
    differing: dict = field(default_factory=dict)  # peer -> rows whose answer differs from tradecal's
    unrepresentable: dict = field(default_factory=dict)  # peer -> differing rows it cannot represent
    targets: dict = field(default_factory=lambda: TARGETS)


def touches_session(first: np.ndarray, last: np.ndarray) -> np.ndarray:
    """Rows whose days from `first` to `last` (either order) hold a weekend session."""
    lo, hi = np.minimum(first, last), np.maximum(first, last)
    return np.searchsorted(SESSIONS, lo, "left") != np.searchsorted(SESSIONS, hi, "right")


def peers_present() -> dict:
    found = {}
    for name in PEERS:
        try:
            found[name] = importlib.import_module(name)
        except ImportError:
            pass
    return found


def build_rows(size: int, present: dict) -> list[Row]:
    rng = np.random.default_rng(size)
    start = np.datetime64("2010-01-01")
    dates = start + rng.integers(0, (np.datetime64("2026-12-31") - start).astype(int) + 1, size).astype("m8[D]")
    ends = np.minimum(dates + rng.integers(0, 90, size).astype("m8[D]"), np.datetime64("2026-12-31"))
    cal = np.busdaycalendar(holidays=HOLIDAYS)
    rows = []

    def row(key, tradecal, numpy_call, polars_call, xbom_call, window):
        r = Row(f"{key}, {size:,} dates", size)
        r.calls["tradecal"] = tradecal
        r.calls["numpy"] = numpy_call
        if "polars" in present:
            r.calls["polars"] = polars_call
        if "exchange_calendars" in present:
            r.calls["exchange_calendars"] = xbom_call
        r.window = window
        rows.append(r)

    if "polars" in present:
        pl = present["polars"]
        holidays = HOLIDAYS.tolist()
        series = pl.Series("d", dates)
        frame = pl.DataFrame({"a": dates, "b": ends})

        def pl_add(n, roll):
            return lambda: series.dt.add_business_days(n, holidays=holidays, roll=roll).to_numpy()
        pl_is = lambda: series.dt.is_business_day(holidays=holidays).to_numpy()  # noqa: E731
        pl_count = lambda: frame.select(  # noqa: E731
            pl.business_day_count("a", pl.col("b") + pl.duration(days=1), holidays=holidays)).to_series().to_numpy()
    else:
        pl_add = lambda n, roll: None  # noqa: E731
        pl_is = pl_count = None

    if "exchange_calendars" in present:
        sessions = present["exchange_calendars"].get_calendar("XBOM").sessions.values.astype("M8[D]")

        def xbom_is():
            at = np.searchsorted(sessions, dates)
            return sessions[np.minimum(at, sessions.size - 1)] == dates

        def xbom_add(n):
            return lambda: sessions[np.minimum(np.searchsorted(sessions, dates) + n, sessions.size - 1)]

        def xbom_count():
            return np.searchsorted(sessions, ends, "right") - np.searchsorted(sessions, dates, "left")
    else:
        xbom_is = xbom_count = None
        xbom_add = lambda n: None  # noqa: E731

    row("is_trading", ("days.is_trading(d)", lambda: days.is_trading(dates)),
        ("is_busday(d)", lambda: np.is_busday(dates, busdaycal=cal)),
        ("dt.is_business_day()", pl_is),
        ("sessions searched: isin", xbom_is),
        lambda answer: (dates, dates))
    row("roll next", ("days.roll(d)", lambda: days.roll(dates)),
        ("busday_offset(d, 0, roll='forward')", lambda: np.busday_offset(dates, 0, roll="forward", busdaycal=cal)),
        ("dt.add_business_days(0, roll='forward')", pl_add(0, "forward")),
        ("sessions[searchsorted(d)]", xbom_add(0)),
        lambda answer: (dates, answer))
    for n in (1, 5):
        row(f"offset n={n}", (f"days.offset(d, {n})", lambda n=n: days.offset(dates, n)),
            (f"busday_offset(d, {n}, roll='forward')",
             lambda n=n: np.busday_offset(dates, n, roll="forward", busdaycal=cal)),
            (f"dt.add_business_days({n}, roll='forward')", pl_add(n, "forward")),
            (f"sessions[searchsorted(d) + {n}]", xbom_add(n)),
            lambda answer: (dates, answer))
    row("count between two columns", ("days.count(d, e)", lambda: days.count(dates, ends)),
        ("busday_count(d, e + 1)", lambda: np.busday_count(dates, ends + np.timedelta64(1, "D"), busdaycal=cal)),
        ("business_day_count(a, b + 1 day)", pl_count),
        ("searchsorted(e) - searchsorted(d)", xbom_count),
        lambda answer: (dates, ends))
    for r in rows:
        r.calls = {k: v for k, v in r.calls.items() if v[1] is not None}
    if "polars" in present:
        rows += polars_rows(size, present["polars"], dates, ends)
    return rows


def polars_rows(size: int, pl, dates: np.ndarray, ends: np.ndarray) -> list[Row]:
    """polars Series in, polars Series out: tradecal reading the Series' Arrow
    memory in place against polars' own business-day functions."""
    holidays = HOLIDAYS.tolist()
    series, last = pl.Series("d", dates), pl.Series("e", ends)
    frame = pl.DataFrame({"a": series, "b": last})
    rows = []

    def row(key, tradecal, polars_call, window):
        r = Row(f"{key}, polars in and out, {size:,} dates", size, targets=POLARS_TARGETS)
        r.calls = {"tradecal": tradecal, "polars": polars_call}
        r.window = window
        rows.append(r)

    row("is_trading", ("days.is_trading(s)", lambda: days.is_trading(series)),
        ("s.dt.is_business_day()", lambda: series.dt.is_business_day(holidays=holidays)),
        lambda answer: (dates, dates))
    for n in (0, 1, 5):
        row("roll next" if n == 0 else f"offset n={n}",
            (f"days.offset(s, {n})", lambda n=n: days.offset(series, n)),
            (f"s.dt.add_business_days({n}, roll='forward')",
             lambda n=n: series.dt.add_business_days(n, holidays=holidays, roll="forward")),
            lambda answer: (dates, np.asarray(answer, dtype="M8[D]")))
    row("count between two columns", ("days.count(s, e)", lambda: days.count(series, last)),
        ("business_day_count(a, b + 1 day)", lambda: frame.select(
            pl.business_day_count("a", pl.col("b") + pl.duration(days=1), holidays=holidays)).to_series()),
        lambda answer: (dates, ends))
    return rows


def measure(row: Row, rounds: int) -> None:
    answers = {name: fn() for name, (_, fn) in row.calls.items()}  # also the warm-up
    mine = np.asarray(answers["tradecal"])
    for name, answer in answers.items():
        if name == "tradecal":
            continue
        differs = np.asarray(answer) != mine
        first, last = row.window(mine)
        row.differing[name] = int(differs.sum())
        row.unrepresentable[name] = int((differs & touches_session(first, last)).sum())
    names = list(row.calls)
    best = {name: float("inf") for name in names}
    for r in range(rounds):
        for i in range(len(names)):
            name = names[(i + r) % len(names)]
            t0 = time.perf_counter()
            row.calls[name][1]()
            best[name] = min(best[name], time.perf_counter() - t0)
    row.best = best


def two_threads(size: int) -> tuple[float, float]:
    """(one call after the other, two calls at once) of days.offset(d, 5) on `size` dates."""
    rng = np.random.default_rng(7)
    columns = [np.datetime64("2010-01-01") + rng.integers(0, 6209, size).astype("m8[D]") for _ in range(2)]
    for c in columns:
        days.offset(c, 5)
    sequential = together = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        for c in columns:
            days.offset(c, 5)
        sequential = min(sequential, time.perf_counter() - t0)
        threads = [threading.Thread(target=days.offset, args=(c, 5)) for c in columns]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        together = min(together, time.perf_counter() - t0)
    return sequential, together


PEAK_CHILD = """
import resource, sys
import numpy as np
from tradecal import days
size = int(sys.argv[1])
dates = np.datetime64("2010-01-01") + np.random.default_rng(1).integers(0, 6209, size).astype("m8[D]")
days.offset(dates[:1000], 5); days.is_trading(dates[:1000]); days.count(dates[:1000], dates[:1000])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = [days.offset(dates, 5), days.is_trading(dates), days.count(dates, dates)]
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print((after - before) * 1024, sum(o.nbytes for o in out))
"""


# The same over a tz-aware pandas column, which is read in place as the UTC
# instants pandas keeps; its date answers are scaled to its unit in place.
PEAK_CHILD_AWARE = """
import resource, sys
import numpy as np, pandas as pd
from tradecal import days
size = int(sys.argv[1])
dates = pd.Series(pd.to_datetime("2010-01-01", utc=True)
                  + pd.to_timedelta(np.random.default_rng(1).integers(0, 6209 * 1440, size), "min"))
days.offset(dates[:1000], 5); days.is_trading(dates[:1000]); days.count(dates[:1000], dates[:1000])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = [days.offset(dates, 5), days.is_trading(dates), days.count(dates, dates)]
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print((after - before) * 1024, sum(o.array.nbytes for o in out))
"""
CHUNK_BYTES = 1 << 20  # the mask of one chunk of answers scaled in place


def peak_memory(size: int, child: str = PEAK_CHILD) -> tuple[int, int]:
    """(growth of peak resident memory, bytes of the outputs) over offset, is_trading and count of `size` dates."""
    done = subprocess.run([sys.executable, "-c", child, str(size)], capture_output=True, text=True, check=True)
    grown, outputs = done.stdout.split()
    return int(grown), int(outputs)


@dataclass
class Results:
    rows: list
    verdicts: list  # (row key, what, value, target, ok)
    threads: tuple
    memory: tuple


def run(quick: bool, out=print) -> Results:
    present = peers_present()
    sizes = (1_000_000,) if quick else (1_000_000, 10_000_000)
    rounds = 3 if quick else 5
    out(f"\ncolumns: best of {rounds} interleaved rounds per call; peers: "
        + ", ".join(f"{p} {present[p].__version__}" if p in present else f"{p} skipped (not installed)"
                    for p in PEERS))
    out("  numpy and polars are given the shipped weekday holidays; neither can add weekend sessions, so their "
        "answers are checked on the rows without one between the date and its answer")
    rows, verdicts = [], []
    for size in sizes:
        for row in build_rows(size, present):
            measure(row, rounds)
            rows.append(row)
            mine = row.best["tradecal"]
            out(f"\n  {row.key}")
            for name, (what, _) in row.calls.items():
                line = f"    {name + ': ' + what:<62} {fmt_time(row.best[name]):>9} ({fmt_time(row.best[name] / row.size)} a date)"
                if name != "tradecal":
                    x = row.best[name] / mine
                    line += f"   peer/tradecal {fmt_ratio(x)}   differs on {row.differing[name]:,} rows"
                    if name in row.targets:
                        line += f" (all of them with a weekend session: {row.unrepresentable[name] == row.differing[name]})"
                        verdicts.append((row.key, f"{name} / tradecal", fmt_ratio(x), f">= {row.targets[name]}x",
                                         x >= row.targets[name]))
                        verdicts.append((row.key, f"{name} equal where representable",
                                         f"{row.differing[name] - row.unrepresentable[name]} rows", "0 rows",
                                         row.differing[name] == row.unrepresentable[name]))
                out(line)
    size = sizes[-1]
    sequential, together = two_threads(size)
    x = sequential / together
    out(f"\n  two threads, days.offset(d, 5) on {size:,} dates each: one after the other {fmt_time(sequential)}, "
        f"at once {fmt_time(together)} ({fmt_ratio(x)})")
    verdicts.append((f"two threads, {size:,} dates", "one after the other / at once", fmt_ratio(x),
                     f">= {THREAD_TARGET}x", x >= THREAD_TARGET))
    grown, outputs = peak_memory(size)
    mib = 1 << 20
    out(f"  peak resident memory over offset, is_trading and count of {size:,} dates: grew {grown / mib:.1f} MiB, "
        f"outputs {outputs / mib:.1f} MiB")
    verdicts.append((f"peak memory, {size:,} dates", "growth of peak RSS", f"{grown / mib:.1f} MiB",
                     f"<= outputs {outputs / mib:.1f} MiB", grown <= outputs + mib))
    aware_grown, aware_outputs = peak_memory(size, PEAK_CHILD_AWARE)
    out(f"  the same over a tz-aware pandas column: grew {aware_grown / mib:.1f} MiB, "
        f"outputs {aware_outputs / mib:.1f} MiB")
    verdicts.append((f"peak memory, tz-aware pandas, {size:,} dates", "growth of peak RSS",
                     f"{aware_grown / mib:.1f} MiB", f"<= outputs {aware_outputs / mib:.1f} MiB + a chunk",
                     aware_grown <= aware_outputs + CHUNK_BYTES + mib))
    return Results(rows, verdicts, (sequential, together), (grown, outputs))


def markdown(results: Results) -> str:
    lines = ["| case | tradecal | numpy | polars | exchange_calendars | targets |",
             "| --- | ---: | ---: | ---: | ---: | --- |"]
    for row in results.rows:
        mine = row.best["tradecal"]
        cells = [row.key, fmt_time(mine)]
        for name in PEERS:
            cells.append(f"{fmt_time(row.best[name])} ({fmt_ratio(row.best[name] / mine)})" if name in row.best else "–")
        bad = [v for v in results.verdicts if v[0] == row.key and not v[4]]
        cells.append("all met" if not bad else "missed: " + "; ".join(f"{v[1]} {v[2]} (needs {v[3]})" for v in bad))
        lines.append("| " + " | ".join(cells) + " |")
    for key, what, value, target, ok in results.verdicts:
        if key.startswith(("two threads", "peak memory")):
            lines.append(f"| {key}: {what} | {value} | | | | {'met' if ok else 'missed'} ({target}) |")
    return "\n".join(lines).replace(" us", " µs")


def plot(path, results: Results) -> None:
    roles = ("tradecal",) + PEERS
    colors = {"tradecal": "#d62728", "numpy": "#ff7f0e", "polars": "#9467bd", "exchange_calendars": "#1f77b4"}
    height = 0.2
    rows = results.rows
    fig, ax = new_chart(len(rows), 0.55)
    for k, role in enumerate(roles):
        ys = [i + (k - 1.5) * height for i, r in enumerate(rows) if role in r.best]
        xs = [r.best[role] / r.size * 1e9 for r in rows if role in r.best]
        ax.barh(ys, xs, height=height, color=colors[role], label=role)
    save_chart(fig, ax, path, [r.key for r in rows], "time per date, nanoseconds (log scale)",
               "tradecal.days against numpy busday, polars and XBOM's sessions (shorter is faster)")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="1,000,000 dates only, best of 3")
    args = ap.parse_args(argv)
    results = run(args.quick)
    print("\ntargets (ratios from this run):")
    for key, what, value, target, ok in results.verdicts:
        print(f"    {'PASS' if ok else 'MISS'}  {key:<46} {what:<34} {value:>9}  (target {target})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
