"""The command line, run as a user runs it: in a child process."""

from __future__ import annotations

import csv
import json
import os
import pty
import subprocess
import sys
from datetime import date, datetime, timedelta, timezone

import pytest

from cli_fixtures import SCRIPT
from helpers import REPO_DIR, SMALL_EXCEPTIONS, SMALL_HOLIDAYS
from maintenance_fixtures import LINES_2025

INDIA = timezone(timedelta(hours=5, minutes=30))
COMMANDS = ["check", "next", "prev", "add", "holidays", "days", "weekdays", "last", "hours", "status", "expiry", "cal", "info", "refresh", "edit"]


def shipped(name: str) -> list[dict]:
    with open(REPO_DIR / "data" / name, newline="", encoding="utf-8") as fh:
        return list(csv.DictReader(fh))


def one_line(text: str) -> str:
    lines = text.splitlines()
    assert len(lines) == 1, text
    return lines[0]


# ---- entry points ----------------------------------------------------------------


def test_version_and_help_list_the_commands(tradecal_cli):
    from importlib.metadata import version

    assert tradecal_cli("--version").out == f"tradecal {version('tradecal')}\n"
    helped = tradecal_cli("--help")
    assert helped.status == 0
    for name in COMMANDS:
        assert f"\n    {name} " in helped.out
    # The other tests run the command line in this process: here each entry
    # point shows that what it answers becomes the exit status.
    assert tradecal_cli("check", "08-03-2024").status == 1


def test_every_command_has_help_with_an_example_that_fits_80_columns(cli):
    for name in COMMANDS:
        helped = cli(name, "--help", env={"COLUMNS": "80"})
        assert helped.status == 0
        assert f"example:\n  tradecal {name}" in helped.out
        assert max(map(len, helped.lines)) <= 80, helped.out


# ---- answers ---------------------------------------------------------------------


MAHASHIVRATRI = ["08-03-2024 Friday: no trading (holiday: Mahashivratri)",
                 "next trading day: 11-03-2024 Monday, after 09-03-2024 Saturday (weekend), 10-03-2024 Sunday (weekend)"]


@pytest.mark.parametrize(
    "day, status, lines",
    [
        ("11-03-2024", 0, ["11-03-2024 Monday: trading day"]),
        ("08-03-2024", 1, MAHASHIVRATRI),
        ("2024-03-08", 1, MAHASHIVRATRI),
        ("9-3-2024", 1, ["09-03-2024 Saturday: no trading (weekend)", "next trading day: 11-03-2024 Monday, "
                                                                     "after 10-03-2024 Sunday (weekend)"]),
        ("03-03-2024", 1, ["03-03-2024 Sunday: no trading (weekend)", "next trading day: 04-03-2024 Monday"]),
        # a long weekend: the weekend and the holiday after it, each named
        ("23-03-2024", 1, ["23-03-2024 Saturday: no trading (weekend)",
                           "next trading day: 26-03-2024 Tuesday, after 24-03-2024 Sunday (weekend), "
                           "25-03-2024 Monday (holiday: Holi)"]),
        ("01-11-2024", 0, ["01-11-2024 Friday: trading day: Muhurat session only, 18:00-19:00 IST; no settlement "
                           "(confidence: medium)"]),
        ("01-02-2025", 0, ["01-02-2025 Saturday: trading day: budget session only, 09:15-15:30 IST (weekend session: "
                           "Union Budget day - full regular trading session (09:15-15:30 IST)); no settlement "
                           "(confidence: medium)"]),
        ("19-03-2026", 0, ["19-03-2026 Thursday: trading day; no settlement (settlement holiday: Gudhi Padwa)"]),
    ],
)
def test_check_says_why_and_exits_by_the_answer(cli, day, status, lines):
    done = cli("check", day)
    assert (done.status, done.lines, done.err) == (status, lines, "")


def test_check_as_json_lists_the_days_passed_over(cli):
    answer = json.loads(cli("check", "23-03-2024", "--format", "json").out)
    assert answer["next_trading_day"] == "2024-03-26"
    assert [(d["date"], d["reason"], d["name"]) for d in answer["passed_over"]] == [
        ("2024-03-24", "weekend", None), ("2024-03-25", "holiday", "Holi")]
    assert "next_trading_day" not in json.loads(cli("check", "26-03-2024", "--format", "json").out)


def test_check_works_in_a_shell_condition(cli):
    shell = f"{SCRIPT} check -q 08-03-2024 && echo run || echo skip; {SCRIPT} check --quiet 07-03-2024 && echo run"
    assert subprocess.run(["sh", "-c", shell], capture_output=True, text=True).stdout == "skip\nrun\n"


@pytest.mark.parametrize(
    "args, answer",
    [
        # Friday 08-03-2024 is a holiday before a weekend: a long weekend.
        (["next", "07-03-2024"], "11-03-2024 Monday"),
        (["next", "08-03-2024"], "11-03-2024 Monday"),
        (["prev", "11-03-2024"], "07-03-2024 Thursday"),
        (["prev", "10-03-2024"], "07-03-2024 Thursday"),
        (["next", "11-03-2024"], "12-03-2024 Tuesday"),
        (["next", "11-03-2024", "--on-or-after"], "11-03-2024 Monday"),
        (["next", "09-03-2024", "--on-or-after"], "11-03-2024 Monday"),
        (["prev", "07-03-2024", "--on-or-before"], "07-03-2024 Thursday"),
        (["prev", "2024-03-10", "--on-or-before"], "07-03-2024 Thursday"),
        # add counts N trading days from DATE, over the holiday and the weekend session of 02-03-2024
        (["add", "1", "07-03-2024"], "11-03-2024 Monday"),
        (["add", "1", "08-03-2024"], "11-03-2024 Monday"),
        (["add", "-1", "08-03-2024"], "07-03-2024 Thursday"),
        (["add", "-5", "07-03-2024"], "01-03-2024 Friday"),
        (["add", "0", "09-03-2024"], "11-03-2024 Monday"),
        (["add", "0", "07-03-2024"], "07-03-2024 Thursday"),
    ],
)
def test_next_and_prev_step_strictly_unless_told(cli, args, answer):
    assert cli(*args).out == answer + "\n"


def test_add_answers_as_json_and_notes_days_outside_the_stored_years(cli):
    assert json.loads(cli("add", "5", "2024-03-01", "--format", "json").out)["date"] == "2024-03-07"
    outside = cli("add", "1", "31-12-2100")
    assert (outside.status, outside.lines) == (4, ["03-01-2101 Monday", "by weekends alone: 2100-2101 are not stored"])
    assert outside.err.startswith("tradecal: note: the stored calendar covers 2010-")


def test_holidays_of_a_year_are_the_shipped_ones_with_names(cli):
    rows = [r for r in shipped("nse_holidays.csv") if r["date"].endswith("-2024")]
    expected = [f"{r['date']} {r['weekday']:<9} holiday: {r['description']}" for r in rows]
    assert cli("holidays", "2024").lines == expected


def test_holidays_with_weekends_add_the_closed_saturdays_and_sundays(cli):
    listed = json.loads(cli("holidays", "01-03-2024", "31-03-2024", "--weekends", "--format", "json").out)
    weekends = [d["date"] for d in listed if d["reason"] == "weekend"]
    # 02-03-2024 was a Saturday session
    assert weekends == ["2024-03-03", "2024-03-09", "2024-03-10", "2024-03-16", "2024-03-17",
                        "2024-03-23", "2024-03-24", "2024-03-30", "2024-03-31"]
    assert [d["name"] for d in listed if d["reason"] == "holiday"] == ["Mahashivratri", "Holi", "Good Friday"]


def test_days_lists_trading_days_and_counts_them(cli):
    lines = cli("days", "01-03-2024", "10-03-2024").lines
    assert lines[0].startswith("01-03-2024 Friday")
    assert lines[1].startswith("02-03-2024 Saturday  weekend session: Special live trading session")
    assert [line[:10] for line in lines] == ["01-03-2024", "02-03-2024", "04-03-2024", "05-03-2024",
                                             "06-03-2024", "07-03-2024"]
    assert cli("days", "01-01-2024", "31-12-2024", "--count").out == "249\n"
    counted = cli("days", "01-01-2024", "31-12-2024", "--count", "--format", "json").out
    assert json.loads(counted) == {"count": 249, "covered": True, "provisional": None}


def test_last_weekday_moves_back_from_a_holiday(cli):
    # Tuesday 31-03-2026 is a holiday
    moved = cli("last", "tuesday", "03-2026")
    assert moved.out == "30-03-2026 Monday    moved back from 31-03-2026 Tuesday (holiday: Mahavir Jayanti)\n"
    assert cli("last", "TUE", "2026-03", "--unmoved").out == (
        "31-03-2026 Tuesday   holiday: Mahavir Jayanti\n"
    )
    assert cli("last", "tuesday", "10-2025").out == "28-10-2025 Tuesday\n"


def test_weekdays_of_a_range_name_what_they_stand_in_for(cli):
    assert cli("weekdays", "saturday", "01-05-2024", "31-05-2024").lines[:3] == [
        "03-05-2024 Friday    moved back from 04-05-2024 Saturday (weekend)",
        "10-05-2024 Friday    moved back from 11-05-2024 Saturday (weekend)",
        "18-05-2024 Saturday  weekend session: Special live trading session with intra-day switchover from "
        "primary site to disaster-recovery site (09:15-10:00 primary, 11:30-12:30 DR), equity and equity derivatives",
    ]
    rows = list(csv.DictReader(cli("weekdays", "thu", "01-01-2026", "31-03-2026", "--format", "csv").lines))
    moved = [(r["date"], r["moved_from"]) for r in rows if r["moved_from"]]
    assert moved == [("2026-01-14", "2026-01-15"), ("2026-03-25", "2026-03-26")]
    assert {r["trading"] for r in rows} == {"true"}


MARCH_2024 = """\
         March 2024
 Mo  Tu  We  Th  Fr  Sa  Su
                  1   2+  3
  4   5   6   7   8*  9  10
 11  12  13  14  15  16  17
 18  19  20  21  22  23  24
 25* 26  27  28  29* 30  31

* holiday   + weekend session   ~ Muhurat session   # no settlement   > today
+ 02-03-2024 Saturday  Special live trading session with intra-day switchover
                       from primary site to disaster-recovery site (09:15-10:00
                       primary, 11:30-12:30 DR), equity and equity derivatives
* 08-03-2024 Friday    Mahashivratri
* 25-03-2024 Monday    Holi
* 29-03-2024 Friday    Good Friday
"""


@pytest.mark.parametrize("args", [("2024", "3"), ("2024", "march"), ("3", "2024"), ("03", "2024"), ("Mar", "2024")])
def test_cal_of_one_month_in_either_order(cli, args):
    assert cli("cal", *args).out == MARCH_2024


@pytest.mark.parametrize("width, per_row", [(80, 2), (60, 2), (100, 3), (30, 1)])
def test_cal_of_a_year_fits_the_width(cli, width, per_row):
    grid, legend = cli("cal", "2024", env={"COLUMNS": str(width)}).out.split("\n\n* holiday ")
    assert max(len(line) for line in grid.splitlines()) <= width
    assert sum(line.count(" 2024") for line in grid.splitlines()[2:4]) == per_row
    # a name wraps between its words, its further lines under its first
    named = legend.split("\n+ 02-03-2024 Saturday  ")[1].split("\n* ")[0].splitlines()
    assert " ".join(line.strip() for line in named) == next(
        row["description"] for row in shipped("nse_weekend_sessions.csv") if row["date"] == "02-03-2024")
    assert all(len(line) <= max(width, 43) and line.startswith(" " * 23) for line in named[1:])


def test_cal_of_a_year_shows_every_month_and_names_the_marked_days(cli):
    out = cli("cal", "2024").out
    for month in ("January 2024", "June 2024", "December 2024"):
        assert month in out
    legend = [line for line in out.splitlines() if line[:2] in ("* ", "+ ") and line[2:3].isdigit()]
    assert len([line for line in legend if line.startswith("*")]) == 16
    assert len([line for line in legend if line.startswith("+")]) == 3


def run_on_terminal(args: list[str], env: dict) -> str:
    main, child = pty.openpty()
    with subprocess.Popen([str(SCRIPT), *args], stdout=child, stderr=child, env=env) as proc:
        os.close(child)
        chunks = []
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            chunks.append(chunk)
    os.close(main)
    return b"".join(chunks).decode()


def test_cal_colours_only_a_terminal_without_no_color(cli):
    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    coloured = run_on_terminal(["cal", "2024", "3"], env)
    assert "\x1b[1;31m 8\x1b[0m*" in coloured
    assert "\x1b[" not in run_on_terminal(["cal", "2024", "3"], {**env, "NO_COLOR": "1"})
    assert "\x1b[" not in run_on_terminal(["cal", "2024", "3"], {**env, "TERM": "dumb"})
    assert "\x1b[" not in cli("cal", "2024", "3").out
    assert "\x1b[1;32m 2\x1b[0m+" in cli("cal", "2024", "3", "--color", "always").out


def test_cal_marks_today_in_india(cli):
    before = datetime.now(INDIA).date()
    out = cli("cal", env={"TZ": "Pacific/Kiritimati"}).out
    after = datetime.now(INDIA).date()
    shown = {f"> {d:%d-%m-%Y}" for d in (before, after)}
    assert any(line.startswith(tuple(shown)) for line in out.splitlines())
    assert f">{before.day:>2}" in out or f">{after.day:>2}" in out


@pytest.mark.parametrize("tz", ["Pacific/Kiritimati", "Etc/GMT+12", "UTC"])
@pytest.mark.parametrize("word, offset", [("today", 0), ("tomorrow", 1), ("Yesterday", -1)])
def test_date_words_are_india_dates_whatever_the_machine_zone(cli, tz, word, offset):
    before = datetime.now(INDIA).date()
    line = cli("check", word, env={"TZ": tz}).out
    after = datetime.now(INDIA).date()
    assert line[:10] in {f"{d + timedelta(days=offset):%d-%m-%Y}" for d in (before, after)}


def test_default_date_is_today(cli):
    before = datetime.now(INDIA).date()
    shown = json.loads(cli("check", "--format", "json").out)["date"]
    after = datetime.now(INDIA).date()
    assert shown in {before.isoformat(), after.isoformat()}


def test_json_answers_parse_back(cli):
    assert json.loads(cli("check", "08-03-2024", "--format", "json").out) == {
        "date": "2024-03-08", "weekday": "Friday", "trading": False, "reason": "holiday", "name": "Mahashivratri",
        "covered": True, "provisional": None, "kind": None, "hours": [], "clearing": False, "confidence": "high",
        "next_trading_day": "2024-03-11",
        "passed_over": [
            {"date": "2024-03-09", "weekday": "Saturday", "trading": False, "reason": "weekend", "name": None,
             "covered": True, "provisional": None},
            {"date": "2024-03-10", "weekday": "Sunday", "trading": False, "reason": "weekend", "name": None,
             "covered": True, "provisional": None},
        ],
    }
    days = json.loads(cli("days", "07-03-2024", "12-03-2024", "--format", "json").out)
    assert [d["date"] for d in days] == ["2024-03-07", "2024-03-11", "2024-03-12"]
    assert json.loads(cli("last", "tue", "03-2026", "--format", "json").out)["moved_from"] == "2026-03-31"
    month = json.loads(cli("cal", "2024", "2", "--format", "json").out)
    assert len(month) == 29 and sum(not d["trading"] for d in month) == 8


# ---- years that are not stored -----------------------------------------------------


@pytest.mark.parametrize("args", [["check", "01-01-2100"], ["holidays", "2100", "--weekends"], ["cal", "2100", "1"],
                                  ["next", "31-12-2099"], ["days", "01-12-2099", "31-01-2100", "--count"]])
def test_unstored_years_answer_from_weekends_with_one_note(cli, args):
    done = cli(*args)
    assert done.status == (4 if args[0] in ("check", "next", "days") else 0) and done.out
    note = one_line(done.err)
    assert note.startswith("tradecal: note: the stored calendar covers 2010-") and "tradecal refresh" in note


@pytest.mark.parametrize("day", ["26-01-2027", "02-01-2027", "31-12-2009"])
def test_check_of_an_unstored_day_exits_4_whatever_the_weekday(cli, day):
    assert cli("check", "-q", day).status == 4
    answer = cli("check", day, "--format", "json")
    assert answer.status == 4 and json.loads(answer.out)["covered"] is False


# Every answer that hangs on a day outside the stored years exits 4 after
# printing it, and says so on standard output as well as standard error:
# provisional in the year ahead, from weekends alone after it.
UNSTORED = "by weekends alone: 2028 is not stored"
EXPECTED = "(no holiday expected; NSE's 2027 list not stored)"


@pytest.mark.parametrize(
    "args, status, lines",
    [
        (["check", "26-01-2028"], 4, ["26-01-2028 Wednesday: trading day", UNSTORED]),
        (["next", "31-12-2027"], 4, ["03-01-2028 Monday", UNSTORED]),
        (["prev", "03-01-2028"], 4, ["31-12-2027 Friday", f"provisional: 31-12-2027 {EXPECTED}", UNSTORED]),
        (["prev", "01-01-2027"], 0, ["31-12-2026 Thursday"]),  # strictly before: 2027 plays no part
        (["add", "-1", "01-01-2027"], 4, ["31-12-2026 Thursday", f"provisional: 01-01-2027 {EXPECTED}"]),
        (["days", "31-12-2026", "01-01-2027", "--count"], 4, ["2", f"provisional: 01-01-2027 {EXPECTED}"]),
        (["days", "31-12-2009", "04-01-2010"], 4, ["31-12-2009 Thursday", "04-01-2010 Monday",
                                                   "by weekends alone: 2009 is not stored"]),
        (["hours", "26-01-2027"], 4, ["26-01-2027 Tuesday: no trading (holiday: Republic Day)",
                                      "provisional: 26-01-2027 Republic Day (fixed date; NSE's 2027 list not stored)"]),
    ],
)
def test_answers_outside_the_stored_years_fail_safe(cli, args, status, lines):
    done = cli(*args)
    assert (done.status, done.lines) == (status, lines)
    as_json = cli(*args, "--format", "json")
    assert as_json.status == status and "by weekends" not in as_json.out


def test_json_answers_say_whether_their_days_are_stored(cli):
    days = json.loads(cli("days", "31-12-2026", "04-01-2027", "--format", "json").out)
    assert [(d["date"], d["covered"]) for d in days] == [("2026-12-31", True), ("2027-01-01", False),
                                                         ("2027-01-04", False)]
    assert json.loads(cli("days", "31-12-2026", "04-01-2027", "--count", "--format", "json").out)["covered"] is False
    assert json.loads(cli("last", "thu", "01-2027", "--format", "json").out)["covered"] is False
    assert json.loads(cli("hours", "04-01-2027", "--format", "json").out)["covered"] is False
    assert json.loads(cli("status", "--at", "04-01-2027 10:00", "--format", "json").out)["covered"] is False
    # the answer is a stored day, but it was reached from one that is not
    assert json.loads(cli("add", "-1", "01-01-2027", "--format", "json").out)["covered"] is False


def test_holidays_of_an_unstored_year_say_so(cli):
    unstored = cli("holidays", "2028")
    assert (unstored.status, unstored.out) == (0, "")
    assert "2028 is not stored, so its holidays are unknown" in one_line(unstored.err)
    assert cli("holidays", "2026").err == ""


def test_unstored_year_answers_weekends_only(cli):
    assert cli("holidays", "01-01-2100", "10-01-2100", "--weekends").lines == [
        "02-01-2100 Saturday  weekend", "03-01-2100 Sunday    weekend", "09-01-2100 Saturday  weekend",
        "10-01-2100 Sunday    weekend",
    ]


# ---- bad input ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, named",
    [
        (["frobnicate"], "argument COMMAND: invalid choice: 'frobnicate'"),
        ([], "the following arguments are required: COMMAND"),
        (["check", "32-01-2024"], "argument DATE: '32-01-2024' is not a date"),
        (["check", "29-02-2023"], "argument DATE: '29-02-2023' is not a date"),
        (["check", "08/03/2024"], "argument DATE: '08/03/2024' is not a date"),
        (["next", "someday"], "argument DATE: 'someday' is not a date"),
        (["last", "fri", "13-2024"], "argument MONTH: '13-2024' is not a month"),
        (["last", "thursday", "01-0000"], "argument MONTH: '01-0000' is not a month"),
        (["last", "friyay", "10-2024"], "argument WEEKDAY: 'friyay' is not a weekday"),
        (["weekdays", "caturday", "01-01-2024", "31-01-2024"], "argument WEEKDAY: 'caturday' is not a weekday"),
        (["cal", "2024", "smarch"], "argument MONTH: 'smarch' is not a month"),
        (["cal", "24"], "argument YEAR: '24' is not a year"),
        (["holidays", "twenty"], "argument YEAR: 'twenty' is not a year"),
        (["holidays", "01-01-2024", "1.2.2024"], "argument TO: '1.2.2024' is not a date"),
        (["holidays", "02-01-2024", "01-01-2024"], "argument TO: 01-01-2024 is before FROM 02-01-2024"),
        (["days", "10-03-2024", "01-03-2024"], "argument TO: 01-03-2024 is before FROM 10-03-2024"),
        (["weekdays", "mon", "2024-03-10", "2024-03-01"], "argument TO: 01-03-2024 is before FROM 10-03-2024"),
        (["check", "--format", "csv"], "argument --format: invalid choice: 'csv'"),
        (["edit", "everything"], "argument list: invalid choice: 'everything'"),
        (["next", "31-12-9999"], "no answer within the years 1-9999"),
        (["prev", "01-01-0001"], "no answer within the years 1-9999"),
        (["weekdays", "mon", "25-12-9999", "31-12-9999"], "no answer within the years 1-9999"),
        (["--bogus"], "unrecognized arguments: --bogus"),
        (["check", "today", "--bogus"], "unrecognized arguments: --bogus"),
        (["cal", "13", "2024"], "argument MONTH: '13' is not a month"),
        (["cal", "2024", "3", "1"], "unrecognized arguments: 1"),
        # a long argument is quoted shortened, and a line break in one is shown escaped
        (["check", "1" * 100_000], "argument DATE: '" + "1" * 40 + "'... is not a date"),
        (["cal", "2024", "1" * 100_000], "argument MONTH: '" + "1" * 40 + "'... is not a month"),
        (["x" * 100_000], "argument COMMAND: invalid choice: 'xxxx"),
        (["check", "today", "a\nb" * 20_000], "unrecognized arguments: a\\nba\\nb"),
    ],
)
def test_bad_input_exits_2_with_one_line(cli, args, named):
    done = cli(*args)
    assert done.status == 2 and done.out == ""
    assert named in one_line(done.err) and len(done.err) <= 241
    assert done.err.startswith("tradecal")


# ---- info, names and an unreadable store ------------------------------------------------


@pytest.mark.parametrize("damage", [b"not a token", None])  # None: the file is missing
@pytest.mark.parametrize("name", ["hld.db", "exc.db"])
def test_either_list_unreadable_exits_3_with_one_line_for_every_command(stand_in, name, damage):
    if damage is None:
        (stand_in.data / name).unlink()
    else:
        (stand_in.data / name).write_bytes(damage)
    for args in (["check", "02-03-2024"], ["next", "01-03-2024"], ["prev"], ["add", "1"], ["holidays", "2024"],
                 ["days", "01-03-2024", "10-03-2024"], ["weekdays", "sat", "01-03-2024", "10-03-2024"],
                 ["last", "sat", "03-2024"], ["cal", "2024", "3"], ["edit"], ["refresh"]):
        done = stand_in(*args, stdin="2\n14-12-2026\ny\n")
        assert (done.status, done.out) == (3, ""), args
        assert "the stored calendar cannot be read" in one_line(done.err)
    info = stand_in("info")
    assert info.status == 3 and "stored years     cannot be read" in info.out
    assert "the stored calendar cannot be read" in one_line(info.err)


def test_info_tells_where_the_key_comes_from_never_the_key(cli):
    from helpers import installed_key

    key = installed_key().decode()
    from_file = cli("info", env={"TRADECAL_FERNET_KEY": ""})
    assert "stored years     2010-" in from_file.out and "key              key file " in from_file.out
    from_env = json.loads(cli("info", "--format", "json", env={"TRADECAL_FERNET_KEY": key}).out)
    assert from_env["key"] == "environment" and from_env["key_file"] is None
    assert from_env["holidays"] == len(shipped("nse_holidays.csv"))
    assert from_env["weekend_sessions"] == len(shipped("nse_weekend_sessions.csv"))
    for done in (from_file, cli("info", env={"TRADECAL_FERNET_KEY": key})):
        assert key not in done.out + done.err


def test_a_wrong_key_is_reported_not_answered(cli):
    wrong = {"TRADECAL_FERNET_KEY": "A" * 43 + "="}
    done = cli("check", "08-03-2024", env=wrong)
    assert done.status == 3 and done.out == ""
    assert "the stored calendar cannot be read" in one_line(done.err)
    info = cli("info", env=wrong)
    assert info.status == 3 and "stored years     cannot be read" in info.out


def test_dates_the_shipped_facts_do_not_name_are_shown_without_a_name(stand_in):
    # A year stored by a refresh and an edited 2024 (Holi removed, a holiday and a Sunday session added).
    stand_in.store(["08-03-2024", "26-03-2024", "26-01-2090", "27-02-2090"], ["02-03-2024", "24-03-2024"])
    assert stand_in("holidays", "2090").lines == ["26-01-2090 Thursday  holiday", "27-02-2090 Monday    holiday"]
    assert stand_in("check", "25-03-2024").out == "25-03-2024 Monday: trading day\n"
    assert stand_in("check", "26-03-2024").lines[0] == "26-03-2024 Tuesday: no trading (holiday)"
    assert stand_in("check", "24-03-2024").out == "24-03-2024 Sunday: trading day (weekend session); no settlement\n"
    assert stand_in("check", "08-03-2024").lines[0] == "08-03-2024 Friday: no trading (holiday: Mahashivratri)"


# ---- standard output closed, full or gone ------------------------------------------------


@pytest.mark.parametrize("redirect, message", [(">&-", "standard output is closed"),
                                               (">/dev/full", "No space left on device")])
def test_an_output_that_cannot_be_written_exits_8_with_one_line(redirect, message):
    done = subprocess.run(["bash", "-c", f"'{SCRIPT}' holidays 2024 {redirect}"], capture_output=True, text=True)
    assert done.returncode == 8
    assert one_line(done.stderr).startswith("tradecal holidays: error: cannot write the output: [Errno ")
    assert message in done.stderr
    quiet = subprocess.run(["bash", "-c", f"'{SCRIPT}' check -q 08-03-2024 {redirect}"], capture_output=True)
    assert (quiet.returncode, quiet.stderr) == (1, b"")


@pytest.mark.parametrize("args, status", [("cal 2024", 8), ("info", 8), ("check 1", 2)])
@pytest.mark.parametrize("redirect", [">/dev/full 2>/dev/full", ">&- 2>/dev/full"])
def test_both_outputs_unwritable_still_give_the_status(args, status, redirect):
    done = subprocess.run(["bash", "-c", f"'{SCRIPT}' {args} {redirect}"], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (status, "", "")


@pytest.mark.parametrize(
    "args, status, out",
    [
        ("days 30-12-2026 04-01-2027 --format csv", 4, "date,weekday,trading,reason,name\n2026-12-30,"),
        ("check 11-03-2024 >&-", 8, ""),
        ("check 1", 2, ""),
    ],
)
def test_a_closed_standard_error_keeps_notes_and_errors_out_of_the_answer(args, status, out):
    done = subprocess.run(["bash", "-c", f"'{SCRIPT}' {args} 2>&-"], capture_output=True, text=True)
    assert done.returncode == status
    assert done.stdout.startswith(out) and "tradecal" not in done.stdout


# each answer is well over what a pipe holds, so the reader is gone before it is written
@pytest.mark.parametrize("args", [["days", "01-01-2010", "31-12-2026", "--format", "json"],
                                  ["holidays", "01-01-2010", "31-12-2026", "--weekends", "--format", "json"],
                                  ["weekdays", "thu", "01-01-2010", "31-12-2026", "--format", "json"]])
def test_a_reader_that_goes_away_ends_the_command_as_sigpipe_does(args):
    done = subprocess.run(["bash", "-c", f"'{SCRIPT}' {' '.join(args)} | head -1; exit ${{PIPESTATUS[0]}}"],
                          capture_output=True, text=True)
    assert (done.returncode, len(done.stdout.splitlines()), done.stderr) == (141, 1, "")


# ---- the console dialogues ------------------------------------------------------------


MENU = "Select an option:\n1. Modify a date \n2. Add a date \n3. Remove a date\nEnter option number: "


def test_edit_adds_a_holiday_after_yes(stand_in):
    done = stand_in("edit", stdin="2\n14-12-2026\ny\n")
    assert done.status == 0
    assert done.out.startswith(MENU + "Enter the Date to add (dd-mm-yyyy): Do you want to save modified date list?")
    assert stand_in("check", "14-12-2026").lines[0] == "14-12-2026 Monday: no trading (holiday)"


@pytest.mark.parametrize(
    "answers, message",
    [
        ("2\n14-12-2026\nyes\n", "tradecal edit: nothing saved: Invalid choice. Please enter 'Y' or 'N'."),
        ("2\n31-02-2026\n", "tradecal edit: nothing saved: day is out of range for month"),
        ("2\n", "tradecal edit: nothing saved: EOF when reading a line"),
    ],
)
def test_edit_refused_reports_one_line_and_stores_nothing(stand_in, answers, message):
    before = (stand_in.data / "hld.db").read_bytes()
    done = stand_in("edit", stdin=answers)
    assert done.status == 6 and one_line(done.err) == message
    assert (stand_in.data / "hld.db").read_bytes() == before


def test_edit_says_a_removed_date_is_still_in_the_list(stand_in):
    # A list written before may hold a date more than once: the edit removes its first occurrence only.
    stand_in.store(SMALL_HOLIDAYS + ["08-03-2024"] * 2, SMALL_EXCEPTIONS)
    info = stand_in("info")
    assert "duplicates       08-03-2024 3 times in holidays\n" in info.out
    assert json.loads(stand_in("info", "--format", "json").out)["duplicates"] == {
        "holidays": {"08-03-2024": 3}, "exceptions": {}}
    done = stand_in("edit", stdin="3\n08-03-2024\ny\n")
    assert done.status == 0 and done.out.endswith("(Y/N): Data saved successfully\n")
    note = "tradecal edit: note: 08-03-2024 is still in the list, {}; each edit removes one occurrence\n"
    assert done.err == note.format("2 times")
    assert stand_in("edit", stdin="3\n08-03-2024\ny\n").err == note.format("once")
    last = stand_in("edit", stdin="3\n08-03-2024\ny\n")
    assert (last.status, last.err) == (0, "")
    assert stand_in("check", "08-03-2024").lines[0] == "08-03-2024 Friday: trading day"
    assert "duplicates       none\n" in stand_in("info").out


def test_edit_exceptions_cancelled(stand_in):
    done = stand_in("edit", "exceptions", stdin="3\n01-02-2025\nn\n")
    assert done.status == 0 and done.out.endswith("(Y/N): Date modification cancelled\n")
    assert stand_in("check", "01-02-2025").status == 0


def test_refresh_dry_run_shows_and_asks_nothing(stand_in):
    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)
    done = stand_in("refresh", "--dry-run")
    assert (done.status, done.lines) == (0, LINES_2025)


def test_refresh_stores_a_newer_year_after_yes(stand_in):
    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)  # stored up to 2024; the exchange serves 2025
    assert stand_in("refresh", stdin="n\n").lines[-1].endswith("(Y/N): Saving of holidays aborted")
    assert stand_in("check", "14-03-2025").err.startswith("tradecal: note: the stored calendar covers 2010-2024;")
    done = stand_in("refresh", stdin="y\n")
    assert done.status == 0 and "Do you want to save these holidays data ?  (Y/N): " in done.out
    after = stand_in("check", "14-03-2025")
    assert (after.status, after.lines[0], after.err) == (1, "14-03-2025 Friday: no trading (holiday: Holi)", "")
    assert stand_in("check", "01-02-2025").out.startswith(
        "01-02-2025 Saturday: trading day: budget session only, 09:15-15:30 IST (weekend session: ")
    assert stand_in("holidays", "2024").lines == [
        "08-03-2024 Friday    holiday: Mahashivratri",
        "25-03-2024 Monday    holiday: Holi",
        "29-03-2024 Friday    holiday: Good Friday",
    ]


@pytest.mark.parametrize("mode", ["503", "notjson"])
@pytest.mark.parametrize("args", [["refresh"], ["refresh", "--dry-run"], ["refresh", "--yes"]])
def test_refresh_when_the_exchange_fails_exits_5(stand_in, mode, args):
    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)
    stand_in.server.mode = mode
    done = stand_in(*args)
    assert done.status == 5 and done.out.startswith("Error ")
    assert one_line(done.err) == "tradecal refresh: error: the download failed; nothing saved"


def test_refresh_yes_stores_a_newer_year_without_asking(stand_in):
    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)
    done = stand_in("refresh", "--yes", stdin="")
    assert (done.status, done.err) == (0, "") and "(Y/N)" not in done.out
    assert stand_in("check", "-q", "14-03-2025").status == 1
    again = stand_in("refresh", "--yes")
    assert (again.status, again.lines[-1]) == (0, "Data already exists")


@pytest.mark.parametrize(
    "args, answers, message",
    [
        (["refresh"], "yes\n", "tradecal refresh: error: answer refused; nothing saved"),
        (["edit"], "9\n", "tradecal edit: nothing saved: the change was refused (see the lines above)"),
        (["edit"], "3\n02-01-2024\n", "tradecal edit: nothing saved: the change was refused (see the lines above)"),
    ],
)
def test_a_refused_answer_exits_6(stand_in, args, answers, message):
    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)
    before = [(stand_in.data / name).read_bytes() for name in ("hld.db", "exc.db")]
    done = stand_in(*args, stdin=answers)
    assert done.status == 6 and one_line(done.err) == message
    assert [(stand_in.data / name).read_bytes() for name in ("hld.db", "exc.db")] == before


def test_refresh_at_the_end_of_input_exits_6(stand_in):
    # the download worked; the prompt met the end of input
    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)
    done = stand_in("refresh", stdin="")
    assert done.out.endswith("(Y/N): Error getting new holidays :: EOF when reading a line\n")
    assert (done.status, one_line(done.err)) == (6, "tradecal refresh: error: answer refused; nothing saved")


def edit_waiting_at_the_prompt(stand_in) -> subprocess.Popen:
    """An edit in its own process that adds 14-12-2026 and waits for the yes/no answer."""
    proc = subprocess.Popen([str(stand_in.command), "edit"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdin.write(b"2\n14-12-2026\n")
    proc.stdin.flush()
    shown = b""
    while not shown.endswith(b"(Y/N): "):
        chunk = proc.stdout.read1(4096)
        assert chunk, shown
        shown += chunk
    return proc


def test_edit_of_a_list_changed_meanwhile_saves_nothing_and_exits_7(stand_in):
    proc = edit_waiting_at_the_prompt(stand_in)
    stand_in.store(SMALL_HOLIDAYS + ["25-12-2026"])  # another writer saves while the person is asked
    out, err = proc.communicate(b"y\n", timeout=60)
    assert proc.returncode == 7
    assert out.decode().endswith("Not saved: another writer changed the list meanwhile; run the edit again\n")
    assert one_line(err.decode()) == "tradecal edit: error: another writer changed the list meanwhile; nothing saved"
    assert stand_in("holidays", "2026").lines == ["25-12-2026 Friday    holiday: Christmas"]


def small_file_limit():
    # a data file cannot be written in full: the save fails with EFBIG (Python ignores SIGXFSZ)
    import resource

    resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))


@pytest.mark.parametrize("args, answers", [(["edit"], "2\n14-03-2024\ny\n"), (["refresh"], "y\n"),
                                           (["refresh", "--yes"], "")])
def test_a_save_that_did_not_happen_exits_7(stand_in, args, answers):
    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)
    before = (stand_in.data / "hld.db").read_bytes()
    done = subprocess.run([str(stand_in.command), *args], input=answers, capture_output=True, text=True,
                          preexec_fn=small_file_limit, timeout=60)
    assert done.returncode == 7 and "Error Occured in Saving Data : " in done.stdout
    assert "error: the save did not happen" in one_line(done.stderr)
    assert (stand_in.data / "hld.db").read_bytes() == before


def test_edit_saved_is_reported_saved_when_the_reader_goes_away(stand_in):
    proc = edit_waiting_at_the_prompt(stand_in)
    proc.stdout.close()  # the reader goes away, then the answer comes
    proc.stdin.write(b"y\n")
    proc.stdin.close()
    err = proc.stderr.read().decode()
    assert proc.wait(60) == 0
    assert "tradecal edit: saved; its output could not be written ([Errno 32] Broken pipe)" == one_line(err)
    assert stand_in("check", "14-12-2026").lines[0] == "14-12-2026 Monday: no trading (holiday)"


@pytest.mark.type_check
def test_the_package_type_checks():
    pytest.importorskip("mypy")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-p", "tradecal"],
                          capture_output=True, text=True, cwd=REPO_DIR / "tests")
    assert done.returncode == 0, done.stdout


# ---- start-up --------------------------------------------------------------------


def test_command_modules_name_the_commands_they_declare():
    from tradecal.cli.parser import COMMAND_MODULES, build_parser, modules_for

    declared = build_parser(["--help"])._subparsers._group_actions[0].choices  # type: ignore[union-attr]
    assert list(declared) == [name for names in COMMAND_MODULES.values() for name in names]
    for module, names in COMMAND_MODULES.items():
        for name in names:
            assert modules_for([name, "--help"]) == [module]
            assert list(build_parser([name])._subparsers._group_actions[0].choices) == list(names)  # type: ignore[union-attr]
    # the help, an option first or no command at all: every command
    assert modules_for(["-h", "status"]) == modules_for(["stat"]) == modules_for([]) == list(COMMAND_MODULES)


# What a cron job's status loads: not the HTTP client's code (requests is
# bound, its body deferred), not icalendar, not the other commands' modules.
STARTUP = """
import sys
from tradecal.cli import main
code = main(["status", "-q", "--at", "13-03-2024 10:00"])
import tradecal.tradecal as core
loaded = sorted(m for m in ("urllib3", "requests.models", "icalendar", "tradecal.cli.ical", "tradecal.cli.upkeep",
                            "tradecal.cli.questions", "tradecal.expiries", "importlib.metadata") if m in sys.modules)
print(code, loaded, core.requests is sys.modules["requests"])
core.requests.Session  # first use runs the package
print("requests.models" in sys.modules, core.requests.__name__)
"""


def test_status_starts_without_the_modules_it_does_not_use(tmp_path):
    proc = subprocess.run([sys.executable, "-c", STARTUP], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["0 [] True", "True requests"]
