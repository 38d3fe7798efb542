"""A second import of the core module: each module object keeps its own globals and state.

Each case runs in a child interpreter, since it replaces the module in `sys.modules`.
"""

import subprocess
import sys
import textwrap

import pytest

REIMPORT = """
import builtins, gc, importlib, sys, threading, time

def reimport():
    sys.modules.pop("tradecal.tradecal", None)
    return importlib.import_module("tradecal.tradecal")

def clear(module):
    getattr(module, "__get_holylist").cache_clear()
    getattr(module, "__get_excelist").cache_clear()
"""


def run(body: str, timeout: int = 120) -> str:
    script = REIMPORT + textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout


def test_each_module_object_uses_its_own_globals():
    out = run(
        """
        import tradecal.tradecal as first
        second = reimport()
        assert first is not second
        seen = []

        class Recorder:
            def __init__(self, tag):
                self.tag = tag

            def warn(self, *args, **kwargs):
                seen.append(self.tag)

        first.warnings = Recorder("first")
        second.warnings = Recorder("second")
        setattr(first, "__get_holylist", lambda: [first.datetime(2031, 1, 6)])
        print(first.isHoliday("04-01-2031"), second.isHoliday("04-01-2031"))
        print(first.workday("06-01-2031", "next").day, second.workday("06-01-2031", "next").day)
        print(seen)
        """
    )
    assert out.splitlines() == ["True True", "7 6", "['second', 'second']"]


def test_repeated_reimports_leave_allocated_blocks_flat():
    out = run(
        """
        def cycle():
            module = reimport()
            module.isHoliday("08-03-2024")
            module.get_weekdays("01-01-2024", "31-03-2024", "Thursday")

        for _ in range(200):  # the interpreter's own caches settle (3.12 and 3.13 take longer)
            cycle()
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(400):
            cycle()
        gc.collect()
        print(sys.getallocatedblocks() - before)
        """
    )
    assert int(out) < 1000  # a few hundred blocks of settling caches; five a cycle would be a leak


def test_reimport_from_inside_a_cold_load():
    # The file read of the loader re-imports the module that is loading.
    out = run(
        """
        import tradecal.tradecal as first
        clear(first)
        reimported = []

        def reimporting_open(*args, **kwargs):
            if not reimported:
                reimported.append(reimport())
                gc.collect()
            return builtins.open(*args, **kwargs)

        first.open = reimporting_open
        print(first.isHoliday("08-03-2024"), first.workday("08-03-2024", "prev").day, len(reimported))
        """
    )
    assert out.split() == ["True", "7", "1"]


def test_reimports_racing_cold_queries_end_cleanly():
    out = run(
        """
        stop = time.monotonic() + 3
        errors = []
        imported = [reimport()]

        def query():
            answers = 0
            while time.monotonic() < stop:
                module = imported[-1]
                try:
                    clear(module)
                    assert module.isHoliday("08-03-2024") is True
                    assert module.workday("09-03-2024", "prev").day == 7
                    answers += 1
                except Exception as exc:
                    errors.append(repr(exc))
            print("answers", answers > 0)

        def churn():
            while time.monotonic() < stop:
                imported[-1:] = [reimport()]
                gc.collect()

        threads = [threading.Thread(target=query), threading.Thread(target=churn)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("errors", errors[:3])
        """
    )
    assert out.splitlines() == ["answers True", "errors []"]


# ---- other interpreters of the process -------------------------------------------

SUBINTERPRETERS = """
import sys
try:
    import _interpreters as interpreters  # 3.13

    def legacy():
        return interpreters.create(interpreters.new_config("legacy"))
except ImportError:
    import _xxsubinterpreters as interpreters

    def legacy():  # one that shares the main interpreter's GIL
        return interpreters.create(isolated=False) if sys.version_info >= (3, 12) else interpreters.create()

QUERY = "import tradecal; from tradecal import days; assert tradecal.isHoliday('08-03-2024') is True; " \\
        "assert str(days.roll('09-03-2024')) == '2024-03-11 00:00:00'"
REFUSED = "try:\\n import {}\\nexcept ImportError as e:\\n assert 'subinterpreter' in str(e), e\\nelse:\\n raise AssertionError"
"""


@pytest.mark.parametrize("order", ["sub-first", "main-first"])
def test_another_interpreter_is_refused_and_changes_nothing(order):
    # The cipher's package cannot load in another interpreter, so neither can
    # the module; one refused, then destroyed, leaves the main interpreter's
    # import and queries whole, before and after.
    run(
        SUBINTERPRETERS
        + f"""
if {order!r} == "main-first":
    exec(QUERY)
for name in ("tradecal", "tradecal._native", "tradecal.tradecal"):
    for make in (legacy, interpreters.create):
        sub = make()
        interpreters.run_string(sub, REFUSED.format(name))
        interpreters.destroy(sub)
exec(QUERY)
"""
    )
