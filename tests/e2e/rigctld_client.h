// A program that reaches the rig through vorad's rigctld server: one TCP
// connection on loopback, a request at a time, its answer read as it comes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "e2e/vorad_session.h"

namespace e2e {

// A port nobody listens on now.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : -1;
}

class RigctldClient {
 public:
  // `from`: the loopback address to connect from (127.0.0.2 stands for
  // another machine), else the system's choice.
  explicit RigctldClient(int port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    const bool bound = !from || (inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
                                 bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
    if (fd_ < 0 || !bound || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      return;
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RigctldClient() {
    if (fd_ >= 0) close(fd_);
  }
  RigctldClient(const RigctldClient&) = delete;
  RigctldClient& operator=(const RigctldClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& line) {
    return fd_ >= 0 && send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }
  // Takes in what has arrived; true with `*line` (its end cut) once a whole
  // line is there.
  bool TakeLine(std::string* line) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = fd_ >= 0 ? recv(fd_, buffer, sizeof buffer, 0) : -1;
      if (n == 0) closed_ = true;
      if (n <= 0) break;
      in_.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = in_.find('\n');
    if (end == std::string::npos) return false;
    *line = in_.substr(0, end);
    in_.erase(0, end + 1);
    return true;
  }
  // The server has closed the connection (seen by TakeLine).
  bool closed() const { return closed_; }

 private:
  bool closed_ = false;
  int fd_ = -1;
  std::string in_;
};

// A request on `client` and its answer, whole lines, `lines` of them, while
// `session` runs; `meanwhile` (when given) runs at each look, to take in
// what reaches the rig.
inline std::string Ask(VoradSession& session, RigctldClient& client, const std::string& request, int lines = 1,
                       const std::function<void()>& meanwhile = nullptr) {
  std::string answer, line;
  if (!client.Send(request + "\n")) return "(not sent)";
  for (int i = 0; i < lines; ++i) {
    if (!session.WaitFor([&] {
          if (meanwhile) meanwhile();
          return client.TakeLine(&line);
        }))
      return answer + "(no answer)";
    answer += line + "\n";
  }
  return answer;
}

}  // namespace e2e
