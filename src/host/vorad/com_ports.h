// Which COM ports vorad puts a backend behind, from its options.
#pragma once

#include "host/vorad/options.h"

namespace host {

// The ports to give a backend: those named on the command line, and the one
// the console will choose from its command tail. Opening every default
// device would take ports the operator did not ask for.
bool PortWanted(int port_index, const Options& options);
// The port index (0 for COM1) the console will choose from its command tail.
int ChosenPort(const Options& options);

}  // namespace host
