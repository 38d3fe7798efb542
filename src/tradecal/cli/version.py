"""The installed package's version, as `--version` and `info` show it."""

from __future__ import annotations


def package_version() -> str:
    # asked only when shown: importlib.metadata costs a command's start-up more than the command
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("tradecal")
    except PackageNotFoundError:
        return "unknown"
