"""Fixtures of the command-line tests: the installed command run in a child
process, and the same command over a private copy of the data files and a
local stand-in of the exchange."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from helpers import PKG_DIR, encrypt_list
from maintenance_fixtures import MASTER_PATH

SCRIPT = Path(sys.executable).with_name("tradecal")

TRANSCRIPT = "TRADECAL_TEST_TRANSCRIPT"

# Runs the command line with the core's data files and the exchange's origin
# rebound, and types the answers of a transcript when one is given.
STAND_IN = '''#!{python}
import builtins, os, sys
sys.path.insert(0, {tests_dir!r})
from cli_fixtures import TRANSCRIPT, Typist
if TRANSCRIPT in os.environ:
    builtins.input = Typist(os.environ[TRANSCRIPT])
import tradecal.tradecal as core
core.__file__ = {module_file!r}
core.base_url = {base_url!r}
core.holiday_url = {base_url!r} + {master_path!r}
from tradecal.cli import main
sys.exit(main())
'''


class Typist:
    """Stands in for `input` at a terminal: echoes the prompt and types the
    answer that a transcript shows after that prompt, then its line break."""

    def __init__(self, transcript: str):
        self.rest = transcript

    def __call__(self, prompt: str = "") -> str:
        sys.stdout.write(prompt)
        last_line = prompt.rsplit("\n", 1)[-1]
        at = self.rest.find(last_line)
        if not last_line or at < 0:
            raise EOFError("EOF when reading a line")
        answer, _, self.rest = self.rest[at + len(last_line) :].partition("\n")
        sys.stdout.write(answer + "\n")
        return answer


@dataclass
class Result:
    status: int
    out: str
    err: str

    @property
    def lines(self) -> list[str]:
        return self.out.splitlines()


def run_command(command: list[str], *, stdin: str = "", env: dict | None = None) -> Result:
    environment = {**os.environ, **(env or {})}
    done = subprocess.run(command, input=stdin, capture_output=True, text=True, env=environment, timeout=60)
    return Result(done.returncode, done.stdout, done.stderr)


@pytest.fixture(params=["script", "module"])
def tradecal_cli(request):
    """Run the installed command: the console script or `python -m tradecal`."""
    prefix = [str(SCRIPT)] if request.param == "script" else [sys.executable, "-m", "tradecal"]

    def run(*args: str, stdin: str = "", env: dict | None = None) -> Result:
        return run_command([*prefix, *args], stdin=stdin, env=env)

    return run


@pytest.fixture
def cli():
    """Run the console script."""
    return lambda *args, stdin="", env=None: run_command([str(SCRIPT), *args], stdin=stdin, env=env)


class StandIn:
    """A `tradecal` command in its own bin directory whose data files are a
    private copy and whose exchange is the local holiday server."""

    def __init__(self, root: Path, server):
        self.data = root / "data"
        self.bin = root / "bin"
        self.server = server
        for directory in (self.data, self.bin):
            directory.mkdir()
        for name in ("hld.db", "exc.db"):
            shutil.copyfile(PKG_DIR / name, self.data / name)
        self.command = self.bin / "tradecal"
        self.command.write_text(
            STAND_IN.format(
                python=sys.executable,
                tests_dir=str(Path(__file__).parent),
                module_file=str(self.data / "tradecal.so"),
                base_url=server.base_url,
                master_path=MASTER_PATH,
            )
        )
        self.command.chmod(0o755)

    def store(self, holidays=None, exceptions=None) -> None:
        if holidays is not None:
            (self.data / "hld.db").write_bytes(encrypt_list(holidays))
        if exceptions is not None:
            (self.data / "exc.db").write_bytes(encrypt_list(exceptions))

    def __call__(self, *args: str, stdin: str = "", env: dict | None = None) -> Result:
        return run_command([str(self.command), *args], stdin=stdin, env=env)


@pytest.fixture
def stand_in(tmp_path, holiday_server):
    return StandIn(tmp_path, holiday_server)
