"""Many calls of every function, and queries racing changes of the store, each
in a child interpreter (stress.py) whose module state and memory are its own."""

import subprocess
import sys
from pathlib import Path

STRESS = Path(__file__).with_name("stress.py")
# A leak of one block per call of any function would show at least eight a batch.
LEAK_TOLERANCE = 10


def run_child(*args: str) -> list[str]:
    done = subprocess.run([sys.executable, str(STRESS), *args], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.split()


def test_every_function_on_good_and_bad_inputs_leaves_the_allocated_blocks_flat(holiday_server):
    blocks = [int(n) for n in run_child("leaks", holiday_server.base_url)]
    settled = blocks[1:]  # after the warm-up batch
    assert max(settled) - min(settled) <= LEAK_TOLERANCE, blocks


def test_queries_racing_reloads_rebinds_and_saves_give_only_valid_answers():
    status, checked, changes = run_child("threads")
    assert status == "ok" and int(checked) > 0 and int(changes) > 0
