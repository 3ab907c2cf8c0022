// The built vorad in a pseudo-terminal, seen through libvterm.
//
// A session starts the program with forkpty() in a working directory of its
// own (TERM=xterm-256color, a UTF-8 locale), feeds everything it writes to a
// libvterm screen with the alternate screen enabled, and answers the
// terminal queries libvterm answers. Tests type real byte sequences, wait
// for text or for the screen to settle, and read cells: the character as
// Unicode, colours as palette index and RGB. Rows and columns are 1-based,
// as the console counts them.
//
// Every wait is for a condition. Its real-time bound is only how long a
// failing test takes to say so: the tests share the machine with a parallel
// build, other test programs and the sanitizers, so the bound is generous
// and a passing test never comes near it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

using namespace std::chrono_literals;

// The sanitizers make the program several times slower.
#if VORAD_E2E_SANITIZED
inline constexpr auto kDefaultWait = std::chrono::milliseconds(90s);
#else
inline constexpr auto kDefaultWait = std::chrono::milliseconds(30s);
#endif

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Cell {
  char32_t ch = U' ';
  int fg_index = -1;  // palette index, -1 for the default or a direct colour
  int bg_index = -1;
  bool fg_default = true;
  bool bg_default = true;
  Rgb fg, bg;
  bool bold = false, blink = false, reverse = false, underline = false;
};

// The port vorad says its rigctld server took, when started with
// --rigctld=ADDR:0, from what it wrote; -1 while it has not said so.
int ServingPort(const std::string& output);

class VoradSession {
 public:
  struct Options {
    std::filesystem::path program;  // empty: the vorad of this build
    std::vector<std::string> args;
    std::vector<std::string> env;  // extra NAME=VALUE entries
    int columns = 80;
    int rows = 25;
    // Empty: a fresh temporary directory (removed at the end), holding a
    // copy of examples/ when `examples` is set.
    std::filesystem::path directory;
    bool examples = true;
    // $XDG_STATE_HOME for the program, where it remembers each rig. Empty:
    // a fresh temporary directory of the session's own (removed at the
    // end), so that no test sees another's rig nor writes to the user's.
    std::filesystem::path state_home;
    std::string term = "xterm-256color";
    // Answer the kitty keyboard query as a kitty-protocol terminal does.
    bool kitty = false;
    // The terminal answers its queries this long after they come, as a
    // slow or remote one does.
    std::chrono::milliseconds answer_delay{0};
    // The test holds the terminal open too, as the shell vorad was started
    // from does, so that what vorad left unread can be read (LeftUnread).
    bool keep_terminal = false;
  };

  explicit VoradSession(Options options);
  ~VoradSession();
  VoradSession(const VoradSession&) = delete;
  VoradSession& operator=(const VoradSession&) = delete;

  bool started() const { return pid_ > 0; }
  // The program's process, for readers of /proc (benchmarks).
  pid_t pid() const { return pid_; }
  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& state_home() const { return state_home_; }

  // Waits until `text` (UTF-8) is on the screen; false at the time bound.
  bool WaitForText(const std::string& text, std::chrono::milliseconds bound = kDefaultWait);
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kDefaultWait);
  // Waits until the screen has settled: nothing has arrived for `quiet`,
  // and the program sits in its wait with everything it wrote read (where
  // /proc tells; a program descheduled in the middle of a screen update is
  // quiet too, but not settled). False at the time bound.
  [[nodiscard]] bool WaitForQuiet(std::chrono::milliseconds quiet = 150ms, std::chrono::milliseconds bound = kDefaultWait);
  // The program is blocked in its wait for input and the terminal holds
  // nothing unread. Without /proc/PID/syscall (a kernel or a ptrace policy
  // that hides it) this is always true and only the quiet time counts.
  bool Settled();

  Cell CellAt(int row, int column) const;
  std::string RowText(int row) const;  // UTF-8, trailing blanks cut
  std::string ScreenText() const;      // all rows, one per line
  // The first position of `text` on the screen: (row, column), 1-based.
  std::optional<std::pair<int, int>> Find(const std::string& text) const;
  int CursorRow() const;
  int CursorColumn() const;

  // The terminal stops reading what the program writes, as a stalled ssh
  // session or a suspended multiplexer client does, until ResumeReading().
  // Waits meanwhile still wait, for conditions outside the screen; the
  // screen stays as it was.
  void PauseReading() { paused_ = true; }
  void ResumeReading() { paused_ = false; }

  void Type(const std::string& bytes);
  void Resize(int columns, int rows);
  void Signal(int sig);

  // Waits for the program to end and returns its wait status (use
  // WIFEXITED and friends); -1 at the time bound.
  int WaitExit(std::chrono::milliseconds bound = kDefaultWait);
  bool running() const { return pid_ > 0 && !exited_; }

  // Every byte the program wrote, from the start.
  const std::string& output() const { return output_; }
  // The window title the terminal shows now, as set by the program.
  const std::string& title() const { return title_; }
  // The port its rigctld server took when started with --rigctld=ADDR:0,
  // as vorad says on standard error before it takes the screen; -1 when it
  // has not said so by the time bound.
  [[nodiscard]] int RigctldPort(std::chrono::milliseconds bound = kDefaultWait);
  // The terminal modes the program left on the pty.
  bool TerminalIsCooked() const;
  // After the end (keep_terminal): the answers still held back are sent,
  // and what waits unread on the terminal then, which the next program on
  // it would read, is returned.
  std::string LeftUnread();

 private:
  // Reads what is there (waiting up to `wait`) and feeds the emulator.
  bool Pump(std::chrono::milliseconds wait);
  void Answer(const char* bytes, size_t size);
  // The terminal's own answers, held back by answer_delay.
  void Reply(const char* bytes, size_t size);
  void SendDueReplies(bool all);

  Options options_;
  std::filesystem::path directory_;
  bool own_directory_ = false;
  std::filesystem::path state_home_;
  bool own_state_home_ = false;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
  std::string title_;
  size_t kitty_scan_ = 0;
  struct HeldReply {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  std::deque<HeldReply> held_replies_;
  int terminal_ = -1;  // the slave side, with keep_terminal
  bool paused_ = false;
  int columns_, rows_;

  friend void VtermOutput(const char* bytes, size_t size, void* user);
};


}  // namespace e2e
