// Terminal input to PC keystrokes and mouse reports.
//
// A terminal sends bytes: plain characters, control codes and escape
// sequences that differ from one terminal family to the next. The decoder
// turns them into the (scan code, character) pairs a PC BIOS stores for the
// same keys, so the console sees the keyboard it was written for. Known
// forms: xterm and its descendants (CSI and SS3 with modifier parameters,
// modifyOtherKeys), tmux and screen, the Linux console (ESC [ [ A for F1),
// rxvt (ESC [ 11~, and $ ^ @ finals for Shift, Ctrl and both), Alt as an ESC
// prefix, UTF-8 text that code page 437 can show, the kitty keyboard
// protocol (CSI ... u, which also reports modifier keys pressed alone) and
// xterm SGR mouse reports (and the older CSI M form where SGR is missing).
//
// A lone Esc cannot be told from the start of a sequence until a little time
// has passed with nothing after it; the caller passes the time of each read
// and asks for the timeout through Deadline() and Flush(). The decoder does
// no I/O and keeps no clock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/keyboard.h"

namespace host {

struct InputEvent {
  enum class Kind {
    Key,               // `key` is a stroke for IRQ1
    Mouse,             // pointer over (column, row), `buttons` held
    KittyFlags,        // answer to the kitty protocol query: `value` = flags
    DeviceAttributes,  // answer to the primary device attributes query
  };
  Kind kind = Kind::Key;
  pc::KeyStroke key;
  int column = 0;        // 0-based
  int row = 0;           // 0-based
  uint16_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle (as int 33h)
  int value = 0;

  static InputEvent Stroke(pc::KeyStroke k) {
    InputEvent e;
    e.key = k;
    return e;
  }
  bool operator==(const InputEvent&) const = default;
};

// Which family's meaning to give the few sequences the families disagree on.
enum class TerminalFamily {
  Xterm,  // xterm, its descendants, tmux, screen
  Linux,  // the Linux console: ESC [ 25~ is Shift+F1
  Rxvt,   // rxvt and urxvt: ESC [ 25~ is Shift+F3
};

class KeyDecoder {
 public:
  // How long a lone Esc waits for the rest of a sequence.
  static constexpr int64_t kEscTimeout = 25'000'000;  // ns

  struct Config {
    TerminalFamily family = TerminalFamily::Xterm;
    // The terminal's erase character (termios VERASE): the byte Backspace
    // sends. The other of 0x7F and 0x08 is then Ctrl+Backspace.
    uint8_t erase = 0x7F;
  };

  KeyDecoder() = default;
  explicit KeyDecoder(Config config) : config_(config) {}

  // Bytes read at `now` (monotonic ns); decoded events are appended.
  void Feed(const uint8_t* data, size_t size, int64_t now, std::vector<InputEvent>* out);
  void Feed(const std::string& bytes, int64_t now, std::vector<InputEvent>* out) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, out);
  }

  // When Flush() should be called (pc::kNever when nothing waits).
  int64_t Deadline() const;
  // Decides what an unfinished sequence meant once its time is up: a lone
  // Esc becomes the Esc key.
  void Flush(int64_t now, std::vector<InputEvent>* out);

  // Picks a family from the TERM value.
  static TerminalFamily FamilyFromTerm(const std::string& term);

 private:
  // Decodes one event or sequence at the start of pending_. Returns the
  // bytes used, or 0 when the bytes so far are the start of something longer.
  size_t DecodeOne(bool final, std::vector<InputEvent>* out);
  size_t DecodeEscape(bool final, std::vector<InputEvent>* out);
  size_t DecodeCsi(size_t start, bool alt, bool final, std::vector<InputEvent>* out);
  size_t DecodeSs3(size_t start, bool alt, bool final, std::vector<InputEvent>* out);
  size_t DecodeUtf8(bool final, std::vector<InputEvent>* out);
  void EmitMouse(int code, int x, int y, bool release, std::vector<InputEvent>* out);
  void Drain(bool final, std::vector<InputEvent>* out);

  Config config_;
  std::string pending_;
  int64_t pending_since_ = 0;
  uint16_t mouse_buttons_ = 0;
};

}  // namespace host
