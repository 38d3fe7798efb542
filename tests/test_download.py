"""The download of the exchange's holiday master, the re-formatting of its
dates and the split into holidays and weekend trading days."""

import copy
import json
import socket
import ssl
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc
import zlib
from datetime import datetime, timedelta, timezone

import brotli
import pytest
import requests

from helpers import core, private
from maintenance_fixtures import (
    MASTER_PATH,
    HOLIDAYS_2025,
    EXCEPTIONS_2025,
    LINES_2025,
    MASTER_2025,
    FakeRequests,
    FakeResponse,
    HolidayServer,
    assert_unchanged,
    entry,
    expected_headers,
    snapshot,
)

FETCH_FAILED = "Error Fetching Holidays list :: "
REFRESH_FAILED = "Error getting new holidays :: 'NoneType' object is not iterable"
# Each request: the five-second wait, the body read under the download's
# bounds, redirects judged one by one.
STREAMED = {"timeout": 5, "stream": True, "allow_redirects": False}


def fetch():
    return private("__fetch_holidays")()


def format_dates(cm):
    return private("__format_dict_dates")(cm_dict=cm)


def filter_entries(cm):
    return private("__filter_holidays")(cm_dict=cm)


def printed(capsys):
    return capsys.readouterr().out.splitlines()


# ---- download against a fake client -----------------------------------------


def test_settings_name_the_exchange():
    assert core.base_url == "https://www.nseindia.com"
    assert core.holiday_url == "https://www.nseindia.com/api/holiday-master?type=trading"


def test_download_makes_one_session_two_gets_with_headers_and_timeouts(monkeypatch, capsys):
    fake = FakeRequests(FakeResponse(200, copy.deepcopy(MASTER_2025)))
    monkeypatch.setattr(core, "requests", fake)
    monkeypatch.setattr(core, "base_url", "https://exchange.example")
    monkeypatch.setattr(core, "holiday_url", "https://exchange.example/holidays.json")
    assert fetch() == MASTER_2025["CM"]
    assert fake.calls == [
        ("Session",),
        ("headers.update", expected_headers("https://exchange.example")),
        ("get", "https://exchange.example", STREAMED),
        ("get", "https://exchange.example/holidays.json", STREAMED),
    ]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "answer, line",
    [
        (FakeResponse(404, {"CM": []}), None),
        (FakeResponse(503), None),
        (FakeResponse("200", {"CM": []}), None),  # the status is compared with the number 200
        (FakeResponse(200, error=ValueError("Expecting value: line 1 column 1 (char 0)")),
         "Expecting value: line 1 column 1 (char 0)"),
        (FakeResponse(200, {"FO": []}), "'CM'"),
        (FakeResponse(200, [{"CM": []}]), "list indices must be integers or slices, not str"),
        (FakeResponse(200, None), "'NoneType' object is not subscriptable"),
        (requests.ConnectionError("connection refused"), "connection refused"),
        (requests.Timeout("read timed out"), "read timed out"),
    ],
    ids=["404", "503", "status-text", "not-json", "no-CM", "top-level-list", "null", "refused", "timeout"],
)
def test_failed_download_gives_none(monkeypatch, capsys, answer, line):
    monkeypatch.setattr(core, "requests", FakeRequests(answer))
    assert fetch() is None
    assert printed(capsys) == ([] if line is None else [FETCH_FAILED + line])


def test_session_that_cannot_be_made_leaves_the_download(monkeypatch, capsys):
    monkeypatch.delattr(core, "requests")
    with pytest.raises(NameError, match="name 'requests' is not defined"):
        fetch()

    class Broken:
        def Session(self):
            raise RuntimeError("no session")

    monkeypatch.setattr(core, "requests", Broken(), raising=False)
    with pytest.raises(RuntimeError, match="no session"):
        fetch()
    assert capsys.readouterr().out == ""


def test_keyboard_interrupt_is_not_swallowed(monkeypatch):
    monkeypatch.setattr(core, "requests", FakeRequests(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        fetch()


# ---- download against a real server ------------------------------------------


@pytest.mark.parametrize("mode", ["json", "gzip", "br"])  # the encodings the headers advertise
def test_download_from_server(exchange, mode, capsys):
    exchange.mode = mode
    assert fetch() == MASTER_2025["CM"]
    assert capsys.readouterr().out == ""
    (first_path, first), (second_path, second) = exchange.seen
    assert (first_path, second_path) == ("/", "/api/holiday-master?type=trading")
    for headers in (first, second):
        for name, value in expected_headers(exchange.base_url):
            assert dict(headers)[name] == value
    assert "Cookie" not in dict(first) and exchange.COOKIE in dict(second)["Cookie"]


@pytest.mark.parametrize("mode", ["404", "503", "nocookie"])
def test_server_refusal_gives_none_silently(exchange, mode, capsys):
    exchange.mode = mode
    assert fetch() is None
    assert capsys.readouterr().out == ""


def test_server_answer_that_is_not_json(exchange, capsys):
    exchange.mode = "notjson"
    assert fetch() is None
    assert printed(capsys) == [FETCH_FAILED + "Expecting value: line 1 column 1 (char 0)"]


def test_connection_refused(monkeypatch, capsys):
    import socket

    with socket.socket() as s:  # a port that nothing listens on
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    monkeypatch.setattr(core, "base_url", f"http://127.0.0.1:{port}")
    assert fetch() is None
    (line,) = printed(capsys)
    assert line.startswith(FETCH_FAILED) and "Connection refused" in line


def test_stalled_answer_times_out_after_one_wait(exchange, short_bounds, capsys):
    exchange.mode = "stall"
    started = time.monotonic()
    assert fetch() is None
    assert time.monotonic() - started < 1.5
    (line,) = printed(capsys)
    assert line.startswith(FETCH_FAILED) and "Read timed out. (read timeout=0.5)" in line


@pytest.mark.parametrize("setting", ["TRADECAL_DOWNLOAD_DEADLINE", "TRADECAL_DOWNLOAD_WAIT"])
@pytest.mark.parametrize("value", ["soon", "0", "-1", "inf", "nan", "5s"])
def test_bad_bound_settings_end_the_download(monkeypatch, capsys, setting, value):
    fake = FakeRequests(FakeResponse(200, copy.deepcopy(MASTER_2025)))
    monkeypatch.setattr(core, "requests", fake)
    monkeypatch.setenv(setting, value)
    assert fetch() is None
    assert printed(capsys) == [FETCH_FAILED + f"{setting} is not a number of seconds above 0"]
    assert [c for c in fake.calls if c[0] == "get"] == []


# ---- re-formatting -------------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("26-Jan-2024", "26-01-2024"),
        ("26-January-2024", "26-01-2024"),
        ("26-JAN-2024", "26-01-2024"),
        ("5-Sep-2024", "05-09-2024"),
        ("05-september-2024", "05-09-2024"),
    ],
)
def test_trading_dates_become_day_month_year(text, expected):
    cm = [entry(text, "Friday")]
    assert format_dates(cm) is cm
    assert cm[0]["tradingDate"] == expected


def test_entries_without_a_date_stay_untouched():
    cm = [{"weekDay": "Friday"}, entry("", "Friday"), entry(None, "Friday"), entry("26-Jan-2024", "Friday")]
    before = copy.deepcopy(cm)
    format_dates(cm)
    assert cm[:3] == before[:3] and cm[3]["tradingDate"] == "26-01-2024"
    assert format_dates([]) == []


@pytest.mark.parametrize(
    "cm, error, message",
    [
        (None, TypeError, "'NoneType' object is not iterable"),
        (5, TypeError, "'int' object is not iterable"),
        ("CM", AttributeError, "'str' object has no attribute 'get'"),
        ({"a": 1}, AttributeError, "'str' object has no attribute 'get'"),
        ([entry("26-Jan-2024", "Friday"), entry("2024-01-26", "Friday")], AttributeError,
         "'str' object has no attribute 'strftime'"),
        ([entry("26-Jan-2024 ", "Friday")], AttributeError, "'str' object has no attribute 'strftime'"),
        ([entry(20240126, "Friday")], TypeError, "strptime() argument 1 must be str, not int"),
        ([entry(["26-Jan-2024"], "Friday")], TypeError, "strptime() argument 1 must be str, not list"),
    ],
    ids=["none", "int", "text", "object", "iso-date", "trailing-blank", "number", "array"],
)
def test_unusable_entries_end_the_reformatting(cm, error, message):
    with pytest.raises(error) as raised:
        format_dates(cm)
    assert str(raised.value) == message
    if isinstance(cm, list) and len(cm) == 2:
        assert cm[0]["tradingDate"] == "26-01-2024"  # rewritten before the failure


# ---- filtering --------------------------------------------------------------------


def test_master_splits_into_holidays_and_trading_days(capsys):
    cm = format_dates(copy.deepcopy(MASTER_2025["CM"]))
    assert filter_entries(cm) == (HOLIDAYS_2025, EXCEPTIONS_2025)
    assert printed(capsys) == LINES_2025


def test_empty_master(capsys):
    assert filter_entries([]) == ([], [])
    assert printed(capsys) == ["No Dates to Exclude"]


def test_marks_and_weekdays(capsys):
    cm = [
        entry("28-01-2024", "Sunday", "Special session *"),  # trading Sunday: exception only
        entry("10-01-2024", "Saturday", "Wrong weekday *"),  # a Wednesday said to be Saturday
        entry("14-02-2024", "Wednesday", "Muhurat *"),  # marked weekday, twice
        entry("14-02-2024", "Wednesday", "Muhurat *"),
        entry("08-03-2024", "Friday", "Mahashivratri"),  # unmarked weekday, twice
        entry("08-03-2024", "Friday", "Mahashivratri"),
        entry("", "Monday"),  # a weekday without a date stays as the empty text
    ]
    assert filter_entries(cm) == (["08-03-2024", "08-03-2024", ""], ["28-01-2024"])
    excluded = "['10-01-2024', '14-02-2024', '14-02-2024']"
    assert printed(capsys) == [
        "Dates to exclude from Holidays list :: " + excluded,
        "Error when trying to exclude Date :: 10-01-2024",
        "Exceptional Trading Dates (Saturday/Sunday):: ['28-01-2024']",
        "Dates to be Excluded from Holiday list (* marked dates ) :: " + excluded,
        "Holidays list :: ['08-03-2024', '08-03-2024', '']",
    ]


def test_bad_entries_are_reported_and_skipped_in_the_mark_pass(capsys):
    cm = [
        entry("31-02-2024", "Thursday", "Bad date *"),
        entry("26-01-2024", "Friday", None),  # JSON null description
        entry("08-03-2024", "Friday", "*"),
        {"tradingDate": "25-03-2024", "weekDay": "Monday"},  # no description: unmarked
    ]
    assert filter_entries(cm) == (["31-02-2024", "26-01-2024", "25-03-2024"], [])
    assert printed(capsys) == [
        "Error occured in checking dates :: day is out of range for month",
        "Error occured in checking dates :: argument of type 'NoneType' is not iterable",
        "Dates to exclude from Holidays list :: ['08-03-2024']",
        "Dates to be Excluded from Holiday list (* marked dates ) :: ['08-03-2024']",
        "Holidays list :: ['31-02-2024', '26-01-2024', '25-03-2024']",
    ]


@pytest.mark.parametrize(
    "cm, key",
    [
        ([{"tradingDate": "26-01-2024", "description": ""}], "'weekDay'"),
        ([{"weekDay": "Friday", "description": "x"}], "'tradingDate'"),
    ],
)
def test_missing_members_end_the_holiday_step(cm, key, capsys):
    with pytest.raises(KeyError) as raised:
        filter_entries(cm)
    assert str(raised.value) == key
    assert capsys.readouterr().out == ""


def test_weekend_entry_without_a_date_is_no_holiday():
    assert filter_entries([{"weekDay": "Saturday"}]) == ([], [])


def test_huge_master_removes_first_occurrences(capsys):
    # 20 000 weekday holidays, then each of them again marked, in reverse order:
    # removing each marked date's first occurrence leaves the second copies.
    start = datetime(2030, 1, 1)
    days = [start + timedelta(days=i) for i in range(28000)]
    days = [x.strftime("%d-%m-%Y") for x in days if x.weekday() < 5][:20000]
    cm = [entry(t, "Monday") for t in days] + [entry(t, "Monday", "*") for t in reversed(days)]
    holidays, exceptions = filter_entries(cm)
    assert holidays == days[::-1] and exceptions == []
    lines = printed(capsys)
    assert len(lines) == 3 and lines[-1] == "Holidays list :: " + str(days[::-1])


def test_json_null_and_other_types_in_members(capsys):
    cm = json.loads('[{"tradingDate": null, "weekDay": null, "description": null},'
                    ' {"tradingDate": "26-01-2024", "weekDay": 5, "description": ["*"]}]')
    assert filter_entries(cm) == ([None], [])
    assert printed(capsys) == [
        "Dates to exclude from Holidays list :: ['26-01-2024']",
        "Dates to be Excluded from Holiday list (* marked dates ) :: ['26-01-2024']",
        "Holidays list :: [None]",
    ]


# ---- bounds of the download -------------------------------------------------------

HUGE = 64 << 20  # sixteen times the cap


def zeros(encoding: str, size: int) -> bytes:
    """`size` zero bytes in the given content encoding, compressed a mebibyte at a time."""
    chunk = bytes(1 << 20)
    if encoding == "identity":
        return bytes(size)
    if encoding == "br":
        compressor = brotli.Compressor(quality=5)
        return b"".join(compressor.process(chunk) for _ in range(size >> 20)) + compressor.finish()
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31 if encoding == "gzip" else 15)
    return b"".join(compressor.compress(chunk) for _ in range(size >> 20)) + compressor.flush()


@pytest.mark.parametrize(
    "encoding, size",
    [("br", HUGE), ("gzip", HUGE), ("deflate", HUGE), ("identity", 5 << 20)],
)
def test_oversized_answer_is_refused_without_expanding_it(exchange, capsys, encoding, size):
    exchange.mode = "encoded"
    exchange.encoded = (encoding, zeros(encoding, size))
    tracemalloc.start()
    try:
        assert fetch() is None
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert printed(capsys) == [FETCH_FAILED + "the answer is larger than 4 MB"]
    assert peak < 32 << 20


def _elsewhere(exchange, other):
    port = exchange.server_address[1]
    return {
        "other-port": other.base_url,
        "other-host": f"http://localhost:{port}",
        "other-scheme": f"https://127.0.0.1:{port}",
    }


@pytest.mark.parametrize("target", ["other-port", "other-host", "other-scheme"])
@pytest.mark.parametrize("path", ["/", MASTER_PATH], ids=["first-request", "second-request"])
def test_redirect_away_from_the_origin_is_refused(exchange, other_server, capsys, target, path):
    exchange.redirects = {path: _elsewhere(exchange, other_server)[target] + path}
    assert fetch() is None
    assert printed(capsys) == [FETCH_FAILED + f"a redirect away from {exchange.base_url} was refused"]
    assert other_server.seen == []
    assert [p for p, _ in exchange.seen] == (["/"] if path == "/" else ["/", MASTER_PATH])


def test_redirects_within_the_origin_are_followed_with_cookies(exchange, capsys):
    moved = MASTER_PATH + "&v=2"
    exchange.redirects = {"/": "/home", MASTER_PATH: exchange.base_url + moved}
    assert fetch() == MASTER_2025["CM"]
    assert capsys.readouterr().out == ""
    assert [p for p, _ in exchange.seen] == ["/", "/home", MASTER_PATH, moved]


def test_endless_redirects_end(exchange, capsys):
    exchange.redirects = {MASTER_PATH: MASTER_PATH}
    assert fetch() is None
    assert printed(capsys) == [FETCH_FAILED + "Exceeded 30 redirects."]
    assert len(exchange.seen) == 1 + 31


FORKING_DOWNLOAD = textwrap.dedent(
    """
    import os, sys, time, types, requests
    import tradecal.tradecal as core
    core.base_url, core.holiday_url = sys.argv[1], sys.argv[2]
    children = []

    class Session(requests.Session):
        def get(self, url, **kwargs):
            answer = super().get(url, **kwargs)
            if not children:
                children.append(os.fork())  # mid-download, on the downloading thread
            return answer

    core.requests = types.SimpleNamespace(Session=Session)
    cm = getattr(core, "__fetch_holidays")()
    if children[0] == 0:
        os._exit(0 if cm else 3)
    end = time.monotonic() + 20
    while time.monotonic() < end:
        pid, status = os.waitpid(children[0], os.WNOHANG)
        if pid:
            print("child", os.waitstatus_to_exitcode(status))
            break
        time.sleep(0.05)
    else:
        os.kill(children[0], 9)
        print("child hung")
    print("parent", len(cm))
    """
)


def test_fork_in_mid_download_leaves_both_processes_whole(exchange):
    done = subprocess.run([sys.executable, "-c", FORKING_DOWNLOAD, exchange.base_url, exchange.holiday_url],
                          capture_output=True, text=True, timeout=60)
    assert (done.stdout, done.returncode) == (f"child 0\nparent {len(MASTER_2025['CM'])}\n", 0), done.stderr


def test_deadline_lives_on_the_downloads_own_session_alone(exchange, short_bounds):
    # Every wait of the download's session is held to the deadline; any other
    # session of the process is not, during the download or after it.
    assert fetch() == MASTER_2025["CM"]
    other = requests.Session()
    assert type(other.get_adapter(exchange.base_url)) is requests.adapters.HTTPAdapter
    exchange.mode, exchange.body = "drip", {"CM": []}  # ten bytes, 0.2 s apart
    started = time.monotonic()
    answer = other.get(exchange.holiday_url, cookies={"nsit": "tc-session-7f3a"},
                       headers=dict(expected_headers(exchange.base_url)), timeout=5)
    assert answer.json() == {"CM": []}
    assert time.monotonic() - started > 1.5  # longer than the download's deadline, and not cut


# ---- hostile networks ----------------------------------------------------------


def refresh_lines(capsys):
    """The lines of a refresh that saves if it gets as far."""
    assert core.get_new_holidays(mode="normal") is None
    return printed(capsys)


# Locations that one URL parser or another reads as {there}, the other
# server, while the exchange is {here}.
HOSTILE_LOCATIONS = {
    # urllib.parse reads the exchange after the "@"; urllib3 ends the
    # authority at the backslash and connects to the other server.
    "backslash-userinfo": "http://127.0.0.1:{there}\\@127.0.0.1:{here}" + MASTER_PATH,
    "userinfo": "http://127.0.0.1:{there}@127.0.0.1:{here}" + MASTER_PATH,
    "tab-in-authority": "http://127.0.0.1:{here}\t@127.0.0.1:{there}" + MASTER_PATH,
    "backslash-authority": "/\\127.0.0.1:{there}" + MASTER_PATH,  # "//" to a browser
    "encoded-host": "http://127.0.0.1%2e:{here}" + MASTER_PATH,
    "signed-port": "http://127.0.0.1:+{here}" + MASTER_PATH,
    "non-ascii": "http://127.0.0.1:{here}" + MASTER_PATH + "&v=" + "\u00e9".encode().decode("latin-1"),  # UTF-8 sent
    "fragment-userinfo": "http://127.0.0.1:{there}#@127.0.0.1:{here}" + MASTER_PATH,
}


@pytest.mark.parametrize("location", list(HOSTILE_LOCATIONS))
def test_redirect_that_parsers_may_read_apart_is_refused(
    small_store, exchange, other_server, console, capsys, location
):
    target = HOSTILE_LOCATIONS[location].format(here=exchange.server_address[1], there=other_server.server_address[1])
    exchange.redirects = {MASTER_PATH: target}
    before = snapshot(small_store)
    assert refresh_lines(capsys) == [FETCH_FAILED + f"a redirect away from {exchange.base_url} was refused",
                                     REFRESH_FAILED]
    assert other_server.seen == []
    assert [p for p, _ in exchange.seen] == ["/", MASTER_PATH]
    assert_unchanged(small_store, before)


NAME = "exchange.test"


@pytest.fixture
def lookups(monkeypatch):
    """socket.getaddrinfo answering for NAME from `answers` (a list of
    addresses, or None for a lookup that never ends), every other name as it
    would."""
    real = socket.getaddrinfo
    release = threading.Event()
    answers = {}

    def getaddrinfo(host, port, family=0, type=0, proto=0, flags=0):
        if host != NAME:
            return real(host, port, family, type, proto, flags)
        if answers[NAME] is None:
            release.wait(60)
            raise socket.gaierror(socket.EAI_AGAIN, "Temporary failure in name resolution")
        return [(socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP, "", address) for address in answers[NAME]]

    monkeypatch.setattr(socket, "getaddrinfo", getaddrinfo)
    yield answers
    release.set()


@pytest.fixture
def unanswering():
    """An address on 127.0.0.1 whose listener never accepts: its backlog is
    full, so a connection to it waits until its time-out."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        held = []
        while True:
            probe = socket.socket()
            probe.settimeout(0.2)
            try:
                probe.connect(listener.getsockname())
            except TimeoutError:
                probe.close()
                break
            held.append(probe)
        yield listener.getsockname()
        for probe in held:
            probe.close()


@pytest.mark.parametrize("lookup", ["never-ends", "twenty-addresses-never-accept"])
def test_deadline_covers_the_lookup_and_every_connection_attempt(
    small_store, monkeypatch, lookups, unanswering, console, capsys, lookup
):
    lookups[NAME] = None if lookup == "never-ends" else [unanswering] * 20
    monkeypatch.setattr(core, "base_url", f"http://{NAME}:{unanswering[1]}")
    monkeypatch.setattr(core, "holiday_url", f"http://{NAME}:{unanswering[1]}{MASTER_PATH}")
    monkeypatch.setenv("TRADECAL_DOWNLOAD_DEADLINE", "1")
    before = snapshot(small_store)
    started = time.monotonic()
    lines = refresh_lines(capsys)
    # Unbounded: a lookup of a minute, or twenty attempts of a second each.
    assert time.monotonic() - started < 10
    assert lines == [FETCH_FAILED + "the download did not end within 1 seconds", REFRESH_FAILED]
    assert_unchanged(small_store, before)


def test_address_that_never_accepts_is_left_after_one_wait(
    exchange, monkeypatch, lookups, unanswering, short_bounds, capsys
):
    port = exchange.server_address[1]
    lookups[NAME] = [unanswering, ("127.0.0.1", port)]
    exchange.base_url = f"http://{NAME}:{port}"  # the Origin the server expects
    monkeypatch.setattr(core, "base_url", exchange.base_url)
    monkeypatch.setattr(core, "holiday_url", exchange.base_url + MASTER_PATH)
    assert fetch() == MASTER_2025["CM"]
    assert printed(capsys) == []


def test_slow_lookup_within_the_deadline_is_one_wait(lookups, monkeypatch, short_bounds, capsys):
    lookups[NAME] = None
    monkeypatch.setenv("TRADECAL_DOWNLOAD_DEADLINE", "30")
    monkeypatch.setattr(core, "base_url", f"http://{NAME}")
    assert fetch() is None
    (line,) = printed(capsys)
    assert line.startswith(FETCH_FAILED) and f"the lookup of {NAME} did not end within 0.5 seconds" in line


# ---- the same over TLS, the name looked up in-process ------------------------------


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    """A certificate authority's file and the key and certificate it signed
    for each of NAME and other.test."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    folder = tmp_path_factory.mktemp("tls")
    now = datetime.now(timezone.utc)

    def certificate(subject, key, issuer, issuer_key, ca, names=()):
        builder = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
            .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer)]))
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - timedelta(days=1))
            .not_valid_after(now + timedelta(days=1))
            .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), critical=False
            )
        )
        if ca:
            builder = builder.add_extension(
                x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True
            )
        else:
            builder = builder.add_extension(
                x509.SubjectAlternativeName([x509.DNSName(n) for n in names]), critical=False
            ).add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        return builder.sign(issuer_key, hashes.SHA256())

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = certificate("tradecal test CA", ca_key, "tradecal test CA", ca_key, ca=True)
    (folder / "ca.pem").write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    files = {"ca": str(folder / "ca.pem")}
    for name in (NAME, "other.test"):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = certificate(name, key, "tradecal test CA", ca_key, ca=False, names=[name])
        (folder / f"{name}.pem").write_bytes(
            cert.public_bytes(serialization.Encoding.PEM)
            + key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
        )
        files[name] = str(folder / f"{name}.pem")
    return files


class TlsServer(HolidayServer):
    """The holiday-master server over TLS, at https://exchange.test:PORT."""

    def __init__(self, context):
        super().__init__()
        self.context = context
        self.base_url = f"https://{NAME}:{self.server_address[1]}"
        self.holiday_url = self.base_url + MASTER_PATH

    def get_request(self):
        sock, address = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


@pytest.mark.parametrize("served", [NAME, "other.test"])
def test_tls_checks_the_certificate_of_the_name_looked_up(
    monkeypatch, lookups, certificates, capsys, served
):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificates[served])
    names = []
    context.sni_callback = lambda sock, name, ctx: names.append(name)
    server = TlsServer(context)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        lookups[NAME] = [("127.0.0.1", server.server_address[1])]
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", certificates["ca"])
        monkeypatch.setattr(core, "base_url", server.base_url)
        monkeypatch.setattr(core, "holiday_url", server.holiday_url)
        cm = fetch()
    finally:
        server.shutdown()
        server.server_close()
        thread.join(5)
    assert names and set(names) == {NAME}
    if served == NAME:
        assert cm == MASTER_2025["CM"] and printed(capsys) == []
        assert {dict(headers)["Host"] for _, headers in server.seen} == {f"{NAME}:{server.server_address[1]}"}
    else:
        (line,) = printed(capsys)
        assert cm is None and line.startswith(FETCH_FAILED) and "certificate verify failed" in line
        assert server.seen == []
