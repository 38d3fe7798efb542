"""The calendar table against the calls it stands for: each column is the
call's answer on its day, and T+n as a join on trading_rank is offset()."""

from __future__ import annotations

from datetime import date

import pytest

import tradecal
from tradecal import days, expiries, settlement

pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")


@pytest.fixture(scope="module")
def table():
    return tradecal.calendar_table("25-12-2023", "15-01-2025", products=["NIFTY", "BANKNIFTY"]).to_pylist()


def test_each_column_is_the_calls_answer(table):
    listed = [r["day"] for r in table]
    assert listed[0] == date(2023, 12, 25) and len(listed) == 388
    assert [r["is_trading"] for r in table] == days.is_trading(listed)
    assert [r["is_clearing_day"] for r in table] == settlement.is_clearing_day(listed)
    assert [r["settlement_t1"] for r in table] == [d and date(d.year, d.month, d.day) for d in settlement.settlement_date(listed, 1, roll="missing")]
    assert [r["next_expiry_NIFTY"] for r in table] == expiries.next_expiry(listed, "NIFTY")
    assert [r["weekday"] for r in table] == [d.weekday() for d in listed]
    for r in table:
        assert r["trading_rank"] == days.count(listed[0], r["day"])
        assert r["next_trading_day"] == days.roll(date.fromordinal(r["day"].toordinal() + 1)).date()
        assert r["previous_trading_day"] == days.roll(date.fromordinal(r["day"].toordinal() - 1), "prev").date()
        assert (r["open_utc"] is None) == (r["session_kind"] is None) == (not r["is_trading"])
    holiday = next(r for r in table if r["day"] == date(2024, 3, 8))
    assert holiday["holiday_name"] == "Mahashivratri" and holiday["session_kind"] is None
    assert next(r for r in table if r["day"] == date(2024, 3, 11))["open_utc"].strftime("%H:%M %Z") == "03:45 UTC"


@pytest.mark.parametrize("n", [1, 2, 5])
def test_t_plus_n_is_a_join_on_trading_rank(table, n):
    trading_by_rank = {r["trading_rank"]: r["day"] for r in table if r["is_trading"]}
    for r in table[:-10]:
        if r["is_trading"]:
            assert trading_by_rank[r["trading_rank"] + n] == days.offset(r["day"], n).date()


def test_libraries_and_refusals():
    pandas_table = tradecal.calendar_table("01-03-2024", "31-03-2024", library="pandas")
    polars_table = tradecal.calendar_table(date(2024, 3, 1), date(2024, 3, 31), library="polars")
    assert len(pandas_table) == len(polars_table) == 31
    assert polars_table["trading_rank"].to_list() == pandas_table["trading_rank"].tolist()
    with pytest.raises(ValueError, match="library must be one of arrow, pandas, polars"):
        tradecal.calendar_table("01-03-2024", "31-03-2024", library="duckdb")


def test_the_years_outside_warn_once():
    with pytest.warns(days.OutsideStoredYears) as caught:
        tradecal.calendar_table("20-12-2029", "10-01-2030")
    assert len({str(w.message) for w in caught}) == len(caught)
