"""What importing binds: names, order, signatures, docstrings, globals looked up at call time."""

import calendar
import functools
import inspect
import json
import logging
import os
import subprocess
import sys
import textwrap
import typing
import warnings
from datetime import date, datetime, time, timedelta
from types import SimpleNamespace

import pytest
import requests
from cryptography.fernet import Fernet

import tradecal
from helpers import PUBLIC, core, d, private

EMPTY = inspect.Parameter.empty

# name: [(parameter, default)], in the order the core module defines them
FUNCTIONS = {
    "__get_holylist": [("dtypes", datetime)],
    "__get_excelist": [("dtypes", datetime)],
    "__date_key": [("date_string", EMPTY)],
    "__format_input": [("dateobj", EMPTY)],
    "__get_holidays": [("start_date", EMPTY), ("end_date", None)],
    "__is_valid_date": [("date_str", EMPTY)],
    "__update_list": [("input_list", EMPTY)],
    "__save_list": [("input_list", EMPTY), ("set", "holidays")],
    "__fetch_holidays": [],
    "__format_dict_dates": [("cm_dict", EMPTY)],
    "__filter_holidays": [("cm_dict", EMPTY)],
    "get_new_holidays": [("mode", "test")],
    "update_holiday": [("dates_set", "holidays")],
    "workday": [("input_date", EMPTY), ("direction", EMPTY)],
    "get_holidays_list": [("start_date", EMPTY), ("end_date", EMPTY)],
    "get_workdays_list": [("start_date", EMPTY), ("end_date", EMPTY)],
    "isHoliday": [("input_date", EMPTY)],
    "month_last_weekday": [("input_date", EMPTY), ("last_weekday", EMPTY), ("filtered", True)],
    "get_month_weekdays": [("input_date", EMPTY), ("required_weekday", EMPTY), ("filtered", True)],
    "get_weekdays": [("start_date", EMPTY), ("end_date", EMPTY), ("required_weekday", EMPTY), ("filtered", True)],
}

DOCSTRINGS = {
    "workday": "Return nearest workday of the input_date if input_date is a holiday .. if not will return the same ",
    "isHoliday": "Check the input_date is holiday or not . Output Bool",
    "get_holidays_list": "Return all holidays of the given range as a datetime.datetime list",
    "get_workdays_list": "Return all workdays of the given range as a datetime.datetime list",
    "month_last_weekday": "Return last occurences of the given weekday in the month of the input_date as datetime.datetime .\n"
    "    if filtered True it will return previous workday if the calculated weekday is holiday",
    "get_month_weekdays": "Return all occurences of the given weekday in the month of the input_date as a datetime.datetime list.\n"
    "    if filtered True it will return previous workday if any calculated weekday is holiday",
    "get_weekdays": "Return all occurences of the given weekday in the range of start_date <-> end_date as a datetime.datetime list.\n"
    "    if filtered True it will return previous workday if any calculated weekday is holiday",
}


def test_core_defines_the_twenty_functions_in_order():
    defined = [name for name in vars(core) if name in FUNCTIONS]
    assert defined == list(FUNCTIONS)
    assert all(callable(getattr(core, name)) for name in FUNCTIONS)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstring(name):
    assert getattr(core, name).__doc__ == DOCSTRINGS.get(name)


@pytest.mark.parametrize("name, params", FUNCTIONS.items())
def test_signature(name, params):
    signature = inspect.signature(getattr(core, name))
    assert [(p.name, p.kind) for p in signature.parameters.values()] == [
        (param, inspect.Parameter.POSITIONAL_OR_KEYWORD) for param, _ in params
    ]
    for p, (_, default) in zip(signature.parameters.values(), params):
        assert p.default is default or (type(default) is str and p.default == default)


def python_def(name, params):
    """A `def` of the same name and parameters, with an empty body."""
    text = ", ".join(param if default is EMPTY else f"{param}=None" for param, default in params)
    namespace = {}
    exec(f"def {name}({text}): pass", namespace)
    return namespace[name]


# Calls that a signature may refuse: (what it shows, call given the function and its parameter names).
X = "01-03-2024"
BAD_CALLS = [
    ("nothing", lambda f, names: f()),
    ("one too many", lambda f, names: f(*[X] * (len(names) + 1))),
    ("all but the last required", lambda f, names: f(*[X] * (len(names) - 1))),
    ("the last by keyword only", lambda f, names: f(**{names[-1]: X})),
    ("a duplicate", lambda f, names: f(X, **{names[0]: X})),
    ("too many and a duplicate", lambda f, names: f(*[X] * (len(names) + 1), **{names[0]: X})),
    ("an unknown keyword", lambda f, names: f(*[X] * len(names), no_such_parameter=1)),
    ("too many and an unknown keyword", lambda f, names: f(*[X] * (len(names) + 1), no_such_parameter=1)),
]


def refusal(call, f, names):
    try:
        call(f, names)
    except (TypeError, IndexError) as e:  # IndexError: a shape this signature cannot take
        return e
    return None


ARGUMENT_ERRORS = [
    pytest.param(name, call, str(error), id=f"{name}-{shown}")
    for name, params in FUNCTIONS.items()
    for shown, call in BAD_CALLS
    if isinstance(error := refusal(call, python_def(name, params), [p for p, _ in params]), TypeError)
]


@pytest.mark.parametrize("name, call, message", ARGUMENT_ERRORS)
def test_argument_errors_are_those_of_a_def(name, call, message):
    names = [param for param, _ in FUNCTIONS[name]]
    with pytest.raises(TypeError) as raised:
        call(getattr(core, name), names)
    assert str(raised.value) == message


def test_all_parameters_by_keyword(small_store):
    assert core.isHoliday(input_date="08-03-2024") is True
    assert core.workday(direction="next", input_date="08-03-2024") == d("11-03-2024")
    assert core.get_holidays_list(end_date="10-03-2024", start_date="08-03-2024") == [
        d("08-03-2024"), d("09-03-2024"), d("10-03-2024")
    ]
    assert core.get_workdays_list(start_date="07-03-2024", end_date="08-03-2024") == [d("07-03-2024")]
    assert core.month_last_weekday(filtered=False, last_weekday="friday", input_date="01-03-2024") == d("29-03-2024")
    assert core.get_month_weekdays(input_date="01-03-2024", required_weekday="friday", filtered=True)[-1] == d(
        "28-03-2024"
    )
    assert core.get_weekdays(
        start_date="01-03-2024", end_date="08-03-2024", required_weekday="Friday", filtered=False
    ) == [d("01-03-2024"), d("08-03-2024")]


def test_package_reexports_the_public_functions():
    assert tradecal.__all__ == PUBLIC
    assert tradecal.__doc__ is None
    assert tradecal.tradecal is core
    for name in PUBLIC:
        assert getattr(tradecal, name) is getattr(core, name)
    star = {}
    exec("from tradecal import *", star)
    assert set(star) - {"__builtins__"} == set(PUBLIC)
    assert not [name for name in vars(tradecal) if name.startswith("__get_") or name.startswith("__save_")]


def test_module_globals():
    import cryptography.fernet

    assert core.Fernet is cryptography.fernet.Fernet is Fernet
    assert (core.os, core.warnings, core.calendar, core.logging, core.json, core.requests) == (
        os,
        warnings,
        calendar,
        logging,
        json,
        requests,
    )
    assert core.lru_cache is functools.lru_cache
    for name in ("List", "Literal", "Union", "NewType", "Type", "Tuple"):
        assert getattr(core, name) is getattr(typing, name)
    assert (core.date, core.datetime, core.timedelta, core.time) == (date, datetime, timedelta, time)
    assert isinstance(core.__author__, str) and core.__author__
    assert "tradecal.tradecal" in logging.Logger.manager.loggerDict


def test_date_format_alias():
    alias = core.DateFormat
    assert isinstance(alias, typing.NewType)
    assert alias.__name__ == "%d-%m-%Y" and alias.__supertype__ is str
    assert alias("05-01-2024") == "05-01-2024"


@pytest.mark.parametrize("name", ["__get_holylist", "__get_excelist"])
def test_loaders_are_unbounded_lru_caches(name, store):
    loader = private(name)
    assert isinstance(loader, functools._lru_cache_wrapper)
    assert loader.cache_parameters() == {"maxsize": None, "typed": False}
    assert loader() is loader()
    assert loader.cache_info().currsize == 1
    loader.cache_clear()
    assert loader.cache_info().currsize == 0


def test_import_without_requests(tmp_path):
    script = textwrap.dedent(
        """
        import sys
        sys.modules["requests"] = None
        import tradecal
        import tradecal.tradecal as core
        print(tradecal.isHoliday("08-03-2024"), tradecal.workday("09-03-2024", "prev").date())
        print(hasattr(core, "requests"), hasattr(core, "json"), hasattr(core, "logging"))
        """
    )
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "import of requests halted; None in sys.modules",
        "True 2024-03-07",
        "False False True",
    ]


# --- globals are looked up at call time ----------------------------------------


class Stamp(datetime):
    pass


def test_rebound_datetime_class(monkeypatch, small_store):
    monkeypatch.setattr(core, "datetime", Stamp)
    parsed = private("__format_input")("05-01-2024")
    assert type(parsed) is Stamp and parsed == datetime(2024, 1, 5)
    # a plain datetime is no instance of the rebound class: it is treated as a date
    truncated = private("__format_input")(datetime(2024, 1, 5, 15, 30))
    assert type(truncated) is Stamp and truncated == datetime(2024, 1, 5)
    assert type(core.month_last_weekday("01-03-2024", "Friday", False)) is Stamp


def test_rebound_warnings_and_logging(monkeypatch, small_store):
    warned, logged = [], []
    monkeypatch.setattr(core, "warnings", SimpleNamespace(warn=lambda *a, **k: warned.append((a, k))))
    monkeypatch.setattr(core, "logging", SimpleNamespace(debug=lambda *a, **k: logged.append((a, k))))
    assert core.isHoliday("04-01-2031") is True
    assert warned == [(("Outside of NSE Holidays range. Calculations are based only on weekend dates.",), {})]
    assert core.workday("04-01-2031", "Next") is None
    assert logged == [(("Please input direction 'prev' or 'next'",), {})]


def test_rebound_loader_and_workday(monkeypatch, small_store):
    monkeypatch.setattr(core, "__get_holylist", lambda *a, **k: [datetime(2024, 3, 7)])
    assert core.isHoliday("07-03-2024") is True
    assert core.isHoliday("08-03-2024") is False

    calls = []

    def fake_workday(input_date, direction):
        calls.append(direction)
        return input_date + timedelta(hours=1)

    monkeypatch.setattr(core, "workday", fake_workday)
    assert core.month_last_weekday("01-03-2024", "Friday") == datetime(2024, 3, 29, 1)
    assert core.get_weekdays("01-03-2024", "10-03-2024", "Friday") == [datetime(2024, 3, 1, 1), datetime(2024, 3, 8, 1)]
    assert set(calls) == {"prev"}


def test_requests_rebound_before_its_first_use(tmp_path):
    # requests' body runs on first use: a stand-in bound before then is what the download uses
    script = textwrap.dedent(
        """
        import sys, types
        import tradecal.tradecal as core
        def refused():
            raise RuntimeError("stand-in used")
        core.requests = types.SimpleNamespace(Session=refused)
        try:
            getattr(core, "__fetch_holidays")()
        except RuntimeError as e:
            print(e, "urllib3" in sys.modules)
        """
    )
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["stand-in used False"]
