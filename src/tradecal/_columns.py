"""Columns of dates as the trading-day kernels read them: the intake that
every column-answering module of the package shares (`tradecal.days` and
the modules beside it), and the answers put back in the caller's shape.

A column comes in as a list, a numpy array (any unit, byte order and
stride; a masked array keeps its mask), a pandas Series or Index, or any
object offering the Arrow PyCapsule interface (`__arrow_c_stream__` or
`__arrow_c_array__`: pyarrow arrays, polars Series, pandas columns of Arrow
types), which the kernels read in place through the Arrow C data
interface.  An answer goes back in the caller's library.

numpy is imported only when an array is passed; pandas, pyarrow and polars
never (each is used only for its own objects, so it is already imported).
"""

from __future__ import annotations

import importlib
import math
import re
import sys
from array import array
from datetime import date, datetime, timedelta
from typing import Any, Optional, Sequence

from . import _native
from .facts import INDIA

NAT = -(2**63)
EPOCH = date(1970, 1, 1).toordinal()
# India time's offset as a share of a day: 330 of its 1440 minutes.
_INDIA_SHARE = (INDIA.utcoffset(None) // timedelta(minutes=1), 24 * 60)
_TICKS_PER_DAY = {
    "D": 1, "h": 24, "m": 1440, "s": 86_400, "ms": 86_400_000, "us": 86_400_000_000, "ns": 86_400_000_000_000,
    "ps": 86_400_000_000_000_000,
}
# Finer than an int64 can count a day in: read in picoseconds (numpy floors).
_FINER = ("fs", "as")
_ISO = re.compile(r"\d{4}-\d{2}-\d{2}")
# Arrow's temporal formats: date32 (days), date64 (ms), timestamp[unit] with its zone after the colon.
_ARROW_UNITS = {"tdD": "D", "tdm": "ms", "tss": "s", "tsm": "ms", "tsu": "us", "tsn": "ns"}
_ARROW_TEXT = ("u", "U", "vu")
_SECONDS_PER_DAY = 86_400
_CHUNK = 1 << 20  # rows converted at a time where an answer is converted in place


def numpy_module() -> Any:
    try:
        import numpy
    except ImportError as error:
        raise ImportError("tradecal.days needs numpy for array input: pip install numpy") from error
    return numpy


def loaded(name: str) -> Any:
    """A module the caller has imported, else None (never imported here).
    One another thread is still importing is waited for, not used half made
    (a polars query calls in from its threads while numpy may be loading)."""
    module = sys.modules.get(name)
    if module is not None and getattr(getattr(module, "__spec__", None), "_initializing", False):
        return importlib.import_module(name)
    return module


_FORMS = ("scalar", "list", "numpy", "pandas", "arrow")


class Column:
    """Values as the kernel reads them: int64 ticks in `raw` (NaT the lowest
    int64; a buffer, or the handle of an Arrow column), the day of each
    floor((tick + shift) / ticks) days after 1970-01-01; one value stands for
    every row.  `form` is the shape the answer takes: scalar, list, numpy
    (`shape`), pandas (`source`'s index) or arrow (`source`'s library).
    `mask`: the rows of a masked array that are masked (read as NaT)."""

    def __init__(self, raw: Any, ticks: int, shift: int, form: str, given: Sequence[Any],
                 shape: tuple[int, ...] = (), source: Any = None, size: Optional[int] = None, mask: Any = None):
        self.raw, self.ticks, self.shift = raw, ticks, shift
        self.form, self.values, self.shape, self.source = form, given, shape, source
        self.size = len(raw) if size is None else size
        self.mask = mask

    def _row(self, row: int) -> int:
        return row if self.size > 1 else 0

    def given(self, row: int) -> Any:
        return self.values[self._row(row)]

    def value(self, row: int) -> int:
        if self.form == "arrow" and not hasattr(self.raw, "__getitem__"):  # an Arrow column's handle
            return _native.arrow_value(self.raw, self._row(row))
        return int(self.raw[self._row(row)])

    def without_day(self, row: int) -> bool:
        """NaT, or a value outside the years 1-9999."""
        value = self.value(row)
        return value == NAT or not 1 <= (value + self.shift) // self.ticks + EPOCH <= LAST_DAY

    def null_rows(self) -> Any:
        """Where no value stands (NaT, a null, a masked row): a list of
        truths for a list or a scalar, else a numpy array of them."""
        if self.form in ("scalar", "list"):
            return [v == NAT for v in self.raw]
        np = numpy_module()
        if hasattr(self.raw, "__getitem__"):
            nulls = np.asarray(self.raw) == NAT
        else:
            nulls = _arrow_nulls(self.source, self.raw, self.size, np)
        return nulls if self.mask is None else nulls | self.mask

    def days(self) -> list[Optional[int]]:
        """The ordinal of each row's day; None for NaT and a value outside the years 1-9999."""
        np = loaded("numpy")
        if np is not None and isinstance(self.raw, np.ndarray):
            raw = self.raw.astype(np.int64)
            known = raw != NAT
            days = np.floor_divide(np.where(known, raw, 0) + self.shift, self.ticks) + EPOCH
            known &= (days >= 1) & (days <= LAST_DAY)
            return [int(d) if k else None for d, k in zip(days.tolist(), known.tolist())]
        return [None if self.without_day(row) else (self.value(row) + self.shift) // self.ticks + EPOCH
                for row in range(self.size)]

    def new_output(self, kind: type) -> Any:
        if self.form in ("scalar", "list"):
            return array("b" if kind is bool else "q", bytes((1 if kind is bool else 8) * self.size))
        if self.form == "arrow":
            return _native.arrow_answer("b" if kind is bool else "l" if kind is int else "tdD", self.size)
        np = numpy_module()
        return np.empty(self.size, dtype=bool if kind is bool else np.int64)

    def answer(self, out: Any, kind: type, lead: Optional["Column"] = None, report: Any = None) -> Any:
        """The kernel's answers in the shape of `lead` (this column unless
        told), dates in the scalar type of this column's values.  `report`:
        the kernel's, whose first and last answered days pick pandas' unit.
        A count of NaT is a null: None in a list, masked in numpy, <NA> in
        pandas' nullable Int64 (every count of pandas', whatever its values)."""
        lead = lead or self
        if lead.form in ("scalar", "list"):
            if kind is bool:
                made: list[Any] = [bool(v) for v in out]
            elif kind is int:
                made = [None if v == NAT else v for v in out]
            else:
                made = [None if v == NAT else datetime.fromordinal(v + EPOCH) for v in out]
            if lead.form == "list":
                return made
            return _scalar_like(self.values[0], made[0]) if kind is date else made[0]
        if lead.form == "arrow":
            return _in_library(lead.source, ArrowAnswer(out))
        np = numpy_module()
        if kind is int:
            return _counts(out, lead, np)
        if kind is date:
            if lead.form == "pandas":
                unit = _pandas_unit(self)
                if unit == "ns":
                    _within_ns(out, lead, report, np)
                _in_place_times(out, _TICKS_PER_DAY[unit], np)
                out = out.view(f"M8[{unit}]")
            else:
                out = out.view("M8[D]")
        if lead.form == "numpy":
            return out.reshape(lead.shape)
        return pandas_like(lead.source, out, copy=False)


LAST_DAY = date.max.toordinal()


def _arrow_nulls(source: Any, handle: Any, size: int, np: Any) -> Any:
    """The null rows of an Arrow column, from its own library where it has one."""
    pd, pa, pl = loaded("pandas"), loaded("pyarrow"), loaded("polars")
    if pd is not None and isinstance(source, (pd.Series, pd.Index)):
        return np.asarray(source.isna(), dtype=bool)
    if pl is not None and isinstance(source, pl.Series):
        return source.is_null().to_numpy()
    if pa is not None and isinstance(source, (pa.Array, pa.ChunkedArray)):
        return source.is_null().to_numpy(zero_copy_only=False)
    return np.fromiter((_native.arrow_value(handle, row) == NAT for row in range(size)), dtype=bool, count=size)


def _counts(out: Any, lead: Column, np: Any) -> Any:
    """Counts in the numpy or pandas shape of `lead`, NaT a null."""
    nulls = out == NAT
    if lead.form == "numpy":
        out = out.reshape(lead.shape)
        return np.ma.MaskedArray(out, mask=nulls.reshape(lead.shape)) if nulls.any() else out
    pd = loaded("pandas")
    return pandas_like(lead.source, pd.arrays.IntegerArray(out, nulls), copy=False)


class ArrowAnswer:
    """An answer column offering the Arrow PyCapsule interface, for a
    library of the caller's choosing to take over (`pyarrow.array(answer)`,
    `polars.Series(answer)`): booleans, int64 counts or date32 days."""

    def __init__(self, handle: Any):
        self._handle = handle

    def __arrow_c_array__(self, requested_schema: Any = None) -> tuple[Any, Any]:
        return _native.arrow_export(self._handle)


def pandas_like(source: Any, values: Any, **options: Any) -> Any:
    """`values` as the pandas kind of `source`: a Series with its index and
    name, else an Index with its name."""
    pd = loaded("pandas")
    if isinstance(source, pd.Series):
        return pd.Series(values, index=source.index, name=source.name, **options)
    return pd.Index(values, name=source.name, **options)


def _in_library(source: Any, answer: ArrowAnswer) -> Any:
    """The answer as an object of the library the question came from."""
    pd, pa, pl = loaded("pandas"), loaded("pyarrow"), loaded("polars")
    if pd is not None and isinstance(source, (pd.Series, pd.Index)):
        made = pd.arrays.ArrowExtensionArray(pa.array(answer))
        return pandas_like(source, made, copy=False)
    if pl is not None and isinstance(source, pl.Series):
        return pl.Series(answer).alias(source.name)
    if pa is not None and isinstance(source, pa.ChunkedArray):
        return pa.chunked_array([pa.array(answer)])
    if pa is not None and isinstance(source, pa.Array):
        return pa.array(answer)
    return answer


def _in_place_times(out: Any, factor: int, np: Any) -> None:
    """Multiplies the int64 days of `out` by `factor` in place, NaT kept, a
    chunk at a time (no copy of the whole column)."""
    if factor == 1:
        return
    for begin in range(0, out.size, _CHUNK):
        part = out[begin:begin + _CHUNK]
        np.multiply(part, factor, out=part, where=part != NAT)


def _pandas_unit(column: Column) -> str:
    """The unit of pandas date answers: the dates' own whatever their values
    (microseconds for dates of no unit), so that every part of a column
    answers in one type."""
    dtype = getattr(column.source, "dtype", None)
    unit = getattr(dtype, "unit", None) or (_datetime_unit(dtype) if getattr(dtype, "kind", "") == "M" else "us")
    return str(unit) if unit in ("s", "ms", "us", "ns") else "us"


# The days whose midnights datetime64[ns] holds.
_NS_FIRST = date(1677, 9, 22).toordinal() - EPOCH
_NS_LAST = date(2262, 4, 11).toordinal() - EPOCH


def _within_ns(out: Any, lead: Column, report: Any, np: Any) -> None:
    """Refuses answer days (int64 days, NaT kept) that datetime64[ns] cannot
    hold, naming the first row (its label) that has one."""
    earliest, latest = report if report is not None else (None, None)
    if earliest is not None and latest is not None and _NS_FIRST <= earliest and latest <= _NS_LAST:
        return
    beyond = (out != NAT) & ((out < _NS_FIRST) | (out > _NS_LAST))
    if not beyond.any():
        return
    row = int(beyond.argmax())
    pd = loaded("pandas")
    label = lead.source.index[row] if isinstance(lead.source, pd.Series) else row
    day = date.fromordinal(int(out[row]) + EPOCH)
    raise OverflowError(f"row {label!r}: the answer {day.isoformat()} lies outside the days datetime64[ns] holds "
                        "(1677-09-22 to 2262-04-11)")


def _datetime_unit(dtype: Any) -> str:
    return str(numpy_module().datetime_data(dtype)[0])


def rows_of(*columns: Column) -> int:
    """The rows of an answer: the length of every column that is not a single
    value (1 when all are), as numpy broadcasts a length of 1."""
    sizes = {c.size for c in columns} - {1}
    if len(sizes) > 1:
        first, second = sorted(sizes)[:2]
        raise ValueError(f"columns of different lengths: {first} and {second}")
    return sizes.pop() if sizes else 1


def lead_of(*columns: Column) -> Column:
    """The column whose shape the answer takes: of the columns with a value
    for every row, the one of the fullest form (the first on a tie)."""
    rows = rows_of(*columns)
    return max((c for c in columns if c.size == rows), key=lambda c: _FORMS.index(c.form))


def masked(answer: Any, *columns: Column) -> Any:
    """A numpy answer masked where any of the columns is masked."""
    masks = [c for c in columns if c.mask is not None]
    np = loaded("numpy")
    if not masks or np is None or not isinstance(answer, np.ndarray):
        return answer
    mask = np.zeros(answer.shape, dtype=bool)
    for c in masks:
        mask |= np.broadcast_to(c.mask.reshape(c.shape), answer.shape) if c.size > 1 else bool(c.mask.reshape(-1)[0])
    return np.ma.MaskedArray(answer, mask=mask)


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


def day_of_text(text: str) -> date:
    """The day a text names: dd-mm-yyyy (day and month of one or two digits,
    as the core reads it), or ISO 8601 (2024-03-08, or an instant such as
    2024-03-08T10:30:00+05:30, whose day is counted in India time)."""
    try:
        if _ISO.match(text):
            instant = datetime.fromisoformat(text)
            if instant.utcoffset() is not None:
                instant = instant.astimezone(INDIA)
            return instant.date()
        return datetime.strptime(text, _native.DATE_FORMAT).date()
    except ValueError as error:
        raise ValueError(f"{text!r} is not a date (dd-mm-yyyy or yyyy-mm-dd)") from error


def _day_number(value: Any) -> int:
    """Days after 1970-01-01 of one value; NaT (the lowest int64) for a missing one."""
    if value is None or (isinstance(value, float) and math.isnan(value)) or _is_nat(value):
        return NAT
    if isinstance(value, str):
        return day_of_text(value).toordinal() - EPOCH
    if isinstance(value, datetime):
        instant: datetime = value.astimezone(INDIA) if value.utcoffset() is not None else value
        return instant.toordinal() - EPOCH
    if isinstance(value, date):
        return value.toordinal() - EPOCH
    np = loaded("numpy")
    if np is not None and isinstance(value, np.datetime64):
        return _from_datetime64(np.asarray(value).reshape(1), "numpy").raw_days()[0]
    raise TypeError(f"{value!r} is not a date (a dd-mm-yyyy or yyyy-mm-dd text, date, datetime or datetime64)")


def _from_values(values: Sequence[Any], form: str, shape: tuple[int, ...] = (), source: Any = None) -> Column:
    raw = array("q", [_day_number(v) for v in values])
    if form in ("numpy", "pandas"):
        raw = numpy_module().frombuffer(raw, dtype="int64")
    return Column(raw, 1, 0, form, values, shape, source, len(raw))


class _Days(Column):
    """A column read from a datetime64 array."""

    def raw_days(self) -> list[int]:
        return [NAT if v == NAT else (v + self.shift) // self.ticks for v in map(int, self.raw)]


def _from_datetime64(values: Any, form: str, source: Any = None, india: bool = False) -> _Days:
    """A datetime64 array in its own ticks where they divide a day, else in
    its days as numpy reckons them (floor), read in place in either byte
    order and any stride.  `india`: the values are UTC instants to be
    counted in India time."""
    np = numpy_module()
    unit, per = np.datetime_data(values.dtype)
    try:
        if unit in _FINER:
            values = values.astype("M8[ps]")
            unit, per = "ps", 1
        ticks = _TICKS_PER_DAY.get(unit, 0)
        share, whole = _INDIA_SHARE if india else (0, 1)
        if ticks and ticks % per == 0 and ticks // per * share % whole == 0:
            ticks //= per
            raw = values
        else:
            coarse = "M8[s]" if india else "M8[D]"
            _within_years(values, coarse, np)
            raw, ticks = values.astype(coarse), _TICKS_PER_DAY[coarse[3:-1]]
    except (OverflowError, ValueError) as error:
        raise ValueError(f"datetime64[{per if per > 1 else ''}{unit}] values cannot be read as days: {error}") from None
    flat = raw.reshape(-1)
    raw = flat.view(np.dtype(np.int64).newbyteorder(flat.dtype.byteorder))
    given = source.array if form == "pandas" else values.reshape(-1)
    return _Days(raw, ticks, ticks * share // whole, form, given, values.shape, source, raw.size)


def _within_years(values: Any, unit: Any, np: Any) -> None:
    """Refuses values outside the years 1-9999 before numpy converts them to
    `unit`, as its conversion wraps around silently."""
    ints = values.reshape(-1).view(np.dtype(np.int64).newbyteorder(values.dtype.byteorder))
    bounds = np.array(["0001-01-01", "9999-12-31"], unit).astype(values.dtype.newbyteorder("="))
    lo, hi = bounds.view(np.int64)
    outside = (ints != NAT) & ((ints < lo - 1) | (ints > hi + 1))
    if outside.any():
        unit, per = np.datetime_data(values.dtype)
        raise ValueError(f"datetime64[{per if per > 1 else ''}{unit}] value {ints[outside.argmax()]} "
                         "lies outside the years 1-9999")


class _ArrowValues(Sequence[Any]):
    """The values of an Arrow column as an error names them."""

    def __init__(self, handle: Any, format: str, size: int):
        self.handle, self.format, self.size = handle, format, size

    def __len__(self) -> int:
        return self.size

    def __getitem__(self, row: Any) -> Any:
        value = _native.arrow_value(self.handle, row)
        return _Named("null" if value == NAT else arrow_text(value, self.format))


_UNIT_WORDS = {"D": "days", "s": "seconds", "ms": "milliseconds", "us": "microseconds", "ns": "nanoseconds"}


def arrow_text(value: int, format: str) -> str:
    """A value of an Arrow date or timestamp column as its reader would write
    it: the day (and time of day) it stands for, or its count of units when
    that lies outside the years 1-9999."""
    unit = _ARROW_UNITS[format[:3]]
    per_second = _TICKS_PER_DAY[unit] // _SECONDS_PER_DAY if unit != "D" else 0
    days, rest = divmod(value, _TICKS_PER_DAY[unit])
    if not 1 <= days + EPOCH <= LAST_DAY:
        return f"{value} {_UNIT_WORDS[unit]} after 1970-01-01 ({arrow_type(format)})"
    text = date.fromordinal(days + EPOCH).isoformat()
    if format.startswith("ts") or rest:
        seconds, part = divmod(rest, per_second)
        text += f" {seconds // 3600:02}:{seconds // 60 % 60:02}:{seconds % 60:02}"
        if part:
            text += f".{part:0{len(str(per_second)) - 1}}"
        if format[4:]:
            text += " UTC"
    return text


_ARROW_TYPES = {
    "n": "null", "b": "bool", "c": "int8", "C": "uint8", "s": "int16", "S": "uint16", "i": "int32", "I": "uint32",
    "l": "int64", "L": "uint64", "e": "halffloat", "f": "float", "g": "double", "z": "binary", "Z": "large_binary",
    "vz": "binary_view", "u": "string", "U": "large_string", "vu": "string_view", "tdD": "date32", "tdm": "date64",
    "tts": "time32[s]", "ttm": "time32[ms]", "ttu": "time64[us]", "ttn": "time64[ns]", "tDs": "duration[s]",
    "tDm": "duration[ms]", "tDu": "duration[us]", "tDn": "duration[ns]", "tiM": "month_interval",
    "tiD": "day_time_interval", "tin": "month_day_nano_interval", "+l": "list", "+L": "large_list", "+s": "struct",
    "+m": "map", "+w": "fixed_size_list", "+ud": "dense_union", "+us": "sparse_union", "+r": "run_end_encoded",
}


def arrow_type(format: str) -> str:
    """The name pyarrow gives the type of an Arrow format string."""
    if format.startswith("ts") and len(format) >= 4:
        unit = {"s": "s", "m": "ms", "u": "us", "n": "ns"}.get(format[2], format[2])
        return f"timestamp[{unit}, tz={format[4:]}]" if format[4:] else f"timestamp[{unit}]"
    if format.startswith(("d:", "w:", "+w:")):
        return {"d": "decimal", "w": "fixed_size_binary", "+w": "fixed_size_list"}[format.split(":")[0]]
    return _ARROW_TYPES.get(format.split(":")[0], "of a kind that holds no dates")


class _Named(str):
    def __repr__(self) -> str:
        return str(self)


def _from_arrow(obj: Any, source: Any) -> Column:
    """A column offering the Arrow PyCapsule interface, read in place; text
    and dictionary-encoded columns are read a distinct value at a time."""
    stream = getattr(obj, "__arrow_c_stream__", None)
    handle, format, size = _native.arrow_column(stream() if stream is not None else obj.__arrow_c_array__())
    if handle is None:
        decoded = _decoded(source)
        if decoded is not None:
            return _from_arrow(decoded, source)
        distinct = _distinct(source)
        if distinct is not None:
            return _from_distinct(*distinct, "arrow", source)
        if format in _ARROW_TEXT or format == "n":
            values = _python_values(source)
            raw = array("q", [_day_number(v) for v in values])
            return Column(raw, 1, 0, "arrow", values, (len(raw),), source, len(raw))
        raise TypeError(f"an Arrow column of type {arrow_type(format)} holds no dates (date32, date64 or timestamp)")
    unit = _ARROW_UNITS[format[:3]]
    ticks = _TICKS_PER_DAY[unit]
    # An instant with a zone counts in India time, whatever its zone.
    zoned = format.startswith("ts") and format[4:] != ""
    share, whole = _INDIA_SHARE if zoned else (0, 1)
    return Column(handle, ticks, ticks * share // whole, "arrow", _ArrowValues(handle, format, size), (size,), source,
                  size)


def _decoded(source: Any) -> Any:
    """A dictionary-encoded pyarrow column of dates as its dates; else None."""
    pa = loaded("pyarrow")
    if pa is None or not isinstance(source, (pa.Array, pa.ChunkedArray)) or not pa.types.is_dictionary(source.type):
        return None
    if not pa.types.is_temporal(source.type.value_type):
        return None
    return source.cast(source.type.value_type)


def _distinct(source: Any) -> Optional[tuple[Any, list[Any]]]:
    """The codes (-1 for a null) and the distinct values of a column of text
    or of a dictionary (pandas, polars or pyarrow), so that each distinct
    value is read once; None for any other column."""
    np = numpy_module()
    pd, pa, pl = loaded("pandas"), loaded("pyarrow"), loaded("polars")
    if pd is not None and isinstance(source, (pd.Series, pd.Index)):
        return _factorized(source)
    if pl is not None and isinstance(source, pl.Series):
        if source.dtype in (pl.Categorical, pl.Enum) or isinstance(source.dtype, (pl.Categorical, pl.Enum)):
            source = source.cast(pl.String)
        if source.dtype != pl.String:
            return None
        uniques = source.drop_nulls().unique(maintain_order=True)
        codes = source.replace_strict(uniques, pl.int_range(uniques.len(), eager=True), default=None,
                                      return_dtype=pl.Int64)
        return codes.fill_null(-1).to_numpy(), uniques.to_list()
    if pa is not None and isinstance(source, (pa.Array, pa.ChunkedArray)):
        if pa.types.is_dictionary(source.type):
            source = source.cast(source.type.value_type)
        if not (pa.types.is_string(source.type) or pa.types.is_large_string(source.type)):
            return None
        uniques = pa.compute.unique(source.drop_null()) if hasattr(pa, "compute") else None
        if uniques is None:
            return None
        codes = pa.compute.index_in(source, value_set=uniques).fill_null(-1)
        return np.asarray(codes, dtype=np.int64), uniques.to_pylist()
    return None


def _factorized(source: Any) -> tuple[Any, list[Any]]:
    """The codes and distinct values of a pandas column, as pandas factorizes it."""
    codes, uniques = loaded("pandas").factorize(source)
    return numpy_module().asarray(codes, dtype="int64"), list(uniques)


def _from_distinct(codes: Any, uniques: list[Any], form: str, source: Any) -> Column:
    """A column read a distinct value at a time: a bad one is named with the
    first row that holds it."""
    np = numpy_module()
    found = []
    for k, value in enumerate(uniques):
        try:
            found.append(_day_number(value))
        except (TypeError, ValueError) as error:
            raise type(error)(f"row {int(np.argmax(codes == k))}: {error}") from None
    raw = np.append(np.array(found, dtype=np.int64), NAT)[codes]  # a code of -1 takes the NaT at the end
    return Column(raw, 1, 0, form, _Rows(source), (len(raw),), source, len(raw))


class _Rows(Sequence[Any]):
    """The values of a column as an error names them, taken one at a time."""

    def __init__(self, source: Any):
        self.source = source

    def __len__(self) -> int:
        return len(self.source)

    def __getitem__(self, row: Any) -> Any:
        return _python_values(self.source[row:row + 1])[0]


def _python_values(source: Any) -> list[Any]:
    for name in ("to_pylist", "to_list", "tolist"):
        method = getattr(source, name, None)
        if method is not None:
            return list(method())
    return list(source)


def column_of(dates: Any) -> Column:
    pd = loaded("pandas")
    if pd is not None and isinstance(dates, (pd.Series, pd.Index)):
        if isinstance(dates.dtype, pd.ArrowDtype):
            return _from_arrow(dates.array.__arrow_array__(), dates)
        if isinstance(dates.dtype, pd.DatetimeTZDtype):
            # The UTC instants pandas keeps, read in place.
            instants = dates.array.asi8
            ticks = _TICKS_PER_DAY[dates.dtype.unit]
            share, whole = _INDIA_SHARE
            return Column(instants, ticks, ticks * share // whole, "pandas", dates.array, (len(dates),), dates,
                          len(dates))
        if dates.dtype.kind == "M":
            return _from_datetime64(dates.to_numpy(), "pandas", dates)
        if dates.dtype == object or isinstance(dates.dtype, (pd.StringDtype, pd.CategoricalDtype)):
            return _from_distinct(*_factorized(dates), "pandas", dates)
        return _from_values(dates.tolist(), "pandas", (len(dates),), dates)
    np = loaded("numpy")
    if np is not None and isinstance(dates, np.ndarray):
        if isinstance(dates, np.ma.MaskedArray):
            return _from_masked(dates, np)
        if dates.dtype.kind == "M":
            return _from_datetime64(dates, "numpy")
        if dates.dtype.kind == "U":
            texts = dates.reshape(-1).tolist()
            index: dict[str, int] = {}
            codes = np.fromiter((index.setdefault(t, len(index)) for t in texts), np.int64, len(texts))
            column = _from_distinct(codes, list(index), "numpy", None)
            column.values, column.shape = texts, dates.shape
            return column
        return _from_values(dates.reshape(-1).tolist(), "numpy", dates.shape)
    if isinstance(dates, (list, tuple)):
        return _from_values(list(dates), "list")
    if hasattr(dates, "__arrow_c_stream__") or hasattr(dates, "__arrow_c_array__"):
        return _from_arrow(dates, dates)
    if hasattr(dates, "__array__") and not (np is not None and isinstance(dates, np.generic)):
        return column_of(numpy_module().asarray(dates))
    return _from_values([dates], "scalar")


def _from_masked(dates: Any, np: Any) -> Column:
    """A masked array's column: its masked rows read as NaT, the mask kept."""
    mask = np.ma.getmaskarray(dates).reshape(-1)
    missing = np.datetime64("NaT", np.datetime_data(dates.dtype)[0]) if dates.dtype.kind == "M" else None
    plain = dates.filled(missing) if mask.any() else dates.data
    column = column_of(np.asarray(plain) if dates.dtype.kind == "M" else plain.astype(object))
    column.mask = mask
    return column


def counted(column: Column, year: int = _native.FIRST_COVERED_YEAR) -> Column:
    """The column with its masked rows at 1 January of `year`, a year the
    answers know (a masked count is masked, never an error of NaT)."""
    if column.mask is None or not column.mask.any():
        return column
    np = numpy_module()
    day = date(year, 1, 1).toordinal() - EPOCH
    raw = np.where(column.mask, day * column.ticks - column.shift, column.raw)
    return Column(raw, column.ticks, column.shift, column.form, column.values, column.shape, column.source,
                  column.size, column.mask)


# The lowest int64 is NaT, a null count of steps: no count of steps reaches it.
_INT64 = (-(2**63) + 1, 2**63 - 1)


def _beyond(n: int) -> OverflowError:
    return OverflowError(f"no trading day within the years 1-9999 answers n={n}")


def steps_of(n: Any) -> Column:
    """`n` as a column of trading-day steps, a null (None, <NA>, a null of
    Arrow's) as NaT, which answers NaT."""
    def bad() -> TypeError:
        return TypeError(f"n must be an integer or an array of integers, not {n!r}")

    if n is None:
        return Column(array("q", [NAT]), 1, 0, "scalar", [n])
    if isinstance(n, bool):
        raise bad()
    if isinstance(n, int):
        if not _INT64[0] <= n <= _INT64[1]:
            raise _beyond(n)
        return Column(array("q", [n]), 1, 0, "scalar", [n])
    if isinstance(n, (list, tuple)) and all(v is None or isinstance(v, int) and not isinstance(v, bool) for v in n):
        for v in n:
            if v is not None and not _INT64[0] <= v <= _INT64[1]:
                raise _beyond(v)
        return Column(array("q", [NAT if v is None else v for v in n]), 1, 0, "list", list(n))
    np = numpy_module()
    if isinstance(n, np.ma.MaskedArray) and n.dtype.kind in "iu":
        column = steps_of(n.filled(1))
        column.mask = np.ma.getmaskarray(n).reshape(-1)
        column.raw = np.where(column.mask, NAT, column.raw)  # a masked step is null, whatever lies under it
        return column
    nullable = _nullable_steps(n, np)
    steps = np.asarray(n) if nullable is None else nullable
    if steps.dtype.kind not in "iu":
        raise bad()
    if steps.size and (steps.max() > _INT64[1] or steps.min() < _INT64[0] and nullable is None):
        raise _beyond(int(steps.max() if steps.max() > _INT64[1] else steps.min()))
    raw = np.ascontiguousarray(steps.reshape(-1), dtype=np.int64)
    pd = loaded("pandas")
    if pd is not None and isinstance(n, (pd.Series, pd.Index)):
        return Column(raw, 1, 0, "pandas", n.array, steps.shape, n)
    if nullable is not None:
        return Column(raw, 1, 0, "arrow", raw, steps.shape, n)
    if steps.ndim == 0:
        return Column(raw, 1, 0, "scalar", [n])
    return Column(raw, 1, 0, "numpy", raw, steps.shape)


def _nullable_steps(n: Any, np: Any) -> Any:
    """The int64 steps of a column of integers that may hold nulls (pandas'
    nullable and Arrow types, polars, pyarrow), nulls as NaT; None for any
    other object.  A step of the lowest int64 is refused, being NaT."""
    pd, pl, pa = loaded("pandas"), loaded("polars"), loaded("pyarrow")
    if pd is not None and isinstance(n, (pd.Series, pd.Index)):
        if isinstance(n.dtype, np.dtype) or not pd.api.types.is_integer_dtype(n.dtype):
            return None
        values = n.dropna()
    elif pl is not None and isinstance(n, pl.Series):
        if not n.dtype.is_integer():
            return np.asarray(n.to_list(), dtype=object)
        values = n.drop_nulls()
    elif pa is not None and isinstance(n, (pa.Array, pa.ChunkedArray)):
        if not pa.types.is_integer(n.type):
            return np.asarray(n.to_pylist(), dtype=object)
        values = np.asarray(n.drop_null())
    else:
        return None
    if len(values) and (int(values.min()) < _INT64[0] or int(values.max()) > _INT64[1]):
        low, high = int(values.min()), int(values.max())
        raise _beyond(high if high > _INT64[1] else low)
    if pl is not None and isinstance(n, pl.Series):
        return n.cast(pl.Int64).fill_null(NAT).to_numpy()
    if pa is not None and isinstance(n, (pa.Array, pa.ChunkedArray)):
        return n.cast(pa.int64()).fill_null(NAT).to_numpy()
    return n.to_numpy(dtype="int64", na_value=NAT)


def by_index(lead: Any, other: Any, name: str) -> Any:
    """`other` lined up with `lead` by index when both are pandas Series, as
    pandas arithmetic lines them up: the same labels in any order; other
    labels are a ValueError (no row is made up)."""
    pd = loaded("pandas")
    if pd is None or not isinstance(lead, pd.Series) or not isinstance(other, pd.Series):
        return other
    if other.index.equals(lead.index):
        return other
    if (len(other.index) == len(lead.index) and lead.index.is_unique and other.index.is_unique
            and other.index.isin(lead.index).all()):
        return other.reindex(lead.index)
    raise ValueError(f"the index of {name} does not match the index of the dates")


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
        mask = None if c.mask is None else np.broadcast_to(c.mask.reshape(c.shape), shape).reshape(-1)
        return Column(raw, c.ticks, c.shift, "numpy", given, shape, mask=mask)

    return widened(first), widened(second)


# ---- instants ------------------------------------------------------------------------


def _second_number(value: Any) -> int:
    """Seconds after 1970-01-01 00:00 India time of one instant (a naive one
    read as India time; a day or a date text at its midnight), floored; NaT
    for a missing one."""
    if isinstance(value, datetime):
        moment: datetime = value.astimezone(INDIA) if value.utcoffset() is not None else value
        return ((moment.toordinal() - EPOCH) * _SECONDS_PER_DAY
                + moment.hour * 3600 + moment.minute * 60 + moment.second)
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
    return Column(raw, _SECONDS_PER_DAY, 0, column.form, column.values, column.shape, column.source, len(raw),
                  column.mask)


def truth_outputs(column: Column) -> tuple[Any, Any]:
    """The two outputs of answers that may not be known: the truths, and
    where they are not known; buffers of the column's rows."""
    if column.form in ("scalar", "list"):
        return column.new_output(bool), column.new_output(bool)
    np = numpy_module()
    return np.empty(column.size, dtype=bool), np.empty(column.size, dtype=bool)


def class_answer(column: Column, classes: list[Optional[str]]) -> Any:
    """Texts or None, one a row, in the column's shape: a list (a scalar),
    a numpy array of objects, a pandas object of objects, an Arrow column of
    strings in the caller's library."""
    if column.form in ("scalar", "list"):
        return classes if column.form == "list" else classes[0]
    if column.form == "arrow":
        pa, pl = loaded("pyarrow"), loaded("polars")
        if pa is None and pl is not None and isinstance(column.source, pl.Series):
            return pl.Series(column.source.name, classes, dtype=pl.String)
        if pa is None:
            return classes
        pd = loaded("pandas")
        texts = pa.array(classes, type=pa.string())
        if pd is not None and isinstance(column.source, (pd.Series, pd.Index)):
            return pandas_like(column.source, pd.arrays.ArrowExtensionArray(texts))
        if pl is not None and isinstance(column.source, pl.Series):
            return pl.Series(column.source.name, classes, dtype=pl.String)
        return pa.chunked_array([texts]) if isinstance(column.source, pa.ChunkedArray) else texts
    np = numpy_module()
    made = np.empty(column.size, dtype=object)
    made[:] = classes
    if column.form == "numpy":
        return made.reshape(column.shape)
    return pandas_like(column.source, made, dtype=object)


def answer_or_missing(column: Column, out: Any, missing: Any) -> Any:
    """Boolean answers of which those where `missing` is set are not known,
    in the column's shape: None in a list (or for a scalar), a masked array
    for numpy, the nullable "boolean" dtype for pandas, nulls in an Arrow
    column of the caller's library."""
    if column.form in ("scalar", "list"):
        made = [None if m else bool(v) for v, m in zip(out, missing)]
        return made if column.form == "list" else made[0]
    np = numpy_module()
    if column.form == "arrow":
        pa, pl = loaded("pyarrow"), loaded("polars")
        if pa is None and pl is not None and isinstance(column.source, pl.Series):
            return pl.Series(column.source.name, out).scatter(np.flatnonzero(missing), None)
        if pa is None:
            return np.ma.MaskedArray(out, mask=missing)
        return _in_library(column.source, pa.array(out, mask=missing))
    if column.form == "numpy":
        return np.ma.MaskedArray(out.reshape(column.shape), mask=missing.reshape(column.shape))
    pd = loaded("pandas")
    return pandas_like(column.source, pd.arrays.BooleanArray(out, missing))
