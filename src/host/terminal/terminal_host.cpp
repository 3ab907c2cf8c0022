#include "host/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
// Ask for the kitty keyboard flags, then for the device attributes: every
// terminal answers the second, so an answer to the first before it means
// the protocol is there.
constexpr char kKittyQuery[] = "\x1b[?u\x1b[c";
// Disambiguate (1), report all keys as escape codes (8, which includes
// modifier keys pressed alone) and the text each key types (16).
constexpr char kKittyPush[] = "\x1b[>25u";
constexpr char kKittyPop[] = "\x1b[<u";
// How long after the query the end of the program waits for its answers.
// A terminal answers in a few milliseconds, a remote one in a round trip;
// one that has not answered by then never will.
constexpr int64_t kAnswerWait = 500'000'000;
// How long the end waits for a terminal to take what restores it: while it
// takes something at least every kRestoreQuiet, up to kRestoreMost in all.
constexpr int64_t kRestoreQuiet = 1'000'000'000;
constexpr int64_t kRestoreMost = 3'000'000'000;

constexpr int64_t kNanos = 1'000'000'000;
constexpr size_t kReadChunk = 4096;
constexpr size_t kCrashBytes = 512;

// State the signal handlers share with the host. Only lock-free flags, a
// pipe and precomputed byte strings: a handler may use nothing else.
volatile sig_atomic_t g_termination = 0;
volatile sig_atomic_t g_winch = 0;
int g_wake_pipe[2] = {-1, -1};
int g_crash_fd = -1;
volatile sig_atomic_t g_crash_fd_shared = 0;  // O_NONBLOCK only for the moment of the write
int g_termios_fd = -1;
struct termios g_saved_termios;
volatile sig_atomic_t g_have_termios = 0;
char g_crash_text[2][kCrashBytes];
volatile sig_atomic_t g_crash_length[2] = {0, 0};
volatile sig_atomic_t g_crash_which = 0;

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

void Wake() {
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    const ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
    (void)ignored;  // a full pipe is already a pending wake-up
  }
}

void OnEndSignal(int sig) {
  const int saved = errno;
  if (!g_termination) g_termination = sig;
  Wake();
  errno = saved;
}

void OnWinch(int) {
  const int saved = errno;
  g_winch = 1;
  Wake();
  errno = saved;
}

void OnCrash(int sig) {
  const int which = g_crash_which;
  if (g_crash_fd >= 0 && g_crash_length[which] > 0) {
    // Not even a crash waits for a terminal that does not read.
    const int flags = g_crash_fd_shared ? fcntl(g_crash_fd, F_GETFL) : -1;
    if (flags >= 0) fcntl(g_crash_fd, F_SETFL, flags | O_NONBLOCK);
    const ssize_t ignored = write(g_crash_fd, g_crash_text[which], static_cast<size_t>(g_crash_length[which]));
    (void)ignored;
    if (flags >= 0) fcntl(g_crash_fd, F_SETFL, flags);
  }
  if (g_have_termios) tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool InstallHandler(int sig, void (*handler)(int), int flags, std::string* error) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  if (sigaction(sig, &sa, nullptr) != 0) {
    *error = Errno("sigaction");
    return false;
  }
  return true;
}

}  // namespace

TerminalHost::TerminalHost() = default;

TerminalHost::~TerminalHost() {
  Restore();
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (in_ && in_ != stdin) fclose(in_);
}

bool TerminalHost::Start(const Config& config) {
  config_ = config;
  if (!isatty(config.input_fd)) {
    error_ = "standard input is not a terminal";
    return false;
  }
  if (tcgetattr(config.input_fd, &g_saved_termios) != 0) {
    error_ = Errno("tcgetattr");
    return false;
  }
  g_termios_fd = config.input_fd;
  g_have_termios = 1;
  g_termination = 0;
  g_winch = 0;
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = Errno("pipe2");
    return false;
  }
  // Handlers go in before ncurses starts, so it keeps its own out of the way.
  for (int sig : kEndSignals)
    if (!InstallHandler(sig, OnEndSignal, SA_RESTART, &error_)) return false;
  if (!InstallHandler(SIGWINCH, OnWinch, SA_RESTART, &error_)) return false;

  in_ = config.input_fd == STDIN_FILENO ? stdin : fdopen(dup(config.input_fd), "r");
  if (!in_) {
    error_ = Errno("fdopen");
    return false;
  }
  screen_ = std::make_unique<TerminalScreen>(config.term, in_, config.output_fd, config.monochrome);
  if (!screen_->ok()) {
    error_ = screen_->error();
    screen_.reset();
    return false;
  }
  if (!SetTerminalModes()) return false;
  KeyDecoder::Config dc;
  const char* term = config.term ? config.term : getenv("TERM");
  dc.family = KeyDecoder::FamilyFromTerm(term ? term : "");
  const uint8_t erase = g_saved_termios.c_cc[VERASE];
  dc.erase = (erase == 0x08 || erase == 0x7F) ? erase : 0x7F;
  decoder_ = KeyDecoder(dc);
  QueryTerminalSize();
  screen_->WriteRaw(kKittyQuery);
  queried_at_ = Now();
  PrepareCrashRestore();
  for (int sig : kCrashSignals)
    if (!InstallHandler(sig, OnCrash, SA_RESETHAND | SA_NODEFER, &error_)) return false;
  return true;
}

bool TerminalHost::SetTerminalModes() {
  // What ncurses' raw(), noecho() and nonl() would set: every key as it is
  // typed, nothing echoed or signalled, no CR/LF translation either way.
  // TCSANOW: a change that waited for the output to drain would wait for a
  // terminal that does not read.
  struct termios modes = g_saved_termios;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(config_.input_fd, TCSANOW, &modes) != 0) {
    error_ = Errno("tcsetattr");
    return false;
  }
  return true;
}

void TerminalHost::SetPollables(std::vector<Pollable*> pollables) {
  pollables_.clear();
  for (Pollable* p : pollables)
    if (p) pollables_.push_back(p);
}

void TerminalHost::PrepareCrashRestore() {
  std::string text;
  if (kitty_active_) text += kKittyPop;
  if (mouse_reporting_) text += kMouseOff;
  if (screen_) text += screen_->ResetSequence();
  const int next = 1 - g_crash_which;
  const size_t n = std::min(text.size(), kCrashBytes);
  std::memcpy(g_crash_text[next], text.data(), n);
  g_crash_length[next] = static_cast<sig_atomic_t>(n);
  g_crash_which = next;
  g_crash_fd = screen_ ? screen_->output().fd() : config_.output_fd;
  g_crash_fd_shared = !screen_ || screen_->output().shared();
}

void TerminalHost::Attach(pc::Machine* machine, std::array<ComBackend*, 4> backends) {
  machine_ = machine;
  backends_ = backends;
  panel_known_ = false;
}

void TerminalHost::Restore() {
  if (!screen_) return;
  g_crash_length[0] = 0;
  g_crash_length[1] = 0;
  if (kitty_active_) screen_->WriteRaw(kKittyPop);
  if (mouse_reporting_) screen_->WriteRaw(kMouseOff);
  kitty_active_ = mouse_reporting_ = false;
  AwaitQueryAnswers();
  screen_->Restore();
  if (!screen_->output().Drain(kRestoreQuiet, kRestoreMost)) StopWaitingForTerminal();
  screen_.reset();
  // Everything written is past the line discipline already: TCSANOW
  // changes nothing of it, and waits for nothing.
  if (g_have_termios) tcsetattr(config_.input_fd, TCSANOW, &g_saved_termios);
  g_have_termios = 0;
  // From here on a crash has no terminal left to put back.
  for (int sig : kCrashSignals) signal(sig, SIG_DFL);
}

void TerminalHost::StopWaitingForTerminal() {
  // What the program prints after the end (the last screen, the notes)
  // goes where the terminal was, and must not wait for it either: standard
  // output and error, where they are this terminal, get the non-blocking
  // description (what the terminal does not take is lost), or nothing.
  struct stat terminal;
  if (fstat(config_.output_fd, &terminal) != 0) return;
  const TerminalOutput& out = screen_->output();
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != terminal.st_dev || st.st_ino != terminal.st_ino) continue;
    if (!out.shared()) {
      if (dup2(out.fd(), fd) >= 0) continue;
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) continue;
    const int moved = dup2(null, fd);
    (void)moved;  // should even this fail, nothing better is left to do
    close(null);
  }
}

void TerminalHost::AwaitQueryAnswers() {
  // Still in raw mode: what is read here is not echoed, and goes nowhere
  // (a flags answer now must not switch the protocol on). A key typed in
  // the same moment goes with it.
  const int64_t deadline = queried_at_ + kAnswerWait;
  while (!queries_answered_ && !input_closed_) {
    const int64_t wait = deadline - Now();
    if (wait <= 0) return;
    pollfd p{config_.input_fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>((wait + 999'999) / 1'000'000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) return;
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(config_.input_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    std::vector<InputEvent> events;
    decoder_.Feed(buffer, static_cast<size_t>(n), Now(), &events);
    for (const InputEvent& e : events)
      if (e.kind == InputEvent::Kind::DeviceAttributes) queries_answered_ = true;
  }
}

int64_t TerminalHost::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanos + ts.tv_nsec;
}

int64_t TerminalHost::WallNanosSinceMidnight() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  const time_t seconds = ts.tv_sec;
  if (!localtime_r(&seconds, &local)) return (static_cast<int64_t>(ts.tv_sec) % 86400) * kNanos + ts.tv_nsec;
  const int64_t s = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  return s * kNanos + ts.tv_nsec;
}

void TerminalHost::Bell() {
  if (screen_) screen_->Beep();
}

int TerminalHost::TerminationRequested() {
  if (!termination_ && g_termination) termination_ = g_termination;
  return termination_;
}

void TerminalHost::QueryTerminalSize() {
  if (!screen_) return;
  struct winsize ws;
  if (ioctl(config_.output_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
  if (ws.ws_col != screen_->columns() || ws.ws_row != screen_->rows()) screen_->Resize(ws.ws_col, ws.ws_row);
}

void TerminalHost::HandleSignals() {
  if (g_winch) {
    g_winch = 0;
    QueryTerminalSize();
  }
  TerminationRequested();
}

void TerminalHost::UpdatePanel() {
  if (!screen_) return;
  bool changed = !panel_known_;
  for (size_t i = 0; i < backends_.size(); ++i) {
    const uint64_t v = backends_[i] ? backends_[i]->PanelVersion() : 0;
    if (v != panel_versions_[i]) changed = true;
    panel_versions_[i] = v;
  }
  if (!changed) return;
  panel_known_ = true;
  std::vector<std::string> lines;
  const int rows = screen_->PanelRows();
  for (ComBackend* b : backends_) {
    if (!b) continue;
    auto more = b->PanelLines(rows);
    if (more.empty()) continue;
    if (!lines.empty()) lines.emplace_back();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  screen_->SetPanel(std::move(lines));
}

void TerminalHost::UpdateMouseReporting() {
  if (!screen_) return;
  pc::Mouse* mouse = machine_ ? machine_->mouse() : nullptr;
  const bool want = mouse && mouse->pointer_shown() && !screen_->too_small();
  // Changes wait with the screen while the terminal does not read, so
  // that a pointer shown and hidden meanwhile piles nothing up.
  if (want == mouse_reporting_ || screen_->output().waiting()) return;
  screen_->WriteRaw(want ? kMouseOn : kMouseOff);
  mouse_reporting_ = want;
  PrepareCrashRestore();
}

void TerminalHost::Render() {
  if (!screen_ || !machine_) return;
  UpdatePanel();
  pc::Video& video = machine_->video();
  ScreenFrame frame;
  frame.cells = video.PageData(0);
  frame.cursor = video.ReadCursor(0);
  frame.display_enabled = video.display_enabled();
  frame.change_count = video.change_count();
  screen_->Render(frame);
  UpdateMouseReporting();
}

bool TerminalHost::DeliverQueuedMouse() {
  pc::Mouse* mouse = machine_ ? machine_->mouse() : nullptr;
  if (!mouse) {
    mouse_queue_.clear();
    return false;
  }
  if (mouse_queue_.empty()) return false;
  // One change of the buttons per wait, so that a program polling the
  // driver sees a click whose press and release came in one read; moves
  // with the same buttons held are folded into the last of them.
  InputEvent e = mouse_queue_.front();
  mouse_queue_.pop_front();
  while (!mouse_queue_.empty() && mouse_queue_.front().buttons == e.buttons) {
    e = mouse_queue_.front();
    mouse_queue_.pop_front();
  }
  mouse->Moved(e.column, e.row, e.buttons);
  return true;
}

void TerminalHost::Deliver(const std::vector<InputEvent>& events) {
  for (const InputEvent& e : events) {
    switch (e.kind) {
      case InputEvent::Kind::Key:
        if (machine_) machine_->keyboard().Press(e.key);
        break;
      case InputEvent::Kind::Mouse:
        mouse_queue_.push_back(e);
        break;
      case InputEvent::Kind::KittyFlags:
        if (!kitty_active_ && screen_) {
          screen_->WriteRaw(kKittyPush);
          kitty_active_ = true;
          PrepareCrashRestore();
        }
        break;
      case InputEvent::Kind::DeviceAttributes:
        queries_answered_ = true;
        break;
    }
  }
}

void TerminalHost::ReadTerminal(int64_t now) {
  uint8_t buffer[kReadChunk];
  const ssize_t n = read(config_.input_fd, buffer, sizeof buffer);
  if (n > 0) {
    std::vector<InputEvent> events;
    decoder_.Feed(buffer, static_cast<size_t>(n), now, &events);
    Deliver(events);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input or an error: the terminal is gone, as after a hang-up.
  input_closed_ = true;
  if (!termination_) termination_ = SIGHUP;
}

void TerminalHost::WaitUntil(int64_t deadline) {
  HandleSignals();
  if (DeliverQueuedMouse()) return;
  Render();
  // The machine ends the program at its next step; once it is ending, what
  // it still waits for (the line to the rig draining) is waited for.
  if (termination_ && !(machine_ && machine_->dos().exiting())) return;

  int64_t now = Now();
  int64_t wake = std::min(deadline, decoder_.Deadline());
  for (ComBackend* b : backends_)
    if (b) wake = std::min(wake, b->NextDeadline());
  for (Pollable* p : pollables_) wake = std::min(wake, p->NextDeadline());

  std::vector<pollfd>& fds = fds_;
  fds.assign(3 + 4, pollfd{});
  std::array<int, 4> backend_slot{-1, -1, -1, -1};
  nfds_t count = 0;
  fds[count++] = {g_wake_pipe[0], POLLIN, 0};
  const nfds_t tty_slot = count;
  fds[count++] = {input_closed_ ? -1 : config_.input_fd, POLLIN, 0};
  // The terminal's output only while an update waits for it.
  TerminalOutput* out = screen_ ? &screen_->output() : nullptr;
  const nfds_t out_slot = count;
  const bool out_waiting = out && out->waiting() && !out->gone();
  fds[count++] = {out_waiting ? out->fd() : -1, POLLOUT, 0};
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (!backends_[i] || backends_[i]->PollFd() < 0) continue;
    backend_slot[i] = static_cast<int>(count);
    fds[count++] = {backends_[i]->PollFd(), POLLIN, 0};
  }
  fds.resize(count);
  pollable_slots_.clear();
  for (Pollable* p : pollables_) {
    pollable_slots_.push_back(fds.size());
    p->AppendPollFds(fds);
  }
  count = static_cast<nfds_t>(fds.size());
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (wake != pc::kNever) {
    const int64_t wait = std::max<int64_t>(0, wake - now);
    timeout.tv_sec = static_cast<time_t>(wait / kNanos);
    timeout.tv_nsec = static_cast<long>(wait % kNanos);
    timeout_ptr = &timeout;
  }
  const int ready = ppoll(fds.data(), count, timeout_ptr, nullptr);
  if (ready < 0 && errno != EINTR) {
    // A descriptor that cannot be watched (a backend's, gone bad) must not
    // turn the wait into a spin: sleep instead, a little at a time.
    timespec pause{0, 10'000'000};
    if (timeout_ptr && timeout.tv_sec == 0 && timeout.tv_nsec < pause.tv_nsec) pause = timeout;
    nanosleep(&pause, nullptr);
  }
  now = Now();
  if (ready > 0) {
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[tty_slot].revents & (POLLIN | POLLHUP | POLLERR)) ReadTerminal(now);
    // The next wait draws the latest screen once this has taken the rest.
    if (out_waiting && screen_ && fds[out_slot].revents) screen_->output().Send();
  }
  HandleSignals();
  std::vector<InputEvent> events;
  decoder_.Flush(now, &events);
  Deliver(events);
  DeliverQueuedMouse();
  if (!machine_) return;
  for (size_t i = 0; i < backends_.size(); ++i) {
    ComBackend* b = backends_[i];
    pc::Uart8250* uart = machine_->uart(static_cast<int>(i));
    if (!b || !uart) continue;
    if (backend_slot[i] >= 0 && ready > 0 && fds[static_cast<size_t>(backend_slot[i])].revents)
      b->OnReadable(*uart, now);
    if (b->NextDeadline() <= now) b->Service(*uart, now);
  }
  if (ready < 0)
    for (size_t i = pollable_slots_.empty() ? fds.size() : pollable_slots_[0]; i < fds.size(); ++i) fds[i].revents = 0;
  for (size_t i = 0; i < pollables_.size(); ++i) {
    const size_t begin = pollable_slots_[i];
    const size_t end = i + 1 < pollables_.size() ? pollable_slots_[i + 1] : fds.size();
    pollables_[i]->OnPoll(fds.data() + begin, end - begin, now);
  }
}

}  // namespace host
