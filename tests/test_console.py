"""The two dialogues at a real console: a child interpreter whose standard
input is piped in, downloading from the local holiday-master server."""

import os
import subprocess
import sys
from pathlib import Path

import tradecal

from helpers import SMALL_EXCEPTIONS, SMALL_HOLIDAYS, core
from maintenance_fixtures import EXCEPTIONS_2025, HOLIDAYS_2025, LINES_2025

REFRESH_PROMPT = "Do you want to save these holidays data ?  (Y/N): "
MENU = "Select an option:\n1. Modify a date \n2. Add a date \n3. Remove a date\nEnter option number: "

SCRIPT = """
import sys
import tradecal

core = tradecal.tradecal
core.__file__ = sys.argv[1]
core.base_url = sys.argv[2]
core.holiday_url = sys.argv[2] + "/api/holiday-master?type=trading"
tradecal.get_new_holidays(mode="normal")
tradecal.update_holiday()
tradecal.update_holiday("exceptions")
"""


def run_console(store, server, answers: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(Path(tradecal.__file__).resolve().parent.parent))
    module_file = str(store.dir / Path(core.__file__).name)
    return subprocess.run(
        [sys.executable, "-c", SCRIPT, module_file, server.base_url],
        input=answers,
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
    )


def test_refresh_and_edits_at_the_console(small_store, holiday_server):
    holiday_server.mode = "gzip"
    done = run_console(small_store, holiday_server, "y\n3\n08-03-2024\nY\n2\n13-01-2024\nn\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "\n".join(LINES_2025) + "\n"
        + REFRESH_PROMPT + "Data saved successfully\nData saved successfully\n"
        + MENU + "Enter the Date to remove (dd-mm-yyyy): "
        + "Do you want to save modified date list?  (Y/N): Data saved successfully\n"
        + MENU + "Enter the Date to add (dd-mm-yyyy): "
        + "Do you want to save modified exception list? ?  (Y/N): Date modification cancelled\n"
    )
    holidays = SMALL_HOLIDAYS + HOLIDAYS_2025
    holidays.remove("08-03-2024")
    assert small_store.plaintext("hld.db") == str(holidays)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS + EXCEPTIONS_2025)


def test_end_of_input_at_the_console_stores_nothing(small_store, holiday_server):
    files = {name: small_store.path(name).read_bytes() for name in ("hld.db", "exc.db")}
    done = run_console(small_store, holiday_server, "")
    assert done.stdout == "\n".join(LINES_2025) + "\n" + REFRESH_PROMPT + "Error getting new holidays :: EOF when reading a line\n" + MENU
    assert done.returncode == 1 and done.stderr.rstrip().endswith("EOFError: EOF when reading a line")
    assert {name: small_store.path(name).read_bytes() for name in files} == files
