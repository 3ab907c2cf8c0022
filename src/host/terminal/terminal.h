// The terminal the program runs in: keys in, the screen out.
//
// The terminal is one source of the program's wait (host/loop/): it asks
// for its input descriptor, and for its output while an update waits for
// the terminal to take it; what it reads becomes PC keystrokes and mouse
// reports for the machine. Before each wait (Front::BeforeWait) it shows
// the screen, only what changed, with the panel beside it when there is
// room; it knows nothing of what the panel says (SetPanelSource).
//
// The terminal is never waited for (terminal_output.h): no update is drawn
// until it has taken the last, and the screen it gets next is the latest.
// At the end it is given a bounded time to take what restores it; one that
// takes nothing in that time is given up on, and this process's standard
// output and error, where they are that terminal, no longer wait for it
// either, so that what main() prints after cannot hold up the end.
//
// A crash restores the terminal from bytes prepared here each time its
// modes change (host/loop/signals.h). A resize (SIGWINCH) is picked up
// from the loop. Ctrl+C and Ctrl+Z are keys: the terminal is in raw mode.
//
// Keyboard protocol: the kitty protocol is asked for at start; where the
// terminal answers, it is switched on (and off again at the end) so that
// Shift, Ctrl and Alt pressed alone reach the keyboard interrupt. A program
// that ends at once (the no-port message) gives the terminal back before
// the answers have come; Restore() then waits a little for them, so they
// are not left for the shell to read as a command. Mouse reporting is on
// only while the mouse driver shows its pointer, so the terminal's own text
// selection works everywhere else.
#pragma once

#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/loop/event_loop.h"
#include "host/loop/machine_host.h"
#include "host/loop/pollable.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal_screen.h"

namespace pc {
class Machine;
}

namespace host {

class Terminal : public Pollable, public Front {
 public:
  struct Config {
    int input_fd = 0;        // the terminal, read for keys
    int output_fd = 1;       // the terminal, written with the screen
    bool monochrome = false;
    const char* term = nullptr;  // null: TERM
    // The window title while the program runs (terminal_title.h); empty
    // for none.
    std::string title;
  };
  // The panel's lines for at most `rows` rows (0: no limit), when they
  // changed since it was last asked; nullopt when they did not.
  using PanelSource = std::function<std::optional<std::vector<std::string>>(int rows)>;

  // `loop`: where resizes are picked up from.
  explicit Terminal(EventLoop& loop);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Whether the program can run on these descriptors at all: both must be
  // a terminal. False with `*error` set ("standard input is not a
  // terminal") when not; nothing is changed.
  static bool Usable(const Config& config, std::string* error);

  // Takes the terminal: raw mode, alternate screen, crash restore. False
  // with error() set when it cannot.
  bool Start(const Config& config);
  const std::string& error() const { return error_; }

  // The machine to feed keys and mouse reports and to show; null for none.
  void Attach(pc::Machine* machine);
  void SetPanelSource(PanelSource source);

  // Gives the terminal back: modes, cursor, colours, mouse and keyboard
  // reporting, the normal screen. Idempotent.
  void Restore();

  // Shows the screen now if it changed (BeforeWait does this itself).
  void Render();

  // Pollable
  void AppendPollFds(std::vector<pollfd>& fds) override;
  void OnPoll(const pollfd* fds, size_t count, int64_t now) override;
  int64_t NextDeadline() const override { return decoder_.Deadline(); }

  // Front
  bool BeforeWait() override;
  void Bell() override;
  int Gone() const override;

 private:
  void TakeResize();
  void ReadInput(int64_t now);
  void Deliver(const std::vector<InputEvent>& events);
  bool DeliverQueuedMouse();
  void UpdateMouseReporting();
  void UpdatePanel();
  void QueryTerminalSize();
  void PrepareCrashRestore();
  void AwaitQueryAnswers();
  bool SetTerminalModes();
  void StopWaitingForTerminal();

  EventLoop& loop_;
  std::string error_;
  Config config_;
  std::unique_ptr<TerminalScreen> screen_;
  FILE* in_ = nullptr;
  pc::Machine* machine_ = nullptr;
  PanelSource panel_source_;
  KeyDecoder decoder_;
  std::deque<InputEvent> mouse_queue_;
  struct termios saved_modes_ {};
  bool have_modes_ = false;
  bool mouse_reporting_ = false;
  bool kitty_active_ = false;
  bool title_set_ = false;  // ours is on the terminal, its own on the stack
  bool input_closed_ = false;
  int64_t queried_at_ = 0;
  bool queries_answered_ = false;  // the device attributes answer, the last, came
  bool watched_input_ = false;     // the descriptors of the last wait
  bool watched_output_ = false;
};

}  // namespace host
