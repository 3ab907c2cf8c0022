/*
 * Tells network device names by their prefix and splits them into host and port by text alone,
 * looking nothing up.
 */
#include "host/devices/device_names.h"

namespace host {

bool NamesNetDevice(const std::string& text) {
  return text.starts_with("tcp:") || text.starts_with("rfc2217:");
}

std::optional<NetAddress> ParseNetAddress(const std::string& text) {
  NetAddress a;
  std::string rest;
  if (text.rfind("tcp:", 0) == 0) {
    rest = text.substr(4);
  } else if (text.rfind("rfc2217:", 0) == 0) {
    a.rfc2217 = true;
    rest = text.substr(8);
  } else {
    return std::nullopt;
  }
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return std::nullopt;
    // For "[::1]:4001" close is 4, so the host is "::1" without its brackets and the port "4001".
    a.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    // The last colon splits, so an unbracketed "::1:4001" also gives host "::1".
    colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    a.host = rest.substr(0, colon);
  }
  a.port = rest.substr(colon + 1);
  // One to five characters, all digits after the loop below, keep std::stoul from throwing.
  if (a.host.empty() || a.port.empty() || a.port.size() > 5) return std::nullopt;
  for (char c : a.port)
    if (c < '0' || c > '9') return std::nullopt;
  if (std::stoul(a.port) == 0 || std::stoul(a.port) > 65535) return std::nullopt;
  return a;
}

}  // namespace host
