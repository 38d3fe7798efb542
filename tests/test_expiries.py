"""tradecal.expiries: the expiries of every product by the rule of each era,
against the shipped facts (data/nse_expiry_*.csv, data/bse_expiry_rules.csv)."""

from __future__ import annotations

import bisect
import csv
import warnings
from datetime import date, datetime, timedelta, timezone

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
    for row in rows("nse_expiry_rules.csv") + rows("bse_expiry_rules.csv"):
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
        # BSE: SENSEX's Friday weekly kept its date after the move to Tuesday; then Thursdays from September 2025
        ("SENSEX", "all", "20-12-2024", "10-01-2025", ["20-12-2024", "27-12-2024", "03-01-2025", "07-01-2025"]),
        ("SENSEX", "all", "15-08-2025", "12-09-2025", ["19-08-2025", "26-08-2025", "04-09-2025", "11-09-2025"]),
        ("SENSEX", "monthly", "01-03-2026", "31-03-2026", ["25-03-2026"]),  # Ram Navami: moved back a day
        # BANKEX's Monday weekly went to the full Saturday session of 20-01-2024, as MIDCPNIFTY's did
        ("BANKEX", "all", "15-01-2024", "31-01-2024", ["15-01-2024", "20-01-2024", "29-01-2024"]),
        ("BANKEX", "all", "12-11-2024", "31-12-2024", ["18-11-2024", "25-11-2024", "30-12-2024"]),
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
        ("NIFTYFPI", "all", "12-08-2026", "25-08-2026"),   # listed with its first contracts
        ("NIFTYFPI", "all", "11-08-2026", None),           # before the product existed
        ("FINNIFTY", "monthly", "11-01-2021", "28-01-2021"),
        ("BANKNIFTY", "weekly", "14-11-2024", None),       # after its weeklies ended
        ("BANKNIFTY", "all", "14-11-2024", "27-11-2024"),  # its monthly goes on
        ("MIDCPNIFTY", "weekly", "19-01-2024", "20-01-2024"),
        ("NIFTY", "monthly", "01-01-2027", "25-01-2027"),  # moved back over a provisional holiday
        ("NIFTY", "monthly", "01-01-2028", "25-01-2028"),  # beyond the stored years: the rule in force
        # none before a product's launch; from it, its first contracts
        ("NIFTY", "monthly", "01-01-0001", None),
        ("NIFTY", "monthly", "09-06-2000", None),
        ("NIFTY", "monthly", "12-06-2000", "29-06-2000"),  # index futures, by the rule older than the files
        ("STOCK", "monthly", "01-01-1999", None),          # nor any older product before them
        ("NIFTY", "weekly", "08-02-2019", None),
        ("NIFTY", "weekly", "11-02-2019", "14-02-2019"),
        ("MIDCPNIFTY", "all", "21-01-2022", None),
        ("MIDCPNIFTY", "all", "24-01-2022", "25-01-2022"),
        ("BANKEX", "all", "12-05-2023", None),
        ("BANKEX", "all", "15-05-2023", "19-05-2023"),
        ("NIFTY", "all", "24-12-9999", "28-12-9999"),      # the last Tuesday of the years 1-9999
        ("NIFTY", "all", "29-12-9999", None),
    ],
)
def test_next_expiry_is_none_where_the_cycle_did_not_exist(product, cycle, on, found):
    answer = quietly(expiries.next_expiry, day(on), product, cycle)
    assert answer == (None if found is None else day(found))
    if found is None:
        with pytest.raises(ValueError, match=f"{product} has no .*expiry on or after .*{product}'s: "):
            expiries.days_to_expiry(day(on), product, cycle)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: expiries.expiries("01-01-2024", "31-01-2024", "SENSEX50"), ValueError, "NIFTY, BANKNIFTY"),
        (lambda: expiries.next_expiry("01-01-2024", "STOCK", "weekly"), ValueError, "STOCK has never had weekly"),
        (lambda: expiries.next_expiry("01-01-2024", "NIFTY", "daily"), ValueError, "cycle must be"),
        (lambda: expiries.next_expiry("01-01-2024", n=0), ValueError, "n must be 1 or more .* not 0"),
        (lambda: expiries.next_expiry(["01-01-2024"] * 2, n=np.array([1, -1])), ValueError, "not -1"),
        (lambda: expiries.next_expiry("01-01-2024", n=1.5), TypeError, "n must be an integer"),
        (lambda: expiries.days_to_expiry("01-11-2024", "BANKNIFTY", "weekly", n=3), ValueError,
         "BANKNIFTY has no 3rd weekly expiry on or after"),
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
    # a day in the type it was given in
    assert expiries.next_expiry("15-01-2024") == date(2024, 1, 18)
    assert type(expiries.next_expiry("2024-01-15")) is date
    assert expiries.next_expiry([date(2024, 1, 15), None, datetime(2024, 1, 15, 9)]) == [
        date(2024, 1, 18), None, datetime(2024, 1, 18)]
    assert expiries.next_expiry(pd.Timestamp("2024-01-15"), "sensex") == pd.Timestamp("2024-01-19")
    assert expiries.next_expiry(np.datetime64("2024-01-15"), "Bankex", "weekly") == np.datetime64("2024-01-15")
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
    assert expiries.next_expiry("19-01-2024" if not extra_holidays else "18-01-2024", "MIDCPNIFTY") == \
        day(expected)
    assert expiries.expiries("15-01-2024", "28-01-2024", "MIDCPNIFTY")[1].day == day(expected)


def test_the_eras_as_data():
    assert expiries.weekly_products(date(2024, 11, 15)) == {
        "NIFTY": date(2019, 2, 14), "FINNIFTY": date(2021, 1, 14), "MIDCPNIFTY": date(2022, 2, 1),
        "SENSEX": date(2023, 5, 19), "BANKEX": date(2023, 5, 19)}
    assert expiries.weekly_products(date(2025, 1, 1)) == {"NIFTY": date(2019, 2, 14), "SENSEX": date(2023, 5, 19)}
    assert list(expiries.weekly_products(date(2019, 2, 11))) == ["NIFTY", "BANKNIFTY"]  # from NIFTY's launch
    assert list(expiries.weekly_products(date(2019, 2, 8))) == ["BANKNIFTY"]
    assert quietly(expiries.expiries, date(1999, 1, 1), date(2000, 6, 30)) == quietly(
        expiries.expiries, date(2000, 6, 29), date(2000, 6, 29))
    with pytest.raises(ValueError, match="no monthly contracts expiring in 05-2000"):
        quietly(expiries.monthly_expiry, 2000, 5)
    era = expiries.era_in_force(date(2024, 6, 1), "BANKNIFTY", "monthly")
    assert (era.weekday, era.first, era.last, era.confidence) == ("Wednesday", date(2024, 3, 27), date(2024, 12, 24),
                                                                  "high")
    assert expiries.era_in_force(date(2024, 12, 1), "BANKNIFTY", "weekly") is None
    assert expiries.eras()[0].older and not expiries.era_in_force(date(2026, 1, 1), "NIFTYFPI", "monthly")


def test_hours_monthly_expiry_answers_from_the_rules():
    assert hours.monthly_expiry(2024, 1) == hours.Expiry(date(2024, 1, 25), date(2024, 1, 25))
    with pytest.warns(OutsideStoredYears):  # the rule is older than the stored years
        assert hours.monthly_expiry(2005, 3) == (date(2005, 3, 31), date(2005, 3, 31))


@pytest.mark.parametrize(
    "product, cycle, on, n, found, count",
    [
        ("NIFTY", "all", "01-09-2025", 1, "02-09-2025", 1),       # near: the first Tuesday weekly
        ("NIFTY", "all", "01-09-2025", 2, "09-09-2025", 6),       # next
        ("NIFTY", "all", "01-09-2025", 3, "16-09-2025", 11),      # far
        ("NIFTY", "monthly", "28-08-2025", 2, "30-09-2025", 23),  # the Thursday monthly, then the Tuesday one
        ("SENSEX", "weekly", "01-01-2025", 2, "07-01-2025", 4),   # the Friday kept, then Tuesdays
        ("BANKNIFTY", "weekly", "06-11-2024", 2, "13-11-2024", 5),
        ("BANKNIFTY", "weekly", "06-11-2024", 3, None, None),     # its weeklies ended: no far contract
    ],
)
def test_the_nth_expiry(product, cycle, on, n, found, count):
    assert expiries.next_expiry(day(on), product, cycle, n) == (found and day(found))
    if count is not None:
        assert expiries.days_to_expiry(day(on), product, cycle, n=n) == count


def test_n_as_a_column_and_missing_days_in_and_out():
    rng = np.random.default_rng(7)
    column = rng.choice(np.arange(np.datetime64("2023-05-15"), np.datetime64("2026-06-01")), 5000)
    column[::97] = np.datetime64("NaT")
    n = rng.integers(1, 4, column.size)
    each = {k: (expiries.next_expiry(column, "SENSEX", "all", k), expiries.days_to_expiry(column, "SENSEX", n=k))
            for k in (1, 2, 3)}
    found, counts = expiries.next_expiry(column, "SENSEX", "all", n), expiries.days_to_expiry(column, "SENSEX", n=n)
    assert np.array_equal(found, np.choose(n - 1, [each[k][0] for k in (1, 2, 3)]), equal_nan=True)
    assert np.array_equal(counts.mask, np.isnat(column))  # missing in, missing out
    assert np.array_equal(counts.filled(-1), np.choose(n - 1, [each[k][1].filled(-1) for k in (1, 2, 3)]))


@pytest.mark.parametrize(
    "given, expected",
    [
        ([date(2024, 1, 19), None], [1, None]),
        (pd.Series(pd.to_datetime(["2024-01-19", None])), pd.Series([1, None], dtype="Int64")),
    ],
)
def test_a_missing_day_has_a_missing_count(given, expected):
    answer = expiries.days_to_expiry(given, "MIDCPNIFTY")
    assert answer == expected if isinstance(expected, list) else answer.equals(expected)


@pytest.mark.parametrize(
    "product, cycle, day_, redated_from",
    [
        # one re-dating of each change of rule, derived from the rules where the changes file does not list it
        ("NIFTY", "monthly", "28-10-2025", "30-10-2025"),
        ("NIFTY", "weekly", "07-10-2025", "01-10-2025"),      # the file's: to the next week's Tuesday
        ("NIFTY", "weekly", "02-09-2025", None),              # the new rule's first weekly, no contract re-dated
        ("BANKNIFTY", "monthly", "30-09-2025", "25-09-2025"),
        ("BANKNIFTY", "monthly", "26-06-2024", "27-06-2024"),  # a quarterly, from the file
        ("BANKNIFTY", "weekly", "04-10-2023", "05-10-2023"),
        ("FINNIFTY", "weekly", "02-11-2021", "03-11-2021"),   # from the Thursday weekly moved back over Diwali
        ("FINNIFTY", "monthly", "27-02-2025", "25-02-2025"),
        ("MIDCPNIFTY", "weekly", "10-05-2023", "09-05-2023"),
        ("MIDCPNIFTY", "monthly", "25-09-2023", "27-09-2023"),
        ("NIFTYNXT50", "monthly", "27-02-2025", "28-02-2025"),
        ("STOCK", "monthly", "25-11-2025", "27-11-2025"),
        ("SENSEX", "weekly", "14-01-2025", "17-01-2025"),
        ("SENSEX", "weekly", "11-09-2025", "09-09-2025"),
        ("SENSEX", "monthly", "30-10-2025", "28-10-2025"),
        ("BANKEX", "weekly", "06-11-2023", "10-11-2023"),
        ("BANKEX", "monthly", "28-01-2025", "27-01-2025"),
        ("NIFTY", "monthly", "30-12-2025", None),             # after the listed contracts: the new rule's own
    ],
)
def test_the_contracts_a_change_of_rule_redated(product, cycle, day_, redated_from):
    (found,) = expiries.expiries(day(day_), day(day_), product.lower(), cycle)
    assert found.redated_from == (redated_from and day(redated_from))


@pytest.mark.parametrize(
    "text, product, expiry, kind, strike, right, cycle",
    [
        ("NIFTY24MARFUT", "NIFTY", "28-03-2024", "future", None, None, "monthly"),
        ("NIFTY24MAR22000CE", "NIFTY", "28-03-2024", "option", 22000, "CE", "monthly"),
        ("NIFTY2431422000CE", "NIFTY", "14-03-2024", "option", 22000, "CE", "weekly"),
        ("NIFTY24O0322000PE", "NIFTY", "03-10-2024", "option", 22000, "PE", "weekly"),      # October is O
        ("NIFTY25D0924000CE", "NIFTY", "09-12-2025", "option", 24000, "CE", "weekly"),
        ("BANKNIFTY24DEC50000PE", "BANKNIFTY", "24-12-2024", "option", 50000, "PE", "monthly"),  # moved back
        ("NIFTYNXT5024DEC70000CE", "NIFTYNXT50", "27-12-2024", "option", 70000, "CE", "monthly"),
        ("SENSEX2510780000CE", "SENSEX", "07-01-2025", "option", 80000, "CE", "weekly"),
        ("MIDCPNIFTY24MAY10000.5PE", "MIDCPNIFTY", "27-05-2024", "option", 10000.5, "PE", "monthly"),
    ],
)
def test_trading_symbols_both_ways(text, product, expiry, kind, strike, right, cycle):
    found = expiries.parse_symbol(text.lower())
    assert found == expiries.Symbol(product, day(expiry), kind, strike, right, cycle)
    assert expiries.symbol(product, day(expiry), strike, right) == text
    assert expiries.parse_symbol([text, text]) == [found, found]


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: expiries.parse_symbol("NIFTY2431522000CE"), "15-03-2024 is not an expiry of NIFTY"),
        (lambda: expiries.parse_symbol("RELIANCE24MARFUT"), "unknown product 'RELIANCE'"),
        (lambda: expiries.parse_symbol("NIFTY2413222000CE"), "24132 names no day"),
        (lambda: expiries.parse_symbol("NIFTY24MAR"), "is no trading symbol"),
        (lambda: expiries.parse_symbol("MIDCPNIFTY21DECFUT"), "no monthly contracts expiring in 12-2021"),
        (lambda: expiries.symbol("NIFTY", date(2024, 3, 14)), "a weekly expiry of NIFTY: futures expire monthly"),
        (lambda: expiries.symbol("NIFTY", date(2024, 3, 15), 22000, "CE"), "not an expiry of NIFTY"),
        (lambda: expiries.symbol("NIFTY", date(2024, 3, 28), 22000), "needs both a strike and a right"),
        (lambda: expiries.symbol("NIFTY", date(2024, 3, 28), 22000, "XX"), "right must be 'CE' or 'PE'"),
        (lambda: expiries.symbol("NIFTY", date(2024, 3, 28), -5, "CE"), "strike must be above 0"),
    ],
)
def test_symbols_that_name_no_contract(call, text):
    with pytest.raises(ValueError, match=text):
        call()


IST = timezone(timedelta(hours=5, minutes=30))


@pytest.mark.parametrize(
    "product, given, found",
    [
        ("NIFTY", datetime(2024, 1, 25, 15, 29), datetime(2024, 1, 25)),  # naive: India time, before the close
        ("NIFTY", datetime(2024, 1, 25, 15, 30), datetime(2024, 2, 1)),   # from the close on, the next contract
        ("NIFTY", date(2024, 1, 25), date(2024, 1, 25)),                  # a date is the whole day
        ("NIFTY", datetime(2024, 1, 25, 9, 59, tzinfo=timezone.utc), datetime(2024, 1, 25)),
        ("NIFTY", datetime(2024, 1, 25, 10, 0, tzinfo=timezone.utc), datetime(2024, 2, 1)),  # 15:30 in India
        ("NIFTY", datetime(2026, 8, 25, 15, 35, tzinfo=IST), datetime(2026, 8, 25)),  # the 15:40 close of 2026
        ("NIFTY", datetime(2026, 8, 25, 15, 40, tzinfo=IST), datetime(2026, 9, 1)),
        ("MIDCPNIFTY", datetime(2024, 1, 20, 15, 30), datetime(2024, 1, 29)),  # the full Saturday session's close
    ],
)
def test_an_instant_rolls_at_the_close(product, given, found):
    assert expiries.next_expiry(given, product, "all") == found
    if getattr(given, "tzinfo", None) is None:  # a naive column is India time too
        assert expiries.next_expiry(np.array([given], "M8[s]"), product, "all")[0] == np.datetime64(found, "D")
    moment = pd.Timestamp(given)
    series = pd.Series([moment if moment.tz is not None else moment.tz_localize(IST)])
    assert expiries.next_expiry(series, product, "all")[0] == pd.Timestamp(found)


def test_a_column_of_products_against_each_products_answers():
    rng = np.random.default_rng(11)
    column = rng.choice(np.arange(np.datetime64("2023-06-01"), np.datetime64("2026-06-01")), 20_000)
    names = rng.choice(np.array(["NIFTY", "banknifty", "SENSEX", "BANKEX"], dtype=object), column.size)
    column[::101] = np.datetime64("NaT")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        found = expiries.next_expiry(column, names)
        counts = expiries.days_to_expiry(column, pd.Series(names).astype("category"))
        for name in set(names):
            mine = names == name
            assert np.array_equal(found[mine], expiries.next_expiry(column[mine], name), equal_nan=True)
            assert np.array_equal(counts[mine].filled(-1), expiries.days_to_expiry(column[mine], name).filled(-1))
    frame = pd.DataFrame({"day": pd.to_datetime(["2024-01-15", "2024-01-15", "2024-01-16"]),
                          "product": pd.Categorical(["NIFTY", "BANKNIFTY", None])})
    assert expiries.days_to_expiry(frame["day"], frame["product"]).tolist() == [3, 2, pd.NA]  # none: missing


@pytest.mark.parametrize(
    "on, cycle, sessions, basis, expected",
    [
        ("01-03-2024", "monthly", "all", "trading", 18),      # the drill session of Saturday 02-03-2024 counted
        ("01-03-2024", "monthly", "regular", "trading", 17),  # ... not: it could hold no expiry
        ("01-03-2024", "monthly", "all", "calendar", 27),
        ("20-10-2025", "monthly", "all", "trading", 5),       # to 28-10 over the Muhurat-only 21-10-2025
        ("17-10-2025", "all", "regular", "trading", 1),
        ("19-10-2025", "all", "regular", "trading", 1),
        ("20-10-2025", "monthly", "regular", "trading", 4),
    ],
)
def test_time_to_expiry_by_sessions_and_basis(on, cycle, sessions, basis, expected):
    assert expiries.days_to_expiry(day(on), "NIFTY", cycle, sessions=sessions, basis=basis) == expected
    column = pd.Series(pd.to_datetime([day(on), None]))
    assert expiries.days_to_expiry(column, "NIFTY", cycle, sessions=sessions, basis=basis).tolist() == [expected, pd.NA]
