"""tradecal ical: the file parsed back with icalendar and compared with the
answers it was made from."""

from __future__ import annotations

from datetime import date, datetime, timedelta, timezone

import pytest
from icalendar import Calendar

import tradecal
from tradecal import expiries, hours, settlement

IST = hours.INDIA


def events(text: str) -> dict[str, dict]:
    """UID -> the event's parts that matter, from a parsed file."""
    parsed = Calendar.from_ical(text)
    assert (str(parsed["version"]), str(parsed["prodid"])) == ("2.0", "-//tradecal//NSE India trading calendar//EN")
    found = {}
    for event in parsed.walk("VEVENT"):
        found[str(event["uid"])] = {
            "start": event.decoded("dtstart"),
            "end": event.decoded("dtend"),
            "summary": str(event["summary"]),
        }
        assert isinstance(event.decoded("dtstamp"), datetime)  # RFC 5545 requires one in every event
    assert len(found) == len(parsed.walk("VEVENT"))  # no UID twice
    return found


def test_a_year_parses_back_to_its_holidays_and_sessions(cli):
    done = cli("ical", "2024")
    assert done.status == 0 and done.err == ""
    found = events(done.out)
    weekday_holidays = [d.date() for d in tradecal.get_holidays_list("01-01-2024", "31-12-2024") if d.weekday() < 5]
    holidays = {key: e for key, e in found.items() if key.startswith("holiday-")}
    assert sorted(e["start"] for e in holidays.values()) == weekday_holidays
    assert all(e["end"] - e["start"] == timedelta(days=1) for e in holidays.values())
    assert holidays["holiday-20240308@tradecal.nse.india"]["summary"] == "NSE holiday: Mahashivratri"
    sessions = {key: e for key, e in found.items() if key.startswith("session-")}
    expected = [d.date() for d in tradecal.get_workdays_list("01-01-2024", "31-12-2024")
                if d.weekday() >= 5 or hours.hours(d).kind == "muhurat"]
    assert sorted(e["start"].astimezone(IST).date() for e in sessions.values()) == expected
    muhurat = sessions["session-20241101@tradecal.nse.india"]  # a Friday: pre-open to the closing session
    assert (muhurat["start"], muhurat["end"], muhurat["summary"]) == (
        datetime(2024, 11, 1, 17, 45, tzinfo=IST), datetime(2024, 11, 1, 19, 20, tzinfo=IST), "NSE Muhurat session")
    assert muhurat["start"].utcoffset() == timedelta(0)  # written in UTC, no time zone to define


def test_settlement_holidays_are_added_when_asked(cli):
    found = events(cli("ical", "2024", "--settlement").out)
    settling = sorted((e["start"], e["summary"]) for key, e in found.items() if key.startswith("settlement-holiday-"))
    assert settling == [(h.day, f"NSE settlement holiday: {h.name}")
                        for h in settlement.settlement_holidays("01-01-2024", "31-12-2024")]
    assert settling and not any(key.startswith("settlement-") for key in events(cli("ical", "2024").out))


def test_expiries_are_added_under_the_uid_of_their_scheduled_day(cli):
    found = events(cli("ical", "2026", "--expiries", "nifty", "BANKNIFTY").out)
    for product in ("NIFTY", "BANKNIFTY"):
        listed = {key: e for key, e in found.items() if key.startswith(f"expiry-{product.lower()}-")}
        expected = expiries.expiries("01-01-2026", "31-12-2026", product)
        assert sorted((e["start"], e["summary"]) for e in listed.values()) == [
            (x.day, f"{product} {x.cycle} expiry") for x in expected]
    # 31-03-2026, Mahavir Jayanti: the expiry moved back a day and kept the UID of the day it stands for
    moved = found["expiry-nifty-monthly-20260331@tradecal.nse.india"]
    assert moved["start"] == date(2026, 3, 30)


def test_a_session_of_times_not_known_is_a_whole_day(monkeypatch):
    from tradecal.cli.ical import session_event

    # as a Muhurat day stands until the exchange notifies its times: no shipped day lacks them all now
    known = hours.hours

    def without_times(day, segment="CM"):
        found = known(day, segment)
        return found._replace(phases=tuple(p._replace(start=None, end=None) for p in found.phases))

    monkeypatch.setattr(hours, "hours", without_times)
    event = session_event(date(2026, 11, 8), datetime(2026, 1, 1, tzinfo=timezone.utc))
    assert event is not None
    assert (event.decoded("dtstart"), str(event["summary"])) == (date(2026, 11, 8),
                                                                 "NSE Muhurat session (times not known)")
    assert session_event(date(2026, 11, 9), datetime(2026, 1, 1, tzinfo=timezone.utc)) is None  # a plain Monday


def test_a_regenerated_or_narrower_file_keeps_each_event_uid(cli):
    year = events(cli("ical", "2024").out)
    again = events(cli("ical", "2024").out)
    autumn = events(cli("ical", "01-10-2024", "30-11-2024").out)
    assert year == again
    assert autumn and all(year[key] == event for key, event in autumn.items())
    assert {e["start"].month if isinstance(e["start"], date) else 0 for e in autumn.values()} <= {10, 11}


def test_a_year_not_stored_is_written_but_exits_4(cli):
    done = cli("ical", "2028")
    assert done.status == 4 and "covers 2010-" in done.err
    assert not any(key.startswith("holiday-") for key in events(done.out))  # no holidays are known


@pytest.mark.parametrize(
    "args, named",
    [
        (["2024", "2025", "2026"], "unrecognized arguments: 2026"),
        (["31-12-2024", "01-01-2024"], "argument TO: 01-01-2024 is before FROM 31-12-2024"),
        (["24"], "argument YEAR: '24' is not a year"),
        (["2024", "--expiries", "SENSEX50"], "argument --expiries: invalid choice: 'SENSEX50'"),
    ],
)
def test_bad_input_exits_2(cli, args, named):
    done = cli("ical", *args)
    assert (done.status, done.out) == (2, "") and named in done.err
