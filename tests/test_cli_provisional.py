"""The year ahead on the command line: answers from the provisional facts,
each flagged with the least sure day it rests on, and exit status 4."""

from __future__ import annotations

import json

import pytest
from icalendar import Calendar

UNSTORED = "NSE's 2027 list not stored"


@pytest.mark.parametrize(
    "args, first, last, cls, status",
    [
        # a fixed holiday, and the next trading day named after it
        (["check", "26-01-2027"], "26-01-2027 Tuesday: no trading (holiday: Republic Day)",
         f"provisional: 26-01-2027 Republic Day (fixed date; {UNSTORED})", "fixed", 4),
        (["check", "10-03-2027"], "10-03-2027 Wednesday: no trading (holiday: Id-Ul-Fitr (Ramzan Id))",
         f"provisional: 10-03-2027 Id-Ul-Fitr (Ramzan Id) (festival date, may move a day; {UNSTORED})",
         "festival", 4),
        # the other day an uncertain holiday may fall on trades, as the weekend rule has it
        (["check", "23-03-2027"], "23-03-2027 Tuesday: trading day",
         f"provisional: 23-03-2027 (uncertain date: Holi may be kept here instead of 22-03-2027; {UNSTORED})",
         "uncertain", 4),
        (["check", "29-10-2027"], "29-10-2027 Friday: trading day: Muhurat session only, times not known; no settlement",
         "provisional: 29-10-2027 Diwali Laxmi Pujan (Muhurat session; hours not known) "
         f"(festival date, may move a day; {UNSTORED})", "festival", 4),
        (["settle", "18-02-2027"], "22-02-2027 Monday    T+1 of 18-02-2027 Thursday, past 19-02-2027 Friday "
                                   "(settlement holiday: Chhatrapati Shivaji Maharaj Jayanti)",
         f"provisional: 19-02-2027 Chhatrapati Shivaji Maharaj Jayanti (festival date, may move a day; {UNSTORED})",
         "festival", 4),
        (["check", "25-01-2027"], "25-01-2027 Monday: trading day",
         f"provisional: 25-01-2027 (no holiday expected; {UNSTORED})", "unlisted", 4),
        (["next", "25-01-2027"], "27-01-2027 Wednesday",
         f"provisional: 27-01-2027 (no holiday expected; {UNSTORED})", "unlisted", 4),
        (["expiry", "01-2027", "--product", "BANKNIFTY"],
         "25-01-2027 Monday    moved back from 26-01-2027 Tuesday (holiday: Republic Day)",
         f"provisional: 25-01-2027 (no holiday expected; {UNSTORED})", "unlisted", 4),
        # status never answers open on such a day without saying so first
        (["status", "--at", "25-01-2027 10:00"], "open (provisional): normal market until 15:30 IST (5 h 30 min "
         "left); for stocks with derivatives until 15:15 IST (5 h 15 min left), then the closing auction to 15:35",
         f"provisional: 25-01-2027 (no holiday expected; {UNSTORED})", "unlisted", 4),
        (["status", "--at", "26-01-2027 10:00"],
         "closed (provisional): opens Wednesday 27-01-2027 at 09:15 IST (pre-open from 09:00)",
         f"provisional: 26-01-2027 Republic Day (fixed date; {UNSTORED})", "fixed", 4),
        # a listing flags its days and exits as it does for stored ones
        (["holidays", "2027"], f"26-01-2027 Tuesday   holiday: Republic Day (fixed date; {UNSTORED})",
         f"provisional: 22-03-2027 Holi (uncertain date, or 23-03-2027; {UNSTORED})", "fixed", 0),
    ],
)
def test_answers_of_the_year_ahead_are_provisional(cli, args, first, last, cls, status):
    done = cli(*args)
    assert (done.status, done.lines[0], done.lines[-1]) == (status, first, last)
    assert "weekends alone" not in done.out and "provisionally" in done.err
    as_json = cli(*args, "--format", "json")
    answer = json.loads(as_json.out)
    assert as_json.status == status and (answer[0] if isinstance(answer, list) else answer)["provisional"] == cls


def test_the_last_stored_day_is_answered_and_the_next_open_flagged(cli):
    for at, status in (("12:00", 0), ("16:30", 1)):
        quiet = cli("status", "-q", "--at", f"31-12-2026 {at}")
        assert (quiet.status, quiet.out, quiet.err) == (status, "", "")
    done = cli("status", "--at", "31-12-2026 16:30")
    assert done.lines == ["closed: opens Friday 01-01-2027 at 09:15 IST (pre-open from 09:00)",
                          f"provisional: 01-01-2027 (no holiday expected; {UNSTORED})"]
    answer = json.loads(cli("status", "--at", "31-12-2026 16:30", "--format", "json").out)
    assert (answer["open"], answer["covered"], answer["provisional"]) == (False, True, None)
    assert (answer["next_open_covered"], answer["next_open_provisional"]) == (False, "unlisted")
    quiet = cli("check", "-q", "26-01-2027")
    assert (quiet.status, quiet.out, quiet.err) == (4, "", "")


def test_years_after_the_provisional_one_stay_by_weekends_alone(cli):
    done = cli("next", "31-12-2027")
    assert (done.status, done.lines) == (4, ["03-01-2028 Monday", "by weekends alone: 2028 is not stored"])
    assert json.loads(cli("check", "03-01-2028", "--format", "json").out)["provisional"] is None


def test_ical_events_on_provisional_days_are_tentative(cli):
    done = cli("ical", "2027", "--settlement")
    assert done.status == 4
    events = {str(e["uid"]): e for e in Calendar.from_ical(done.out).walk("VEVENT")}
    republic = events["holiday-20270126@tradecal.nse.india"]
    assert str(republic["status"]) == "TENTATIVE"
    assert "Provisional (fixed): Republic Day" in str(republic["description"])
    assert "Provisional (festival)" in str(events["settlement-holiday-20270219@tradecal.nse.india"]["description"])
    stored = Calendar.from_ical(cli("ical", "2026").out).walk("VEVENT")
    assert stored and not any("status" in e for e in stored)
