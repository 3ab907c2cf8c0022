#include "host/vorad/com_ports.h"

#include <algorithm>
#include <string>

namespace host {

int ChosenPort(const Options& options) {
  std::string tail = options.command_tail;
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  if (tail.find("/COM4") != std::string::npos) return 3;
  if (tail.find("/COM3") != std::string::npos) return 2;
  if (tail.find("/COM2") != std::string::npos) return 1;
  return 0;
}

bool PortWanted(int port_index, const Options& options) {
  return options.com_named[static_cast<size_t>(port_index)] || ChosenPort(options) == port_index;
}

ComSettings ComSettingsOf(const Options& options) {
  ComSettings settings;
  settings.frame_gap_ms = options.frame_gap_ms;
  settings.block_timeout_ms = options.block_timeout_ms;
  settings.rig_switches = options.rig_switches;
  return settings;
}

}  // namespace host
