from __future__ import annotations

import logging
import os
import shutil
from pathlib import Path

import pytest

import model
from helpers import (
    MISSING,
    PKG_DIR,
    SMALL_EXCEPTIONS,
    SMALL_HOLIDAYS,
    clear_caches,
    core,
    core_api,
    decrypt_text,
    encrypt_list,
    private,
)

# The download, refresh and console fixtures.
pytest_plugins = ["maintenance_fixtures", "cli_fixtures"]

# The type checks (mypy and stubtest, a fresh analysis of several seconds
# each) run unless this is 0: CI runs them under its first Python only.
TYPE_CHECKS = "TRADECAL_TYPE_CHECKS"


def pytest_configure(config):
    config.addinivalue_line("markers", f"type_check: a mypy or stubtest run, skipped when {TYPE_CHECKS}=0")


def pytest_collection_modifyitems(config, items):
    if os.environ.get(TYPE_CHECKS) != "0":
        return
    skip = pytest.mark.skip(reason=f"type checks are off ({TYPE_CHECKS}=0): CI runs them under one Python")
    for item in items:
        if "type_check" in item.keywords:
            item.add_marker(skip)


class StoreDir:
    """A private copy of the package's data files that the core module reads."""

    def __init__(self, path: Path):
        self.dir = path

    def path(self, name: str) -> Path:
        return self.dir / name

    def write(self, holidays=None, exceptions=None, *, key: bytes | None = None) -> "StoreDir":
        """Store the given lists of date texts (None leaves a file as it is) and clear the loader caches."""
        if holidays is not None:
            self.path("hld.db").write_bytes(encrypt_list(holidays, key))
        if exceptions is not None:
            self.path("exc.db").write_bytes(encrypt_list(exceptions, key))
        clear_caches()
        return self

    def write_raw(self, name: str, data: bytes) -> None:
        self.path(name).write_bytes(data)
        clear_caches()

    def plaintext(self, name: str, key: bytes | None = None) -> str:
        return decrypt_text(self.path(name).read_bytes(), key)

    def use(self, holidays, exceptions) -> model.Store:
        """Store both lists (MISSING removes that file) and return the model store that matches."""
        failures = {}
        for name, texts in (("hld.db", holidays), ("exc.db", exceptions)):
            if texts is MISSING:
                self.path(name).unlink(missing_ok=True)
                failures[name] = f"[Errno 2] No such file or directory: '{self.path(name)}'"
        self.write(None if holidays is MISSING else holidays, None if exceptions is MISSING else exceptions)
        return model.Store(
            None if holidays is MISSING else holidays,
            None if exceptions is MISSING else exceptions,
            failures.get("hld.db"),
            failures.get("exc.db"),
        )


@pytest.fixture
def store(tmp_path, monkeypatch):
    """The core module reading its data files from a tmp dir seeded with the installed ones."""
    data_dir = tmp_path / "pkg"
    data_dir.mkdir()
    for name in ("hld.db", "exc.db", "fernet.key"):
        if (PKG_DIR / name).exists():
            shutil.copyfile(PKG_DIR / name, data_dir / name)
    loaders = [private("__get_holylist"), private("__get_excelist")]
    clear_caches()
    monkeypatch.setattr(core, "__file__", str(data_dir / Path(core.__file__).name))
    yield StoreDir(data_dir)
    for loader in loaders:  # the ones bound now: a test may have rebound the names
        loader.cache_clear()


@pytest.fixture
def small_store(store):
    return store.write(SMALL_HOLIDAYS, SMALL_EXCEPTIONS)


@pytest.fixture(params=["core", "model"])
def make_cal(request, store):
    """Build the query surface over given lists: the native core, or the model with the same lists.

    A list given as MISSING removes that data file (the model gets the matching failed load).
    """

    def make(holidays=SMALL_HOLIDAYS, exceptions=SMALL_EXCEPTIONS):
        twin = store.use(holidays, exceptions)
        return core_api() if request.param == "core" else model.bind(twin)

    return make


@pytest.fixture
def cal(make_cal):
    """The query surface over the small calendar (core and model)."""
    return make_cal()


@pytest.fixture
def debug_log(caplog):
    caplog.set_level(logging.DEBUG)
    caplog.clear()
    return caplog

