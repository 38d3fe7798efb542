"""Holiday list with covered years, and the working-day queries.

Every test runs against the native core and against the model (the `cal`
fixture), over the small calendar: holidays 08-03-2024 (Fri), 25-03-2024 (Mon),
29-03-2024 (Fri); Saturday session 02-03-2024.
"""

from datetime import date, datetime, timedelta, timezone

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers import EMPTY_MAX, MISSING, SMALL_HOLIDAYS, clear_caches, core, d, observe, private

WARNING = "Outside of NSE Holidays range. Calculations are based only on weekend dates."
IST = timezone(timedelta(hours=5, minutes=30))


def days(*texts):
    return [d(t) for t in texts]


# --- holiday list and covered years -----------------------------------------------


@pytest.mark.parametrize(
    "start, end, warned",
    [
        ("01-01-2010", None, 0),
        ("31-12-2009", None, 1),
        ("31-12-2024", None, 0),
        ("01-01-2025", None, 1),
        ("01-01-2009", "31-12-2030", 1),  # judged on the start year only
        ("01-06-2024", "15-01-2025", 1),  # judged on the end year
        ("01-06-2024", "15-06-2024", 0),
        ("15-06-2024", "01-06-2024", 0),  # end before start: returned as given
    ],
)
def test_get_holidays_covered_years(cal, start, end, warned):
    args = {"start_date": start} if end is None else {"start_date": start, "end_date": end}
    with observe() as seen:
        result = cal.get_holidays(**args)
    assert type(result) is tuple
    expected = (days(*SMALL_HOLIDAYS), d(start)) + (() if end is None else (d(end),))
    assert result == expected
    assert [(w.category, str(w.message)) for w in seen.warnings] == [(UserWarning, WARNING)] * warned
    assert seen.records == []


def test_coverage_warning_category(cal):
    with pytest.warns(UserWarning) as caught:
        cal.isHoliday("01-01-2031")
    assert [str(w.message) for w in caught] == [WARNING]


def test_get_holidays_hands_out_the_cached_list(cal):
    first = cal.get_holidays("05-03-2024")[0]
    assert cal.get_holidays("01-01-2030", "05-03-2031")[0] is first


def test_get_holidays_list_is_the_loader_list_itself(small_store):
    assert private("__get_holidays")("05-03-2024")[0] is private("__get_holylist")()


def test_get_holidays_keeps_datetime_input(cal):
    start = datetime(2024, 3, 8, 15, 30, tzinfo=IST)
    assert cal.get_holidays(start)[1] is start


def test_get_holidays_bad_start_loads_nothing(cal):
    with observe() as seen:
        assert cal.get_holidays("32-01-2024", "01-02-2024") is None
    assert seen.messages == ["time data '32-01-2024' does not match format '%d-%m-%Y'", "Check Input Parameters"]
    assert seen.warnings == []
    assert cal.loader_calls() == (0, 0)


@pytest.mark.parametrize("start, warned", [("01-03-2024", 0), ("01-03-2009", 1)])
def test_get_holidays_bad_end_raises_attribute_error(cal, start, warned):
    with observe() as seen, pytest.raises(AttributeError):
        cal.get_holidays(start, "31-02-2024")
    assert seen.messages == ["day is out of range for month"]
    assert len(seen.warnings) == warned


# --- isHoliday and workday ---------------------------------------------------


@pytest.mark.parametrize(
    "day, expected",
    [
        ("08-03-2024", True),
        ("07-03-2024", False),
        ("09-03-2024", True),  # Saturday
        ("02-03-2024", False),  # Saturday session
        (date(2024, 3, 25), True),
        (datetime(2024, 3, 8, 10, 0), False),  # time of day counts: equals no stored holiday
        (datetime(2024, 3, 9, 10, 0), True),
        (datetime(2024, 3, 8, tzinfo=IST), False),
    ],
)
def test_is_holiday(cal, day, expected):
    assert cal.isHoliday(day) is expected


@pytest.mark.parametrize(
    "day, direction, expected",
    [
        ("08-03-2024", "next", d("11-03-2024")),
        ("08-03-2024", "prev", d("07-03-2024")),
        ("10-03-2024", "prev", d("07-03-2024")),
        ("23-03-2024", "next", d("26-03-2024")),
        ("31-03-2024", "prev", d("28-03-2024")),
        ("02-03-2024", "next", d("02-03-2024")),
        ("07-03-2024", "next", d("07-03-2024")),
        ("07-03-2024", "prev", d("07-03-2024")),
        (datetime(2024, 3, 9, 10, 0), "prev", datetime(2024, 3, 8, 10, 0)),  # steps over weekends only
        (datetime(2024, 3, 9, 10, 0), "next", datetime(2024, 3, 11, 10, 0)),
        (datetime(2024, 3, 9, tzinfo=IST), "prev", datetime(2024, 3, 8, tzinfo=IST)),
        ("05-01-2030", "next", d("07-01-2030")),  # outside the covered years: weekends only
    ],
)
def test_workday(cal, day, direction, expected):
    got = cal.workday(day, direction)
    assert type(got) is datetime
    assert (got, got.tzinfo) == (expected, expected.tzinfo)


def test_workday_returns_a_working_datetime_itself(cal):
    day = datetime(2024, 3, 7, 9, 15)
    assert cal.workday(input_date=day, direction="prev") is day


@pytest.mark.parametrize("direction", ["Next", "forward", "PREV", 1, None, ["prev"]])
def test_workday_bad_direction_reads_nothing(cal, direction):
    with observe() as seen:
        assert cal.workday("08-03-2024", direction) is None
    assert seen.messages == ["Please input direction 'prev' or 'next'"]
    assert cal.loader_calls() == (0, 0)


# --- range queries -------------------------------------------------------------


def test_holidays_and_workdays_of_a_range(cal):
    assert cal.get_holidays_list("01-03-2024", "11-03-2024") == days(
        "03-03-2024", "08-03-2024", "09-03-2024", "10-03-2024"
    )
    assert cal.get_workdays_list("01-03-2024", "11-03-2024") == days(
        "01-03-2024", "02-03-2024", "04-03-2024", "05-03-2024", "06-03-2024", "07-03-2024", "11-03-2024"
    )


@pytest.mark.parametrize(
    "day, holidays, workdays",
    [("08-03-2024", ["08-03-2024"], []), ("07-03-2024", [], ["07-03-2024"]), ("02-03-2024", [], ["02-03-2024"])],
)
def test_single_day_range(cal, day, holidays, workdays):
    assert cal.get_holidays_list(day, day) == days(*holidays)
    assert cal.get_workdays_list(day, day) == days(*workdays)


def test_end_before_start_gives_empty_lists(cal):
    assert cal.get_holidays_list("11-03-2024", "01-03-2024") == []
    assert cal.get_workdays_list("11-03-2024", "01-03-2024") == []


def test_stored_weekend_holiday_appears_twice(make_cal):
    cal = make_cal(SMALL_HOLIDAYS + ["16-03-2024"])
    assert cal.get_holidays_list("11-03-2024", "17-03-2024") == days("16-03-2024", "16-03-2024", "17-03-2024")
    assert cal.get_workdays_list("11-03-2024", "17-03-2024") == days(
        "11-03-2024", "12-03-2024", "13-03-2024", "14-03-2024", "15-03-2024"
    )


def test_holiday_list_prevails_over_exception_list(make_cal):
    cal = make_cal(SMALL_HOLIDAYS + ["16-03-2024"], ["02-03-2024", "16-03-2024"])
    assert cal.isHoliday("16-03-2024") is True
    assert cal.workday("16-03-2024", "prev") == d("15-03-2024")
    assert cal.get_holidays_list("15-03-2024", "17-03-2024") == days("16-03-2024", "17-03-2024")
    assert cal.get_workdays_list("15-03-2024", "17-03-2024") == days("15-03-2024")


def test_range_outside_covered_years_counts_weekends(make_cal):
    cal = make_cal(SMALL_HOLIDAYS, ["02-03-2024", "07-02-2026"])
    with observe() as seen:
        got = cal.get_holidays_list("01-02-2026", "28-02-2026")
    weekends = [d("01-02-2026") + timedelta(i) for i in range(28) if (d("01-02-2026") + timedelta(i)).weekday() >= 5]
    assert got == [x for x in weekends if x != d("07-02-2026")]
    assert len(seen.warnings) == 1


def test_range_days_carry_the_start_time_of_day(cal):
    got = cal.get_workdays_list(datetime(2024, 3, 6, 10, 0), "11-03-2024")
    # 08-03 at 10:00 equals no stored holiday; 11-03 at 10:00 lies after the end
    assert got == [datetime(2024, 3, day, 10, 0) for day in (6, 7, 8)]


@pytest.mark.parametrize(
    "query, start, end, records",
    [
        ("get_holidays_list", "01-03-2024", None, ["4 : not enough values to unpack (expected 3, got 2)"]),
        (
            "get_workdays_list",
            "01-03-2024",
            "31-02-2024",
            ["day is out of range for month", "5 : 'NoneType' object has no attribute 'year'"],
        ),
        (
            "get_holidays_list",
            5,
            "01-03-2024",
            [
                "Invalid input type. Expected str, date, or datetime.",
                "Check Input Parameters",
                "4 : cannot unpack non-iterable NoneType object",
            ],
        ),
    ],
)
def test_range_query_failures(cal, query, start, end, records):
    with observe() as seen:
        assert getattr(cal, query)(start, end) is None
    assert seen.messages == records


def test_is_holiday_of_nonexistent_day(cal):
    with observe() as seen:
        assert cal.isHoliday("31-02-2024") is None
    assert seen.messages == [
        "day is out of range for month",
        "Check Input Parameters",
        "isHoliday Error  : cannot unpack non-iterable NoneType object",
    ]


def test_aware_range_fails_on_naive_holidays(cal):
    with pytest.raises(TypeError, match="offset-naive and offset-aware"):
        cal.get_holidays_list(datetime(2024, 3, 1, tzinfo=IST), datetime(2024, 3, 11, tzinfo=IST))


# --- unusable stored lists ---------------------------------------------------


@pytest.mark.parametrize(
    "holidays, error",
    [([], EMPTY_MAX), (MISSING, "'NoneType' object is not iterable")],
)
def test_holiday_list_unusable(make_cal, store, holidays, error):
    cal = make_cal(holidays)
    load_record = [] if holidays == [] else [f"1 : [Errno 2] No such file or directory: '{store.path('hld.db')}'"]
    with observe() as seen:
        assert cal.isHoliday("08-03-2024") is None
        assert cal.workday("08-03-2024", "next") is None
        assert cal.get_holidays_list("01-03-2024", "08-03-2024") is None
        assert cal.get_workdays_list("01-03-2024", "08-03-2024") is None
    assert seen.messages == load_record + [f"isHoliday Error  : {error}", f"3 : {error}", f"4 : {error}", f"5 : {error}"]


def test_exception_list_missing(make_cal, store):
    cal = make_cal(exceptions=MISSING)
    with observe() as seen:
        assert cal.isHoliday("07-03-2024") is False  # a weekday never consults the exception list
        assert cal.workday("07-03-2024", "next") == d("07-03-2024")
        assert cal.get_workdays_list("04-03-2024", "08-03-2024") == days(
            "04-03-2024", "05-03-2024", "06-03-2024", "07-03-2024"
        )
    assert seen.messages == [f"2 : [Errno 2] No such file or directory: '{store.path('exc.db')}'"]
    not_iterable = "argument of type 'NoneType' is not iterable"
    for call in (
        lambda: cal.isHoliday("09-03-2024"),
        lambda: cal.workday("09-03-2024", "prev"),
        lambda: cal.get_holidays_list("04-03-2024", "10-03-2024"),
        lambda: cal.get_workdays_list("04-03-2024", "10-03-2024"),
    ):
        with pytest.raises(TypeError, match=not_iterable):
            call()


@pytest.mark.parametrize("day, direction", [("31-12-9999", "next"), ("01-01-0001", "prev")])
def test_workday_stepping_past_the_calendar_overflows(make_cal, day, direction):
    cal = make_cal([day, "08-03-2024"])
    with pytest.raises(OverflowError):
        cal.workday(day, direction)


# --- partition property over the shipped calendar ------------------------------


@pytest.fixture
def shipped():
    clear_caches()
    yield core
    clear_caches()


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(start=st.dates(date(2009, 6, 1), date(2027, 6, 30)), length=st.integers(-3, 90))
def test_ranges_split_into_workdays_and_holidays(shipped, start, length):
    end = start + timedelta(days=length)
    s, e = start.strftime("%d-%m-%Y"), end.strftime("%d-%m-%Y")
    every_day = [datetime.combine(start, datetime.min.time()) + timedelta(i) for i in range(max(length + 1, 0))]
    with observe():
        holidays = shipped.get_holidays_list(s, e)
        workdays = shipped.get_workdays_list(s, e)
        by_day = [x for x in every_day if not shipped.isHoliday(x)]
    assert sorted(set(holidays) | set(workdays)) == every_day
    assert not set(holidays) & set(workdays)
    assert workdays == by_day


def test_queries_see_changes_made_to_the_cached_list(small_store):
    holidays = private("__get_holylist")()
    assert core.isHoliday("07-03-2024") is False
    holidays.append(d("07-03-2024"))
    try:
        assert core.isHoliday("07-03-2024") is True
        assert core.workday("08-03-2024", "prev") == d("06-03-2024")
        holidays[-1] = d("06-03-2024")
        assert core.get_workdays_list("05-03-2024", "08-03-2024") == [d("05-03-2024"), d("07-03-2024")]
    finally:
        clear_caches()
