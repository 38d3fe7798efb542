"""tradecal.settlement: the clearing calendar and settlement dates, against
published settlements and a plain reading of the clearing rule."""

from __future__ import annotations

import csv
import warnings
from datetime import date, datetime, timedelta

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers import REPO_DIR, MyDateTime, core, provisional_days
from tradecal import days, settlement

UNIX = date(1970, 1, 1)


def rows(name):
    with open(REPO_DIR / "data" / name, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def day_of(text):
    return datetime.strptime(text, "%d-%m-%Y").date()


# The days that may trade but do not clear, read plainly from the shipped facts.
SETTLEMENT_HOLIDAYS = {day_of(r["date"]) for r in rows("nse_settlement_holidays.csv") if r["status"] != "withdrawn"}
MUHURAT_WEEKDAYS = {day_of(r["date"]) for r in rows("nse_special_hours.csv")
                    if r["kind"] == "muhurat" and day_of(r["date"]).weekday() < 5}
KNOWN = range(2019, 2027)


# ---- the clearing rule, a day at a time -------------------------------------------------


def trades(day):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return not core.isHoliday(datetime(day.year, day.month, day.day)) and day not in provisional_days("holiday")


def clears(day):
    closed = SETTLEMENT_HOLIDAYS | MUHURAT_WEEKDAYS | provisional_days("settlement-holiday", "muhurat")
    return day.weekday() < 5 and trades(day) and day not in closed


def rolled(day):
    while not trades(day):
        day += timedelta(days=1)
    return day


def settles(day, n):
    while n:
        day += timedelta(days=1)
        n -= clears(day)
    return day


# ---- published settlements ---------------------------------------------------------------

# (trade date, n, the day its trades settled): from SETTLEMENT.md, the sources
# of nse_settlement_holidays.csv and nse_special_session_settlement.csv.
PUBLISHED = [
    ("18-03-2026", 1, "20-03-2026"),  # 19-03: Gudhi Padwa, a settlement holiday
    ("19-03-2026", 1, "20-03-2026"),  # a settlement holiday is a trade date
    ("30-03-2026", 1, "02-04-2026"),  # 31-03 trading holiday, 01-04 settlement holiday
    ("01-04-2026", 1, "02-04-2026"),
    ("25-08-2026", 1, "27-08-2026"),
    ("26-08-2026", 1, "27-08-2026"),
    ("14-01-2026", 1, "16-01-2026"),  # 15-01 became a trading holiday
    ("01-02-2026", 1, "02-02-2026"),  # Sunday budget session
    ("20-10-2025", 1, "23-10-2025"),  # 21-10 Muhurat, 22-10 trading holiday
    ("21-10-2025", 1, "23-10-2025"),
    ("04-09-2025", 1, "09-09-2025"),  # 05-09 kept and 08-09 added
    ("05-09-2025", 1, "09-09-2025"),
    ("08-09-2025", 1, "09-09-2025"),
    ("09-05-2025", 1, "13-05-2025"),
    ("18-02-2025", 1, "20-02-2025"),
    ("19-02-2025", 1, "20-02-2025"),
    ("31-01-2025", 1, "03-02-2025"),
    ("01-02-2025", 1, "03-02-2025"),  # Saturday budget session
    ("31-10-2024", 1, "04-11-2024"),
    ("01-11-2024", 1, "04-11-2024"),  # Muhurat on a weekday
    ("17-05-2024", 1, "21-05-2024"),  # 18-05 Saturday session, 20-05 election holiday
    ("18-05-2024", 1, "21-05-2024"),
    ("08-04-2024", 1, "10-04-2024"),
    ("09-04-2024", 1, "10-04-2024"),
    ("28-03-2024", 1, "02-04-2024"),
    ("01-03-2024", 1, "04-03-2024"),
    ("02-03-2024", 1, "04-03-2024"),
    ("28-09-2023", 1, "03-10-2023"),  # 28-09 withdrawn: a clearing day until the shift to 29-09
    ("04-05-2023", 1, "08-05-2023"),
    ("05-05-2023", 1, "08-05-2023"),
    ("12-08-2022", 1, "17-08-2022"),
    ("31-03-2021", 2, "06-04-2021"),  # T+2: 01-04 settlement holiday, 02-04 Good Friday
    ("01-04-2021", 2, "06-04-2021"),
    ("30-04-2015", 2, "06-05-2015"),
    ("04-05-2015", 2, "06-05-2015"),
    ("22-10-2014", 2, "28-10-2014"),
    ("23-10-2014", 2, "28-10-2014"),
    ("12-11-2012", 2, "16-11-2012"),
    ("13-11-2012", 2, "16-11-2012"),
]


@pytest.mark.filterwarnings("ignore::tradecal.settlement.UnknownSettlementHolidays")
@pytest.mark.parametrize("trade, n, settled", PUBLISHED)
def test_published_settlements(trade, n, settled):
    assert settlement.settlement_date(trade, n) == datetime.strptime(settled, "%d-%m-%Y")


@pytest.mark.filterwarnings("ignore::tradecal.settlement.UnknownSettlementHolidays")
@pytest.mark.parametrize("unit", ["D", "m", "ns"])
def test_a_column_gives_the_scalar_answers(unit):
    trades_ = np.array([day_of(t) for t, _, _ in PUBLISHED] + [None], dtype=f"M8[{unit}]")
    n = np.array([n for _, n, _ in PUBLISHED] + [1])
    expected = [day_of(s) for _, _, s in PUBLISHED] + [None]
    assert settlement.settlement_date(trades_, n).tolist() == expected
    series = pd.Series(trades_, index=range(5, 5 + trades_.size), name="traded")
    answer = settlement.settlement_date(series, n)
    assert answer.index.equals(series.index) and answer.name == "traded"
    assert [None if pd.isna(t) else t.date() for t in answer] == expected
    arrow = pytest.importorskip("pyarrow")
    assert settlement.settlement_date(arrow.array(trades_.astype("M8[D]").tolist()), n).to_pylist() == expected
    assert settlement.settlement_date([t for t, _, _ in PUBLISHED[:3]]) == [
        datetime.strptime(s, "%d-%m-%Y") for _, _, s in PUBLISHED[:3]]


# ---- the cycle of a trade date, by segment ------------------------------------------------


@pytest.mark.parametrize(
    "trade, segment, n, settled",
    [
        ("24-02-2022", "CM", None, "28-02-2022"),  # the last T+2 day for every security
        ("25-01-2023", "CM", 1, "27-01-2023"),  # the phase-in: an explicit n answers
        ("25-01-2023", "CM", 2, "30-01-2023"),
        ("27-01-2023", "CM", None, "30-01-2023"),  # T+1 for every cash trade
        ("25-01-2023", "FO", None, "27-01-2023"),  # F&O: T+1 in every year
        ("31-03-2021", "FO", None, "05-04-2021"),  # F&O settled a day before cash (06-04-2021)
        ("31-03-2021", "CM", None, "06-04-2021"),
        ("18-03-2026", "CM", None, "20-03-2026"),
        ("14-11-2020", "CM", None, "18-11-2020"),  # Muhurat: cash T+2 over the 16-11 holiday
        ("14-11-2020", "FO", None, "17-11-2020"),
    ],
)
def test_the_default_is_the_trade_dates_cycle(trade, segment, n, settled):
    assert settlement.settlement_date(trade, n, segment=segment) == datetime.strptime(settled, "%d-%m-%Y")


def test_the_cycle_of_a_column_is_missing_in_the_phase_in():
    trades_ = ["24-02-2022", "25-02-2022", "26-01-2023", "27-01-2023", None]
    assert settlement.cycle(trades_) == [2, None, None, 1, None]
    assert settlement.cycle(trades_, "FO") == [1, 1, 1, 1, None]
    column = np.array([day_of(t) if t else None for t in trades_], dtype="M8[ns]")
    assert settlement.cycle(column).tolist() == [2, None, None, 1, None]
    series = settlement.cycle(pd.Series(column, index=list("abcde")))
    assert series.dtype == "Int64" and series.index.tolist() == list("abcde")
    assert series.tolist() == [2, pd.NA, pd.NA, 1, pd.NA]
    mixed = settlement.settlement_date(np.array(["2022-02-24", "2023-01-27", "NaT"], dtype="M8[D]"))
    assert mixed.tolist() == [date(2022, 2, 28), date(2023, 1, 30), None]
    with pytest.raises(ValueError, match=r"'16-08-2022' is not one: T\+1 or T\+2 by security.*give n"):
        settlement.settlement_date(["24-02-2022", "16-08-2022"])


FORMS = [
    lambda d: d.strftime("%d-%m-%Y"), lambda d: d.isoformat(), lambda d: d,
    lambda d: datetime(d.year, d.month, d.day, 15, 0), lambda d: MyDateTime(d.year, d.month, d.day),
    lambda d: pd.Timestamp(d), lambda d: pd.Timestamp(datetime(d.year, d.month, d.day, 9), tz="Asia/Kolkata"),
    lambda d: np.datetime64(d), lambda d: np.datetime64(datetime(d.year, d.month, d.day, 12), "ns"),
]


@pytest.mark.parametrize("form", FORMS)
def test_every_input_form(form):
    holiday = form(date(2024, 3, 8))  # Mahashivratri, a Friday: the next trading day is Monday 11-03
    assert pd.Timestamp(settlement.settlement_date(holiday, roll="forward")) == pd.Timestamp("2024-03-12")
    assert pd.isna(settlement.settlement_date(holiday, roll="missing"))
    with pytest.raises(settlement.NotTrading, match="does not trade"):
        settlement.settlement_date(holiday)
    assert (settlement.settlement_holiday(holiday), settlement.cycle(holiday)) == (None, 1)
    assert settlement.settlement_holiday(form(date(2026, 3, 19))) == "Gudhi Padwa"
    assert settlement.cycle(form(date(2022, 8, 16))) is None


# ---- the trades due on a day ---------------------------------------------------------------


@pytest.mark.parametrize(
    "day, n, segment, trades_",
    [
        ("20-03-2026", None, "CM", ["18-03-2026", "19-03-2026"]),  # after Gudhi Padwa
        ("02-02-2026", None, "CM", ["30-01-2026", "01-02-2026"]),  # with the Sunday budget session
        ("02-04-2026", None, "CM", ["30-03-2026", "01-04-2026"]),
        ("21-05-2024", None, "CM", ["17-05-2024", "18-05-2024"]),
        ("06-04-2021", None, "CM", ["31-03-2021", "01-04-2021"]),  # T+2
        ("05-04-2021", None, "FO", ["31-03-2021", "01-04-2021"]),  # F&O a day ahead
        ("18-11-2020", None, "CM", ["13-11-2020", "14-11-2020"]),  # the Muhurat trades, T+2 over 16-11
        ("17-11-2020", None, "FO", ["13-11-2020", "14-11-2020"]),
        ("31-01-2023", None, "CM", ["30-01-2023"]),
        ("20-03-2026", 2, "CM", ["17-03-2026"]),
        ("19-03-2026", None, "CM", []),  # no settlement on a settlement holiday
        ("22-03-2026", None, "FO", []),
    ],
)
def test_trades_settling_on(day, n, segment, trades_):
    assert settlement.trades_settling_on(day, n, segment) == [day_of(t) for t in trades_]
    for trade in trades_:  # the inverse of settlement_date
        assert settlement.settlement_date(trade, n, segment=segment) == datetime.strptime(day, "%d-%m-%Y")


def test_trades_settling_on_a_day_the_phase_in_reaches_ask_for_n():
    with pytest.raises(ValueError, match="25-01-2023, which settles on 30-01-2023 at T\\+2.*by security; give n"):
        settlement.trades_settling_on("30-01-2023")
    assert settlement.trades_settling_on(pd.Timestamp("2023-01-30"), 2) == [date(2023, 1, 25)]


@pytest.mark.parametrize(
    "day, level",
    [
        ("19-03-2026", "high"),  # a settlement holiday of a circular
        ("20-03-2026", "high"),  # any other day of a complete year
        ("18-09-2024", "medium"),  # one secondary source
        ("08-11-2026", "low"),  # the Muhurat session: its settlement day is not notified
        ("21-02-2017", "medium"),
        ("05-01-2016", "unknown"),  # a year known only in part, a day it does not list
        ("01-01-2012", "unknown"),
        ("30-09-2010", "inferred"),
        ("01-01-2029", "unknown"),
    ],
)
def test_confidence_per_day(day, level):
    assert settlement.confidence(day) == level
    assert settlement.confidence(np.array([day_of(day), None], dtype="M8[D]")).tolist() == [level, None]


# ---- settlement numbers -------------------------------------------------------------------


@pytest.mark.parametrize(
    "trade, expected",
    [  # the published numbers of SETTLEMENT.md and nse_settlement_numbers.csv
        ("01-01-2026", 2026001),
        ("14-01-2026", 2026010),
        ("16-01-2026", 2026012),  # 15-01 kept its number 2026011, unused
        ("29-01-2026", 2026020),
        ("30-01-2026", 2026021),
        ("01-02-2026", 2026300),  # the Sunday budget session: a series of its own
        ("02-02-2026", 2026022),
        ("18-03-2026", 2026053),
        ("19-03-2026", 2026054),  # a settlement holiday is a trade date with a number
        ("15-01-2026", "15-01-2026 became a trading holiday after the settlement calendar was published; "
                       "its number 2026011 was left unused"),
        ("26-01-2026", "26-01-2026 does not trade"),
        ("08-11-2026", "the facts give no number for the session of 08-11-2026"),  # Muhurat on a Sunday
        ("20-10-2025", "the settlement numbers of 2025 are not known (known: 2026)"),
    ],
)
def test_settlement_numbers(trade, expected):
    known = isinstance(expected, int)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert settlement.number(trade) == (expected if known else None)
    assert [str(w.message) for w in caught] == (
        [] if known else [f"tradecal.settlement: no settlement number: {expected}"])
    assert settlement.unnumbered(trade) == (None if known else expected)


@pytest.mark.filterwarnings("ignore::tradecal.settlement.UnknownSettlementNumbers")
def test_settlement_numbers_of_a_column():
    trades_ = np.array(["2026-03-18", "2025-01-01", "NaT", "2026-02-01"], dtype="M8[ns]")
    assert settlement.number(trades_).tolist() == [2026053, None, None, 2026300]
    assert settlement.number(pd.Series(trades_)).tolist() == [2026053, pd.NA, pd.NA, 2026300]
    assert settlement.number([date(2026, 1, 30), pd.Timestamp("2026-01-29 11:00")]) == [2026021, 2026020]


@pytest.mark.parametrize(
    "day, clearing",
    [
        ("19-03-2026", False),  # settlement holiday, a trading day
        ("20-03-2026", True),
        ("15-01-2026", False),  # trading holiday
        ("01-11-2024", False),  # weekday Muhurat
        ("02-03-2024", False),  # weekend session
        ("28-09-2023", True),  # settlement holiday withdrawn
        ("29-09-2023", False),
    ],
)
def test_clearing_days_follow_the_rule(day, clearing):
    assert settlement.is_clearing_day(day) is clearing


def test_clearing_days_counts_both_ends():
    assert settlement.clearing_days("01-03-2026", "31-03-2026") == days.count("01-03-2026", "31-03-2026") - 1
    assert settlement.clearing_days("20-03-2026", "19-03-2026") == 0
    assert settlement.clearing_days(["19-03-2026", "20-03-2026"], "20-03-2026") == [1, 1]


# ---- any column, against the rule ---------------------------------------------------------

day_values = st.one_of(
    st.sampled_from(sorted(SETTLEMENT_HOLIDAYS | MUHURAT_WEEKDAYS)),
    st.dates(min_value=date(2008, 1, 1), max_value=date(2028, 12, 31)),
    st.none(),
)


def recorded(fn, *args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        answer = fn(*args)
    unknown = [w.message.years for w in caught if w.category is settlement.UnknownSettlementHolidays]
    assert len(unknown) <= 1
    return answer, set(unknown[0]) if unknown else set()


def unknown_years(*spans):
    provisional = {day.year for day in provisional_days("holiday")}
    return {y for first, last in spans for y in range(first.year, last.year + 1) if y not in KNOWN and y not in provisional}


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(chosen=st.lists(day_values, min_size=1, max_size=20), n=st.integers(1, 3))
def test_columns_follow_the_rule(chosen, n):
    column = np.array(chosen, dtype="M8[D]")
    present = [d for d in chosen if d is not None]

    clearing, warned = recorded(settlement.is_clearing_day, column)
    assert clearing.tolist() == [d is not None and clears(d) for d in chosen]
    assert warned == unknown_years(*((d, d) for d in present))

    settled, warned = recorded(lambda c, k: settlement.settlement_date(c, k, roll="forward"), column, n)
    assert settled.tolist() == [None if d is None else settles(rolled(d), n) for d in chosen]
    assert warned == unknown_years(*((rolled(d), settles(rolled(d), n)) for d in present))

    if present:
        last = max(present)
        counted, _ = recorded(settlement.clearing_days, np.array(present, dtype="M8[D]"), last)
        assert counted.tolist() == [sum(clears(d + timedelta(days=i)) for i in range((last - d).days + 1))
                                    for d in present]


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize(
    "holidays, exceptions",
    [
        ([datetime(2026, 3, 20)], [datetime(2026, 3, 21)]),  # lists the day index holds
        ([MyDateTime(2026, 3, 20)], [MyDateTime(2026, 3, 21)]),  # lists it cannot hold: the general path
    ],
)
def test_rebound_loaders_are_followed(monkeypatch, holidays, exceptions):
    monkeypatch.setattr(core, "__get_holylist", lambda: holidays)
    monkeypatch.setattr(core, "__get_excelist", lambda: exceptions)
    span = [date(2026, 3, 14) + timedelta(days=i) for i in range(24)]
    column = np.array(span, dtype="M8[D]")
    assert settlement.is_clearing_day(column).tolist() == [clears(d) for d in span]
    assert settlement.settlement_date(column, 2, roll="missing").tolist() == [
        settles(d, 2) if trades(d) else None for d in span]
    assert settlement.clearing_days(column, np.datetime64("2026-04-10")).tolist() == [
        sum(clears(d + timedelta(days=i)) for i in range((date(2026, 4, 10) - d).days + 1)) for d in span]


def test_an_edited_list_takes_effect(store):
    assert settlement.settlement_date("18-03-2026") == datetime(2026, 3, 20)
    store.write([*core.__dict__["__get_holylist"](dtypes=str), "20-03-2026"], None)
    assert settlement.is_clearing_day("20-03-2026") is False
    assert settlement.settlement_date("18-03-2026") == datetime(2026, 3, 23)
    store.write([*core.__dict__["__get_holylist"](dtypes=str), "19-03-2026"], None)
    assert [h.day for h in settlement.settlement_holidays("01-03-2026", "31-03-2026")] == []


def test_settlement_holidays_name_the_trading_days_that_do_not_clear():
    assert settlement.settlement_holidays(date(2026, 1, 1), "31-12-2026") == [
        (date(2026, 2, 19), "Chhatrapati Shivaji Maharaj Jayanti"),
        (date(2026, 3, 19), "Gudhi Padwa"),
        (date(2026, 4, 1), "Annual Bank Closing"),
        (date(2026, 8, 26), "Id-E-Milad"),
    ]
    assert (date(2024, 11, 1), "Muhurat session") in settlement.settlement_holidays("01-10-2024", "30-11-2024")


# ---- what is not known, and what is refused ---------------------------------------------


def test_a_year_with_unknown_holidays_warns_naming_it():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        settlement.settlement_date(["18-03-2026", "02-01-2019"])
    with pytest.warns(settlement.UnknownSettlementHolidays) as caught:
        settlement.settlement_date(["05-01-2017", "09-01-2012", "10-01-2017"], 2)
    assert [str(w.message) for w in caught] == [
        "tradecal.settlement: the settlement holidays of 2012 are not known, of 2017 known only in part; "
        "days of those years are answered with the settlement holidays that are known"]
    assert caught[0].filename == __file__
    with pytest.warns(settlement.UnknownSettlementHolidays) as caught:  # every year a far step crosses
        settlement.settlement_date("02-01-2012", 600)
    assert caught[0].message.years == (2012, 2013, 2014)


def test_a_year_after_the_stored_and_provisional_ones_warns_twice():
    for call in (lambda: settlement.settlement_date("31-12-2027"), lambda: settlement.is_clearing_day("04-01-2028")):
        with pytest.warns(UserWarning) as caught:
            call()
        assert [w.category for w in caught] == [days.OutsideStoredYears, settlement.UnknownSettlementHolidays]
        assert "the settlement holidays of 2028 are not known" in str(caught[1].message)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: settlement.settlement_date("18-03-2026", 0), ValueError, "n must be 1 or more.*not 0"),
        (lambda: settlement.settlement_date(["18-03-2026"] * 2, [1, -1]), ValueError, "not -1"),
        (lambda: settlement.settlement_date("18-03-2026", 1.5), TypeError, "n must be an integer"),
        (lambda: settlement.settlement_date("18/03/2026"), ValueError, "is not a date"),
        (lambda: settlement.settlement_date("31-12-9999"), OverflowError, "no clearing day"),
        (lambda: settlement.settlement_holidays(["01-01-2026"], "31-12-2026"), ValueError, "one date"),
        (lambda: settlement.settlement_date("18-03-2026", segment="CD"), ValueError, "segment must be 'CM'"),
        (lambda: settlement.settlement_date("18-03-2026", roll="following"), ValueError, "roll must be"),
        (lambda: settlement.settlement_date("10-03-2024", 1), ValueError, "'10-03-2024' does not trade"),
    ],
)
def test_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()
