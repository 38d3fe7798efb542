"""A ``tradecal`` namespace on polars expressions and Series, registered on
import::

    import polars as pl
    import tradecal.polars  # noqa: F401

    trades.lazy().with_columns(
        pl.col("day").tradecal.offset(pl.col("lag")).alias("settles"),
        pl.col("day").tradecal.count(pl.col("until")).alias("days"),
    ).collect(engine="streaming")

Each method answers as the eager call of `tradecal.days`, `settlement`,
`expiries` or `hours` does on the same values, row by row: the calls are
elementwise, so lazy, streaming and group-by contexts cut the columns
wherever they like.  Arguments named below may be expressions (``n``,
``end``, ``product``) or plain values; on a Series, Series or values.

polars is imported here only; the rest of the package never needs it.
"""

from __future__ import annotations

from typing import Any, Callable

import polars as pl

from . import days, expiries, hours, settlement

__all__ = ["DayExpressions", "DaySeries"]


def _answer(function: Callable[..., Any], dtype: Any, columns: list[pl.Series], *constants: Any) -> pl.Series:
    """One batch's answers as a Series of `dtype`, named as the first column."""
    answer = function(*columns, *constants)
    if not isinstance(answer, pl.Series):
        answer = pl.Series(answer)
    return answer.cast(dtype).alias(columns[0].name)


def _settled(segment: str, roll: Any) -> Callable[..., Any]:
    """`settlement.settlement_date` with its keyword-only choices fixed."""
    return lambda trade_days, n: settlement.settlement_date(trade_days, n, segment=segment, roll=roll)


def _by_product(function: Callable[..., Any], dtype: Any, column: pl.Series, products: pl.Series,
                cycle: str) -> pl.Series:
    """Answers to a column of products: one call per product of the batch."""
    if products.len() == 1:
        return _answer(function, dtype, [column], products[0], cycle)
    answer = pl.Series(column.name, [None] * column.len(), dtype=dtype)
    for product in products.unique().drop_nulls().to_list():
        rows = (products == product).arg_true()
        answer = answer.scatter(rows, _answer(function, dtype, [column.gather(rows)], product, cycle))
    return answer


class DayExpressions:
    """``expr.tradecal``: the column functions of the package as elementwise expressions."""

    def __init__(self, expr: pl.Expr):
        self._expr = expr

    def _call(self, function: Callable[..., Any], dtype: Any, *others: Any, constants: tuple[Any, ...] = ()) -> pl.Expr:
        """`function` over each batch: of this expression, of the `others`
        that are expressions, with the `others` that are not, then the `constants`."""
        exprs = [self._expr, *(o for o in others if isinstance(o, pl.Expr))]

        def batch(columns: Any) -> pl.Series:
            taken = iter(columns[1:])
            values = [next(taken) if isinstance(o, pl.Expr) else o for o in others]
            return _answer(function, dtype, [columns[0]], *values, *constants)

        return pl.map_batches(exprs, batch, return_dtype=dtype, is_elementwise=True)

    def is_trading(self, missing: Any = False) -> pl.Expr:
        return self._call(days.is_trading, pl.Boolean, constants=(missing,))

    def roll(self, direction: days.Direction = "next") -> pl.Expr:
        return self._call(days.roll, pl.Date, constants=(direction,))

    def offset(self, n: Any, roll: days.Direction = "next") -> pl.Expr:
        return self._call(days.offset, pl.Date, n, constants=(roll,))

    def count(self, end: Any) -> pl.Expr:
        return self._call(days.count, pl.Int64, end)

    def is_clearing_day(self) -> pl.Expr:
        return self._call(settlement.is_clearing_day, pl.Boolean)

    def settlement_date(self, n: Any = None, segment: str = "CM", roll: str = "raise") -> pl.Expr:
        return self._call(_settled(segment, roll), pl.Date, n)

    def next_expiry(self, product: Any = "NIFTY", cycle: str = "all") -> pl.Expr:
        return self._expiry(expiries.next_expiry, pl.Date, product, cycle)

    def days_to_expiry(self, product: Any = "NIFTY", cycle: str = "all") -> pl.Expr:
        return self._expiry(expiries.days_to_expiry, pl.Int64, product, cycle)

    def is_open(self, segment: hours.Segment = "CM", phase: str = hours.NORMAL) -> pl.Expr:
        return self._call(hours.is_open, pl.Boolean, constants=(segment, phase))

    def _expiry(self, function: Callable[..., Any], dtype: Any, product: Any, cycle: str) -> pl.Expr:
        if not isinstance(product, pl.Expr):
            return self._call(function, dtype, constants=(product, cycle))
        return pl.map_batches([self._expr, product], lambda c: _by_product(function, dtype, c[0], c[1], cycle),
                              return_dtype=dtype, is_elementwise=True)


class DaySeries:
    """``series.tradecal``: the same calls on a Series, answered at once."""

    def __init__(self, series: pl.Series):
        self._series = series

    def is_trading(self, missing: Any = False) -> pl.Series:
        return _answer(days.is_trading, pl.Boolean, [self._series], missing)

    def roll(self, direction: days.Direction = "next") -> pl.Series:
        return _answer(days.roll, pl.Date, [self._series], direction)

    def offset(self, n: Any, roll: days.Direction = "next") -> pl.Series:
        return _answer(days.offset, pl.Date, [self._series], n, roll)

    def count(self, end: Any) -> pl.Series:
        return _answer(days.count, pl.Int64, [self._series], end)

    def is_clearing_day(self) -> pl.Series:
        return _answer(settlement.is_clearing_day, pl.Boolean, [self._series])

    def settlement_date(self, n: Any = None, segment: str = "CM", roll: str = "raise") -> pl.Series:
        return _answer(_settled(segment, roll), pl.Date, [self._series], n)

    def next_expiry(self, product: Any = "NIFTY", cycle: str = "all") -> pl.Series:
        return self._expiry(expiries.next_expiry, pl.Date, product, cycle)

    def days_to_expiry(self, product: Any = "NIFTY", cycle: str = "all") -> pl.Series:
        return self._expiry(expiries.days_to_expiry, pl.Int64, product, cycle)

    def is_open(self, segment: hours.Segment = "CM", phase: str = hours.NORMAL) -> pl.Series:
        return _answer(hours.is_open, pl.Boolean, [self._series], segment, phase)

    def _expiry(self, function: Callable[..., Any], dtype: Any, product: Any, cycle: str) -> pl.Series:
        if isinstance(product, pl.Series):
            return _by_product(function, dtype, self._series, product, cycle)
        return _answer(function, dtype, [self._series], product, cycle)


pl.api.register_expr_namespace("tradecal")(DayExpressions)
pl.api.register_series_namespace("tradecal")(DaySeries)
