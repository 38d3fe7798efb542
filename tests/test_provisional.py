"""The year after the stored ones, answered from the provisional facts: each
answer flagged with the least sure class of its days, the stored list
winning once the year is stored, the core's own functions untouched."""

from __future__ import annotations

import warnings
from array import array
from datetime import date, datetime

import numpy as np
import pandas as pd
import pytest

from helpers import MyDateTime, core
import tradecal._native as native
from tradecal import days, expiries, hours, provisional, settlement


def flagged(fn, *args):
    """The answer and the one coverage warning of the call."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        answer = fn(*args)
    coverage = [w for w in caught if issubclass(w.category, days.OutsideStoredYears)]
    assert len(coverage) <= 1, [str(w.message) for w in coverage]
    return answer, coverage[0].message if coverage else None


def day(text):
    return datetime.strptime(text, "%d-%m-%Y").date()


@pytest.mark.parametrize(
    "on, trades, kind, clears, cls",
    [
        ("26-01-2027", False, None, False, "fixed"),        # Republic Day
        ("10-03-2027", False, None, False, "festival"),     # Id-Ul-Fitr, or the day before
        ("09-03-2027", True, "regular", True, "festival"),  # that day before: trades unless the exchange moves it
        ("22-03-2027", False, None, False, "uncertain"),    # Holi, Monday or Tuesday
        ("29-10-2027", True, "muhurat", False, "festival"),  # a Muhurat session only, hours not known
        ("19-02-2027", True, "regular", False, "festival"),  # a settlement holiday: trades, does not clear
        ("27-01-2027", True, "regular", True, "unlisted"),  # a plain weekday
        ("23-01-2027", False, None, False, "unlisted"),     # a Saturday
    ],
)
def test_a_provisional_day_is_answered_and_flagged(on, trades, kind, clears, cls):
    for fn, expected in ((days.is_trading, trades), (lambda d: hours.hours(d).kind, kind),
                         (settlement.is_clearing_day, clears)):
        answer, warning = flagged(fn, on)
        assert answer == expected
        assert type(warning) is days.Provisional and warning.cls == cls and f"least sure: {cls}" in str(warning)
    assert days.provisional(on) == cls == flagged(hours.hours, on)[0].provisional


def test_a_muhurat_day_has_no_known_hours_no_expiry_and_no_settlement():
    found, _ = flagged(hours.hours, "29-10-2027")
    assert found.trading and not found.known and {p.name for p in found.phases} == {"pre-open", "normal",
                                                                                     "closing-auction",
                                                                                     "closing-session"}
    assert flagged(hours.is_open, datetime(2027, 10, 29, 18, 30))[0] is None
    assert not expiries.regular_session(day("29-10-2027"))
    assert settlement.settlement_holiday(day("29-10-2027")) == settlement.MUHURAT
    settled, warning = flagged(settlement.settlement_date, "28-10-2027")
    assert settled == datetime(2027, 11, 1) and warning.cls == "festival"


@pytest.mark.parametrize(
    "call, answer, cls",
    [
        # a move rests on every day from its start to its answer
        (lambda: days.offset("25-01-2027", 1), datetime(2027, 1, 27), "unlisted"),
        (lambda: days.roll("26-01-2027", "prev"), datetime(2027, 1, 25), "unlisted"),
        (lambda: days.roll("22-03-2027"), datetime(2027, 3, 23), "uncertain"),  # Tuesday: Holi's other day
        # a count on every day of its range
        (lambda: days.count("01-01-2027", "31-01-2027"), 20, "unlisted"),
        (lambda: days.count("26-01-2027", "26-01-2027"), 0, "fixed"),
        (lambda: days.count("28-12-2026", "31-03-2027"), 64, "uncertain"),
        (lambda: settlement.settlement_date("18-02-2027"), datetime(2027, 2, 22), "festival"),
        (lambda: settlement.clearing_days("01-02-2027", "28-02-2027"), 19, "festival"),
        (lambda: expiries.monthly_expiry(2027, 1, "BANKNIFTY").day, date(2027, 1, 25), "unlisted"),
        (lambda: expiries.next_expiry("19-01-2027", "BANKNIFTY"), date(2027, 1, 25), "unlisted"),
        (lambda: expiries.days_to_expiry("22-01-2027", "BANKNIFTY"), 1, "unlisted"),
        (lambda: hours.next_open(datetime(2027, 1, 25, 16)), datetime(2027, 1, 27, 9, 15, tzinfo=hours.INDIA),
         "unlisted"),
        (lambda: [e.day for e in settlement.settlement_holidays("01-02-2027", "28-02-2027")], [date(2027, 2, 19)],
         "festival"),
    ],
)
def test_answers_resting_on_provisional_days_name_the_least_sure(call, answer, cls):
    found, warning = flagged(call)
    assert found == answer and type(warning) is days.Provisional and warning.cls == cls


def test_an_expiry_says_how_sure_it_is():
    (january,), _ = flagged(expiries.expiries, "01-01-2027", "31-01-2027", "BANKNIFTY", "monthly")
    assert (january.day, january.scheduled, january.passed) == (date(2027, 1, 25), date(2027, 1, 26),
                                                              (expiries.Passed(date(2027, 1, 26), "closed"),))
    assert (january.covered, january.provisional) == (False, "unlisted")
    market, _ = flagged(hours.market, datetime(2027, 1, 26, 10))
    assert (market.open, market.covered, market.provisional) == (False, False, "unlisted")


def test_a_column_is_flagged_once_with_its_least_sure_day():
    column = np.array(["2027-01-26", "2027-01-27", "2027-03-22", "NaT"], dtype="M8[D]")
    trading, warning = flagged(days.is_trading, column)
    assert trading.tolist() == [False, True, False, False] and warning.cls == "uncertain"
    series = pd.Series(column[:2], index=["a", "b"])
    rolled, warning = flagged(days.roll, series)
    assert rolled.tolist() == [pd.Timestamp("2027-01-27")] * 2 and warning.cls == "unlisted"
    assert days.provisional(column).tolist() == ["fixed", "unlisted", "uncertain", None]
    assert days.provisional(series).to_dict() == {"a": "fixed", "b": "unlisted"}
    instants = np.array(["2027-01-26T10:00", "2027-01-27T10:00"], dtype="M8[m]")
    opened, warning = flagged(hours.is_open, instants)
    assert opened.tolist() == [False, True] and warning.cls == "unlisted"


def test_provisional_answers_the_class_or_none():
    assert days.provisional(["26-01-2026", "09-03-2027", "18-04-2027", "26-01-2028", None]) == [
        None, "festival", "uncertain", None, None]  # stored; an alternative; a Sunday alternative; beyond; NaT
    expected = provisional.expected(day("22-03-2027"))
    assert (expected.kind, expected.cls, expected.alternative) == ("holiday", "uncertain", day("23-03-2027"))
    assert expected.note == "Holi (uncertain date, or 23-03-2027; NSE's 2027 list not stored)"
    assert provisional.expected(day("26-01-2027")).note == "Republic Day (fixed date; NSE's 2027 list not stored)"
    assert provisional.expected(day("27-01-2027")).note == "(no holiday expected; NSE's 2027 list not stored)"
    assert provisional.least_sure(["fixed", None, "unlisted"]) == "unlisted" and provisional.least_sure([None]) is None


@pytest.mark.parametrize(
    "call",
    [lambda: days.is_trading("26-01-2028"), lambda: days.count("01-12-2027", "31-01-2028"),
     lambda: days.offset("31-12-2027", 1)],
)
def test_days_after_the_provisional_years_stay_weekends_alone(call):
    _, warning = flagged(call)
    assert type(warning) is days.OutsideStoredYears


def test_the_core_keeps_its_lists_alone():
    with pytest.warns(UserWarning, match="Outside of NSE Holidays range"):
        assert core.isHoliday("26-01-2027") is False
    with pytest.warns(UserWarning, match="Outside of NSE Holidays range"):
        assert core.workday("26-01-2027", "next") == datetime(2027, 1, 26)
    with pytest.warns(UserWarning, match="Outside of NSE Holidays range"):
        assert len(core.get_workdays_list("01-01-2027", "31-01-2027")) == 21


def test_a_stored_year_wins_over_its_provisional_rows(store):
    looked = provisional.kernel_days()  # what a caller took before the year was stored
    stored = ["26-01-2027", "23-03-2027", "30-03-2027"]  # Holi on Tuesday; a day no row names
    store.write([*core.__dict__["__get_holylist"](dtypes=str), *stored], None)
    raw, out = array("q", [(day(d) - date(1970, 1, 1)).days for d in ("22-03-2027", "23-03-2027")]), array("b", b"\0\0")
    report = native.is_trading(raw, 1, 0, looked, out)
    assert list(out) == [1, 0] and report[6] == 0  # the kernel reads the stored years itself
    column = ["26-01-2027", "22-03-2027", "23-03-2027", "30-03-2027", "10-03-2027"]
    trading, warning = flagged(days.is_trading, column)
    assert trading == [False, True, False, False, True] and warning is None
    assert days.provisional(column) == [None] * 5
    assert flagged(hours.hours, "29-10-2027") == (hours.hours("29-10-2027"), None)
    assert hours.hours("29-10-2027").kind == "regular"
    (january,), warning = flagged(expiries.expiries, "01-01-2027", "31-01-2027", "BANKNIFTY", "monthly")
    assert (january.day, january.covered, january.provisional, warning) == (date(2027, 1, 25), True, None, None)
    with pytest.warns(settlement.UnknownSettlementHolidays, match="of 2027 are not known"):
        assert settlement.is_clearing_day("19-02-2027") is True


@pytest.mark.parametrize("stamp", [datetime, MyDateTime])  # lists the day index holds, and lists it cannot
def test_rebound_loaders_take_the_provisional_days_too(monkeypatch, stamp):
    monkeypatch.setattr(core, "__get_holylist", lambda: [stamp(2026, 1, 26)])
    monkeypatch.setattr(core, "__get_excelist", lambda: [])
    assert flagged(days.is_trading, ["26-01-2027", "27-01-2027"])[0] == [False, True]
    assert flagged(days.count, "01-01-2027", "31-01-2027")[0] == 20
    assert flagged(days.offset, "22-01-2027", 1)[0] == datetime(2027, 1, 25)
    assert flagged(settlement.is_clearing_day, ["19-02-2027", "22-02-2027"])[0] == [False, True]
    assert flagged(expiries.next_expiry, "19-01-2027", "BANKNIFTY")[0] == date(2027, 1, 25)
