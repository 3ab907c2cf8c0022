// A rigctld server on TCP, so that other programs (anything built on
// Hamlib, through its NET rigctl model) reach the rig through vorad while
// the console runs.
//
// It listens on 127.0.0.1:4532, Hamlib's own default, unless told another
// address; nothing else on the network reaches it unless the operator names
// an address that is. Port 0 takes any free port (port() says which). An
// IPv6 address takes IPv4 connections too where the system allows it, so
// [::]:4532 serves both. Every socket is non-blocking and the server does
// its work only from the host's one wait (a Pollable), so a client can cost
// nothing but its own connection:
//  - as many clients at once as the descriptors the process may open
//    allow (RLIMIT_NOFILE, less those in use at the start and a few spare:
//    about a thousand under the usual limit of 1024), never fewer than
//    kMinClients where the limit allows that many; one more is told
//    "RPRT -14" (busy) and closed as soon as it is accepted, with a note,
//    and the others never notice;
//  - when accept() fails for want of descriptors (EMFILE, ENFILE) the
//    listening socket is not watched for kAcceptPause, so the wait does
//    not spin on a connection it cannot take;
//  - a line ends at LF or CR; one longer than kMaxLine is answered
//    "RPRT -1" and skipped up to its end, so a megabyte of garbage costs a
//    scan;
//  - replies wait in a queue per client; while more than kMaxOutput bytes
//    of them are unread the client's next command waits, and a client
//    that takes none of its answers for unread_limit() is dropped;
//  - a client has at most one request for the rig in flight; while it is,
//    its further input waits (at most kMaxInput bytes of it are read
//    ahead, then the socket is left to fill);
//  - a client that stops sending (shuts down its side, or closes) has what
//    it sent before carried out: answered while it still reads, and the
//    connection closed after.
//
// The host's wait watches only the listening socket and an epoll set of
// the server's own, which holds the clients' sockets, each with what it
// waits for now: the wait's cost does not grow with the clients, and the
// server, which opens and closes their sockets, keeps the set right (a
// socket leaves it before it closes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/loop/pollable.h"
#include "host/line/rig_access.h"
#include "host/rigctld/peer_allow.h"
#include "host/rigctld/rigctld_protocol.h"
#include "host/rigctld/rigctld_session.h"
#include "host/unique_fd.h"

namespace host {

inline constexpr const char* kRigctldDefaultHost = "127.0.0.1";
inline constexpr const char* kRigctldDefaultPort = "4532";

struct ListenAddress {
  std::string host;  // numeric or a name; an IPv6 address without brackets
  std::string port;
};

// "" (the default address), "PORT", "HOST:PORT" or "[IPV6]:PORT"; PORT from
// 0 to 65535 in decimal, leading zeros allowed, given back without them
// (0: any free port). Nothing, with `error` set, when malformed.
std::optional<ListenAddress> ParseListenAddress(const std::string& listen_text, std::string* error);

class RigctldServer : public Pollable {
 public:
  // What the descriptors are expected to allow at least: a station's
  // programs, and a bench's many pollers.
  static constexpr size_t kMinClients = 256;
  // Descriptors kept free beside the clients: trace, state file, a port
  // reopened.
  static constexpr size_t kSpareDescriptors = 16;
  static constexpr int64_t kAcceptPause = 1'000'000'000;
  static constexpr size_t kMaxLine = 1024;
  static constexpr size_t kMaxOutput = 64 * 1024;
  static constexpr size_t kMaxInput = 8 * 1024;
  static constexpr size_t kReadChunk = 4096;  // per client and wake, so none starves the others
  static constexpr int64_t kDefaultUnreadLimit = 30'000'000'000;
  static constexpr int kEventsPerRead = 64;  // ready clients taken from the epoll set at a time

  // Listens on `listen_text` (as ParseListenAddress takes it). Nothing, with
  // `error` set ("127.0.0.1:4532: Address already in use"), on failure.

  static std::unique_ptr<RigctldServer> Listen(const std::string& listen_text, RigAccess& rig, std::string* error,
                                               rigctld::ServeMode mode = {});
  ~RigctldServer() override;
  RigctldServer(const RigctldServer&) = delete;
  RigctldServer& operator=(const RigctldServer&) = delete;

  void AppendPollFds(std::vector<pollfd>& fds) override;
  void OnPoll(const pollfd* fds, size_t count, int64_t now) override;
  // 0 (at once) while some client has input or commands waiting that it
  // can run now, or a connection to close; else when a held selection is
  // due or a client's unread answers run out of time. Ask again after
  // anything that may have finished a request.
  int64_t NextDeadline() const override;

  // Who may connect (--rigctld-allow); without it, every peer that reaches
  // the socket. A peer outside it is closed at once, answered nothing.
  void set_allow(std::optional<PeerAllow> allow) { allow_ = std::move(allow); }
  // Connections closed so, since the start.
  uint64_t not_allowed() const { return not_allowed_; }

  // How long a client may leave all of its answers unread.
  void set_unread_limit(int64_t ns) { unread_limit_ = ns; }
  int64_t unread_limit() const { return unread_limit_; }

  // The address listened on, "127.0.0.1:4532" or "[::1]:4532".
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  size_t clients() const { return clients_.size(); }
  // The most clients served at once (the rest are refused).
  size_t client_limit() const { return client_limit_; }
  void set_client_limit(size_t n) { client_limit_ = n; }
  // False while the listening socket is left alone after running out of
  // descriptors.
  bool accepting() const { return accept_paused_until_ == 0; }

  // What is worth telling the operator after the program ends: connections
  // refused, clients dropped.
  std::vector<std::string> ExitNotes() const;

 private:
  struct Client;

  RigctldServer(UniqueFd listen_fd, UniqueFd epoll_fd, RigAccess& rig, rigctld::ServeMode mode);
  void Accept();
  // What the client's socket waits for now, in the epoll set; false when
  // the set would not take it.
  bool Watch(Client& c);
  void Unwatch(Client& c);
  // The clients the epoll set says are ready, each handled once.
  void TakeReady();
  void Ready(Client& c, uint32_t events);
  // accept() ran out of descriptors: the listening socket rests a while.
  void PauseAccepting(int error);
  void ResumeAcceptingIfDue();
  void Refuse(UniqueFd fd);
  bool Admit(const sockaddr_storage& peer);
  void Service(Client& c);
  void ReadFrom(Client& c);
  void ReadToEnd(Client& c);
  bool TakeLine(Client& c);
  bool HasLine(const Client& c) const;
  void Queue(Client& c, std::string_view bytes);
  bool Room(Client& c);
  void Flush(Client& c);
  void Drop(Client& c, const std::string& why, bool note);
  bool HasWorkNow(const Client& c) const;
  bool Finished(const Client& c) const;

  UniqueFd listen_fd_;
  RigAccess& rig_;
  rigctld::ServeMode mode_;
  int64_t now_ = 0;  // of the last OnPoll
  int64_t unread_limit_ = kDefaultUnreadLimit;
  std::string address_;
  int port_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  // After clients_: closed first, so no client's socket outlives its place
  // in it.
  UniqueFd epoll_fd_;
  uint64_t wake_ = 0;  // OnPoll's count: a client is handled once in each
  bool noted_watch_ = false;
  bool in_poll_ = false;  // replies queued meanwhile go out at the end of OnPoll
  uint64_t refused_ = 0;
  std::optional<PeerAllow> allow_;
  uint64_t not_allowed_ = 0;
  std::vector<std::string> not_allowed_from_;  // each address noted once
  size_t client_limit_ = kMinClients;
  int64_t accept_paused_until_ = 0;
  bool noted_limit_ = false;
  bool noted_pause_ = false;
  void Note(std::string note);

  std::vector<std::string> notes_;
  uint64_t notes_left_out_ = 0;
  bool noted_delay_ = false;  // a client's replies may wait for Nagle's algorithm
};

}  // namespace host
