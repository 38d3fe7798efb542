from typing import Any, Dict, List, Literal, Optional, Tuple

FIRST_COVERED_YEAR: int
COVERAGE_WARNING: str
KEY_VARIABLE: str
KEY_FILE: str
DATE_FORMAT: str
MAX_ANSWER_BYTES: int
FAULT_OUTSIDE_YEARS: int
FAULT_BEYOND_YEARS: int
FAULT_NO_STEP: int
FAULT_RAN_OUT: int
FAULT_NO_EXPIRY: int
HOLIDAYS_DATA_FILE: str
EXCEPTIONS_DATA_FILE: str

def covered_years() -> Tuple[int, Optional[int]]: ...
# (uncovered, fault, row, latest, earliest answer, latest answer, least sure rank)
_Report = Tuple[bool, int, int, int, Optional[int], Optional[int], int]
_ClearingReport = Tuple[bool, int, int, int, Optional[int], Optional[int], int, List[int]]
# (closed days, first day, a rank byte a day), or None
_Provisional = Optional[Tuple[Any, int, bytes]]

def is_trading(values: Any, ticks_per_day: int, shift: int, provisional: _Provisional, out: Any, /) -> _Report: ...
def move(
    values: Any, ticks_per_day: int, shift: int, steps: Any, direction: int, provisional: _Provisional, out: Any, /
) -> _Report: ...
def count(
    first: Any, first_ticks: int, first_shift: int, last: Any, last_ticks: int, last_shift: int,
    provisional: _Provisional, out: Any, /
) -> _Report: ...
def is_clearing(
    values: Any, ticks_per_day: int, shift: int, closed: Any, first_known: int, last_known: int,
    provisional: _Provisional, out: Any, /
) -> _ClearingReport: ...
def settle(
    values: Any, ticks_per_day: int, shift: int, steps: Any, closed: Any, first_known: int, last_known: int,
    provisional: _Provisional, out: Any, /
) -> _ClearingReport: ...
def count_clearing(
    first: Any, first_ticks: int, first_shift: int, last: Any, last_ticks: int, last_shift: int, closed: Any,
    first_known: int, last_known: int, provisional: _Provisional, out: Any, /
) -> _ClearingReport: ...
def expiry_days(scheduled: Any, excluded: Any, provisional: _Provisional, out: Any, /) -> _Report: ...
def next_expiry(
    values: Any, ticks_per_day: int, shift: int, scheduled: Any, excluded: Any, since: int, first_exact: int,
    open_after: bool, count: bool, nth: Any, provisional: _Provisional, out: Any, /
) -> _Report: ...
def _refresh(
    mode: object, answer: Optional[str], entries: Optional[List[Dict[str, Any]]] = None, /
) -> Literal["shown", "exists", "saved", "cancelled", "refused", "download failed", "not saved"]: ...
def _edit(dates_set: object, /) -> Literal["saved", "cancelled", "rejected", "changed", "not saved"]: ...
def arrow_column(capsules: Any, /) -> Tuple[Any, str, int]: ...
def arrow_value(handle: Any, row: int, /) -> int: ...
def arrow_answer(format: str, length: int, /) -> Any: ...
def arrow_export(handle: Any, /) -> Tuple[Any, Any]: ...
def is_open(
    values: Any, ticks_per_day: int, shift: int, plan: Any, provisional: _Provisional, open: Any, unknown: Any, /
) -> _Report: ...
def session_of(
    values: Any, ticks_per_day: int, shift: int, plan: Any, direction: int, provisional: _Provisional, out: Any, /
) -> _Report: ...
