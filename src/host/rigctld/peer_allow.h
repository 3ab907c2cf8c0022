// Who may connect to the rigctld server: the networks of --rigctld-allow.
//
// A list is the whole rule once given ("192.168.1.0/24,::1"): a peer on
// loopback is let in only if the list names it, like any other. "any" lets
// every peer in. An entry is a numeric address, IPv4 or IPv6 (brackets
// allowed), with an optional /PREFIX; bits beyond the prefix are ignored,
// so "192.168.1.7/24" is the network 192.168.1.0/24. An IPv4 address as a
// dual-stack socket reports it (::ffff:192.168.1.7) is the IPv4 address it
// carries, on either side, so an IPv4 network covers the IPv4 peers of a
// listener on [::].
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class PeerAllow {
 public:
  // Nothing, with `error` set, when an entry is not a network.
  static std::optional<PeerAllow> Parse(std::string_view text, std::string* error);

  bool Allows(const sockaddr_storage& peer) const;
  bool any() const { return any_; }

 private:
  struct Network {
    bool v4 = false;
    std::array<uint8_t, 16> address{};  // an IPv4 one in the first four bytes
    int prefix = 0;                     // bits that count
  };
  static bool Matches(const Network& network, const Network& peer);

  bool any_ = false;
  std::vector<Network> networks_;
};

// Whether a listener on `host` (a numeric address, or "localhost") reaches
// only this machine: 127.0.0.0/8, ::1 and their IPv4-mapped forms. A name
// other than "localhost" counts as reaching beyond, since what it resolves
// to may change.
bool ListensOnLoopbackOnly(const std::string& host);

}  // namespace host
