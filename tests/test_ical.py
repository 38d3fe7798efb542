"""tradecal ical: the file parsed back with icalendar and compared with the
answers it was made from."""

from __future__ import annotations

from datetime import date, datetime, timedelta, timezone

import pytest
from icalendar import Calendar

import tradecal
from tradecal import expiries, hours, settlement

IST = hours.INDIA


def events(text: str, written_by: str = "-//tradecal//NSE India trading calendar//EN") -> dict[str, dict]:
    """UID -> the event's parts that matter, from a parsed file."""
    parsed = Calendar.from_ical(text)
    assert (str(parsed["version"]), str(parsed["prodid"])) == ("2.0", written_by)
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


EPOCH = "1767225600"  # 01-01-2026 00:00 UTC


def test_a_file_fit_to_subscribe_to(cli):
    done = cli("ical", "2026", "--expiries", "NIFTY", env={"SOURCE_DATE_EPOCH": EPOCH})
    assert done.status == 0 and done.out == cli("ical", "2026", "--expiries", "NIFTY",
                                                env={"SOURCE_DATE_EPOCH": EPOCH}).out  # byte for byte
    parsed = Calendar.from_ical(done.out)
    assert (str(parsed["method"]), str(parsed["x-wr-timezone"]), str(parsed["x-published-ttl"])) == (
        "PUBLISH", "Asia/Kolkata", "P1D")
    assert "REFRESH-INTERVAL;VALUE=DURATION:P1D" in done.out.splitlines()
    assert str(parsed["x-wr-caldesc"]).startswith("NSE India, 01-01-2026 to 31-12-2026: holidays on weekdays")
    assert [str(z["tzid"]) for z in parsed.walk("VTIMEZONE")] == ["Asia/Kolkata"]
    for event in parsed.walk("VEVENT"):
        assert str(event["transp"]) == "TRANSPARENT"
        assert event.decoded("dtstamp") == datetime(2026, 1, 1, tzinfo=timezone.utc)
    assert ".md" not in done.out and ".csv" not in done.out  # descriptions never send the reader to a file
    changes = {e.decoded("dtstart"): str(e["description"]) for e in parsed.walk("VEVENT")
               if str(e["uid"]).startswith("hours-change-")}
    assert sorted(changes) == [date(2026, 8, 3), date(2026, 9, 7)]
    assert "CM closing-auction 15:15-15:35" in changes[date(2026, 8, 3)]
    assert "FO pre-open 09:00-09:10" in changes[date(2026, 9, 7)]
    passed = [str(e["description"]) for e in parsed.walk("VEVENT") if str(e["uid"]) == "expiry-nifty-monthly-20260331@tradecal.nse.india"]
    assert passed == ["moved back from 31-03-2026\npassed over 31-03-2026: no trading (Mahavir Jayanti)"]


def test_a_weekday_diwali_closes_the_day_session(cli):
    found = Calendar.from_ical(cli("ical", "2024").out)
    closed = [e for e in found.walk("VEVENT") if str(e["uid"]) == "day-session-closed-20241101@tradecal.nse.india"]
    assert [(e.decoded("dtstart"), str(e["summary"])) for e in closed] == [
        (date(2024, 11, 1), "NSE closed for the day session; Muhurat session 18:00-19:00")]


@pytest.mark.parametrize(
    "args, status, first, last",
    [
        (["2010", "2026"], 0, date(2010, 1, 1), date(2026, 12, 31)),
        (["2030"], 4, None, None),  # nothing to list: a valid file that says why
    ],
)
def test_a_span_of_years_and_a_year_with_nothing_to_list(cli, args, status, first, last):
    done = cli("ical", *args)
    parsed = Calendar.from_ical(done.out)
    assert done.status == status and parsed.walk("VTIMEZONE")  # never an empty VCALENDAR
    starts = sorted(e.decoded("dtstart") for e in parsed.walk("VEVENT") if str(e["uid"]).startswith("holiday-"))
    if first is None:
        assert not parsed.walk("VEVENT")
        assert str(parsed["x-wr-caldesc"]).endswith("None is known in that span: by weekends alone: 2030 is not stored.")
    else:
        assert starts[0].year == first.year and starts[-1].year == last.year


@pytest.fixture
def caldav_server(tmp_path):
    """A Radicale server on 127.0.0.1 with its collections in a temp dir; its base URL."""
    pytest.importorskip("radicale", reason="Radicale is not installed (CI installs it)")
    import socket
    import subprocess
    import sys
    import time
    import urllib.request

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(
        [sys.executable, "-m", "radicale", "--config", "", "--server-hosts", f"127.0.0.1:{port}",
         "--auth-type", "none", "--rights-type", "authenticated",
         "--storage-filesystem-folder", str(tmp_path / "collections")],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(200):
            try:
                urllib.request.urlopen(base + "/.web/", timeout=1)
                break
            except OSError:
                assert server.poll() is None, server.stderr.read() if server.stderr else ""
                time.sleep(0.05)
        yield base
    finally:
        server.terminate()
        server.wait(10)


def test_a_caldav_server_takes_the_file_and_gives_its_events_back(cli, caldav_server):
    import base64
    import urllib.request

    text = cli("ical", "2024", "--expiries", "NIFTY", env={"SOURCE_DATE_EPOCH": EPOCH}).out
    url = caldav_server + "/trader/nse/"
    login = {"Authorization": "Basic " + base64.b64encode(b"trader:x").decode()}
    put = urllib.request.Request(url, data=text.encode(), method="PUT",
                                 headers={**login, "Content-Type": "text/calendar; charset=utf-8"})
    with urllib.request.urlopen(put, timeout=30) as answer:
        assert answer.status in (200, 201)
    with urllib.request.urlopen(urllib.request.Request(url, headers=login), timeout=30) as answer:
        served = answer.read().decode()
    # served again as the server writes a collection (its own PRODID), every event as it was
    assert events(served, str(Calendar.from_ical(served)["prodid"])) == events(text)
    assert served.count("BEGIN:VEVENT") == text.count("BEGIN:VEVENT")
