"""The function boundary of the core, compiled into a small probe module.

Whatever a body ends with, a caller gets a result or a Python exception:
never a terminated process, never NULL without an exception.
"""

import importlib.util
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig

import pytest

from helpers import REPO_DIR


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    compiler = shlex.split(sysconfig.get_config_var("CXX") or "c++")
    if not shutil.which(compiler[0]):
        pytest.skip("no C++ compiler")
    out = tmp_path_factory.mktemp("probe") / ("boundary_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    source = REPO_DIR / "tests" / "native" / "boundary_probe.cpp"
    subprocess.run(
        [*compiler, "-std=c++17", "-shared", "-fPIC", "-O1", f"-I{sysconfig.get_paths()['include']}",
         f"-I{REPO_DIR / 'csrc'}", str(source), "-o", str(out)],
        check=True,
    )
    found = importlib.util.spec_from_file_location("boundary_probe", out)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.mark.parametrize(
    "function, error, text",
    [
        ("runtime_error", SystemError, "the walk went astray"),
        ("length_error", SystemError, "vector::reserve"),
        ("not_standard", SystemError, "unknown C++ exception"),
        ("empty_result", SystemError, "returned NULL without an exception set"),
        ("error_without_exception", SystemError, "reported without an exception set"),
        ("python_error", KeyError, "k"),
    ],
)
def test_every_failure_reaches_the_caller_as_an_exception(probe, function, error, text):
    with pytest.raises(error, match=re.escape(text)):
        getattr(probe, function)()
    assert probe.value() == "fine"
