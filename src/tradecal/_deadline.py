"""One deadline over every network wait of one download.

A time-out bounds each wait, so a server that drips its answer a byte at a
time, each byte within the time-out, would hold a download for ever. The
connections of a session that carries `mount_deadline`'s adapters instead
wait at most the time-out or what is left of the deadline, whichever is
less, each time they wait, from the name lookup and each connection attempt
to the last byte of the body; past the deadline they refuse to wait at all.
Nothing outlives the session but a name lookup cut short: no hook, no global
setting.
"""

from __future__ import annotations

import ipaddress
import socket
import sys
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

from requests import Session
from requests.adapters import HTTPAdapter
from urllib3 import HTTPConnectionPool, HTTPSConnectionPool, ProxyManager
from urllib3.connection import HTTPConnection, HTTPSConnection
from urllib3.exceptions import ConnectTimeoutError, NameResolutionError, NewConnectionError
from urllib3.util.connection import allowed_gai_family

# getaddrinfo's answer: (family, type, proto, canonname, sockaddr) tuples.
Addresses = list[tuple[Any, Any, int, str, Any]]


class Deadline:
    """The end of a download, `seconds` from now, and each wait's time-out."""

    def __init__(self, seconds: float, wait: float):
        self.end = time.monotonic() + seconds
        self.wait = wait
        self.fired = False  # a wait was cut short by the deadline
        self._classes: dict[type, type] = {}

    def timeout(self) -> float:
        """The time-out of the next wait; past the deadline, TimeoutError."""
        left = self.end - time.monotonic()
        if left <= 0:
            self.fired = True
            raise TimeoutError("the download's deadline has passed")
        return min(self.wait, left)

    @contextmanager
    def waiting(self) -> Iterator[float]:
        """One wait under the deadline: yields its time-out; a time-out
        shorter than the wait setting that runs out is the deadline's."""
        timeout = self.timeout()
        try:
            yield timeout
        except TimeoutError:
            if timeout < self.wait:
                self.fired = True
            raise

    def lookup(self, host: str, port: int) -> Addresses:
        """getaddrinfo's addresses of `host`, waited for as one wait.

        A lookup cannot be interrupted, so a name is looked up in a daemon
        thread, left to end by itself when the wait ends first."""
        family = allowed_gai_family()
        try:
            ipaddress.ip_address(host)
        except ValueError:
            pass
        else:  # an address needs no lookup
            return socket.getaddrinfo(host, port, family, socket.SOCK_STREAM, flags=socket.AI_NUMERICHOST)
        answer: list[Addresses | Exception] = []

        def look_up() -> None:
            try:
                answer.append(socket.getaddrinfo(host, port, family, socket.SOCK_STREAM))
            except Exception as error:  # handed to the download's thread
                answer.append(error)

        worker = threading.Thread(target=look_up, name=f"tradecal lookup of {host}", daemon=True)
        with self.waiting() as timeout:
            worker.start()
            worker.join(timeout)
            if not answer:
                raise TimeoutError(f"the lookup of {host} did not end within {timeout:g} seconds")
        if isinstance(answer[0], Exception):
            raise answer[0]
        return answer[0]

    def connect(self, host: str, port: int, source_address: Any, options: Any) -> socket.socket:
        """A socket connected to the first address of `host` that accepts,
        as urllib3's create_connection makes it, each attempt one wait."""
        error: OSError | None = None
        for family, kind, proto, _, address in self.lookup(host.strip("[]"), port):
            sock = None
            try:
                sock = socket.socket(family, kind, proto)
                for option in options or ():
                    sock.setsockopt(*option)
                if source_address:
                    sock.bind(source_address)
                with self.waiting() as timeout:
                    # The TLS handshake that follows is one wait of this time-out.
                    sock.settimeout(timeout)
                    try:
                        sock.connect(address)
                    except TimeoutError:
                        raise TimeoutError(f"connect timeout={timeout:g}") from None
                return sock
            except OSError as failed:
                if sock is not None:
                    sock.close()
                if self.fired:
                    raise
                error = failed
        raise error or OSError("getaddrinfo returns an empty list")

    def watch(self, sock: Any) -> None:
        """Makes every wait of `sock` a wait under the deadline."""
        base = type(sock)
        if base not in self._classes:
            self._classes[base] = self._watched_class(base)
        # SAFETY: the class adds no field and keeps the base's layout.
        sock.__class__ = self._classes[base]

    def _watched_class(self, base: type) -> type:
        deadline = self

        def bounded(method: Any) -> Any:
            def wait(sock: Any, *args: Any, **kwargs: Any) -> Any:
                with deadline.waiting() as timeout:
                    sock.settimeout(timeout)
                    return method(sock, *args, **kwargs)

            return wait

        members = {name: bounded(getattr(base, name)) for name in ("recv", "recv_into")}
        return type(base.__name__, (base,), {"__slots__": (), **members})


def _pools(deadline: Deadline) -> dict[str, type]:
    def new_conn(conn: HTTPConnection) -> socket.socket:
        # urllib3's own, the lookup and each attempt held to the deadline.
        try:
            sock = deadline.connect(conn._dns_host, conn.port, conn.source_address, conn.socket_options)
        except socket.gaierror as e:
            raise NameResolutionError(conn.host, conn, e) from e
        except TimeoutError as e:
            raise ConnectTimeoutError(conn, f"Connection to {conn.host} timed out. ({e})") from e
        except OSError as e:
            raise NewConnectionError(conn, f"Failed to establish a new connection: {e}") from e
        sys.audit("http.client.connect", conn, conn.host, conn.port)
        deadline.watch(sock)
        return sock

    class Connection(HTTPConnection):
        _new_conn = new_conn

    class SecureConnection(HTTPSConnection):
        _new_conn = new_conn

        def connect(self) -> None:
            super().connect()
            if isinstance(self.sock, socket.socket):  # not a TLS-in-TLS transport
                deadline.watch(self.sock)

    class Pool(HTTPConnectionPool):
        ConnectionCls = Connection

    class SecurePool(HTTPSConnectionPool):
        ConnectionCls = SecureConnection

    return {"http": Pool, "https": SecurePool}


class _Adapter(HTTPAdapter):
    def __init__(self, deadline: Deadline):
        self._tradecal_pools = _pools(deadline)
        super().__init__()

    def init_poolmanager(self, *args: Any, **kwargs: Any) -> None:
        super().init_poolmanager(*args, **kwargs)
        self.poolmanager.pool_classes_by_scheme = self._tradecal_pools

    def proxy_manager_for(self, proxy: str, **proxy_kwargs: Any) -> Any:
        manager = super().proxy_manager_for(proxy, **proxy_kwargs)
        if type(manager) is ProxyManager:  # a SOCKS proxy keeps its own connections
            manager.pool_classes_by_scheme = self._tradecal_pools
        return manager


def mount_deadline(session: Session, seconds: float, wait: float) -> Deadline:
    """Mounts on `session` the adapters that hold its downloads to one
    deadline, `seconds` from now, each wait at most `wait` seconds."""
    deadline = Deadline(seconds, wait)
    adapter = _Adapter(deadline)
    for prefix in ("https://", "http://"):
        session.mount(prefix, adapter)
    return deadline
