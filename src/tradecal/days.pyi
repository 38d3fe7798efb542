from datetime import date, datetime
from typing import Any, List, Literal, Optional, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

Direction = Literal["next", "prev"]
_Day = Union[str, date, datetime]
_Value = Union[_Day, np.datetime64, None]
_Steps = Union[int, None, Sequence[Optional[int]], npt.NDArray[np.integer[Any]]]

from .provisional import OutsideStoredYears as OutsideStoredYears
from .provisional import Provisional as Provisional

# the kernels' faults: code -> (error, message naming the value)
_FAULTS: dict[int, tuple[type[Exception], str]]


@overload
def is_trading(dates: _Value, missing: Literal[False] = False) -> bool: ...  # type: ignore[overload-overlap]
@overload
def is_trading(dates: _Value, missing: None) -> Optional[bool]: ...  # type: ignore[overload-overlap]
@overload
def is_trading(dates: npt.NDArray[Any], missing: Optional[Literal[False]] = False) -> npt.NDArray[np.bool_]: ...
@overload
def is_trading(dates: Sequence[_Value], missing: Literal[False] = False) -> List[bool]: ...
@overload
def is_trading(dates: Sequence[_Value], missing: None) -> List[Optional[bool]]: ...
@overload
def is_trading(dates: Any, missing: Optional[Literal[False]] = False) -> Any: ...
@overload
def roll(dates: np.datetime64, direction: Direction = "next") -> np.datetime64: ...
@overload
def roll(dates: _Day, direction: Direction = "next") -> datetime: ...  # type: ignore[overload-overlap]
@overload
def roll(dates: None, direction: Direction = "next") -> None: ...
@overload
def roll(dates: npt.NDArray[Any], direction: Direction = "next") -> npt.NDArray[np.datetime64]: ...
@overload
def roll(dates: Sequence[_Value], direction: Direction = "next") -> List[Optional[datetime]]: ...
@overload
def roll(dates: Any, direction: Direction = "next") -> Any: ...
@overload
def offset(dates: np.datetime64, n: int, roll: Direction = "next") -> np.datetime64: ...
@overload
def offset(dates: _Day, n: int, roll: Direction = "next") -> datetime: ...  # type: ignore[overload-overlap]
@overload
def offset(dates: None, n: int, roll: Direction = "next") -> None: ...
@overload
def offset(
    dates: Union[_Value, npt.NDArray[Any]], n: npt.NDArray[np.integer[Any]], roll: Direction = "next"
) -> npt.NDArray[np.datetime64]: ...
@overload
def offset(dates: npt.NDArray[Any], n: _Steps, roll: Direction = "next") -> npt.NDArray[np.datetime64]: ...
@overload
def offset(
    dates: Sequence[_Value], n: Union[int, None, Sequence[Optional[int]]], roll: Direction = "next"
) -> List[Optional[datetime]]: ...
@overload
def offset(dates: Any, n: Any, roll: Direction = "next") -> Any: ...
@overload
def count(start: _Day, end: _Day) -> int: ...  # type: ignore[overload-overlap]
@overload
def count(start: _Value, end: _Value) -> Optional[int]: ...  # type: ignore[overload-overlap]
@overload
def count(start: Union[_Value, npt.NDArray[Any]], end: npt.NDArray[Any]) -> npt.NDArray[np.int64]: ...
@overload
def count(start: npt.NDArray[Any], end: Union[_Value, npt.NDArray[Any]]) -> npt.NDArray[np.int64]: ...
@overload
def count(start: Sequence[_Value], end: Union[_Value, Sequence[_Value]]) -> List[Optional[int]]: ...
@overload
def count(start: Any, end: Any) -> Any: ...
@overload
def provisional(dates: _Value) -> Optional[str]: ...  # type: ignore[overload-overlap]
@overload
def provisional(dates: npt.NDArray[Any]) -> npt.NDArray[np.object_]: ...
@overload
def provisional(dates: Sequence[_Value]) -> List[Optional[str]]: ...
@overload
def provisional(dates: Any) -> Any: ...
