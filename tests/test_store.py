"""The encrypted list store: cached loaders and the writer."""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import textwrap
from datetime import date, datetime
from types import SimpleNamespace

import pytest
from cryptography.fernet import Fernet

from helpers import KEY_ENV, core, d, decrypt_text, encrypt_list, installed_key, observe, private

LOADERS = [
    pytest.param("__get_holylist", "hld.db", "1 : ", id="holidays"),
    pytest.param("__get_excelist", "exc.db", "2 : ", id="exceptions"),
]
SAVE_FAILED = "Error Occured in Saving Data : "


@pytest.mark.parametrize("loader, filename, prefix", LOADERS)
def test_loader_reads_texts_and_dates_in_stored_order(store, loader, filename, prefix):
    texts = ["08-03-2024", "26-01-2024", "1-2-2024"]  # not sorted: the loaders never sort
    store.write_raw(filename, encrypt_list(texts))
    load = private(loader)
    assert load(dtypes=str) == texts
    dates = load()
    assert dates == [d("08-03-2024"), d("26-01-2024"), d("01-02-2024")]
    assert all(type(x) is datetime and x.tzinfo is None for x in dates)


@pytest.mark.parametrize("loader, filename, prefix", LOADERS)
def test_empty_list(store, loader, filename, prefix):
    store.write_raw(filename, encrypt_list([]))
    assert private(loader)() == [] and private(loader)(dtypes=str) == []


def test_cache_hands_out_the_same_object_until_cleared(store):
    store.write(["26-01-2024", "08-03-2024"])
    load = private("__get_holylist")
    first = load()
    assert load() is first
    explicit = load(dtypes=datetime)  # a separate memo entry with equal content
    assert explicit == first and explicit is not first
    assert load.cache_info().currsize == 2
    load.cache_clear()
    again = load()
    assert again == first and again is not first


def test_file_is_read_once_per_cache_entry(store):
    store.write(["26-01-2024"])
    load = private("__get_holylist")
    kept = load()
    store.path("hld.db").unlink()
    assert load() is kept  # deleting the file after the first load changes nothing
    load.cache_clear()
    with observe() as seen:
        assert load() is None
        assert load() is None  # the failure is cached: no second record
    assert len(seen.records) == 1
    store.write(["26-01-2024"])  # file back; write() also clears the caches
    assert load() == [d("26-01-2024")]


@pytest.mark.parametrize("loader, filename, prefix", LOADERS)
def test_missing_file(store, loader, filename, prefix):
    path = store.path(filename)
    path.unlink()
    with observe() as seen:
        assert private(loader)() is None
    assert seen.messages == [f"{prefix}[Errno 2] No such file or directory: '{path}'"]


@pytest.mark.parametrize("loader, filename, prefix", LOADERS)
def test_wrong_key_gives_bare_prefix(store, loader, filename, prefix):
    store.write_raw(filename, encrypt_list(["26-01-2024"], Fernet.generate_key()))
    with observe() as seen:
        assert private(loader)() is None
    assert seen.messages == [prefix]


def test_damaged_token_gives_bare_prefix(store):
    store.write_raw("hld.db", encrypt_list(["26-01-2024"])[:-3] + b"AAA")
    with observe() as seen:
        assert private("__get_holylist")() is None
    assert seen.messages == ["1 : "]


def test_plaintext_not_utf8(store):
    store.write_raw("hld.db", Fernet(installed_key()).encrypt(b"\xff['01-01-2024']"))
    with observe() as seen:
        assert private("__get_holylist")() is None
    assert seen.messages == ["1 : 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"]


@pytest.mark.parametrize(
    "plaintext",
    [
        "__import__('os').getcwd()",
        "['01-01-2024'",
        "",
        "[datetime.datetime(2024, 1, 26, 0, 0)]",
        "['01-01-2024', '02-01\n-2024']",  # a line break ends a quoted text unterminated
    ],
)
def test_plaintext_that_is_no_literal(store, plaintext):
    store.write_raw("hld.db", Fernet(installed_key()).encrypt(plaintext.encode()))
    with observe() as seen:
        assert private("__get_holylist")(dtypes=str) is None
    [message] = seen.messages
    assert message.startswith("1 : ")


@pytest.mark.parametrize(
    "stored, as_text, error",
    [
        (["26-01-2024", "31-02-2024"], ["26-01-2024", "31-02-2024"], "day is out of range for month"),
        ([1, 2], [1, 2], "strptime() argument 1 must be str, not int"),
        (["2024-01-26"], ["2024-01-26"], "time data '2024-01-26' does not match format '%d-%m-%Y'"),
    ],
)
def test_bad_element_fails_date_form_only(store, stored, as_text, error):
    store.write_raw("exc.db", encrypt_list(stored))
    with observe() as seen:
        assert private("__get_excelist")(dtypes=str) == as_text
        assert private("__get_excelist")() is None
    assert seen.messages == ["2 : " + error]


def test_text_form_returns_literal_unchecked(store):
    store.write_raw("hld.db", encrypt_list(("26-01-2024", "08-03-2024")))  # a tuple literal
    assert private("__get_holylist")(dtypes=str) == ("26-01-2024", "08-03-2024")
    assert private("__get_holylist")() == [d("26-01-2024"), d("08-03-2024")]


@pytest.mark.parametrize("dtypes", [int, "str", None, date])
def test_other_dtypes_give_none_without_record(store, dtypes):
    with observe() as seen:
        assert private("__get_holylist")(dtypes) is None
    assert seen.records == []


def test_key_from_environment(store, monkeypatch):
    key = Fernet.generate_key()
    store.write(["26-01-2024"], ["02-03-2024"], key=key)
    assert private("__get_holylist")() is None  # installed key cannot read it
    assert private("__get_excelist")() is None
    private("__get_holylist").cache_clear()
    private("__get_excelist").cache_clear()
    monkeypatch.setenv(KEY_ENV, key.decode())
    assert private("__get_holylist")() == [d("26-01-2024")]
    assert private("__get_excelist")() == [d("02-03-2024")]


# --- saving ------------------------------------------------------------------


def test_save_round_trip(store, capsys):
    before = private("__get_holylist")()
    private("__save_list")(["26-01-2024", "08-03-2024"])
    assert capsys.readouterr().out == "Data saved successfully\n"
    raw = store.path("hld.db").read_bytes()
    assert raw == raw.strip()  # one token, nothing around it
    assert decrypt_text(raw) == "['26-01-2024', '08-03-2024']"
    assert private("__get_holylist")() is before  # caches are the callers' business
    private("__get_holylist").cache_clear()
    assert private("__get_holylist")(dtypes=str) == ["26-01-2024", "08-03-2024"]
    assert private("__get_holylist")() == [d("26-01-2024"), d("08-03-2024")]


def test_save_exceptions_touches_only_exc_db(store, capsys):
    hld_before = store.path("hld.db").read_bytes()
    private("__save_list")(input_list=[], set="exceptions")
    assert capsys.readouterr().out == "Data saved successfully\n"
    assert store.path("hld.db").read_bytes() == hld_before
    assert store.plaintext("exc.db") == "[]"


def test_each_save_makes_a_new_token(store):
    private("__save_list")(["26-01-2024"])
    first = store.path("hld.db").read_bytes()
    private("__save_list")(["26-01-2024"])
    second = store.path("hld.db").read_bytes()
    assert first != second
    assert decrypt_text(first) == decrypt_text(second) == "['26-01-2024']"


@pytest.mark.parametrize("which", ["Holidays", "exception", "", None])
def test_save_with_unknown_set(store, capsys, which):
    before = {p.name: p.read_bytes() for p in store.dir.iterdir()}
    private("__save_list")(["26-01-2024"], which)
    assert capsys.readouterr().out == (
        SAVE_FAILED + "cannot access local variable 'fl' where it is not associated with a value\n"
    )
    assert {p.name: p.read_bytes() for p in store.dir.iterdir()} == before


def test_save_does_not_check_elements(store, capsys):
    private("__save_list")([datetime(2024, 1, 26)])
    assert capsys.readouterr().out == "Data saved successfully\n"
    assert store.plaintext("hld.db") == "[datetime.datetime(2024, 1, 26, 0, 0)]"
    with observe() as seen:
        assert private("__get_holylist")() is None
    assert seen.messages[0].startswith("1 : ")


def _listing(directory):
    """The files of a directory and their bytes, but the writers' lock files."""
    return {p.name: p.read_bytes() for p in directory.iterdir() if not p.name.endswith(".lock")}


@pytest.mark.skipif(os.geteuid() == 0, reason="root ignores permission bits")
def test_failed_save_in_read_only_directory_keeps_old_file(store, capsys):
    before = _listing(store.dir)
    store.dir.chmod(0o555)
    try:
        private("__save_list")(["26-01-2024"])
    finally:
        store.dir.chmod(0o755)
    out = capsys.readouterr().out
    assert out.startswith(SAVE_FAILED + "[Errno 13]") and out.count("\n") == 1
    assert _listing(store.dir) == before


CHILD = textwrap.dedent(
    """
    import resource, signal, sys
    import tradecal.tradecal as core
    core.__file__ = sys.argv[1]
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)   # a write past the limit fails with EFBIG
    resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), resource.RLIM_INFINITY))
    texts = ["%02d-%02d-2024" % (day, month) for month in range(1, 13) for day in range(1, 29)]
    getattr(core, "__save_list")(texts)
    """
)


@pytest.mark.parametrize("limit", [0, 100, 1000])
def test_save_failing_on_file_size_limit_keeps_old_file(store, limit):
    before = _listing(store.dir)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.run(
        [sys.executable, "-c", CHILD, str(store.dir / os.path.basename(core.__file__)), str(limit)],
        capture_output=True,
        text=True,
        cwd=store.dir.parent,
        env=env,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith(SAVE_FAILED + "[Errno 27] File too large"), proc.stdout
    assert proc.stdout.count("\n") == 1
    assert _listing(store.dir) == before  # old bytes intact, no temporary file left


def test_save_refuses_a_list_the_loaders_could_not_read(store, capsys):
    before = _listing(store.dir)
    copies = ["26-01-2024"] * 80_000
    private("__save_list")(copies)
    assert capsys.readouterr().out == (
        SAVE_FAILED + f"the list would make a data file of {len(encrypt_list(copies))} bytes, "
        "over the 1048576 the loaders read\n"
    )
    assert _listing(store.dir) == before
    assert private("__get_holylist")() is not None


# fsync of a directory fails; every other fsync is the system's own
FAILING_DIRECTORY_FSYNC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

int fsync(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}
"""


@pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler")
def test_a_failed_flush_of_the_directory_is_noted_and_the_save_kept(store, tmp_path):
    source = tmp_path / "fsync.c"
    source.write_text(FAILING_DIRECTORY_FSYNC)
    shim = tmp_path / "fsync.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(source), "-ldl"], check=True)
    script = ("import sys, tradecal.tradecal as core; core.__file__ = sys.argv[1]; "
              "getattr(core, '__save_list')(['26-01-2024'])")
    done = subprocess.run(
        [sys.executable, "-c", script, str(store.dir / os.path.basename(core.__file__))],
        capture_output=True, text=True, timeout=60, env=dict(os.environ, LD_PRELOAD=str(shim)),
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "Data saved successfully",
        f"Note: the directory of {store.path('hld.db')} could not be flushed to disk ([Errno 5] Input/output "
        "error); the save may not survive a power cut",
    ]
    assert store.plaintext("hld.db") == "['26-01-2024']"


# --- where a save writes -----------------------------------------------------


@pytest.mark.parametrize("link", ["relative", "absolute", "chain", "dangling"])
def test_save_through_a_link_replaces_the_file_it_names(store, capsys, link):
    real_dir = store.dir.parent / "real"
    real_dir.mkdir()
    real = real_dir / "hld.db"
    if link != "dangling":
        real.write_bytes(store.path("hld.db").read_bytes())
    store.path("hld.db").unlink()
    if link == "chain":
        (real_dir / "middle.db").symlink_to("hld.db")
        store.path("hld.db").symlink_to(real_dir / "middle.db")
    else:
        store.path("hld.db").symlink_to(real if link != "relative" else os.path.join("..", "real", "hld.db"))
    private("__save_list")(["26-01-2024"])
    assert capsys.readouterr().out == "Data saved successfully\n"
    assert store.path("hld.db").is_symlink()
    assert decrypt_text(real.read_bytes()) == "['26-01-2024']"
    # The writers' lock sits beside the file the save replaced.
    expected = ["hld.db", ".hld.db.lock"] + (["middle.db"] if link == "chain" else [])
    assert sorted(p.name for p in real_dir.iterdir()) == sorted(expected)


@pytest.mark.parametrize(
    "existing_mode, umask, mode",
    [(None, 0o022, 0o644), (None, 0o077, 0o600), (None, 0o002, 0o664), (0o600, 0o022, 0o600), (0o664, 0o077, 0o664)],
)
def test_saved_file_permissions(store, existing_mode, umask, mode):
    path = store.path("hld.db")
    if existing_mode is None:
        path.unlink()
    else:
        path.chmod(existing_mode)
    old_umask = os.umask(umask)
    try:
        private("__save_list")(["26-01-2024"])
    finally:
        os.umask(old_umask)
    assert path.stat().st_mode & 0o7777 == mode


KILLED_CHILD = textwrap.dedent(
    """
    import resource, signal, sys
    import tradecal.tradecal as core
    core.__file__ = sys.argv[1]
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    # The first write past the limit kills the process midway through the save.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (100, resource.RLIM_INFINITY))
    getattr(core, "__save_list")(["01-01-2024"] * 200)
    """
)


def test_next_save_removes_what_killed_saves_left(store, capsys):
    before = store.path("hld.db").read_bytes()
    for _ in range(3):
        proc = subprocess.run(
            [sys.executable, "-c", KILLED_CHILD, str(store.dir / os.path.basename(core.__file__))],
            capture_output=True, cwd=store.dir.parent, timeout=120,
        )
        assert proc.returncode == -signal.SIGXFSZ, proc.stderr
    # Each save, killed or not, first clears what the ones before it left.
    left = [p.name for p in store.dir.glob(".hld.db.*") if p.suffix != ".lock"]
    assert len(left) == 1 and store.path("hld.db").read_bytes() == before
    assert private("__get_holylist")() is not None  # the killed saves changed nothing

    # Files that are not stale leftovers of this list stay: one a live writer
    # holds, another list's, and names outside the pattern.
    live = store.path(".hld.db.Live01")
    kept = [live, store.path(".exc.db.a1B2c3"), store.path(".hld.db.abc"), store.path("hld.db.bak1234")]
    for path in kept:
        path.write_bytes(b"x")
    with open(live, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        private("__save_list")(["26-01-2024"])
    assert capsys.readouterr().out == "Data saved successfully\n"
    assert all(path.exists() for path in kept)
    assert not any(store.path(name).exists() for name in left)
    assert store.plaintext("hld.db") == "['26-01-2024']"


# --- the key file --------------------------------------------------------------

KEY_CHILD = textwrap.dedent(
    """
    import logging, sys
    import tradecal.tradecal as core
    logging.basicConfig(level=logging.DEBUG, format="%(message)s", stream=sys.stdout)
    print(getattr(core, "__get_holylist")(dtypes=str) is not None)
    """
)


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the installed package whose key file a test may change; run code with it in a child."""
    copy = tmp_path / "tradecal"
    shutil.copytree(os.path.dirname(core.__file__), copy, ignore=shutil.ignore_patterns("__pycache__"))
    env = {k: v for k, v in os.environ.items() if k != KEY_ENV}
    env["PYTHONDONTWRITEBYTECODE"] = "1"

    def run(code, *argv):
        return subprocess.run([sys.executable, "-c", code, *argv], capture_output=True, text=True, cwd=tmp_path,
                              env=env, timeout=60)

    return SimpleNamespace(key=copy / "fernet.key", run=run)


@pytest.mark.parametrize(
    "content, readable",
    [
        ("{key}", True),
        ("  {key}\n", True),
        ("\t\r\n{key}\r\n\n", True),
        ("{key}\nsecret-junk", False),
        ("{key} secret-junk", False),
        ("{key}" + " " * 300 + "secret-junk", False),  # past the first 256 bytes
        ("{key}" + " " * 5000, False),  # no key file is this long
        ("secret-junk", False),
        ("", False),
    ],
    ids=["bare", "blanks", "lines", "junk-line", "junk-word", "junk-far", "too-long", "no-key", "empty"],
)
def test_key_file_holds_a_key_and_blanks_only(package_copy, content, readable):
    package_copy.key.write_text(content.format(key=installed_key().decode()))
    proc = package_copy.run(KEY_CHILD)
    assert proc.returncode == 0, proc.stderr
    if readable:
        assert proc.stdout == "True\n"
    else:
        assert proc.stdout == f"1 : the key file {package_copy.key} holds no Fernet key\nFalse\n"


@pytest.mark.parametrize("kind", ["fifo", "directory", "device"])
def test_key_file_that_is_no_regular_file_is_refused_at_once(package_copy, kind):
    package_copy.key.unlink()
    if kind == "fifo":  # no writer will ever come: opening it must not wait for one
        os.mkfifo(package_copy.key)
    elif kind == "directory":
        package_copy.key.mkdir()
    else:
        package_copy.key.symlink_to("/dev/zero")
    proc = package_copy.run(KEY_CHILD)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == f"1 : the key file {package_copy.key} holds no Fernet key\nFalse\n"


# --- data files that are no list of ours ---------------------------------------

DATA_CHILD = textwrap.dedent(
    """
    import logging, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))  # a runaway read fails fast
    import tradecal.tradecal as core
    core.__file__ = sys.argv[1]
    logging.basicConfig(level=logging.DEBUG, format="%(message)s", stream=sys.stdout)
    print(getattr(core, "__get_holylist")(dtypes=str))
    """
)


@pytest.mark.parametrize(
    "kind, problem",
    [
        ("fifo", "is not a regular file"),  # no writer will ever come
        ("device", "is not a regular file"),  # /dev/zero never ends
        ("huge", "is larger than 1048576 bytes"),
    ],
)
def test_data_file_that_is_no_regular_file_of_its_size_is_refused_at_once(store, kind, problem):
    path = store.path("hld.db")
    path.unlink()
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        path.symlink_to("/dev/zero")
    else:
        path.write_bytes(b"g" * (1 << 20) + b"AAAA")
    proc = subprocess.run([sys.executable, "-c", DATA_CHILD, str(store.path("tradecal.so"))], capture_output=True,
                          text=True, timeout=30)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == f"1 : the data file {path} {problem}\nNone\n"
