"""Nulls and answer types across the column libraries: every column function
answers a null row with a null, each other row as the same call on its one
value does, and in the type the column's own type fixes, whatever its values."""

from __future__ import annotations

from datetime import date, datetime

import numpy as np
import pandas as pd
import pytest

from tradecal import days, expiries, settlement

pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")

DAYS = [date(2024, 3, 8), None, date(2024, 3, 7), date(2024, 3, 2)]  # a holiday, a null, a Thursday, a Saturday session
STEPS = [1, 2, None, 3]


def numpy_column(values):
    if all(isinstance(v, int) or v is None for v in values):
        return np.ma.masked_array([v or 0 for v in values], mask=[v is None for v in values])
    return np.array([np.datetime64("NaT") if v is None else v for v in values], "M8[D]")


def pandas_column(values):
    if all(isinstance(v, int) or v is None for v in values):
        return pd.Series(values, dtype="Int64")
    return pd.Series(pd.to_datetime(values).as_unit("ns"))


FORMS = {
    "list": list,
    "numpy": numpy_column,
    "pandas": pandas_column,
    "pyarrow": pa.array,
    "polars": pl.Series,
}

CALLS = {
    "is_trading": lambda d, n: days.is_trading(d),
    "is_trading missing=None": lambda d, n: days.is_trading(d, missing=None),
    "roll": lambda d, n: days.roll(d, "prev"),
    "offset": lambda d, n: days.offset(d, n, "prev"),
    "count": lambda d, n: days.count(d, "28-03-2024"),
    "count to": lambda d, n: days.count("01-03-2024", d),
    "next_expiry": lambda d, n: expiries.next_expiry(d),
    "days_to_expiry": lambda d, n: expiries.days_to_expiry(d),
    "is_clearing_day": lambda d, n: settlement.is_clearing_day(d),
    "settlement_date": lambda d, n: settlement.settlement_date(d, n, roll="forward"),
    "clearing_days": lambda d, n: settlement.clearing_days(d, "28-03-2024"),
}
# None alone is not a day to these: False, as numpy's is_busday answers NaT
NOT_NULL = {"is_trading": False, "is_clearing_day": False}


def plain(answer):
    """An answer as a list of Python values, None for a null."""
    if isinstance(answer, np.ma.MaskedArray):
        return [None if m else v for v, m in zip(plain(answer.data), np.ma.getmaskarray(answer))]
    if isinstance(answer, (pd.Series, pd.Index)):
        return [None if v is pd.NA or v is pd.NaT else v.date() if isinstance(v, pd.Timestamp) else v
                for v in answer.astype(object).tolist()]
    if isinstance(answer, np.ndarray):
        return [v.date() if isinstance(v, datetime) else v for v in answer.tolist()]
    if isinstance(answer, (pa.Array, pa.ChunkedArray)):
        return answer.to_pylist()
    if isinstance(answer, pl.Series):
        return answer.to_list()
    return [v.date() if isinstance(v, datetime) else v for v in answer]


def kind_of(answer):
    """What a data frame library's schema would record of an answer."""
    for attribute in ("dtype", "type"):
        if hasattr(answer, attribute):
            return type(answer).__name__, str(getattr(answer, attribute))
    return (type(answer).__name__,)


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", CALLS)
def test_nulls_in_nulls_out_and_the_type_is_the_inputs(form, name):
    call, make = CALLS[name], FORMS[form]
    answer = plain(call(make(DAYS), make(STEPS)))
    expected = [NOT_NULL.get(name) if d is None or (n is None and name in ("offset", "settlement_date"))
                else plain([call(d, n)])[0] for d, n in zip(DAYS, STEPS)]
    assert answer == expected
    full = call(make([DAYS[0], DAYS[2]]), make([1, 2]))
    with_nulls = call(make([None, DAYS[2]]), make([None, 2]))
    if form != "numpy":  # numpy's null is a mask; its dtype holds
        assert kind_of(with_nulls) == kind_of(full)
    else:
        assert with_nulls.dtype == full.dtype


@pytest.mark.parametrize("form", ["numpy", "pandas", "pyarrow", "polars"])
def test_is_trading_keeps_nulls_only_when_asked(form):
    column = FORMS[form]([None, DAYS[2]])
    assert plain(days.is_trading(column)) == [False, True]
    assert plain(days.is_trading(column, missing=None)) == [None, True]
    assert days.is_trading(None, missing=None) is None and days.is_trading(None) is False
    with pytest.raises(ValueError, match="missing must be False or None"):
        days.is_trading(column, missing=True)


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_a_nanosecond_column_answers_in_nanoseconds_or_names_the_row_it_cannot_hold():
    early = pd.Series(pd.to_datetime(["2024-03-08"]).as_unit("ns"), index=["a"])
    late = pd.Series(pd.to_datetime(["2024-03-08", "2262-04-10"]).as_unit("ns"), index=["a", "b"])
    assert days.offset(early, 1).dtype == days.offset(early.iloc[:0], 1).dtype == days.roll(late).dtype == "M8[ns]"
    assert days.offset(early.dt.tz_localize("UTC"), 1).dtype == "M8[ns]"
    with pytest.raises(OverflowError, match=r"^row 'b': the answer 2262-04-17 lies outside the days datetime64\[ns\]"):
        days.offset(late, 5)
    with pytest.raises(OverflowError, match="row 'b'"):
        expiries.next_expiry(late)
    assert days.offset(late.dt.as_unit("us"), 5).dtype == "M8[us]"


@pytest.mark.parametrize(
    "n",
    [-(2**63), [-(2**63)], np.array([-(2**63)]), pd.Series([-(2**63), None], dtype="Int64"),
     pl.Series([-(2**63)]), pa.array([2**64 - 1], pa.uint64())],
)
def test_a_step_that_would_read_as_null_is_refused(n):
    with pytest.raises(OverflowError, match="no trading day within the years 1-9999 answers n="):
        days.offset("08-03-2024", n)


TEXTS = ["2024-03-08", None, "07-03-2024", "2024-03-02T10:00:00+05:30"]
TEXT_FORMS = {
    "pandas object": lambda: pd.Series(TEXTS),
    "pandas string": lambda: pd.Series(TEXTS, dtype="string"),
    "pandas categorical": lambda: pd.Series(TEXTS, dtype="category"),
    "pandas arrow string": lambda: pd.Series(TEXTS, dtype=pd.ArrowDtype(pa.string())),
    "pyarrow string": lambda: pa.array(TEXTS),
    "pyarrow large_string": lambda: pa.array(TEXTS, pa.large_string()),
    "pyarrow chunked": lambda: pa.chunked_array([pa.array(TEXTS[:1]), pa.array(TEXTS[1:])]),
    "pyarrow dictionary of text": lambda: pa.array(TEXTS).dictionary_encode(),
    "pyarrow dictionary of dates": lambda: pa.array([DAYS[0], None, DAYS[2], DAYS[3]], pa.date32()).dictionary_encode(),
    "polars string": lambda: pl.Series(TEXTS),
    "polars categorical": lambda: pl.Series(TEXTS, dtype=pl.Categorical),
}


@pytest.mark.parametrize("form", TEXT_FORMS)
def test_text_and_dictionary_columns_answer_as_their_days(form):
    column = TEXT_FORMS[form]()
    assert plain(days.offset(column, 1)) == plain(days.offset(DAYS, 1))
    assert plain(days.is_trading(column, missing=None)) == [False, None, True, True]


@pytest.mark.parametrize(
    "column",
    [pd.Series(["2024-03-08", "x", "x"]), np.array(["08-03-2024", "x", "x"]), pa.array(["2024-03-08", None, "2024-31-03"]),
     pa.array(["2024-03-08", "08-13-2024"]).dictionary_encode(), pl.Series(["07-03-2024", "2024-13-01"])],
)
def test_a_bad_text_names_its_first_row(column):
    assert days.offset(np.array([["2024-03-08", "07-03-2024"]] * 2), 1).tolist() == [[date(2024, 3, 12),
                                                                                     date(2024, 3, 11)]] * 2
    with pytest.raises(ValueError, match=r"^row (1|2): '[^']+' is not a date"):
        days.offset(column, 1)
