#!/usr/bin/python3
"""The calls WSJT-X makes on its rig through python3-hamlib's NET rigctl
(model 2), a step at a time, each step's results printed as one line:

    open rc=0
    poll vfo=VFOA freq=14074000 mode=-11 ptt=-11

    bench/hamlib_clients_wsjtx.py PORT STEP...

Steps: open, poll (get_vfo, get_freq, get_mode, get_ptt, as WSJT-X's
poll does; python3-hamlib 4.5.4's get_split_vfo cannot be called), polls:N (N of them, back to back), pollfor:SECS:INTERVAL (one each INTERVAL
seconds for SECS), set_freq:HZ,
split:HZ (its "Rig" split: set_split_vfo on with VFO B, set_split_freq,
set_split_mode USB 2400), vfo:VFOA|VFOB (set_vfo), close. Each line says
what Hamlib returned (rc, or the value; a negative number is Hamlib's
error) and the step's time in ms, so the bench and the end-to-end tests
read the same lines.
"""

import sys
import time

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import Hamlib  # noqa: E402


def vfo_name(v):
    return Hamlib.rig_strvfo(v) or str(v)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
    rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
    rig.set_conf("rig_pathname", "127.0.0.1:" + sys.argv[1])
    rig.set_conf("timeout", "3000")
    rig.set_conf("retry", "0")
    for step in sys.argv[2:]:
        name, _, arg = step.partition(":")
        start = time.monotonic()
        if name == "open":
            rig.open()
            out = "rc=%d" % rig.error_status
        elif name in ("poll", "polls", "pollfor"):
            # polls:N is N polls back to back; pollfor:SECS:INTERVAL polls
            # every INTERVAL seconds for SECS.
            if name == "pollfor":
                secs, _, every = arg.partition(":")
                end, every = start + float(secs), float(every or 1)
                count = 0
            for n in range(int(arg) if name == "polls" else 1 if name == "poll" else 1 << 62):
                if name == "pollfor":
                    if time.monotonic() >= end:
                        break
                    count += 1
                    time.sleep(max(0.0, start + n * every - time.monotonic()))
                vfo = rig.get_vfo()
                vfo_rc = rig.error_status
                freq = rig.get_freq(Hamlib.RIG_VFO_CURR)
                freq_rc = rig.error_status
                mode = rig.get_mode(Hamlib.RIG_VFO_CURR)
                mode_rc = rig.error_status
                ptt = rig.get_ptt(Hamlib.RIG_VFO_CURR)
                ptt_rc = rig.error_status
            out = "vfo=%s freq=%s mode=%s ptt=%s" % (
                vfo_name(vfo) if vfo_rc == 0 else vfo_rc,
                int(freq) if freq_rc == 0 else freq_rc,
                Hamlib.rig_strrmode(mode[0]) if mode_rc == 0 else mode_rc,
                ptt if ptt_rc == 0 else ptt_rc)
            if name == "pollfor":
                out += " polls=%d" % count
        elif name == "set_freq":
            rig.set_freq(Hamlib.RIG_VFO_CURR, float(arg))
            out = "rc=%d" % rig.error_status
        elif name == "vfo":
            rig.set_vfo(Hamlib.rig_parse_vfo(arg))
            out = "rc=%d" % rig.error_status
        elif name == "split":
            rig.set_split_vfo(Hamlib.RIG_SPLIT_ON, Hamlib.RIG_VFO_B)
            a = rig.error_status
            rig.set_split_freq(Hamlib.RIG_VFO_CURR, float(arg))
            b = rig.error_status
            rig.set_split_mode(Hamlib.RIG_MODE_USB, 2400)
            c = rig.error_status
            out = "split_vfo=%d split_freq=%d split_mode=%d" % (a, b, c)
        elif name == "close":
            rig.close()
            out = "rc=%d" % rig.error_status
        else:
            sys.stderr.write("unknown step %r\n" % step)
            return 2
        print("%s %s ms=%.1f" % (name, out, (time.monotonic() - start) * 1000), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
