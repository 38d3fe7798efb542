"""Sessions over columns: `hours.is_open` over N tz-aware instants (a pandas
column in UTC, as trades are stamped) against what a user writes today with
the fastest tools at hand, in the same run:

- numpy: `searchsorted` over the normal market's open and close arrays of
  every trading day (taken from `hours.schedule`, the days whose times are
  known), the instant open where it lies before the close of the last open;
- exchange_calendars: the XBOM calendar's trading minutes, each instant
  floored to its minute and searched among them (`minutes_nanos`).

Every contender starts from the pandas column and answers one boolean a row
(tradecal a nullable pandas column, missing where a time is not known).
Best of interleaved rounds; the output names on how many rows each peer
differs from tradecal (days with a halt or a second window, unknown times,
or a calendar of its own) and whether tradecal is at least 3 times the
faster peer.  `python benchmarks/sessions.py [--size N] [--rounds R]`.
"""

from __future__ import annotations

import argparse
import importlib
import time
import warnings

import numpy as np
import pandas as pd

from formatting import fmt_ratio, fmt_time
from tradecal import hours

TARGET = 3.0  # the faster peer's time as a multiple of tradecal's, at least
FIRST, LAST = "2010-01-01", "2026-12-31"
NAT = np.iinfo(np.int64).min


def instants(size: int) -> pd.Series:
    """Random instants of 2010-2026 to the nanosecond, as a tz-aware (UTC) pandas column."""
    rng = np.random.default_rng(size)
    lo, hi = (np.datetime64(t, "ns").astype(np.int64) for t in (FIRST, LAST))
    raw = rng.integers(lo, hi + 86_400 * 10**9, size)
    return pd.Series(pd.DatetimeIndex(raw.view("M8[ns]")).tz_localize("UTC"), name="ts")


def numpy_peer():
    """Open where the instant lies before the close of the last normal market that opened at or before it."""
    table = hours.schedule(f"{FIRST[8:]}-{FIRST[5:7]}-{FIRST[:4]}", f"{LAST[8:]}-{LAST[5:7]}-{LAST[:4]}")
    opens, closes = (table[c].array.asi8 for c in ("normal_open", "normal_close"))
    known = (opens != NAT) & (closes != NAT)
    opens, closes = opens[known], closes[known]

    def is_open(ts: pd.Series) -> np.ndarray:
        at = ts.array.asi8
        last = np.searchsorted(opens, at, "right") - 1
        return (last >= 0) & (at < closes[np.maximum(last, 0)])

    return "searchsorted(opens) + compare with closes", is_open


def exchange_calendars_peer(xcals):
    """Open where the instant's minute is one of the calendar's trading minutes."""
    minutes = xcals.get_calendar("XBOM", start=FIRST, end=LAST).minutes_nanos

    def is_open(ts: pd.Series) -> np.ndarray:
        at = ts.array.asi8
        floored = at - at % 60_000_000_000
        found = np.minimum(np.searchsorted(minutes, floored), minutes.size - 1)
        return minutes[found] == floored

    return "XBOM minutes_nanos: searchsorted(floor(ts, 1 min))", is_open


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=10_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args(argv)
    warnings.simplefilter("ignore", UserWarning)  # the days after the latest stored year

    ts = instants(args.size)
    calls = {"tradecal": ("hours.is_open(ts)", hours.is_open)}
    calls["numpy"] = numpy_peer()
    try:
        calls["exchange_calendars"] = exchange_calendars_peer(importlib.import_module("exchange_calendars"))
    except ImportError:
        print("exchange_calendars is not installed (pip install '.[bench]'): its row is left out")

    answers = {name: fn(ts) for name, (_, fn) in calls.items()}  # also the warm-up
    mine = answers["tradecal"]
    known = ~mine.isna().to_numpy()
    mine_bool = mine.to_numpy(dtype=bool, na_value=False)
    best = {name: float("inf") for name in calls}
    names = list(calls)
    for r in range(args.rounds):
        for i in range(len(names)):
            name = names[(i + r) % len(names)]
            t0 = time.perf_counter()
            calls[name][1](ts)
            best[name] = min(best[name], time.perf_counter() - t0)

    print(f"is_open over {args.size:,} tz-aware instants of {FIRST[:4]}-{LAST[:4]}, best of {args.rounds} rounds")
    print(f"  tradecal rows not known (missing): {int((~known).sum()):,}")
    print(f"  {'contender':<20} {'call':<52} {'time':>9} {'vs tradecal':>12} {'rows differing':>15}")
    for name, (what, _) in calls.items():
        differing = "" if name == "tradecal" else f"{int((known & (answers[name] != mine_bool)).sum()):,}"
        print(f"  {name:<20} {what:<52} {fmt_time(best[name]):>9} {fmt_ratio(best[name] / best['tradecal']):>12}"
              f" {differing:>15}")
    fastest = min(best[name] for name in calls if name != "tradecal")
    ratio = fastest / best["tradecal"]
    print(f"  the faster peer takes {fmt_ratio(ratio)} tradecal's time (target: at least {TARGET:.0f}x): "
          f"{'met' if ratio >= TARGET else 'NOT met'}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
