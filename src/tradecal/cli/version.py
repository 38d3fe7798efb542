"""The installed package's version, as `--version` and `info` show it."""

from __future__ import annotations

from importlib.metadata import PackageNotFoundError, version


def package_version() -> str:
    try:
        return version("tradecal")
    except PackageNotFoundError:
        return "unknown"
