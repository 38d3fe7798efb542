"""Differential tests: the native core against the model, on arbitrary inputs.

Everything observable is compared: result value and type, time of day and
zone, identity with an input object, exceptions that escape, debug records
and coverage warnings.
"""

from contextlib import contextmanager
from datetime import date, datetime, time, timedelta, timezone

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import model
from helpers import MISSING, QUERIES, MyDate, MyDateTime, MyStr, clear_caches, core, outcome

IST = timezone(timedelta(hours=5, minutes=30))
REAL_TIMEDELTA = timedelta
ZONES = [None, None, None, timezone.utc, IST, timezone(-timedelta(hours=5))]
FUZZ = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


# --- objects that run code when a query looks at them --------------------------
#
# A flag's truth, a weekday name's `capitalize` and a date's `__eq__` may run
# Python code that rebinds what the rest of the query uses.  Each trap rebinds
# one thing on the side that is running: the core module, or the model.


class Stamp(datetime):
    pass


def late_timedelta(days):
    return REAL_TIMEDELTA(days=days, hours=1)


REBOUND_HOLIDAYS = [datetime(2024, 3, 1), datetime(2024, 3, 4), datetime(2024, 12, 31)]


class Side:
    """Where a trap strikes: the core module, or the model and its store."""

    def __init__(self, twin=None):
        self.twin = twin
        self.ns = model if twin else core
        self.names = ("timedelta", "datetime") if twin else ("timedelta", "datetime", "__get_holylist")

    def strike(self, effect):
        if effect == "loader":
            if self.twin:
                self.twin.holylist = lambda: REBOUND_HOLIDAYS
            else:
                setattr(core, "__get_holylist", lambda: REBOUND_HOLIDAYS)
        else:
            setattr(self.ns, effect, {"timedelta": late_timedelta, "datetime": Stamp}[effect])

    @contextmanager
    def running(self):
        global SIDE
        saved = {name: getattr(self.ns, name) for name in self.names}
        loader = self.twin.holylist if self.twin else None
        SIDE = self
        try:
            yield
        finally:
            SIDE = None
            for name, value in saved.items():
                setattr(self.ns, name, value)
            if self.twin:
                self.twin.holylist = loader


SIDE = None
EFFECTS = ["timedelta", "datetime", "loader"]


class Flag:
    def __init__(self, value, effect):
        self.value, self.effect = value, effect

    def __bool__(self):
        SIDE.strike(self.effect)
        return self.value

    def __repr__(self):
        return f"Flag({self.value}, {self.effect!r})"


class Name(str):
    effect = "timedelta"

    def capitalize(self):
        SIDE.strike(self.effect)
        return str.capitalize(self)

    def __repr__(self):
        return f"Name({str(self)!r}, {self.effect!r})"


def _name(text, effect):
    name = Name(text)
    name.effect = effect
    return name


def _trap_datetime(effect):
    def __eq__(self, other):
        SIDE.strike(effect)
        return datetime.__eq__(self, other)

    return type(f"Trap_{effect}", (datetime,), {"__eq__": __eq__, "__hash__": datetime.__hash__})


TRAP_DATETIMES = {effect: _trap_datetime(effect) for effect in EFFECTS}
effects = st.sampled_from(EFFECTS)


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
    form = draw(st.sampled_from(["text", "short", "mystr", "date", "mydate", "datetime", "mydatetime", "trap"]))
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
    cls = {"datetime": datetime, "mydatetime": MyDateTime}.get(form) or TRAP_DATETIMES[draw(effects)]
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


def _junk_day(value):
    """The day a junk input still reads as (" 5-1-2024", "05-01-24" do), else None."""
    if type(value) is not str:
        return None
    try:
        return datetime.strptime(value, "%d-%m-%Y").date()
    except ValueError:
        return None


def _near(draw, day):
    try:
        return day + timedelta(days=draw(st.integers(-10, 120)))
    except OverflowError:
        return day


@st.composite
def date_range(draw, days=any_day):
    """Two date inputs close to each other (so the work stays small), now and then
    junk; a junk end that still reads as a day keeps the other end near it, as a
    range of millions of days costs the described step-by-day walk minutes."""
    anchor = draw(days)
    start, end = draw(as_input(anchor)), draw(as_input(_near(draw, anchor)))
    if draw(st.integers(0, 9)) == 0:
        start = draw(junk)
        if (day := _junk_day(start)) is not None:
            end = draw(as_input(_near(draw, day)))
    if draw(st.integers(0, 9)) == 0:
        end = draw(junk)
        unreadable_start = type(start) is str and _junk_day(start) is None
        if (day := _junk_day(end)) is not None and not unreadable_start:
            start = draw(as_input(day))
    return start, end


names = st.one_of(
    st.sampled_from(["Monday", "tuesday", "WEDNESDAY", "thursDay", "Friday", "saturday", "Sunday"]),
    st.sampled_from(["Fri", " friday", "friday ", "", MyStr("friday"), b"friday", None, 4]),
    st.text(max_size=9),
    st.builds(_name, st.sampled_from(["friday", "Saturday", "MONDAY"]), effects),
)
directions = st.sampled_from(["prev", "next", "Prev", "NEXT", "", None, 1, MyStr("next"), ["prev"]])
flags = st.one_of(st.sampled_from([True, False, None, 0, 1, "", "x", []]), st.builds(Flag, st.booleans(), effects))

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
    with Side().running():
        got = outcome(getattr(core, query), *args)
    with Side(twin).running():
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
    shipped_twin.holylist.cache_clear()
    shipped_twin.excelist.cache_clear()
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
    twin.holylist, twin.excelist = (lambda: holidays), (lambda: exceptions)
    days = st.one_of(near, st.sampled_from([x for x in holidays + exceptions if isinstance(x, date)] or [date(2024, 3, 8)]))
    args = data.draw(arguments(query, days), label="args")
    assert_same(query, args, twin)
