/*
 * Turns scan and character codes into key names, and lists the keys on the screen as they are
 * struck. A hook on the keyboard interrupt copies each latched stroke into a list and then calls
 * the handler that was there before. The main loop idles, prints what the hook gathered, and
 * empties both that list and the BIOS key buffer. The hook refers to a local list of the loop's
 * function, so the earlier vector is put back before the exit on Esc.
 */
#include "host/vorad/key_test.h"

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr uint8_t kKeyboardVector = 0x09;
constexpr uint8_t kNormal = 0x07;
constexpr int kEscapesToEnd = 3;
constexpr uint8_t kExtendedPrefix = 0xE0;  // the enhanced keyboard's grey keys

// The letter keys by scan code, the rows of a PC keyboard.
constexpr struct {
  uint8_t first_scan;
  const char* letters;
} kLetterRows[] = {{16, "QWERTYUIOP"}, {30, "ASDFGHJKL"}, {44, "ZXCVBNM"}};

std::string LetterOf(uint8_t scan) {
  for (const auto& row : kLetterRows) {
    const std::string letters = row.letters;
    // Scan codes run on without gaps within a row: 18 is 2 past the first row's 16, which gives
    // "E".
    if (scan >= row.first_scan && scan < row.first_scan + letters.size())
      return std::string(1, letters[scan - row.first_scan]);
  }
  return {};
}

// F1-F10 and their shifted forms: a base scan code each.
std::string FunctionKey(uint8_t scan) {
  constexpr struct {
    uint8_t first;
    const char* prefix;
  } kRanges[] = {{59, ""}, {84, "Shift+"}, {94, "Ctrl+"}, {104, "Alt+"}};
  // Each range covers ten codes: 86 is 2 past 84, so it is "Shift+F3".
  for (const auto& r : kRanges)
    if (scan >= r.first && scan < r.first + 10) return std::string(r.prefix) + "F" + std::to_string(scan - r.first + 1);
  constexpr struct {
    uint8_t scan;
    const char* name;
  } kF11[] = {{133, "F11"}, {134, "F12"}, {135, "Shift+F11"}, {136, "Shift+F12"},
              {137, "Ctrl+F11"}, {138, "Ctrl+F12"}, {139, "Alt+F11"}, {140, "Alt+F12"}};
  for (const auto& k : kF11)
    if (scan == k.scan) return k.name;
  return {};
}

// An extended key: character 0 (or E0 for a grey key), named by its scan
// code alone.
std::string ExtendedKey(uint8_t scan) {
  if (std::string f = FunctionKey(scan); !f.empty()) return f;
  // A letter key without a character is taken as struck with Alt: scan 45 is the second of the row
  // from 44, "Alt+X".
  if (std::string letter = LetterOf(scan); !letter.empty()) return "Alt+" + letter;
  // The digit row starts at 1 and ends with 0: 120 gives 1, 128 gives 9, and 129 gives 10 % 10 =
  // 0.
  if (scan >= 120 && scan <= 129) return "Alt+" + std::to_string((scan - 119) % 10);
  constexpr struct {
    uint8_t scan;
    const char* name;
  } kKeys[] = {
      {1, "Alt+Esc"}, {14, "Alt+Backspace"}, {15, "Shift+Tab"}, {28, "Alt+Enter"},
      {71, "Home"}, {72, "Up"}, {73, "PgUp"}, {75, "Left"}, {77, "Right"}, {79, "End"}, {80, "Down"},
      {81, "PgDn"}, {82, "Ins"}, {83, "Del"},
      {115, "Ctrl+Left"}, {116, "Ctrl+Right"}, {117, "Ctrl+End"}, {118, "Ctrl+PgDn"}, {119, "Ctrl+Home"},
      {130, "Alt+-"}, {131, "Alt+="}, {132, "Ctrl+PgUp"},
      {141, "Ctrl+Up"}, {145, "Ctrl+Down"}, {146, "Ctrl+Ins"}, {147, "Ctrl+Del"}, {148, "Ctrl+Tab"},
      {151, "Alt+Home"}, {152, "Alt+Up"}, {153, "Alt+PgUp"}, {155, "Alt+Left"}, {157, "Alt+Right"},
      {159, "Alt+End"}, {160, "Alt+Down"}, {161, "Alt+PgDn"}, {162, "Alt+Ins"}, {163, "Alt+Del"},
      {165, "Alt+Tab"},
  };
  for (const auto& k : kKeys)
    if (scan == k.scan) return k.name;
  return {};
}

std::string ModifierKey(uint8_t scan) {
  switch (scan) {
    case 42: return "Shift";
    case 54: return "Right Shift";
    case 29: return "Ctrl";
    case 56: return "Alt";
  }
  return {};
}

// A key that types a character.
std::string CharacterKey(uint8_t scan, uint8_t ch) {
  // Two keys can send the same control character, and the scan code tells them apart: 8 with scan
  // 14 is Backspace, otherwise Ctrl+H. These cases must come before the Ctrl range below, which
  // takes in 8, 9, 10 and 13 as well.
  switch (ch) {
    case 27: return "Esc";
    case 32: return "Space";
    case 8: return scan == 14 ? "Backspace" : "Ctrl+H";
    case 9: return scan == 15 ? "Tab" : "Ctrl+I";
    case 13: return scan == 28 ? "Enter" : "Ctrl+M";
    case 10: return scan == 28 ? "Ctrl+Enter" : "Ctrl+J";
    case 127: return scan == 14 ? "Ctrl+Backspace" : "";
  }
  // Character 24 becomes 'A' + 23, so "Ctrl+X".
  if (ch >= 1 && ch <= 26) return "Ctrl+" + std::string(1, static_cast<char>('A' + ch - 1));
  if (ch == 28) return "Ctrl+\\";
  if (ch == 29) return "Ctrl+]";
  if (ch == 30) return "Ctrl+^";
  if (ch == 31) return "Ctrl+_";
  if (ch > 32 && ch < 127) return std::string(1, static_cast<char>(ch));
  // Codes from 128 up end here without a name.
  return {};
}

void WriteLine(pc::Machine& m, const std::string& text) {
  for (char c : text) m.video().Teletype(static_cast<uint8_t>(c), 0);
  m.video().Teletype('\r', 0);
  m.video().Teletype('\n', 0);
}

}  // namespace

std::string KeyName(const pc::KeyStroke& stroke) {
  if (stroke.modifier_only) return ModifierKey(stroke.scan);
  // 0xE0 marks a grey key only beside a scan code; with scan 0 it is a character like others, and
  // CharacterKey leaves it unnamed.
  if (stroke.ch == 0 || (stroke.ch == kExtendedPrefix && stroke.scan != 0)) return ExtendedKey(stroke.scan);
  return CharacterKey(stroke.scan, stroke.ch);
}

void RunKeyTest(pc::Machine& m) {
  // By the BIOS convention, scrolling by 0 lines blanks the whole window.
  m.video().ScrollUp(0, kNormal, 0, 0, pc::kTextRows - 1, pc::kTextColumns - 1);
  m.video().SetCursorPosition(0, 0, 0);
  WriteLine(m, "vorad key test: each key shows its scan code, character code and name.");
  WriteLine(m, "Press Esc three times to end.");
  // Every stroke raises IRQ1, modifier keys alone included: watch there.
  std::vector<pc::KeyStroke> seen;
  const pc::InterruptVector bios = m.GetVector(kKeyboardVector);
  m.SetVector(kKeyboardVector, pc::InterruptVector{[&m, &seen, bios] {
    // The stroke is copied before the earlier handler runs, while it is still latched.
    if (const auto stroke = m.keyboard().latched()) seen.push_back(*stroke);
    if (bios.handler) bios.handler();
  }, bios.first_code_byte});
  int count = 0;
  int escapes = 0;
  for (;;) {
    m.Idle();
    // One idle may bring several strokes, so they are listed in the order they were struck.
    for (const pc::KeyStroke& s : seen) {
      ++count;
      const std::string name = KeyName(s);
      // Appended, not "#" + a temporary: GCC 12 warns falsely there (-Wrestrict).
      WriteLine(m, std::string("#").append(std::to_string(count)) + " scan=" + std::to_string(s.scan) + " char=" +
                       std::to_string(s.ch) + (s.modifier_only ? " alone" : "") + (name.empty() ? "" : " " + name));
      // Any other stroke, a modifier alone included, starts the count again: Esc, Esc, a, Esc
      // leaves it at 1. Both codes must match, so character 27 from another key does not count.
      escapes = (s.scan == 1 && s.ch == 27) ? escapes + 1 : 0;
    }
    // The strokes were shown from the hook's list; those the BIOS buffered are read only to be
    // dropped, so that they do not pile up there.
    seen.clear();
    while (m.BiosKeyTest(nullptr)) m.BiosKeyRead();
    // Tested after the whole batch, which may push the count past three.
    if (escapes >= kEscapesToEnd) {
      m.SetVector(kKeyboardVector, bios);
      m.dos().Exit(0);
    }
  }
}

}  // namespace host
