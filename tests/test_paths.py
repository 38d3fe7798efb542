"""The native fast paths against the general path of the same core.

Rebinding `max`, `sorted` and `calendar` on the module to stand-ins that
behave the same turns every fast path off, so each query then performs its
steps through the Python-level operations.  Both runs must be
indistinguishable: result, type, identity, records, warnings, exceptions.
"""

import builtins
from datetime import datetime
import calendar
from types import SimpleNamespace

import pytest
from hypothesis import given
from hypothesis import strategies as st

from helpers import QUERIES, clear_caches, core, outcome
from test_fuzz import FUZZ, Side, arguments, shipped_arguments

STAND_INS = {
    "max": lambda *args, **kwargs: builtins.max(*args, **kwargs),
    "sorted": lambda *args, **kwargs: builtins.sorted(*args, **kwargs),
    "calendar": SimpleNamespace(monthrange=calendar.monthrange, day_name=calendar.day_name),
}


@pytest.fixture
def shipped():
    clear_caches()
    yield
    clear_caches()


@pytest.fixture
def general_path(monkeypatch):
    def run(query, args):
        with monkeypatch.context() as patch, Side().running():
            for name, value in STAND_INS.items():
                patch.setattr(core, name, value, raising=False)
            return outcome(getattr(core, query), *args)

    return run


@pytest.mark.parametrize("query", QUERIES)
@FUZZ
@given(data=st.data())
def test_fast_and_general_paths_agree(shipped, general_path, query, data):
    args = data.draw(st.one_of(shipped_arguments(query), arguments(query)), label="args")
    with Side().running():
        fast = outcome(getattr(core, query), *args)
    assert general_path(query, args) == fast, f"{query}{args!r}"


@pytest.mark.parametrize(
    "namespace, name, query, args",
    [
        (calendar, "monthrange", "month_last_weekday", ("10-03-2024", "Friday")),
        (builtins, "max", "isHoliday", ("08-03-2024",)),
        (builtins, "sorted", "get_holidays_list", ("01-03-2024", "10-03-2024")),
    ],
)
def test_rebinding_in_a_watched_namespace_is_seen(shipped, monkeypatch, namespace, name, query, args):
    # The first call lets the guard judge the namespaces; a rebinding in the
    # calendar module or the built-ins afterwards must still turn it off.
    answer = getattr(core, query)(*args)
    real = getattr(namespace, name)
    calls = []

    def recording(*a, **k):
        calls.append(a)
        return real(*a, **k)

    monkeypatch.setattr(namespace, name, recording)
    assert getattr(core, query)(*args) == answer
    assert calls


def test_list_changed_while_a_query_runs_is_seen(store, monkeypatch):
    # The first Friday of 2025 lies after the stored years, so its workday call
    # warns, and the warning hook makes that Friday a holiday in the cached
    # list; 2025 is then a stored year, so later Fridays draw no warning.
    import model

    twin = store.use(["08-03-2024"], [])
    fridays = [datetime(2025, 1, 3), datetime(2025, 1, 10), datetime(2025, 1, 17)]

    def adding_warnings(holidays):
        added = iter(fridays)

        def warn(message, *args, **kwargs):
            day = next(added, None)
            if day:
                holidays().append(day)

        return SimpleNamespace(warn=warn)

    monkeypatch.setattr(core, "warnings", adding_warnings(lambda: getattr(core, "__get_holylist")()))
    got = core.get_weekdays("20-12-2024", "20-01-2025", "Friday")
    monkeypatch.setattr(model, "warnings", adding_warnings(lambda: twin.holylist.values))
    want = model.bind(twin).get_weekdays("20-12-2024", "20-01-2025", "Friday")
    assert got == want
    assert [d.day for d in got] == [20, 27, 2, 10, 17]
