"""Fixtures of the maintenance tests: a scripted console, a fake `requests`
and a real holiday-master server on 127.0.0.1."""

from __future__ import annotations

import builtins
import gzip
import itertools
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import brotli
import pytest

from helpers import private

HEADERS = [
    ("Origin", None),  # base_url
    ("Referer", None),  # base_url + "/"
    ("User-Agent", "Chrome/111.0.0.0"),
    ("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"),
    ("Accept-Language", "en-US,en;q=0.5"),
    ("Accept-Encoding", "gzip, deflate, br"),
    ("Connection", "keep-alive"),
    ("DNT", "1"),
    ("Upgrade-Insecure-Requests", "1"),
    ("Pragma", "no-cache"),
    ("Cache-Control", "no-cache"),
]
MASTER_PATH = "/api/holiday-master?type=trading"


def expected_headers(base_url: str) -> list[tuple[str, str]]:
    values = {"Origin": base_url, "Referer": base_url + "/"}
    return [(name, values.get(name, value)) for name, value in HEADERS]


def entry(trading_date, week_day, description=""):
    return {"tradingDate": trading_date, "weekDay": week_day, "description": description, "Sr_no": 1}


# The exchange's answer for 2025, in its own shape: one unmarked weekend
# holiday (dropped), two weekday holidays, a marked Saturday session (an
# exceptional trading day) and a marked weekday (a session, not a holiday).
MASTER_2025 = {
    "CM": [
        entry("26-Jan-2025", "Sunday", "Republic Day"),
        entry("26-Feb-2025", "Wednesday", "Mahashivratri"),
        entry("14-March-2025", "Friday", "Holi"),
        entry("01-Feb-2025", "Saturday", "Budget Day *"),
        entry("21-Oct-2025", "Tuesday", "Diwali Laxmi Pujan *"),
    ],
    "FO": [entry("26-Feb-2025", "Wednesday", "Mahashivratri")],
}
HOLIDAYS_2025 = ["26-02-2025", "14-03-2025"]
EXCEPTIONS_2025 = ["01-02-2025"]
LINES_2025 = [
    "Dates to exclude from Holidays list :: ['21-10-2025']",
    "Exceptional Trading Dates (Saturday/Sunday):: ['01-02-2025']",
    "Dates to be Excluded from Holiday list (* marked dates ) :: ['21-10-2025']",
    "Holidays list :: ['26-02-2025', '14-03-2025']",
]


# ---- console ---------------------------------------------------------------


class Console:
    """Stands in for `input`: echoes the prompt like the real one and answers
    from a script; an exhausted script is the end of input."""

    def __init__(self):
        self.answers: list[str] = []
        self.prompts: list[str] = []

    def __call__(self, prompt=""):
        sys.stdout.write(prompt)
        self.prompts.append(prompt)
        if not self.answers:
            raise EOFError("EOF when reading a line")
        return self.answers.pop(0)


@pytest.fixture
def console(monkeypatch):
    c = Console()
    monkeypatch.setattr(builtins, "input", c)
    return c


# ---- the store as it is ------------------------------------------------------


def snapshot(store):
    """Bytes of both data files and the objects the loaders now hand out."""
    files = {name: store.path(name).read_bytes() if store.path(name).exists() else None for name in ("hld.db", "exc.db")}
    cached = {name: private(name)() for name in ("__get_holylist", "__get_excelist")}
    return files, cached


def assert_unchanged(store, before):
    files, cached = before
    now_files = {name: store.path(name).read_bytes() if store.path(name).exists() else None for name in files}
    assert now_files == files
    for name, obj in cached.items():
        assert private(name)() is obj  # the memo was not cleared


def stored(store, name: str) -> str:
    return store.plaintext(name)


# ---- a fake requests package -------------------------------------------------
# The surface the module's description names, and nothing of requests' own
# machinery: a session with headers and get, a response with status_code and json().


class FakeResponse:
    def __init__(self, status_code=200, body=None, error: Exception | None = None):
        self.status_code = status_code
        self._body = body
        self._error = error

    def json(self):
        if self._error:
            raise self._error
        return self._body


class FakeRequests:
    """Records what the download does; answers the second GET with `answer`
    (a FakeResponse or an exception to raise)."""

    def __init__(self, answer):
        self.answer = answer
        self.calls: list = []

    def Session(self):
        calls = self.calls

        class Headers(dict):
            def update(self, other):
                calls.append(("headers.update", list(other.items())))
                super().update(other)

        answer = self.answer

        class Session:
            headers = Headers()

            def get(self, url, **kwargs):
                calls.append(("get", url, kwargs))
                n = sum(1 for c in calls if c[0] == "get")
                if n == 1:
                    return FakeResponse(200, {})
                if isinstance(answer, BaseException):
                    raise answer
                return answer

        calls.append(("Session",))
        return Session()


def serve_json(body, status=200):
    return FakeRequests(FakeResponse(status, body))


# ---- a real holiday-master server --------------------------------------------


class HolidayServer(ThreadingHTTPServer):
    """The exchange's two pages: "/" hands out a session cookie, the holiday
    master refuses a request without it or without the browser headers."""

    daemon_threads = True
    COOKIE = "nsit=tc-session-7f3a"

    def __init__(self):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.base_url = f"http://127.0.0.1:{self.server_address[1]}"
        self.holiday_url = self.base_url + MASTER_PATH
        self.mode = "json"  # json | gzip | br | 404 | 503 | notjson | stall | nocookie | drip | drip-headers | encoded
        self.drip_interval = 0.2  # seconds between the bytes of a drip
        self.body = MASTER_2025
        self.encoded: tuple[str, bytes] = ("identity", b"")  # mode "encoded": the encoding and the bytes sent
        self.redirects: dict[str, str] = {}  # path -> Location of a 302
        self.seen: list[tuple[str, list[tuple[str, str]]]] = []
        self.release = threading.Event()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # the body follows the headers without waiting for an ACK

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _drip(self, data):
        try:
            for byte in data:
                if self.server.release.wait(self.server.drip_interval):
                    return
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        except OSError:  # the client hung up
            pass

    def do_GET(self):
        server: HolidayServer = self.server
        server.seen.append((self.path, list(self.headers.items())))
        if self.path in server.redirects:
            return self._send(302, b"", [("Location", server.redirects[self.path])])
        if self.path in ("/", "/home"):
            cookie = [] if server.mode == "nocookie" else [("Set-Cookie", server.COOKIE + "; Path=/")]
            return self._send(200, b"<html>NSE</html>", [("Content-Type", "text/html"), *cookie])
        if not self.path.startswith(MASTER_PATH):
            return self._send(404)
        if server.COOKIE not in (self.headers.get("Cookie") or ""):
            return self._send(401, b'{"error": "no session"}')
        for name, value in expected_headers(server.base_url):
            if self.headers.get(name) != value:
                return self._send(400, f"bad header {name}".encode())
        if server.mode == "stall":
            server.release.wait(15)
            return self._send(200, b"{}")
        if server.mode in ("404", "503"):
            return self._send(int(server.mode), b"<html>unavailable</html>")
        if server.mode == "drip":  # the body a byte at a time, each well within the read time-out
            body = json.dumps(server.body).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return self._drip(body)
        if server.mode == "drip-headers":  # the status line, then header bytes without end
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            return self._drip(itertools.cycle(b"X-Padding: 0123456789\r\n"))
        if server.mode == "encoded":
            encoding, body = server.encoded
            return self._send(200, body, [("Content-Type", "application/json"), ("Content-Encoding", encoding)])
        if server.mode == "notjson":
            return self._send(200, b"<html>Access Denied</html>", [("Content-Type", "text/html")])
        body = json.dumps(server.body).encode()
        headers = [("Content-Type", "application/json")]
        if server.mode in ("gzip", "br"):
            assert server.mode in self.headers.get("Accept-Encoding", "")
            body = gzip.compress(body) if server.mode == "gzip" else brotli.compress(body)
            headers.append(("Content-Encoding", server.mode))
        return self._send(200, body, headers)


def _running_server():
    server = HolidayServer()
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    yield server
    server.release.set()
    server.shutdown()
    server.server_close()
    thread.join(5)


@pytest.fixture
def holiday_server():
    yield from _running_server()


@pytest.fixture
def other_server():
    """Another origin: the same address on another port."""
    yield from _running_server()


@pytest.fixture
def short_bounds(monkeypatch):
    """The download's deadline and each wait's time-out shortened to 1.5 and 0.5 seconds."""
    monkeypatch.setenv("TRADECAL_DOWNLOAD_DEADLINE", "1.5")
    monkeypatch.setenv("TRADECAL_DOWNLOAD_WAIT", "0.5")


@pytest.fixture
def exchange(monkeypatch, holiday_server):
    """The core module downloading from the local server."""
    core = sys.modules["tradecal.tradecal"]
    monkeypatch.setattr(core, "base_url", holiday_server.base_url)
    monkeypatch.setattr(core, "holiday_url", holiday_server.holiday_url)
    return holiday_server
