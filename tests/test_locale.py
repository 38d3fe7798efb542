"""Weekday names follow the time locale, as strftime("%A") gives them."""

import locale

import pytest

from tradecal import tradecal as core


@pytest.fixture
def german_time_names():
    saved = locale.setlocale(locale.LC_TIME)
    for name in ("de_DE.UTF-8", "de_DE.utf8", "de_DE"):
        try:
            locale.setlocale(locale.LC_TIME, name)
            break
        except locale.Error:
            continue
    else:
        pytest.skip("no German locale on this machine")
    yield
    locale.setlocale(locale.LC_TIME, saved)


def test_weekday_names_of_the_locale(german_time_names):
    # The local names find the days; the English ones no longer name any.
    assert core.month_last_weekday("10-03-2024", "freitag", False).day == 29
    assert core.month_last_weekday("10-03-2024", "Friday", False) is None
    assert [d.day for d in core.get_month_weekdays("01-03-2024", "DONNERSTAG", False)] == [7, 14, 21, 28]
    assert core.get_weekdays("01-03-2024", "31-03-2024", "Thursday", False) == []
    assert len(core.get_weekdays("01-01-2024", "31-12-2024", "Freitag")) == 52
