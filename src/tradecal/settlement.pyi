from datetime import date, datetime
from typing import Any, Iterable, List, Literal, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Day = Union[str, date, datetime]
_Value = Union[_Day, np.datetime64, None]
_Steps = Union[int, Sequence[int], npt.NDArray[np.integer[Any]]]
_Segment = str  # "CM" or "FO", checked when called
_Roll = Literal["raise", "forward", "missing"]

__all__ = [
    "KNOWN_YEARS", "T_PLUS_ONE_SINCE", "SettlementHoliday", "UnknownSettlementHolidays",
    "is_clearing_day", "settlement_date", "clearing_days", "settlement_holidays", "settlement_holiday",
    "cycle", "unknown_text", "SEGMENTS", "PHASE_IN", "PHASE_IN_REASON", "NotTrading",
    "trades_settling_on", "confidence", "CONFIDENCE", "least_confident",
    "number", "unnumbered", "UnknownSettlementNumbers", "numbered_years",
]

KNOWN_YEARS: range
T_PLUS_ONE_SINCE: date
PHASE_IN: Tuple[date, date]
PHASE_IN_REASON: str
SEGMENTS: Tuple[str, ...]
MUHURAT: str

class SettlementHoliday(NamedTuple):
    day: date
    name: str

class UnknownSettlementHolidays(UserWarning):
    years: tuple[int, ...]
    def __init__(self, years: Iterable[int]) -> None: ...

class NotTrading(ValueError): ...

class UnknownSettlementNumbers(UserWarning):
    reasons: tuple[str, ...]
    def __init__(self, reasons: Iterable[str]) -> None: ...

CONFIDENCE: Tuple[str, ...]

def least_confident(first: date, last: date) -> Tuple[str, date]: ...
@overload
def confidence(days: _Value) -> Optional[str]: ...  # type: ignore[overload-overlap]
@overload
def confidence(days: Sequence[_Value]) -> List[Optional[str]]: ...
@overload
def confidence(days: Any) -> Any: ...
def numbered_years() -> List[int]: ...
def trades_settling_on(day: _Value, n: Optional[int] = None, segment: _Segment = "CM") -> List[date]: ...
def unnumbered(day: _Value) -> Optional[str]: ...
@overload
def number(trade_days: _Value) -> Optional[int]: ...  # type: ignore[overload-overlap]
@overload
def number(trade_days: Sequence[_Value]) -> List[Optional[int]]: ...
@overload
def number(trade_days: Any) -> Any: ...

@overload
def cycle(days: _Value, segment: _Segment = "CM") -> Optional[int]: ...  # type: ignore[overload-overlap]
@overload
def cycle(days: Sequence[_Value], segment: _Segment = "CM") -> List[Optional[int]]: ...
@overload
def cycle(days: Any, segment: _Segment = "CM") -> Any: ...
def unknown_text(years: Iterable[int]) -> str: ...
@overload
def settlement_holiday(days: _Value) -> Optional[str]: ...  # type: ignore[overload-overlap]
@overload
def settlement_holiday(days: Sequence[_Value]) -> List[Optional[str]]: ...
@overload
def settlement_holiday(days: Any) -> Any: ...
def settlement_holidays(start: _Value, end: _Value) -> List[SettlementHoliday]: ...
@overload
def is_clearing_day(dates: _Value) -> bool: ...  # type: ignore[overload-overlap]
@overload
def is_clearing_day(dates: npt.NDArray[Any]) -> npt.NDArray[np.bool_]: ...
@overload
def is_clearing_day(dates: Sequence[_Value]) -> List[bool]: ...
@overload
def is_clearing_day(dates: Any) -> Any: ...
@overload
def settlement_date(
    trade_days: np.datetime64, n: Optional[int] = None, *, segment: _Segment = "CM", roll: _Roll = "raise"
) -> np.datetime64: ...
@overload
def settlement_date(  # type: ignore[overload-overlap]
    trade_days: _Day, n: Optional[int] = None, *, segment: _Segment = "CM", roll: _Roll = "raise"
) -> datetime: ...
@overload
def settlement_date(
    trade_days: None, n: Optional[int] = None, *, segment: _Segment = "CM", roll: _Roll = "raise"
) -> None: ...
@overload
def settlement_date(
    trade_days: Union[_Value, npt.NDArray[Any]], n: npt.NDArray[np.integer[Any]], *, segment: _Segment = "CM",
    roll: _Roll = "raise"
) -> npt.NDArray[np.datetime64]: ...
@overload
def settlement_date(
    trade_days: npt.NDArray[Any], n: Optional[_Steps] = None, *, segment: _Segment = "CM", roll: _Roll = "raise"
) -> npt.NDArray[np.datetime64]: ...
@overload
def settlement_date(
    trade_days: Sequence[_Value], n: Union[int, Sequence[int], None] = None, *, segment: _Segment = "CM",
    roll: _Roll = "raise"
) -> List[Optional[datetime]]: ...
@overload
def settlement_date(
    trade_days: Any, n: Any = None, *, segment: _Segment = "CM", roll: _Roll = "raise"
) -> Any: ...
@overload
def clearing_days(start: _Day, end: _Day) -> int: ...  # type: ignore[overload-overlap]
@overload
def clearing_days(start: _Value, end: _Value) -> Optional[int]: ...  # type: ignore[overload-overlap]
@overload
def clearing_days(start: Union[_Value, npt.NDArray[Any]], end: npt.NDArray[Any]) -> npt.NDArray[np.int64]: ...
@overload
def clearing_days(start: npt.NDArray[Any], end: Union[_Value, npt.NDArray[Any]]) -> npt.NDArray[np.int64]: ...
@overload
def clearing_days(start: Sequence[_Value], end: Union[_Value, Sequence[_Value]]) -> List[Optional[int]]: ...
@overload
def clearing_days(start: Any, end: Any) -> Any: ...
