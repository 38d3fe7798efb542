"""Weekday queries, plain and filtered, against the core and the model.

Small calendar: holidays 08-03-2024 (Fri), 25-03-2024 (Mon), 29-03-2024 (Fri);
Saturday session 02-03-2024.
"""

from datetime import date, datetime, timedelta, timezone

import pytest

from helpers import MISSING, SMALL_HOLIDAYS, core, d, observe

IST = timezone(timedelta(hours=5, minutes=30))


def days(*texts):
    return [d(t) for t in texts]


@pytest.mark.parametrize(
    "day, name, filtered, expected",
    [
        ("10-03-2024", "FRIDAY", False, d("29-03-2024")),  # the fifth Friday
        ("10-03-2024", "FRIDAY", True, d("28-03-2024")),  # 29-03 is a holiday
        ("15-02-2024", "thursday", False, d("29-02-2024")),
        ("15-02-2024", "thursday", True, d("29-02-2024")),  # a working day comes back unchanged
        ("01-03-2024", "Saturday", True, d("28-03-2024")),  # Sat 30 -> Fri 29 (holiday) -> Thu 28
        (datetime(2024, 3, 10, 15, 30, tzinfo=IST), "friday", False, d("29-03-2024")),
        (date(2024, 3, 31), "Monday", True, d("22-03-2024")),  # Mon 25 is a holiday, back over the weekend
        ("10-03-2024", "friday", 0, d("29-03-2024")),
        ("10-03-2024", "friday", "yes", d("28-03-2024")),
    ],
)
def test_month_last_weekday(cal, day, name, filtered, expected):
    got = cal.month_last_weekday(day, name, filtered)
    assert type(got) is datetime and got.tzinfo is None
    assert got == expected


@pytest.mark.parametrize(
    "day, name, filtered, expected",
    [
        ("15-02-2024", "Thursday", False, ["01-02-2024", "08-02-2024", "15-02-2024", "22-02-2024", "29-02-2024"]),
        ("01-03-2024", "Thursday", False, ["07-03-2024", "14-03-2024", "21-03-2024", "28-03-2024"]),
        # Saturdays 2 (session), 9, 16, 23, 30 and 06-04 in the window: substituted, April dropped
        ("20-03-2024", "saturday", True, ["02-03-2024", "07-03-2024", "15-03-2024", "22-03-2024", "28-03-2024"]),
        # Sat 01-06-2024 gives Fri 31-05 in the window
        ("15-05-2024", "Saturday", True, ["03-05-2024", "10-05-2024", "17-05-2024", "24-05-2024", "31-05-2024"]),
        # Sat 01-06 falls back into May and drops out; Sat 06-07 into July
        ("15-06-2024", "Saturday", True, ["07-06-2024", "14-06-2024", "21-06-2024", "28-06-2024"]),
        ("01-12-2024", "Saturday", True, ["06-12-2024", "13-12-2024", "20-12-2024", "27-12-2024"]),
        ("01-03-2024", "Friday", True, ["01-03-2024", "07-03-2024", "15-03-2024", "22-03-2024", "28-03-2024"]),
        ("01-03-2024", "Fri", True, []),
        ("01-03-2024", "Fri", False, []),
    ],
)
def test_get_month_weekdays(cal, day, name, filtered, expected):
    with observe() as seen:
        assert cal.get_month_weekdays(day, name, filtered) == days(*expected)
    assert seen.records == []


def test_month_functions_use_only_year_and_month(cal):
    as_datetime = datetime(2024, 3, 10, 15, 30, tzinfo=IST)
    for filtered in (False, True):
        for query in (cal.month_last_weekday, cal.get_month_weekdays):
            assert query(as_datetime, "Friday", filtered) == query("10-03-2024", "Friday", filtered)


@pytest.mark.parametrize(
    "start, end, name, filtered, expected",
    [
        ("11-03-2024", "01-03-2024", "Monday", False, []),
        ("11-03-2024", "01-03-2024", "Monday", True, []),
        ("07-03-2024", "07-03-2024", "thursday", False, ["07-03-2024"]),
        ("07-03-2024", "07-03-2024", "thursday", True, ["07-03-2024"]),
        ("08-03-2024", "08-03-2024", "friday", False, ["08-03-2024"]),
        ("08-03-2024", "08-03-2024", "friday", True, []),  # its substitute lies before the start
        # Sat 30-03 after the end contributes Thu 28-03; Sat 02-03 is a session
        ("01-03-2024", "29-03-2024", "Saturday", True, ["02-03-2024", "07-03-2024", "15-03-2024", "22-03-2024", "28-03-2024"]),
        ("09-03-2024", "30-03-2024", "Saturday", True, ["15-03-2024", "22-03-2024", "28-03-2024"]),
        ("01-03-2024", "31-03-2024", "FRI", True, []),
        # across a year end: the substitutes only need to lie in the range
        ("20-12-2024", "10-01-2025", "Sunday", True, ["20-12-2024", "27-12-2024", "03-01-2025", "10-01-2025"]),
        ("20-12-2024", "10-01-2025", "Sunday", False, ["22-12-2024", "29-12-2024", "05-01-2025"]),
    ],
)
def test_get_weekdays(cal, start, end, name, filtered, expected):
    assert cal.get_weekdays(start, end, name, filtered) == days(*expected)


def test_get_weekdays_keeps_the_start_time_of_day(cal):
    got = cal.get_weekdays(datetime(2024, 3, 1, 10, 0), "31-03-2024", "Friday", False)
    assert got == [datetime(2024, 3, day, 10, 0) for day in (1, 8, 15, 22, 29)]
    filtered = cal.get_weekdays(datetime(2024, 3, 1, 10, 0), "31-03-2024", "Friday", True)
    # at 10:00 no day equals a stored holiday: every Friday stays
    assert filtered == got
    aware = cal.get_weekdays(datetime(2024, 3, 1, 10, 0, tzinfo=IST), datetime(2024, 3, 9, tzinfo=IST), "Friday", True)
    assert [(x, x.tzinfo) for x in aware] == [(datetime(2024, 3, day, 10, 0, tzinfo=IST), IST) for day in (1, 8)]


# With 01-04 .. 05-04-2024 holidays as well, Saturday 06-04, the sixth day
# after 31-03, falls back past six days off to Thursday 28-03, inside both
# ranges: it is found only by a look-ahead that reaches the sixth day.
@pytest.mark.parametrize(
    "query, args",
    [
        ("get_weekdays", ("01-03-2024", "31-03-2024", "Saturday")),
        ("get_month_weekdays", ("10-03-2024", "Saturday")),
    ],
)
def test_look_ahead_reaches_the_sixth_day(make_cal, query, args):
    cal = make_cal(SMALL_HOLIDAYS + ["01-04-2024", "02-04-2024", "03-04-2024", "04-04-2024", "05-04-2024"])
    expected = days("02-03-2024", "07-03-2024", "15-03-2024", "22-03-2024", "28-03-2024", "28-03-2024")
    assert getattr(cal, query)(*args) == expected


@pytest.mark.parametrize(
    "call, records",
    [
        (lambda c: c.month_last_weekday("01-03-2024", "Fri"), ["Error in month last weekday : 'Fri' is not in list"]),
        (lambda c: c.month_last_weekday("01-03-2024", " friday", False), ["Error in month last weekday : ' friday' is not in list"]),
        (lambda c: c.month_last_weekday("01-03-2024", 4), ["Error in month last weekday : 'int' object has no attribute 'capitalize'"]),
        (lambda c: c.get_month_weekdays("01-03-2024", None, False), ["Error in monthly weekday : 'NoneType' object has no attribute 'capitalize'"]),
        (lambda c: c.get_weekdays("01-03-2024", "05-03-2024", 4), ["Error in weekday range : 'int' object has no attribute 'capitalize'"]),
        (
            lambda c: c.month_last_weekday("31-02-2024", "Friday"),
            ["day is out of range for month", "Error in month last weekday : 'NoneType' object has no attribute 'month'"],
        ),
        (
            lambda c: c.get_month_weekdays(2024, "Friday"),
            ["Invalid input type. Expected str, date, or datetime.", "Error in monthly weekday : 'NoneType' object has no attribute 'month'"],
        ),
        (
            lambda c: c.get_weekdays("x", None, "Friday", False),
            [
                "time data 'x' does not match format '%d-%m-%Y'",
                "Invalid input type. Expected str, date, or datetime.",
                "Error in weekday range : unsupported operand type(s) for -: 'NoneType' and 'NoneType'",
            ],
        ),
        (
            lambda c: c.get_weekdays("01-03-2024", "x", "Friday"),
            [
                "time data 'x' does not match format '%d-%m-%Y'",
                "Error in weekday range : unsupported operand type(s) for +: 'NoneType' and 'datetime.timedelta'",
            ],
        ),
        (
            lambda c: c.get_weekdays(datetime(2024, 3, 1, tzinfo=IST), "31-03-2024", "Friday", False),
            ["Error in weekday range : can't subtract offset-naive and offset-aware datetimes"],
        ),
        (lambda c: c.get_month_weekdays("01-12-9999", "Friday"), ["Error in monthly weekday : date value out of range"]),
    ],
)
def test_failures_give_none_and_records(cal, call, records):
    with observe() as seen:
        assert call(cal) is None
    assert seen.messages == records


def test_non_text_weekday_without_candidates_is_empty(cal):
    assert cal.get_weekdays("05-03-2024", "01-03-2024", 4, False) == []


def test_plain_answers_never_read_the_store(make_cal):
    cal = make_cal(MISSING, MISSING)
    with observe() as seen:
        assert cal.month_last_weekday("10-03-2024", "Friday", False) == d("29-03-2024")
        assert cal.get_month_weekdays("10-03-2024", "Friday", False) == days(
            "01-03-2024", "08-03-2024", "15-03-2024", "22-03-2024", "29-03-2024"
        )
        assert cal.get_weekdays("01-03-2024", "10-03-2024", "Friday", False) == days("01-03-2024", "08-03-2024")
    assert seen.records == [] and cal.loader_calls() == (0, 0)


def test_filtered_answers_when_the_holiday_list_is_missing(make_cal, store):
    cal = make_cal(MISSING)
    load = f"1 : [Errno 2] No such file or directory: '{store.path('hld.db')}'"
    failed = "3 : 'NoneType' object is not iterable"
    with observe() as seen:
        assert cal.month_last_weekday("10-03-2024", "Friday") is None  # no record of its own
        assert cal.get_month_weekdays("10-03-2024", "Friday") is None
    # one workday call per Friday of the window 01-03 .. 06-04, all made before the month test
    assert seen.messages == [load, failed] + [failed] * 6 + [
        "Error in monthly weekday : 'NoneType' object has no attribute 'month'"
    ]
    with observe() as seen:
        assert cal.get_weekdays("01-03-2024", "10-03-2024", "Friday") is None
    assert seen.messages[-1] == (
        "Error in weekday range : '<=' not supported between instances of 'datetime.datetime' and 'NoneType'"
    )
    assert set(seen.messages[:-1]) == {failed}


def test_filtered_answers_outside_covered_years_use_weekends(cal):
    with observe() as seen:
        assert cal.month_last_weekday("01-08-2026", "Sunday") == d("28-08-2026")
    assert len(seen.warnings) == 1  # one workday call


class LateFlag:
    """A true flag whose truth rebinds the module's timedelta to one an hour longer."""

    def __bool__(self):
        real = timedelta
        core.timedelta = lambda days: real(days=days, hours=1)
        return True


@pytest.mark.parametrize(
    "query, args",
    [
        ("get_weekdays", ("01-03-2024", "10-03-2024", "Thursday")),
        ("get_month_weekdays", ("01-03-2024", "Thursday")),
    ],
)
def test_flag_read_before_the_days_are_made(small_store, monkeypatch, query, args):
    monkeypatch.setattr(core, "timedelta", timedelta)
    days = getattr(core, query)(*args, LateFlag())
    assert days and all(day.hour == 1 for day in days)
