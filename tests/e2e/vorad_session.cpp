/*
 * Runs a program in a pseudo-terminal and plays the terminal at the other end, so that tests can
 * read the screen it draws. Pump is the centre: it reads the pty master, keeps the raw bytes in
 * output_ and feeds them to libvterm, whose answers come back through VtermOutput and Reply to the
 * same master. No thread does this in the background, so the screen moves on only while a wait,
 * Settled or WaitExit is pumping. Find, RowText and CellAt read the emulator as the last Pump left
 * it.
 */
#include "e2e/vorad_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The lead byte carries the top bits and each following byte six more. U+2550 takes the three-byte
// branch: 0xE0 | 2, 0x80 | 0x15, 0x80 | 0x10, which gives E2 95 90.
std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

}  // namespace

// libvterm calls this from inside vterm_input_write, so it runs within Pump. Going through Reply
// lets answer_delay hold these answers back as well.
void VtermOutput(const char* bytes, size_t size, void* user) {
  static_cast<VoradSession*>(user)->Reply(bytes, size);
}

VoradSession::VoradSession(Options options)
    : options_(std::move(options)), columns_(options_.columns), rows_(options_.rows) {
  std::random_device rd;
  state_home_ = options_.state_home;
  if (state_home_.empty()) {
    state_home_ = std::filesystem::temp_directory_path() / ("vorad-state-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(state_home_);
    own_state_home_ = true;
  }
  // A directory the test names is used as it stands: no examples are copied into it, and
  // own_directory_ stays false, so the destructor leaves it alone.
  directory_ = options_.directory;
  if (directory_.empty()) {
    directory_ = std::filesystem::temp_directory_path() / ("vorad-e2e-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(directory_);
    own_directory_ = true;
    if (options_.examples) {
      for (const auto& entry : std::filesystem::directory_iterator(VORAD_EXAMPLES))
        if (entry.is_regular_file())
          std::filesystem::copy_file(entry.path(), directory_ / entry.path().filename());
    }
  }

  // libvterm takes rows before columns, the reverse of Resize and Options.
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtermOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  // Only the title is wanted of the screen's callbacks.
  static const VTermScreenCallbacks kScreenCallbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_TITLE) static_cast<VoradSession*>(user)->title_ = value->string ? value->string : "";
      return 1;
    };
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);

  std::vector<std::string> env = {"TERM=" + options_.term, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
  if (const char* home = getenv("HOME")) env.push_back(std::string("HOME=") + home);
  env.push_back("XDG_STATE_HOME=" + state_home_.string());
  // No config file of the user's: a test's own, where it gives one.
  const bool own_config = std::any_of(options_.env.begin(), options_.env.end(),
                                      [](const std::string& e) { return e.starts_with("XDG_CONFIG_HOME="); });
  // The session never creates this directory, so in a fresh state home there is no config to find.
  // It is left out when the test passes its own, which keeps the name from standing twice in the
  // environment.
  if (!own_config) env.push_back("XDG_CONFIG_HOME=" + (state_home_ / "config").string());
  for (const auto& e : options_.env) env.push_back(e);
  std::vector<std::string> argv = {options_.program.empty() ? std::string(VORAD_BINARY) : options_.program.string()};
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  // Built before the fork: the child may only exec.
  std::vector<char*> c_argv, c_env;
  // These pointers reach into the strings of argv and env, so neither vector may change between
  // here and execve.
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  const std::string dir = directory_.string();

  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns_);
  ws.ws_row = static_cast<unsigned short>(rows_);
  if (!options_.keep_terminal) {
    // The child returns from forkpty with 0, the slave already its controlling terminal and its
    // standard input, output and error. The window size is set beforehand, so the program sees it
    // from its first query.
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  } else {
    // The slave side is opened here, before the program can have ended:
    // its last close would drop whatever input it left.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    pid_ = fork();
    // Does by hand what forkpty does in the other branch. The parent keeps its copy of the slave
    // in terminal_, for LeftUnread.
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(125);
    } else {
      terminal_ = slave;
    }
  }
  if (pid_ == 0) {
    // The exit statuses tell the failed step apart: 125 for login_tty, 126 for chdir, 127 for
    // execve.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // execve does not search PATH, and a relative program path is resolved from the directory just
    // entered, not from the test's own.
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
}

// The child is killed and reaped before its directories go, so it cannot write into them during
// the removal. The error_code overloads keep a failed removal from throwing out of a destructor.
VoradSession::~VoradSession() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (terminal_ >= 0) close(terminal_);
  if (master_ >= 0) close(master_);
  if (vt_) vterm_free(vt_);
  std::error_code ec;
  if (own_directory_) std::filesystem::remove_all(directory_, ec);
  if (own_state_home_) std::filesystem::remove_all(state_home_, ec);
}

// A pty may take only part of the bytes, so the loop goes on from what was accepted. Any error but
// EINTR drops the rest silently.
void VoradSession::Answer(const char* bytes, size_t size) {
  if (master_ < 0) return;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(master_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void VoradSession::Reply(const char* bytes, size_t size) {
  if (options_.answer_delay.count() == 0) {
    Answer(bytes, size);
    return;
  }
  // The delay is the same for each reply, so the queue is in order of due time and SendDueReplies
  // need only look at the front.
  held_replies_.push_back({Clock::now() + options_.answer_delay, std::string(bytes, size)});
}

void VoradSession::SendDueReplies(bool all) {
  while (!held_replies_.empty() && (all || held_replies_.front().due <= Clock::now())) {
    Answer(held_replies_.front().bytes.data(), held_replies_.front().bytes.size());
    held_replies_.pop_front();
  }
}

// True means that bytes were read, not merely that time passed; WaitForQuiet and the draining
// loops rely on this. While paused it just sleeps, and held replies stay held too.
bool VoradSession::Pump(std::chrono::milliseconds wait) {
  if (master_ < 0) return false;
  if (paused_) {
    poll(nullptr, 0, static_cast<int>(wait.count()));
    return false;
  }
  SendDueReplies(false);
  if (!held_replies_.empty()) {
    // Rounded up, so that poll does not wake just short of the due time: with 2.3 ms left it waits
    // 3 ms, unless the caller's wait is shorter. The reply itself goes out on the next Pump.
    const auto until = std::chrono::ceil<std::chrono::milliseconds>(held_replies_.front().due - Clock::now());
    wait = std::max(std::chrono::milliseconds(0), std::min(wait, until));
  }
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once the program and its terminal are gone
  output_.append(buffer, static_cast<size_t>(n));
  if (options_.kitty) {
    // A kitty-protocol terminal reports its flags (none pushed yet) before
    // it answers the device attributes query that follows, which libvterm
    // answers as it reads it.
    size_t at;
    // Searches the whole of output_ and not just this buffer, so a query split over two reads is
    // still found. kitty_scan_ moves past the four bytes of each match, so none is answered twice.
    while ((at = output_.find("\x1b[?u", kitty_scan_)) != std::string::npos) {
      Reply("\x1b[?0u", 5);
      kitty_scan_ = at + 4;
    }
  }
  vterm_input_write(vt_, buffer, static_cast<size_t>(n));
  return true;
}

bool VoradSession::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  for (;;) {
    // Tested before the clock, so a condition met by the last Pump counts even when the bound has
    // run out by then.
    if (done()) return true;
    if (Clock::now() >= end) return false;
    Pump(20ms);
  }
}

int ServingPort(const std::string& output) {
  // "vorad: --rigctld: serving on 127.0.0.1:40123" or "...on [::1]:40123".
  static const std::string kServing = "vorad: --rigctld: serving on ";
  const size_t at = output.find(kServing);
  if (at == std::string::npos) return -1;
  const size_t end = output.find_first_of("\r\n", at);
  // Without the line end the number may be only half there: "...:401" would be taken for port 401
  // when 40123 is on its way.
  if (end == std::string::npos) return -1;
  // The last colon, since an address such as [::1] has its own. It must also lie beyond the
  // announcement text, which contains colons too.
  const size_t colon = output.rfind(':', end);
  if (colon == std::string::npos || colon < at + kServing.size()) return -1;
  const int port = std::atoi(output.substr(colon + 1, end - colon - 1).c_str());
  return port > 0 ? port : -1;
}

int VoradSession::RigctldPort(std::chrono::milliseconds bound) {
  int port = -1;
  WaitFor([&] { return (port = ServingPort(output_)) > 0; }, bound);
  return port;
}

bool VoradSession::WaitForText(const std::string& text, std::chrono::milliseconds bound) {
  return WaitFor([&] { return Find(text).has_value(); }, bound);
}

bool VoradSession::WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  auto last = Clock::now();
  while (Clock::now() < end) {
    // Settled is asked only once nothing has come for the quiet time. If it says no, the quiet
    // time is not restarted, and it is asked again after the next empty Pump.
    if (Pump(10ms)) last = Clock::now();
    else if (Clock::now() - last >= quiet && Settled()) return true;
  }
  return false;
}

namespace {

// What /proc says of a process: the system call it is blocked in (-1 when
// it runs or /proc does not tell) and how often it has been switched out.
struct ProcessSample {
  long syscall = -1;
  // Both context switch lines of the status file, voluntary and not, kept as text because they are
  // only compared for equality.
  std::string switches;
  bool operator==(const ProcessSample&) const = default;
};

bool SampleProcess(pid_t pid, ProcessSample* sample) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  std::ifstream syscall_file(dir + "syscall");
  std::string first;
  if (!(syscall_file >> first)) return false;
  sample->syscall = first == "running" ? -1 : std::strtol(first.c_str(), nullptr, 10);
  std::ifstream status(dir + "status");
  sample->switches.clear();
  for (std::string line; std::getline(status, line);)
    if (line.find("ctxt_switches:") != std::string::npos) sample->switches += line;
  return true;
}

}  // namespace

bool VoradSession::Settled() {
  if (pid_ <= 0 || exited_) return true;
  ProcessSample before, after;
  if (!SampleProcess(pid_, &before)) return true;  // /proc does not tell: the quiet time alone
  // A block in any other system call, a write to a full terminal for one, counts as still busy.
  if (before.syscall != SYS_ppoll) return false;
  // Everything it wrote before it went to sleep is readable now.
  while (Pump(0ms)) {
  }
  // Still asleep in the same wait, never woken in between: what was read
  // is all it has written.
  return SampleProcess(pid_, &after) && after == before;
}

Cell VoradSession::CellAt(int row, int column) const {
  Cell c;
  VTermScreenCell vc;
  VTermPos pos{row - 1, column - 1};
  // A position libvterm refuses yields the default Cell, a blank in default colours, rather than
  // an error.
  if (!vterm_screen_get_cell(screen_, pos, &vc)) return c;
  c.ch = vc.chars[0] ? vc.chars[0] : U' ';
  c.fg_default = VTERM_COLOR_IS_DEFAULT_FG(&vc.fg);
  c.bg_default = VTERM_COLOR_IS_DEFAULT_BG(&vc.bg);
  if (VTERM_COLOR_IS_INDEXED(&vc.fg) && !c.fg_default) c.fg_index = vc.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&vc.bg) && !c.bg_default) c.bg_index = vc.bg.indexed.idx;
  // Converted in copies after the index was taken, because the conversion overwrites the colour
  // with its RGB form.
  VTermColor fg = vc.fg, bg = vc.bg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  c.fg = {fg.rgb.red, fg.rgb.green, fg.rgb.blue};
  c.bg = {bg.rgb.red, bg.rgb.green, bg.rgb.blue};
  c.bold = vc.attrs.bold;
  c.blink = vc.attrs.blink;
  c.reverse = vc.attrs.reverse;
  c.underline = vc.attrs.underline != 0;
  return c;
}

std::string VoradSession::RowText(int row) const {
  std::u32string text;
  for (int col = 1; col <= columns_; ++col) text.push_back(CellAt(row, col).ch);
  while (!text.empty() && (text.back() == U' ' || text.back() == 0xA0)) text.pop_back();
  std::string s;
  for (char32_t c : text) s += Utf8(c);
  return s;
}

std::string VoradSession::ScreenText() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) s += RowText(r) + "\n";
  return s;
}

std::optional<std::pair<int, int>> VoradSession::Find(const std::string& text) const {
  for (int r = 1; r <= rows_; ++r) {
    // Columns count characters, not bytes.
    std::u32string row;
    for (int col = 1; col <= columns_; ++col) row.push_back(CellAt(r, col).ch);
    std::string utf8;
    // For a row starting "═A" this holds 1, 1, 1, 2: a match on "A" is at byte 3, so column 2.
    // Rows are searched one at a time, so text that wraps onto the next row is not found.
    std::vector<int> column_of;  // byte offset -> column
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string u = Utf8(row[i]);
      for (size_t k = 0; k < u.size(); ++k) column_of.push_back(static_cast<int>(i) + 1);
      utf8 += u;
    }
    const size_t at = utf8.find(text);
    if (at != std::string::npos) return std::make_pair(r, column_of[at]);
  }
  return std::nullopt;
}

int VoradSession::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VoradSession::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// Keys skip Reply, so answer_delay does not hold them back and they can overtake answers still
// queued.
void VoradSession::Type(const std::string& bytes) { Answer(bytes.data(), bytes.size()); }

void VoradSession::Resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  // The emulator changes size before the program is told, so that what it redraws meets a screen
  // of the new size.
  vterm_set_size(vt_, rows, columns);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
}

void VoradSession::Signal(int sig) {
  // Once WaitExit has reaped the child its number may belong to another process, hence the check
  // of exited_.
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

int VoradSession::WaitExit(std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  while (!exited_) {
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (Clock::now() >= end) return -1;
    Pump(20ms);  // keep the pty drained so the program never blocks on it
  }
  // The program's last output can still be in the pty after it has ended; this reads on until a 50
  // ms wait brings nothing. A later call returns the same stored status.
  while (Pump(50ms)) {
  }
  return status_;
}

bool VoradSession::TerminalIsCooked() const {
  termios t;
  if (tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

std::string VoradSession::LeftUnread() {
  if (terminal_ < 0) throw std::logic_error("LeftUnread needs keep_terminal");
  // Raw, so that a line not ended is readable too, and nothing is echoed.
  termios t;
  if (tcgetattr(terminal_, &t) != 0) return "(tcgetattr failed)";
  // Set before the held answers are sent, so that they arrive under raw mode too.
  cfmakeraw(&t);
  tcsetattr(terminal_, TCSANOW, &t);
  SendDueReplies(true);
  // Everything written before the mark is on the terminal when it is.
  const std::string mark = "<end of test input>";
  Answer(mark.data(), mark.size());
  std::string got;
  const auto end = Clock::now() + kDefaultWait;
  while (got.find(mark) == std::string::npos && Clock::now() < end) {
    pollfd p{terminal_, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    char buffer[4096];
    const ssize_t n = read(terminal_, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  const size_t at = got.find(mark);
  // With "abc" left over, got is "abc<end of test input>" and "abc" is returned. Reading consumes
  // the input, so a second call does not see it again.
  return at == std::string::npos ? got + "(no end mark)" : got.substr(0, at);
}

}  // namespace e2e
