"""The installed calendar stores hold exactly the dates of the CSVs, in ascending order."""

import ast
import subprocess
import sys
import csv
from datetime import datetime

import pytest

from helpers import PKG_DIR, REPO_DIR, clear_caches, core, decrypt_text, private

STORES = [
    pytest.param("hld.db", "nse_holidays.csv", "__get_holylist", id="holidays"),
    pytest.param("exc.db", "nse_weekend_sessions.csv", "__get_excelist", id="weekend-sessions"),
]


def csv_dates(name):
    with open(REPO_DIR / "data" / name, newline="", encoding="utf-8") as fh:
        return [row["date"] for row in csv.DictReader(fh)]


@pytest.mark.parametrize("db, csv_name, loader", STORES)
def test_installed_store_equals_csv(db, csv_name, loader):
    raw = (PKG_DIR / db).read_bytes()
    assert raw == raw.strip(), "one token, nothing around it"
    plaintext = decrypt_text(raw)
    stored = ast.literal_eval(plaintext)
    assert plaintext == str(stored)
    assert stored == sorted(csv_dates(csv_name), key=lambda t: datetime.strptime(t, "%d-%m-%Y"))
    assert stored == sorted(stored, key=lambda t: datetime.strptime(t, "%d-%m-%Y"))

    clear_caches()
    try:
        assert private(loader)(dtypes=str) == stored
        assert private(loader)() == [datetime.strptime(t, "%d-%m-%Y") for t in stored]
    finally:
        clear_caches()


def test_muhurat_sessions_count_as_trading_days_in_shipped_and_refreshed_years(store, exchange, console, capsys):
    """A weekday Diwali with a Muhurat session and a weekend session are working
    days in the shipped years, and a refresh stores a new year by the same rule."""
    shipped = {"01-11-2024": "Friday", "12-11-2023": "Sunday"}
    assert [core.isHoliday(day) for day in shipped] == [False, False]

    exchange.body = {
        "CM": [
            {"tradingDate": "26-Jan-2027", "weekDay": "Tuesday", "description": "Republic Day"},
            {"tradingDate": "29-Oct-2027", "weekDay": "Friday", "description": "Diwali Laxmi Pujan*"},
            {"tradingDate": "07-Nov-2027", "weekDay": "Sunday", "description": "Special trading session *"},
        ]
    }
    console.answers = ["y"]
    core.get_new_holidays(mode="normal")
    assert capsys.readouterr().out.endswith("Data saved successfully\n" * 2)

    assert core.isHoliday("26-01-2027") is True
    assert [core.isHoliday(day) for day in ("29-10-2027", "07-11-2027", *shipped)] == [False] * 4
    assert core.workday("29-10-2027", "prev") == datetime(2027, 10, 29)


@pytest.mark.parametrize("name", sorted(p.name for p in (REPO_DIR / "data").iterdir()))
def test_installed_facts_are_the_repository_data(name):
    assert (PKG_DIR / name).read_bytes() == (REPO_DIR / "data" / name).read_bytes()


def test_make_data_check_passes_on_the_shipped_files():
    done = subprocess.run([sys.executable, str(REPO_DIR / "tools" / "make_data.py"), "--check"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "nse_special_hours.csv: ok" in done.stdout
    assert "nse_settlement_holidays.csv: ok" in done.stdout
    assert "nse_expiry_rules.csv, bse_expiry_rules.csv, nse_expiry_changes.csv: ok" in done.stdout
    assert "nse_2027_provisional.csv: ok" in done.stdout


@pytest.fixture
def make_data(monkeypatch):
    monkeypatch.syspath_prepend(str(REPO_DIR / "tools"))
    import make_data

    return make_data


@pytest.mark.parametrize(
    "change, problem",
    [
        (lambda h, s: (h + ["01-11-2024"], s), "01-11-2024 has hours but does not trade"),
        (lambda h, s: (h, [t for t in s if t != "02-03-2024"]), "02-03-2024 has hours but does not trade"),
        (lambda h, s: (h, s + ["09-03-2024"]), "weekend session 09-03-2024 has no rows"),
    ],
)
def test_make_data_check_holds_the_hours_against_the_lists(make_data, change, problem):
    holidays, sessions = csv_dates("nse_holidays.csv"), csv_dates("nse_weekend_sessions.csv")
    assert make_data.check_hours(holidays, sessions) == []
    assert problem in " | ".join(make_data.check_hours(*change(holidays, sessions)))


def test_make_data_check_wants_hours_for_every_muhurat_day_of_the_sources(make_data, tmp_path, monkeypatch):
    special = tmp_path / "nse_special_hours.csv"
    lines = (REPO_DIR / "data" / "nse_special_hours.csv").read_text(encoding="utf-8").splitlines(keepends=True)
    special.write_text("".join(line for line in lines if not line.startswith("19-10-2017,")), encoding="utf-8")
    monkeypatch.setattr(make_data, "SPECIAL_HOURS", special)
    problems = make_data.check_hours(csv_dates("nse_holidays.csv"), csv_dates("nse_weekend_sessions.csv"))
    assert problems == ["nse_special_hours.csv: Muhurat day 19-10-2017 of SOURCES.md has no muhurat rows"]


@pytest.mark.parametrize(
    "change, problem",
    [
        (lambda h: h + ["19-03-2026"], "19-03-2026 is in force but does not trade"),
        (lambda h: [t for t in h if t != "15-01-2026"], "15-01-2026 became a trading holiday but is not one"),
    ],
)
def test_make_data_check_holds_the_settlement_holidays_against_the_lists(make_data, change, problem):
    holidays = csv_dates("nse_holidays.csv")
    assert make_data.check_settlement(holidays) == []
    assert make_data.check_settlement(change(holidays)) == [f"nse_settlement_holidays.csv: {problem}"]


@pytest.mark.parametrize(
    "at, fields, problem",
    [
        (0, {"date": "26-01-2026", "weekday": "Monday"}, "26-01-2026 lies in a stored year (2010-2026)"),
        (0, {"date": "31-01-2027", "weekday": "Sunday"}, "31-01-2027 is a Sunday, not a weekday"),
        (0, {"weekday": "Monday"}, "26-01-2027 is a Tuesday, not a Monday"),
        (0, {"date": "29-02-2027"}, "'29-02-2027' is not a dd-mm-yyyy date"),
        (1, {"alternative": "08-03-2027"}, "10-03-2027: alternative 08-03-2027 is not one day away"),
        (1, {"alternative": "10-03-2027"}, "10-03-2027: alternative 10-03-2027 is not one day away"),
        (1, {"class": "likely"}, "10-03-2027 has an unknown class 'likely'"),
        (1, {"kind": "closure"}, "10-03-2027 has an unknown kind 'closure'"),
        (3, {"date": "10-03-2027", "weekday": "Wednesday"}, "10-03-2027 is listed twice"),
    ],
)
def test_make_data_check_holds_the_provisional_rows_against_the_stored_years(make_data, at, fields, problem):
    holidays = csv_dates("nse_holidays.csv")
    name = "nse_2027_provisional.csv"
    assert make_data.check_provisional(name, csv_rows(name), holidays) == []
    assert make_data.check_provisional(name, broken(name, at, **fields), holidays) == [f"{name}: {problem}"]


def broken(name, at, **fields):
    rows = csv_rows(name)
    rows[at] = {**rows[at], **fields}
    return rows


def csv_rows(name):
    with open(REPO_DIR / "data" / name, newline="", encoding="utf-8") as fh:
        return list(csv.DictReader(fh))


EXPIRY_RULES = ("nse_expiry_rules.csv", "bse_expiry_rules.csv")


def rules_with(name=None, at=0, **fields):
    """Both exchanges' rules, one row of one file changed."""
    return {n: broken(n, at, **fields) if n == name else csv_rows(n) for n in EXPIRY_RULES}


@pytest.mark.parametrize(
    "rules, changes, problem",
    [
        # NIFTY's first monthly rule: a day that is no last Thursday
        (rules_with("nse_expiry_rules.csv", 0, **{"from": "29-01-2010"}), None,
         "nse_expiry_rules.csv: NIFTY monthly from 29-01-2010 is not an expiry by its rules"),
        # its weekday broken: its own first and last dates are no expiries of it
        (rules_with("nse_expiry_rules.csv", 0, weekday="Wednesday"), None, "NIFTY monthly to 28-08-2025 is not"),
        # BSE's rows are held to the same: SENSEX's first weekly said to be a Thursday
        (rules_with("bse_expiry_rules.csv", 0, **{"from": "18-05-2023"}), None,
         "bse_expiry_rules.csv: SENSEX weekly from 18-05-2023 is not an expiry by its rules"),
        # MIDCPNIFTY's 22-01-2024 expiry said to have gone to Friday, past the Saturday session
        (None, broken("nse_expiry_changes.csv", 0, actual="19-01-2024"),
         "nse_expiry_changes.csv: MIDCPNIFTY 22-01-2024 -> 19-01-2024 is not an expiry"),
        # a re-dating onto a day that is no expiry of the new rule
        (None, broken("nse_expiry_changes.csv", 1, actual="10-09-2025"), "NIFTY 04-09-2025 -> 10-09-2025 is not"),
    ],
)
def test_make_data_check_holds_the_expiry_files_against_each_other(make_data, rules, changes, problem):
    rules, changes = rules or rules_with(), changes or csv_rows("nse_expiry_changes.csv")
    assert make_data.check_expiries(rules_with(), csv_rows("nse_expiry_changes.csv")) == []
    assert problem in " | ".join(make_data.check_expiries(rules, changes))
