#include "host/terminal/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <mutex>
#include <thread>

#include "pc/dos.h"
#include "pc/machine.h"
#include "support/real_time.h"

namespace {

// The host on a pseudo-terminal; a thread keeps the master side drained,
// keeps what the host wrote and, as a terminal does, answers the device
// attributes query (unless the test answers for itself).
class TerminalHostTest : public ::testing::Test {
 protected:
  explicit TerminalHostTest(bool answers = true) : answers_(answers) {}

  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
        if (answers_ && !answered_ && output_.find("\x1b[c") != std::string::npos) {
          answered_ = true;
          Send(kDeviceAttributes);
        }
      }
    });
    host::Terminal::Config config;
    config.input_fd = slave_;
    config.output_fd = slave_;
    config.term = "xterm-256color";
    ASSERT_TRUE(loop_.Start()) << loop_.error();
    ASSERT_TRUE(terminal_.Start(config)) << terminal_.error();
    host_.SetFront(&terminal_);
    loop_.Add(&terminal_);
    pc::MachineConfig mc;
    machine_ = std::make_unique<pc::Machine>(host_, mc);
    host_.SetMachine(machine_.get());
    terminal_.Attach(machine_.get());
    // The answer to the start-up query comes when the reader thread gets to
    // it; take it in now, so that it is not what a test's first wait reads.
    if (answers_) {
      for (int i = 0; i < 30'000; ++i) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (answered_) break;
        }
        pollfd none{-1, 0, 0};
        poll(&none, 0, 1);
      }
      host_.WaitUntil(host_.Now());
    }
  }
  void TearDown() override {
    terminal_.Attach(nullptr);
    host_.SetMachine(nullptr);
    machine_.reset();
    terminal_.Restore();
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    close(slave_);
    close(master_);
  }

  void Send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // One wait: the bytes are already there, so it returns at once.
  void WaitOnce() { host_.WaitUntil(host_.Now() + 2'000'000'000); }
  bool Wrote(const std::string& s) {
    // The host writes synchronously; the reader thread collects it.
    const auto end = std::chrono::steady_clock::now() + testsupport::kRealTimeBound;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (output_.find(s) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd none{-1, 0, 0};
      poll(&none, 0, 5);
    }
  }

  // What waits unread on the terminal: what the shell would read next.
  std::string LeftUnread() {
    termios t;
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    cfmakeraw(&t);  // a line not ended is readable too
    EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    const std::string mark = "<end>";
    Send(mark);
    std::string got;
    for (int i = 0; i < 1000 && got.find(mark) == std::string::npos; ++i) {
      pollfd p{slave_, POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      char buffer[256];
      const ssize_t n = read(slave_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    const size_t at = got.find(mark);
    return at == std::string::npos ? got + "(no end mark)" : got.substr(0, at);
  }

  static constexpr char kDeviceAttributes[] = "\x1b[?1;2c";
  const bool answers_;
  bool answered_ = false;
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
  host::EventLoop loop_;
  host::Terminal terminal_{loop_};
  host::MachineHost host_{loop_};
  std::unique_ptr<pc::Machine> machine_;
};

TEST_F(TerminalHostTest, TerminalKeysReachTheBiosBuffer) {
  Send("\x1b[1;5Hq");
  WaitOnce();
  uint16_t word = 0;
  ASSERT_TRUE(machine_->BiosKeyTest(&word));
  EXPECT_EQ(machine_->BiosKeyRead(), 0x7700);  // Ctrl+Home
  EXPECT_EQ(machine_->BiosKeyRead(), 0x1071);  // q
}

TEST_F(TerminalHostTest, MouseReportingOnlyWhileThePointerShowsAndNoClickIsLost) {
  pc::Mouse& mouse = *machine_->mouse();
  mouse.Reset();
  terminal_.Render();
  mouse.Show();
  terminal_.Render();
  EXPECT_TRUE(Wrote("\x1b[?1000h\x1b[?1002h\x1b[?1006h"));
  // Press and release in one read: the program sees the press first.
  Send("\x1b[<0;21;6M\x1b[<0;21;6m");
  WaitOnce();
  EXPECT_EQ(mouse.Read().buttons, pc::Mouse::kLeftButton);
  EXPECT_EQ(mouse.Read().x, 20 * 8);
  EXPECT_EQ(mouse.Read().y, 5 * 8);
  WaitOnce();
  EXPECT_EQ(mouse.Read().buttons, 0);
  mouse.Hide();
  terminal_.Render();
  EXPECT_TRUE(Wrote("\x1b[?1006l\x1b[?1002l\x1b[?1000l"));
}

TEST_F(TerminalHostTest, SigtermEndsTheProgramThroughItsExitHooks) {
  bool released = false;
  machine_->dos().AddExitHook([&] { released = true; });
  raise(SIGTERM);
  EXPECT_EQ(host_.TerminationRequested(), SIGTERM);
  try {
    machine_->Sync();
    FAIL() << "the program went on";
  } catch (const pc::ProgramExit& e) {
    EXPECT_EQ(e.signal, SIGTERM);
  }
  EXPECT_TRUE(released);
}

// The terminal answers the start-up queries only after the program has
// ended (the no-port message ends it at once): the answers are read before
// the terminal is given back, so the shell does not take them for typed
// text, and the flags answer read then does not switch the protocol on.
class TerminalHostLateAnswerTest : public TerminalHostTest {
 protected:
  TerminalHostLateAnswerTest() : TerminalHostTest(false) {}
};

TEST_F(TerminalHostLateAnswerTest, AnswersStillComingAtTheEndAreNotLeftForTheShell) {
  ASSERT_TRUE(Wrote("\x1b[?u\x1b[c"));
  terminal_.Attach(nullptr);
  Send(std::string("\x1b[?0u") + kDeviceAttributes);
  terminal_.Restore();
  EXPECT_EQ(LeftUnread(), "");
  ASSERT_TRUE(Wrote("\x1b[?1049l"));  // the normal screen is back
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(output_.find("\x1b[>25u"), std::string::npos);
}

}  // namespace
