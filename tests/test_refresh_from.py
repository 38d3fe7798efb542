"""tradecal refresh --from FILE: the exchange's list from a file, through the
refresh's own path, over a private copy of the data files."""

from __future__ import annotations

import json
import os
import warnings

import pytest

import tradecal
from cli_fixtures import fresh_memos, run_command
from maintenance_fixtures import entry

# A 2027 list as the exchange would publish it: weekday holidays, a weekday
# Muhurat (marked: a session, not a holiday) and a Sunday session (marked).
MASTER_2027 = {
    "CM": [
        entry("26-Jan-2027", "Tuesday", "Republic Day"),
        entry("22-Mar-2027", "Monday", "Holi"),
        entry("26-March-2027", "Friday", "Good Friday"),
        entry("29-Oct-2027", "Friday", "Diwali Laxmi Pujan*"),
        entry("07-Nov-2027", "Sunday", "Special trading session *"),
        entry("25-Dec-2027", "Saturday", "Christmas"),
    ],
    "FO": [entry("26-Jan-2027", "Tuesday", "Republic Day")],
}
# The same list as a CSV, in both date forms.
CSV_2027 = """date,description
26-01-2027,Republic Day
2027-03-22,Holi
26-03-2027,Good Friday
29-10-2027,Diwali Laxmi Pujan*
2027-11-07,Special trading session *
25-12-2027,Christmas
"""
LINES_2027 = [
    "Dates to exclude from Holidays list :: ['29-10-2027']",
    "Exceptional Trading Dates (Saturday/Sunday):: ['07-11-2027']",
    "Dates to be Excluded from Holiday list (* marked dates ) :: ['29-10-2027']",
    "Holidays list :: ['26-01-2027', '22-03-2027', '26-03-2027']",
]
SOURCES = {
    "json": ("nse-2027.json", json.dumps(MASTER_2027)),
    "csv": ("nse-2027.csv", CSV_2027),
    "csv with a byte-order mark and CRLF": ("nse-2027.csv", "\ufeff" + CSV_2027.replace("\n", "\r\n")),
}


def data_files(stand_in) -> list[bytes]:
    return [(stand_in.data / name).read_bytes() for name in ("hld.db", "exc.db")]


@pytest.mark.parametrize("form", SOURCES)
def test_a_list_from_a_file_is_shown_then_stored_as_a_download_is(stand_in, tmp_path, form):
    name, text = SOURCES[form]
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    before = data_files(stand_in)
    shown = stand_in("refresh", "--from", str(path), "--dry-run")
    assert (shown.status, shown.lines, shown.err) == (0, LINES_2027, "")
    assert data_files(stand_in) == before

    done = stand_in("refresh", "--from", str(path), stdin="y\n")
    assert (done.status, done.err) == (0, "")
    assert done.lines == LINES_2027 + ["Do you want to save these holidays data ?  (Y/N): Data saved successfully",
                                       "Data saved successfully"]
    assert stand_in.server.seen == []  # the exchange is never asked

    checked = stand_in("check", "26-01-2027")
    assert (checked.status, checked.lines[0], checked.err) == (1, "26-01-2027 Tuesday: no trading (holiday)", "")
    assert [stand_in("check", "-q", day).status for day in ("29-10-2027", "07-11-2027", "27-01-2027")] == [0, 0, 0]
    with stand_in.rebound(None), fresh_memos(), warnings.catch_warnings():
        warnings.simplefilter("error")  # 2027 is stored: no word about weekends alone
        assert tradecal.isHoliday("26-01-2027") is True
        assert tradecal.isHoliday("07-11-2027") is False
    assert stand_in("refresh", "--from", str(path), "--yes").lines[-1] == "Data already exists"


def test_standard_input_is_read_as_a_file(stand_in):
    done = run_command([str(stand_in.command), "refresh", "--from", "-", "--yes"], stdin=CSV_2027)
    assert (done.status, done.out.splitlines()[:4], done.err) == (0, LINES_2027, "")
    assert stand_in("check", "-q", "22-03-2027").status == 1


def test_standard_input_holds_the_list_so_it_cannot_answer_the_question(stand_in):
    before = data_files(stand_in)
    done = stand_in("refresh", "--from", "-", stdin=CSV_2027 + "y\n")
    assert (done.status, done.out) == (2, "")
    assert done.err == ("tradecal refresh: error: --from - reads the list from standard input, which is then left "
                        "with no answer to the question: add --yes or --dry-run\n")
    assert data_files(stand_in) == before


@pytest.mark.parametrize(
    "content, reason",
    [
        ("<html>Access Denied</html>", "neither JSON nor a CSV whose first line is date,description"),
        ('{"CM": [', "not JSON (Expecting value: line 1 column 9 (char 8))"),
        ('{"FO": []}', "not the exchange's holiday master: no member CM"),
        ('[{"tradingDate": "26-Jan-2027"}]', "not the exchange's holiday master: no member CM"),
        ('{"CM": {"tradingDate": "26-Jan-2027"}}', "its member CM is not a list"),
        ('{"CM": []}', "it lists no days"),
        ("", "empty"),
        (" \n", "empty"),
        ('{"CM": [26]}', "entry 1 of CM is not an object"),
        ('{"CM": [{"weekDay": "Tuesday"}]}', "entry 1 of CM has no tradingDate text"),
        ('{"CM": [{"tradingDate": "2027-01-26", "weekDay": "Tuesday"}]}',
         "entry 1 of CM: tradingDate '2027-01-26' is not a date such as 26-Jan-2027"),
        ('{"CM": [{"tradingDate": "26-Jan-2027", "weekDay": "Saturday", "description": "Republic Day"}]}',
         "entry 1 of CM: 26-Jan-2027 is a Tuesday, not 'Saturday'"),
        ('{"CM": [{"tradingDate": "26-Jan-2027", "weekDay": "Tuesday", "description": null}]}',
         "entry 1 of CM: its description is not text"),
        ('[' * 100_000, "not JSON (maximum recursion depth exceeded"),
        ("day,name\n26-01-2027,Republic Day\n", "neither JSON nor a CSV whose first line is date,description"),
        ("date,description\n", "it lists no days"),
        ("date,description\n26-01-2027,Republic Day\n31-02-2027,Holi\n",
         "line 3: '31-02-2027' is not a date: day is out of range for month"),
        ("date,description\n26/01/2027,Republic Day\n", "line 2: '26/01/2027' is not a date (dd-mm-yyyy or yyyy-mm-dd)"),
        ("date,description\n26-01-2027,Republic Day,Tuesday\n", "line 2: 3 fields, not 2"),
        ("date,description\n29-10-2027,Diwali * Laxmi Pujan\n",
         "line 2: a '*' marks a session only at the end of its description"),
        (b"date,description\n26-01-2027,R\xe9publique\n", "not UTF-8 text"),
        ("date,description\n" + "26-01-2027,Republic Day\n" * 200_000, "larger than 4 MB"),
    ],
)
def test_a_file_that_is_not_the_exchanges_list_is_refused_and_nothing_saved(stand_in, tmp_path, content, reason):
    path = tmp_path / "list"
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    before = data_files(stand_in)
    for args in (["--yes"], ["--dry-run"]):
        done = stand_in("refresh", "--from", str(path), *args)
        assert (done.status, done.out) == (5, "")
        line = done.err.splitlines()
        assert len(line) == 1 and line[0].startswith(f"tradecal refresh: error: {path}: {reason}")
        assert line[0].endswith("; nothing saved")
    assert data_files(stand_in) == before


@pytest.mark.parametrize("kind", ["directory", "fifo", "missing"])
def test_a_path_that_is_no_regular_file_is_refused_without_waiting(stand_in, tmp_path, kind):
    path = tmp_path / "list"
    if kind == "directory":
        path.mkdir()
    elif kind == "fifo":
        os.mkfifo(path)  # no writer: opening it to read would wait for one
    done = stand_in("refresh", "--from", str(path), "--yes")
    reason = "No such file or directory" if kind == "missing" else "not a regular file"
    assert (done.status, done.out, done.err) == (5, "", f"tradecal refresh: error: {path}: {reason}; nothing saved\n")


@pytest.mark.parametrize(
    "csv_text, status, last_line, err",
    [
        # a year already stored: the refresh's own answer
        ("date,description\n26-01-2026,Republic Day\n", 0, "Data already exists", ""),
        # a year no exchange list can hold yet: refused by the refresh's checks, unasked
        ("date,description\n26-01-2099,Republic Day\n", 5,
         "Error getting new holidays :: the downloaded year 2099 is not a plausible next year",
         "tradecal refresh: error: the file's list cannot be used; nothing saved\n"),
    ],
)
def test_a_list_the_refresh_turns_down_is_told_as_from_the_exchange(stand_in, tmp_path, csv_text, status, last_line,
                                                                    err):
    path = tmp_path / "list.csv"
    path.write_text(csv_text, encoding="utf-8")
    before = data_files(stand_in)
    done = stand_in("refresh", "--from", str(path), "--yes")
    assert (done.status, done.err) == (status, err) and done.lines[-1].startswith(last_line)
    assert data_files(stand_in) == before
