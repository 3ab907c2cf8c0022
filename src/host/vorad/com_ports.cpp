#include "host/vorad/com_ports.h"

#include "seriallink/serial_link.h"

namespace host {

// The console's own choice, made by the link set-up from the same tail.
int ChosenPort(const Options& options) { return seriallink::ChoosePort(options.command_tail) - 1; }

bool PortWanted(int port_index, const Options& options) {
  return options.com_named[static_cast<size_t>(port_index)] || ChosenPort(options) == port_index;
}

}  // namespace host
