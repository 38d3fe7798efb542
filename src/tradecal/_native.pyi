from typing import Any, Literal, Optional, Tuple

FIRST_COVERED_YEAR: int
COVERAGE_WARNING: str
KEY_VARIABLE: str
KEY_FILE: str
DATE_FORMAT: str
FAULT_OUTSIDE_YEARS: int
FAULT_BEYOND_YEARS: int
FAULT_NOT_A_TIME: int
HOLIDAYS_DATA_FILE: str
EXCEPTIONS_DATA_FILE: str

def covered_years() -> Tuple[int, Optional[int]]: ...
def is_trading(values: Any, ticks_per_day: int, shift: int, out: Any, /) -> Tuple[bool, int, int, int]: ...
def move(
    values: Any, ticks_per_day: int, shift: int, steps: Any, direction: int, out: Any, /
) -> Tuple[bool, int, int, int]: ...
def count(
    first: Any, first_ticks: int, first_shift: int, last: Any, last_ticks: int, last_shift: int, out: Any, /
) -> Tuple[bool, int, int, int]: ...
def _refresh(
    mode: object, answer: Optional[str], /
) -> Literal["shown", "exists", "saved", "cancelled", "refused", "download failed", "not saved"]: ...
def _edit(dates_set: object, /) -> Literal["saved", "cancelled", "rejected", "changed", "not saved"]: ...
