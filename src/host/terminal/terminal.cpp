#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host/loop/clock.h"
#include "host/loop/signals.h"
#include "host/system_text.h"
#include "host/terminal/terminal_title.h"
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
constexpr int64_t kAnswerWait = 500 * kMs;
// How long the end waits for a terminal to take what restores it: while it
// takes something at least every kRestoreQuiet, up to kRestoreMost in all.
constexpr int64_t kRestoreQuiet = kSecond;
constexpr int64_t kRestoreMost = 3 * kSecond;

constexpr size_t kReadChunk = 4096;


}  // namespace

Terminal::Terminal(EventLoop& loop) : loop_(loop) {}

Terminal::~Terminal() {
  Restore();
  if (in_ && in_ != stdin) fclose(in_);
}

bool Terminal::Usable(const Config& config, std::string* error) {
  if (!isatty(config.input_fd)) {
    *error = "standard input is not a terminal";
    return false;
  }
  if (!isatty(config.output_fd)) {
    *error = "standard output is not a terminal";
    return false;
  }
  return true;
}

bool Terminal::Start(const Config& config) {
  config_ = config;
  if (!Usable(config, &error_)) return false;
  if (tcgetattr(config.input_fd, &saved_modes_) != 0) {
    error_ = ErrnoText("tcgetattr", errno);
    return false;
  }
  have_modes_ = true;
  SetCrashModes(config.input_fd, &saved_modes_);
  in_ = config.input_fd == STDIN_FILENO ? stdin : fdopen(dup(config.input_fd), "r");
  if (!in_) {
    error_ = ErrnoText("fdopen", errno);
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
  const uint8_t erase = saved_modes_.c_cc[VERASE];
  dc.erase = (erase == 0x08 || erase == 0x7F) ? erase : 0x7F;
  decoder_ = KeyDecoder(dc);
  QueryTerminalSize();
  screen_->WriteRaw(kKittyQuery);
  queried_at_ = MonotonicNow();
  if (!config.title.empty() && screen_->TakesTitle()) {
    screen_->WriteRaw(TitleSequence(config.title));
    title_set_ = true;
  }
  PrepareCrashRestore();
  return InstallCrashHandlers(&error_);
}

bool Terminal::SetTerminalModes() {
  // What ncurses' raw(), noecho() and nonl() would set: every key as it is
  // typed, nothing echoed or signalled, no CR/LF translation either way.
  // TCSANOW: a change that waited for the output to drain would wait for a
  // terminal that does not read.
  struct termios modes = saved_modes_;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(config_.input_fd, TCSANOW, &modes) != 0) {
    error_ = ErrnoText("tcsetattr", errno);
    return false;
  }
  return true;
}

void Terminal::SetPanelSource(PanelSource source) {
  panel_source_ = std::move(source);
  UpdatePanel();
}

void Terminal::PrepareCrashRestore() {
  std::string text;
  if (kitty_active_) text += kKittyPop;
  if (mouse_reporting_) text += kMouseOff;
  if (title_set_) text += kTitlePop;
  if (screen_) text += screen_->ResetSequence();
  const int fd = screen_ ? screen_->output().fd() : config_.output_fd;
  SetCrashRestore(fd, !screen_ || screen_->output().shared(), text);
}

void Terminal::Attach(pc::Machine* machine) { machine_ = machine; }

void Terminal::Restore() {
  if (!screen_) return;
  RemoveCrashHandlers();  // from here on a crash has no terminal left to put back
  if (kitty_active_) screen_->WriteRaw(kKittyPop);
  if (mouse_reporting_) screen_->WriteRaw(kMouseOff);
  if (title_set_) screen_->WriteRaw(kTitlePop);
  kitty_active_ = mouse_reporting_ = title_set_ = false;
  AwaitQueryAnswers();
  screen_->Restore();
  if (!screen_->output().Drain(kRestoreQuiet, kRestoreMost)) StopWaitingForTerminal();
  screen_.reset();
  // Everything written is past the line discipline already: TCSANOW
  // changes nothing of it, and waits for nothing.
  if (have_modes_) tcsetattr(config_.input_fd, TCSANOW, &saved_modes_);
  have_modes_ = false;
  SetCrashModes(-1, nullptr);
}

void Terminal::StopWaitingForTerminal() {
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
    const UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null.valid()) continue;
    const int moved = dup2(null.get(), fd);
    (void)moved;  // should even this fail, nothing better is left to do
  }
}

void Terminal::AwaitQueryAnswers() {
  // Still in raw mode: what is read here is not echoed, and goes nowhere
  // (a flags answer now must not switch the protocol on). A key typed in
  // the same moment goes with it.
  const int64_t deadline = queried_at_ + kAnswerWait;
  while (!queries_answered_ && !input_closed_) {
    const int64_t wait = deadline - MonotonicNow();
    if (wait <= 0) return;
    pollfd p{config_.input_fd, POLLIN, 0};
    const int ready = poll(&p, 1, PollMillis(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) return;
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(config_.input_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    std::vector<InputEvent> events;
    decoder_.Feed(buffer, static_cast<size_t>(n), MonotonicNow(), &events);
    for (const InputEvent& e : events)
      if (e.kind == InputEvent::Kind::DeviceAttributes) queries_answered_ = true;
  }
}

void Terminal::Bell() {
  if (screen_) screen_->Beep();
}

int Terminal::Gone() const { return input_closed_ ? SIGHUP : 0; }

void Terminal::QueryTerminalSize() {
  if (!screen_) return;
  struct winsize ws;
  if (ioctl(config_.output_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
  if (ws.ws_col != screen_->columns() || ws.ws_row != screen_->rows()) screen_->Resize(ws.ws_col, ws.ws_row);
}

void Terminal::TakeResize() {
  if (loop_.TakeResize()) QueryTerminalSize();
}

void Terminal::UpdatePanel() {
  if (!screen_ || !panel_source_) return;
  if (auto lines = panel_source_(screen_->PanelRows())) screen_->SetPanel(std::move(*lines));
}

void Terminal::UpdateMouseReporting() {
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

void Terminal::Render() {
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

bool Terminal::DeliverQueuedMouse() {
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

void Terminal::Deliver(const std::vector<InputEvent>& events) {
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

void Terminal::ReadInput(int64_t now) {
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
}

bool Terminal::BeforeWait() {
  TakeResize();
  if (DeliverQueuedMouse()) return false;
  Render();
  return true;
}

void Terminal::AppendPollFds(std::vector<pollfd>& fds) {
  watched_input_ = !input_closed_;
  if (watched_input_) fds.push_back({config_.input_fd, POLLIN, 0});
  // The terminal's output only while an update waits for it.
  const TerminalOutput* out = screen_ ? &screen_->output() : nullptr;
  watched_output_ = out && out->waiting() && !out->gone();
  if (watched_output_) fds.push_back({out->fd(), POLLOUT, 0});
}

void Terminal::OnPoll(const pollfd* fds, size_t count, int64_t now) {
  size_t slot = 0;
  if (watched_input_ && slot < count && (fds[slot++].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput(now);
  // The next wait draws the latest screen once this has taken the rest.
  if (watched_output_ && slot < count && fds[slot].revents && screen_) screen_->output().Send();
  watched_input_ = watched_output_ = false;
  TakeResize();
  std::vector<InputEvent> events;
  decoder_.Flush(now, &events);
  Deliver(events);
  DeliverQueuedMouse();
}

}  // namespace host
