#!/usr/bin/env python3
"""Coverage-guided fuzzing of the core's two text parsers with atheris.

    python tools/fuzz.py dates   [libFuzzer options]
    python tools/fuzz.py literal [libFuzzer options]

dates:   `__date_key` and `__format_input` on one text, against
         `datetime.strptime(text, "%d-%m-%Y")`.
literal: the loader on one plaintext, against `ast.literal_eval` and the
         date conversion it stands for.  The loader's file and cipher are
         stood in for on the module (`open`, `Fernet`), so each input is the
         plaintext itself; `logging` is stood in for to read its record.

Any difference raises, and libFuzzer keeps the input as a crash-* file.
The corpus lives in .fuzz-corpus/<target> (seeded on the first run).
Coverage comes from the extension itself, so build it with clang's
instrumentation and load atheris's sanitizer runtime first; see docs/contributing.md.
"""

from __future__ import annotations

import ast
import io
import re
import sys
import warnings
from datetime import datetime
from pathlib import Path

import atheris

with atheris.instrument_imports(include=["tradecal"]):
    import tradecal.tradecal as core

SEEDS = {
    "dates": ["08-03-2024", "8-3-2024", "29-02-2024", "31-12-9999", "01-01-0001", " 1-1-2024", "1-01-2024 "],
    "literal": [
        "['08-03-2024', '25-03-2024']",
        "[]",
        "['1-1-2024']",
        '["08-03-2024"]',
        "('08-03-2024',)",
        "['08-03-2024' , '09-03-2024']",
        "['08-03-2024', ]",
        "{'08-03-2024': 1}",
    ],
}
ADDRESS = re.compile(r" at 0x[0-9a-f]+")  # object addresses in messages differ between two runs


def outcome(fn, *args):
    try:
        return "value", fn(*args)
    except Exception as exc:  # compared, not swallowed
        return "raised", (type(exc), ADDRESS.sub("", str(exc)))


def typed(value):
    """A comparable form that tells apart equal values of different types."""
    if isinstance(value, (list, tuple)):
        return type(value), [typed(v) for v in value]
    if isinstance(value, dict):
        return dict, [(typed(k), typed(v)) for k, v in value.items()]
    if isinstance(value, datetime):
        return type(value), repr(value), value.fold
    return type(value), repr(value)


def check(name, got, want, data):
    if got != want:
        raise AssertionError(f"{name}({data!r}): core {got!r}, reference {want!r}")


# ---- dates -----------------------------------------------------------------


def reference_date(text):
    return datetime.strptime(text, "%d-%m-%Y")


def fuzz_dates(data: bytes) -> None:
    text = data.decode("utf-8", "replace")
    want = outcome(reference_date, text)
    got = outcome(getattr(core, "__date_key"), text)
    check("__date_key", (got[0], typed(got[1])), (want[0], typed(want[1])), text)
    logged.clear()
    value = getattr(core, "__format_input")(text)
    expected = want[1] if want[0] == "value" else None
    check("__format_input", typed(value), typed(expected), text)
    records = [ADDRESS.sub("", str(m)) for m in logged]
    check("__format_input log", records, [] if want[0] == "value" else [want[1][1]], text)


# ---- literal ---------------------------------------------------------------


class Plaintext:
    """Stands in for both the data file and the cipher: the file holds the plaintext."""

    data = b""

    def __init__(self, key=None):
        pass

    def decrypt(self, token):
        return token


def read_plaintext(path, mode):
    return io.BytesIO(Plaintext.data)


class Logging:
    @staticmethod
    def debug(msg):
        logged.append(msg)


logged: list = []


def reference_load(text, dtypes):
    value = ast.literal_eval(text)
    if dtypes is str:
        return value
    return [datetime.strptime(d, "%d-%m-%Y") for d in value]


def fuzz_literal(data: bytes) -> None:
    Plaintext.data = data
    load = getattr(core, "__get_holylist").__wrapped__  # the loader without its memo
    for dtypes in (str, datetime):
        logged.clear()
        got = load(dtypes=dtypes)
        got_log = [ADDRESS.sub("", str(m)) for m in logged]
        try:
            want = reference_load(data.decode("utf-8"), dtypes), []
        except Exception as exc:  # the loader's guard catches the same
            want = None, [ADDRESS.sub("", "1 : {}".format(exc))]
        check(f"__get_holylist[{dtypes.__name__}]", (typed(got), got_log), (typed(want[0]), want[1]), data)


def main() -> None:
    if len(sys.argv) < 2 or sys.argv[1] not in SEEDS:
        sys.exit(__doc__)
    target = sys.argv[1]
    corpus = Path(".fuzz-corpus") / target
    if not corpus.is_dir():
        corpus.mkdir(parents=True)
        for i, seed in enumerate(SEEDS[target]):
            (corpus / f"seed-{i}").write_text(seed)
    warnings.simplefilter("ignore")  # the parser's SyntaxWarnings, the same on both sides
    core.logging = Logging
    if target == "literal":
        core.open = read_plaintext
        core.Fernet = Plaintext
    options = [a for a in sys.argv[2:] if a.startswith("-")]
    if not any(a.startswith("-max_len=") for a in options):
        options.append("-max_len=64")
    dirs = [a for a in sys.argv[2:] if not a.startswith("-")] or [str(corpus)]
    atheris.Setup([sys.argv[0], *options, *dirs], fuzz_dates if target == "dates" else fuzz_literal)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
