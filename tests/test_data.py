"""The installed calendar stores hold exactly the dates of the CSVs, in ascending order."""

import ast
import csv
from datetime import datetime

import pytest

from helpers import PKG_DIR, REPO_DIR, clear_caches, decrypt_text, private

STORES = [
    pytest.param("hld.db", "nse_holidays.csv", "__get_holylist", id="holidays"),
    pytest.param("exc.db", "nse_weekend_sessions.csv", "__get_excelist", id="weekend-sessions"),
]


def csv_dates(name):
    with open(REPO_DIR / "data" / name, newline="", encoding="utf-8") as fh:
        return [row["date"] for row in csv.DictReader(fh)]


@pytest.mark.parametrize("db, csv_name, loader", STORES)
def test_installed_store_equals_csv(db, csv_name, loader):
    raw = (PKG_DIR / db).read_bytes()
    assert raw == raw.strip(), "one token, nothing around it"
    plaintext = decrypt_text(raw)
    stored = ast.literal_eval(plaintext)
    assert plaintext == str(stored)
    assert stored == sorted(csv_dates(csv_name), key=lambda t: datetime.strptime(t, "%d-%m-%Y"))
    assert stored == sorted(stored, key=lambda t: datetime.strptime(t, "%d-%m-%Y"))

    clear_caches()
    try:
        assert private(loader)(dtypes=str) == stored
        assert private(loader)() == [datetime.strptime(t, "%d-%m-%Y") for t in stored]
    finally:
        clear_caches()
