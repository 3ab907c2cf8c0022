// A real ser2net for tests: started on the loopback address with a
// pseudo-terminal as its serial device, the test reading and checking the
// device side. Header-only, for the unit and the end-to-end tests alike.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/real_time.h"

namespace testsupport {

// A real ser2net on the loopback address, serving a pty as its device.
class Ser2Net {
 public:
  // An early return leaves pid_ at -1, so ok() is false and the destructor signals nothing.
  explicit Ser2Net(bool rfc2217, int port = 0) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    char* name = ttyname(slave_);
    if (!name) return;
    device_ = name;
    // With port 0 the kernel picks one; a test that needs a known port passes its own.
    port_ = port ? port : FreePort();
    char pidfile[] = "/tmp/vorad-ser2net-XXXXXX";
    const int pfd = mkstemp(pidfile);
    if (pfd >= 0) ::close(pfd);
    pidfile_ = pidfile;
    const std::string accepter =
        std::string(rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") + "127.0.0.1," + std::to_string(port_);
    // kickolduser lets a new client displace an earlier one, so a probe connection from
    // WaitListening() does not keep the test's own out.
    const std::string yaml = "connection: &vorad#  accepter: " + accepter + "#  connector: serialdev," +
                             device_ + ",9600n81,local#  options:#    kickolduser: true";
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      // -n keeps ser2net from detaching, so pid_ remains the server's own process, which the
      // destructor signals and reaps.
      execlp("ser2net", "ser2net", "-n", "-u", "-P", pidfile_.c_str(), "-Y", yaml.c_str(),
             static_cast<char*>(nullptr));
      // Reached only if the exec fails; _exit skips the exit handlers and stdio buffers copied
      // from the test process.
      _exit(127);
    }
  }
  ~Ser2Net() {
    // The guard matters: kill() with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (!pidfile_.empty()) ::unlink(pidfile_.c_str());
  }

  // Waits until ser2net accepts connections.
  bool WaitListening() {
    // Each try uses a fresh socket, and a successful one is closed at once, so ser2net sees a
    // short connection before the test's.
    const auto until = std::chrono::steady_clock::now() + kRealTimeBound;
    while (std::chrono::steady_clock::now() < until) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Reads from the device side until `n` bytes came.
  std::vector<uint8_t> ReadDevice(size_t n) {
    std::vector<uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + kRealTimeBound;
    // May return more than `n` bytes, since a read takes what is there, or fewer once the bound
    // passes. The 50 ms poll lets the bound be checked again while the line is silent.
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        uint8_t buf[256];
        const ssize_t r = ::read(master_, buf, sizeof buf);
        if (r > 0) got.insert(got.end(), buf, buf + r);
      }
    }
    return got;
  }

  // Takes what has arrived on the device side, without waiting.
  std::vector<uint8_t> TakeDevice() {
    std::vector<uint8_t> got;
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      uint8_t buf[256];
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

  // A pty's settings belong to the device, not to a descriptor, so slave_ shows what ser2net has
  // set on it.
  termios DeviceTermios() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  // Tells that the fork succeeded; WaitListening() tells whether the server is up.
  bool ok() const { return pid_ > 0 && !device_.empty(); }
  int port() const { return port_; }

 private:
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Binding to port 0 made the kernel choose; getsockname() reads the choice back.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  // slave_ stays open for the object's life, so reads on master_ don't fail with EIO when ser2net
  // closes the device.
  int master_ = -1, slave_ = -1;
  std::string device_;
  std::string pidfile_;
  int port_ = 0;
  pid_t pid_ = -1;
};

inline bool HaveSer2Net() { return system("command -v ser2net >/dev/null 2>&1") == 0; }

}  // namespace testsupport
