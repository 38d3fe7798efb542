"""Writers of the same list in several processes take turns: each waits for
the one before it and then works on what that one saved."""

import fcntl
import os
import re
import select
import signal
import stat
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from helpers import SMALL_EXCEPTIONS, SMALL_HOLIDAYS, core, private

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


WAITING = "Waiting for another writer of "
CHANGED = "Not saved: another writer changed the list meanwhile; run the edit again"


@pytest.mark.parametrize(
    "action, answers, asked, added, expected, last",
    [
        # The edit started from a list that is no longer stored: it saves nothing.
        ("edit", ["2", "15-08-2024", "y"], "Do you want to save modified date list?  (Y/N): ", "26-01-2024",
         ["26-01-2024"] + SMALL_HOLIDAYS, CHANGED),
        # The refresh adds its year to what the other writer stored.
        ("refresh", ["y"], SAVE_PROMPT, "15-08-2024",
         SMALL_HOLIDAYS + ["15-08-2024", "26-02-2025"], "Data saved successfully"),
    ],
)
def test_writer_asks_without_the_lock_then_waits_and_judges_the_first_ones_result(
    small_store, action, answers, asked, added, expected, last
):
    with open(small_store.dir / ".hld.db.lock", "w") as first_writer:
        fcntl.flock(first_writer, fcntl.LOCK_EX)
        proc = start_writer(small_store, action, *answers)
        try:
            shown = ""
            while WAITING not in shown:  # its prompts came without the lock; then it says it waits
                more = printed_within(proc, 10.0)
                assert more, shown
                shown += more
            assert shown.index("primed") < shown.index(asked) < shown.index(WAITING)
            assert "Data saved successfully" not in shown
            # The first writer saves while the second waits.
            small_store.write(sorted(SMALL_HOLIDAYS + [added], key=lambda t: t[6:] + t[3:5] + t[:2]))
        except BaseException:
            proc.kill()
            raise
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    assert out.endswith(last + "\n")
    assert small_store.plaintext("hld.db") == str(expected)
    assert small_store.plaintext("exc.db") == str(SMALL_EXCEPTIONS)


def test_racing_editors_lose_nothing(small_store):
    dates = [f"{day:02d}-{month:02d}-2024" for month in (1, 2, 4, 5) for day in range(1, 21)]
    halves = dates[::2], dates[1::2]
    procs = [
        start_writer(small_store, "edits", *[a for date in half for a in ("2", date, "y")])
        for half in halves
    ]
    saved = []
    for proc, half in zip(procs, halves):
        out, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, err
        # each edit ends saved or refused, in order
        endings = re.findall(f"Data saved successfully|{re.escape(CHANGED)}", out)
        assert len(endings) == len(half)
        saved += [date for date, ending in zip(half, endings) if ending == "Data saved successfully"]
    stored = eval(small_store.plaintext("hld.db"))  # noqa: S307 - our own printed list
    assert sorted(stored) == sorted(SMALL_HOLIDAYS + saved)


def test_lock_files_are_the_owners_alone(small_store):
    lock = small_store.dir / ".hld.db.lock"
    lock.touch(mode=0o644)
    os.chmod(lock, 0o644)  # as an earlier version left it
    save = private("__save_list")
    save(SMALL_HOLIDAYS)
    save(SMALL_EXCEPTIONS, "exceptions")
    for name in (".hld.db.lock", ".exc.db.lock"):
        assert stat.S_IMODE(os.stat(small_store.dir / name).st_mode) == 0o600


# A writer that forks while it holds the lock: the child lives on after the
# writer is done, and must not keep the lock with it.
FORKING_WRITER = textwrap.dedent(
    """
    import os, sys, time
    import tradecal.tradecal as core
    core.__file__ = sys.argv[1]
    answers = iter(["2", "02-01-2024", "y"])
    core.input = lambda prompt="": next(answers)
    save = getattr(core, "__save_list")

    def forking_save(input_list, set="holidays"):
        child = os.fork()
        if child == 0:  # lets go of the test's pipes, nothing else
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1), os.dup2(null, 2)
            time.sleep(60)
            os._exit(0)
        print("child", child, flush=True)
        save(input_list, set)

    setattr(core, "__save_list", forking_save)
    core.update_holiday("holidays")
    """
)


def test_a_forked_child_does_not_keep_the_writer_lock(small_store):
    module_file = str(small_store.dir / os.path.basename(core.__file__))
    done = subprocess.run([sys.executable, "-c", FORKING_WRITER, module_file], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    child = int(re.search(r"child (\d+)", done.stdout)[1])
    try:
        assert os.path.exists(f"/proc/{child}")  # still alive, the writer gone
        lock = small_store.dir / ".hld.db.lock"
        with open(lock) as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)  # free: no process holds it
        held = [os.readlink(fd) for fd in (Path(f"/proc/{child}/fd")).iterdir()]
        assert str(lock) not in held
    finally:
        os.kill(child, signal.SIGKILL)
    assert "02-01-2024" in small_store.plaintext("hld.db")
