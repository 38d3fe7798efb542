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
def expiry_days(scheduled: Any, excluded: Any, out: Any, /) -> Tuple[bool, int, int, int]: ...
def next_expiry(
    values: Any, ticks_per_day: int, shift: int, scheduled: Any, excluded: Any, since: int, first_exact: int,
    open_after: bool, count: bool, out: Any, /
) -> Tuple[bool, int, int, int]: ...
