"""Columns from every library at every edge: numpy's byte orders, strides,
units, masks and empty arrays, Arrow columns of pyarrow, polars and pandas,
signals during a long call, and ISO text."""

from __future__ import annotations

import re
import signal
import subprocess
import sys
import time
import warnings
from datetime import date, datetime, timedelta, timezone

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

from helpers import core
from tradecal import days, expiries, settlement

pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")

WEEK = np.arange("2024-03-01", "2024-03-15", dtype="M8[D]")  # a holiday (08-03) and a Saturday session (02-03)
INDIA_SHIFT = 19_800  # seconds


def same(answer, expected):
    assert type(answer) is type(expected)
    assert answer.dtype == expected.dtype and answer.shape == expected.shape
    np.testing.assert_array_equal(answer, expected)


def quiet(fn, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", days.OutsideStoredYears)
        return fn(*args)


# ---- numpy: every layout answers as the plain day column does ------------------------


EPOCH_DAYS = np.array(["1969-12-31", "1970-01-01", "1970-01-01", "1969-12-31"], "M8[D]")
NEAR_EPOCH = [-1, 0, 9 * 10**18, -9 * 10**18]  # as far as femto- and attoseconds reach


@pytest.mark.parametrize(
    "column, expected",
    [
        pytest.param(WEEK.astype(">M8[D]"), WEEK, id="big-endian days"),
        pytest.param((WEEK + np.timedelta64(7, "h")).astype(">M8[ns]"), WEEK, id="big-endian ns"),
        pytest.param(np.repeat(WEEK, 3)[::3], WEEK, id="strided"),
        pytest.param(WEEK[::-1].copy()[::-1], WEEK, id="negative stride"),
        pytest.param(np.stack([WEEK, WEEK], axis=1)[:, 1], WEEK, id="a column of a 2-d array"),
        pytest.param(np.array([-1, 0, 5 * 86_400 * 10**12 + 1, -(10**18)], "M8[ps]"),
                     np.array(["1969-12-31", "1970-01-01", "1970-01-06", "1969-12-20"], "M8[D]"), id="ps"),
        pytest.param(np.array(NEAR_EPOCH, "M8[fs]"), EPOCH_DAYS, id="fs"),
        pytest.param(np.array(NEAR_EPOCH, "M8[as]"), EPOCH_DAYS, id="as"),
        pytest.param(np.array(NEAR_EPOCH, "M8[10as]"), EPOCH_DAYS, id="10as"),
        pytest.param((WEEK + np.timedelta64(7, "h")).astype("M8[25h]"),
                     (WEEK + np.timedelta64(7, "h")).astype("M8[25h]").astype("M8[D]"), id="25h"),
        pytest.param(WEEK.astype("M8[W]"), WEEK.astype("M8[W]").astype("M8[D]"), id="weeks"),
        pytest.param(np.array(["2024-03", "NaT"], "M8[M]"), np.array(["2024-03-01", "NaT"], "M8[D]"), id="months"),
    ],
)
def test_any_layout_and_unit_answers_as_the_days(column, expected):
    n = np.arange(column.size) % 3 - 1
    same(quiet(days.is_trading, column), quiet(days.is_trading, expected))
    same(quiet(days.roll, column), quiet(days.roll, expected))
    same(quiet(days.offset, column, n), quiet(days.offset, expected, n))
    if not np.isnat(expected).any():
        same(quiet(days.count, column, column[::-1]), quiet(days.count, expected, expected[::-1]))


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: days.offset(np.array([], "M8[D]"), 1), np.array([], "M8[D]")),
        (lambda: days.offset("08-03-2024", np.array([], int)), np.array([], "M8[D]")),
        (lambda: days.offset(np.array([], "M8[D]").reshape(2, 0), np.array([1])), np.empty((2, 0), "M8[D]")),
        (lambda: days.is_trading(np.array([], "M8[ns]")), np.array([], bool)),
        (lambda: days.count(np.array([], "M8[D]"), "31-03-2024"), np.array([], np.int64)),
        (lambda: days.count(np.datetime64("2024-03-01"), np.array([], "M8[D]")), np.array([], np.int64)),
    ],
)
def test_empty_columns_broadcast_as_numpy_does(call, expected):
    same(call(), expected)


def test_empty_pandas_and_list_columns():
    series = pd.Series([], dtype="M8[ns]", name="ts")
    rolled = days.offset(series, 1)
    assert rolled.empty and rolled.name == "ts" and rolled.dtype == "M8[ns]"
    assert days.is_trading([]) == [] and days.offset([], 1) == []


def test_masked_arrays_keep_their_mask():
    column = np.ma.masked_array(WEEK[:4].copy(), mask=[False, True, False, False])
    column.data[1] = np.datetime64("99999-01-01")  # under the mask: never read
    trading = days.is_trading(column)
    assert isinstance(trading, np.ma.MaskedArray) and trading.mask.tolist() == [False, True, False, False]
    assert trading.compressed().tolist() == [True, False, True]
    moved = days.offset(column, np.ma.masked_array([1, 1, 1, 1], mask=[False, False, True, False]))
    assert moved.mask.tolist() == [False, True, True, False]
    assert moved.compressed().tolist() == [date(2024, 3, 2), date(2024, 3, 5)]
    counted = days.count(column, "31-03-2024")
    assert counted.mask.tolist() == [False, True, False, False] and counted.compressed().tolist() == [19, 17, 17]


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: days.offset(WEEK, np.array([2**64 - 1], np.uint64)), OverflowError, "n=18446744073709551615"),
        (lambda: days.offset(WEEK, 2**63), OverflowError, "n=9223372036854775808"),
        (lambda: days.offset(WEEK, [1, -(2**63) - 1]), OverflowError, "n=-9223372036854775809"),
        (lambda: days.offset(WEEK, np.array([2**62])), OverflowError, "no trading day"),
        (lambda: days.roll(np.array([2**63 - 1], "M8[D]")), ValueError, "outside the years 1-9999"),
        (lambda: days.roll(np.array([-(2**63) + 1], "M8[D]")), ValueError, "outside the years 1-9999"),
        (lambda: days.is_trading(np.array([2**63 - 1], "M8[s]")), ValueError, "outside the years 1-9999"),
        (lambda: days.is_trading(np.array([2**63 - 1], "M8[3Y]")), ValueError,
         r"datetime64\[3Y\] value 9223372036854775807 lies outside the years"),
        (lambda: days.is_trading(np.array([2**62], "M8[Y]")), ValueError, r"datetime64\[Y\] value 4611686018427387904"),
        (lambda: days.is_trading(pa.array([1.5])), TypeError, "type double holds no dates"),
        (lambda: days.is_trading(pa.array([1], pa.duration("s"))), TypeError, r"type duration\[s\] holds no dates"),
        (lambda: days.offset(pa.array([2**31 - 1], pa.date32()), 1), ValueError,
         r"^2147483647 days after 1970-01-01 \(date32\) lies outside the years 1-9999$"),
        (lambda: days.offset(pa.array([2**62], pa.timestamp("s", "UTC")), 1), ValueError,
         r"^4611686018427387904 seconds after 1970-01-01 \(timestamp\[s, tz=UTC\]\) lies outside"),
        (lambda: expiries.days_to_expiry(pa.array([date(2025, 6, 3)], pa.date32()), "BANKNIFTY", "weekly"),
         ValueError, "no weekly expiry on or after 2025-06-03 "),
        (lambda: expiries.days_to_expiry(pa.array([1_748_943_045_250], pa.timestamp("ms")), "BANKNIFTY", "weekly"),
         ValueError, r"on or after 2025-06-03 09:30:45\.250 "),
        (lambda: expiries.days_to_expiry(pa.array([1_748_943_045], pa.timestamp("s", "UTC")), "BANKNIFTY", "weekly"),
         ValueError, r"on or after 2025-06-03 09:30:45 UTC "),
        (lambda: days.is_trading(pd.Series(["2024-03-08", "2024-31-03"])), ValueError, "'2024-31-03'"),
    ],
)
def test_hostile_values_are_named(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_a_pandas_n_or_end_lines_up_by_index_as_pandas_arithmetic_does():
    dates = pd.Series(WEEK[:3], index=["a", "b", "c"])
    shuffled, in_order = pd.Series([2, 0, 1], index=["c", "a", "b"]), pd.Series([0, 1, 2], index=["a", "b", "c"])
    assert days.offset(dates, shuffled).tolist() == days.offset(dates, in_order).tolist()
    assert (settlement.settlement_date(dates, shuffled + 1, roll="forward").tolist()
            == settlement.settlement_date(dates, in_order + 1, roll="forward").tolist())
    ends = pd.Series(WEEK[[13, 12, 11]], index=["c", "b", "a"])
    assert days.count(dates, ends).tolist() == days.count(dates, ends.to_numpy()[::-1]).tolist()
    for other in (pd.Series([1, 1, 1], index=["a", "b", "x"]), pd.Series([1, 1], index=["a", "b"])):
        with pytest.raises(ValueError, match="the index of n does not match the index of the dates"):
            days.offset(dates, other)


@pytest.mark.parametrize(
    "call",
    [lambda: days.roll("01-01-2030"), lambda: expiries.next_expiry(date(2030, 1, 1)),
     lambda: settlement.settlement_date(date(2030, 1, 1)), lambda: expiries.expiries("01-01-2030", "31-01-2030")],
)
def test_every_module_words_the_stored_years_alike(call):
    with pytest.warns(days.OutsideStoredYears) as caught:
        call()
    assert type(caught[0].message) is days.OutsideStoredYears
    assert re.fullmatch(r"tradecal\.\w+: the stored calendar covers \d{4}-\d{4}; days outside it are answered from "
                        r"weekends alone", str(caught[0].message))


def test_an_answer_beyond_the_stored_years_warns():
    latest = core.__dict__["__get_holylist"]()
    last = max(latest)
    with pytest.warns(days.OutsideStoredYears):
        assert days.offset(datetime(last.year, 12, 31), 5).year == last.year + 1
    with pytest.warns(days.OutsideStoredYears):
        days.roll(np.array([f"{last.year + 1}-01-01"], "M8[D]"), "prev")  # an uncovered input, rolled back in
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        days.offset(datetime(last.year, 6, 1), 5)


# ---- signals ---------------------------------------------------------------------------


class Stop(Exception):
    pass


@pytest.fixture
def alarm():
    """Raises Stop in the main thread `after` seconds; yields the time it fired."""
    fired = []

    def stop(signum, frame):
        fired.append(time.monotonic())
        raise Stop

    previous = signal.signal(signal.SIGALRM, stop)
    yield lambda after: signal.setitimer(signal.ITIMER_REAL, after) and None or fired
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("path", ["native", "general"])
def test_a_signal_ends_a_long_column_call(alarm, monkeypatch, path):
    if path == "general":  # lists the day index cannot hold: the rule runs through Python
        holidays = tuple(core.__dict__["__get_holylist"]())
        monkeypatch.setattr(core, "__get_holylist", lambda: holidays)
        column, call = np.broadcast_to(np.datetime64("2024-03-08"), (5_000_000,)), lambda c: days.offset(c, 300)
    else:
        column, call = np.broadcast_to(np.datetime64("2024-03-08"), (100_000_000,)), days.is_trading
    fired = alarm(0.05)
    with pytest.raises(Stop):
        call(column)
    assert time.monotonic() - fired[0] < 0.5  # a block of rows, not the whole column


# ---- Arrow columns ------------------------------------------------------------------------

ARROW_TYPES = [pa.date32(), pa.date64()] + [
    pa.timestamp(unit, zone) for unit in ("s", "ms", "us", "ns")
    for zone in (None, "UTC", "Asia/Kolkata", "America/New_York", "+05:30", "-03:00")
]
TICKS = {"s": 86_400, "ms": 86_400_000, "us": 86_400_000_000, "ns": 86_400_000_000_000}


def india_days(ints, kind):
    """The numpy path's question: each value's day (in India time for an instant with a zone)."""
    if kind == pa.date32():
        return np.array([np.datetime64("NaT", "D") if v is None else v for v in ints], "M8[D]")
    unit = "ms" if kind == pa.date64() else kind.unit
    shift = INDIA_SHIFT * TICKS[unit] // 86_400 if getattr(kind, "tz", None) else 0
    return np.array([np.datetime64("NaT", unit) if v is None else v + shift for v in ints], f"M8[{unit}]")


@st.composite
def arrow_columns(draw):
    kind = draw(st.sampled_from(ARROW_TYPES))
    if kind == pa.date32():
        value = st.integers(14_000, 21_000)
    else:
        ticks = TICKS["ms" if kind == pa.date64() else kind.unit]
        value = st.integers(14_000 * ticks, 21_000 * ticks)
        if kind == pa.date64():
            value = value.map(lambda v: v - v % ticks)  # date64 holds whole days
    ints = draw(st.lists(st.one_of(st.none(), value), min_size=1, max_size=30))
    cut = draw(st.integers(0, len(ints)))
    return kind, ints, cut


def wrapped(library, kind, ints, cut):
    arrays = [pa.array(ints[:cut], kind), pa.array(ints[cut:], kind)]
    if library == "pyarrow":
        return pa.chunked_array(arrays, kind) if cut else pa.array(ints, kind)
    if library == "polars":
        return pl.Series("d", pa.chunked_array(arrays, kind))
    return pd.Series(pa.chunked_array(arrays, kind), dtype=pd.ArrowDtype(kind), index=range(5, 5 + len(ints)),
                     name="d")


def as_list(answer):
    if isinstance(answer, (pa.Array, pa.ChunkedArray)):
        return answer.to_pylist()
    if isinstance(answer, pl.Series):
        return answer.to_list()
    return [None if v is pd.NA else v for v in answer.tolist()]


def dates(numpy_answer):
    return [None if np.isnat(v) else v.astype(object) for v in numpy_answer]


@settings(max_examples=80, deadline=None)
@given(column=arrow_columns(), library=st.sampled_from(["pyarrow", "polars", "pandas"]), n=st.integers(-5, 5),
       direction=st.sampled_from(["next", "prev"]))
def test_arrow_columns_answer_as_the_numpy_path(column, library, n, direction):
    kind, ints, cut = column
    assume(library != "polars" or getattr(kind, "tz", None) is None or kind.tz[0] not in "+-")  # names only
    given_column = wrapped(library, kind, ints, cut)
    plain = india_days(ints, kind)
    kinds = {"pyarrow": (pa.ChunkedArray if cut else pa.Array), "polars": pl.Series, "pandas": pd.Series}[library]

    trading = quiet(days.is_trading, given_column)
    assert isinstance(trading, kinds) and as_list(trading) == quiet(days.is_trading, plain).tolist()
    moved = quiet(days.offset, given_column, n, direction)
    assert isinstance(moved, kinds) and as_list(moved) == dates(quiet(days.offset, plain, n, direction))
    rolled = quiet(days.roll, given_column, direction)
    assert as_list(rolled) == dates(quiet(days.roll, plain, direction))
    if library == "pandas":
        assert moved.index.equals(given_column.index) and moved.name == "d"
        assert moved.dtype == pd.ArrowDtype(pa.date32())
    if library == "polars":
        assert moved.name == "d" and moved.dtype == pl.Date
    if None not in ints:
        counted = quiet(days.count, given_column, plain[::-1])
        assert as_list(counted) == quiet(days.count, plain, plain[::-1]).tolist()


def test_time_zone_aware_polars_counts_in_india_time():
    utc = pd.Series(pd.to_datetime(["2024-03-08 20:00", "2024-03-10 20:00"], utc=True))
    assert days.is_trading(pl.from_pandas(utc)).to_list() == [False, True]
    assert days.is_trading(pa.array(utc)).to_pylist() == [False, True]
    assert days.is_trading(utc.astype("timestamp[ns, tz=UTC][pyarrow]")).tolist() == [False, True]
    assert days.is_trading(utc).tolist() == [False, True]


def test_arrow_text_columns_are_read_value_by_value():
    text = pl.Series("d", ["2024-03-08", "11-03-2024", None])
    answer = days.roll(text)
    assert isinstance(answer, pl.Series) and answer.to_list() == [date(2024, 3, 11), date(2024, 3, 11), None]


def test_an_arrow_answer_offers_the_capsule_interface_for_other_libraries():
    class Column:  # a library days knows nothing of
        def __init__(self, array):
            self.array = array

        def __arrow_c_array__(self, requested_schema=None):
            return self.array.__arrow_c_array__(requested_schema)

    answer = days.offset(Column(pa.array([date(2024, 3, 7)])), 1)
    assert pa.array(answer).to_pylist() == [date(2024, 3, 11)]
    assert pl.Series(answer).to_list() == [date(2024, 3, 11)]


def test_the_answer_outlives_the_question():
    column = pa.array([date(2024, 3, 8)] * 1000)
    answer = days.roll(column)
    del column
    assert answer.to_pylist() == [date(2024, 3, 11)] * 1000


# ---- text and the package's attributes ----------------------------------------------------


@pytest.mark.parametrize(
    "text, day",
    [
        ("2024-03-08", date(2024, 3, 8)),
        ("08-03-2024", date(2024, 3, 8)),
        ("2024-03-08T10:30:00", date(2024, 3, 8)),
        ("2024-03-08T20:00:00+00:00", date(2024, 3, 9)),  # 01:30 in India
        ("2024-03-08 23:59", date(2024, 3, 8)),
    ],
)
def test_iso_text_names_a_day(text, day):
    assert days.roll(text, "prev") == days.roll(day, "prev")
    assert days.is_trading(pd.Series([text], dtype=object)).tolist() == [days.is_trading(day)]


def test_hours_take_iso_text_too():
    from tradecal import hours

    assert hours.hours("2024-11-01") == hours.hours("01-11-2024") == hours.hours(date(2024, 11, 1))
    with pytest.raises(ValueError, match="'2024-11-31' is not a date"):
        hours.hours("2024-11-31")


def test_modules_are_attributes_of_the_package_without_numpy():
    script = """
import sys
import tradecal
assert tradecal.days.is_trading("2024-03-11") and tradecal.hours is sys.modules["tradecal.hours"]
assert "numpy" not in sys.modules
try:
    tradecal.no_such_module
except AttributeError as error:
    print(error)
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "module 'tradecal' has no attribute 'no_such_module'\n"


def test_an_arrow_column_imports_no_other_library():
    script = """
import sys
import pyarrow as pa
from tradecal import days, expiries, settlement
column = pa.array([19790], pa.date32())
before = set(sys.modules)
answer = days.offset(column, 1)
assert isinstance(answer, pa.Array), type(answer)
print(sorted(m for m in ("polars", "pandas") if m in set(sys.modules) - before))
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[]\n"


@pytest.mark.filterwarnings("ignore::tradecal.days.OutsideStoredYears")
@pytest.mark.parametrize("direction", ["next", "prev"])
def test_native_steps_agree_with_the_general_rule_across_the_stored_span(monkeypatch, direction):
    rng = np.random.default_rng(11)
    column = np.datetime64("2007-01-01") + rng.integers(0, 25 * 365, 3000).astype("m8[D]")
    n = rng.integers(-6000, 6000, column.size)
    n[::3] %= 7  # near steps too
    native = days.offset(column, n, direction)
    holidays, exceptions = (tuple(core.__dict__[name]()) for name in ("__get_holylist", "__get_excelist"))
    monkeypatch.setattr(core, "__get_holylist", lambda: holidays)  # a tuple: the rule runs through Python
    monkeypatch.setattr(core, "__get_excelist", lambda: exceptions)
    same(days.offset(column, n, direction), native)
