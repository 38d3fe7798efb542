"""The expiry command, run in-process: what it says about each expiry, its
JSON, and its exit statuses."""

from __future__ import annotations

import json
from datetime import date

import pytest

from helpers import private
from tradecal.cli import main


@pytest.fixture
def expiry(capsys):
    def run(*args):
        try:
            code = main(["expiry", *args])
        except SystemExit as exited:  # argparse's own errors
            code = exited.code
        out, err = capsys.readouterr()
        return code, out.splitlines(), err

    return run


@pytest.mark.parametrize(
    "args, lines",
    [
        (["06-2023"], ["28-06-2023 Wednesday moved back from 29-06-2023 Thursday (holiday: Bakri Id (Id-Ul-Zuha) "
                       "(shifted by NSE from Wed 28-06-2023))"]),
        (["2026-03"], ["30-03-2026 Monday    moved back from 31-03-2026 Tuesday (holiday: Mahavir Jayanti)"]),
        (["08-2025"], ["28-08-2025 Thursday"]),
        (["09-2025"], ["30-09-2025 Tuesday   re-dated from 25-09-2025 Thursday when the expiry weekday changed"]),
        (["12-2026"], ["29-12-2026 Tuesday"]),
        # a holiday, then a Muhurat-only day passed over
        (["10-2011"], ["25-10-2011 Tuesday   moved back from 27-10-2011 Thursday (holiday: Diwali Balipratipada)",
                       "                     passing over 26-10-2011 Wednesday (Muhurat session only, 16:45-18:00 "
                       "IST)"]),
        (["05-2024", "--product", "midcpnifty", "--all"], [
            "06-05-2024 Monday    weekly",
            "13-05-2024 Monday    weekly",
            "17-05-2024 Friday    weekly   moved back from 20-05-2024 Monday (holiday: General (Lok Sabha) elections "
            "- polling in Mumbai)",
            "                              passing over 18-05-2024 Saturday (special session only, 09:15-10:00, "
            "11:30-12:30 IST)",
            "27-05-2024 Monday    monthly",
        ]),
        (["12-2024", "--product", "BANKNIFTY"], [
            "24-12-2024 Tuesday   moved back from 25-12-2024 Wednesday (holiday: Christmas)",
            "                     re-dated from 26-12-2024 Thursday when the expiry weekday changed",
        ]),
        (["12-2024", "--product", "BANKNIFTY", "--weekly"],
         ["no BANKNIFTY weekly expiry in 12-2024 (BANKNIFTY's: weekly from 02-06-2016 to 13-11-2024)"]),
    ],
)
def test_expiries_with_every_day_passed_over(expiry, args, lines):
    assert expiry(*args)[:2] == (1 if lines[0].startswith("no ") else 0, lines)  # none: exit status 1


def test_a_year_as_json(expiry):
    code, lines, _ = expiry("2025", "--format", "json")
    found = json.loads("\n".join(lines))
    assert [(d["date"][5:], d["weekday"][:3]) for d in found] == [
        ("01-30", "Thu"), ("02-27", "Thu"), ("03-27", "Thu"), ("04-24", "Thu"), ("05-29", "Thu"), ("06-26", "Thu"),
        ("07-31", "Thu"), ("08-28", "Thu"), ("09-30", "Tue"), ("10-28", "Tue"), ("11-25", "Tue"), ("12-30", "Tue"),
    ]
    assert all(d["moved_from"] is None and d["covered"] for d in found) and code == 0
    assert found[8]["redated_from"] == "2025-09-25"


@pytest.mark.parametrize(
    "args, line",
    [
        (["2028"], "by weekends alone: 2028 is not stored"),
        # from 31-12-2026 to Tuesday 05-01-2027, through the provisional year
        (["next", "--all"], "provisional: 01-01-2027 (no holiday expected; NSE's 2027 list not stored)"),
        (["2026", "--weekly"], None),
    ],
)
def test_an_answer_beyond_the_stored_years_exits_4_and_says_so(expiry, monkeypatch, args, line):
    monkeypatch.setattr("tradecal.cli.expiries.today", lambda: date(2026, 12, 31))
    if line is None:
        assert expiry(*args)[0] == 0
        return
    code, lines, err = expiry(*args)
    assert code == 4 and lines[-1] == line and "2010-2026" in err
    code, lines, _ = expiry(*args, "--format", "json")
    found = json.loads("\n".join(lines))
    assert code == 4 and not all(d["covered"] for d in (found if isinstance(found, list) else [found]))


def test_next_counts_the_trading_days_to_it(expiry, monkeypatch):
    monkeypatch.setattr("tradecal.cli.expiries.today", lambda: date(2024, 1, 19))
    code, lines, _ = expiry("next", "--product", "MIDCPNIFTY", "--all", "--format", "json")
    found = json.loads("\n".join(lines))
    assert (code, found["expiry"]["date"], found["trading_days_to"], found["calendar_days_to"], found["covered"]) == (
        0, "2024-01-20", 1, 1, True)


@pytest.mark.parametrize(
    "args, code, lines",
    [
        (["next", "15-01-2024"], 0, ["25-01-2024 Thursday"]),
        (["next", "2024-01-15", "--n", "3", "--all"], 0, ["01-02-2024 Thursday  weekly"]),
        # 19-01, then past the monthly's week of 26-01
        (["next", "15-01-2024", "--product", "sensex", "--weekly", "--n", "2"], 0, ["02-02-2024 Friday"]),
        (["next", "15-11-2024", "--product", "BANKNIFTY", "--weekly"], 1,
         ["no BANKNIFTY weekly expiry on or after 15-11-2024 (BANKNIFTY's: weekly from 02-06-2016 to 13-11-2024)"]),
        (["next", "01-11-2024", "--product", "BANKNIFTY", "--weekly", "--n", "3"], 1,
         ["no 3rd BANKNIFTY weekly expiry on or after 01-11-2024 (BANKNIFTY's: weekly from 02-06-2016 to "
          "13-11-2024)"]),
        # an expiry day's contract until the close of its market, then the next one
        (["next", "--at", "25-01-2024", "15:29"], 0, ["25-01-2024 Thursday"]),
        (["next", "--at", "25-01-2024", "10:00Z"], 0, ["29-02-2024 Thursday"]),
        (["--from", "30-12-2024", "--to", "10-01-2025", "--product", "SENSEX", "--all"], 0,
         ["03-01-2025 Friday    weekly", "07-01-2025 Tuesday   weekly   re-dated from 10-01-2025 Friday when the "
          "expiry weekday changed"]),
        (["--from", "01-12-2024", "--to", "31-12-2024", "--product", "BANKNIFTY", "--weekly"], 1,
         ["no BANKNIFTY weekly expiry from 01-12-2024 to 31-12-2024 (BANKNIFTY's: weekly from 02-06-2016 to "
          "13-11-2024)"]),
    ],
)
def test_next_from_a_day_and_a_span(expiry, args, code, lines):
    assert expiry(*args)[:2] == (code, lines)


def test_a_trading_symbol(expiry):
    assert expiry("symbol", "NIFTY2431422000CE")[:2] == (
        0, ["NIFTY weekly option, strike 22000 CE, expiring 14-03-2024 Thursday"])
    code, lines, _ = expiry("symbol", "sensex25jan80000pe", "--format", "json")
    assert (code, json.loads("\n".join(lines))) == (0, {
        "symbol": "SENSEX25JAN80000PE", "product": "SENSEX", "expiry": "2025-01-28", "weekday": "Tuesday",
        "kind": "option", "strike": 80000, "right": "PE", "cycle": "monthly"})
    code, lines, err = expiry("symbol", "NIFTY2431522000CE")
    assert (code, lines) == (2, []) and "15-03-2024 is not an expiry of NIFTY" in err


def test_the_days_to_the_contract_after_the_close(expiry):
    code, lines, _ = expiry("next", "--at", "25-01-2024", "15:30", "--format", "json")
    found = json.loads("\n".join(lines))
    assert (code, found["expiry"]["date"], found["trading_days_to"], found["calendar_days_to"]) == (
        0, "2024-02-29", 24, 35)


def test_no_next_expiry_as_json(expiry):
    code, lines, _ = expiry("next", "15-11-2024", "--product", "BANKNIFTY", "--weekly", "--format", "json")
    found = json.loads("\n".join(lines))
    assert code == 1 and found["expiry"] is None and found["trading_days_to"] is None
    assert (found["from"], found["product"], found["n"]) == ("2024-11-15", "BANKNIFTY", 1)


@pytest.mark.parametrize(
    "args, named",
    [
        (["--product", "SENSEX50"], "invalid choice: 'SENSEX50' (choose from 'NIFTY', 'BANKNIFTY'"),
        (["--product", "STOCK", "--weekly"], "STOCK has never had weekly contracts"),
        (["--weekly", "--all"], "not allowed with argument"),
        (["13-2024"], "'13-2024' is not a month"),
        (["next", "--n", "0"], "'0' is not a whole number of 1 or more"),
        (["10-2025", "--n", "2"], "argument --n: only with next"),
        (["next", "01-01-2024", "02-01-2024"], "next takes one DATE at most"),
        (["next", "--from", "01-01-2024", "--to", "02-01-2024"], "not allowed with next"),
        (["--from", "01-01-2024"], "both are needed"),
        (["10-2025", "--at", "10:00"], "argument --at: only with next"),
        (["next", "01-01-2024", "--at", "10:00"], "argument --at: not allowed with DATE"),
        (["--from", "02-01-2024", "--to", "01-01-2024"], "is before FROM"),
    ],
)
def test_bad_input_exits_2(expiry, args, named):
    code, lines, err = expiry(*args)
    assert (code, lines) == (2, []) and named in err


def test_an_edited_list_names_every_day_passed_over(store, expiry):
    store.write(holidays=private("__get_holylist")(dtypes=str) + ["23-10-2025", "24-10-2025", "27-10-2025",
                                                                   "28-10-2025"])
    code, lines, _ = expiry("10-2025")
    assert lines == [
        "20-10-2025 Monday    moved back from 28-10-2025 Tuesday (holiday)",
        "                     passing over 27-10-2025 Monday (holiday)",
        "                     passing over 24-10-2025 Friday (holiday)",
        "                     passing over 23-10-2025 Thursday (holiday)",
        "                     passing over 22-10-2025 Wednesday (holiday: Diwali Balipratipada)",
        "                     passing over 21-10-2025 Tuesday (Muhurat session only, 13:45-14:45 IST)",
        "                     re-dated from 30-10-2025 Thursday when the expiry weekday changed",
    ]
