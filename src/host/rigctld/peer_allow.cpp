/*
 * Decides which peers may connect, by address. Parse turns the operator's list into networks or
 * fails as a whole at the first bad entry; Allows brings a peer into the same form and tries it
 * against each network. Both sides turn an IPv4-mapped IPv6 address into plain IPv4, and Matches
 * relies on that, since it compares only within one family.
 */
#include "host/rigctld/peer_allow.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace host {

namespace {

constexpr int kV4Bits = 32;
constexpr int kV6Bits = 128;
constexpr size_t kMappedPrefixBytes = 12;  // ::ffff: before the IPv4 address
constexpr int kMappedPrefixBits = 96;

// An IPv6 address that carries an IPv4 one: its four bytes, else nothing.
std::optional<std::array<uint8_t, 4>> MappedV4(const uint8_t* v6) {
  static constexpr uint8_t kMapped[kMappedPrefixBytes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kMapped, kMappedPrefixBytes) != 0) return std::nullopt;
  return std::array<uint8_t, 4>{v6[12], v6[13], v6[14], v6[15]};
}

}  // namespace

std::optional<PeerAllow> PeerAllow::Parse(std::string_view text, std::string* error) {
  PeerAllow allow;
  auto fail = [&](std::string_view entry, const std::string& why) -> std::optional<PeerAllow> {
    // Appended, not "'" + a temporary: GCC 12 warns falsely there (-Wrestrict).
    if (error) *error = std::string("'").append(entry) + "' " + why;
    return std::nullopt;
  };
  size_t start = 0;
  // With <= an empty entry at the end is still seen: "::1," has its last pass at start == size and
  // fails, as does an empty text. After a last entry without a comma, start is size + 1 and the
  // loop ends.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view entry = text.substr(start, comma - start);
    start = comma + 1;
    if (entry == "any") {
      allow.any_ = true;
      continue;
    }
    if (entry.empty()) return fail(entry, "is no network (NETWORK[,NETWORK]... or any)");
    std::string_view address = entry;
    std::optional<int> prefix;
    if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
      address = entry.substr(0, slash);
      const std::string_view digits = entry.substr(slash + 1);
      int bits = -1;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      // from_chars reads a minus sign and stops quietly at the first non-digit, so both need their
      // own check: "/-1" and "/24x" are refused, and a number too big for int comes back in ec.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || bits < 0)
        return fail(entry, "has no prefix length after '/'");
      prefix = bits;
    }
    // Brackets come off after the prefix, so "[::1]/128" is read, while "[::1/128]" has already
    // failed on its digits "128]".
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    // inet_pton needs a terminated string, which a view into the list is not.
    const std::string numeric(address);
    Network n;
    uint8_t bytes[16] = {};
    if (inet_pton(AF_INET, numeric.c_str(), bytes) == 1) {
      n.v4 = true;
      std::copy_n(bytes, 4, n.address.begin());
      n.prefix = prefix.value_or(kV4Bits);
      if (n.prefix > kV4Bits) return fail(entry, "has a prefix longer than 32 bits");
    } else if (inet_pton(AF_INET6, numeric.c_str(), bytes) == 1) {
      n.prefix = prefix.value_or(kV6Bits);
      if (n.prefix > kV6Bits) return fail(entry, "has a prefix longer than 128 bits");
      const auto v4 = MappedV4(bytes);
      if (v4 && n.prefix >= kMappedPrefixBits) {
        n.v4 = true;
        std::copy(v4->begin(), v4->end(), n.address.begin());
        n.prefix -= kMappedPrefixBits;
      } else {
        std::copy_n(bytes, 16, n.address.begin());
      }
    } else {
      return fail(entry, "is not a numeric IPv4 or IPv6 address with an optional /PREFIX");
    }
    allow.networks_.push_back(n);
  }
  // Checked after the loop so that the order does not matter: "any,::1" and "::1,any" both fail,
  // while "any,any" passes.
  if (allow.any_ && !allow.networks_.empty()) {
    if (error) *error = "'any' goes alone: it already lets every peer in";
    return std::nullopt;
  }
  return allow;
}

bool PeerAllow::Matches(const Network& network, const Network& peer) {
  if (network.v4 != peer.v4) return false;
  const int whole = network.prefix / 8;
  if (!std::equal(network.address.begin(), network.address.begin() + whole, peer.address.begin())) return false;
  const int rest = network.prefix % 8;
  // Besides saving work, this keeps a /128 from reading address[16], one past the end.
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  const auto at = static_cast<size_t>(whole);
  return (network.address[at] & mask) == (peer.address[at] & mask);
}

bool PeerAllow::Allows(const sockaddr_storage& peer) const {
  if (any_) return true;
  Network p;
  if (peer.ss_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &peer, sizeof in);
    p.v4 = true;
    std::memcpy(p.address.data(), &in.sin_addr, 4);
  } else if (peer.ss_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &peer, sizeof in6);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in6.sin6_addr);
    if (const auto v4 = MappedV4(bytes)) {
      p.v4 = true;
      std::copy(v4->begin(), v4->end(), p.address.begin());
    } else {
      std::copy_n(bytes, 16, p.address.begin());
    }
  } else {
    return false;
  }
  // With no networks and no "any" this is false, so an empty list lets nobody in.
  return std::any_of(networks_.begin(), networks_.end(), [&](const Network& n) { return Matches(n, p); });
}

bool ListensOnLoopbackOnly(const std::string& host) {
  if (host == "localhost") return true;
  uint8_t bytes[16] = {};
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return bytes[0] == 127;
  // Whatever is not a numeric address, an empty or bracketed host included, counts as reaching
  // beyond this machine.
  if (inet_pton(AF_INET6, host.c_str(), bytes) != 1) return false;
  if (const auto v4 = MappedV4(bytes)) return (*v4)[0] == 127;
  static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(bytes, kLoopback, sizeof kLoopback) == 0;
}

}  // namespace host
