#include "host/devices/net_backend.h"
#include "host/loop/clock.h"
#include "host/system_text.h"
#include "rigsim/cat_protocol.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace host {

namespace {

constexpr int64_t kRetryInterval = 1000 * kMs;
constexpr int64_t kConnectPoll = 50 * kMs;
constexpr size_t kMaxPending = 64 * 1024;
// A connection that stays up this long is back; one that drops sooner is
// one more attempt of the same outage, not a new one worth a note.
constexpr int64_t kSettled = 5000 * kMs;
// Work per wake-up, as for a serial device: a line at 4800 baud brings about
// 440 bytes a second, so only a peer that floods fills this.
constexpr size_t kReadChunk = 512;
constexpr int kReadRounds = 16;
// How long the socket is not watched after a wake-up that filled it.
constexpr int64_t kFloodPause = 20 * kMs;
// A server negotiates a handful of options at connect; far more than this
// in a second is a peer that does nothing else.
constexpr uint64_t kMaxNegotiationsPerSecond = 100;

bool NotSupported(int err) { return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP; }

void AppendSub(std::vector<uint8_t>& out, uint8_t command, const std::vector<uint8_t>& value) {
  using namespace telnet;
  out.insert(out.end(), {kIac, kSb, kComPortOption, command});
  for (uint8_t b : value) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
  out.insert(out.end(), {kIac, kSe});
}

}  // namespace

std::vector<uint8_t> ComPortSettingsCommands(const pc::LineSettings& s) {
  using namespace telnet;
  std::vector<uint8_t> out;
  const uint32_t baud = s.divisor ? 115200u / s.divisor : 0;
  AppendSub(out, kSetBaudRate,
            {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
             static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)});
  AppendSub(out, kSetDataSize, {s.data_bits});
  uint8_t parity = 1;  // NONE
  switch (s.parity) {
    case 'O': parity = 2; break;
    case 'E': parity = 3; break;
    case 'M': parity = 4; break;
    case 'S': parity = 5; break;
    default: break;
  }
  AppendSub(out, kSetParity, {parity});
  // 1 = one stop bit, 2 = two, 3 = one and a half (two with 5 data bits).
  uint8_t stop = 1;
  if (s.stop_bits == 2) stop = s.data_bits == 5 ? 3 : 2;
  AppendSub(out, kSetStopSize, {stop});
  return out;
}

std::vector<uint8_t> ComPortControlCommands(bool dtr, bool rts) {
  using namespace telnet;
  std::vector<uint8_t> out;
  AppendSub(out, kSetControl, {kControlNoFlowControl});
  AppendSub(out, kSetControl, {dtr ? kControlDtrOn : kControlDtrOff});
  AppendSub(out, kSetControl, {rts ? kControlRtsOn : kControlRtsOff});
  return out;
}

void TelnetReader::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& data,
                        std::vector<uint8_t>& reply) {
  using namespace telnet;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (state_) {
      case State::Data:
        if (b == kIac)
          state_ = State::Iac;
        else
          data.push_back(b);
        break;
      case State::Iac:
        if (b == kIac) {
          data.push_back(kIac);
          state_ = State::Data;
        } else if (b == kSb) {
          state_ = State::Sub;
          sub_length_ = 0;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          ++negotiations_;
          state_ = State::Option;
        } else {
          state_ = State::Data;  // NOP, GA and the like
        }
        break;
      case State::Option: {
        const bool ours = b == kBinary || b == kSuppressGoAhead || b == kComPortOption;
        // We announced what we want at connect; refuse anything else once,
        // and never answer an answer, so negotiation cannot loop.
        if (verb_ == kDo && !ours) reply.insert(reply.end(), {kIac, kWont, b});
        if (verb_ == kWill && !ours) reply.insert(reply.end(), {kIac, kDont, b});
        state_ = State::Data;
        break;
      }
      case State::Sub:
        ++sub_length_;
        if (b == kIac) state_ = State::SubIac;
        break;
      case State::SubIac:
        ++sub_length_;
        if (b == kSe) {
          state_ = State::Data;
          sub_length_ = 0;
        } else {
          state_ = State::Sub;
        }
        break;
    }
  }
}

NetBackend::NetBackend(std::string com_name, NetAddress address)
    : com_name_(std::move(com_name)), address_(std::move(address)) {}

NetBackend::~NetBackend() = default;

namespace {
std::string Attempts(int n) { return std::to_string(n) + (n == 1 ? " attempt" : " attempts"); }
}  // namespace

void NetBackend::Enter(Link next, int64_t now, const std::string& why) {
  const Link was = link_;
  link_ = next;
  switch (next) {
    case Link::Unopened:
      break;
    case Link::Away:
      socket_.Reset();
      // What the socket never took cannot have left; what the kernel held may.
      never_passed_on_ = held_.waiting().size();
      held_.Forget();
      flush_at_ = pc::kNever;
      read_paused_until_ = pc::kNever;
      retry_at_ = now + kRetryInterval;
      // A connection that drops again before it has settled is one more
      // attempt of the same outage, not a new one.
      if (was == Link::Up) {
        notes_.Add("connection lost at " + WallClockText() + " (" + why + ")");
        ever_up_ = true;
        attempts_ = 0;
      } else if (was == Link::Unopened) {
        notes_.Add("away at start, at " + WallClockText() + " (" + why + "); waited for");
        attempts_ = 0;
      }
      break;
    case Link::Connecting:
      ++attempts_;
      connecting_since_ = now;
      connect_started_ = now;
      break;
    case Link::Back:
    case Link::Up:
      if (was == Link::Back) {
        notes_.Add(Again() + " at " + back_at_ + " after " + Attempts(attempts_));
        ever_up_ = true;
        break;
      }
      // A connection made anew.
      ++generation_;
      connected_at_ = now;
      if (next == Link::Back) back_at_ = WallClockText();
      open_error_.clear();
      telnet_ = TelnetReader{};
      held_.Forget();
      flush_at_ = pc::kNever;
      read_paused_until_ = pc::kNever;
      negotiation_window_ = now;
      negotiations_before_ = 0;
      break;
  }
}

bool NetBackend::Resolve() {
  if (!addresses_.empty()) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int gai = getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &res);
  if (gai != 0) {
    open_error_ = gai_strerror(gai);
    return false;
  }
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    const auto* p = reinterpret_cast<const uint8_t*>(ai->ai_addr);
    addresses_.emplace_back(p, p + ai->ai_addrlen);
    families_.push_back(ai->ai_family);
  }
  freeaddrinfo(res);
  return !addresses_.empty();
}

UniqueFd NetBackend::StartConnect(size_t index, std::string* error) {
  UniqueFd fd(::socket(families_[index], SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    *error = ErrnoText(errno);
    return fd;
  }
  const auto& a = addresses_[index];
  const int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(a.data()),
                           static_cast<socklen_t>(a.size()));
  if (rc < 0 && errno != EINPROGRESS) {
    *error = ErrnoText(errno);
    fd.Reset();
  }
  return fd;
}

bool NetBackend::FinishConnect(UniqueFd socket, int64_t now, Link link, std::string* error) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
  if (err != 0) {
    *error = ErrnoText(err);
    return false;
  }
  const int one = 1;
  if (setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
    *error = std::string("TCP_NODELAY: ") + ErrnoText(errno);
    return false;
  }
  socket_ = std::move(socket);
  Enter(link, now);
  SendNegotiation(now);
  return true;
}

bool NetBackend::Connect(int64_t now) {
  if (!Resolve()) return false;
  std::string error = "no address";
  for (size_t i = 0; i < addresses_.size(); ++i) {
    UniqueFd fd = StartConnect(i, &error);
    if (!fd.valid()) continue;
    pollfd p{fd.get(), POLLOUT, 0};
    int rc;
    do rc = ::poll(&p, 1, 3000);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      error = ErrnoText(ETIMEDOUT);
      continue;
    }
    if (FinishConnect(std::move(fd), now, Link::Up, &error)) return true;
  }
  // Not there yet (ser2net still starting, the small computer booting):
  // waited for as a port lost later is.
  Enter(Link::Away, now, error);
  return false;
}

void NetBackend::SendNegotiation(int64_t now) {
  if (!address_.rfc2217) return;
  using namespace telnet;
  std::vector<uint8_t> out = {kIac, kWill, kComPortOption, kIac, kWill, kBinary, kIac, kDo,
                              kBinary, kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead};
  if (settings_) {
    const auto s = ComPortSettingsCommands(*settings_);
    out.insert(out.end(), s.begin(), s.end());
  }
  if (have_control_) {
    const auto c = ComPortControlCommands(dtr_, rts_);
    out.insert(out.end(), c.begin(), c.end());
  }
  SendRaw(out, now);
}

void NetBackend::SendRaw(const std::vector<uint8_t>& bytes, int64_t now) {
  if (!Connected()) return;
  held_.Hold(bytes.data(), bytes.size());
  while (!held_.waiting().empty()) {
    const std::vector<uint8_t>& waiting = held_.waiting();
    const ssize_t n = ::send(socket_.get(), waiting.data(), waiting.size(), MSG_NOSIGNAL);
    if (n > 0) {
      held_.Taken(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (held_.waiting().size() > kMaxPending) {
        Enter(Link::Away, now, "the remote end stopped reading");
        return;
      }
      flush_at_ = now + 10 * kMs;
      Recheck(now);
      return;
    }
    Enter(Link::Away, now, ErrnoText(errno));
    return;
  }
  // However it drained (a later write, the retry), nothing is left to retry.
  flush_at_ = pc::kNever;
  Recheck(now);
}

size_t NetBackend::QueuedInSocket() {
  if (!Connected() || !outq_supported_) return 0;
  int count = 0;
  if (::ioctl(socket_.get(), SIOCOUTQ, &count) == 0) return count > 0 ? static_cast<size_t>(count) : 0;
  // Refused for another reason than not having it: said once and not asked
  // again; what the kernel holds is then unknown, as without the request.
  const int err = errno;
  outq_supported_ = false;
  if (!NotSupported(err)) notes_.Add("cannot ask what the connection still holds: " + ErrnoText(err));
  return 0;
}

void NetBackend::Recheck(int64_t now) { held_.Looked(QueuedInSocket(), now, CharacterTimeOn(settings_)); }

void NetBackend::Transmit(uint8_t byte, int64_t time) {
  now_hint_ = time;
  if (!Connected()) return;  // as on a pulled cable
  CheckSettled(time);
  if (address_.rfc2217 && byte == telnet::kIac)
    SendRaw({telnet::kIac, telnet::kIac}, time);
  else
    SendRaw({byte}, time);
}

void NetBackend::LineSettingsChanged(const pc::LineSettings& settings) {
  settings_ = settings;
  if (Connected() && address_.rfc2217) SendRaw(ComPortSettingsCommands(settings), now_hint_);
}

void NetBackend::ModemControlChanged(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  have_control_ = true;
  if (Connected() && address_.rfc2217) SendRaw(ComPortControlCommands(dtr, rts), now_hint_);
}

void NetBackend::OnReadable(pc::Uart8250& uart, int64_t now) {
  now_hint_ = now;
  if (!Connected() || read_paused_until_ != pc::kNever) return;
  CheckSettled(now);
  // The modelled UART holds one received byte: of all that arrive in one
  // wake-up, with no instruction run between them, it keeps the last and
  // an overrun. So the last two stand for them all; the console reads
  // nothing back anyway.
  uint8_t last[2] = {0, 0};
  size_t data_bytes = 0;
  auto keep = [&](const uint8_t* bytes, size_t n) {
    for (size_t i = n > 2 ? n - 2 : 0; i < n; ++i) {
      last[0] = last[1];
      last[1] = bytes[i];
    }
    data_bytes += n;
  };
  int rounds = 0;
  for (; rounds < kReadRounds; ++rounds) {
    uint8_t buf[kReadChunk];
    const ssize_t n = ::recv(socket_.get(), buf, sizeof buf, 0);
    if (n > 0) {
      if (address_.rfc2217) {
        data_.clear();
        reply_.clear();
        telnet_.Feed(buf, static_cast<size_t>(n), data_, reply_);
        keep(data_.data(), data_.size());
        if (telnet_.Overlong()) {
          Enter(Link::Away, now, "the remote end sent a subnegotiation without end");
          break;
        }
        if (now - negotiation_window_ >= 1000 * kMs) {
          negotiation_window_ = now;
          negotiations_before_ = telnet_.negotiations();
        } else if (telnet_.negotiations() - negotiations_before_ > kMaxNegotiationsPerSecond) {
          Enter(Link::Away, now, "the remote end does nothing but negotiate");
          break;
        }
        if (!reply_.empty()) SendRaw(reply_, now);
      } else {
        keep(buf, static_cast<size_t>(n));
      }
      if (!Connected()) break;
      continue;
    }
    if (n == 0) {
      Enter(Link::Away, now, "closed by the remote end");
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Enter(Link::Away, now, ErrnoText(errno));
    break;
  }
  for (size_t i = data_bytes > 2 ? 0 : 2 - data_bytes; i < 2; ++i) uart.Receive(last[i]);
  // Every round found bytes: there may be more, and they wait a moment.
  if (Connected() && rounds == kReadRounds) read_paused_until_ = now + kFloodPause;
}

int64_t NetBackend::NextDeadline() const {
  switch (link_) {
    case Link::Back:
    case Link::Up:
      return std::min({held_.waiting().empty() ? pc::kNever : flush_at_, read_paused_until_, held_.next_look()});
    case Link::Connecting:
      return connecting_since_ + kConnectPoll;
    case Link::Away:
    case Link::Unopened:
      break;
  }
  return retry_at_;
}

void NetBackend::Service(pc::Uart8250& uart, int64_t now) {
  (void)uart;
  now_hint_ = now;
  switch (link_) {
    case Link::Back:
    case Link::Up:
      CheckSettled(now);
      if (now >= read_paused_until_) read_paused_until_ = pc::kNever;
      if (!held_.waiting().empty() && now >= flush_at_) {
        flush_at_ = pc::kNever;
        SendRaw({}, now);  // looks again at what the kernel holds, too
      } else if (now >= held_.next_look()) {
        Recheck(now);
      }
      return;
    case Link::Connecting: {
      pollfd p{socket_.get(), POLLOUT, 0};
      std::string error;
      if (::poll(&p, 1, 0) == 0) {
        if (now - connect_started_ < 3000 * kMs) {
          connecting_since_ = now;
          return;
        }
      } else if (FinishConnect(std::move(socket_), now, Link::Back, &error)) {
        return;
      }
      Enter(Link::Away, now);
      return;
    }
    case Link::Away:
    case Link::Unopened:
      break;
  }
  if (now < retry_at_ || addresses_.empty()) return;
  connecting_index_ = (connecting_index_ + 1) % addresses_.size();
  Enter(Link::Connecting, now);
  std::string error;
  socket_ = StartConnect(connecting_index_, &error);
  if (!socket_.valid()) Enter(Link::Away, now);
}

void NetBackend::CheckSettled(int64_t now) {
  if (link_ == Link::Back && now - connected_at_ >= kSettled) Enter(Link::Up, now);
}

std::vector<std::string> NetBackend::ExitNotes() const {
  std::vector<std::string> notes = notes_.lines();
  if (notes_.Overflowed()) return notes;
  // Up at the end counts as back, however short.
  if (link_ == Link::Back)
    notes.push_back(Again() + " at " + back_at_ + " after " + Attempts(attempts_));
  else if (link_ == Link::Away || link_ == Link::Connecting)
    notes.push_back("not " + Again() + " by the end, after " + Attempts(attempts_));
  return notes;
}

}  // namespace host
