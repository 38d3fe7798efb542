"""The native fast paths against the general path of the same core.

Rebinding `max`, `sorted` and `calendar` on the module to stand-ins that
behave the same turns every fast path off, so each query then performs its
steps through the Python-level operations.  Both runs must be
indistinguishable: result, type, identity, records, warnings, exceptions.
"""

import builtins
import calendar
from types import SimpleNamespace

import pytest
from hypothesis import given
from hypothesis import strategies as st

from helpers import QUERIES, clear_caches, core, outcome
from test_fuzz import FUZZ, arguments, shipped_arguments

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
        with monkeypatch.context() as patch:
            for name, value in STAND_INS.items():
                patch.setattr(core, name, value, raising=False)
            return outcome(getattr(core, query), *args)

    return run


@pytest.mark.parametrize("query", QUERIES)
@FUZZ
@given(data=st.data())
def test_fast_and_general_paths_agree(shipped, general_path, query, data):
    args = data.draw(st.one_of(shipped_arguments(query), arguments(query)), label="args")
    fast = outcome(getattr(core, query), *args)
    assert general_path(query, args) == fast, f"{query}{args!r}"
