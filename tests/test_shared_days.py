"""Range answers hold one shared datetime per day on their fast paths.

A datetime is immutable, so the lists may share their day objects; every
call must still return a new list, equal element by element and in type to
the model's.  The general path (rebound `datetime` or `timedelta`, a time of
day, days outside the window of shared days) makes its values per call.
"""

from datetime import datetime, timedelta

import pytest

import model
from helpers import SMALL_EXCEPTIONS, SMALL_HOLIDAYS, MyDateTime, core, core_api, d, outcome

RANGE_QUERIES = [
    ("get_holidays_list", ("01-01-2024", "31-12-2024")),
    ("get_workdays_list", ("01-01-2024", "31-12-2024")),
    ("get_weekdays", ("01-01-2024", "31-12-2024", "Saturday", False)),
    ("get_weekdays", ("01-01-2024", "20-12-2024", "Friday", True)),  # look-ahead inside the covered years
    ("get_month_weekdays", ("15-03-2024", "Friday", False)),
    ("get_month_weekdays", ("15-06-2024", "Saturday", True)),
]
STORED = [d(t) for t in SMALL_HOLIDAYS]  # a holiday list answer holds the stored items themselves


class MyTimedelta(timedelta):
    pass


@pytest.fixture
def twin(store):
    """The small calendar stored for the core, and the model over the same lists."""
    return model.bind(store.use(SMALL_HOLIDAYS, SMALL_EXCEPTIONS))


def same_as_model(twin, query, args):
    assert outcome(getattr(core_api(), query), *args) == outcome(getattr(twin, query), *args)


@pytest.mark.parametrize("query, args", RANGE_QUERIES)
def test_new_lists_of_shared_days(twin, query, args):
    same_as_model(twin, query, args)
    first, second = getattr(core, query)(*args), getattr(core, query)(*args)
    assert first and first is not second and first == second
    assert all(type(day) is datetime for day in first)
    assert all(a is b for a, b in zip(first, second))  # one object per day
    first.append(None)  # the caller owns the list
    assert getattr(core, query)(*args) == second


@pytest.mark.parametrize(
    "query, args",
    [
        ("get_workdays_list", (datetime(2024, 3, 1, 10, 0), "31-03-2024")),  # a time of day
        ("get_holidays_list", (datetime(2024, 3, 1, 10, 0), "31-03-2024")),
        ("get_weekdays", (datetime(2024, 3, 1, 10, 0), "31-03-2024", "Friday", True)),
        ("get_workdays_list", ("01-03-1999", "31-03-1999")),  # outside the window of shared days
        ("get_holidays_list", ("01-12-2049", "31-01-2050")),
        ("get_weekdays", ("01-12-2049", "31-01-2050", "Sunday", False)),
    ],
)
@pytest.mark.filterwarnings("ignore:Outside of NSE Holidays range")
def test_values_made_per_call(twin, query, args):
    same_as_model(twin, query, args)
    first, second = getattr(core, query)(*args), getattr(core, query)(*args)
    assert first == second and len(first) > 1
    made = [(a, b) for a, b in zip(first, second) if a.hour or not 2000 <= a.year <= 2049]
    assert made and all(a is not b for a, b in made)


@pytest.mark.parametrize("name, cls", [("datetime", MyDateTime), ("timedelta", MyTimedelta)])
@pytest.mark.parametrize("query, args", RANGE_QUERIES)
def test_rebound_classes_take_the_general_path(twin, monkeypatch, name, cls, query, args):
    shared = getattr(core, query)(*args)
    getattr(twin, query)(*args)  # both loaders' memos filled before the rebinding, as the core's are
    monkeypatch.setattr(core, name, cls)
    monkeypatch.setattr(model, name, cls)
    same_as_model(twin, query, args)
    again = getattr(core, query)(*args)
    assert again == shared
    assert not any(a is b for a, b in zip(again, shared) if a not in STORED)
