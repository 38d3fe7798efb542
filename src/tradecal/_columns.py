"""Columns of dates as the trading-day kernels read them: the intake that
every column-answering module of the package shares (`tradecal.days` and
the modules beside it), and the answers put back in the caller's shape.

numpy is imported only when an array is passed; pandas never (a pandas
object is recognised only when pandas is already imported).
"""

from __future__ import annotations

import math
import sys
from array import array
from datetime import date, datetime, timedelta
from typing import Any, Optional, Sequence

from .facts import INDIA

NAT = -(2**63)
EPOCH = date(1970, 1, 1).toordinal()
# India time's offset as a share of a day: 330 of its 1440 minutes.
_INDIA_SHARE = (INDIA.utcoffset(None) // timedelta(minutes=1), 24 * 60)
_TICKS_PER_DAY = {
    "D": 1, "h": 24, "m": 1440, "s": 86_400, "ms": 86_400_000, "us": 86_400_000_000, "ns": 86_400_000_000_000,
}
_DATE_FORMAT = "%d-%m-%Y"


def numpy_module() -> Any:
    try:
        import numpy
    except ImportError as error:
        raise ImportError("tradecal.days needs numpy for array input: pip install numpy") from error
    return numpy


def loaded(name: str) -> Any:
    """A module the caller has imported, else None (never imported here)."""
    return sys.modules.get(name)


_FORMS = ("scalar", "list", "numpy", "pandas")


class Column:
    """Values as the kernel reads them: int64 ticks in `raw` (NaT the lowest
    int64), the day of each floor((tick + shift) / ticks) days after
    1970-01-01; one value stands for every row.  `form` is the shape the
    answer takes: scalar, list, numpy (`shape`) or pandas (`source`'s index)."""

    def __init__(self, raw: Any, ticks: int, shift: int, form: str, given: Sequence[Any],
                 shape: tuple[int, ...] = (), source: Any = None):
        self.raw, self.ticks, self.shift = raw, ticks, shift
        self.form, self.values, self.shape, self.source = form, given, shape, source

    @property
    def size(self) -> int:
        return len(self.raw)

    def _row(self, row: int) -> int:
        return row if self.size > 1 else 0

    def given(self, row: int) -> Any:
        return self.values[self._row(row)]

    def without_day(self, row: int) -> bool:
        """NaT, or a value outside the years 1-9999."""
        value = int(self.raw[self._row(row)])
        return value == NAT or not 1 <= (value + self.shift) // self.ticks + EPOCH <= LAST_DAY

    def new_output(self, kind: type) -> Any:
        if self.form in ("scalar", "list"):
            return array("b" if kind is bool else "q", bytes((1 if kind is bool else 8) * self.size))
        np = numpy_module()
        return np.empty(self.size, dtype=bool if kind is bool else np.int64)

    def answer(self, out: Any, kind: type, lead: Optional["Column"] = None) -> Any:
        """The kernel's answers in the shape of `lead` (this column unless
        told), dates in the scalar type of this column's values."""
        lead = lead or self
        if lead.form in ("scalar", "list"):
            if kind is bool:
                made: list[Any] = [bool(v) for v in out]
            elif kind is int:
                made = list(out)
            else:
                made = [None if v == NAT else datetime.fromordinal(v + EPOCH) for v in out]
            if lead.form == "list":
                return made
            return _scalar_like(self.values[0], made[0]) if kind is date else made[0]
        np = numpy_module()
        if kind is date:
            out = out.view("M8[D]")
            if lead.form == "pandas":
                out = out.astype(f"M8[{_pandas_unit(self, out, np)}]")
        if lead.form == "numpy":
            return out.reshape(lead.shape)
        pd = loaded("pandas")
        if isinstance(lead.source, pd.Series):
            return pd.Series(out, index=lead.source.index, name=lead.source.name)
        return pd.Index(out, name=lead.source.name)


LAST_DAY = date.max.toordinal()


def _pandas_unit(column: Column, days: Any, np: Any) -> str:
    """The unit of pandas date answers: the dates' own, unless they are
    nanoseconds that cannot hold an answer."""
    dtype = getattr(column.source, "dtype", None)
    unit = getattr(dtype, "unit", None) or (np.datetime_data(dtype)[0] if getattr(dtype, "kind", "") == "M" else "us")
    if unit not in ("s", "ms", "us", "ns"):
        unit = "us"
    valid = days[~np.isnat(days)]
    if unit == "ns" and valid.size and (valid.min() < np.datetime64("1678-01-01")
                                        or valid.max() > np.datetime64("2262-04-10")):
        unit = "us"
    return unit


def lead_of(*columns: Column) -> Column:
    """The column whose shape the answer takes: of the columns with a value
    for every row, the one of the fullest form (the first on a tie)."""
    rows = max(c.size for c in columns)
    return max((c for c in columns if c.size == rows), key=lambda c: _FORMS.index(c.form))


def _is_nat(value: Any) -> bool:
    pd = loaded("pandas")
    if pd is not None and (value is pd.NaT or value is pd.NA):
        return True
    np = loaded("numpy")
    return np is not None and isinstance(value, np.datetime64) and bool(np.isnat(value))


def _scalar_like(given: Any, day: Optional[datetime]) -> Any:
    """An answer day in the scalar type of the question: datetime64[D] for a
    datetime64, Timestamp for a Timestamp, else datetime; NaT for NaT."""
    np, pd = loaded("numpy"), loaded("pandas")
    if np is not None and isinstance(given, np.datetime64):
        return np.datetime64("NaT", "D") if day is None else np.datetime64(day.date(), "D")
    if pd is not None and (isinstance(given, pd.Timestamp) or given is pd.NaT):
        return pd.NaT if day is None else pd.Timestamp(day)
    return day


def _day_number(value: Any) -> int:
    """Days after 1970-01-01 of one value; NaT (the lowest int64) for a missing one."""
    if value is None or (isinstance(value, float) and math.isnan(value)) or _is_nat(value):
        return NAT
    if isinstance(value, str):
        try:
            parsed = datetime.strptime(value, _DATE_FORMAT)
        except ValueError as error:
            raise ValueError(f"{value!r} is not a date (dd-mm-yyyy)") from error
        return parsed.toordinal() - EPOCH
    if isinstance(value, datetime):
        if value.utcoffset() is not None:
            value = value.astimezone(INDIA)
        return value.toordinal() - EPOCH
    if isinstance(value, date):
        return value.toordinal() - EPOCH
    np = loaded("numpy")
    if np is not None and isinstance(value, np.datetime64):
        days = np.asarray(value).reshape(1).astype("M8[D]").view(np.int64)[0]
        return int(days)
    raise TypeError(f"{value!r} is not a date (a dd-mm-yyyy text, date, datetime or datetime64)")


def _from_values(values: Sequence[Any], form: str, shape: tuple[int, ...] = (), source: Any = None) -> Column:
    raw = array("q", [_day_number(v) for v in values])
    if form in ("numpy", "pandas"):
        raw = numpy_module().frombuffer(raw, dtype="int64")
    return Column(raw, 1, 0, form, values, shape, source)


def _from_datetime64(values: Any, form: str, source: Any = None, india: bool = False) -> Column:
    """A datetime64 array in its own ticks where they divide a day, else in
    its days as numpy reckons them (floor).  `india`: the values are UTC
    instants to be counted in India time."""
    np = numpy_module()
    unit, per = np.datetime_data(values.dtype)
    ticks = _TICKS_PER_DAY.get(unit, 0)
    share, whole = _INDIA_SHARE if india else (0, 1)
    if ticks and ticks % per == 0 and ticks // per * share % whole == 0:
        ticks //= per
        raw = values
    elif india:
        raw, ticks = values.astype("M8[s]"), _TICKS_PER_DAY["s"]
    else:
        raw, ticks = values.astype("M8[D]"), 1
    raw = np.ascontiguousarray(raw.reshape(-1)).view(np.int64)
    given = source.array if form == "pandas" else values.reshape(-1)
    return Column(raw, ticks, ticks * share // whole, form, given, values.shape, source)


def column_of(dates: Any) -> Column:
    pd = loaded("pandas")
    if pd is not None and isinstance(dates, (pd.Series, pd.Index)):
        if isinstance(dates.dtype, pd.DatetimeTZDtype):
            utc = pd.DatetimeIndex(dates).tz_convert("UTC").tz_localize(None).to_numpy()
            return _from_datetime64(utc, "pandas", dates, india=True)
        if dates.dtype.kind == "M":
            return _from_datetime64(dates.to_numpy(), "pandas", dates)
        return _from_values(dates.tolist(), "pandas", (len(dates),), dates)
    np = loaded("numpy")
    if np is not None and isinstance(dates, np.ndarray):
        if dates.dtype.kind == "M":
            return _from_datetime64(dates, "numpy")
        return _from_values(dates.reshape(-1).tolist(), "numpy", dates.shape)
    if isinstance(dates, (list, tuple)):
        return _from_values(list(dates), "list")
    if hasattr(dates, "__array__") and not (np is not None and isinstance(dates, np.generic)):
        return column_of(numpy_module().asarray(dates))
    return _from_values([dates], "scalar")


def steps_of(n: Any) -> Column:
    """`n` as a column of trading-day steps."""
    def bad() -> TypeError:
        return TypeError(f"n must be an integer or an array of integers, not {n!r}")

    if isinstance(n, bool):
        raise bad()
    if isinstance(n, int):
        return Column(array("q", [n]), 1, 0, "scalar", [n])
    if isinstance(n, (list, tuple)) and all(isinstance(v, int) and not isinstance(v, bool) for v in n):
        return Column(array("q", n), 1, 0, "list", list(n))
    np = numpy_module()
    pd = loaded("pandas")
    steps = np.asarray(n)
    if steps.dtype.kind not in "iu":
        raise bad()
    raw = np.ascontiguousarray(steps.reshape(-1), dtype=np.int64)
    if pd is not None and isinstance(n, (pd.Series, pd.Index)):
        return Column(raw, 1, 0, "pandas", n.array, steps.shape, n)
    if steps.ndim == 0:
        return Column(raw, 1, 0, "scalar", [n])
    return Column(raw, 1, 0, "numpy", raw, steps.shape)


def aligned(first: Column, second: Column) -> tuple[Column, Column]:
    """Two columns the kernel can read row by row: of one length, or one of
    them a single value; numpy arrays broadcast as numpy broadcasts them."""
    if first.size == second.size or 1 in (first.size, second.size):
        if first.form == second.form == "numpy" and first.shape != second.shape and first.size == second.size:
            return _broadcast(first, second)
        return first, second
    if first.form == second.form == "numpy":
        return _broadcast(first, second)
    raise ValueError(f"columns of different lengths: {first.size} and {second.size}")


def _broadcast(first: Column, second: Column) -> tuple[Column, Column]:
    np = numpy_module()
    shape = np.broadcast_shapes(first.shape, second.shape)

    def widened(c: Column) -> Column:
        raw = np.ascontiguousarray(np.broadcast_to(np.asarray(c.raw).reshape(c.shape), shape)).reshape(-1)
        given = np.broadcast_to(np.asarray(c.values).reshape(c.shape), shape).reshape(-1)
        return Column(raw, c.ticks, c.shift, "numpy", given, shape)

    return widened(first), widened(second)


# ---- instants ------------------------------------------------------------------------

_SECONDS_PER_DAY = 86_400


def _second_number(value: Any) -> int:
    """Seconds after 1970-01-01 00:00 India time of one instant (a naive one
    read as India time; a day or a date text at its midnight), floored; NaT
    for a missing one."""
    if isinstance(value, datetime):
        if value.utcoffset() is not None:
            value = value.astimezone(INDIA)
        return ((value.toordinal() - EPOCH) * _SECONDS_PER_DAY
                + value.hour * 3600 + value.minute * 60 + value.second)
    np = loaded("numpy")
    if np is not None and isinstance(value, np.datetime64) and not np.isnat(value):
        return int(np.asarray(value).reshape(1).astype("M8[s]").view(np.int64)[0])
    day = _day_number(value)
    return NAT if day == NAT else day * _SECONDS_PER_DAY


def instants_of(values: Any) -> Column:
    """`column_of` for instants: the same intake, with each value's time of
    day kept (a naive value read as India time).  Columns of datetime64
    values keep it in their ticks already; values read one by one (Python
    objects) are read again to the second (86,400 ticks a day)."""
    column = column_of(values)
    if not isinstance(column.values, list):
        return column
    raw: Any = array("q", [_second_number(v) for v in column.values])
    if column.form in ("numpy", "pandas"):
        raw = numpy_module().frombuffer(raw, dtype="int64")
    return Column(raw, _SECONDS_PER_DAY, 0, column.form, column.values, column.shape, column.source)


def answer_or_missing(column: Column, out: Any, missing: Any) -> Any:
    """Boolean answers of which those where `missing` is set are not known,
    in the column's shape: None in a list (or for a scalar), a masked array
    for numpy, the nullable "boolean" dtype for pandas."""
    if column.form in ("scalar", "list"):
        made = [None if m else bool(v) for v, m in zip(out, missing)]
        return made if column.form == "list" else made[0]
    np = numpy_module()
    if column.form == "numpy":
        return np.ma.MaskedArray(out.reshape(column.shape), mask=missing.reshape(column.shape))
    pd = loaded("pandas")
    answers = pd.arrays.BooleanArray(out, missing)
    if isinstance(column.source, pd.Series):
        return pd.Series(answers, index=column.source.index, name=column.source.name)
    return pd.Index(answers, name=column.source.name)
