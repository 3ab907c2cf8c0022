// vorad --hub: the line to the rig, the rigctld server and what is
// remembered of the rig, with no terminal and no console, for a station
// computer that only shares the rig with other programs (loggers, digital
// modes, a panadapter) and runs vorad as a system service.
//
// The ports, the server and the memory are made as for the console
// (station.h); the hub then sets each port's line as the console's link
// does (4800 baud, 8N2, DTR and RTS on) and serves the program's one wait
// until SIGTERM, SIGINT, SIGHUP or SIGQUIT. Meanwhile it writes one line
// to standard error for each change the console's panel would show
// (hub_notes.h), and tells systemd when it is ready and when it stops
// (sd_notify; nothing when not started by systemd). At the end, as after
// the console: what still waits for the rig goes out, paced, the state is
// saved, and the notes after the end follow. A signal that ends the hub is
// its ordinary way out: the status is 0.
#pragma once

#include "host/rigctld/rigctld_server.h"
#include "host/vorad/options.h"
#include "host/vorad/station.h"

namespace host {

// Runs until an end signal; the exit status.
int RunHub(const Options& options, Ports& ports, RigctldServer* server);

}  // namespace host
