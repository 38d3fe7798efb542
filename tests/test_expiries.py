"""tradecal.expiries: the expiries of every product by the rule of each era,
against the shipped facts (data/nse_expiry_*.csv)."""

from __future__ import annotations

import bisect
import csv
import warnings
from datetime import date, datetime, timedelta

import numpy as np
import pandas as pd
import pytest

from helpers import REPO_DIR, MyDateTime, core, private, provisional_days
from tradecal import expiries, hours
from tradecal.days import OutsideStoredYears


def rows(name):
    with open(REPO_DIR / "data" / name, newline="", encoding="utf-8") as fh:
        return list(csv.DictReader(fh))


def day(text):
    return datetime.strptime(text, "%d-%m-%Y").date()


def quietly(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def rule_dates():
    for row in rows("nse_expiry_rules.csv"):
        for end in ("from", "to"):
            if row[end]:
                yield pytest.param(row["product"], row["cycle"], day(row[end]), id=f"{row['product']}-{row['cycle']}-"
                                   f"{end}-{row[end]}")


@pytest.mark.parametrize("product, cycle, expected", list(rule_dates()))
def test_every_rule_begins_and_ends_on_an_expiry(product, cycle, expected):
    found = expiries.expiries(expected, expected, product, cycle)
    assert [e.day for e in found] == [expected]
    assert found[0].cycle == cycle


@pytest.mark.parametrize("row", rows("nse_expiry_changes.csv"),
                         ids=lambda r: f"{r['product']}-{r['scheduled']}-{r['class']}")
def test_every_listed_change(row):
    scheduled, actual = day(row["scheduled"]), day(row["actual"])
    products = expiries.products() if row["product"] == "ALL" else [row["product"]]
    found = {p: expiries.expiries(actual - timedelta(days=6), actual + timedelta(days=6), p) for p in products}
    if row["class"] == "era-change":
        # the old rule's day became the new rule's
        (redated,) = [e for e in found[row["product"]] if e.redated_from == scheduled]
        assert redated.day == actual
        assert not [e for e in found[row["product"]] if e.day == scheduled]
    else:
        # each product that expired that day moved back to the actual day
        moved = [e for mine in found.values() for e in mine if e.scheduled == scheduled]
        assert moved and all(e.day == actual for e in moved)
        assert all(p.day > actual for e in moved for p in e.passed)


@pytest.mark.parametrize(
    "product, cycle, first, last, days",
    [
        # weekly contracts skip the monthly expiry's week
        ("NIFTY", "all", "01-08-2025", "31-08-2025", ["07-08-2025", "14-08-2025", "21-08-2025", "28-08-2025"]),
        # BANKNIFTY: Wednesday weeklies beside the last-Thursday monthly until February 2024
        ("BANKNIFTY", "all", "01-02-2024", "31-03-2024",
         ["07-02-2024", "14-02-2024", "21-02-2024", "29-02-2024", "06-03-2024", "13-03-2024", "20-03-2024",
          "27-03-2024"]),
        ("FINNIFTY", "monthly", "01-10-2024", "31-01-2025", ["29-10-2024", "26-11-2024", "31-12-2024", "30-01-2025"]),
        ("NIFTYFPI", "all", "01-01-2026", "31-10-2026", ["25-08-2026", "29-09-2026", "27-10-2026"]),
        ("STOCK", "monthly", "01-04-2014", "30-04-2014", ["23-04-2014"]),
    ],
)
def test_expiries_of_a_span(product, cycle, first, last, days):
    assert [e.day for e in expiries.expiries(day(first), day(last), product, cycle)] == [day(d) for d in days]


def test_the_days_passed_over_and_why():
    (diwali,) = expiries.expiries(date(2011, 10, 1), date(2011, 10, 31), "NIFTY", "monthly")
    assert diwali.day == date(2011, 10, 25)
    assert diwali.passed == (expiries.Passed(date(2011, 10, 27), "closed"), expiries.Passed(date(2011, 10, 26), "muhurat"))
    drill = expiries.expiries(date(2024, 5, 17), date(2024, 5, 17), "MIDCPNIFTY")[0]
    assert [p.why for p in drill.passed] == ["closed", "closed", "special"]


@pytest.mark.parametrize(
    "product, cycle, on, found",
    [
        ("NIFTYFPI", "all", "11-08-2026", "25-08-2026"),   # listed with its first contracts
        ("NIFTYFPI", "all", "28-07-2026", None),           # before the product existed
        ("FINNIFTY", "monthly", "01-01-2021", "28-01-2021"),
        ("BANKNIFTY", "weekly", "14-11-2024", None),       # after its weeklies ended
        ("BANKNIFTY", "all", "14-11-2024", "27-11-2024"),  # its monthly goes on
        ("MIDCPNIFTY", "weekly", "19-01-2024", "20-01-2024"),
        ("NIFTY", "monthly", "01-01-2027", "25-01-2027"),  # moved back over a provisional holiday
        ("NIFTY", "monthly", "01-01-2028", "25-01-2028"),  # beyond the stored years: the rule in force
        ("NIFTY", "monthly", "01-01-0001", "25-01-0001"),  # a rule older than the files answers any year
        ("NIFTY", "all", "24-12-9999", "28-12-9999"),      # the last Tuesday of the years 1-9999
        ("NIFTY", "all", "29-12-9999", None),
    ],
)
def test_next_expiry_is_none_where_the_cycle_did_not_exist(product, cycle, on, found):
    answer = quietly(expiries.next_expiry, day(on), product, cycle)
    assert answer == (None if found is None else datetime.combine(day(found), datetime.min.time()))
    if found is None:
        with pytest.raises(ValueError, match=f"{product} has no .*expiry on or after .*{product}'s: "):
            expiries.days_to_expiry(day(on), product, cycle)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: expiries.expiries("01-01-2024", "31-01-2024", "SENSEX"), ValueError, "NIFTY, BANKNIFTY"),
        (lambda: expiries.next_expiry("01-01-2024", "STOCK", "weekly"), ValueError, "STOCK has never had weekly"),
        (lambda: expiries.next_expiry("01-01-2024", "NIFTY", "daily"), ValueError, "cycle must be"),
        (lambda: expiries.next_expiry("31-02-2024"), ValueError, "'31-02-2024' is not a date"),
    ],
)
def test_bad_questions_are_named(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_beyond_the_stored_years_warns_and_is_not_covered():
    with pytest.warns(OutsideStoredYears, match="tradecal.expiries: the stored calendar covers"):
        (found,) = expiries.expiries(date(2028, 1, 1), date(2028, 1, 31), "NIFTY", "monthly")
    assert (found.day, found.covered, found.provisional) == (date(2028, 1, 25), False, None)
    with pytest.warns(OutsideStoredYears):
        assert expiries.days_to_expiry(date(2027, 12, 31)) == 2  # weekly Tuesday 04-01-2028


def model_answers(product, cycle, column):
    """The first expiry on or after each day, and the trading days to it, from the listing."""
    found = [e.day for e in quietly(expiries.expiries, date(2008, 1, 1), date(2032, 12, 31), product, cycle)]
    start = expiries.since(product, expiries.checked(product, cycle))
    closed = {datetime(d.year, d.month, d.day) for d in provisional_days("holiday")}
    trading = set(quietly(core.get_workdays_list, date(2008, 1, 1), date(2032, 12, 31))) - closed
    answers = []
    for d in column:
        at = bisect.bisect_left(found, d)
        e = found[at] if d >= start and at < len(found) else None
        answers.append((e, None if e is None else sum(
            datetime(x.year, x.month, x.day) in trading for x in (d + timedelta(days=i) for i in range(1, (e - d).days + 1)))))
    return answers


@pytest.mark.parametrize("product, cycle", [("NIFTY", "all"), ("BANKNIFTY", "weekly"), ("MIDCPNIFTY", "all")])
def test_a_million_days_agree_with_the_listing(product, cycle):
    rng = np.random.default_rng(20)
    span = np.arange(np.datetime64("2009-01-01"), np.datetime64("2031-01-01"))
    column = rng.choice(span, 1_000_000)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        found = expiries.next_expiry(column, product, cycle)
        # a column of the days that have an expiry, in another unit
        has = ~np.isnat(found)
        counts = expiries.days_to_expiry(column[has].astype("M8[s]"), product, cycle)
    unique, back = np.unique(column, return_inverse=True)
    model = model_answers(product, cycle, unique.astype(date).tolist())
    expected = np.array([np.datetime64(e, "D") if e else np.datetime64("NaT", "D") for e, _ in model])[back]
    assert np.array_equal(found, expected, equal_nan=True)
    assert np.array_equal(counts, np.array([c if c is not None else -1 for _, c in model])[back][has])


def test_shapes_follow_the_question():
    assert expiries.next_expiry("15-01-2024") == datetime(2024, 1, 18)
    assert expiries.next_expiry([date(2024, 1, 15), None]) == [datetime(2024, 1, 18), None]
    series = pd.Series(pd.to_datetime(["2024-01-15", "2024-01-19"]), index=["a", "b"])
    answer = expiries.days_to_expiry(series, "MIDCPNIFTY")
    assert answer.to_dict() == {"a": 0, "b": 1}  # Monday 15-01 expires; Friday 19-01 to Saturday 20-01
    masked = np.ma.MaskedArray(np.array(["2024-01-19", "2020-01-01"], dtype="M8[D]"), mask=[False, True])
    assert expiries.days_to_expiry(masked, "MIDCPNIFTY").tolist() == [1, None]  # masked, not "no expiry"


def test_an_arrow_column_beyond_the_scheduled_years_is_answered_afresh():
    pa = pytest.importorskip("pyarrow")
    column = pa.array([date(9999, 12, 29), None, date(9999, 12, 1)], type=pa.date32())
    with pytest.warns(OutsideStoredYears):
        assert expiries.next_expiry(column).to_pylist() == [None, None, date(9999, 12, 7)]


def test_the_general_path_gives_the_native_answers(monkeypatch):
    column = np.arange(np.datetime64("2023-12-20"), np.datetime64("2024-02-10"))
    native = (expiries.next_expiry(column, "MIDCPNIFTY"), expiries.days_to_expiry(column, "MIDCPNIFTY"))
    holidays, sessions = private("__get_holylist")(), private("__get_excelist")()
    monkeypatch.setattr(core, "__get_holylist", lambda: [MyDateTime(*d.timetuple()[:3]) for d in holidays])
    monkeypatch.setattr(core, "__get_excelist", lambda: list(sessions))
    general = (expiries.next_expiry(column, "MIDCPNIFTY"), expiries.days_to_expiry(column, "MIDCPNIFTY"))
    assert all(np.array_equal(a, b) for a, b in zip(native, general))


@pytest.mark.parametrize(
    "extra_holidays, dropped_sessions, expected",
    [
        ([], [], "20-01-2024"),                   # the full Saturday session hosts it
        ([], ["20-01-2024"], "19-01-2024"),       # without that session, back to Friday
        (["19-01-2024"], ["20-01-2024"], "18-01-2024"),
    ],
)
def test_an_edited_calendar_moves_the_expiry(store, extra_holidays, dropped_sessions, expected):
    store.write(holidays=private("__get_holylist")(dtypes=str) + extra_holidays,
                exceptions=[d for d in private("__get_excelist")(dtypes=str) if d not in dropped_sessions])
    assert expiries.next_expiry("19-01-2024" if not extra_holidays else "18-01-2024", "MIDCPNIFTY").date() == \
        day(expected)
    assert expiries.expiries("15-01-2024", "28-01-2024", "MIDCPNIFTY")[1].day == day(expected)


def test_the_eras_as_data():
    assert expiries.weekly_products(date(2024, 11, 15)) == {
        "NIFTY": date(2019, 2, 14), "FINNIFTY": date(2021, 1, 14), "MIDCPNIFTY": date(2022, 2, 1)}
    assert expiries.weekly_products(date(2025, 1, 1)) == {"NIFTY": date(2019, 2, 14)}
    era = expiries.era_in_force(date(2024, 6, 1), "BANKNIFTY", "monthly")
    assert (era.weekday, era.first, era.last, era.confidence) == ("Wednesday", date(2024, 3, 27), date(2024, 12, 24),
                                                                  "high")
    assert expiries.era_in_force(date(2024, 12, 1), "BANKNIFTY", "weekly") is None
    assert expiries.eras()[0].older and not expiries.era_in_force(date(2026, 1, 1), "NIFTYFPI", "monthly")


def test_hours_monthly_expiry_answers_from_the_rules():
    assert hours.monthly_expiry(2024, 1) == hours.Expiry(date(2024, 1, 25), date(2024, 1, 25))
    with pytest.warns(OutsideStoredYears):  # the rule is older than the stored years
        assert hours.monthly_expiry(2005, 3) == (date(2005, 3, 31), date(2005, 3, 31))


def test_the_readmes_eras_table_is_made_from_the_rules(monkeypatch):
    monkeypatch.syspath_prepend(str(REPO_DIR / "tools"))
    import expiry_table

    assert expiry_table.readme_table(expiry_table.README.read_text(encoding="utf-8")) == expiry_table.table()
