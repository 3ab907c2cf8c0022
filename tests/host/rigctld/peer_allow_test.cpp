#include "host/rigctld/peer_allow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

using host::PeerAllow;

// A peer as accept() reports it: IPv4, or IPv6 (a dual-stack listener's
// IPv4 peers as ::ffff:a.b.c.d).
sockaddr_storage Peer(const std::string& text) {
  sockaddr_storage s{};
  if (text.find(':') == std::string::npos) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in.sin_addr), 1) << text;
    std::memcpy(&s, &in, sizeof in);
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr), 1) << text;
    std::memcpy(&s, &in6, sizeof in6);
  }
  return s;
}

TEST(PeerAllow, WhoIsLetIn) {
  struct {
    const char* list;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"192.168.1.0/24,::1", "192.168.1.77", true},
      {"192.168.1.0/24,::1", "192.168.2.1", false},
      {"192.168.1.0/24,::1", "::1", true},
      // The list is the whole rule: loopback is not let in unnamed.
      {"192.168.1.0/24,::1", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "127.0.0.1", true},
      // A dual-stack listener's IPv4 peer, against IPv4 networks.
      {"192.168.1.0/24", "::ffff:192.168.1.9", true},
      {"192.168.1.0/24", "::ffff:192.168.3.9", false},
      {"10.0.0.0/8", "::ffff:10.200.1.1", true},
      // And a network written mapped, against a plain IPv4 peer.
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      // Prefixes that end inside a byte; host bits given are ignored.
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"192.168.1.7/24", "192.168.1.200", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"[fe80::]/10", "fe80::1234", true},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // every IPv4 peer, no IPv6 one
      {"::/0", "2001:db8::1", true},
      {"any", "2001:db8::1", true},
      {"any", "203.0.113.5", true},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto allow = PeerAllow::Parse(c.list, &error);
    ASSERT_TRUE(allow) << c.list << ": " << error;
    EXPECT_EQ(allow->Allows(Peer(c.peer)), c.allowed) << c.list << " " << c.peer;
  }
}

TEST(PeerAllow, ListsThatSayNothingAreRefused) {
  struct {
    const char* list;
    const char* says;
  } cases[] = {
      {"", "is no network"},
      {"10.0.0.0/8,", "is no network"},
      {"10.0.0.0/33", "longer than 32 bits"},
      {"::1/129", "longer than 128 bits"},
      {"10.0.0.0/", "no prefix length"},
      {"10.0.0.0/-1", "no prefix length"},
      {"10.0.0.0/8x", "no prefix length"},
      {"radio.local", "not a numeric"},
      {"10.0.0", "not a numeric"},
      {"any,10.0.0.0/8", "'any' goes alone"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(PeerAllow::Parse(c.list, &error)) << c.list;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.list << ": " << error;
  }
}

TEST(PeerAllow, WhatListensOnLoopbackOnly) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1", "localhost"})
    EXPECT_TRUE(host::ListensOnLoopbackOnly(host)) << host;
  for (const char* host : {"0.0.0.0", "::", "192.168.1.2", "::ffff:10.0.0.1", "radio.local", "fe80::1"})
    EXPECT_FALSE(host::ListensOnLoopbackOnly(host)) << host;
}

}  // namespace
