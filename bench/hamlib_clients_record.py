"""bench/hamlib_clients --record DIR: the sequences of docs/hamlib-clients.md,
recorded again. Each client talks to vorad through the logging proxy
(hamlib_clients_proxy.py); DIR gets one log per scenario, fresh (vorad has
sent the rig nothing) and known (the switches stated by --rig and VFO A's
frequency sent), each ending in the blocks the rig got, and WSJT-X's main
window as a PNG where WSJT-X and Xvfb are installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import hamlib_clients_lib as L
import hamlib_clients_xwd2png as X
from hamlib_clients_proxy import Proxy

HERE = os.path.dirname(os.path.abspath(__file__))
STATED = "--rig=vfo-a,vfo-mode,split-off,lock-off,clar-off"


class Scene:
    def __init__(self, vorad, out, name, known):
        self.rig = L.RigPty()
        self.port = L.free_port()
        self.state = tempfile.mkdtemp(prefix="hamlib-clients-state-")
        args = ["--com1=" + self.rig.path, "--no-mouse", "--rigctld=%d" % self.port] + ([STATED] if known else [])
        self.vorad = L.Vorad(vorad, args, self.state)
        if not L.wait_for(lambda: L.port_open(self.port), 30):
            raise RuntimeError("vorad did not start serving")
        if known:
            c = L.Client(self.port)
            c.ask("F 14074000")
            c.close()
            L.wait_for(lambda: self.rig.count() >= 5, 10)
        self.log = open(os.path.join(out, "%s-%s.log" % (name, "known" if known else "fresh")), "w")
        self.proxy = Proxy(0, self.port, self.log)
        self.mark = self.rig.count()

    def note(self, text):
        time.sleep(0.6)  # the wire settles: vorad's hold is 150 ms
        self.log.write("### %s; blocks: %s\n" % (text, " | ".join(L.blocks(self.rig.since(self.mark))) or "none"))
        self.log.flush()
        self.mark = self.rig.count()

    def run(self, args, **kw):
        r = subprocess.run(args, capture_output=True, text=True, timeout=120, input="", **kw)
        self.note("%s -> %r" % (" ".join(args[-8:]), r.stdout.strip().splitlines()[-3:]))

    def close(self):
        self.proxy.close()
        self.vorad.stop()
        self.rig.close()
        self.log.close()
        shutil.rmtree(self.state, ignore_errors=True)


def rigctl(s, *args):
    s.run(["rigctl", "-m", "2", "-r", "127.0.0.1:%d" % s.proxy.port] + list(args))


def scene_rigctl(s):
    for cmd in ([], ["f"], ["F", "14074000"], ["f"], ["V", "VFOB"], ["v"], ["f", "v"]):
        rigctl(s, *cmd)


def scene_python(s):
    s.run(["/usr/bin/python3", os.path.join(HERE, "hamlib_clients_wsjtx.py"), str(s.proxy.port), "open", "poll",
           "set_freq:14074000", "poll", "split:14075500", "poll", "close"])


def scene_tlf(s):
    if not (shutil.which("tlf") and shutil.which("tmux")):
        s.note("tlf or tmux not installed")
        return
    t = L.Tlf(s.proxy.port)
    try:
        L.wait_for(lambda: "Press any key" in t.screen() or "Continue without" in t.screen(), 30)
        s.note("tlf started; its screen: %r" % [l for l in t.screen().splitlines() if l.strip()][-3:])
        t.keys(" ")
        time.sleep(10)
        s.note("tlf for 10 s; its screen: %r" % [l for l in t.screen().splitlines() if l.strip()][-3:])
    finally:
        t.stop()


def scene_front(s):
    port = L.free_port()
    front = L.HamlibServer(2, "127.0.0.1:%d" % s.proxy.port, port)
    try:
        L.wait_for(lambda: L.port_open(port), 30)
        s.note("rigctld -m 2 in front started")
        s.run(["rigctl", "-m", "2", "-r", "127.0.0.1:%d" % port, "f"])
    finally:
        front.stop()


def scene_wsjtx(s, out, tag, seconds=30):
    if not (shutil.which("wsjtx") and shutil.which("Xvfb")):
        s.note("WSJT-X or Xvfb not installed")
        return
    home = tempfile.mkdtemp(prefix="hamlib-clients-wsjtx-")
    os.makedirs(home + "/.config")
    with open(home + "/.config/WSJT-X.ini", "w") as f:
        f.write("[Configuration]\nMyCall=N0CALL\nMyGrid=AA00\nRig=Hamlib NET rigctl\n"
                "CATNetworkPort=127.0.0.1:%d\nPTTMethod=PTT_method_VOX\nSplitMode=split_mode_rig\n"
                "PollInterval=1\n\n[MultiSettings]\nCurrentName=Default\n" % s.proxy.port)
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-fbdir", home,
                             "-nolisten", "tcp"], pass_fds=[w])
    os.close(w)
    display = os.read(r, 32).decode().strip()
    os.close(r)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=home, DISPLAY=":" + display)
    wsjtx = subprocess.Popen(["wsjtx"], env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        with open(home + "/Xvfb_screen0", "rb") as fb, open(os.path.join(out, "wsjtx-%s.png" % tag), "wb") as png:
            png.write(X.convert(fb.read()))
        s.note("WSJT-X for %d s (window: wsjtx-%s.png)" % (seconds, tag))
    finally:
        for p in (wsjtx, xvfb):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(home, ignore_errors=True)


def record(vorad, out):
    os.makedirs(out, exist_ok=True)
    scenes = [("rigctl", scene_rigctl), ("python3-hamlib", scene_python), ("tlf", scene_tlf),
              ("rigctld-front", scene_front),
              ("wsjtx", None)]
    for name, scene in scenes:
        for known in (False, True):
            print("recording %s (%s)" % (name, "known" if known else "fresh"), file=sys.stderr)
            s = Scene(vorad, out, name, known)
            try:
                if scene:
                    scene(s)
                else:
                    scene_wsjtx(s, out, "known" if known else "fresh")
            finally:
                s.close()
    print("logs in %s" % out, file=sys.stderr)
    return 0
