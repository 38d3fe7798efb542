"""The tradecal namespace of polars: lazy, streaming and grouped queries
answer as the eager calls do, row for row."""

from __future__ import annotations

import warnings
from datetime import date, datetime, timedelta

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tradecal import days, expiries, hours, settlement

pl = pytest.importorskip("polars")
import tradecal.polars  # noqa: E402,F401  (registers the namespace)

PRODUCTS = ["NIFTY", "BANKNIFTY", "FINNIFTY"]
# each method, its column arguments taken by `c` (expressions or Series), and the eager call they stand for
METHODS = {
    "is_trading": (lambda e, c: e.is_trading(), lambda f: days.is_trading(f["day"])),
    "is_trading missing=None": (lambda e, c: e.is_trading(None), lambda f: days.is_trading(f["day"], missing=None)),
    "roll": (lambda e, c: e.roll("prev"), lambda f: days.roll(f["day"], "prev")),
    "offset": (lambda e, c: e.offset(c("lag")), lambda f: days.offset(f["day"], f["lag"])),
    "offset by a value": (lambda e, c: e.offset(-2, "prev"), lambda f: days.offset(f["day"], -2, "prev")),
    "count": (lambda e, c: e.count(c("until")), lambda f: days.count(f["day"], f["until"])),
    "is_clearing_day": (lambda e, c: e.is_clearing_day(), lambda f: settlement.is_clearing_day(f["day"])),
    "settlement_date": (lambda e, c: e.settlement_date(c("lag").abs() + 1, roll="missing"),
                        lambda f: settlement.settlement_date(f["day"], f["lag"].abs() + 1, roll="missing")),
    "next_expiry": (lambda e, c: e.next_expiry(c("product"), "weekly"), None),
    "days_to_expiry": (lambda e, c: e.days_to_expiry("NIFTY"), lambda f: expiries.days_to_expiry(f["day"], "NIFTY")),
}


def eager_next_expiry(frame):
    answers = [expiries.next_expiry(d, p, "weekly") if d is not None else None
               for d, p in zip(frame["day"].to_list(), frame["product"].to_list())]
    return answers


rows = st.lists(
    st.tuples(st.one_of(st.none(), st.dates(date(2016, 1, 1), date(2026, 12, 20))),
              st.one_of(st.none(), st.integers(-30, 30)), st.dates(date(2016, 1, 1), date(2026, 12, 31)),
              st.sampled_from(PRODUCTS)),
    min_size=1, max_size=40)


def frame_of(given_rows):
    day, lag, until, product = zip(*given_rows)
    return pl.DataFrame({"day": list(day), "lag": list(lag), "until": list(until), "product": list(product)},
                        schema={"day": pl.Date, "lag": pl.Int64, "until": pl.Date, "product": pl.String})


@settings(max_examples=40, deadline=None)
@given(given_rows=rows)
def test_every_method_in_a_streaming_lazy_query_answers_as_the_eager_call(given_rows):
    frame = frame_of(given_rows)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lazy = frame.lazy().with_columns(
            **{name: method(pl.col("day").tradecal, pl.col) for name, (method, _) in METHODS.items()})
        answer = lazy.collect(engine="streaming")
        for name, (method, eager) in METHODS.items():
            expected = eager_next_expiry(frame) if eager is None else pl.Series(eager(frame)).to_list()
            assert answer[name].to_list() == expected, name
            assert method(frame["day"].tradecal, frame.get_column).to_list() == expected, name  # Series too


def test_group_by_and_slices_cut_the_column_anywhere():
    frame = frame_of([(date(2024, 3, 1) + timedelta(days=i), i % 7 - 3, date(2024, 4, 30), PRODUCTS[i % 3])
                      for i in range(60)])
    grouped = (frame.group_by("product", maintain_order=True)
               .agg(pl.col("day"), pl.col("day").tradecal.offset(pl.col("lag")).alias("moved"))
               .explode("day", "moved").sort("day"))
    assert grouped["moved"].to_list() == days.offset(frame["day"], frame["lag"]).to_list()
    tail = frame.lazy().slice(17).select(pl.col("day").tradecal.count(pl.col("until"))).collect()
    assert tail["day"].to_list() == days.count(frame["day"][17:], frame["until"][17:]).to_list()


def test_instants_ask_the_hours():
    instants = pl.Series("at", [datetime(2024, 3, 11, 9, 14), datetime(2024, 3, 11, 10), None])
    expected = hours.is_open(instants, "FO").to_list()
    assert instants.tradecal.is_open("FO").to_list() == expected == [False, True, None]
    lazy = pl.DataFrame({"at": instants}).lazy().select(pl.col("at").tradecal.is_open("FO")).collect()
    assert lazy["at"].to_list() == expected
