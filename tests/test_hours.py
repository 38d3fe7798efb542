"""Trading hours and expiries, against the shipped hours facts (data/*.csv)."""

from __future__ import annotations

import warnings
from datetime import date, datetime, timedelta, timezone

import pytest

from helpers import d, private
from tradecal import hours

IST = hours.INDIA
EDGES = "09:00 09:14 09:15 15:29 15:30 15:35 15:40"


def at(text: str, hhmm: str) -> datetime:
    return d(text).replace(hour=int(hhmm[:2]), minute=int(hhmm[3:]), tzinfo=IST)


def described(day_hours: hours.Hours) -> str:
    """'kind: phase HH:MM-HH:MM, ...' with ? for a time no source gives."""

    def hhmm(moment):
        return moment.strftime("%H:%M") if moment else "?"

    phases = ", ".join(f"{p.name} {hhmm(p.start)}-{hhmm(p.end)}" for p in day_hours.phases)
    return f"{day_hours.kind}: {phases}"


def shipped(loader: str) -> list[str]:
    return private(loader)(dtypes=str)


# Open (T), closed (F) or not known (?) at each of EDGES, in India time.
@pytest.mark.parametrize(
    "day, segment, phase, answers",
    [
        ("15-10-2010", "CM", "normal", "TTTTFFF"),  # 09:00 open until 17-10-2010
        ("15-10-2010", "FO", "normal", "TTTTFFF"),
        ("15-10-2010", "CM", "closing-session", "???????"),  # no source before 2015
        ("18-10-2010", "CM", "normal", "FFTTFFF"),
        ("18-10-2010", "FO", "normal", "FFTTFFF"),
        ("18-10-2010", "CM", "pre-open", "TFFFFFF"),
        ("18-10-2010", "FO", "pre-open", "FFFFFFF"),  # F&O pre-open from 08-12-2025
        ("31-07-2026", "CM", "normal", "FFTTFFF"),
        ("31-07-2026", "FO", "normal", "FFTTFFF"),
        ("31-07-2026", "CM", "closing-session", "FFFFFFT"),
        ("31-07-2026", "CM", "closing-auction", "FFFFFFF"),
        ("03-08-2026", "CM", "normal", "FFTTFFF"),
        ("03-08-2026", "FO", "normal", "FFTTTTF"),  # 15:40 close
        ("03-08-2026", "CM", "closing-auction", "FFFTTFF"),
        ("03-08-2026", "CM", "closing-session", "FFFFFFF"),  # 15:50-16:00
        ("03-08-2026", "FO", "pre-open", "TFFFFFF"),
    ],
)
def test_open_at_the_edges_of_each_era(day, segment, phase, answers):
    expected = [{"T": True, "F": False, "?": None}[a] for a in answers]
    assert [hours.is_open(at(day, t), segment, phase) for t in EDGES.split()] == expected


@pytest.mark.parametrize(
    "day, segment, phases",
    [
        ("01-11-2024", "CM", "muhurat: pre-open 17:45-18:00, normal 18:00-19:00, closing-session 19:10-19:20"),
        ("01-11-2024", "FO", "muhurat: normal 18:00-19:00"),
        ("12-11-2023", "CM", "muhurat: pre-open 18:00-18:08, normal 18:15-19:15, closing-session 19:25-19:35"),
        # phases no source gives stay unknown, never the era's
        ("03-11-2013", "CM", "muhurat: pre-open ?-?, normal 18:15-19:30, closing-session ?-?"),
        ("07-01-2012", "FO", "special: normal ?-?"),
        ("02-03-2024", "CM", "special: pre-open 09:00-09:08, normal 09:15-10:00, pre-open 11:15-11:23, "
                             "normal 11:30-12:30, closing-session 12:40-12:50"),
        ("02-03-2024", "FO", "special: normal 09:15-10:00, normal 11:30-12:30"),
        # a halt day keeps the era's morning pre-open and unchanged closing session
        ("13-03-2020", "CM", "halt: pre-open 09:00-09:08, normal 09:15-09:20, pre-open 10:05-10:20, "
                             "normal 10:20-15:30, closing-session 15:40-16:00"),
        ("13-03-2020", "FO", "halt: normal 09:15-09:20, normal 10:20-15:30"),
        ("05-10-2012", "FO", "regular: normal 09:15-15:30"),  # the cash halt left F&O alone
        ("10-07-2017", "FO", "halt: normal 09:15-?, normal 12:30-15:30"),
        ("08-11-2026", "CM", "muhurat: pre-open 14:05-14:15, normal 14:20-15:30, closing-auction 15:15-15:35, "
                             "closing-session 15:50-16:00"),
        ("08-11-2026", "FO", "muhurat: pre-open ?-?, normal 14:20-15:40"),
        ("14-03-2024", "CM", "regular: pre-open 09:00-09:08, normal 09:15-15:30, closing-session 15:40-16:00"),
        ("07-09-2026", "FO", "regular: pre-open 09:00-09:10, normal 09:15-15:40"),
        ("08-03-2024", "CM", "None: "),  # Mahashivratri
        ("09-03-2024", "FO", "None: "),
    ],
)
def test_phases_of_a_day(day, segment, phases):
    found = hours.hours(d(day).date(), segment)
    assert described(found) == phases
    assert found.known == ("?" not in phases and found.trading)
    for phase in found.phases:
        for moment in (phase.start, phase.end):
            assert moment is None or (moment.utcoffset() == timedelta(hours=5, minutes=30)
                                      and moment.date() == found.day)


def test_an_instant_is_read_in_india_time():
    assert hours.hours(datetime(2024, 11, 1, 20, 0, tzinfo=timezone.utc)).day == date(2024, 11, 2)
    assert hours.is_open(datetime(2024, 11, 1, 12, 45, tzinfo=timezone.utc)) is True  # 18:15 IST, Muhurat
    assert hours.is_open(datetime(2024, 11, 1, 18, 15)) is True  # naive: India time
    assert hours.is_open(datetime(2024, 11, 1, 10, 0)) is False  # no regular session on Diwali
    new_york = timezone(timedelta(hours=-4))
    assert hours.is_open(datetime(2024, 11, 1, 8, 45, tzinfo=new_york)) is True


@pytest.mark.parametrize(
    "moment, open_, next_open, next_close",
    [
        ("13-03-2026 15:00", True, "16-03-2026 09:15", "13-03-2026 15:30"),
        ("13-03-2026 15:30", False, "16-03-2026 09:15", "16-03-2026 15:30"),
        ("02-03-2024 10:30", False, "02-03-2024 11:30", "02-03-2024 12:30"),  # between the DR windows
        ("31-10-2024 16:00", False, "01-11-2024 18:00", "01-11-2024 19:00"),  # Muhurat evening next
        ("10-07-2017 10:00", None, "10-07-2017 12:30", None),  # F&O halted at a time not reported
        ("10-07-2017 13:00", True, "11-07-2017 09:15", "10-07-2017 15:30"),
        ("07-11-2026 10:00", False, "08-11-2026 14:20", "08-11-2026 15:40"),  # the Muhurat of a Sunday
        ("01-11-2013 16:00", False, None, None),  # the Muhurat of 03-11-2013 at a time not known
        ("03-11-2013 18:30", None, None, None),
    ],
)
def test_open_now_and_what_comes_next_in_fo(moment, open_, next_open, next_close):
    instant = datetime.strptime(moment, "%d-%m-%Y %H:%M")

    def when(text):
        return None if text is None else datetime.strptime(text, "%d-%m-%Y %H:%M").replace(tzinfo=IST)

    assert hours.is_open(instant, "FO") is open_
    assert hours.next_open(instant, "FO") == when(next_open)
    assert hours.next_close(instant, "FO") == when(next_close)


def test_the_last_day_of_the_calendar_is_answered_to_its_end():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # outside the stored years
        assert hours.is_open(datetime(9999, 12, 31, 12, 0)) is True
        assert hours.is_open(datetime(9999, 12, 31, 23, 59, 59)) is False
        assert hours.next_close(datetime(9999, 12, 31, 12, 0)) == datetime(9999, 12, 31, 15, 30, tzinfo=IST)
        with pytest.raises(OverflowError, match="no start of normal within the years 1-9999 follows"):
            hours.next_open(datetime(9999, 12, 31, 16, 0))


# The market at an instant: the phases under way, and whether the stored
# years hold every day the answer rests on (the next open and close too).
@pytest.mark.parametrize(
    "moment, open_, in_force, through, covered",
    [
        ("19-08-2026 15:20", True, ["normal", "closing-auction"], "20-08-2026", True),  # the next open
        ("19-08-2026 09:05", False, ["pre-open"], "19-08-2026", True),
        ("08-11-2026 15:20", True, ["normal", "closing-auction"], "09-11-2026", True),  # a Sunday's Muhurat
        ("06-11-2026 16:00", False, [], "08-11-2026", True),
        ("31-12-2026 16:00", False, [], "01-01-2027", False),
        ("26-01-2027 10:00", False, [], "27-01-2027", False),  # a provisional holiday
        ("26-01-2028 10:00", True, ["normal"], "27-01-2028", False),  # by the weekends alone
        ("31-12-2009 16:00", None, [], "31-12-2009", False),  # no hours known before 2010
    ],
)
def test_the_market_at_an_instant_says_whether_it_is_covered(moment, open_, in_force, through, covered):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the core's warning about the unstored years
        market = hours.market(datetime.strptime(moment, "%d-%m-%Y %H:%M"))
    assert market.open is open_ and [p.name for p in market.in_force] == in_force
    assert (market.through, market.covered) == (d(through).date(), covered)


@pytest.mark.parametrize(
    "moment, open_",
    [
        ("03-11-2013 18:45", None),  # the Muhurat's F&O times are not known
        ("01-11-2013 16:00", False),  # up to the first day of times not known
    ],
)
def test_the_market_rests_on_the_first_day_of_times_not_known(moment, open_):
    market = hours.market(datetime.strptime(moment, "%d-%m-%Y %H:%M"), "FO")
    assert (market.open, market.in_force, market.next_open) == (open_, (), None)
    assert (market.through, market.covered) == (date(2013, 11, 3), True)


def test_a_day_says_whether_it_is_covered():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        unstored = hours.hours("26-01-2028")
    assert (unstored.trading, unstored.covered) == (True, False) and caught  # a guess, flagged and warned
    assert hours.hours("26-01-2026").covered and not hours.hours("26-01-2026").trading


def test_the_next_known_open_passes_over_the_days_of_times_not_known():
    assert hours.next_open(datetime(2013, 11, 1, 16), "FO") is None
    found = hours.next_known_open(datetime(2013, 11, 1, 16), "FO")
    assert (found.start, found.end) == (datetime(2013, 11, 5, 9, 15, tzinfo=IST), datetime(2013, 11, 5, 15, 30, tzinfo=IST))


def test_a_named_phase_is_searched_into_the_era_that_has_it():
    assert hours.next_open(datetime(2026, 7, 1), phase="closing-auction") == datetime(2026, 8, 3, 15, 15, tzinfo=IST)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: hours.hours(date(2024, 3, 8), "NSE"), ValueError),
        (lambda: hours.is_open(None, "cm"), ValueError),
        (lambda: hours.is_open(None, "FO", "closing-auction"), ValueError),
        (lambda: hours.next_close(None, "CM", "Normal"), ValueError),
        (lambda: hours.hours("2024-03-32"), ValueError),
        (lambda: hours.hours(20240308), TypeError),
        (lambda: hours.is_open(date(2024, 3, 8)), TypeError),
    ],
)
def test_unknown_segments_phases_and_values_are_refused(call, error):
    with pytest.raises(error):
        call()


def test_a_day_is_given_as_the_core_takes_it():
    assert hours.hours("8-3-2024", "CM") == hours.hours(date(2024, 3, 8), "CM")


def test_edited_and_unstored_days_follow_the_lists_and_the_era(store):
    store.write(holidays=shipped("__get_holylist") + ["01-11-2024"],
                exceptions=shipped("__get_excelist") + ["09-03-2024"])
    assert hours.hours(date(2024, 11, 1)).phases == ()  # Muhurat hours, but now a holiday
    assert described(hours.hours(date(2024, 3, 9), "FO")) == "regular: normal 09:15-15:30"
    with pytest.warns(UserWarning, match="Outside of NSE Holidays range"):
        later = hours.hours(date(2031, 3, 4), "FO")
    assert described(later) == "regular: pre-open 09:00-09:10, normal 09:15-15:40"


def test_an_unreadable_calendar_is_an_error_not_a_closed_market(store):
    store.write_raw("hld.db", b"not a token")
    with pytest.raises(RuntimeError, match="cannot be read"):
        hours.is_open(datetime(2024, 3, 14, 10, 0))


@pytest.mark.parametrize(
    "month, day, scheduled",
    [
        ("06-2023", "28-06-2023", "29-06-2023"),  # Bakri Id
        ("03-2026", "30-03-2026", "31-03-2026"),  # Mahavir Jayanti
        ("08-2025", "28-08-2025", "28-08-2025"),  # the last Thursday expiry
        ("09-2025", "30-09-2025", "30-09-2025"),  # the first Tuesday one
        ("12-2026", "29-12-2026", "29-12-2026"),  # not Thursday 31-12-2026
    ],
)
def test_monthly_expiry(month, day, scheduled):
    month_, year = map(int, month.split("-"))
    expiry = hours.monthly_expiry(year, month_)
    assert expiry == (d(day).date(), d(scheduled).date())
    assert expiry.moved == (day != scheduled)


@pytest.mark.parametrize(
    "extra_holidays, extra_sessions, expiry",
    [
        # the week before Tuesday 28-10-2025 closed back to the Muhurat-only 21-10-2025
        (["23-10-2025", "24-10-2025", "27-10-2025", "28-10-2025"], [], "20-10-2025"),
        # a weekend session is a trading day: back from Thursday 28-03-2024 to Saturday 23-03-2024
        (["25-03-2024", "26-03-2024", "27-03-2024", "28-03-2024"], ["23-03-2024"], "23-03-2024"),
    ],
)
def test_expiry_moved_back_over_an_edited_list(store, extra_holidays, extra_sessions, expiry):
    store.write(holidays=shipped("__get_holylist") + extra_holidays,
                exceptions=shipped("__get_excelist") + extra_sessions)
    found = d(expiry).date()
    assert hours.monthly_expiry(found.year, found.month).day == found


def test_expiries_of_a_year_change_weekday_in_september_2025():
    found = hours.expiries(2025)
    assert [e.day.day for e in found] == [30, 27, 27, 24, 29, 26, 31, 28, 30, 28, 25, 30]
    assert {e.day.strftime("%a") for e in found[:8]} == {"Thu"}
    assert {e.day.strftime("%a") for e in found[8:]} == {"Tue"}


def test_expiry_beyond_the_stored_years_warns():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert hours.monthly_expiry(2028, 1).day == date(2028, 1, 25)
    assert caught and any("tradecal.expiries: the stored calendar covers" in str(w.message) for w in caught)
    assert all(issubclass(w.category, UserWarning) for w in caught)
