#include "host/rigctld/rigctld_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "host/system_text.h"

namespace host {

namespace {

// Connections not yet taken: room for a station's worth of programs
// connecting at once (the kernel caps it at its own somaxconn).
constexpr int kBacklog = 1024;
constexpr int kAcceptsPerWake = 32;
constexpr size_t kMaxNotes = 10;

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "127.0.0.1:40312", "[::1]:4532".
std::string SocketAddressText(const sockaddr_storage& a, int* port_out = nullptr) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  if (port_out) *port_out = port;
  // Appended, not "[" + a temporary: GCC 12 warns falsely there (-Wrestrict).
  const std::string h = a.ss_family == AF_INET6 ? std::string("[").append(host) + "]" : std::string(host);
  return h + ":" + std::to_string(port);
}

// How many clients the descriptors this process may open leave room for:
// the soft RLIMIT_NOFILE, less the descriptors open now and a few spare.
size_t ClientLimitFromDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return RigctldServer::kMinClients * 4;
  std::error_code ec;
  size_t open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++open;
  if (ec || open == 0) open = 64;  // no /proc: a guess on the safe side
  const size_t total = static_cast<size_t>(limit.rlim_cur);
  const size_t taken = open + RigctldServer::kSpareDescriptors;
  return total > taken ? total - taken : 1;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(const std::string& listen_text, std::string* error) {
  ListenAddress a{kRigctldDefaultHost, kRigctldDefaultPort};
  auto fail = [&](const std::string& why) -> std::optional<ListenAddress> {
    if (error) *error = "invalid address '" + listen_text + "' (" + why + ")";
    return std::nullopt;
  };
  if (listen_text.empty()) return a;
  std::string port = listen_text;
  if (listen_text[0] == '[') {
    const size_t close = listen_text.find(']');
    if (close == std::string::npos || close + 1 >= listen_text.size() || listen_text[close + 1] != ':')
      return fail("[IPV6]:PORT");
    a.host = listen_text.substr(1, close - 1);
    port = listen_text.substr(close + 2);
  } else if (const size_t colon = listen_text.rfind(':'); colon != std::string::npos) {
    a.host = listen_text.substr(0, colon);
    port = listen_text.substr(colon + 1);
    if (a.host.find(':') != std::string::npos) return fail("an IPv6 address goes in brackets");
  }
  if (a.host.empty()) return fail("no address before the port");
  // Leading zeros do not make another port: "04532" is 4532, "00" is 0.
  const size_t digits = port.find_first_not_of('0');
  const std::string number = digits == std::string::npos ? (port.empty() ? "" : "0") : port.substr(digits);
  if (!AllDigits(port) || number.size() > 5 || std::stoul(number) > 65535)
    return fail("the port is 0 to 65535");
  a.port = number;
  return a;
}

namespace {

// Whether `in` holds a line to take: one with its end, or one too long to
// be a command.
bool HoldsLine(const std::string& in) {
  return in.find_first_of("\r\n") != std::string::npos || in.size() > RigctldServer::kMaxLine;
}

// Where a client's input stands, from its accept to its close. What it
// sends ends before what it is sent: a client that has stopped sending is
// still answered, and closed once all it sent is answered.
enum class ClientState : uint8_t {
  Reading,   // its lines come in
  Skipping,  // throwing away the rest of an overlong line, up to its end
  Ended,     // it sends nothing more; what it sent is still carried out
  EndTold,   // and its session knows (a held selection has gone out)
  Closing,   // dropped: to be closed at the end of the turn
};

enum class ClientEvent : uint8_t {
  LineTooLong,  // a line too long to be a command: the rest of it is skipped
  LineEnd,      // the end of the line being skipped has come
  InputEnded,   // it shut down its side, hung up or failed
  EndTold,      // its session has been told
  Dropped,      // done, or dropped for its behaviour
};

// A client's socket left out of the epoll set, which would otherwise
// report its hang-up at every wait (EPOLLHUP is always reported).
constexpr uint32_t kUnwatched = ~0u;

}  // namespace

struct RigctldServer::Client {
  UniqueFd fd;
  std::string peer;
  std::string in;   // received, not yet taken as lines
  std::string out;  // replies the socket has not taken yet
  ClientState state = ClientState::Reading;
  // Nothing sent to it arrives any more: its answers are thrown away. Not
  // a state of its input: a client that cannot be answered any more still
  // has what it sent carried out.
  bool deaf = false;
  int64_t unread_since = 0;  // when the socket last took some of `out`, or `out` began
  // What the epoll set holds for its socket: kUnwatched while not in it.
  uint32_t watched = kUnwatched;
  uint64_t seen_wake = 0;  // the OnPoll that last handled it
  std::unique_ptr<rigctld::Session> session;

  bool Reading() const { return state == ClientState::Reading || state == ClientState::Skipping; }
  bool Skipping() const { return state == ClientState::Skipping; }
  bool InputEnded() const { return state == ClientState::Ended || state == ClientState::EndTold; }
  bool EndTold() const { return state == ClientState::EndTold; }
  bool Dead() const { return state == ClientState::Closing; }

  // Every change of the state, and what goes with it.
  void Move(ClientEvent event) {
    switch (event) {
      case ClientEvent::LineTooLong:
        // After the end of input nothing more comes that could be skipped.
        if (state == ClientState::Reading) state = ClientState::Skipping;
        break;
      case ClientEvent::LineEnd:
        if (state == ClientState::Skipping) state = ClientState::Reading;
        break;
      case ClientEvent::InputEnded:
        if (!Reading()) break;
        if (state == ClientState::Skipping) {
          // The rest of the overlong line goes, up to its end if it came.
          const size_t end = in.find_first_of("\r\n");
          in.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        }
        // A last line without its line end counts as a line.
        if (!in.empty() && !HoldsLine(in)) in += '\n';
        state = ClientState::Ended;
        break;
      case ClientEvent::EndTold:
        if (state == ClientState::Ended) state = ClientState::EndTold;
        break;
      case ClientEvent::Dropped:
        state = ClientState::Closing;
        break;
    }
  }
};

RigctldServer::RigctldServer(UniqueFd listen_fd, UniqueFd epoll_fd, RigAccess& rig, rigctld::ServeMode mode)
    : listen_fd_(std::move(listen_fd)), rig_(rig), mode_(mode), epoll_fd_(std::move(epoll_fd)) {}

RigctldServer::~RigctldServer() {
  // The sessions cancel their requests first: the rig must not call back
  // into clients that are gone.
  for (auto& c : clients_) c->session.reset();
}

std::unique_ptr<RigctldServer> RigctldServer::Listen(const std::string& listen_text, RigAccess& rig,
                                                     std::string* error, rigctld::ServeMode mode) {
  std::string why;
  const auto address = ParseListenAddress(listen_text, &why);
  if (!address) {
    if (error) *error = why;
    return nullptr;
  }
  const std::string shown =
      (address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host) + ":" +
      address->port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const int gai = getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &res);
  if (gai != 0) {
    if (error) *error = shown + ": " + gai_strerror(gai);
    return nullptr;
  }
  UniqueFd fd;
  for (addrinfo* ai = res; ai && !fd.valid(); ai = ai->ai_next) {
    fd.Reset(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
      why = ErrnoText(errno);
      continue;
    }
    const int one = 1;
    // An IPv6 socket takes IPv4 connections too, as "::" then means every
    // address; a system that does not allow it keeps it to IPv6, which is
    // no reason to fail.
    if (ai->ai_family == AF_INET6) {
      const int zero = 0;
      (void)setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    // A restarted vorad gets its port back at once.
    if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        ::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) < 0 || ::listen(fd.get(), kBacklog) < 0) {
      why = ErrnoText(errno);
      fd.Reset();
    }
  }
  freeaddrinfo(res);
  if (!fd.valid()) {
    if (error) *error = shown + ": " + why;
    return nullptr;
  }
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) {
    if (error) *error = shown + ": cannot watch clients (epoll_create1): " + ErrnoText(errno);
    return nullptr;
  }
  const int listening = fd.get();
  std::unique_ptr<RigctldServer> server(new RigctldServer(std::move(fd), std::move(epoll), rig, mode));
  server->client_limit_ = ClientLimitFromDescriptors();
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
    server->address_ = SocketAddressText(bound, &server->port_);
  else
    server->address_ = shown;
  return server;
}

void RigctldServer::AppendPollFds(std::vector<pollfd>& fds) {
  // Answers from the rig since the last wait change what a client waits for.
  for (auto& c : clients_)
    if (!Watch(*c)) Drop(*c, "", false);
  fds.push_back({accepting() ? listen_fd_.get() : -1, POLLIN, 0});
  fds.push_back({epoll_fd_.get(), POLLIN, 0});
}

bool RigctldServer::Watch(Client& c) {
  if (c.Dead()) return true;
  uint32_t events = 0;
  if (c.Reading() && c.in.size() < kMaxInput) events |= EPOLLIN;
  if (!c.out.empty() && !c.deaf) events |= EPOLLOUT;
  // A client that neither sends nor can be answered any more waits for
  // the rig only: its socket would report its hang-up at every wait.
  if (!c.Reading() && c.deaf) {
    Unwatch(c);
    return true;
  }
  if (events == c.watched) return true;
  epoll_event e{};
  e.events = events;
  e.data.ptr = &c;
  const int op = c.watched == kUnwatched ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(epoll_fd_.get(), op, c.fd.get(), &e) < 0) {
    // Out of kernel memory or of the user's epoll watches.
    if (!noted_watch_) {
      noted_watch_ = true;
      Note("rigctld: client " + c.peer + " dropped at " + WallClockText() +
           ": cannot watch its socket: " + ErrnoText(errno));
    }
    return false;
  }
  c.watched = events;
  return true;
}

void RigctldServer::Unwatch(Client& c) {
  if (c.watched == kUnwatched) return;
  // It fails only for a socket the set does not hold, which leaves the
  // set as wanted; but that is a fault worth a note.
  if (::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr) < 0)
    Note("rigctld: client " + c.peer + ": its socket was not in the epoll set: " + ErrnoText(errno));
  c.watched = kUnwatched;
}

void RigctldServer::TakeReady() {
  epoll_event events[kEventsPerRead];
  // Every ready client once, and a wake that ends: a client handled once
  // may be ready again at once (level-triggered), and is left for the next.
  const size_t rounds = clients_.size() / kEventsPerRead + 2;
  for (size_t round = 0; round < rounds; ++round) {
    const int n = ::epoll_wait(epoll_fd_.get(), events, kEventsPerRead, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !noted_watch_) {
      // Cannot happen on a valid set with a valid buffer; nothing is lost,
      // the wait asks again.
      noted_watch_ = true;
      Note("rigctld on " + address_ + ": cannot read its clients' epoll set: " + ErrnoText(errno));
    }
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) Ready(*static_cast<Client*>(events[i].data.ptr), events[i].events);
    if (n < kEventsPerRead) return;
  }
}

void RigctldServer::Ready(Client& c, uint32_t events) {
  if (c.seen_wake == wake_ || c.Dead()) return;
  c.seen_wake = wake_;
  if (events & (EPOLLHUP | EPOLLERR)) {
    // Hung up or reset: what it sent before still counts, its answers
    // can no longer arrive.
    ReadToEnd(c);
    c.deaf = true;
    c.out.clear();
    return;
  }
  if (events & EPOLLIN) ReadFrom(c);
  if (events & EPOLLOUT) Flush(c);
}

void RigctldServer::OnPoll(const pollfd* fds, size_t count, int64_t now) {
  now_ = now;
  in_poll_ = true;
  ++wake_;
  // The listening socket's entry, then the epoll set's (AppendPollFds).
  const bool accept = count > 0 && fds[0].fd >= 0 && fds[0].revents != 0;
  if (count > 1 && fds[1].revents != 0) TakeReady();
  for (auto& c : clients_) {
    if (!c->Dead() && !c->deaf && !c->out.empty() && now - c->unread_since > unread_limit_)
      Drop(*c, "it did not read its answers", true);
    Service(*c);
  }
  in_poll_ = false;
  for (auto& c : clients_) Flush(*c);
  // Gone clients leave before new ones come, so their places are free.
  std::erase_if(clients_, [this](const std::unique_ptr<Client>& c) {
    if (!c->Dead()) return false;
    c->session.reset();  // before its socket goes
    Unwatch(*c);
    return true;
  });
  ResumeAcceptingIfDue();
  if (accept && accepting()) Accept();
}

int64_t RigctldServer::NextDeadline() const {
  int64_t next = accepting() ? pc::kNever : accept_paused_until_;
  for (const auto& c : clients_) {
    if (HasWorkNow(*c)) return 0;
    next = std::min(next, c->session->NextDeadline());
    if (!c->out.empty() && !c->deaf) next = std::min(next, c->unread_since + unread_limit_ + 1);
  }
  return next;
}

bool RigctldServer::HasLine(const Client& c) const { return HoldsLine(c.in); }

// Nothing more to do for the client: it said q or stopped sending, all it
// sent is answered, and the answers are out (or cannot arrive).
bool RigctldServer::Finished(const Client& c) const {
  if (!c.session->Idle() || !(c.out.empty() || c.deaf)) return false;
  if (c.session->Closing()) return true;
  return c.EndTold() && c.in.empty();
}

bool RigctldServer::HasWorkNow(const Client& c) const {
  if (c.Dead()) return true;
  const rigctld::Session& s = *c.session;
  const bool room = c.out.size() < kMaxOutput || c.deaf;
  // A newer set that may stand in for the one waiting.
  if (s.InFlight()) return room && s.TakesAnotherLine() && HasLine(c);
  if (!s.Ready()) return room && !s.Paced();  // the rest of a line, behind a finished request
  if (Finished(c)) return true;
  if (s.Closing()) return false;
  if (c.InputEnded() && !c.EndTold() && !HasLine(c)) return true;
  return room && HasLine(c);
}

void RigctldServer::Accept() {
  for (int n = 0; n < kAcceptsPerWake; ++n) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    UniqueFd fd(::accept4(listen_fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EMFILE || errno == ENFILE) PauseAccepting(errno);
      return;  // EAGAIN, or a connection that went away before it was taken
    }
    if (!Admit(peer)) continue;
    if (clients_.size() >= client_limit_) {
      Refuse(std::move(fd));
      continue;
    }
    auto c = std::make_unique<Client>();
    c->peer = SocketAddressText(peer);
    // Small replies, wanted at once. Without it the client is still served,
    // its answers perhaps a little later: worth a note, not a refusal.
    const int one = 1;
    if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0 && !noted_delay_) {
      noted_delay_ = true;
      Note("rigctld: answers to " + c->peer + " may be delayed: cannot set TCP_NODELAY: " + ErrnoText(errno));
    }
    c->fd = std::move(fd);
    if (!Watch(*c)) continue;  // closed, with a note: the set is full or the kernel short of memory
    Client* raw = c.get();
    c->session = std::make_unique<rigctld::Session>(
        rig_, "rigctld " + c->peer, [this, raw](std::string_view bytes) { Queue(*raw, bytes); }, mode_,
        [this, raw] { return Room(*raw); });
    clients_.push_back(std::move(c));
  }
}

void RigctldServer::PauseAccepting(int error) {
  accept_paused_until_ = now_ + kAcceptPause;
  if (!noted_pause_) {
    noted_pause_ = true;
    Note("rigctld on " + address_ + ": no connections taken for a second at " + WallClockText() +
         ": cannot accept: " + ErrnoText(error));
  }
}

void RigctldServer::ResumeAcceptingIfDue() {
  if (!accepting() && now_ >= accept_paused_until_) accept_paused_until_ = 0;
}

// One connection too many: it is told so, in the protocol's own words (the
// queue is busy), and closed.
void RigctldServer::Refuse(UniqueFd fd) {
  ++refused_;
  if (!noted_limit_) {
    noted_limit_ = true;
    Note("rigctld on " + address_ + ": " + std::to_string(client_limit_) +
         " clients connected, as many as the descriptors allow (RLIMIT_NOFILE); more are refused from " +
         WallClockText());
  }
  const std::string busy = "RPRT " + std::to_string(static_cast<int>(rigctld::Status::Busy)) + "\n";
  // A fresh socket takes a few bytes; if it does not, the close says enough.
  (void)::send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)::shutdown(fd.get(), SHUT_WR);
}

// A peer outside --rigctld-allow learns nothing, not even that a server
// answers here: its connection is closed as it comes. The operator is told
// once for each address, however often it tries.
bool RigctldServer::Admit(const sockaddr_storage& peer) {
  if (!allow_ || allow_->Allows(peer)) return true;
  ++not_allowed_;
  const std::string with_port = SocketAddressText(peer);
  const std::string from = with_port.substr(0, with_port.rfind(':'));
  if (std::find(not_allowed_from_.begin(), not_allowed_from_.end(), from) == not_allowed_from_.end() &&
      notes_.size() < kMaxNotes) {
    not_allowed_from_.push_back(from);
    Note("rigctld: " + with_port + " refused at " + WallClockText() + ": not in --rigctld-allow");
  }
  return false;
}

void RigctldServer::ReadFrom(Client& c) {
  if (!c.Reading()) return;
  char buf[kReadChunk];
  const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
  if (n > 0) {
    c.in.append(buf, static_cast<size_t>(n));
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Done sending (or gone): what it asked before is carried out, and a
  // last line without its line end counts as a line.
  if (n < 0) c.deaf = true;
  c.Move(ClientEvent::InputEnded);
}

// What a client that hung up had sent before, as far as the read-ahead
// takes it.
void RigctldServer::ReadToEnd(Client& c) {
  while (c.Reading() && c.in.size() < kMaxInput) {
    const size_t before = c.in.size();
    ReadFrom(c);
    // Nothing more to read, though the socket said it hung up.
    if (c.in.size() == before) break;
  }
  c.Move(ClientEvent::InputEnded);
}

// Takes the next line to the session; false when there is none yet. A
// line ends at LF or CR (a CR LF pair ends one line and leaves an empty
// one, which asks nothing).
bool RigctldServer::TakeLine(Client& c) {
  const size_t end = c.in.find_first_of("\r\n");
  if (c.Skipping()) {
    if (end == std::string::npos) {
      c.in.clear();
      return false;
    }
    c.in.erase(0, end + 1);
    c.Move(ClientEvent::LineEnd);
    return true;
  }
  if (end == std::string::npos && c.in.size() <= kMaxLine) return false;
  if (end == std::string::npos || end > kMaxLine) {
    // Too long to be a command: answer once, then skip to its end.
    Queue(c, "RPRT " + std::to_string(static_cast<int>(rigctld::Status::InvalidParameter)) + "\n");
    if (end == std::string::npos) {
      c.in.clear();
      c.Move(ClientEvent::LineTooLong);
    } else {
      c.in.erase(0, end + 1);
    }
    return true;
  }
  const std::string line = c.in.substr(0, end);
  c.in.erase(0, end + 1);
  c.session->FeedLine(line, now_);
  return true;
}

void RigctldServer::Service(Client& c) {
  if (c.Dead()) return;
  rigctld::Session& s = *c.session;
  s.Service(now_);
  s.Resume(now_);
  while (!c.Dead() && (s.Ready() || s.TakesAnotherLine()) && !s.Closing() && Room(c) && TakeLine(c)) {
  }
  if (c.InputEnded() && !c.EndTold() && s.Ready() && !HasLine(c)) {
    c.Move(ClientEvent::EndTold);
    s.EndOfInput(now_);
  }
  if (Finished(c)) {
    Flush(c);
    if (c.out.empty() || c.deaf) Drop(c, "", false);
  }
}

void RigctldServer::Queue(Client& c, std::string_view bytes) {
  if (c.Dead() || c.deaf) return;
  if (c.out.empty()) c.unread_since = now_;
  c.out.append(bytes);
  // A line may ask for more than the queue holds (dump_state after
  // dump_state): what the socket takes at once is not waiting.
  if (!in_poll_ || c.out.size() >= kMaxOutput) Flush(c);
}

// Whether the client's answers have room for more: what it has not read
// yet stays below kMaxOutput.
bool RigctldServer::Room(Client& c) {
  if (c.deaf) return true;
  if (c.out.size() >= kMaxOutput) Flush(c);
  return c.out.size() < kMaxOutput;
}

void RigctldServer::Flush(Client& c) {
  while (!c.Dead() && !c.deaf && !c.out.empty()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      c.unread_since = now_;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Gone: nothing more can be answered, what it asked is still carried out.
    c.deaf = true;
    c.out.clear();
  }
}

void RigctldServer::Drop(Client& c, const std::string& why, bool note) {
  if (c.Dead()) return;
  c.Move(ClientEvent::Dropped);
  c.out.clear();
  c.in.clear();
  if (note) Note("rigctld: client " + c.peer + " dropped at " + WallClockText() + ": " + why);
}

void RigctldServer::Note(std::string note) {
  if (notes_.size() < kMaxNotes)
    notes_.push_back(std::move(note));
  else
    ++notes_left_out_;
}

std::vector<std::string> RigctldServer::ExitNotes() const {
  std::vector<std::string> notes = notes_;
  if (notes_left_out_ > 0) notes.push_back("rigctld: " + std::to_string(notes_left_out_) + " more clients dropped");
  if (not_allowed_ > not_allowed_from_.size())
    notes.push_back("rigctld on " + address_ + ": " + std::to_string(not_allowed_) +
                    " connections refused in all, not in --rigctld-allow");
  if (refused_ > 0)
    notes.push_back("rigctld on " + address_ + ": " + std::to_string(refused_) + " connection" +
                    (refused_ == 1 ? "" : "s") + " refused, " + std::to_string(client_limit_) +
                    " clients being connected already");
  return notes;
}

}  // namespace host
