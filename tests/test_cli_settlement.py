"""The command line's settle command, and the days without settlement in cal."""

from __future__ import annotations

import json

import pytest


@pytest.mark.parametrize(
    "args, status, line, note",
    [
        (["18-03-2026"], 0, "20-03-2026 Friday    T+1 of 18-03-2026 Wednesday, past 19-03-2026 Thursday "
                            "(settlement holiday: Gudhi Padwa)\nsettlement number: 2026053", ""),
        (["30-03-2026"], 0, "02-04-2026 Thursday  T+1 of 30-03-2026 Monday, past 31-03-2026 Tuesday (holiday: "
                            "Mahavir Jayanti), 01-04-2026 Wednesday (settlement holiday: Annual Bank Closing)\n"
                            "settlement number: 2026060", ""),
        (["31-10-2024"], 0, "04-11-2024 Monday    T+1 of 31-10-2024 Thursday, past 01-11-2024 Friday "
                            "(Muhurat session)\nconfidence: medium (01-11-2024, as the settlement facts give it)", ""),
        (["01-02-2026"], 0, "02-02-2026 Monday    T+1 of 01-02-2026 Sunday\n"  # weekends are passed silently
                            "settlement number: 2026300", ""),  # a weekend session's own series
        (["08-11-2026"], 0, "09-11-2026 Monday    T+1 of 08-11-2026 Sunday\n"
                            "settlement number: not known (the facts give no number for the session of 08-11-2026)\n"
                            "confidence: low (08-11-2026, as the settlement facts give it)", ""),  # its settlement day
        (["18-03-2026", "--segment", "FO"], 0, "20-03-2026 Friday    T+1 of 18-03-2026 Wednesday, past 19-03-2026 "
                                               "Thursday (settlement holiday: Gudhi Padwa)", ""),
        (["31-03-2021"], 0, "06-04-2021 Tuesday   T+2 of 31-03-2021 Wednesday, past 01-04-2021 Thursday "
                            "(settlement holiday: Annual Bank Closing), 02-04-2021 Friday (holiday: Good Friday)", ""),
        (["27-01-2023"], 0, "30-01-2023 Monday    T+1 of 27-01-2023 Friday", ""),  # T+1 for all from 27-01-2023
        (["25-01-2023"], 4, "27-01-2023 Friday    T+1 of 25-01-2023 Wednesday, past 26-01-2023 Thursday "
                            "(holiday: Republic Day)\n"
                            "30-01-2023 Monday    T+2 of 25-01-2023 Wednesday, past 26-01-2023 Thursday "
                            "(holiday: Republic Day)\n"
                            "not certain: cash trades of 25-02-2022 to 26-01-2023 settled T+1 or T+2 by security "
                            "(-n 1 or -n 2 answers one)", ""),  # the phase-in: each security on one of them
        (["24-02-2022"], 0, "28-02-2022 Monday    T+2 of 24-02-2022 Thursday", ""),
        (["25-01-2023", "--segment", "FO"], 0, "27-01-2023 Friday    T+1 of 25-01-2023 Wednesday, past 26-01-2023 "
                                               "Thursday (holiday: Republic Day)", ""),  # F&O: T+1 in every year
        (["25-01-2023", "-n", "1"], 0, "27-01-2023 Friday    T+1 of 25-01-2023 Wednesday, past 26-01-2023 "
                                       "Thursday (holiday: Republic Day)", ""),
        (["08-03-2024"], 1, "08-03-2024 Friday: no trading (holiday: Mahashivratri), so no trades to settle", ""),
        (["05-01-2017"], 4, "09-01-2017 Monday    T+2 of 05-01-2017 Thursday\n"
                            "not certain: the settlement holidays of 2017 are known only in part",
         "tradecal: note: the settlement holidays of 2017 are known only in part; the answer uses those that are "
         "known (all are known for 2019-2026)\n"),
        (["31-12-2027"], 4, "03-01-2028 Monday    T+1 of 31-12-2027 Friday\n"
                            "not certain: the settlement holidays of 2028 are not known\n"
                            "provisional: 31-12-2027 (no holiday expected; NSE's 2027 list not stored)\n"
                            "by weekends alone: 2028 is not stored",
         "tradecal: note: the stored calendar covers 2010-2026; 2027 is answered provisionally from the holidays "
         "expected, other days from weekends alone (tradecal refresh adds a newer year once the exchange publishes "
         "it)\n"),
    ],
)
def test_settle_names_what_it_passes_over_and_exits_by_what_is_known(cli, args, status, line, note):
    done = cli("settle", *args)
    assert (done.status, done.out, done.err) == (status, line + "\n", note)


def test_settle_answers_as_json(cli):
    done = cli("settle", "19-03-2026", "--format", "json")
    assert json.loads(done.out) == {
        "trade_date": "2026-03-19", "segment": "CM", "trading": True, "n": 1, "date": "2026-03-20", "weekday": "Friday",
        "passed": [], "known": True, "covered": True, "provisional": None, "confidence": "high", "number": 2026054,
        "number_missing": None,
    }
    unknown = cli("settle", "05-01-2017", "-n", "3", "--format", "json")
    assert unknown.status == 4 and json.loads(unknown.out)["known"] is False
    assert json.loads(unknown.out)["date"] == "2017-01-10"
    assert json.loads(unknown.out)["number_missing"] == "the settlement numbers of 2017 are not known (known: 2026)"
    both = cli("settle", "16-08-2022", "--format", "json")
    answer = json.loads(both.out)
    assert (both.status, answer["n"], answer["date"], answer["cycle"]) == (4, None, None, "T+1 or T+2 by security")
    assert [(d["n"], d["date"]) for d in answer["dates"]] == [(1, "2022-08-17"), (2, "2022-08-18")]


@pytest.mark.parametrize("n", ["0", "-1", "one"])
def test_settle_refuses_a_count_below_one(cli, n):
    done = cli("settle", "18-03-2026", "-n", n)
    assert (done.status, done.out) == (2, "")
    assert f"argument -n: '{n}' is not a number of clearing days (1 or more)" in done.err


def test_cal_marks_the_trading_days_without_settlement(cli):
    lines = cli("cal", "2026", "3", "--color", "never").lines
    assert lines[5] == " 16  17  18  19# 20  21  22"
    assert "# 19-03-2026 Thursday  settlement holiday: Gudhi Padwa" in lines


@pytest.mark.parametrize(
    "args, status, out",
    [
        (["20-03-2026"], 0, "18-03-2026 Wednesday T+1, settlement 2026053\n"
                            "19-03-2026 Thursday  T+1, settlement 2026054\n"),
        (["06-04-2021", "--segment", "FO"], 0, "05-04-2021 Monday    T+1\n"),
        (["19-03-2026"], 1, "19-03-2026 Thursday: no settlement (settlement holiday: Gudhi Padwa)\n"),
        (["30-01-2023"], 4, "30-01-2023 Monday: not certain: the settlement cycle of 25-01-2023, which settles on "
                            "30-01-2023 at T+2, is not one: T+1 or T+2 by security; give n\n"),
        (["30-01-2023", "-n", "2"], 0, "25-01-2023 Wednesday T+2\n"),
    ],
)
def test_settle_due_lists_the_trades_settling_on_a_day(cli, args, status, out):
    done = cli("settle", "--due", *args)
    assert (done.status, done.out) == (status, out)


def test_settle_reads_many_trade_dates_in_one_process(cli):
    lines = "18-03-2026\n08-03-2024\nxx\n16-08-2022\n\n2026-02-01\n31-03-2021\n"
    done = cli("settle", "-", stdin=lines)
    assert (done.status, done.out) == (2, "18-03-2026 T+1 20-03-2026 2026053\n08-03-2024 no trading\n"
                                          "16-08-2022 T+1 or T+2 by security\n01-02-2026 T+1 02-02-2026 2026300\n"
                                          "31-03-2021 T+2 06-04-2021\n")
    assert "line 3: 'xx' is not a date" in done.err
    table = cli("settle", "-", "--format", "csv", "--segment", "FO", stdin="id,date\n1,16-08-2022\n2,31-03-2021\n")
    assert (table.status, table.out) == (0, "line,trade_date,n,date,number,note\n2,2022-08-16,1,2022-08-17,,\n"
                                            "3,2021-03-31,1,2021-04-05,,\n")
    records = json.loads(cli("settle", "-", "-n", "2", "--format", "json", stdin="16-08-2022\n").out)
    assert records == [{"line": 1, "trade_date": "2022-08-16", "n": 2, "date": "2022-08-18", "number": None,
                        "note": None}]


def test_a_far_count_does_not_list_every_day_passed(cli):
    done = cli("settle", "18-03-2026", "-n", "2000", "--format", "json")
    assert done.status == 4 and json.loads(done.out)["passed"] is None
    text = cli("settle", "18-03-2026", "-n", "2000").out.splitlines()[0]
    assert text.endswith("(the days passed over are listed within 366 days only)")
