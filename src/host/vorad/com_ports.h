// Which COM ports vorad puts a backend behind, and how their lines are kept,
// from its options.
#pragma once

#include "host/ports/com_factory.h"
#include "host/vorad/options.h"

namespace host {

// The ports to give a backend: those named on the command line, and the one
// the console will choose from its command tail (it tests /COM4, /COM3 and
// /COM2 in that order, in any letter case; COM1 otherwise). Opening every
// default device would take ports the operator did not ask for.
bool PortWanted(int port_index, const Options& options);
// The port index (0 for COM1) the console will choose from its command tail.
int ChosenPort(const Options& options);

// The lines' settings: --frame-gap and --block-timeout.
ComSettings ComSettingsOf(const Options& options);

}  // namespace host
