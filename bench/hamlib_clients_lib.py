"""What bench/hamlib_clients runs its clients against: a pty standing for the
rig's CAT port, vorad (built from this tree) in a terminal of its own with
--rigctld, and Hamlib's own rigctld, with a rigctld client of the plainest
kind to poke them with.

The rig's end of the pty is read by a thread that keeps every byte with the
time it came, so a benchmark asks "how many blocks since T" and gets the
bytes the rig really read. vorad sends another program's command as a bare
five-byte block; its console sends a block with CR LF, seven bytes, which
nothing here provokes.
"""

import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import tty

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(done, bound=30.0, step=0.01):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(step)
    return done()


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class RigPty:
    """The rig's end of a pty: the test reads the master; the program under
    test opens the slave (path) as its serial device."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        # Keep the slave open so the line never hangs up between programs.
        self.slave = slave
        self.bytes = bytearray()
        self.times = []  # the arrival time of each byte
        self.lock = threading.Lock()
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while not self.closed:
            try:
                r, _, _ = select.select([self.master], [], [], 0.2)
                if not r:
                    continue
                data = os.read(self.master, 4096)
            except OSError:
                return
            now = time.monotonic()
            with self.lock:
                self.bytes += data
                self.times += [now] * len(data)

    def count(self):
        with self.lock:
            return len(self.bytes)

    def since(self, start):
        with self.lock:
            return bytes(self.bytes[start:])

    def close(self):
        self.closed = True
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def blocks(data):
    """The five-byte blocks in data, as hex strings; a trailing CR LF (the
    console's frame end) is left out."""
    out, at = [], 0
    while at + 5 <= len(data):
        out.append(data[at:at + 5].hex(" "))
        at += 5
        if data[at:at + 2] == b"\r\n":
            at += 2
    return out


class Vorad:
    """vorad in a terminal of its own, its screen read and thrown away."""

    def __init__(self, binary, args, state_dir):
        self.dir = tempfile.mkdtemp(prefix="vorad-clients-")
        for name in os.listdir(os.path.join(ROOT, "examples")):
            src = os.path.join(ROOT, "examples", name)
            if os.path.isfile(src):
                shutil.copy(src, self.dir)
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", XDG_STATE_HOME=state_dir)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.dir)
            os.execve(binary, [binary] + args, env)
        self.output = bytearray()
        self.alive = True
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while self.alive:
            try:
                r, _, _ = select.select([self.fd], [], [], 0.2)
                if r:
                    data = os.read(self.fd, 65536)
                    if not data:
                        return
                    self.output += data[-4096:]
            except OSError:
                return

    def stop(self):
        if self.alive:
            try:
                os.write(self.fd, b"q")
            except OSError:
                pass
            if not wait_for(lambda: os.waitpid(self.pid, os.WNOHANG) != (0, 0), 10):
                os.kill(self.pid, signal.SIGTERM)
                os.waitpid(self.pid, 0)
            self.alive = False
        shutil.rmtree(self.dir, ignore_errors=True)


class HamlibServer:
    """Hamlib's rigctld: model 1006 (its FT-757GX backend) on the rig pty,
    model 1 (dummy), or model 2 in front of another server."""

    def __init__(self, model, device, port, verbose=False):
        args = ["rigctld", "-m", str(model), "-t", str(port), "-T", "127.0.0.1"]
        if device:
            args += ["-r", device]
        if model == 1006:
            args += ["-s", "4800"]
        if verbose:
            args.append("-vvvvv")
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        self.port = port

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Client:
    """A rigctld client of the plainest kind: a line out, the answer's lines
    in (a get's value, or RPRT n)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise ConnectionError("closed")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode("latin-1")

    def ask(self, command, lines=1):
        self.sock.sendall(command.encode() + b"\n")
        return [self.line() for _ in range(lines)]

    def close(self):
        self.sock.close()


class Tlf:
    """tlf in a tmux session of its own, its screen read with capture-pane."""

    def __init__(self, port):
        self.dir = tempfile.mkdtemp(prefix="hamlib-clients-tlf-")
        with open(os.path.join(self.dir, "logcfg.dat"), "w") as f:
            f.write("CALL=N0CALL\nCONTEST=qso\nLOGFILE=t.log\nRADIO_CONTROL\nRIGMODEL=2\n"
                    "RIGPORT=127.0.0.1:%d\nNETKEYER\n" % port)
        open(os.path.join(self.dir, "t.log"), "w").close()
        self.sock = "hamlib-clients-%d-%d" % (os.getpid(), port)
        subprocess.run(["tmux", "-L", self.sock, "new-session", "-d", "-x", "80", "-y", "25", "-c", self.dir,
                        "tlf -n"], check=True)

    def screen(self):
        return subprocess.run(["tmux", "-L", self.sock, "capture-pane", "-p"], capture_output=True,
                              text=True).stdout

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.sock, "send-keys"] + list(keys))

    def stop(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)
