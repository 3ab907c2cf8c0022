#!/usr/bin/python3
"""A logging TCP proxy for the rigctld protocol.

Listens on 127.0.0.1:LISTEN, passes every connection on to 127.0.0.1:UPSTREAM
and writes what goes each way, as it arrives, one line per line of the
protocol:

    12.345 c3 > f
    12.346 c3 < 14074000

(seconds since the proxy started, the connection's number, '>' from the
client, '<' from the server). It is how the recorded sequences in
docs/hamlib-clients.md were taken: put it between a Hamlib client and a
server (vorad --rigctld, or Hamlib's own rigctld) and read the log.

    bench/hamlib_clients_proxy.py LISTEN UPSTREAM [LOG]

Usable as a module too (Proxy), which is what bench/hamlib_clients does.
"""

import socket
import sys
import threading
import time


class Proxy:
    def __init__(self, listen_port, upstream_port, log=None):
        self.upstream_port = upstream_port
        self.log = log
        self.lines = []  # (time, connection, direction, text)
        self.lock = threading.Lock()
        self.start = time.monotonic()
        self.count = 0
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", listen_port))
        self.server.listen(32)
        self.port = self.server.getsockname()[1]
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closed = True
        try:
            self.server.close()
        except OSError:
            pass

    def _record(self, conn, direction, text):
        when = time.monotonic() - self.start
        with self.lock:
            self.lines.append((when, conn, direction, text))
            if self.log:
                self.log.write("%8.3f c%d %s %s\n" % (when, conn, direction, text))
                self.log.flush()

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
                conn = self.count
            try:
                upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
                upstream.settimeout(None)
            except OSError as e:
                self._record(conn, "!", "upstream refused: %s" % e)
                client.close()
                continue
            for s in (client, upstream):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._record(conn, "+", "connected")
            threading.Thread(target=self._pump, args=(conn, client, upstream, ">"), daemon=True).start()
            threading.Thread(target=self._pump, args=(conn, upstream, client, "<"), daemon=True).start()

    def _pump(self, conn, src, dst, direction):
        pending = b""
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            pending += data
            while True:
                cut = min([i for i in (pending.find(b"\n"), pending.find(b"\r")) if i >= 0], default=-1)
                if cut < 0:
                    break
                self._record(conn, direction, pending[:cut].decode("latin-1"))
                step = 2 if pending[cut:cut + 2] == b"\r\n" else 1
                pending = pending[cut + step:]
            try:
                dst.sendall(data)
            except OSError:
                break
        if pending:
            self._record(conn, direction, pending.decode("latin-1") + "  (no line end)")
        self._record(conn, direction, "(closed)")
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    log = open(sys.argv[3], "w") if len(sys.argv) == 4 else sys.stdout
    p = Proxy(int(sys.argv[1]), int(sys.argv[2]), log)
    sys.stderr.write("proxy: 127.0.0.1:%d -> 127.0.0.1:%s\n" % (p.port, sys.argv[2]))
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main())
