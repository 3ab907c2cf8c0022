#include "host/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "host/terminal/cp437.h"
#include "pc/host_interface.h"

namespace host {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kCtrlH = 0x08;
// A sequence longer than this is garbage: it is dropped rather than held.
constexpr size_t kMaxSequence = 128;

// Modifier bits of the xterm and kitty modifier parameter (value - 1).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

// PC scan codes of the printable ASCII characters on a US keyboard, with
// whether Shift makes them. Index: the character code - 32.
struct CharKey {
  uint8_t scan;
  bool shifted;
};
constexpr std::array<CharKey, 95> kCharKeys = {{
    {57, false},  // space
    {2, true},    // !
    {40, true},   // "
    {4, true},    // #
    {5, true},    // $
    {6, true},    // %
    {8, true},    // &
    {40, false},  // '
    {10, true},   // (
    {11, true},   // )
    {9, true},    // *
    {13, true},   // +
    {51, false},  // ,
    {12, false},  // -
    {52, false},  // .
    {53, false},  // /
    {11, false},  // 0
    {2, false},   {3, false}, {4, false}, {5, false}, {6, false},
    {7, false},   {8, false}, {9, false}, {10, false},  // 1-9
    {39, true},   // :
    {39, false},  // ;
    {51, true},   // <
    {13, false},  // =
    {52, true},   // >
    {53, true},   // ?
    {3, true},    // @
    {30, true}, {48, true}, {46, true}, {32, true}, {18, true}, {33, true}, {34, true},
    {35, true}, {23, true}, {36, true}, {37, true}, {38, true}, {50, true}, {49, true},
    {24, true}, {25, true}, {16, true}, {19, true}, {31, true}, {20, true}, {22, true},
    {47, true}, {17, true}, {45, true}, {21, true}, {44, true},  // A-Z
    {26, false},  // [
    {43, false},  // backslash
    {27, false},  // ]
    {7, true},    // ^
    {12, true},   // _
    {41, false},  // `
    {30, false}, {48, false}, {46, false}, {32, false}, {18, false}, {33, false}, {34, false},
    {35, false}, {23, false}, {36, false}, {37, false}, {38, false}, {50, false}, {49, false},
    {24, false}, {25, false}, {16, false}, {19, false}, {31, false}, {20, false}, {22, false},
    {47, false}, {17, false}, {45, false}, {21, false}, {44, false},  // a-z
    {26, true},   // {
    {43, true},   // |
    {27, true},   // }
    {41, true},   // ~
}};

uint8_t ScanOf(char32_t c) {
  if (c >= 32 && c < 127) return kCharKeys[c - 32].scan;
  return 0;
}

// The US-layout Shift form of an unshifted character.
char32_t Shifted(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  static constexpr std::string_view kPlain = "1234567890-=[]\\;',./`";
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}|:\"<>?~";
  const size_t at = kPlain.find(static_cast<char>(c));
  if (c < 128 && at != std::string_view::npos) return static_cast<char32_t>(kShifted[at]);
  return c;
}

// Keys that are not characters.
enum class Named {
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Center, ShiftTab,
};

struct NamedScans {
  uint8_t plain, shift, ctrl, alt;
};

// What a PC BIOS stores for each (character code 0 in every case).
NamedScans ScansOf(Named k) {
  switch (k) {
    case Named::Up: return {72, 72, 141, 152};
    case Named::Down: return {80, 80, 145, 160};
    case Named::Left: return {75, 75, 115, 155};
    case Named::Right: return {77, 77, 116, 157};
    case Named::Home: return {71, 71, 119, 151};
    case Named::End: return {79, 79, 117, 159};
    case Named::PgUp: return {73, 73, 132, 153};
    case Named::PgDn: return {81, 81, 118, 161};
    case Named::Ins: return {82, 82, 146, 162};
    case Named::Del: return {83, 83, 147, 163};
    case Named::F11: return {133, 135, 137, 139};
    case Named::F12: return {134, 136, 138, 140};
    case Named::Center: return {76, 76, 143, 0};
    case Named::ShiftTab: return {15, 15, 148, 165};
    default: {
      const uint8_t n = static_cast<uint8_t>(static_cast<int>(k) - static_cast<int>(Named::F1));
      return {static_cast<uint8_t>(59 + n), static_cast<uint8_t>(84 + n), static_cast<uint8_t>(94 + n),
              static_cast<uint8_t>(104 + n)};
    }
  }
}

std::optional<pc::KeyStroke> NamedStroke(Named k, int mods) {
  const NamedScans s = ScansOf(k);
  uint8_t scan = s.plain;
  if (mods & kCtrl)
    scan = s.ctrl;
  else if (mods & kAlt)
    scan = s.alt;
  else if (mods & kShift)
    scan = s.shift;
  if (scan == 0) return std::nullopt;
  return pc::KeyStroke{scan, 0};
}

Named FunctionKey(int n) { return static_cast<Named>(static_cast<int>(Named::F1) + n - 1); }

// A character key with modifiers, as the kitty protocol and modifyOtherKeys
// report it: `base` is the unshifted key, `text` what it typed (0: unknown).
std::optional<pc::KeyStroke> CharStroke(char32_t base, char32_t text, int mods) {
  switch (base) {
    case 13:
      return pc::KeyStroke{28, static_cast<uint8_t>((mods & kCtrl) ? 10 : (mods & kAlt) ? 0 : 13)};
    case 9:
      if (mods & (kShift | kCtrl | kAlt)) return NamedStroke(Named::ShiftTab, mods);
      return pc::KeyStroke{15, 9};
    case 127:
    case 8:
      return pc::KeyStroke{14, static_cast<uint8_t>((mods & kCtrl) ? 127 : (mods & kAlt) ? 0 : 8)};
    case 27:
      return pc::KeyStroke{1, static_cast<uint8_t>((mods & kAlt) ? 0 : 27)};
    default:
      break;
  }
  if (base >= 'A' && base <= 'Z') base = base - 'A' + 'a';
  const uint8_t scan = ScanOf(base);
  if (mods & kCtrl) {
    if (base >= 'a' && base <= 'z') return pc::KeyStroke{scan, static_cast<uint8_t>(base - 'a' + 1)};
    switch (base) {
      case ' ': return pc::KeyStroke{57, ' '};
      case '2': case '@': return pc::KeyStroke{3, 0};
      case '[': return pc::KeyStroke{26, 27};
      case '\\': return pc::KeyStroke{43, 28};
      case ']': return pc::KeyStroke{27, 29};
      case '6': return pc::KeyStroke{7, 30};
      case '-': return pc::KeyStroke{12, 31};
      default: return std::nullopt;
    }
  }
  if (mods & kAlt) {
    if (base >= '1' && base <= '9') return pc::KeyStroke{static_cast<uint8_t>(120 + base - '1'), 0};
    if (base == '0') return pc::KeyStroke{129, 0};
    if (base == '-') return pc::KeyStroke{130, 0};
    if (base == '=') return pc::KeyStroke{131, 0};
    if (scan) return pc::KeyStroke{scan, 0};
    return std::nullopt;
  }
  char32_t typed = text ? text : ((mods & kShift) ? Shifted(base) : base);
  const auto code = UnicodeToCp437(typed);
  if (!code) return std::nullopt;
  return pc::KeyStroke{ScanOf(typed) ? ScanOf(typed) : scan, *code};
}

// Kitty protocol codes of keys outside Unicode's text range.
std::optional<pc::KeyStroke> KittyFunctional(int code, int mods) {
  // Modifier keys pressed alone.
  switch (code) {
    case 57441: return pc::KeyStroke{42, 0, true};  // left Shift
    case 57447: return pc::KeyStroke{54, 0, true};  // right Shift
    case 57442: case 57448: return pc::KeyStroke{29, 0, true};  // Ctrl
    case 57443: case 57449: return pc::KeyStroke{56, 0, true};  // Alt
    default: break;
  }
  // The keypad, as a PC with Num Lock on reports its keys.
  if (code >= 57399 && code <= 57408) {
    static constexpr uint8_t kPadScans[10] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    const int digit = code - 57399;
    if (mods & (kCtrl | kAlt)) return std::nullopt;
    return pc::KeyStroke{kPadScans[digit], static_cast<uint8_t>('0' + digit)};
  }
  switch (code) {
    case 57409: return pc::KeyStroke{83, '.'};
    case 57410: return pc::KeyStroke{53, '/'};
    case 57411: return pc::KeyStroke{55, '*'};
    case 57412: return pc::KeyStroke{74, '-'};
    case 57413: return pc::KeyStroke{78, '+'};
    case 57414: return CharStroke(13, 0, mods);
    case 57417: return NamedStroke(Named::Left, mods);
    case 57418: return NamedStroke(Named::Right, mods);
    case 57419: return NamedStroke(Named::Up, mods);
    case 57420: return NamedStroke(Named::Down, mods);
    case 57421: return NamedStroke(Named::PgUp, mods);
    case 57422: return NamedStroke(Named::PgDn, mods);
    case 57423: return NamedStroke(Named::Home, mods);
    case 57424: return NamedStroke(Named::End, mods);
    case 57425: return NamedStroke(Named::Ins, mods);
    case 57426: return NamedStroke(Named::Del, mods);
    case 57427: return NamedStroke(Named::Center, mods);
    default: return std::nullopt;
  }
}

// Parameters of a control sequence: fields split by ';', subfields by ':'.
struct Params {
  std::vector<std::vector<int>> fields;
  int Get(size_t field, size_t sub = 0, int fallback = 0) const {
    if (field >= fields.size() || sub >= fields[field].size() || fields[field][sub] < 0) return fallback;
    return fields[field][sub];
  }
  // The modifier bits of the parameter in `field` (xterm's 1 + bits form).
  int Mods(size_t field) const {
    const int m = Get(field, 0, 1);
    return m > 0 ? (m - 1) & (kShift | kAlt | kCtrl) : 0;
  }
};

Params ParseParams(const std::string& text) {
  Params p;
  p.fields.emplace_back();
  int value = -1;
  auto push = [&] {
    p.fields.back().push_back(value);
    value = -1;
  };
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value);
      if (value < 10'000'000) value = value * 10 + (c - '0');
    } else if (c == ':') {
      push();
    } else if (c == ';') {
      push();
      p.fields.emplace_back();
    }
  }
  push();
  return p;
}

// The keys of ESC [ n ~ (and of rxvt's $ ^ @ finals).
std::optional<Named> TildeKey(int n, TerminalFamily family, int* mods) {
  switch (n) {
    case 1: case 7: return Named::Home;
    case 2: return Named::Ins;
    case 3: return Named::Del;
    case 4: case 8: return Named::End;
    case 5: return Named::PgUp;
    case 6: return Named::PgDn;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    case 23: return Named::F11;
    case 24: return Named::F12;
    default: break;
  }
  // Shifted function keys that arrive as F13 and up.
  static constexpr int kHigh[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (kHigh[i] != n) continue;
    *mods |= kShift;
    // rxvt counts from Shift+F3 (Shift+F1 and F2 are 23~ and 24~ there);
    // the Linux console from Shift+F1.
    return FunctionKey(family == TerminalFamily::Rxvt ? i + 3 : i + 1);
  }
  return std::nullopt;
}

std::optional<Named> LetterKey(char final) {
  switch (final) {
    case 'A': return Named::Up;
    case 'B': return Named::Down;
    case 'C': return Named::Right;
    case 'D': return Named::Left;
    case 'H': return Named::Home;
    case 'F': return Named::End;
    case 'E': case 'G': return Named::Center;
    case 'P': return Named::F1;
    case 'Q': return Named::F2;
    case 'R': return Named::F3;
    case 'S': return Named::F4;
    case 'Z': return Named::ShiftTab;
    default: return std::nullopt;
  }
}

void EmitKey(std::optional<pc::KeyStroke> k, std::vector<InputEvent>* out) {
  if (k) out->push_back(InputEvent::Stroke(*k));
}

}  // namespace

TerminalFamily KeyDecoder::FamilyFromTerm(const std::string& term) {
  if (term == "linux" || term.starts_with("linux-")) return TerminalFamily::Linux;
  if (term.starts_with("rxvt")) return TerminalFamily::Rxvt;
  return TerminalFamily::Xterm;
}

void KeyDecoder::Feed(const uint8_t* data, size_t size, int64_t now, std::vector<InputEvent>* out) {
  if (size == 0) return;
  pending_.append(reinterpret_cast<const char*>(data), size);
  Drain(false, out);
  // The wait for the rest of a sequence counts from its last byte.
  pending_since_ = now;
}

int64_t KeyDecoder::Deadline() const {
  if (pending_.empty()) return pc::kNever;
  return pending_since_ + kEscTimeout;
}

void KeyDecoder::Flush(int64_t now, std::vector<InputEvent>* out) {
  if (pending_.empty() || now < Deadline()) return;
  Drain(true, out);
  pending_.clear();
}

void KeyDecoder::Drain(bool final, std::vector<InputEvent>* out) {
  while (!pending_.empty()) {
    const size_t used = DecodeOne(final, out);
    if (used == 0) {
      if (pending_.size() > kMaxSequence) {
        pending_.clear();  // no sequence is this long: drop the garbage
      }
      return;
    }
    pending_.erase(0, used);
  }
}

size_t KeyDecoder::DecodeOne(bool final, std::vector<InputEvent>* out) {
  const uint8_t b = static_cast<uint8_t>(pending_[0]);
  if (b == kEsc) return DecodeEscape(final, out);
  if (b >= 0x80) return DecodeUtf8(final, out);
  if (b == kDel || b == kCtrlH) {
    // The erase character is Backspace; the other one is what terminals
    // send for Ctrl+Backspace.
    EmitKey(pc::KeyStroke{14, static_cast<uint8_t>(b == config_.erase ? 8 : 127)}, out);
    return 1;
  }
  if (b == 13) {
    EmitKey(pc::KeyStroke{28, 13}, out);
  } else if (b == 10) {
    EmitKey(pc::KeyStroke{28, 10}, out);  // Ctrl+Enter sends a line feed
  } else if (b == 9) {
    EmitKey(pc::KeyStroke{15, 9}, out);
  } else if (b == 0) {
    EmitKey(pc::KeyStroke{3, 0}, out);  // Ctrl+@ / Ctrl+Space
  } else if (b >= 1 && b <= 26) {
    EmitKey(pc::KeyStroke{ScanOf(static_cast<char32_t>('a' + b - 1)), b}, out);
  } else if (b >= 28 && b <= 31) {
    static constexpr uint8_t kScans[] = {43, 27, 7, 12};  // Ctrl+\ ] ^ _
    EmitKey(pc::KeyStroke{kScans[b - 28], b}, out);
  } else {
    EmitKey(pc::KeyStroke{ScanOf(b), b}, out);
  }
  return 1;
}

size_t KeyDecoder::DecodeUtf8(bool final, std::vector<InputEvent>* out) {
  const uint8_t b = static_cast<uint8_t>(pending_[0]);
  size_t length = 0;
  char32_t c = 0;
  if ((b & 0xE0) == 0xC0) {
    length = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
    c = b & 0x07;
  } else {
    return 1;  // a stray continuation byte or an invalid lead: dropped
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= pending_.size()) return final ? pending_.size() : 0;
    const uint8_t cont = static_cast<uint8_t>(pending_[i]);
    if ((cont & 0xC0) != 0x80) return i;  // broken: drop what was read
    c = (c << 6) | (cont & 0x3F);
  }
  if (const auto code = UnicodeToCp437(c)) EmitKey(pc::KeyStroke{0, *code}, out);
  return length;
}

size_t KeyDecoder::DecodeEscape(bool final, std::vector<InputEvent>* out) {
  if (pending_.size() < 2) {
    if (!final) return 0;
    EmitKey(pc::KeyStroke{1, 27}, out);
    return 1;
  }
  const uint8_t next = static_cast<uint8_t>(pending_[1]);
  if (next == '[' || next == 'O') {
    const size_t used = next == '[' ? DecodeCsi(2, false, final, out) : DecodeSs3(2, false, final, out);
    if (used || !final) return used;
    // Nothing followed in time: Alt+[ or Alt+Shift+O, which send just this.
    if (pending_.size() == 2) {
      EmitKey(CharStroke(next == 'O' ? 'o' : '[', 0, kAlt), out);
      return 2;
    }
  } else if (next == kEsc) {
    // Esc Esc [ A and friends: Alt with a sequence (some terminals' Alt+Up).
    if (pending_.size() >= 3 && (pending_[2] == '[' || pending_[2] == 'O')) {
      const size_t used = pending_[2] == '[' ? DecodeCsi(3, true, final, out) : DecodeSs3(3, true, final, out);
      if (used || !final) return used;
    } else if (pending_.size() < 3 && !final) {
      return 0;
    }
    EmitKey(pc::KeyStroke{1, 27}, out);
    return 1;
  } else if (next < 0x80) {
    // Alt as an Esc prefix.
    if (next == 13) {
      EmitKey(pc::KeyStroke{28, 0}, out);
    } else if (next == kDel || next == kCtrlH) {
      EmitKey(pc::KeyStroke{14, 0}, out);
    } else if (next == 9) {
      EmitKey(pc::KeyStroke{165, 0}, out);
    } else if (next >= 32) {
      char32_t base = next;
      if (base >= 'A' && base <= 'Z') base = base - 'A' + 'a';
      EmitKey(CharStroke(base, 0, kAlt), out);
    } else {
      EmitKey(pc::KeyStroke{1, 27}, out);
      return 1;  // Esc and then a control code of its own
    }
    return 2;
  }
  // The time ran out inside a sequence, or Esc came before something that
  // is not a sequence: the Esc key, and the rest as typed.
  EmitKey(pc::KeyStroke{1, 27}, out);
  return 1;
}

size_t KeyDecoder::DecodeSs3(size_t start, bool alt, [[maybe_unused]] bool final, std::vector<InputEvent>* out) {
  size_t i = start;
  std::string digits;
  while (i < pending_.size() && pending_[i] >= '0' && pending_[i] <= '9') digits.push_back(pending_[i++]);
  if (i >= pending_.size()) return 0;
  const char f = pending_[i];
  int mods = digits.empty() ? 0 : ParseParams(digits).Mods(0);
  if (alt) mods |= kAlt;
  if (f >= 'a' && f <= 'd') {
    // rxvt: SS3 a-d are Ctrl+arrows.
    static constexpr Named kArrows[] = {Named::Up, Named::Down, Named::Right, Named::Left};
    EmitKey(NamedStroke(kArrows[f - 'a'], mods | kCtrl), out);
  } else if (f == 'M') {
    EmitKey(CharStroke(13, 0, mods), out);
  } else if (const auto k = LetterKey(f)) {
    EmitKey(NamedStroke(*k, mods), out);
  }
  return i + 1;
}

size_t KeyDecoder::DecodeCsi(size_t start, bool alt, bool final, std::vector<InputEvent>* out) {
  size_t i = start;
  if (i >= pending_.size()) return 0;
  // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
  if (pending_[i] == '[') {
    if (i + 1 >= pending_.size()) return 0;
    const char f = pending_[i + 1];
    if (f >= 'A' && f <= 'E') EmitKey(NamedStroke(FunctionKey(f - 'A' + 1), alt ? kAlt : 0), out);
    return i + 2;
  }
  char prefix = 0;
  if (pending_[i] == '<' || pending_[i] == '?' || pending_[i] == '>' || pending_[i] == '=') prefix = pending_[i++];
  std::string params;
  while (i < pending_.size()) {
    const uint8_t c = static_cast<uint8_t>(pending_[i]);
    if (c >= 0x30 && c <= 0x3F) {
      params.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    break;
  }
  if (i >= pending_.size()) return 0;
  const uint8_t c = static_cast<uint8_t>(pending_[i]);
  // rxvt's Shift forms end in '$', which ECMA-48 would call an intermediate.
  if (c == '$' && !params.empty() && !prefix) {
    int mods = kShift | (alt ? kAlt : 0);
    if (const auto k = TildeKey(ParseParams(params).Get(0), config_.family, &mods)) EmitKey(NamedStroke(*k, mods), out);
    return i + 1;
  }
  // Other intermediates: skip them, the sequence is none of ours.
  while (i < pending_.size() && static_cast<uint8_t>(pending_[i]) >= 0x20 &&
         static_cast<uint8_t>(pending_[i]) <= 0x2F)
    ++i;
  if (i >= pending_.size()) return 0;
  const char f = pending_[i];
  const size_t used = i + 1;
  if (static_cast<uint8_t>(f) < 0x40 || static_cast<uint8_t>(f) > 0x7E) {
    return i;  // malformed: drop the start, the odd byte is read on its own
  }
  const Params p = ParseParams(params);
  const int alt_bit = alt ? kAlt : 0;

  if (prefix == '<') {
    if (f == 'M' || f == 'm') EmitMouse(p.Get(0), p.Get(1, 0, 1), p.Get(2, 0, 1), f == 'm', out);
    return used;
  }
  if (!prefix && params.empty() && f == 'M') {
    // A terminal that knows no SGR reports (GNU screen among them) sends
    // CSI M and three bytes: 32 plus the button code, the column and the
    // row. Its release names no button: all of them are up.
    if (pending_.size() < used + 3) return final ? pending_.size() : 0;
    const int code = static_cast<uint8_t>(pending_[used]) - 32;
    const int x = static_cast<uint8_t>(pending_[used + 1]) - 32;
    const int y = static_cast<uint8_t>(pending_[used + 2]) - 32;
    const bool release = (code & 3) == 3 && (code & (32 | 64)) == 0;
    if (release) mouse_buttons_ = 0;
    EmitMouse(code, x, y, release, out);
    return used + 3;
  }
  if (prefix == '?') {
    InputEvent e;
    if (f == 'u') {
      e.kind = InputEvent::Kind::KittyFlags;
      e.value = p.Get(0);
      out->push_back(e);
    } else if (f == 'c') {
      e.kind = InputEvent::Kind::DeviceAttributes;
      out->push_back(e);
    }
    return used;
  }
  if (prefix) return used;

  switch (f) {
    case '~': {
      const int n = p.Get(0);
      int mods = p.Mods(1) | alt_bit;
      if (n == 27) {  // xterm modifyOtherKeys: CSI 27 ; mods ; code ~
        EmitKey(CharStroke(static_cast<char32_t>(p.Get(2)), 0, mods), out);
      } else if (const auto k = TildeKey(n, config_.family, &mods)) {
        EmitKey(NamedStroke(*k, mods), out);
      }
      return used;
    }
    case '^':
    case '@': {  // rxvt: Ctrl, and Ctrl+Shift
      int mods = kCtrl | (f == '@' ? kShift : 0) | alt_bit;
      if (const auto k = TildeKey(p.Get(0), config_.family, &mods)) EmitKey(NamedStroke(*k, mods), out);
      return used;
    }
    case 'a': case 'b': case 'c': case 'd': {  // rxvt: Shift+arrows
      static constexpr Named kArrows[] = {Named::Up, Named::Down, Named::Right, Named::Left};
      EmitKey(NamedStroke(kArrows[f - 'a'], kShift | alt_bit), out);
      return used;
    }
    case 'u': {
      // kitty: CSI code[:shifted[:base]] ; mods[:event] ; text u
      if (p.Get(1, 1, 1) == 3) return used;  // a release
      const int code = p.Get(0);
      const int mods = p.Mods(1) | alt_bit;
      if (code >= 57344 && code <= 63743) {
        EmitKey(KittyFunctional(code, mods), out);
      } else if (code > 0) {
        const char32_t text = static_cast<char32_t>(p.Get(2, 0, 0));
        EmitKey(CharStroke(static_cast<char32_t>(code), text, mods), out);
      }
      return used;
    }
    default:
      break;
  }
  if (const auto k = LetterKey(f)) {
    int mods = p.Mods(1) | alt_bit;
    // A few terminals put the modifier first: CSI 5 A.
    if (p.fields.size() == 1 && p.Get(0) > 1) mods |= p.Mods(0);
    EmitKey(NamedStroke(*k, mods), out);
  }
  return used;
}

void KeyDecoder::EmitMouse(int code, int x, int y, bool release, std::vector<InputEvent>* out) {
  if (code & 64) return;  // wheel: the driver has none
  // SGR button numbers: 0 left, 1 middle, 2 right; int 33h bits differ.
  static constexpr uint16_t kBits[] = {0x01, 0x04, 0x02, 0x00};
  const uint16_t bit = kBits[code & 3];
  const bool motion = (code & 32) != 0;
  if (!motion) {
    if (release)
      mouse_buttons_ = static_cast<uint16_t>(mouse_buttons_ & ~bit);
    else
      mouse_buttons_ = static_cast<uint16_t>(mouse_buttons_ | bit);
  }
  InputEvent e;
  e.kind = InputEvent::Kind::Mouse;
  e.column = std::max(x - 1, 0);  // reports count from 1
  e.row = std::max(y - 1, 0);
  e.buttons = mouse_buttons_;
  out->push_back(e);
}

}  // namespace host
