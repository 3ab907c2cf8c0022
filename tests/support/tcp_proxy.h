// A TCP forwarder on the loopback address that a test puts between a client
// and its server to lose the connection at a moment of its choosing: once it
// has forwarded given bytes from the client, and a chosen time after, it
// ends both sides of the connection with a FIN (an orderly close) or an RST
// (a reset: SO_LINGER of 0). Until then, and on the connections that follow,
// it forwards both ways unchanged, as a router on the way does.
// Header-only, for the unit and the end-to-end tests alike.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class TcpProxy {
 public:
  enum class Cut { Fin, Reset };

  // Forwards connections made to port() to the server on `upstream_port`.
  explicit TcpProxy(int upstream_port) : upstream_port_(upstream_port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpProxy() {
    if (thread_.joinable()) {
      const char stop = 0;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listen_, client_, server_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }

  // The connection under way (or the next one) is cut `delay` after the
  // client's bytes `after` have been forwarded to the server. Once.
  void CutAfter(std::vector<uint8_t> after, std::chrono::milliseconds delay, Cut how) {
    std::lock_guard<std::mutex> lock(mutex_);
    after_ = std::move(after);
    delay_ = delay;
    how_ = how;
    armed_ = true;
    seen_.clear();
  }
  // Connections forwarded so far (client accepted and server reached).
  int connections() const { return connections_; }
  // Connections cut as asked.
  int cuts() const { return cuts_; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point cut_at = Clock::time_point::max();
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      if (client_ >= 0) fds.push_back({client_, POLLIN, 0});
      if (server_ >= 0) fds.push_back({server_, POLLIN, 0});
      int timeout = -1;
      if (cut_at != Clock::time_point::max())
        timeout = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(cut_at - Clock::now()).count()));
      if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
      if (fds[0].revents) return;
      if (cut_at != Clock::time_point::max() && Clock::now() >= cut_at) {
        CutConnection();
        cut_at = Clock::time_point::max();
        continue;
      }
      if (fds[1].revents & POLLIN) Accept();
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        const bool from_client = fds[i].fd == client_;
        if (fds[i].fd != client_ && fds[i].fd != server_) continue;  // closed meanwhile
        const int to = from_client ? server_ : client_;
        uint8_t buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
          CloseBoth();
          cut_at = Clock::time_point::max();
          break;
        }
        size_t length = static_cast<size_t>(n);
        bool matched = false;
        if (from_client) matched = Watch(buffer, &length);
        // The bytes up to the end of the watched ones go now, in one write;
        // any after them follow as usual.
        SendAll(to, buffer, length);
        if (length < static_cast<size_t>(n)) SendAll(to, buffer + length, static_cast<size_t>(n) - length);
        if (matched) {
          std::lock_guard<std::mutex> lock(mutex_);
          cut_at = Clock::now() + delay_;
        }
      }
    }
  }

  // Looks for the awaited bytes in what the client sent; true once they are
  // complete, with `*length` cut to end at them.
  bool Watch(const uint8_t* bytes, size_t* length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!armed_) return false;
    for (size_t i = 0; i < *length; ++i) {
      seen_.push_back(bytes[i]);
      if (seen_.size() > after_.size()) seen_.erase(seen_.begin());
      if (seen_ == after_) {
        armed_ = false;
        *length = i + 1;
        return true;
      }
    }
    return false;
  }

  void Accept() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (client_ >= 0) {  // one connection at a time: the newest
      CloseBoth();
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(upstream_port_);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      if (server >= 0) ::close(server);
      ::close(fd);
      return;
    }
    ::fcntl(server, F_SETFL, O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    server_ = server;
    ++connections_;
  }

  static void SendAll(int fd, const uint8_t* bytes, size_t n) {
    while (fd >= 0 && n > 0) {
      const ssize_t w = ::send(fd, bytes, n, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) != 1) return;
        continue;
      }
      if (w <= 0) return;
      bytes += w;
      n -= static_cast<size_t>(w);
    }
  }

  void CutConnection() {
    Cut how;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      how = how_;
    }
    if (how == Cut::Reset) {
      const linger now{1, 0};
      for (int fd : {client_, server_})
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    CloseBoth();
    ++cuts_;
  }

  void CloseBoth() {
    for (int* fd : {&client_, &server_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  int upstream_port_;
  int port_ = -1;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int client_ = -1, server_ = -1;  // the proxy's thread's own
  std::thread thread_;
  std::mutex mutex_;
  std::vector<uint8_t> after_, seen_;
  std::chrono::milliseconds delay_{0};
  Cut how_ = Cut::Fin;
  bool armed_ = false;
  std::atomic<int> connections_{0};
  std::atomic<int> cuts_{0};
};

}  // namespace testsupport
