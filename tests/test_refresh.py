"""The refresh dialogue: download, show, confirm, store the new year and reload."""

import copy
import io
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
from datetime import datetime
from pathlib import Path
from unittest import mock

import pytest
import requests

from tradecal.facts import INDIA

from helpers import EMPTY_MAX, SMALL_EXCEPTIONS, SMALL_HOLIDAYS, core, d, decrypt_text, encrypt_list, private
from maintenance_fixtures import (
    EXCEPTIONS_2025,
    HOLIDAYS_2025,
    LINES_2025,
    MASTER_2025,
    FakeRequests,
    FakeResponse,
    assert_unchanged,
    entry,
    serve_json,
    snapshot,
)

PROMPT = "Do you want to save these holidays data ?  (Y/N): "
FAILED = "Error getting new holidays :: "


@pytest.fixture
def exchange_2025(monkeypatch):
    monkeypatch.setattr(core, "requests", serve_json(copy.deepcopy(MASTER_2025)))


def refresh(**kwargs):
    assert core.get_new_holidays(**kwargs) is None


@pytest.mark.parametrize("kwargs", [{}, {"mode": "test"}, {"mode": "Normal"}, {"mode": "NORMAL"}, {"mode": None}])
def test_test_mode_only_shows_the_download(small_store, exchange_2025, console, capsys, kwargs):
    before = snapshot(small_store)
    refresh(**kwargs)
    assert capsys.readouterr().out.splitlines() == LINES_2025
    assert console.prompts == []
    assert_unchanged(small_store, before)


def test_saving_a_new_year_keeps_every_stored_date(small_store, exchange_2025, console, capsys):
    old_dates = private("__get_holylist")()
    console.answers = ["Y"]
    refresh(mode="normal")
    assert capsys.readouterr().out == "\n".join(LINES_2025) + "\n" + PROMPT + "Data saved successfully\n" * 2
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + HOLIDAYS_2025)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS + EXCEPTIONS_2025)
    # Both memos were rebuilt from the new files.
    dates = private("__get_holylist")()
    assert dates is not old_dates and dates == [d(t) for t in SMALL_HOLIDAYS + HOLIDAYS_2025]
    assert private("__get_excelist")() == [d(t) for t in SMALL_EXCEPTIONS + EXCEPTIONS_2025]
    assert core.isHoliday("26-02-2025") and core.isHoliday("08-03-2024")
    assert not core.isHoliday("01-02-2025")


def mocked_requests(master):
    """The usual test double of requests: a MagicMock whose session answers 200 and `master`."""
    fake = mock.MagicMock()
    answer = fake.Session.return_value.get.return_value
    answer.status_code = 200
    answer.json.side_effect = lambda: copy.deepcopy(master)
    return fake


def hand_made_responses(master):
    """A MagicMock session answering with requests' own Response objects, built by hand."""

    def answer(*args, **kwargs):
        response = requests.Response()
        response.status_code = 200
        response._content = json.dumps(master).encode()
        return response

    fake = mock.MagicMock()
    fake.Session.return_value.get.side_effect = answer
    return fake


def hand_written_requests(master):
    """A small class with the surface the module uses (maintenance_fixtures.FakeRequests)."""
    return serve_json(copy.deepcopy(master))


@pytest.mark.parametrize(
    "stand_in", [mocked_requests, hand_made_responses, hand_written_requests],
    ids=["MagicMock", "Response-by-hand", "hand-written"],
)
def test_stand_ins_for_requests_refresh_in_both_modes(small_store, console, capsys, stand_in):
    with mock.patch.object(core, "requests", stand_in(MASTER_2025)):
        refresh()
    assert capsys.readouterr().out.splitlines() == LINES_2025
    console.answers = ["y"]
    fake = stand_in(MASTER_2025)
    with mock.patch.object(core, "requests", fake):
        refresh(mode="normal")
    assert capsys.readouterr().out == "\n".join(LINES_2025) + "\n" + PROMPT + "Data saved successfully\n" * 2
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + HOLIDAYS_2025)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS + EXCEPTIONS_2025)
    if isinstance(fake, mock.MagicMock):  # two plain requests: no redirect asked about, no body read but by json()
        session = fake.Session.return_value
        assert [c.args for c in session.get.call_args_list] == [(core.base_url,), (core.holiday_url,)]
        assert [name for name, _, _ in session.mock_calls if name.startswith("get_redirect")] == []


def test_download_without_weekend_sessions_leaves_the_exception_file(small_store, monkeypatch, console, capsys):
    master = [entry("26-Feb-2025", "Wednesday", "Mahashivratri")]
    monkeypatch.setattr(core, "requests", serve_json({"CM": master}))
    exc_bytes = small_store.path("exc.db").read_bytes()
    old_exceptions = private("__get_excelist")()
    console.answers = ["y"]
    refresh(mode="normal")
    assert capsys.readouterr().out.endswith(PROMPT + "Data saved successfully\n")
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + ["26-02-2025"])
    assert small_store.path("exc.db").read_bytes() == exc_bytes
    exceptions = private("__get_excelist")()
    assert exceptions == old_exceptions and exceptions is not old_exceptions  # reloaded all the same


@pytest.mark.parametrize(
    "answers, last",
    [
        (["n"], "Saving of holidays aborted"),
        (["N"], "Saving of holidays aborted"),
        (["yes"], FAILED + "Invalid choice. Please enter 'Y' or 'N'."),
        ([" y"], FAILED + "Invalid choice. Please enter 'Y' or 'N'."),
        ([""], FAILED + "Invalid choice. Please enter 'Y' or 'N'."),
        ([], FAILED + "EOF when reading a line"),
    ],
    ids=["n", "N", "yes", "blank-y", "empty", "eof"],
)
def test_answers_other_than_yes_store_nothing(small_store, exchange_2025, console, capsys, answers, last):
    before = snapshot(small_store)
    console.answers = answers
    refresh(mode="normal")
    assert capsys.readouterr().out == "\n".join(LINES_2025) + "\n" + PROMPT + last + "\n"
    assert console.prompts == [PROMPT]
    assert_unchanged(small_store, before)


@pytest.mark.parametrize("stored_latest", ["31-12-2025", "01-01-2026"])
def test_year_already_stored(small_store, exchange_2025, console, capsys, stored_latest):
    small_store.write(SMALL_HOLIDAYS + [stored_latest])
    before = snapshot(small_store)
    refresh(mode="normal")
    assert capsys.readouterr().out.splitlines() == LINES_2025 + ["Data already exists"]
    assert console.prompts == []
    assert_unchanged(small_store, before)


def _unbind_requests(monkeypatch):
    monkeypatch.delattr(core, "requests")


@pytest.mark.parametrize(
    "requests_obj, lines",
    [
        (FakeRequests(FakeResponse(503)), [FAILED + "'NoneType' object is not iterable"]),
        (FakeRequests(FakeResponse(200, error=ValueError("Expecting value: line 1 column 1 (char 0)"))),
         ["Error Fetching Holidays list :: Expecting value: line 1 column 1 (char 0)",
          FAILED + "'NoneType' object is not iterable"]),
        (serve_json({"FO": []}), ["Error Fetching Holidays list :: 'CM'", FAILED + "'NoneType' object is not iterable"]),
        (serve_json({"CM": "26-Jan-2025"}), [FAILED + "'str' object has no attribute 'get'"]),
        (serve_json({"CM": {"tradingDate": "26-Jan-2025"}}), [FAILED + "'str' object has no attribute 'get'"]),
        (serve_json({"CM": 2025}), [FAILED + "'int' object is not iterable"]),
        (serve_json({"CM": [entry("26-Feb-2025", "Wednesday"), entry("Feb 27 2025", "Thursday")]}),
         [FAILED + "'str' object has no attribute 'strftime'"]),
        (serve_json({"CM": [entry(45714, "Wednesday")]}), [FAILED + "strptime() argument 1 must be str, not int"]),
        (serve_json({"CM": [{"tradingDate": "26-Feb-2025", "description": "x"}]}), [FAILED + "'weekDay'"]),
        (serve_json({"CM": [{"weekDay": "Wednesday"}]}), [FAILED + "'tradingDate'"]),
        (serve_json({"CM": []}), ["No Dates to Exclude", FAILED + "list index out of range"]),
        (serve_json({"CM": [entry("26-Feb-2025", "Wednesday", None)]}),
         ["Error occured in checking dates :: argument of type 'NoneType' is not iterable",
          "No Dates to Exclude", "Holidays list :: ['26-02-2025']", "Data already exists"]),
        (serve_json({"CM": [{"weekDay": "Wednesday", "tradingDate": ""}]}),
         ["No Dates to Exclude", "Holidays list :: ['']", FAILED + "invalid literal for int() with base 10: ''"]),
        (None, [FAILED + "name 'requests' is not defined"]),
    ],
    ids=["503", "not-json", "no-CM", "CM-text", "CM-object", "CM-number", "bad-date", "date-number",
         "no-weekDay", "no-tradingDate", "empty", "null-description", "empty-date", "no-requests"],
)
def test_failures_are_printed_and_store_nothing(small_store, monkeypatch, console, capsys, requests_obj, lines):
    if requests_obj is None:
        _unbind_requests(monkeypatch)
    else:
        monkeypatch.setattr(core, "requests", requests_obj)
    small_store.write(SMALL_HOLIDAYS + ["26-02-2025"])  # so a good download finds its year stored
    before = snapshot(small_store)
    refresh(mode="normal")
    assert capsys.readouterr().out.splitlines() == lines
    assert console.prompts == []
    assert_unchanged(small_store, before)


@pytest.mark.parametrize(
    "damage, message",
    [
        ("empty", EMPTY_MAX),
        ("missing", "'NoneType' object is not iterable"),
    ],
)
def test_unusable_store_stores_nothing(small_store, exchange_2025, console, capsys, damage, message):
    if damage == "empty":
        small_store.write([])
    else:
        small_store.path("hld.db").unlink()
    before = snapshot(small_store)
    refresh(mode="normal")
    assert capsys.readouterr().out.splitlines() == LINES_2025 + [FAILED + message]
    assert_unchanged(small_store, before)


@pytest.mark.parametrize(
    "damaged, ending",
    [
        ("hld.db", "\n" + FAILED + "'NoneType' object is not iterable\n"),  # no latest year to compare with
        ("exc.db", PROMPT + FAILED + "the stored exception list cannot be read, nothing saved\n"),
    ],
)
def test_store_damaged_after_it_was_loaded_is_not_overwritten(
    small_store, exchange_2025, console, capsys, damaged, ending
):
    # The lists were loaded before the file was damaged: the refresh goes by
    # what the file holds now, and a save without its texts would hold the
    # download alone, so nothing is saved at all.
    before = snapshot(small_store)
    small_store.path(damaged).write_bytes(b"damaged")
    console.answers = ["y"]
    refresh(mode="normal")
    out = capsys.readouterr().out
    assert out.endswith(ending)
    assert "Data saved successfully" not in out
    files, cached = before
    assert small_store.path(damaged).read_bytes() == b"damaged"
    (kept,) = {"hld.db", "exc.db"} - {damaged}
    assert small_store.path(kept).read_bytes() == files[kept]
    loader = {"hld.db": "__get_holylist", "exc.db": "__get_excelist"}[kept]
    assert private(loader)() is cached[loader]  # the memo of the intact file stays


def test_keyboard_interrupt_at_the_prompt_leaves_the_refresh(small_store, exchange_2025, monkeypatch):
    def interrupted(prompt):
        raise KeyboardInterrupt

    monkeypatch.setattr(core, "input", interrupted, raising=False)
    before = snapshot(small_store)
    with pytest.raises(KeyboardInterrupt):
        refresh(mode="normal")
    assert_unchanged(small_store, before)


def test_refresh_calls_its_collaborators_through_the_module(small_store, monkeypatch, console, capsys):
    calls = []
    monkeypatch.setattr(core, "__fetch_holidays", lambda: calls.append("fetch") or "raw", raising=False)

    def format_dates(cm_dict):
        calls.append(("format", cm_dict))
        return "formatted"

    def filter_entries(cm_dict):
        calls.append(("filter", cm_dict))
        return ["02-01-2025"], []

    def save(input_list, set="holidays"):
        calls.append(("save", input_list, set))

    monkeypatch.setattr(core, "__format_dict_dates", format_dates, raising=False)
    monkeypatch.setattr(core, "__filter_holidays", filter_entries, raising=False)
    monkeypatch.setattr(core, "__save_list", save, raising=False)
    console.answers = ["y"]
    refresh(mode="normal")
    assert calls == [
        "fetch",
        ("format", "raw"),
        ("filter", "formatted"),
        ("save", SMALL_HOLIDAYS + ["02-01-2025"], "holidays"),
    ]
    assert capsys.readouterr().out == PROMPT


def test_refresh_from_the_local_server(small_store, exchange, console, capsys):
    exchange.mode = "gzip"
    console.answers = ["y"]
    refresh(mode="normal")
    assert capsys.readouterr().out.startswith("\n".join(LINES_2025) + "\n" + PROMPT)
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + HOLIDAYS_2025)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS + EXCEPTIONS_2025)


@pytest.mark.parametrize(
    "bad_entry, stored_exceptions, bad",
    [
        (entry("", "Friday"), None, "['']"),
        (entry("01-Jan-0999", "Friday"), None, "['01-01-999']"),
        (entry("01-Feb-2025", "Saturday", "Budget Day *"), ["02-03-2024", "31-02-2024"], "['31-02-2024']"),
    ],
    ids=["empty", "short-year", "stored-exception"],
)
def test_nothing_is_saved_that_cannot_be_read_back(
    small_store, monkeypatch, console, capsys, bad_entry, stored_exceptions, bad
):
    if stored_exceptions:
        small_store.write(exceptions=stored_exceptions)
    master = [entry("26-Feb-2025", "Wednesday", "Mahashivratri"), copy.deepcopy(bad_entry)]
    monkeypatch.setattr(core, "requests", serve_json({"CM": master}))
    before = snapshot(small_store)
    console.answers = ["y"]
    refresh(mode="normal")
    out = capsys.readouterr().out
    assert out.endswith(PROMPT + FAILED + "dates that could not be read back, nothing saved: " + bad + "\n")
    assert "Data saved successfully" not in out
    assert_unchanged(small_store, before)
    assert core.isHoliday("08-03-2024")


@pytest.mark.parametrize("mode", ["drip", "drip-headers"])
def test_drip_fed_answer_ends_at_the_deadline(small_store, exchange, short_bounds, console, capsys, mode):
    exchange.mode = mode  # a byte every 0.2 s without end, each wait well within its time-out
    before = snapshot(small_store)
    started = time.monotonic()
    refresh(mode="normal")
    took = time.monotonic() - started
    assert capsys.readouterr().out.splitlines() == [
        "Error Fetching Holidays list :: the download did not end within 1.5 seconds",
        FAILED + "'NoneType' object is not iterable",
    ]
    assert took < 3
    assert_unchanged(small_store, before)


# ---- both lists or neither ----------------------------------------------------


def _failing_save(which):
    """The module's own save, made to fail for one list (it is given no file to write)."""
    original = private("__save_list")

    def save(input_list, set="holidays"):
        return original(input_list, "nowhere" if set == which else set)

    return save


SAVE_FAILED = "Error Occured in Saving Data : cannot access local variable 'fl' where it is not associated with a value"


def _reloaded_unchanged(store, before):
    """The files as they were, both memos reloaded from them."""
    files, cached = before
    assert {name: store.path(name).read_bytes() for name in files} == files
    for name, obj in cached.items():
        now = private(name)()
        assert now == obj and now is not obj


@pytest.mark.parametrize(
    "failing, lines",
    [
        ("exceptions", ["Data saved successfully", SAVE_FAILED, FAILED + "the exception list could not be saved, nothing saved"]),
        ("holidays", [SAVE_FAILED, "Data saved successfully", FAILED + "the holiday list could not be saved, nothing saved"]),
    ],
)
def test_refresh_saves_both_lists_or_neither(small_store, exchange_2025, monkeypatch, console, capsys, failing, lines):
    # The holiday list first, then the exception list, then both memos
    # reloaded whatever the saves reported; the list that was saved gets its
    # previous bytes back.
    monkeypatch.setattr(core, "__save_list", _failing_save(failing), raising=False)
    before = snapshot(small_store)
    console.answers = ["y"]
    refresh(mode="normal")
    assert capsys.readouterr().out == "\n".join(LINES_2025) + "\n" + PROMPT + "\n".join(lines) + "\n"
    _reloaded_unchanged(small_store, before)


def test_refresh_saves_the_holiday_list_first(small_store, exchange_2025, monkeypatch, console):
    order = []
    original = private("__save_list")

    def save(input_list, set="holidays"):
        order.append((set, private("__get_holylist")() is not None))
        original(input_list, set)

    monkeypatch.setattr(core, "__save_list", save, raising=False)
    console.answers = ["y"]
    refresh(mode="normal")
    assert [which for which, _ in order] == ["holidays", "exceptions"]


def test_refresh_cut_short_is_completed_by_the_next(small_store, exchange_2025, monkeypatch, console, capsys):
    # A refresh killed between its two saves leaves the new holiday list and
    # the old exception list: the next one finds the year stored but its
    # weekend sessions missing, and stores them, each date once.
    small_store.write(SMALL_HOLIDAYS + HOLIDAYS_2025)
    console.answers = ["y"]
    refresh(mode="normal")
    assert capsys.readouterr().out.endswith(PROMPT + "Data saved successfully\n" * 2)
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + HOLIDAYS_2025)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS + EXCEPTIONS_2025)
    monkeypatch.setattr(core, "requests", serve_json(copy.deepcopy(MASTER_2025)))
    refresh(mode="normal")
    assert capsys.readouterr().out.splitlines()[-1] == "Data already exists"


def test_refresh_killed_between_its_saves_is_completed_by_the_next(small_store, tmp_path):
    # A real process, killed by its own hand right after the holiday save.
    script = tmp_path / "killed.py"
    script.write_text(textwrap.dedent(f"""
        import copy, os, signal, sys, types
        sys.path.insert(0, {str(Path(__file__).parent)!r})
        import tradecal.tradecal as core
        from maintenance_fixtures import MASTER_2025, serve_json
        core.__file__ = {str(small_store.dir / os.path.basename(core.__file__))!r}
        core.requests = serve_json(copy.deepcopy(MASTER_2025))
        core.input = lambda prompt="": "y"
        save = getattr(core, "__save_list")

        def killed_after_the_first(input_list, set="holidays"):
            save(input_list, set)
            os.kill(os.getpid(), signal.SIGKILL)

        setattr(core, "__save_list", killed_after_the_first)
        core.get_new_holidays("normal")
    """))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
    assert done.returncode == -signal.SIGKILL, done.stderr
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + HOLIDAYS_2025)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS)
    with mock.patch.object(core, "requests", serve_json(copy.deepcopy(MASTER_2025))), \
            mock.patch.object(core, "input", lambda prompt="": "y", create=True):
        refresh(mode="normal")
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + HOLIDAYS_2025)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS + EXCEPTIONS_2025)


@pytest.mark.parametrize(
    "master, message",
    [
        ([entry("31-Dec-9999", "Friday", "x")], "the downloaded year 9999 is not a plausible next year (2025 to {next})"),
        ([entry("26-Feb-2025", "Wednesday", "x"), entry("31-Dec-9999", "Friday", "x")],
         "the download holds 31-12-9999, not of its year 2025"),
        ([entry("26-Feb-2025", "Wednesday", "x"), entry("02-Jan-9999", "Saturday", "*")],
         "the download holds 02-01-9999, not of its year 2025"),
    ],
    ids=["first", "later", "session"],
)
def test_implausible_year_is_refused_unasked(small_store, monkeypatch, console, capsys, master, message):
    monkeypatch.setattr(core, "requests", serve_json({"CM": copy.deepcopy(master)}))
    before = snapshot(small_store)
    refresh(mode="normal")
    next_year = datetime.now(INDIA).year + 1
    assert capsys.readouterr().out.splitlines()[-1] == FAILED + message.format(next=next_year) + ", nothing saved"
    assert console.prompts == []
    assert_unchanged(small_store, before)
    monkeypatch.setattr(core, "requests", serve_json({"CM": copy.deepcopy(master)}))
    refresh()  # the test mode still shows what was downloaded
    assert "Error" not in capsys.readouterr().out


# ---- hostile answers ----------------------------------------------------------------


def bare(trading_date, week_day, description=None):
    """An entry as small as the exchange's answer allows, so that many fit under the download's cap."""
    out = {"tradingDate": trading_date, "weekDay": week_day}
    return out if description is None else {**out, "description": description}


REFUSED = "tradecal refresh: error: the download failed; nothing saved"


@pytest.mark.parametrize(
    "master, exceptions, status, last, stored",
    [
        # 70,000 copies of a holiday (a file of them would be past what the loaders read) and three of a session
        ([bare("26-Feb-2025", "Wednesday")] * 70_000 + [bare("14-Mar-2025", "Friday")]
         + [bare("01-Feb-2025", "Saturday", "Budget Day *")] * 3,
         SMALL_EXCEPTIONS, 0, "Data saved successfully", (HOLIDAYS_2025, EXCEPTIONS_2025)),
        ([bare("26-Feb-2025", "Wednesday"), bare("10-Mar-2015", "Tuesday")],
         SMALL_EXCEPTIONS, 5, FAILED + "the download holds 10-03-2015, not of its year 2025, nothing saved", None),
        ([bare("26-Feb-2025", "Wednesday"), bare("01-Feb-2026", "Sunday", "Budget Day *")],
         SMALL_EXCEPTIONS, 5, FAILED + "the download holds 01-02-2026, not of its year 2025, nothing saved", None),
        # a stored holiday and a new session of that stored year: no refresh was cut short, whether the
        # year has sessions stored or not
        ([bare("08-Mar-2024", "Friday"), bare("16-Mar-2024", "Saturday", "Special session *")],
         SMALL_EXCEPTIONS, 0, "Data already exists", None),
        ([bare("08-Mar-2024", "Friday"), bare("16-Mar-2024", "Saturday", "Special session *")],
         ["18-01-2020"], 0, "Data already exists", None),
        ([bare("26-Feb-2025", ["Wednesday"])], SMALL_EXCEPTIONS, 5,
         FAILED + "an entry's weekDay is of type list, not text, nothing saved", None),
        ([bare("26-Feb-2025", "Wednesday", 7)], SMALL_EXCEPTIONS, 5,
         FAILED + "an entry's description is of type int, not text, nothing saved", None),
        ([bare("26-Feb-2025", "Wednesday"), bare("27-Feb-2025", "Thursday", ["*"])], SMALL_EXCEPTIONS, 5,
         FAILED + "an entry's description is of type list, not text, nothing saved", None),
        ([bare("26-Feb-2025", "Wednesday"), bare(None, "Friday")], SMALL_EXCEPTIONS, 5,
         FAILED + "an entry's tradingDate is of type NoneType, not text, nothing saved", None),
        ([bare("26-Feb-2025", "Wednesday"), bare(0, "Friday")], SMALL_EXCEPTIONS, 5,
         FAILED + "an entry's tradingDate is of type int, not text, nothing saved", None),
    ],
    ids=["copies", "past-year", "next-year-session", "stored-year-session", "stored-year-first-session",
         "weekDay-list", "description-number",
         "description-list", "date-null", "date-zero"],
)
def test_hostile_answers_cannot_harm_the_store(stand_in, master, exceptions, status, last, stored):
    stand_in.store(SMALL_HOLIDAYS, exceptions)
    stand_in.server.mode = "gzip"
    stand_in.server.body = {"CM": master}
    files = {name: (stand_in.data / name).read_bytes() for name in ("hld.db", "exc.db")}
    done = stand_in("refresh", "--yes")
    assert (done.status, done.lines[-1]) == (status, last)
    assert done.err == ("" if status == 0 else REFUSED + "\n")
    if stored is None:  # nothing saved
        assert {name: (stand_in.data / name).read_bytes() for name in files} == files
    else:  # each date once, after the previous lists
        holidays, sessions = stored
        assert decrypt_text((stand_in.data / "hld.db").read_bytes()) == str(SMALL_HOLIDAYS + holidays)
        assert decrypt_text((stand_in.data / "exc.db").read_bytes()) == str(exceptions + sessions)
    readable = stand_in("check", "08-03-2024")
    assert (readable.status, readable.err) == (1, "")


def test_a_list_the_loaders_could_not_read_back_is_not_saved(small_store, exchange_2025, console, capsys):
    # A stored list just short of the loaders' limit, which the download's two dates would pass.
    limit = 1 << 20
    copies = (limit * 3 // 4 - 1000) // len("'08-03-2024', ")
    while len(encrypt_list(["08-03-2024"] * (copies + 1))) <= limit:
        copies += 1
    small_store.write(SMALL_HOLIDAYS + ["08-03-2024"] * (copies - len(SMALL_HOLIDAYS)))
    assert private("__get_holylist")() is not None
    before = snapshot(small_store)
    console.answers = ["y"]
    refresh(mode="normal")
    out = capsys.readouterr().out
    size = len(encrypt_list(["08-03-2024"] * (copies + 2)))
    assert out.endswith(PROMPT + FAILED + f"the holiday list would make a data file of {size} bytes, over the {limit} "
                        "the loaders read, nothing saved\n")
    assert_unchanged(small_store, before)


class ClosedPipe(io.StringIO):
    """Standard output whose reader left at the first line of a save: that write and all after it fail."""

    def __init__(self):
        super().__init__()
        self.gone = False

    def write(self, text):
        self.gone = self.gone or text.startswith(("Data saved", "Error Occured"))
        if self.gone:
            raise BrokenPipeError(32, "Broken pipe")
        return super().write(text)


@pytest.mark.parametrize("failing", [None, "exceptions", "holidays"])
def test_a_closed_pipe_cannot_stop_a_refresh_half_way(stand_in, monkeypatch, failing):
    # Both saves, or the restore, are done before their lines are printed.
    from tradecal.cli import main

    stand_in.store(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)
    if failing:
        monkeypatch.setattr(core, "__save_list", _failing_save(failing), raising=False)
    files = {name: (stand_in.data / name).read_bytes() for name in ("hld.db", "exc.db")}
    monkeypatch.setattr(sys, "stdout", ClosedPipe())
    monkeypatch.setattr(sys, "stderr", io.StringIO())
    with stand_in.rebound(None):
        status = main(["refresh", "--yes"])
    if failing:
        assert {name: (stand_in.data / name).read_bytes() for name in files} == files
        assert (status, sys.stderr.getvalue()) == (141, "")  # quietly, as the reader left
    else:
        assert decrypt_text((stand_in.data / "hld.db").read_bytes()) == str(SMALL_HOLIDAYS + HOLIDAYS_2025)
        assert decrypt_text((stand_in.data / "exc.db").read_bytes()) == str(SMALL_EXCEPTIONS + EXCEPTIONS_2025)
        assert status == 0
        assert sys.stderr.getvalue() == (
            "tradecal refresh: saved; its output could not be written ([Errno 32] Broken pipe)\n")


# ---- the command line acts on how a refresh ended --------------------------------


@pytest.mark.parametrize(
    "answer, args, status",
    [
        (FakeResponse(503), ["refresh"], 5),
        (FakeResponse(200, copy.deepcopy(MASTER_2025)), ["refresh", "--yes"], 0),
        (FakeResponse(200, copy.deepcopy(MASTER_2025)), ["refresh"], 6),  # no answer came
    ],
    ids=["download-failed", "saved", "end-of-input"],
)
def test_command_line_reads_the_outcome_not_the_wording(small_store, monkeypatch, console, capsys, answer, args,
                                                       status):
    # The console's lines in other words (a host program's own print) change
    # nothing of what the command line makes of the refresh.
    monkeypatch.setattr(core, "requests", FakeRequests(answer))
    monkeypatch.setattr(core, "print", lambda *values, **kw: print(*(str(v).upper() for v in values), **kw),
                        raising=False)
    from tradecal.cli import main

    assert main(args) == status
    assert (small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + HOLIDAYS_2025)) is (status == 0)
