"""Differential tests: the native core against the model, on arbitrary inputs.

Everything observable is compared: result value and type, time of day and
zone, identity with an input object, exceptions that escape, debug records
and coverage warnings.
"""

from datetime import date, datetime, time, timedelta, timezone

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import model
from helpers import MISSING, QUERIES, MyDate, MyDateTime, MyStr, clear_caches, core, outcome

IST = timezone(timedelta(hours=5, minutes=30))
ZONES = [None, None, None, timezone.utc, IST, timezone(-timedelta(hours=5))]
FUZZ = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


# --- strategies ------------------------------------------------------------

window = st.dates(date(2008, 1, 1), date(2027, 12, 31))
near = st.dates(date(2023, 12, 1), date(2024, 7, 31))  # where the stored lists mostly lie
edges = st.sampled_from(
    [date.min, date(1, 1, 6), date.max, date(9999, 12, 25), date(2009, 12, 31), date(2010, 1, 1), date(2026, 12, 31)]
)
any_day = st.one_of(near, near, window, edges)


@st.composite
def as_input(draw, day):
    """One day written in any of the accepted forms."""
    form = draw(st.sampled_from(["text", "short", "mystr", "date", "mydate", "datetime", "mydatetime"]))
    if form == "text":
        return f"{day.day:02d}-{day.month:02d}-{day.year:04d}"
    if form == "short":
        return f"{day.day}-{day.month}-{day.year:04d}"
    if form == "mystr":
        return MyStr(f"{day.day:02d}-{day.month:02d}-{day.year:04d}")
    if form == "date":
        return day
    if form == "mydate":
        return MyDate(day.year, day.month, day.day)
    clock = draw(st.one_of(st.just(time()), st.times()))
    cls = datetime if form == "datetime" else MyDateTime
    return cls.combine(day, clock, tzinfo=draw(st.sampled_from(ZONES)))


junk = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.floats(),
    st.lists(st.integers(), max_size=2),
    st.binary(max_size=10),
    st.text(max_size=12),
    st.sampled_from(["32-01-2024", "29-02-2023", " 5-1-2024", "05-01-24", "2024-01-05", "05-01-2024\n", "١٥-٠١-٢٠٢٤"]),
)
def date_input(days=any_day):
    return st.one_of(days.flatmap(as_input), days.flatmap(as_input), junk)


@st.composite
def date_range(draw, days=any_day):
    """Two date inputs close to each other (so the work stays small), now and then junk."""
    anchor = draw(days)
    try:
        other = anchor + timedelta(days=draw(st.integers(-10, 120)))
    except OverflowError:
        other = anchor
    start, end = draw(as_input(anchor)), draw(as_input(other))
    if draw(st.integers(0, 9)) == 0:
        start = draw(junk)
    if draw(st.integers(0, 9)) == 0:
        end = draw(junk)
    return start, end


names = st.one_of(
    st.sampled_from(["Monday", "tuesday", "WEDNESDAY", "thursDay", "Friday", "saturday", "Sunday"]),
    st.sampled_from(["Fri", " friday", "friday ", "", MyStr("friday"), b"friday", None, 4]),
    st.text(max_size=9),
)
directions = st.sampled_from(["prev", "next", "Prev", "NEXT", "", None, 1, MyStr("next"), ["prev"]])
flags = st.sampled_from([True, False, None, 0, 1, "", "x", []])

stored_dates = st.one_of(
    st.dates(date(2024, 1, 1), date(2024, 6, 30)),
    st.dates(date(2024, 1, 1), date(2024, 6, 30)),
    st.dates(date(2009, 6, 1), date(2026, 6, 30)),
)


def _text(day):
    return day.strftime("%d-%m-%Y")


def _weekend_after(day, sunday):
    return day + timedelta(days=(5 - day.weekday()) % 7 + sunday)


@st.composite
def stored_lists(draw):
    """A holiday list and an exception list, now and then unusable, often sharing or meeting weekend days."""
    weekend = st.builds(_weekend_after, stored_dates, st.integers(0, 1))
    some_holidays = st.lists(st.one_of(stored_dates, stored_dates, weekend).map(_text), min_size=1, max_size=12)
    holidays = draw(st.one_of(some_holidays, some_holidays, some_holidays, st.just([]), st.just(MISSING)))
    pool = weekend.map(_text)
    if isinstance(holidays, list) and holidays:
        pool = st.one_of(pool, st.sampled_from(holidays))
    exceptions = draw(st.one_of(st.lists(pool, max_size=5), st.lists(pool, max_size=5), st.just(MISSING)))
    return holidays, exceptions


@st.composite
def arguments(draw, query, days=any_day):
    if query == "workday":
        return (draw(date_input(days)), draw(directions))
    if query == "isHoliday":
        return (draw(date_input(days)),)
    if query in ("get_holidays_list", "get_workdays_list"):
        return draw(date_range(days))
    if query in ("month_last_weekday", "get_month_weekdays"):
        return (draw(date_input(days)), draw(names), draw(flags))
    return (*draw(date_range(days)), draw(names), draw(flags))


def assert_same(query, args, twin):
    # The core runs first; both loaders' failures are cached, so each side logs them once.
    got = outcome(getattr(core, query), *args)
    want = outcome(getattr(model.bind(twin), query), *args)
    assert got == want, f"{query}{args!r}"


# --- arbitrary inputs and stored lists ---------------------------------------


@pytest.mark.parametrize("query", QUERIES)
@FUZZ
@given(data=st.data(), lists=stored_lists())
def test_query_matches_model(store, query, data, lists):
    twin = store.use(*lists)
    stored = [datetime.strptime(t, "%d-%m-%Y").date() for texts in lists if texts is not MISSING for t in texts]
    days = st.one_of(any_day, st.sampled_from(stored)) if stored else any_day  # often hit a stored day
    args = data.draw(arguments(query, days), label="args")
    assert_same(query, args, twin)


# --- the shipped calendar ----------------------------------------------------


@pytest.fixture(scope="module")
def shipped_twin():
    return model.Store.from_csv()


@pytest.fixture
def shipped(shipped_twin):
    clear_caches()
    yield shipped_twin
    clear_caches()


shipped_day = st.dates(date(2009, 1, 1), date(2027, 12, 31))


@st.composite
def shipped_arguments(draw, query):
    start = draw(shipped_day)
    end = start + timedelta(days=draw(st.integers(-3, 100)))
    name = draw(st.sampled_from(["monday", "Tuesday", "wednesday", "Thursday", "friday", "SATURDAY", "sunday"]))
    if query == "workday":
        return (draw(as_input(start)), draw(st.sampled_from(["prev", "next"])))
    if query == "isHoliday":
        return (draw(as_input(start)),)
    if query in ("get_holidays_list", "get_workdays_list"):
        return (draw(as_input(start)), draw(as_input(end)))
    if query in ("month_last_weekday", "get_month_weekdays"):
        return (draw(as_input(start)), name, draw(st.booleans()))
    return (draw(as_input(start)), draw(as_input(end)), name, draw(st.booleans()))


@pytest.mark.parametrize("query", QUERIES)
@FUZZ
@given(data=st.data())
def test_shipped_calendar_matches_model(shipped, query, data):
    args = data.draw(shipped_arguments(query), label="args")
    assert_same(query, args, shipped)


# --- loaders rebound to lists of unusual items --------------------------------

naive_items = st.one_of(
    near.map(lambda x: datetime.combine(x, time())),
    near.map(lambda x: datetime.combine(x, time())),
    st.builds(datetime.combine, near, st.sampled_from([time(10), time(0, 0, 0, 1)])),
    st.builds(lambda x: MyDateTime.combine(x, time()), near),
)
aware_items = st.builds(lambda x, z: datetime.combine(x, time(), tzinfo=z), near, st.sampled_from([timezone.utc, IST]))
odd_items = st.one_of(naive_items, aware_items, near, st.sampled_from(["08-03-2024", 5, None]))  # a date equals no datetime
item_lists = st.one_of(
    st.lists(naive_items, min_size=1, max_size=8),
    st.lists(naive_items, min_size=1, max_size=8),
    st.lists(aware_items, max_size=6),
    st.lists(odd_items, max_size=6),
)


@pytest.mark.parametrize("query", QUERIES)
@FUZZ
@given(data=st.data(), holidays=item_lists, exceptions=item_lists)
def test_rebound_loaders_match_model(monkeypatch, query, data, holidays, exceptions):
    monkeypatch.setattr(core, "__get_holylist", lambda: holidays)
    monkeypatch.setattr(core, "__get_excelist", lambda: exceptions)
    twin = model.Store([], [])
    twin.holylist.values, twin.excelist.values = holidays, exceptions
    days = st.one_of(near, st.sampled_from([x for x in holidays + exceptions if isinstance(x, date)] or [date(2024, 3, 8)]))
    args = data.draw(arguments(query, days), label="args")
    assert_same(query, args, twin)
