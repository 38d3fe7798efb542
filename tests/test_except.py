"""`except` clauses name their class by a module global, looked up when an error is caught."""

from types import SimpleNamespace

import pytest

from helpers import core, private

CANNOT_CATCH = "catching classes that do not inherit from BaseException is not allowed"


def unusable_input():
    return core.isHoliday(None)  # __get_holidays gives None, which cannot be unpacked


def bad_text():
    return private("__format_input")("32-01-2024")


def bad_weekday():
    return core.month_last_weekday("01-03-2024", "Funday")


@pytest.mark.parametrize(
    "name, call, original",
    [
        ("Exception", unusable_input, TypeError),
        ("Exception", bad_weekday, ValueError),
        ("ValueError", bad_text, ValueError),
    ],
)
@pytest.mark.parametrize("rebound", [5, "Exception", (ValueError, None), object])
def test_clause_class_that_is_no_exception_class(small_store, monkeypatch, name, call, original, rebound):
    monkeypatch.setattr(core, name, rebound, raising=False)
    with pytest.raises(TypeError, match=CANNOT_CATCH) as caught:
        call()
    assert type(caught.value.__context__) is original


@pytest.mark.parametrize("name, call", [("Exception", unusable_input), ("ValueError", bad_text)])
def test_clause_class_that_does_not_match_lets_the_error_through(small_store, monkeypatch, name, call):
    monkeypatch.setattr(core, name, (KeyError, LookupError), raising=False)
    with pytest.raises((TypeError, ValueError)) as caught:
        call()
    assert caught.value.__context__ is None


def test_handler_that_raises_chains_to_the_caught_error(small_store, monkeypatch):
    def debug(message):
        if str(message).startswith("isHoliday Error"):
            raise RuntimeError(message)

    monkeypatch.setattr(core, "logging", SimpleNamespace(debug=debug))
    with pytest.raises(RuntimeError, match="isHoliday Error") as caught:
        core.isHoliday(None)
    assert type(caught.value.__context__) is TypeError
