"""tradecal.hours over columns of instants (is_open, session_of) against the
single instant's answers, and the table of sessions against hours.hours."""

from __future__ import annotations

import signal
import sys
import threading
import time as clock
import warnings
from datetime import date, datetime, time, timedelta, timezone

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from helpers import MyDateTime, core
from tradecal import days, hours

IST = hours.INDIA
UNIX = datetime(1970, 1, 1)
DIRECTIONS = ("next", "previous", "none")
SELECTORS = [(segment, phase) for segment in hours.SEGMENTS for phase in hours.phase_names(segment)]

# Every day with hours of its own (Muhurat evenings, weekend and budget
# sessions, halts, the sessions of 2010-2015 with times not known), the first day of
# each era, holidays and weekends, and days outside the stored years.
DAYS = sorted(
    set(hours.special_days())
    | {date(2009, 12, 31), date(2010, 1, 4), date(2010, 10, 15), date(2010, 10, 18), date(2012, 3, 12),
       date(2015, 2, 27), date(2024, 3, 8), date(2024, 3, 9), date(2024, 3, 10), date(2025, 12, 8),
       date(2026, 7, 31), date(2026, 8, 3), date(2026, 9, 7), date(2026, 12, 31), date(2027, 1, 1)}
)
CLOCK = [time(0), time(9), time(9, 15), time(12), time(15, 30), time(16), time(18), time(19)]


def quietly(fn, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args)


def edges(day: date) -> list[datetime]:
    """Naive India times of a day: each time its phases start or end, and a
    few others, each with the second before it, and the day's last second."""
    times = set(CLOCK)
    for segment in hours.SEGMENTS:
        for p in quietly(hours.hours, day, segment).phases:
            times |= {t.time() for t in (p.start, p.end) if t is not None}
    moments = {datetime.combine(day, t) - timedelta(seconds=s) for t in times for s in (0, 1)}
    return sorted(moments | {datetime.combine(day, time(23, 59, 59))})


INSTANTS = [m for day in DAYS for m in edges(day)]


def scalar_sessions(moments, direction, segment):
    return [quietly(hours.session_of, m, direction, segment) for m in moments]


def listed(answers):
    """A pandas column's answers as a list, None where missing."""
    return [None if v is pd.NA or v is pd.NaT else v for v in answers.tolist()]


def as_days(values):
    return [None if np.isnat(v) else datetime.combine(v.astype(object), time()) for v in values]


@pytest.fixture(scope="module")
def column():
    """The instants as naive India times in seconds, and as a UTC pandas column in nanoseconds."""
    naive = np.array(INSTANTS, dtype="M8[s]")
    aware = pd.Series(pd.DatetimeIndex(INSTANTS).tz_localize(IST).tz_convert("UTC"))
    return naive, aware


@pytest.mark.parametrize("segment, phase", SELECTORS)
def test_is_open_over_a_column_answers_as_each_instant(column, segment, phase):
    expected = [quietly(hours.is_open, m, segment, phase) for m in INSTANTS]
    naive, aware = column
    assert quietly(hours.is_open, naive, segment, phase).tolist() == expected
    assert listed(quietly(hours.is_open, aware, segment, phase)) == expected
    assert None in expected or phase != "closing-session"  # the 2010-2015 closing session is not known


@pytest.mark.parametrize("segment", hours.SEGMENTS)
@pytest.mark.parametrize("direction", DIRECTIONS)
def test_session_of_over_a_column_answers_as_each_instant(column, segment, direction):
    expected = scalar_sessions(INSTANTS, direction, segment)
    naive, aware = column
    assert as_days(quietly(hours.session_of, naive, direction, segment)) == expected
    assert as_days(quietly(hours.session_of, aware, direction, segment).to_numpy()) == expected
    assert None in expected  # sessions of 2010-2015 whose times are not all known


UNITS = {"D": 1, "h": 24, "m": 1440, "s": 86_400, "ms": 86_400_000, "us": 86_400_000_000, "ns": 86_400_000_000_000}


@settings(max_examples=40, deadline=None)
@given(
    unit=st.sampled_from(list(UNITS)),
    picks=st.lists(st.tuples(st.sampled_from(DAYS), st.floats(0, 1, exclude_max=True)), min_size=1, max_size=30),
    aware=st.booleans(),
    segment=st.sampled_from(hours.SEGMENTS),
)
def test_any_unit_and_zone_answers_as_each_instant(unit, picks, aware, segment):
    ticks = UNITS[unit]
    raw = np.array([(day - UNIX.date()).days * ticks + int(share * ticks) for day, share in picks], dtype=np.int64)
    naive = raw.view(f"M8[{unit}]")
    moments = [datetime(1970, 1, 1) + timedelta(microseconds=int(v) * 86_400_000_000 // ticks) for v in raw]
    elsewhere = timezone(timedelta(hours=-3, minutes=-30))
    given_column = (pd.Series(pd.DatetimeIndex(naive.astype("M8[ns]")).tz_localize(IST).tz_convert(elsewhere))
                    if aware else naive)
    opened = quietly(hours.is_open, given_column, segment)
    assert (listed(opened) if aware else opened.tolist()) == [quietly(hours.is_open, m, segment) for m in moments]
    found = quietly(hours.session_of, given_column, "next", segment)
    assert as_days(np.asarray(found, dtype="M8[D]")) == scalar_sessions(moments, "next", segment)


# ---- what the answers look like ---------------------------------------------------


# F&O on two Muhurat evenings: 01-11-2024 from 18:00, 03-11-2013 at times not known
MUHURAT_EVENING = [datetime(2024, 11, 1, 17, 44, tzinfo=IST), datetime(2024, 11, 1, 18, 30, tzinfo=IST),
                   datetime(2013, 11, 3, 18, 30, tzinfo=IST)]


def test_lists_give_none_where_not_known_and_tuples_are_columns():
    assert hours.is_open(MUHURAT_EVENING, "FO") == [False, True, None]
    assert hours.is_open(tuple(MUHURAT_EVENING), "FO") == [False, True, None]
    assert hours.session_of(MUHURAT_EVENING, "none", "FO") == [None, datetime(2024, 11, 1), None]
    assert hours.is_open([]) == [] and hours.session_of([]) == []


def test_pandas_columns_keep_their_index_and_give_missing_values():
    index = pd.Index([10, 20, 30], name="trade")
    series = pd.Series(pd.DatetimeIndex(MUHURAT_EVENING), index=index, name="ts")
    opened = hours.is_open(series, "FO")
    assert opened.dtype == "boolean" and opened.index.equals(index) and opened.name == "ts"
    assert opened.isna().tolist() == [False, False, True]
    sessions = hours.session_of(pd.DatetimeIndex(MUHURAT_EVENING, name="ts"), "previous", "FO")
    assert isinstance(sessions, pd.DatetimeIndex) and sessions.name == "ts"
    assert sessions.tolist() == [pd.Timestamp("2024-10-31"), pd.Timestamp("2024-11-01"), pd.NaT]


def test_numpy_columns_keep_their_shape_and_nat_is_missing():
    grid = np.array([["2024-11-01T18:30", "NaT"], ["2024-11-02T10:00", "2024-11-04T10:00"]], dtype="M8[m]")
    opened = hours.is_open(grid)
    assert isinstance(opened, np.ma.MaskedArray) and opened.shape == (2, 2)
    assert opened.tolist() == [[True, None], [False, True]]
    assert hours.session_of(grid).tolist() == [[date(2024, 11, 1), None], [date(2024, 11, 4), date(2024, 11, 4)]]
    assert hours.is_open(np.array([], dtype="M8[ns]")).shape == (0,)


@pytest.mark.parametrize("library", ["pyarrow", "polars", "pandas-arrow"])
def test_arrow_columns_answer_in_their_library_with_nulls(library):
    pa = pytest.importorskip("pyarrow")
    moments = [*MUHURAT_EVENING, None]
    utc = pa.array(moments, pa.timestamp("us", tz="UTC"))
    given = {"pyarrow": lambda: utc, "polars": lambda: pytest.importorskip("polars").Series("ts", utc),
             "pandas-arrow": lambda: pd.Series(moments, dtype="timestamp[us, tz=UTC][pyarrow]")}[library]()
    opened, sessions = hours.is_open(given, "FO"), hours.session_of(given, "none", "FO")
    def library_of(value):
        return type(value).__module__.split(".")[0]

    assert library_of(opened) == library_of(sessions) == library_of(given)
    def values(answers):
        listed = answers.to_pylist() if hasattr(answers, "to_pylist") else answers.to_list()
        return [None if v is pd.NA or v is pd.NaT else v for v in listed]

    assert values(opened) == [False, True, None, None]
    found = values(sessions)
    assert found[0] is None and found[1] == date(2024, 11, 1) and found[2:] == [None, None]


def test_masked_rows_are_not_known():
    grid = np.ma.MaskedArray(np.array(["2024-11-01T18:30"] * 2, dtype="M8[m]"), mask=[False, True])
    assert hours.is_open(grid).tolist() == [True, None]
    assert hours.session_of(grid).tolist() == [date(2024, 11, 1), None]


def test_one_instant_answers_as_before():
    assert hours.is_open(datetime(2024, 11, 1, 18, 30)) is True
    assert hours.is_open(pd.Timestamp("2024-11-01 13:00", tz="UTC")) is True
    with pytest.raises(TypeError, match="an instant is a datetime"):
        hours.is_open(np.datetime64("2024-11-01T18:30"))
    assert hours.session_of(datetime(2024, 11, 1, 19, 30)) == datetime(2024, 11, 4)
    assert hours.session_of(pd.Timestamp("2024-11-01 19:30")) == pd.Timestamp("2024-11-04")
    assert hours.session_of(pd.NaT) is pd.NaT


# What an instant belongs to, in India time: the session runs from the start
# of the first phase to the end of the last, the halt and gaps included.
@pytest.mark.parametrize(
    "moment, segment, answers",
    [
        ("2024-03-07 08:59", "CM", ("07-03", "06-03", None)),
        ("2024-03-07 09:00", "CM", ("07-03", "07-03", "07-03")),
        ("2024-03-07 15:35", "CM", ("07-03", "07-03", "07-03")),  # between the normal market and the closing session
        ("2024-03-07 16:00", "CM", ("11-03", "07-03", None)),  # 08-03 a holiday, then the weekend
        ("2024-03-07 16:00", "FO", ("11-03", "07-03", None)),  # F&O closes at 15:30
        ("2024-03-09 12:00", "CM", ("11-03", "07-03", None)),
        ("2024-03-02 10:30", "FO", ("02-03", "02-03", "02-03")),  # between the drill's two windows
        ("2017-07-10 11:00", "FO", ("10-07", "10-07", "10-07")),  # the halt of unknown end
        ("2012-03-12 15:45", "CM", (None, "12-03", None)),  # the closing session's times are not known
        ("2013-11-03 18:30", "FO", (None, None, None)),  # a Muhurat session without times
        ("2013-11-02 12:00", "CM", ("03-11", "01-11", None)),  # the next session's times are not needed
    ],
)
def test_the_session_an_instant_belongs_to(moment, segment, answers):
    at = datetime.fromisoformat(moment)
    year = at.year
    expected = [None if a is None else datetime.strptime(f"{a}-{year}", "%d-%m-%Y") for a in answers]
    assert [hours.session_of(at, direction, segment) for direction in DIRECTIONS] == expected
    assert [hours.session_of([at], direction, segment)[0] for direction in DIRECTIONS] == expected


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: hours.session_of([datetime(2024, 3, 7)], "prev"), ValueError, "'next', 'previous', 'none'"),
        (lambda: hours.session_of(datetime(2024, 3, 7), "later"), ValueError, "'next', 'previous', 'none'"),
        (lambda: hours.is_open([datetime(2024, 3, 7)], "XX"), ValueError, "segment must be one of"),
        (lambda: hours.is_open([datetime(2024, 3, 7)], "FO", "closing-session"), ValueError, "FO has the phases"),
        (lambda: hours.is_open(["soon"]), ValueError, "'soon' is not a date"),
        (lambda: hours.is_open([object]), TypeError, "is not a date"),
        (lambda: hours.is_open(np.array(["10000-01-01"], "M8[D]")), ValueError, "outside the years 1-9999"),
        (lambda: hours.session_of(np.array(["9999-12-31T20:00"], "M8[m]")), OverflowError, "no trading day"),
    ],
)
def test_bad_columns_are_named(call, error, text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error, match=text):
            call()


def test_one_warning_per_call_outside_the_stored_years():
    with pytest.warns(days.OutsideStoredYears, match=r"tradecal.hours: the stored calendar covers 2010-\d{4}") as caught:
        hours.is_open(np.array(["2009-06-01T10:00", "2040-06-01T10:00", "2041-06-01T10:00"], dtype="M8[s]"))
    assert len(caught) == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        hours.session_of(np.array(["2024-06-03T10:00"], dtype="M8[s]"))


# ---- the stored lists at call time -------------------------------------------------


def test_next_call_answers_from_saved_lists(store):
    friday = np.array(["2024-03-08T10:00", "2024-03-09T10:00"], dtype="M8[m]")
    store.write(["08-03-2024"], [])
    assert hours.is_open(friday).tolist() == [False, False]
    assert hours.session_of(friday).tolist() == [date(2024, 3, 11)] * 2
    store.write(["11-03-2024"], ["09-03-2024"])
    assert hours.is_open(friday).tolist() == [True, True]
    assert hours.session_of(friday + np.timedelta64(8, "h")).tolist() == [date(2024, 3, 9), date(2024, 3, 12)]


@pytest.mark.parametrize("rebound", [tuple, lambda days: [*days, MyDateTime(2016, 3, 1)]])
def test_lists_the_index_cannot_hold_give_the_same_answers(monkeypatch, column, rebound):
    """Rebound loaders whose lists only the general rule judges: 01-11-2024 does
    not trade, 02-11-2024 (a Saturday) does, with the era's hours."""
    holidays, exceptions = core.__dict__["__get_holylist"](), core.__dict__["__get_excelist"]()
    monkeypatch.setattr(core, "__get_holylist", lambda: rebound([*holidays, datetime(2024, 11, 1)]))
    monkeypatch.setattr(core, "__get_excelist", lambda: rebound([*exceptions, datetime(2024, 11, 2)]))
    moments = [m + timedelta(days=k) for m in INSTANTS if m.date() == date(2024, 11, 1) for k in (0, 1)]
    naive = np.array(moments, dtype="M8[s]")
    assert hours.is_open(naive).tolist() == [hours.is_open(m) for m in moments]
    for direction in DIRECTIONS:
        assert as_days(hours.session_of(naive, direction)) == scalar_sessions(moments, direction, "CM")


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_two_threads_at_once_give_the_same_answers(column):
    naive, _ = column
    big = np.tile(naive, 200)
    expected = hours.session_of(big).view(np.int64)
    found = []
    threads = [threading.Thread(target=lambda: found.append(hours.session_of(big).view(np.int64))) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(found) == 2 and all((f == expected).all() for f in found)


class Stop(BaseException):
    pass


@pytest.mark.parametrize("rebound", [None, tuple])
def test_a_signal_handlers_exception_ends_a_long_column_call(monkeypatch, rebound):
    """Between chunks of rows the signals are handled, on both paths (a
    rebound loader's tuple takes the general path)."""
    if rebound:
        holidays = core.__dict__["__get_holylist"]()
        monkeypatch.setattr(core, "__get_holylist", lambda: rebound(holidays))
    big = np.datetime64("2024-03-07T10:00", "s") + (np.arange(8_000_000) % 86_400).astype("m8[s]")
    began = clock.monotonic()
    hours.is_open(big)
    whole = clock.monotonic() - began

    def stop(signum, frame):
        raise Stop

    previous = signal.signal(signal.SIGALRM, stop)
    try:
        began = clock.monotonic()
        signal.setitimer(signal.ITIMER_REAL, 0.005)
        with pytest.raises(Stop):
            hours.is_open(big)
        stopped = clock.monotonic() - began
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert stopped < whole / 2


# ---- the table of sessions ----------------------------------------------------------


def expected_row(day_hours):
    def first(name, edge):
        mine = [getattr(p, edge) for p in day_hours.phases if p.name == name]
        return (mine[0] if edge == "start" else mine[-1]) if mine else None

    phases = day_hours.phases
    row = {"kind": day_hours.kind,
           "open": phases[0].start if phases else None, "close": phases[-1].end if phases else None}
    for name in hours.phase_names(day_hours.segment):
        row[f"{name}_open"], row[f"{name}_close"] = first(name, "start"), first(name, "end")
    return row


@pytest.mark.parametrize("segment", hours.SEGMENTS)
@pytest.mark.parametrize("first, last", [("01-10-2010", "31-12-2010"), ("01-01-2024", "31-12-2024"),
                                         ("01-07-2026", "15-11-2026")])
def test_schedule_lists_the_hours_of_each_trading_day(segment, first, last):
    table = hours.schedule(first, last, segment)
    start, end = (datetime.strptime(t, "%d-%m-%Y").date() for t in (first, last))
    trading = [h for h in (hours.hours(start + timedelta(days=k), segment) for k in range((end - start).days + 1))
               if h.trading]
    assert [t.date() for t in table.index] == [h.day for h in trading]
    for found, day_hours in zip(table.itertuples(index=False), trading):
        expected = expected_row(day_hours)
        assert {k: None if v is pd.NaT else v for k, v in zip(table.columns, found)} == expected
    assert all(str(table[c].dtype) == "datetime64[ns, IST]" for c in table.columns if c != "kind")


def test_schedule_without_pandas_is_a_list_of_rows(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    rows = hours.schedule(date(2013, 11, 1), "05-11-2013", "FO")
    assert [(r["day"], r["kind"], r["open"], r["normal_open"]) for r in rows] == [
        (date(2013, 11, 1), "regular", datetime(2013, 11, 1, 9, 15, tzinfo=IST), datetime(2013, 11, 1, 9, 15, tzinfo=IST)),
        (date(2013, 11, 3), "muhurat", None, None),
        (date(2013, 11, 5), "regular", datetime(2013, 11, 5, 9, 15, tzinfo=IST), datetime(2013, 11, 5, 9, 15, tzinfo=IST)),
    ]
    assert rows == [{"day": h.day, **expected_row(h)}
                    for h in (hours.hours(d, "FO") for d in (date(2013, 11, 1), date(2013, 11, 3), date(2013, 11, 5)))]
