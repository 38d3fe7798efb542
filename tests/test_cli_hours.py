"""The hours and status commands, and what check and cal say about
Muhurat and special sessions, run as a user runs them."""

from __future__ import annotations

import json
import sys

import pytest

from cli_fixtures import Result, run_command

NEW_YORK = {"TZ": "America/New_York"}


@pytest.mark.parametrize(
    "args, lines",
    [
        (["01-11-2024"], ["01-11-2024 Friday: Muhurat session (CM)", "pre-open         17:45-18:00 IST",
                          "normal           18:00-19:00 IST", "closing-session  19:10-19:20 IST"]),
        (["02-03-2024", "--segment", "fo"], ["02-03-2024 Saturday: special session (FO)",
                                             "normal           09:15-10:00 IST", "normal           11:30-12:30 IST"]),
        (["03-08-2026", "--segment", "FO"], ["03-08-2026 Monday: regular hours (FO)",
                                             "pre-open         09:00-09:08 IST", "normal           09:15-15:40 IST"]),
        (["08-11-2026", "--segment", "FO"], ["08-11-2026 Sunday: Muhurat session (FO)",
                                             "pre-open         not known", "normal           14:20-15:40 IST"]),
        (["08-03-2024"], ["08-03-2024 Friday: no trading (holiday: Mahashivratri)"]),
        (["01-06-2009"], ["01-06-2009 Monday: trading day, times not known (CM)",  # before the first era
                          "by weekends alone: 2009 is not stored"]),
    ],
)
def test_hours_of_a_day(cli, args, lines):
    done = cli("hours", *args)
    assert (done.status, done.lines) == (4 if args[0].endswith("2009") else 0, lines)
    unstored = args[0].endswith("2009")
    assert done.err.startswith("tradecal: note: the stored calendar covers") if unstored else done.err == ""


def test_hours_as_json_keep_unknown_times_null(cli):
    answer = json.loads(cli("hours", "10-07-2017", "--segment", "FO", "--format", "json").out)
    assert (answer["trading"], answer["kind"], answer["known"]) == (True, "halt", False)
    assert answer["phases"] == [
        {"name": "normal", "start": "2017-07-10T09:15:00+05:30", "end": None},
        {"name": "normal", "start": "2017-07-10T12:30:00+05:30", "end": "2017-07-10T15:30:00+05:30"},
    ]


UNSTORED = ["by weekends alone: 2028 is not stored"]


# The clock of the machine is in New York for all of these: TIME is India time unless it says otherwise.
@pytest.mark.parametrize(
    "args, status, lines",
    [
        (["13-03-2026", "14:18"], 0, ["open: normal market until 15:30 IST (1 h 12 min left)"]),
        (["2026-03-13T08:48Z"], 0, ["open: normal market until 15:30 IST (1 h 12 min left)"]),
        # what is left of a minute counts as a minute
        (["13-03-2026 12:00:00"], 0, ["open: normal market until 15:30 IST (3 h 30 min left)"]),
        (["13-03-2026 15:29:01"], 0, ["open: normal market until 15:30 IST (1 min left)"]),
        (["02-03-2024 09:30 +05:30"], 0, ["open: normal market until 10:00 IST (30 min left)"]),
        (["13-03-2026 15:30"], 1, ["closed: opens Monday 16-03-2026 at 09:15 IST (pre-open from 09:00)"]),
        (["18-10-2010", "08:00", "--segment", "FO"], 1, ["closed: opens Monday 18-10-2010 at 09:15 IST"]),
        (["03-08-2026", "15:35", "--segment", "FO"], 0, ["open: normal market until 15:40 IST (5 min left)"]),
        (["31-10-2024", "16:00"], 1, ["closed: opens Friday 01-11-2024 at 18:00 IST (pre-open from 17:45)"]),
        # the phases under way beside the normal market
        (["19-08-2026 09:05"], 1, ["closed: opens Wednesday 19-08-2026 at 09:15 IST; "
                                   "now pre-open order entry until 09:08 IST (3 min left)"]),
        (["19-08-2026 15:00"], 0, ["open: normal market until 15:30 IST (30 min left); for stocks with derivatives "
                                   "until 15:15 IST (15 min left), then the closing auction to 15:35"]),
        (["19-08-2026 15:20"], 0, ["open: normal market until 15:30 IST (10 min left); "
                                   "now closing auction for stocks with derivatives until 15:35 IST (15 min left)"]),
        (["19-08-2026 15:32"], 1, ["closed: opens Thursday 20-08-2026 at 09:15 IST (pre-open from 09:00); "
                                   "now closing auction for stocks with derivatives until 15:35 IST (3 min left)"]),
        (["14-08-2025 15:50"], 1, ["closed: opens Monday 18-08-2025 at 09:15 IST (pre-open from 09:00); "
                                   "now closing session until 16:00 IST (10 min left)"]),
        (["01-11-2024 18:30"], 0, ["open: Muhurat session until 19:00 IST (30 min left)"]),
        (["08-11-2026 14:30"], 0, ["open: Muhurat session until 15:30 IST (1 h left); for stocks with derivatives "
                                   "until 15:15 IST (45 min left), then the closing auction to 15:35"]),
        (["19-08-2026 15:20", "--phase", "closing-auction"], 0,
         ["open: closing auction for stocks with derivatives until 15:35 IST (15 min left); "
          "now normal market until 15:30 IST (10 min left)"]),
        (["19-08-2026 15:32", "--phase", "normal", "--segment", "FO"], 0,
         ["open: normal market until 15:40 IST (8 min left)"]),
        # times no source gives
        (["01-11-2013", "16:00", "--segment", "FO"], 1,
         ["closed: opens Sunday 03-11-2013 (Muhurat session) at a time not known"]),
        (["01-11-2013 16:00", "--segment", "FO", "--known"], 1,
         ["closed: opens Tuesday 05-11-2013 at 09:15 IST, the first session whose times are known (not those of "
          "Sunday 03-11-2013)"]),
        (["03-11-2013 18:45", "--segment", "FO"], 9,
         ["not known: the times of Sunday 03-11-2013 (Muhurat session) are not known"]),
        (["10-07-2017", "10:00", "--segment", "FO"], 9, ["not known: the times of Monday 10-07-2017 are not known"]),
        # the last stored day is answered; a next open after it is flagged, not withheld
        (["31-12-2026 12:00"], 0, ["open: normal market until 15:30 IST (3 h 30 min left); for stocks with "
                                   "derivatives until 15:15 IST (3 h 15 min left), then the closing auction to 15:35"]),
        (["31-12-2026 16:30"], 1, ["closed: opens Friday 01-01-2027 at 09:15 IST (pre-open from 09:00)",
                                   "provisional: 01-01-2027 (no holiday expected; NSE's 2027 list not stored)"]),
        # after the provisional year, from the weekends alone
        (["26-01-2028 10:00"], 4, ["open: normal market until 15:30 IST (5 h 30 min left); for stocks with "
                                   "derivatives until 15:15 IST (5 h 15 min left), then the closing auction to 15:35"]
         + UNSTORED),
    ],
)
def test_status_at_a_time_answers_by_its_exit_status(cli, args, status, lines):
    done = cli("status", "--at", *args, env=NEW_YORK)
    assert (done.status, done.lines) == (status, lines)
    quiet = cli("status", "-q", "--at", *args, env=NEW_YORK)
    assert (quiet.status, quiet.out, quiet.err) == (status, "", "")  # the exit status says it all


@pytest.mark.parametrize(
    "args, named",
    [
        (["--segment", "FO", "--phase", "closing-auction"], "argument --phase: FO has the phases pre-open, normal"),
        (["--phase", "auction"], "argument --phase: invalid choice: 'auction'"),
    ],
)
def test_status_refuses_a_phase_the_segment_lacks(cli, args, named):
    done = cli("status", "--at", "10:00", *args)
    assert done.status == 2 and named in done.err


def test_status_now_is_india_time_whatever_the_machine_zone(cli):
    from tradecal import hours

    before = hours.is_open()
    done = cli("status", "--format", "json", env=NEW_YORK)
    after = hours.is_open()
    answer = json.loads(done.out)
    assert answer["open"] in (before, after)
    assert done.status == (4 if not answer["covered"] else {True: 0, False: 1, None: 9}[answer["open"]])
    assert answer["at"].endswith("+05:30")


# The command run with its clock stopped at an instant: the machine's time
# zone and the process's own reading of "now" are what is under test.
FAKED_CLOCK = """
import sys
from datetime import datetime

class Clock(type(datetime)):
    def __instancecheck__(cls, value):
        return isinstance(value, datetime)

class Stopped(datetime, metaclass=Clock):
    @classmethod
    def now(cls, tz=None):
        return datetime.fromisoformat(sys.argv[1]).astimezone(tz)

import tradecal.hours, tradecal.cli.dates
tradecal.hours.datetime = tradecal.cli.dates.datetime = Stopped
from tradecal.cli import main
sys.exit(main(sys.argv[2:]))
"""


@pytest.fixture
def stopped_clock():
    def run(instant: str, *args: str, zone: str) -> Result:
        return run_command([sys.executable, "-c", FAKED_CLOCK, instant, *args], env={"TZ": zone})

    return run


@pytest.mark.parametrize("zone", ["UTC", "America/New_York", "Asia/Kolkata"])
@pytest.mark.parametrize(
    "instant, args, status",
    [
        ("2024-03-07T19:00:00+00:00", ["check"], 1),  # already 08-03-2024 in India: Mahashivratri
        ("2024-03-07T18:00:00+00:00", ["check"], 0),
        ("2026-08-19T09:50:00+00:00", ["status"], 0),  # 15:20 IST: normal market and closing auction
        ("2026-08-19T09:50:00+00:00", ["status", "--phase", "closing-session"], 1),
        ("2013-11-03T13:15:00+00:00", ["status", "--segment", "FO"], 9),  # a Muhurat session of times not known
        ("2026-12-31T06:30:00+00:00", ["status"], 0),  # open on the last stored day
        ("2026-12-31T10:30:00+00:00", ["status"], 1),  # closed; the next open lies in 2027
        ("2027-01-26T04:30:00+00:00", ["status"], 4),  # Republic Day: provisionally closed
        ("2027-01-26T04:30:00+00:00", ["check"], 4),
    ],
)
def test_exit_status_under_a_stopped_clock(stopped_clock, zone, instant, args, status):
    assert stopped_clock(instant, *args, "-q", zone=zone).status == status


def test_status_as_json(cli):
    done = cli("status", "--at", "13-03-2026", "16:00", "--segment", "FO", "--format", "json")
    assert json.loads(done.out) == {
        "at": "2026-03-13T16:00:00+05:30",
        "segment": "FO",
        "asked": "normal",
        "open": False,
        "phase": None,
        "in_force": [],
        "kind": "regular",
        "seconds_left": None,
        "seconds_to_open": 2 * 86400 + 17 * 3600 + 15 * 60,
        "next_open": "2026-03-16T09:15:00+05:30",
        "next_close": "2026-03-16T15:30:00+05:30",
        "passed_over": [],
        "covered": True,
        "provisional": None,
        "next_open_covered": True,
        "next_open_provisional": None,
    }
    assert done.status == 1


# A day passed over, in the record check gives its days passed over.
PASSED_OVER_MUHURAT = {
    "date": "2013-11-03", "weekday": "Sunday", "trading": True, "reason": "session",
    "name": "Muhurat trading session - Diwali Laxmi Pujan fell on Sunday (evening session)", "covered": True,
    "provisional": None,
}


@pytest.mark.parametrize(
    "at, args, expected",
    [
        ("19-08-2026 15:20", [], {"open": True, "phase": "normal", "kind": "regular", "seconds_left": 600,
                                  "seconds_to_open": None, "covered": True}),
        ("19-08-2026 15:32", [], {"open": False, "phase": "closing-auction", "seconds_left": None,
                                  "seconds_to_open": 63780}),
        ("01-11-2024 18:30", [], {"open": True, "phase": "normal", "kind": "muhurat", "seconds_left": 1800}),
        ("03-11-2013 18:45", ["--segment", "FO"], {"open": None, "phase": None, "kind": "muhurat",
                                                   "next_open": None, "seconds_to_open": None, "covered": True}),
        ("03-11-2013 18:45", ["--segment", "FO", "--known"], {"open": None, "next_open": "2013-11-05T09:15:00+05:30",
                                                              "passed_over": [PASSED_OVER_MUHURAT],
                                                              "seconds_to_open": 38 * 3600 + 30 * 60}),
        ("31-12-2026 16:00", [], {"open": False, "next_open": "2027-01-01T09:15:00+05:30", "covered": True,
                                  "next_open_covered": False}),
    ],
)
def test_status_as_json_names_the_phase_and_the_time_left(cli, at, args, expected):
    answer = json.loads(cli("status", "--at", at, *args, "--format", "json").out)
    assert {key: answer[key] for key in expected} == expected


@pytest.mark.parametrize(
    "day, line, kind, hours",
    [
        ("01-11-2024", "01-11-2024 Friday: trading day: Muhurat session only, 18:00-19:00 IST",
         "muhurat", [["18:00", "19:00"]]),
        ("02-03-2024", "02-03-2024 Saturday: trading day: special session only, 09:15-10:00, 11:30-12:30 IST "
                       "(weekend session: Special live trading session",
         "special", [["09:15", "10:00"], ["11:30", "12:30"]]),
        ("08-11-2026", "08-11-2026 Sunday: trading day: Muhurat session only, 14:20-15:30 IST (weekend session: ",
         "muhurat", [["14:20", "15:30"]]),
        ("14-03-2024", "14-03-2024 Thursday: trading day", "regular", [["09:15", "15:30"]]),
        ("08-03-2024", "08-03-2024 Friday: no trading (holiday: Mahashivratri)", None, []),
    ],
)
def test_check_tells_a_session_only_day_with_its_hours(cli, day, line, kind, hours):
    assert cli("check", day).out.startswith(line)
    answer = json.loads(cli("check", day, "--format", "json").out)
    assert answer["kind"] == kind
    assert [[t and t[11:16] for t in (h["start"], h["end"])] for h in answer["hours"]] == hours


def test_cal_marks_muhurat_days_with_their_own_mark(cli):
    lines = cli("cal", "2023", "11", "--color", "never").lines
    assert lines[3].endswith("12~")  # Sunday 12-11-2023
    assert "* holiday   + weekend session   ~ Muhurat session   # no settlement   > today" in lines
    assert any(line.startswith("~ 12-11-2023 Sunday    Muhurat trading session") for line in lines)
    weekday = cli("cal", "2024", "11", "--color", "never").lines
    assert "~ 01-11-2024 Friday    Muhurat session only, 18:00-19:00 IST" in weekday


# The clock stopped at 15-12-2026 03:00 UTC: 08:30 in India, still the 14th in New York.
@pytest.mark.parametrize(
    "at, india",
    [
        (["now"], "2026-12-15T08:30:00+05:30"),
        (["10:00"], "2026-12-15T10:00:00+05:30"),
        (["10:00", "IST"], "2026-12-15T10:00:00+05:30"),
        (["04:30", "UTC"], "2026-12-15T10:00:00+05:30"),
        (["04:30Z"], "2026-12-15T10:00:00+05:30"),
        (["23:30 Asia/Kolkata"], "2026-12-15T23:30:00+05:30"),
        # no day given: the zone's today, the 14th in New York
        (["21:00", "America/New_York"], "2026-12-15T07:30:00+05:30"),
        (["21:00 -05:00"], "2026-12-15T07:30:00+05:30"),
        (["yesterday", "21:00", "America/New_York"], "2026-12-14T07:30:00+05:30"),
        (["03-11-2024", "01:30", "America/New_York"], "2024-11-03T11:00:00+05:30"),  # a repeated hour: its first
        (["01-01-0001 00:00 -05:00"], "0001-01-01T10:30:00+05:30"),  # one word: argparse takes -05:00 for an option
        (["31-12-9999", "23:59", "UTC"], None),  # 05:29 of 01-01-10000 in India
    ],
)
def test_status_at_a_time_in_a_zone(stopped_clock, at, india):
    done = stopped_clock("2026-12-15T03:00:00+00:00", "status", "--format", "json", "--at", *at, zone="UTC")
    if india is None:
        assert done.status == 2 and "in India it falls outside the years 1-9999" in done.err
    else:
        assert json.loads(done.out)["at"] == india, done.err


@pytest.mark.parametrize(
    "at, status, line",
    [
        ("31-12-9999 10:00", 4, "open: normal market until 15:30 IST (5 h 30 min left); for stocks with derivatives "
                                "until 15:15 IST (5 h 15 min left), then the closing auction to 15:35"),
        ("31-12-9999 23:59", 4, "closed: no opening follows within the years 1-9999"),
        ("01-01-0001 00:00", 4, "not known: the times of Monday 01-01-0001 are not known"),
    ],
)
def test_status_at_the_ends_of_the_years(cli, at, status, line):
    done = cli("status", "--at", at)
    assert (done.status, done.lines[0]) == (status, line)


@pytest.mark.parametrize(
    "args, named",
    [
        (["status", "--at", "10-03-2024 02:30 America/New_York"],
         "02:30 does not occur on 10-03-2024 in America/New_York (its clocks skip it)"),
        (["status", "--at", "10:00", "Mars/Olympus"], "'Mars/Olympus' is no time zone known here"),
        (["status", "--at", "10:00 ../etc/passwd"], "argument --at: '10:00 ../etc/passwd' is not a time"),
        (["status", "--at", "25:00"], "argument --at: '25:00' is not a time"),
        (["status", "--at", "13-03-2026"], "argument --at: '13-03-2026' is not a time"),
        (["status", "--at", "14:18+25:00"], "argument --at: '14:18+25:00' is not a time"),
        (["status", "--at", "14:18+05:60"], "argument --at: '14:18+05:60' is not a time"),
        (["status", "--segment", "BSE"], "argument --segment: invalid choice: 'BSE'"),
        (["hours", "31-02-2024"], "argument DATE: '31-02-2024' is not a date"),
        (["expiry", "13-2024"], "argument MONTH | YEAR | next [DATE] | symbol TEXT: '13-2024' is not a month"),
        (["expiry", "10-2025", "--format", "csv"], "argument --format: invalid choice: 'csv'"),
    ],
)
def test_bad_input_exits_2_with_one_line(cli, args, named):
    done = cli(*args)
    assert (done.status, done.out) == (2, "")
    assert done.err.startswith("tradecal") and named in done.err and done.err.count("\n") == 1
    # asked for JSON, the error is a JSON object (argparse's own refusals too)
    answered = cli(*args, "--format=json")
    error = json.loads(answered.err)
    assert (answered.status, answered.out, error["status"]) == (2, "", 2)
    assert named.split(": ", 1)[-1] in error["error"] and error["command"].startswith("tradecal")


@pytest.mark.parametrize("args", [["--form", "json"], ["--format=json"], ["--forma", "json"]])
def test_errors_after_a_run_are_json_when_asked(cli, args):
    done = cli("settle", "31-12-9999", "-n", "1", *args)
    assert json.loads(done.err) == {"error": "no answer within the years 1-9999", "status": 2,
                                    "command": "tradecal settle"}
    assert cli("status", "--at", "25:00", *args).err.startswith('{"error": "argument --at: \'25:00\' is not a time')


@pytest.mark.parametrize("args", [["hours", "01-11-2024"], ["status", "--at", "10:00"], ["expiry", "2025"]])
def test_an_unreadable_calendar_exits_3(cli, args):
    done = cli(*args, env={"TRADECAL_FERNET_KEY": "A" * 43 + "="})
    assert (done.status, done.out) == (3, "")
    assert "the stored calendar cannot be read" in done.err
