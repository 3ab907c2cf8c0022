// The names a COM port's device is given by: a device path, "sim" for the
// built-in rig, or a network port ("tcp:HOST:PORT", "rfc2217:HOST:PORT").
// Whoever needs to tell one kind of name from another asks here, without
// knowing the devices themselves.
#pragma once

#include <optional>
#include <string>

namespace host {

struct NetAddress {
  bool rfc2217 = false;
  std::string host;
  std::string port;
};

// Parses "tcp:HOST:PORT" or "rfc2217:HOST:PORT" (HOST may be [v6]);
// nothing when `text` is not a network address or is malformed.
std::optional<NetAddress> ParseNetAddress(const std::string& text);
// `text` starts as a network device does ("tcp:", "rfc2217:"), well formed
// or not.
bool NamesNetDevice(const std::string& text);

}  // namespace host
