from typing import Any, Optional, Tuple

FIRST_COVERED_YEAR: int
COVERAGE_WARNING: str
KEY_VARIABLE: str
KEY_FILE: str

def covered_years() -> Tuple[int, Optional[int]]: ...
def is_trading(values: Any, ticks_per_day: int, shift: int, out: Any, /) -> Tuple[bool, int, int, int]: ...
def move(
    values: Any, ticks_per_day: int, shift: int, steps: Any, direction: int, out: Any, /
) -> Tuple[bool, int, int, int]: ...
def count(
    first: Any, first_ticks: int, first_shift: int, last: Any, last_ticks: int, last_shift: int, out: Any, /
) -> Tuple[bool, int, int, int]: ...
def is_open(
    values: Any, ticks_per_day: int, shift: int, plan: Any, open: Any, unknown: Any, /
) -> Tuple[bool, int, int, int]: ...
def session_of(
    values: Any, ticks_per_day: int, shift: int, plan: Any, direction: int, out: Any, /
) -> Tuple[bool, int, int, int]: ...
