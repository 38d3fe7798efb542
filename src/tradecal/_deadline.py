"""One deadline over every network wait of one download.

A time-out bounds each wait, so a server that drips its answer a byte at a
time, each byte within the time-out, would hold a download for ever. The
sockets of a session that carries `mount_deadline`'s adapters instead wait
at most the time-out or what is left of the deadline, whichever is less,
each time they wait, from the TLS handshake to the last byte of the body;
past the deadline they refuse to wait at all. Nothing outlives the session:
no thread, no hook, no global setting.
"""

from __future__ import annotations

import socket
import time
from typing import Any

from requests import Session
from requests.adapters import HTTPAdapter
from urllib3 import HTTPConnectionPool, HTTPSConnectionPool, ProxyManager
from urllib3.connection import HTTPConnection, HTTPSConnection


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

    def watch(self, sock: Any) -> None:
        """Makes every wait of `sock` a wait under the deadline."""
        base = type(sock)
        if base not in self._classes:
            self._classes[base] = self._watched_class(base)
        # SAFETY: the class adds no field and keeps the base's layout.
        sock.__class__ = self._classes[base]

    def _watched_class(self, base: type) -> type:
        deadline = self

        def waiting(method: Any) -> Any:
            def wait(sock: Any, *args: Any, **kwargs: Any) -> Any:
                timeout = deadline.timeout()
                sock.settimeout(timeout)
                try:
                    return method(sock, *args, **kwargs)
                except TimeoutError:
                    if timeout < deadline.wait:
                        deadline.fired = True
                    raise

            return wait

        # A TLS handshake is one wait, bounded by the connection's time-out,
        # which the download sets within the deadline.
        members = {name: waiting(getattr(base, name)) for name in ("recv", "recv_into")}
        return type(base.__name__, (base,), {"__slots__": (), **members})


def _pools(deadline: Deadline) -> dict[str, type]:
    class Connection(HTTPConnection):
        def _new_conn(self) -> socket.socket:
            sock = super()._new_conn()
            deadline.watch(sock)
            return sock

    class SecureConnection(HTTPSConnection):
        def _new_conn(self) -> socket.socket:
            sock = super()._new_conn()
            deadline.watch(sock)
            return sock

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
