// The rig's end of COM1 in end-to-end tests: a pseudo-terminal whose slave
// vorad opens as its serial device, read by the test from the master side.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/vorad_session.h"

namespace e2e {

inline const std::string kPageDown = "\x1b[6~";

// The rig's end of COM1: the master side of a pty whose slave vorad opens.
class RigPty {
 public:
  RigPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      ADD_FAILURE() << "no pty: " << std::strerror(errno);
      return;
    }
    path_ = name;
  }
  ~RigPty() { Close(); }
  RigPty(const RigPty&) = delete;
  RigPty& operator=(const RigPty&) = delete;

  const std::string& path() const { return path_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Takes in whatever has arrived.
  void Drain() {
    if (master_ < 0) return;
    uint8_t buffer[1024];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    }
  }
  // The device as vorad sets it up: raw at 4800 baud. A fresh pty is at
  // 38400, so this tells that vorad has the device open.
  bool SetUpByVorad() const {
    termios t{};
    return master_ >= 0 && tcgetattr(master_, &t) == 0 && cfgetospeed(&t) == B4800 && !(t.c_lflag & ICANON);
  }
  // The line settings the device has now.
  termios Settings() const {
    termios t{};
    if (master_ >= 0) tcgetattr(master_, &t);
    return t;
  }
  // The device goes away as a pulled USB adapter does: its other end is
  // closed and vorad's side hangs up.
  void Close() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
  std::vector<uint8_t> bytes_;
};

inline VoradSession::Options OnDevice(const std::string& path) {
  VoradSession::Options o;
  o.args = {"--com1=" + path, "--no-mouse"};
  return o;
}

inline bool WaitForBytes(VoradSession& s, RigPty& rig, size_t count, std::chrono::milliseconds bound = e2e::kDefaultWait) {
  return s.WaitFor(
      [&] {
        rig.Drain();
        return rig.bytes().size() >= count;
      },
      bound);
}

inline void ToMainMenu(VoradSession& s) {
  ASSERT_TRUE(s.WaitForText("Page Dn to continue")) << s.ScreenText();
  s.Type(kPageDown);
  ASSERT_TRUE(s.WaitForText("Q - Quit")) << s.ScreenText();
}

}  // namespace e2e
