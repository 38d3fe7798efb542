"""The type stub matches the compiled module and types real calls."""

import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

pytestmark = pytest.mark.type_check

HERE = Path(__file__).parent

USAGE = """
from datetime import date, datetime
from typing import List, Optional
import tradecal

a: Optional[bool] = tradecal.isHoliday("08-03-2024")
b: Optional[datetime] = tradecal.workday(date(2024, 3, 8), "next")
c: Optional[List[datetime]] = tradecal.get_weekdays("01-01-2024", datetime(2024, 3, 1), "Thursday", filtered=False)
tradecal.update_holiday("exceptions")

import numpy as np
import numpy.typing as npt
from tradecal import days

column = np.array(["2024-03-08"], dtype="M8[D]")
e: bool = days.is_trading("08-03-2024")
f: List[bool] = days.is_trading([date(2024, 3, 8), None])
g: npt.NDArray[np.bool_] = days.is_trading(column)
h: datetime = days.roll(date(2024, 3, 8), "prev")
i: np.datetime64 = days.offset(np.datetime64("2024-03-08"), 1)
j: npt.NDArray[np.datetime64] = days.offset(column, np.array([1, 5]))
k: List[Optional[datetime]] = days.offset(["08-03-2024"], 5, roll="prev")
m: int = days.count("01-03-2024", date(2024, 3, 31))
n: npt.NDArray[np.int64] = days.count(column, "31-03-2024")
sure: Optional[str] = days.provisional("26-01-2027")

from tradecal import hours
day: hours.Hours = hours.hours(date(2024, 11, 1), "FO")
starts: List[Optional[datetime]] = [phase.start for phase in day.phases]
now_open: Optional[bool] = hours.is_open(datetime(2024, 11, 1, 18, 30), "CM", "pre-open")
opens: Optional[datetime] = hours.next_open()
expiry: date = hours.monthly_expiry(2025, 9).day

from tradecal import settlement
settles: datetime = settlement.settlement_date("18-03-2026")
column_settles: npt.NDArray[np.datetime64] = settlement.settlement_date(column, 2)
clearing: List[bool] = settlement.is_clearing_day(["19-03-2026"])
fo_settles: datetime = settlement.settlement_date("16-08-2022", segment="FO", roll="forward")
cycles: List[Optional[int]] = settlement.cycle(["16-08-2022", date(2024, 1, 1)], "CM")
named: Optional[str] = settlement.settlement_holiday(datetime(2026, 3, 19))
numbers: List[Optional[int]] = settlement.number(["18-03-2026"])
why_none: Optional[str] = settlement.unnumbered("20-10-2025")
levels: List[Optional[str]] = settlement.confidence(["08-11-2026"])
holidays: List[settlement.SettlementHoliday] = settlement.settlement_holidays("01-01-2026", date(2026, 12, 31))
"""

MISUSE = """
import tradecal
from tradecal import days, hours
tradecal.workday("08-03-2024", "forward")
days.roll("08-03-2024", "backward")
hours.is_open(None, "BSE")
"""


def run_mypy(tmp_path, source):
    path = tmp_path / "use.py"
    path.write_text(source)
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(path)],
                          capture_output=True, text=True, cwd=tmp_path)


@pytest.mark.parametrize("module", ["tradecal.tradecal", "tradecal.days", "tradecal._native", "tradecal.settlement"])
def test_stub_agrees_with_the_runtime_module(module):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", module, "--allowlist", str(HERE / "stubtest_allowlist.txt"),
         "--ignore-unused-allowlist"],
        capture_output=True, text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_stub_types_calls(tmp_path):
    ok = run_mypy(tmp_path, USAGE)
    assert ok.returncode == 0, ok.stdout
    bad = run_mypy(tmp_path, MISUSE)
    assert bad.returncode != 0 and "'forward'" in bad.stdout and 'variant of "roll"' in bad.stdout and "'BSE'" in bad.stdout


def test_hours_module_type_checks():
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-m", "tradecal.hours"],
                          capture_output=True, text=True, cwd=HERE)
    assert done.returncode == 0, done.stdout
