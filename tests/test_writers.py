"""Writers of the same list in several processes take turns: each waits for
the one before it and then works on what that one saved."""

import fcntl
import os
import re
import select
import stat
import subprocess
import sys
import textwrap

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
