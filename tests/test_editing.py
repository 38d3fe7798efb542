"""The editing dialogue: one date of either list modified, added or removed."""

import pytest

from helpers import SMALL_EXCEPTIONS, SMALL_HOLIDAYS, core, d, private
from maintenance_fixtures import assert_unchanged, snapshot

MENU = "Select an option:\n1. Modify a date \n2. Add a date \n3. Remove a date\nEnter option number: "
OLD = "Enter old Date to remove (dd-mm-yyyy): "
NEW = "Enter the new Date to add (dd-mm-yyyy): "
ADD = "Enter the Date to add (dd-mm-yyyy): "
REMOVE = "Enter the Date to remove (dd-mm-yyyy): "
SAVE = {
    "holidays": "Do you want to save modified date list?  (Y/N): ",
    "exceptions": "Do you want to save modified exception list? ?  (Y/N): ",
}
FILE = {"holidays": "hld.db", "exceptions": "exc.db"}
LOADER = {"holidays": "__get_holylist", "exceptions": "__get_excelist"}
INVALID_CHOICE = "Invalid choice. Please enter 'Y' or 'N'."

valid = private("__is_valid_date")


@pytest.mark.parametrize(
    "text, expected",
    [
        ("01-01-2010", True),
        ("31-12-2024", True),  # the latest stored year is included
        ("31-02-2024", True),  # the day is not checked against its month
        (" 1-01-2024", True),  # int() accepts the blank and a sign
        ("+1-01-2024", True),
        ("31-12-2009", False),
        ("01-01-2025", False),
        ("1-1-2024", False),
        ("01/01/2024", False),
        ("01-01-2024-", False),
        ("00-01-2024", False),
        ("32-01-2024", False),
        ("01-00-2024", False),
        ("01-13-2024", False),
        ("0001-1-2024", False),  # ten characters, but no "-" at 2 and 5
        ("aa-01-2024", False),
        ("", False),
    ],
)
def test_date_validity(small_store, text, expected):
    assert valid(date_str=text) is expected


def test_validity_follows_the_stored_holiday_list(store):
    store.write(["26-01-2030"], [])
    assert valid("31-12-2030") and not valid("01-01-2031")
    store.write([])
    assert valid("01-01-2024") is False  # an empty list lets no date pass
    store.path("hld.db").unlink()
    private("__get_holylist").cache_clear()
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        valid("01-01-2024")
    assert valid("01/01/2024") is False  # fails before the store is consulted
    with pytest.raises(AttributeError):
        valid(None)


# ---- edits that are saved ---------------------------------------------------


@pytest.mark.parametrize(
    "dates_set, answers, prompts, lines, saved",
    [
        ("holidays", ["2", "01-01-2010", "Y"], [ADD], [],
         ["01-01-2010", "08-03-2024", "25-03-2024", "29-03-2024"]),
        ("holidays", ["2", "15-08-2024", "y"], [ADD], [], SMALL_HOLIDAYS + ["15-08-2024"]),
        ("holidays", ["3", "25-03-2024", "y"], [REMOVE], [], ["08-03-2024", "29-03-2024"]),
        ("holidays", ["1", "08-03-2024", "26-01-2024", "y"], [OLD, NEW], [],
         ["26-01-2024", "25-03-2024", "29-03-2024"]),
        ("holidays", ["1", "09-03-2024", "15-08-2024", "y"], [OLD, NEW], ["Input date is not correct"],
         SMALL_HOLIDAYS + ["15-08-2024"]),
        ("holidays", ["1", "25-03-2024", "25-03-2024", "y"], [OLD, NEW], [], SMALL_HOLIDAYS),
        ("exceptions", ["2", "13-01-2024", "y"], [ADD], [], ["13-01-2024", "02-03-2024"]),
        ("exceptions", ["1", "02-03-2024", "20-01-2024", "Y"], [OLD, NEW], [], ["20-01-2024"]),
    ],
    ids=["add-first-year", "add", "remove", "modify", "modify-absent-old", "modify-same", "exc-add", "exc-modify"],
)
def test_saved_edit(small_store, console, capsys, dates_set, answers, prompts, lines, saved):
    other = "exceptions" if dates_set == "holidays" else "holidays"
    other_bytes = small_store.path(FILE[other]).read_bytes()
    other_cached = private(LOADER[other])()
    console.answers = answers
    assert core.update_holiday(dates_set) is None
    out = capsys.readouterr().out
    assert out == MENU + "".join(prompts) + "".join(x + "\n" for x in lines) + SAVE[dates_set] + "Data saved successfully\n"
    assert small_store.plaintext(FILE[dates_set]) == str(saved)
    assert private(LOADER[dates_set])() == [d(t) for t in saved]
    # Only the edited list and its loader are touched.
    assert small_store.path(FILE[other]).read_bytes() == other_bytes
    assert private(LOADER[other])() is other_cached


def test_default_edits_the_holiday_list(small_store, console, capsys):
    console.answers = ["3", "08-03-2024", "y"]
    core.update_holiday()
    assert console.prompts == [MENU, REMOVE, SAVE["holidays"]]
    assert small_store.plaintext("hld.db") == str(["25-03-2024", "29-03-2024"])
    assert core.isHoliday("08-03-2024") is False  # the queries see the saved list


def test_saved_edit_is_sorted_by_date(store, console):
    store.write(["10-02-2024", "09-12-2023", "1-2-2024"], [])
    console.answers = ["2", "05-01-2024", "y"]
    core.update_holiday()
    assert store.plaintext("hld.db") == str(["09-12-2023", "05-01-2024", "1-2-2024", "10-02-2024"])


# ---- edits that are not saved --------------------------------------------------


@pytest.mark.parametrize(
    "dates_set, answers, prompts, line",
    [
        ("holidays", ["4"], [], "Invalid input."),
        ("holidays", [" 2"], [], "Invalid input."),
        ("holidays", ["2 "], [], "Invalid input."),
        ("holidays", [""], [], "Invalid input."),
        ("holidays", ["2", "31-12-2009"], [ADD], "Please check entered dates"),
        ("holidays", ["2", "01-01-2025"], [ADD], "Please check entered dates"),
        ("exceptions", ["2", "04-01-2025"], [ADD], "Please check entered dates"),
        ("holidays", ["2", "1-1-2024"], [ADD], "Please check entered dates"),
        ("holidays", ["2", "01/01/2024"], [ADD], "Please check entered dates"),
        ("holidays", ["2", ""], [ADD], "Please check entered dates"),
        ("holidays", ["3", "08-03-2024 "], [REMOVE], "Please check entered dates"),
        ("holidays", ["1", "08-03-2024", "bad"], [OLD, NEW], "Please check entered dates"),
        ("holidays", ["1", "bad", "15-08-2024"], [OLD, NEW], "Please check entered dates"),
        ("holidays", ["2", "08-03-2024"], [ADD], "Date already exists in the list."),
        ("holidays", ["1", "08-03-2024", "25-03-2024"], [OLD, NEW], "Date already exists in the list."),
        ("holidays", ["3", "09-03-2024"], [REMOVE], "Date does not exist in the list."),
        ("exceptions", ["3", "02-03-2024"], [REMOVE], None),  # the only date: an empty list is no edit
    ],
)
def test_rejected_edit_stores_nothing(small_store, console, capsys, dates_set, answers, prompts, line):
    texts_before = list(private(LOADER[dates_set])(dtypes=str))
    before = snapshot(small_store)
    console.answers = answers
    assert core.update_holiday(dates_set=dates_set) is None
    expected = MENU + "".join(prompts) + (line + "\n" if line else "") + "Error in data\n"
    assert capsys.readouterr().out == expected
    assert_unchanged(small_store, before)
    assert private(LOADER[dates_set])(dtypes=str) == texts_before  # the edit worked on a copy


@pytest.mark.parametrize(
    "answers, error, message",
    [
        (["2", "15-08-2024", "yes"], AssertionError, INVALID_CHOICE),
        (["2", "15-08-2024", " y"], AssertionError, INVALID_CHOICE),
        (["2", "15-08-2024", ""], AssertionError, INVALID_CHOICE),
        (["2", "15-08-2024"], EOFError, "EOF when reading a line"),
        (["2"], EOFError, "EOF when reading a line"),
        ([], EOFError, "EOF when reading a line"),
        (["2", "31-02-2024"], ValueError, "day is out of range for month"),
        (["1", "08-03-2024", "30-02-2024"], ValueError, "day is out of range for month"),
    ],
)
def test_edit_that_raises_stores_nothing(small_store, console, capsys, answers, error, message):
    texts_before = list(private("__get_holylist")(dtypes=str))
    before = snapshot(small_store)
    console.answers = answers
    with pytest.raises(error) as raised:
        core.update_holiday()
    assert str(raised.value) == message
    assert_unchanged(small_store, before)
    assert private("__get_holylist")(dtypes=str) == texts_before


def test_checks_hold_under_optimisation(small_store):
    # `python -O` drops assert statements; these checks must stay.
    import os
    import subprocess
    import sys
    from pathlib import Path

    import tradecal

    script = (
        "import sys, tradecal.tradecal as core\n"
        "core.__file__ = sys.argv[1]\n"
        "print(getattr(core, '__is_valid_date')('31-12-2009'))\n"
        "for dates_set in ('Holidays', 'holidays'):\n"
        "    try:\n"
        "        core.update_holiday(dates_set)\n"
        "    except AssertionError as e:\n"
        "        print('raised', e)\n"
    )
    env = dict(os.environ, PYTHONPATH=str(Path(tradecal.__file__).parent.parent))
    module_file = str(small_store.dir / Path(core.__file__).name)
    out = subprocess.run([sys.executable, "-O", "-c", script, module_file], input="2\n15-08-2024\nyes\n",
                         capture_output=True, text=True, env=env, check=True)
    assert out.stdout == (
        "False\nraised Invalid dates_set specified.\n" + MENU + ADD + SAVE["holidays"] + "raised " + INVALID_CHOICE + "\n"
    )
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS)


@pytest.mark.parametrize("dates_set", ["Holidays", "holiday", "exception", "", None])
def test_unknown_list_is_refused_before_anything_is_asked(small_store, console, dates_set):
    with pytest.raises(AssertionError, match="Invalid dates_set specified."):
        core.update_holiday(dates_set)
    assert console.prompts == []


def test_cancelled_edit_then_a_new_call_starts_from_the_stored_list(small_store, console, capsys):
    before = snapshot(small_store)
    console.answers = ["2", "15-08-2024", "n"]
    core.update_holiday()
    assert capsys.readouterr().out.endswith(SAVE["holidays"] + "Date modification cancelled\n")
    assert_unchanged(small_store, before)
    console.answers = ["2", "15-08-2024", "y"]
    core.update_holiday()
    assert capsys.readouterr().out == MENU + ADD + SAVE["holidays"] + "Data saved successfully\n"
    assert small_store.plaintext("hld.db") == str(SMALL_HOLIDAYS + ["15-08-2024"])


@pytest.mark.parametrize("dates_set, missing", [("holidays", "hld.db"), ("exceptions", "exc.db")])
def test_unreadable_store(small_store, console, dates_set, missing):
    small_store.path(missing).unlink()
    private(LOADER[dates_set]).cache_clear()
    console.answers = ["2", "13-01-2024", "y"]
    with pytest.raises(TypeError, match="NoneType"):
        core.update_holiday(dates_set)
    assert not small_store.path(missing).exists()


def test_failed_save_still_reloads(small_store, console, capsys, monkeypatch):
    monkeypatch.setattr(core, "__save_list", lambda input_list, set="holidays": print("save failed"), raising=False)
    cached = private("__get_excelist")()
    console.answers = ["2", "13-01-2024", "y"]
    core.update_holiday("exceptions")
    assert capsys.readouterr().out.endswith("save failed\n")
    assert private("__get_excelist")() == cached and private("__get_excelist")() is not cached


def test_update_list_edits_the_list_it_is_given(small_store, console):
    update = private("__update_list")
    lst = ["29-03-2024", "08-03-2024"]
    console.answers = ["2", "01-03-2024"]
    assert update(input_list=lst) is lst
    assert lst == ["01-03-2024", "08-03-2024", "29-03-2024"]
    console.answers = ["3", "01-01-2024"]
    assert update(lst) is None and lst == ["01-03-2024", "08-03-2024", "29-03-2024"]


def test_edit_calls_its_collaborators_through_the_module(small_store, console, monkeypatch):
    calls = []

    def update_list(input_list):
        calls.append(("update", list(input_list)))
        input_list.append("x")
        return input_list

    monkeypatch.setattr(core, "__update_list", update_list, raising=False)
    monkeypatch.setattr(core, "__save_list", lambda **kw: calls.append(("save", kw)), raising=False)
    console.answers = ["y"]
    core.update_holiday("exceptions")
    assert calls == [
        ("update", SMALL_EXCEPTIONS),
        ("save", {"input_list": SMALL_EXCEPTIONS + ["x"], "set": "exceptions"}),
    ]
