"""Fixtures of the command-line tests: the command line run in this process
as the console script runs it, the installed command in a child process for
what only a process shows, and the command over a private copy of the data
files and a local stand-in of the exchange."""

from __future__ import annotations

import builtins
import io
import os
import shutil
import subprocess
import sys
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator

import pytest

import tradecal.tradecal as core
from helpers import PKG_DIR, clear_caches, encrypt_list
from maintenance_fixtures import MASTER_PATH
from tradecal.cli import main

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


@contextmanager
def environment(env: dict | None) -> Iterator[None]:
    """This process's environment with `env` added, the local time zone
    following TZ, for the length of the block."""
    saved = dict(os.environ)
    os.environ.update(env or {})
    time.tzset()
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(saved)
        time.tzset()


@contextmanager
def fresh_memos() -> Iterator[None]:
    """The loaders' memos empty on entry and on exit, as in a process of its
    own, which reads the data files (with the key of its environment) anew."""
    clear_caches()
    try:
        yield
    finally:
        clear_caches()


class ThreadOutput(io.StringIO):
    """A text buffer of what this thread writes; what other threads write (a
    stand-in server's request handler) goes on to `others`, as it would
    outside a process of the command's own."""

    def __init__(self, others):
        super().__init__()
        self.owner = threading.get_ident()
        self.others = others

    def write(self, text: str) -> int:
        if threading.get_ident() != self.owner:
            return self.others.write(text)
        return super().write(text)


def run_main(args: tuple[str, ...], *, stdin: str = "", env: dict | None = None, merged: bool = False) -> Result:
    """`tradecal ARGS` as the console script runs it, `sys.exit(main())`, here
    in this process: its standard streams are text buffers (standard error
    the same one as standard output when `merged`), its environment has `env`
    added, and its exit status is main's answer or SystemExit's code."""
    streams = sys.stdin, sys.stdout, sys.stderr
    out = ThreadOutput(sys.stdout)
    err = out if merged else ThreadOutput(sys.stderr)
    sys.stdin, sys.stdout, sys.stderr = io.StringIO(stdin), out, err
    try:
        with environment(env), fresh_memos():
            try:
                status = main(list(args))
            except SystemExit as exit:
                status = exit.code if isinstance(exit.code, int) else 0 if exit.code is None else 1
                if isinstance(exit.code, str):
                    print(exit.code, file=sys.stderr)
    finally:
        sys.stdin, sys.stdout, sys.stderr = streams
    return Result(status, out.getvalue(), "" if merged else err.getvalue())


@pytest.fixture(params=["script", "module"])
def tradecal_cli(request):
    """Run the installed command: the console script or `python -m tradecal`."""
    prefix = [str(SCRIPT)] if request.param == "script" else [sys.executable, "-m", "tradecal"]

    def run(*args: str, stdin: str = "", env: dict | None = None) -> Result:
        return run_command([*prefix, *args], stdin=stdin, env=env)

    return run


@pytest.fixture
def cli():
    """Run the command line in this process, as the console script runs it."""
    return lambda *args, stdin="", env=None: run_main(args, stdin=stdin, env=env)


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

    @contextmanager
    def rebound(self, env: dict | None) -> Iterator[None]:
        """This process's core module as the stand-in command binds it: its
        data files and exchange, and a typist of the transcript in the
        environment, when there is one, at `input`."""
        saved = core.__file__, core.base_url, core.holiday_url, builtins.input
        core.__file__ = str(self.data / "tradecal.so")
        core.base_url = self.server.base_url
        core.holiday_url = self.server.base_url + MASTER_PATH
        transcript = {**os.environ, **(env or {})}.get(TRANSCRIPT)
        if transcript is not None:
            builtins.input = Typist(transcript)
        try:
            yield
        finally:
            core.__file__, core.base_url, core.holiday_url, builtins.input = saved

    def __call__(self, *args: str, stdin: str = "", env: dict | None = None, merged: bool = False) -> Result:
        """The stand-in command, run in this process (`self.command` is the
        same command as a program of its own)."""
        with self.rebound(env):
            return run_main(args, stdin=stdin, env=env, merged=merged)


@pytest.fixture
def stand_in(tmp_path, holiday_server):
    return StandIn(tmp_path, holiday_server)
