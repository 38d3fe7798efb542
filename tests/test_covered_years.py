"""tradecal._native answers the stored years from the core's holiday loader at call time."""

from datetime import datetime

import pytest

import tradecal._native as native
from helpers import MyDateTime, core


@pytest.mark.parametrize(
    "holidays, latest",
    [
        (["08-03-2024", "25-03-2024"], 2024),
        (["01-01-2031", "08-03-2024"], 2031),  # stored order is not date order
        ([], None),  # the core cannot answer from an empty list either
    ],
)
def test_latest_stored_year_follows_the_saved_list(store, holidays, latest):
    store.write(holidays, ["02-03-2024"])
    assert native.covered_years() == (2010, latest)


def test_unreadable_holiday_list_has_no_latest_year(store):
    store.path("hld.db").unlink()
    store.write()
    assert native.covered_years() == (2010, None)


@pytest.mark.parametrize(
    "loaded, latest",
    [
        ([datetime(2029, 5, 1)], 2029),
        ((datetime(2024, 3, 8), datetime(2027, 1, 1, 10)), 2027),  # not a list: the general path
        ([MyDateTime(2033, 1, 1), datetime(2024, 3, 8)], 2033),
        (None, None),
    ],
)
def test_rebound_loader_is_used_at_call_time(monkeypatch, loaded, latest):
    monkeypatch.setattr(core, "__get_holylist", lambda: loaded)
    assert native.covered_years() == (2010, latest)


def test_shares_the_core_library():
    assert native.__file__ == core.__spec__.origin
    assert (native.KEY_VARIABLE, native.KEY_FILE) == ("TRADECAL_FERNET_KEY", "fernet.key")
