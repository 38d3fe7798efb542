"""Settlement dates over whole columns: tradecal.settlement.settlement_date
against numpy's busday_offset given the clearing holidays (the weekday
trading holidays, the weekday Muhurat days and the settlement holidays) as
its holiday list.

The clearing calendar has no weekend day, so numpy can hold it whole: the
n-th clearing day after a date is `busday_offset(date + 1, n - 1,
roll="forward")`, and both must agree on every row.  Each row times N random
trading days of 2010-2026 (`datetime64[D]` in), best of interleaved rounds;
n=None takes each trade date's cash cycle (T+2, then T+1 from 27-01-2023),
over trading days outside the phase-in, whose cycle depends on the security.
`python benchmarks/settlement.py [--quick]`.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time
import warnings

import numpy as np

from columns import shipped
from formatting import fmt_ratio, fmt_time
from tradecal import days, settlement

TARGET = 3.0  # numpy's time as a multiple of tradecal's, at least
BATCH_ROWS, BATCH_TARGET = 100_000, 2.0  # settle - over this many dates, in seconds at most
SIZES = (1_000_000, 10_000_000)


def clearing_holidays() -> np.ndarray:
    """The weekdays that do not clear, as numpy's holiday list."""
    closed = np.array(sorted(settlement._closed()), dtype="M8[D]")
    every = np.union1d(shipped("nse_holidays.csv"), closed)
    return every[np.is_busday(every)]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="best of 3 rounds instead of 9")
    args = parser.parse_args(argv)
    rounds = 3 if args.quick else 9
    cal = np.busdaycalendar(holidays=clearing_holidays())
    # 2010-2018 are known in part, and the last days of 2026 settle in 2027
    warnings.simplefilter("ignore", UserWarning)
    met = True
    for size in SIZES:
        rng = np.random.default_rng(size)
        every = np.arange("2010-01-01", "2027-01-01", dtype="M8[D]")
        trading = every[days.is_trading(every)]
        first, last = (np.datetime64(d) for d in settlement.PHASE_IN)
        outside = trading[(trading < first) | (trading > last)]
        for n in (1, 2, None):
            dates = rng.choice(trading if n else outside, size)
            steps = n or np.where(dates >= np.datetime64(settlement.T_PLUS_ONE_SINCE), 1, 2)
            contenders = {
                "tradecal": lambda: settlement.settlement_date(dates, n),
                "numpy": lambda: np.busday_offset(dates + np.timedelta64(1, "D"), steps - 1, roll="forward",
                                                  busdaycal=cal),
            }
            answers = {name: fn() for name, fn in contenders.items()}
            differing = int((answers["tradecal"] != answers["numpy"]).sum())
            best = dict.fromkeys(contenders, float("inf"))
            for r in range(rounds):
                for name in list(contenders)[r % 2:] + list(contenders)[: r % 2]:
                    began = time.perf_counter()
                    contenders[name]()
                    best[name] = min(best[name], time.perf_counter() - began)
            ratio = best["numpy"] / best["tradecal"]
            verdict = "PASS" if ratio >= TARGET and not differing else "MISS"
            met &= verdict == "PASS"
            print(f"settlement_date n={n}, {size:,} dates: tradecal {fmt_time(best['tradecal'])}, "
                  f"numpy busday_offset {fmt_time(best['numpy'])} ({fmt_ratio(ratio)}); rows differing: "
                  f"{differing}; {verdict} (>= {TARGET}x)")
    met &= batch(rounds)
    return 0 if met else 1


def batch(rounds: int) -> bool:
    """`tradecal settle -` over BATCH_ROWS random trading days, one process each round."""
    rng = np.random.default_rng(BATCH_ROWS)
    every = np.arange("2019-01-01", "2026-12-01", dtype="M8[D]")  # settled within the stored years
    trading = every[days.is_trading(every)]
    lines = "".join(f"{d:%d-%m-%Y}\n" for d in rng.choice(trading, BATCH_ROWS).tolist())
    best = float("inf")
    for _ in range(rounds):
        began = time.perf_counter()
        done = subprocess.run([sys.executable, "-m", "tradecal", "settle", "-", "-n", "1"], input=lines,
                              capture_output=True, text=True)
        best = min(best, time.perf_counter() - began)
    answered = done.stdout.count("\n") == BATCH_ROWS and done.returncode == 0
    verdict = "PASS" if best <= BATCH_TARGET and answered else "MISS"
    print(f"settle - over {BATCH_ROWS:,} dates: {fmt_time(best)} ({BATCH_ROWS / best:,.0f} rows a second); "
          f"{verdict} (<= {BATCH_TARGET:g} s)")
    return verdict == "PASS"


if __name__ == "__main__":
    raise SystemExit(main())
