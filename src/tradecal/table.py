"""The calendar as a table, one row per day, for engines that join rather
than call (SQL engines, data frames): T+n is a join on `trading_rank`.

Every column is the answer of the package's own call on that day, so the
table and the calls agree; days outside the stored years are answered as
the calls answer them, with their warning issued once.
"""

from __future__ import annotations

import importlib
import warnings
from datetime import date, datetime, timedelta, timezone
from typing import Any, Iterable

from . import days, expiries, facts, hours, provisional, settlement
from ._columns import numpy_module

__all__ = ["calendar_table"]

LIBRARIES = ("arrow", "pandas", "polars")


def calendar_table(start: Any, end: Any, *, products: Iterable[str] = (), library: str = "arrow") -> Any:
    """One row per day from `start` to `end`, both included: `day`,
    `weekday` (0 Monday to 6 Sunday), `is_trading`, `trading_rank` (the
    trading days from the first row up to and including the day; a day that
    does not trade carries the previous trading day's), `next_trading_day`
    and `previous_trading_day` (strictly after and before), `is_clearing_day`,
    `clearing_rank` (as `trading_rank`, of clearing days), `settlement_t1`
    (T+1 of a trading day, null on a day that does not trade),
    `holiday_name` (the shipped name of a day that does not trade, else
    null), `session_kind` (of the cash market, as `hours.hours` names it),
    `open_utc` and `close_utc` (its normal market, as UTC timestamps),
    `provisional` (the day's class, see `days.provisional`), and one
    `next_expiry_<PRODUCT>` column per product asked for.  A pyarrow Table
    (`library="arrow"`), a pandas or a polars DataFrame."""
    if library not in LIBRARIES:
        raise ValueError(f"library must be one of {', '.join(LIBRARIES)}, not {library!r}")
    first, last = hours.day_given(start), hours.day_given(end)
    np = numpy_module()
    day = np.arange(first, last + timedelta(days=1), dtype="M8[D]")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        trading = days.is_trading(day)
        clearing = settlement.is_clearing_day(day)
        one_day = np.timedelta64(1, "D")
        columns: dict[str, Any] = {
            "day": day,
            "weekday": (day.view("i8") - 4) % 7,  # 1970-01-01 was a Thursday
            "is_trading": trading,
            "trading_rank": np.cumsum(trading),
            "next_trading_day": days.roll(day + one_day, "next"),
            "previous_trading_day": days.roll(day - one_day, "prev"),
            "is_clearing_day": clearing,
            "clearing_rank": np.cumsum(clearing),
            "settlement_t1": settlement.settlement_date(day, 1, roll="missing"),
        }
        listed = [d.astype(date) for d in day]
        columns["holiday_name"] = [None if t else facts.holiday_name(d) for d, t in zip(listed, trading.tolist())]
        sessions = [hours.hours(d) for d in listed]
        columns["session_kind"] = [s.kind for s in sessions]
        windows = [_normal_window(s) for s in sessions]
        columns["open_utc"] = [w and w[0] for w in windows]
        columns["close_utc"] = [w and w[1] for w in windows]
        columns["provisional"] = list(days.provisional(day))
        for product in products:
            columns[f"next_expiry_{product}"] = expiries.next_expiry(day, product)
    seen = set()
    for w in caught:
        if (w.category, str(w.message)) not in seen:
            seen.add((w.category, str(w.message)))
            provisional.warn(w.message if isinstance(w.message, Warning) else w.category(w.message))
    return _in_library(columns, library)


def _normal_window(day_hours: hours.Hours) -> tuple[datetime, datetime] | None:
    """The first start and the last end of the day's normal market, in UTC."""
    normal = [p for p in day_hours.phases if p.name == hours.NORMAL]
    start, end = (normal[0].start, normal[-1].end) if normal else (None, None)
    if start is None or end is None:  # no market, or hours no source gives
        return None
    return start.astimezone(timezone.utc), end.astimezone(timezone.utc)


def _in_library(columns: dict[str, Any], library: str) -> Any:
    pa = importlib.import_module("pyarrow")

    types = {"holiday_name": pa.string(), "session_kind": pa.string(), "provisional": pa.string(),
             "open_utc": pa.timestamp("us", "UTC"), "close_utc": pa.timestamp("us", "UTC")}
    # from_pandas: numpy's NaT is a null
    table = pa.table({name: pa.array(values, types.get(name), from_pandas=True) for name, values in columns.items()})
    table = table.set_column(0, "day", table["day"].cast(pa.date32()))
    if library == "pandas":
        return table.to_pandas()
    if library == "polars":
        return importlib.import_module("polars").from_arrow(table)
    return table
