"""The next expiry over a column: tradecal.expiries.next_expiry against the
best a user writes with numpy, `searchsorted` over the product's expiry
dates (listed once by tradecal.expiries.expiries, outside the timing).

Each row times one question over N random dates of 2010-2026
(`datetime64[D]` in), best of interleaved rounds, checks that both answer
alike on every row, and prints the ratio side by side; then the growth of
peak resident memory over one call of N dates, against the output's bytes.

    python benchmarks/expiries.py [--quick]
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time
import warnings
from datetime import date

import numpy as np

from formatting import fmt_ratio, fmt_time
from tradecal import expiries

TARGET = 2.0  # numpy's time as a multiple of tradecal's, at least
QUESTIONS = [("NIFTY", "all"), ("BANKNIFTY", "monthly"), ("MIDCPNIFTY", "all")]


def random_days(size: int) -> np.ndarray:
    return np.datetime64("2010-01-01") + np.random.default_rng(1).integers(0, 6209, size).astype("m8[D]")


def numpy_next(product: str, cycle: str):
    """The numpy form: the product's expiry days, then searchsorted for each day."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        listed = expiries.expiries(date(2009, 1, 1), date(2028, 12, 31), product, cycle)
    found = np.array([e.day for e in listed], dtype="M8[D]")
    ends = np.append(found, np.datetime64("NaT", "D"))
    start = np.datetime64(expiries.since(product, expiries.checked(product, cycle)), "D") \
        if expiries.since(product, expiries.checked(product, cycle)) != date.min else np.datetime64("0001-01-01")

    def call(days: np.ndarray) -> np.ndarray:
        answer = ends[np.searchsorted(found, days)]
        answer[days < start] = np.datetime64("NaT", "D")
        return answer

    return call


def best_of(calls: dict, days: np.ndarray, rounds: int) -> dict:
    best = {name: float("inf") for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            began = time.perf_counter()
            call(days)
            best[name] = min(best[name], time.perf_counter() - began)
    return best


# The peak over the call against the resident memory just before it (not
# against an earlier high-water mark, which would hide the call's growth).
PEAK_CHILD = """
import os, resource, sys
import numpy as np
from tradecal import expiries
size = int(sys.argv[1])
dates = np.datetime64("2010-01-01") + np.random.default_rng(1).integers(0, 6209, size).astype("m8[D]")
expiries.next_expiry(dates[:1000])
with open("/proc/self/statm") as fh:
    before = int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
out = expiries.next_expiry(dates)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(peak - before, out.nbytes)
"""


def peak_memory(size: int) -> tuple[int, int]:
    """(growth of resident memory from before the call to its peak, bytes of
    the output) over next_expiry of `size` dates."""
    done = subprocess.run([sys.executable, "-c", PEAK_CHILD, str(size)], capture_output=True, text=True, check=True)
    grown, output = done.stdout.split()
    return int(grown), int(output)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="1,000,000 dates and 3 rounds, not 10,000,000 and 7")
    args = parser.parse_args(argv)
    warnings.simplefilter("ignore")  # the answers after 2026 depend on 2027, which is not stored
    size, rounds = (1_000_000, 3) if args.quick else (10_000_000, 7)
    days = random_days(size)
    ok = True
    print(f"next expiry of {size:,} random dates of 2010-2026 (best of {rounds}); target: numpy at least "
          f"{TARGET:g}x tradecal's time")
    print(f"  {'product, cycle':<22} {'tradecal':>10} {'numpy':>10} {'numpy/tradecal':>15}")
    for product, cycle in QUESTIONS:
        calls = {
            "tradecal": lambda d, p=product, c=cycle: expiries.next_expiry(d, p, c),
            "numpy": numpy_next(product, cycle),
        }
        if not np.array_equal(calls["tradecal"](days), calls["numpy"](days), equal_nan=True):
            print(f"  {product}, {cycle}: the answers differ")
            ok = False
        best = best_of(calls, days, rounds)
        ratio = best["numpy"] / best["tradecal"]
        ok &= ratio >= TARGET
        print(f"  {product + ', ' + cycle:<22} {fmt_time(best['tradecal']):>10} {fmt_time(best['numpy']):>10} "
              f"{fmt_ratio(ratio):>15}{'' if ratio >= TARGET else '  below target'}")
    grown, output = peak_memory(size)
    mib = 1024 * 1024
    within = grown <= output * 1.1
    print(f"  resident memory over next_expiry of {size:,} dates: grew {grown / mib:.1f} MiB at its peak, "
          f"the output {output / mib:.1f} MiB ({'within' if within else 'above'} it plus 10%)")
    ok &= within
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
