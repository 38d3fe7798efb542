"""A signal handler's exception ends a long query on the general path, as it would end the Python loop."""

import subprocess
import sys
import textwrap

import pytest

SCRIPT = """
import signal, sys, time
from datetime import datetime
import tradecal.tradecal as core

class D(datetime):
    pass

class Stop(BaseException):
    pass

def stop(signum, frame):
    raise Stop

signal.signal(signal.SIGALRM, stop)
signal.setitimer(signal.ITIMER_REAL, 0.5)
began = time.monotonic()
try:
    result = {call}
except Stop:
    print("stopped", time.monotonic() - began < 10)
else:
    print("ran to the end", type(result))
"""


@pytest.mark.parametrize(
    "call",
    [
        'core.get_workdays_list(D(2024, 3, 2), "31-12-9999")',
        # Few days to make, many to look up in the holidays found: the lookups take the time.
        'core.get_workdays_list(D(2024, 3, 2), "31-12-2150")',
        'core.get_holidays_list(D(2024, 3, 2), "31-12-9999")',
        'core.get_weekdays(D(2024, 3, 2), "31-12-9998", "Friday")',
        'core.get_weekdays(D(2024, 3, 2), "31-12-9999", "Friday", False)',
    ],
)
def test_signal_ends_a_long_general_path(call):
    proc = subprocess.run(
        [sys.executable, "-c", SCRIPT.format(call=call)], capture_output=True, text=True, timeout=120
    )
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.split() == ["stopped", "True"]
