from typing import Optional, Tuple

KEY_VARIABLE: str
KEY_FILE: str

def covered_years() -> Tuple[int, Optional[int]]: ...
