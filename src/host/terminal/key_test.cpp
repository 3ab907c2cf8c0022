/*
 * Hooks the keyboard interrupt so that its handler collects strokes in a local vector, which an
 * endless loop prints and empties after each Idle(). The way out is the DOS exit call, made once
 * the Esc count is reached and the old vector is back.
 */
#include "host/terminal/key_test.h"

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr uint8_t kKeyboardVector = 0x09;
constexpr uint8_t kNormal = 0x07;
constexpr int kEscapesToEnd = 3;

void WriteLine(pc::Machine& m, const std::string& text) {
  for (char c : text) m.video().Teletype(static_cast<uint8_t>(c), 0);
  m.video().Teletype('\r', 0);
  m.video().Teletype('\n', 0);
}

}  // namespace

void RunKeyTest(pc::Machine& m) {
  m.video().ScrollUp(0, kNormal, 0, 0, pc::kTextRows - 1, pc::kTextColumns - 1);
  m.video().SetCursorPosition(0, 0, 0);
  WriteLine(m, "vorad key test: each key shows its scan code and character code.");
  WriteLine(m, "Press Esc three times to end.");
  // Every stroke raises IRQ1, modifier keys alone included: watch there.
  std::vector<pc::KeyStroke> seen;
  const pc::InterruptVector bios = m.GetVector(kKeyboardVector);
  m.SetVector(kKeyboardVector, pc::InterruptVector{[&m, &seen, bios] {
    // Recorded before the old handler runs, so the stroke is noted whatever that handler does with
    // it.
    if (const auto stroke = m.keyboard().latched()) seen.push_back(*stroke);
    if (bios.handler) bios.handler();
  }, bios.first_code_byte});
  int count = 0;
  int escapes = 0;
  for (;;) {
    m.Idle();
    for (const pc::KeyStroke& s : seen) {
      ++count;
      WriteLine(m, "#" + std::to_string(count) + " scan=" + std::to_string(s.scan) + " char=" +
                       std::to_string(s.ch) + (s.modifier_only ? " alone" : ""));
      // Another stroke starts the count over: Esc, Esc, A, Esc leaves 1.
      escapes = (s.scan == 1 && s.ch == 27) ? escapes + 1 : 0;
    }
    seen.clear();
    while (m.BiosKeyTest(nullptr)) m.BiosKeyRead();
    // Tested after the whole batch: three Esc and an A collected together leave 0 and the loop
    // goes on.
    if (escapes >= kEscapesToEnd) {
      // The hook holds a reference to the local seen, so it must go before this function is left.
      m.SetVector(kKeyboardVector, bios);
      m.dos().Exit(0);
    }
  }
}

}  // namespace host
