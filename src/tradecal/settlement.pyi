from datetime import date, datetime
from typing import Any, Iterable, List, NamedTuple, Optional, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

_Day = Union[str, date, datetime]
_Value = Union[_Day, np.datetime64, None]
_Steps = Union[int, Sequence[int], npt.NDArray[np.integer[Any]]]

__all__ = [
    "KNOWN_YEARS", "T_PLUS_ONE_SINCE", "SettlementHoliday", "UnknownSettlementHolidays",
    "is_clearing_day", "settlement_date", "clearing_days", "settlement_holidays", "settlement_holiday",
    "cycle", "unknown_text",
]

KNOWN_YEARS: range
T_PLUS_ONE_SINCE: date
MUHURAT: str

class SettlementHoliday(NamedTuple):
    day: date
    name: str

class UnknownSettlementHolidays(UserWarning):
    years: tuple[int, ...]
    def __init__(self, years: Iterable[int]) -> None: ...

def cycle(trade_day: date) -> int: ...
def unknown_text(years: Iterable[int]) -> str: ...
def settlement_holiday(day: date) -> Optional[str]: ...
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
def settlement_date(trade_days: np.datetime64, n: int = 1) -> np.datetime64: ...
@overload
def settlement_date(trade_days: _Day, n: int = 1) -> datetime: ...  # type: ignore[overload-overlap]
@overload
def settlement_date(trade_days: None, n: int = 1) -> None: ...
@overload
def settlement_date(
    trade_days: Union[_Value, npt.NDArray[Any]], n: npt.NDArray[np.integer[Any]]
) -> npt.NDArray[np.datetime64]: ...
@overload
def settlement_date(trade_days: npt.NDArray[Any], n: _Steps = 1) -> npt.NDArray[np.datetime64]: ...
@overload
def settlement_date(trade_days: Sequence[_Value], n: Union[int, Sequence[int]] = 1) -> List[Optional[datetime]]: ...
@overload
def settlement_date(trade_days: Any, n: Any = 1) -> Any: ...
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
