"""Writers of the same list in several processes take turns: each waits for
the one before it and then works on what that one saved."""

import fcntl
import os
import select
import subprocess
import sys
import textwrap

import pytest

from helpers import SMALL_EXCEPTIONS, SMALL_HOLIDAYS, core

MENU = "Enter option number: "
SAVE_PROMPT = "Do you want to save these holidays data ?  (Y/N): "

# A writer in a process of its own, its console answers given as arguments.
# Its memos are filled first, as a long-running program's would be.
WRITER = textwrap.dedent(
    """
    import sys, types
    import tradecal.tradecal as core
    core.__file__ = sys.argv[1]
    action, answers = sys.argv[2], iter(sys.argv[3:])

    def answer(prompt=""):
        print(prompt, end="", flush=True)
        return next(answers)

    class Answer:
        status_code = 200
        def json(self):
            return {"CM": [{"tradingDate": "26-Feb-2025", "weekDay": "Wednesday", "description": "Mahashivratri"}]}

    class Session:
        headers = {}
        def get(self, url, **kwargs):
            return Answer()

    core.input = answer
    core.requests = types.SimpleNamespace(Session=Session)
    for name in ("__get_holylist", "__get_excelist"):
        getattr(core, name)(), getattr(core, name)(dtypes=str)
    print("primed", flush=True)
    if action == "edit":
        core.update_holiday("holidays")
    elif action == "refresh":
        core.get_new_holidays("normal")
    else:  # one edit per three answers
        for _ in range(len(sys.argv[3:]) // 3):
            core.update_holiday("holidays")
    """
)


def start_writer(store, action, *answers):
    module_file = str(store.dir / os.path.basename(core.__file__))
    return subprocess.Popen(
        [sys.executable, "-c", WRITER, module_file, action, *answers],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=store.dir.parent,
        env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )


def printed_within(proc, seconds):
    """What the process prints within `seconds`, at most one read."""
    ready, _, _ = select.select([proc.stdout], [], [], seconds)
    return os.read(proc.stdout.fileno(), 65536).decode() if ready else ""


@pytest.mark.parametrize(
    "action, answers, waiting_for, added, expected",
    [
        ("edit", ["2", "15-08-2024", "y"], MENU, "26-01-2024",
         ["26-01-2024"] + SMALL_HOLIDAYS + ["15-08-2024"]),
        ("refresh", ["y"], SAVE_PROMPT, "15-08-2024",
         SMALL_HOLIDAYS + ["15-08-2024", "26-02-2025"]),
    ],
)
def test_second_writer_waits_and_works_on_the_first_ones_result(
    small_store, action, answers, waiting_for, added, expected
):
    with open(small_store.dir / ".hld.db.lock", "w") as first_writer:
        fcntl.flock(first_writer, fcntl.LOCK_EX)
        proc = start_writer(small_store, action, *answers)
        try:
            assert proc.stdout.readline() == "primed\n"
            assert waiting_for not in printed_within(proc, 1.0)  # it waits before its load
            # The first writer saves while the second waits.
            small_store.write(sorted(SMALL_HOLIDAYS + [added], key=lambda t: t[6:] + t[3:5] + t[:2]))
        except BaseException:
            proc.kill()
            raise
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    assert "Data saved successfully" in out
    assert small_store.plaintext("hld.db") == str(expected)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS)


def test_racing_editors_lose_nothing(small_store):
    dates = [f"{day:02d}-{month:02d}-2024" for month in (1, 2, 4, 5) for day in range(1, 21)]
    halves = dates[::2], dates[1::2]
    procs = [
        start_writer(small_store, "edits", *[a for date in half for a in ("2", date, "y")])
        for half in halves
    ]
    for proc in procs:
        out, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, err
        assert out.count("Data saved successfully") == len(dates) // 2  # each reported as saved
    stored = eval(small_store.plaintext("hld.db"))  # noqa: S307 - our own printed list
    assert sorted(stored) == sorted(SMALL_HOLIDAYS + dates)
