"""Every example of the README and of the documentation site's pages
(`docs/**/*.md`) runs as shown.

Fenced blocks by their language:
- `pycon`: doctests, run in order in one namespace;
- `console`: `$ ` lines are shell commands, the lines up to the next `$ ` line
  their output (standard output and error together, trailing blanks ignored);
  a command that is `tradecal` and its arguments alone runs in this process,
  as the stand-in command, any other by bash;
- `sh`: install and test commands, not run here;
- `python`: recipes for a service the tests cannot start (Spark), compiled only.

Each document's `pycon` blocks share one namespace, its own. Everything runs
over a private copy of the data files and a local stand-in of
the exchange that serves the shipped calendar of the latest shipped year. An
answer typed at a prompt is taken from the transcript itself (`Typist`).
"""

from __future__ import annotations

import builtins
import csv
import doctest
import os
import re
import shlex
import subprocess
import sys
from datetime import datetime
from pathlib import Path

import pytest

from cli_fixtures import TRANSCRIPT, Typist
from helpers import REPO_DIR, core
from maintenance_fixtures import entry

README = REPO_DIR / "README.md"
DOCUMENTS = [README, *sorted((REPO_DIR / "docs").rglob("*.md"))]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.S | re.M)
RUN = {"pycon", "console"}


def name_of(document: Path) -> str:
    return document.relative_to(REPO_DIR).as_posix()


def blocks(language: str, document: Path = README) -> list[tuple[int, str]]:
    text = document.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start()) + 2, m.group(2)) for m in FENCE.finditer(text) if m.group(1) == language]


def shipped_rows(name: str) -> list[dict]:
    with open(REPO_DIR / "data" / name, newline="", encoding="utf-8") as fh:
        return list(csv.DictReader(fh))


def shipped_master(year: int) -> dict:
    """The exchange's answer for a year, made from the shipped calendar facts:
    weekday holidays, and weekend sessions marked with "*"."""
    cm = []
    for name, mark in (("nse_holidays.csv", ""), ("nse_weekend_sessions.csv", " *")):
        for row in shipped_rows(name):
            day = datetime.strptime(row["date"], "%d-%m-%Y")
            if day.year == year:
                cm.append((day, entry(f"{day:%d-%b-%Y}", row["weekday"], row["description"] + mark)))
    return {"CM": [e for _, e in sorted(cm, key=lambda pair: pair[0])]}


@pytest.fixture
def exchange_stand_in(holiday_server):
    latest = max(int(row["date"][-4:]) for row in shipped_rows("nse_holidays.csv"))
    holiday_server.body = shipped_master(latest)
    return holiday_server


@pytest.mark.parametrize("document", DOCUMENTS, ids=name_of)
def test_every_example_block_is_checked(document):
    text = document.read_text(encoding="utf-8")
    assert {m.group(1) for m in FENCE.finditer(text)} <= RUN | {"sh", "python"}
    for line, source in blocks("python", document):
        compile(source, f"{name_of(document)}:{line}", "exec")


def test_the_readme_shows_both_kinds_of_example():
    assert blocks("pycon") and blocks("console")


def test_the_readmes_links_name_files_of_the_repository():
    # the site's own links are checked by its strict build
    links = re.findall(r"\]\(([^)#]+)\)", README.read_text(encoding="utf-8"))
    assert links and not [link for link in links if "://" not in link and not (REPO_DIR / link).exists()]


class TranscriptRunner(doctest.DocTestRunner):
    """Answers each example's prompts from that example's expected output."""

    def report_start(self, out, test, example):
        builtins.input = Typist(example.want)
        super().report_start(out, test, example)


@pytest.mark.parametrize("document", [d for d in DOCUMENTS if blocks("pycon", d)], ids=name_of)
def test_python_examples(document, store, exchange_stand_in, monkeypatch):
    monkeypatch.setattr(core, "base_url", exchange_stand_in.base_url)
    monkeypatch.setattr(core, "holiday_url", exchange_stand_in.holiday_url)
    monkeypatch.setattr(builtins, "input", builtins.input)  # restored after the runner rebinds it
    parser = doctest.DocTestParser()
    examples = []
    for line, source in blocks("pycon", document):
        for example in parser.get_examples(source):
            example.lineno += line - 1
            examples.append(example)
    runner = TranscriptRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(doctest.DocTest(examples, {}, name_of(document), str(document), 0, None), out=sys.stdout.write)
    assert runner.failures == 0


def console_examples() -> list[tuple[str, str, str]]:
    """(where, command, output) of every `$` line of the documents."""
    examples = []
    for document in DOCUMENTS:
        for line, source in blocks("console", document):
            for chunk in re.split(r"^(?=\$ )", source, flags=re.M):
                if chunk:
                    command, _, output = chunk[2:].partition("\n")
                    examples.append((f"{name_of(document)}:{line}", command, output))
                    line += chunk.count("\n")
    return examples


def plain_command(command: str) -> list[str] | None:
    """The arguments of a command that is `tradecal` and its arguments alone
    (a comment allowed); None when the shell has more to do."""
    lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    words = list(lexer)
    if words[:1] != ["tradecal"] or any(set(word) & set("();<>|&$`*?[~") for word in words):
        return None
    return words[1:]


@pytest.mark.parametrize("where, command, output", console_examples(), ids=lambda v: str(v)[:40])
def test_shell_examples(stand_in, exchange_stand_in, where, command, output):
    assert stand_in.server is exchange_stand_in
    args = plain_command(command)
    if args is not None:
        shown = stand_in(*args, env={TRANSCRIPT: output}, merged=True).out
    else:
        env = {**os.environ, "PATH": f"{stand_in.bin}{os.pathsep}{os.environ['PATH']}", TRANSCRIPT: output}
        shown = subprocess.run(["bash", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, env=env, cwd=REPO_DIR, timeout=60).stdout

    def lines(text):
        return [row.rstrip() for row in text.splitlines()]

    assert lines(shown) == lines(output), f"{where}: $ {command}"


def test_example_script_runs():
    done = subprocess.run([sys.executable, str(REPO_DIR / "examples" / "calendar_questions.py")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and "Is 08-03-2024 (Mahashivratri) a holiday? True" in done.stdout
