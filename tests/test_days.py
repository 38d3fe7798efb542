"""tradecal.days: trading-day arithmetic on dates and columns, against the core's own answers."""

from __future__ import annotations

import csv
import subprocess
import sys
import threading
import warnings
from datetime import date, datetime, timedelta, timezone

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers import REPO_DIR, MyDateTime, core, provisional_days
from tradecal import days

IST = timezone(timedelta(hours=5, minutes=30))
TICKS = {"D": 1, "h": 24, "m": 1440, "s": 86_400, "ms": 86_400_000, "us": 86_400_000_000, "ns": 86_400_000_000_000}
UNIX = date(1970, 1, 1)


def shipped(name):
    with open(REPO_DIR / "data" / name, newline="") as f:
        return [datetime.strptime(row["date"], "%d-%m-%Y").date() for row in csv.DictReader(f)]


SESSIONS = shipped("nse_weekend_sessions.csv")
HOLIDAYS = shipped("nse_holidays.csv")
MUHURAT = [date(2010, 11, 5), date(2018, 11, 7), date(2024, 11, 1), date(2025, 10, 21)]
ENDS = [date(y, m, 1) - timedelta(days=1) for y in (2010, 2024, 2027) for m in (1, 3, 12)]
INTERESTING = SESSIONS + HOLIDAYS + MUHURAT + ENDS + [date(2009, 12, 31), date(2026, 12, 31), date(2027, 1, 1)]


# ---- the core's answers, one day at a time ---------------------------------------


def quietly(fn, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args)


def midnight(day):
    return datetime(day.year, day.month, day.day)


def provisional_holidays():
    """The holidays expected of the years after the stored ones, which the
    answers of tradecal.days take out of the core's trading days."""
    return {midnight(day) for day in provisional_days("holiday")}


def core_trading(day):
    return not quietly(core.isHoliday, midnight(day)) and midnight(day) not in provisional_holidays()


def core_roll(day, direction):
    answer = quietly(core.workday, midnight(day), direction)
    while answer in provisional_holidays():
        answer = quietly(core.workday, answer + timedelta(days=1 if direction == "next" else -1), direction)
    return answer


def core_offset(day, n, direction):
    answer = core_roll(day, direction)
    for _ in range(abs(n)):
        answer = core_roll(answer + timedelta(days=1 if n > 0 else -1), "next" if n > 0 else "prev")
    return answer


def core_count(first, last):
    closed = provisional_holidays()
    return len([d for d in quietly(core.get_workdays_list, midnight(first), midnight(last)) if d not in closed])


def outside_years(*columns):
    latest = max(core.__dict__["__get_holylist"]()).year
    return any(d is not None and not 2010 <= d.year <= latest for c in columns for d in c)


# ---- random columns ------------------------------------------------------------------

day_values = st.one_of(
    st.sampled_from(INTERESTING),
    st.dates(min_value=date(2008, 1, 1), max_value=date(2029, 12, 31)),
    st.none(),  # NaT
)


@st.composite
def columns(draw, size=st.integers(1, 25)):
    """(the days, a datetime64 column of them at some time of day, in some unit)."""
    unit = draw(st.sampled_from(list(TICKS)))
    n = draw(size)
    chosen = draw(st.lists(day_values, min_size=n, max_size=n))
    ticks = TICKS[unit]
    raw = [np.iinfo(np.int64).min if d is None else (d - UNIX).days * ticks + draw(st.integers(0, ticks - 1))
           for d in chosen]
    return chosen, np.array(raw, dtype=np.int64).view(f"M8[{unit}]")


def answered(fn, *args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fn(*args)
    assert len(caught) <= 1 and all(w.category in (days.OutsideStoredYears, days.Provisional) for w in caught)
    return result, bool(caught)


def as_dates(values):
    return [None if np.isnat(v) else v.astype(object) for v in values]


PROPERTY = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


@PROPERTY
@given(column=columns(), direction=st.sampled_from(["next", "prev"]), data=st.data())
def test_columns_match_the_core(column, direction, data):
    chosen, values = column
    warns = outside_years(chosen)

    trading, warned = answered(days.is_trading, values)
    assert trading.dtype == bool and trading.tolist() == [d is not None and core_trading(d) for d in chosen]
    assert warned == warns

    rolled, warned = answered(days.roll, values, direction)
    assert rolled.dtype == "M8[D]" and warned == outside_years(chosen, as_dates(rolled))
    assert as_dates(rolled) == [None if d is None else core_roll(d, direction).date() for d in chosen]

    steps = np.array(data.draw(st.lists(st.integers(-6, 6), min_size=len(chosen), max_size=len(chosen))))
    moved, _ = answered(days.offset, values, steps, direction)
    assert as_dates(moved) == [None if d is None else core_offset(d, int(n), direction).date()
                               for d, n in zip(chosen, steps)]

    ends = [d for d in chosen if d is not None]
    if ends:
        last = data.draw(st.sampled_from(ends))
        first = np.array(ends, dtype="M8[D]")
        counted, warned = answered(days.count, first, np.datetime64(last, "D"))
        assert counted.tolist() == [core_count(d, last) for d in ends]
        assert warned == outside_years(ends, [last])


@PROPERTY
@given(instants=st.lists(st.one_of(st.none(), st.datetimes(min_value=datetime(2009, 1, 1),
                                                          max_value=datetime(2028, 1, 1),
                                                          timezones=st.just(timezone.utc))), min_size=1, max_size=20))
def test_tz_aware_pandas_values_count_in_india_time(instants):
    series = pd.Series(pd.to_datetime(instants, utc=True), index=range(10, 10 + len(instants)), name="ts")
    india = [None if t is None else t.astimezone(IST).date() for t in instants]

    trading, _ = answered(days.is_trading, series)
    assert trading.index.equals(series.index) and trading.name == "ts"
    assert trading.tolist() == [d is not None and core_trading(d) for d in india]

    rolled, _ = answered(days.roll, series.dt.tz_convert("Asia/Kolkata"), "prev")
    assert [None if pd.isna(t) else t.date() for t in rolled] == [
        None if d is None else core_roll(d, "prev").date() for d in india]


@pytest.fixture
def numpy_calendar(store):
    """The shipped holidays without any weekend session, and the provisional
    ones after them: a calendar numpy's busday functions can hold."""
    store.write([d.strftime("%d-%m-%Y") for d in HOLIDAYS], [])
    return np.array(HOLIDAYS + sorted(provisional_days("holiday")), dtype="M8[D]")


@pytest.mark.filterwarnings("ignore:tradecal.days")
def test_agrees_with_numpy_busday(numpy_calendar):
    rng = np.random.default_rng(14)
    first = np.datetime64("2010-01-01") + rng.integers(0, 17 * 365, 5000).astype("m8[D]")
    last = first + rng.integers(0, 400, first.size).astype("m8[D]")
    n = rng.integers(-30, 30, first.size)
    busday = {"holidays": numpy_calendar}
    assert (days.is_trading(first) == np.is_busday(first, **busday)).all()
    assert (days.roll(first) == np.busday_offset(first, 0, roll="forward", **busday)).all()
    assert (days.roll(first, "prev") == np.busday_offset(first, 0, roll="backward", **busday)).all()
    assert (days.offset(first, n, "prev") == np.busday_offset(first, n, roll="backward", **busday)).all()
    # numpy counts [begin, end): one day further is the same range as ours.
    assert (days.count(first, last) == np.busday_count(first, last + np.timedelta64(1, "D"), **busday)).all()


# ---- the stored lists at call time ---------------------------------------------


def test_next_call_answers_from_saved_lists(store):
    store.write(["08-03-2024"], ["02-03-2024"])
    week = np.arange("2024-03-02", "2024-03-12", dtype="M8[D]")
    before = days.is_trading(week)
    store.write(["11-03-2024"], ["09-03-2024"])
    after = days.is_trading(week)
    assert before.tolist() == [True, False, True, True, True, True, False, False, False, True]
    assert after.tolist() == [False, False, True, True, True, True, True, True, False, False]
    assert days.roll("10-03-2024") == datetime(2024, 3, 12)


@pytest.mark.parametrize(
    "holidays, exceptions",
    [
        ([datetime(2024, 3, 8)], [datetime(2024, 3, 2)]),
        ([datetime(2024, 3, 8), datetime(2024, 3, 11, 10)], []),  # a time of day equals no day
        ((datetime(2024, 3, 8), datetime(2024, 3, 11)), (datetime(2024, 3, 2),)),  # tuples
        ((datetime(2024, 3, 12),), [datetime(2024, 3, 2)]),  # one list the index can hold, one it cannot
        ([datetime(2024, 3, 8)], (datetime(2024, 3, 9),)),
        ([MyDateTime(2024, 3, 8), datetime(2024, 3, 12)], [MyDateTime(2024, 3, 9)]),
        ([datetime(2024, 3, 8)], [date(2024, 3, 2), datetime(2024, 3, 9, tzinfo=IST), "10-03-2024"]),  # equal no day
    ],
)
def test_rebound_loaders_give_the_cores_answers(monkeypatch, holidays, exceptions):
    monkeypatch.setattr(core, "__get_holylist", lambda: holidays)
    monkeypatch.setattr(core, "__get_excelist", lambda: exceptions)
    span = [date(2024, 2, 26) + timedelta(days=i) for i in range(28)]
    column = np.array(span, dtype="M8[D]")
    assert days.is_trading(column).tolist() == [core_trading(d) for d in span]
    assert as_dates(days.roll(column, "prev")) == [core_roll(d, "prev").date() for d in span]
    assert as_dates(days.offset(column, 3)) == [core_offset(d, 3, "next").date() for d in span]
    assert days.count(column, np.datetime64("2024-03-31")).tolist() == [core_count(d, date(2024, 3, 31)) for d in span]


@pytest.mark.parametrize("missing", ["hld.db", "exc.db"])
def test_unreadable_lists_raise(store, missing):
    store.path(missing).unlink()
    store.write()
    with pytest.raises(RuntimeError, match="cannot be read"):
        days.is_trading("08-03-2024")


def test_one_warning_per_call_names_the_covered_years(small_store):
    with pytest.warns(UserWarning) as caught:
        days.is_trading(["01-01-2009", "01-01-2031", "01-01-2032"])
    assert [str(w.message) for w in caught] == [
        "tradecal.days: the stored calendar covers 2010-2024; days outside it are answered from weekends alone"]
    assert caught[0].filename == __file__


# ---- shapes and types of the answers ---------------------------------------------


@pytest.mark.parametrize(
    "given, expected",
    [
        ("08-03-2024", datetime(2024, 3, 11)),
        ("8-3-2024", datetime(2024, 3, 11)),
        (date(2024, 3, 8), datetime(2024, 3, 11)),
        (datetime(2024, 3, 8, 23, 59), datetime(2024, 3, 11)),
        (datetime(2024, 3, 7, 20, tzinfo=timezone.utc), datetime(2024, 3, 11)),  # 08-03 in Mumbai
        (np.datetime64("2024-03-08T10:30"), np.datetime64("2024-03-11", "D")),
        (pd.Timestamp("2024-03-08 10:30"), pd.Timestamp("2024-03-11")),
        (None, None),
        (pd.NaT, pd.NaT),
    ],
)
def test_a_scalar_answers_a_scalar(given, expected):
    answer = days.roll(given)
    assert type(answer) is type(expected) and (answer == expected or answer is expected)
    assert days.is_trading(given) is False


def test_columns_keep_their_shape():
    assert days.roll(["08-03-2024", None, date(2024, 3, 11)]) == [datetime(2024, 3, 11), None, datetime(2024, 3, 11)]
    grid = np.array([["2024-03-08", "NaT"], ["2024-03-09", "2024-03-11"]], dtype="M8[h]")
    assert days.roll(grid).tolist() == [[date(2024, 3, 11), None], [date(2024, 3, 11)] * 2]
    series = pd.Series(pd.to_datetime(["2024-03-08", None]), index=["x", "y"], name="d")
    rolled = days.offset(series, 1)
    assert rolled.index.tolist() == ["x", "y"] and rolled.name == "d" and rolled.dtype == series.dtype
    assert rolled.tolist()[0] == pd.Timestamp("2024-03-12") and pd.isna(rolled["y"])
    index = pd.DatetimeIndex(["2024-03-08"], name="i")
    assert days.roll(index).equals(pd.DatetimeIndex(["2024-03-11"], name="i").as_unit(index.unit))
    # n broadcasts with the dates; a column of n answers a column
    assert days.offset("08-03-2024", np.array([0, 1, -1])).tolist() == [
        date(2024, 3, 11), date(2024, 3, 12), date(2024, 3, 7)]
    counted = days.count(series[:1], pd.Series(pd.to_datetime(["2024-03-31"]), index=["x"]))
    assert counted.index.tolist() == ["x"] and counted.tolist() == [13]


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: days.is_trading("2024-13-08"), ValueError, "'2024-13-08' is not a date"),
        (lambda: days.is_trading("08/03/2024"), ValueError, "'08/03/2024' is not a date"),
        (lambda: days.roll([date(2024, 3, 8), 20240308]), TypeError, "20240308 is not a date"),
        (lambda: days.roll("08-03-2024", "forward"), ValueError, "'forward'"),
        (lambda: days.offset("08-03-2024", 1.5), TypeError, "1.5"),
        (lambda: days.offset("08-03-2024", True), TypeError, "True"),
        (lambda: days.is_trading(np.array(["12024-01-01"], dtype="M8[D]")), ValueError, "12024-01-01"),
        (lambda: days.offset(date(9999, 12, 30), 2), OverflowError, "9999, 12, 30"),
        (lambda: days.offset(date(1, 1, 1), -1), OverflowError, "1, 1, 1"),
        (lambda: days.count(["08-03-2024"] * 3, ["31-03-2024"] * 2), ValueError, "different lengths"),
    ],
)
@pytest.mark.filterwarnings("ignore:tradecal.days")
def test_bad_values_are_named(call, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        call()


def test_count_is_inclusive_and_zero_when_reversed():
    assert days.count("01-03-2024", "31-03-2024") == len(core.get_workdays_list("01-03-2024", "31-03-2024")) == 19
    assert days.count("31-03-2024", "01-03-2024") == 0
    assert days.count("08-03-2024", "08-03-2024") == 0 and days.count("11-03-2024", "11-03-2024") == 1


def test_scalars_and_lists_need_no_numpy(tmp_path):
    script = """
import sys
sys.modules["numpy"] = None  # import numpy fails
from tradecal import days
assert days.is_trading("08-03-2024") is False
assert days.offset(["08-03-2024"], 1)[0].day == 12 and days.count("01-03-2024", "31-03-2024") == 19
class Column:
    def __array__(self):
        raise AssertionError
try:
    days.is_trading(Column())
except ImportError as e:
    print(e)
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "pip install numpy" in result.stdout


@pytest.mark.filterwarnings("ignore:tradecal.days")
def test_two_threads_at_once_give_the_right_answers():
    rng = np.random.default_rng(2)
    columns = [np.datetime64("2010-01-01") + rng.integers(0, 17 * 365, 300_000).astype("m8[D]") for _ in range(2)]
    alone = [(days.is_trading(c), days.offset(c, 5)) for c in columns]
    together = [None, None]
    start = threading.Barrier(2)

    def work(i):
        start.wait()
        together[i] = (days.is_trading(columns[i]), days.offset(columns[i], 5))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (a_trading, a_moved), (t_trading, t_moved) in zip(alone, together):
        assert (a_trading == t_trading).all() and (a_moved == t_moved).all()


# ---- the edges of the native reckoning -----------------------------------------


def test_roll_that_leaves_the_stored_span_lands_on_the_next_trading_day(store):
    # Two holidays only: 06-07-2024, a Saturday past the last of them, rolls
    # off the end of the stored days' bitmap onto the first weekday after.
    store.write(["01-03-2024", "10-05-2024"], [])
    assert days.roll("06-07-2024") == datetime(2024, 7, 8)
    assert days.roll(np.array(["2024-07-06", "2024-07-07"], dtype="M8[D]")).tolist() == [date(2024, 7, 8)] * 2
    assert days.roll("12-05-2024", "prev") == datetime(2024, 5, 9)


@pytest.mark.parametrize("unit", ["h", "m", "s", "ms", "us", "ns"])
def test_times_before_1970_fall_on_their_own_day(unit):
    # A negative tick count is floored to its day: Friday 26-12-1969 at noon trades.
    noon = np.array(["1969-12-26T12:00"], dtype=f"M8[{unit}]")
    with pytest.warns(UserWarning):
        assert days.is_trading(noon).tolist() == [True]
        assert days.roll(np.array(["1969-12-27T12:00"], dtype=f"M8[{unit}]")).tolist() == [date(1969, 12, 29)]
