#include "pc/runtime.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t kTimerVector = 0x08;
constexpr uint8_t kKeyboardVector = 0x09;
constexpr uint8_t kExtendedPrefix = 0xE0;  // enhanced keyboard's grey keys

// The pause's two hooks, put in on construction and taken out again on every
// way out of the pause, an exception included: they refer to its locals.
class PauseHooks {
 public:
  PauseHooks(Machine& machine, int* ticks, bool* key_down)
      : machine_(machine),
        old_timer_(machine.GetVector(kTimerVector)),
        old_keyboard_(machine.GetVector(kKeyboardVector)) {
    InterruptVector timer = old_timer_;
    timer.handler = [ticks, chain = old_timer_.handler] {
      ++*ticks;
      if (chain) chain();
    };
    InterruptVector keyboard = old_keyboard_;
    keyboard.handler = [key_down, chain = old_keyboard_.handler] {
      *key_down = true;
      if (chain) chain();
    };
    machine_.SetVector(kTimerVector, std::move(timer));
    machine_.SetVector(kKeyboardVector, std::move(keyboard));
  }
  ~PauseHooks() {
    machine_.SetVector(kTimerVector, old_timer_);
    machine_.SetVector(kKeyboardVector, old_keyboard_);
  }
  PauseHooks(const PauseHooks&) = delete;
  PauseHooks& operator=(const PauseHooks&) = delete;

 private:
  Machine& machine_;
  InterruptVector old_timer_;
  InterruptVector old_keyboard_;
};

bool IsBlank(char c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string PollKey(Machine& machine) {
  uint16_t word = 0;
  bool waiting = !machine.BiosKeyTest(&word);
  // The first poll that finds nothing answers at once, as on a PC, so a
  // program that polls once between other work keeps its timing. Polling
  // again within the same tick is waiting: sleep until something could have
  // changed, then look again.
  if (waiting && machine.dos().NoteEmptyKeyPoll()) {
    machine.Idle();
    waiting = !machine.BiosKeyTest(&word);
    if (waiting) machine.dos().NoteEmptyKeyPoll();
  }
  if (waiting) return std::string();
  machine.dos().KeyPollAnswered();
  word = machine.BiosKeyRead();
  const auto ch = static_cast<char>(word & 0xFF);
  const auto scan = static_cast<char>(word >> 8);
  if (ch == 0 || (static_cast<uint8_t>(ch) == kExtendedPrefix && scan != 0)) return std::string{'\0', scan};
  return std::string(1, ch);
}

std::string UpperKeyString(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

int PauseTicks(int seconds) {
  // The timer runs at 18.2 Hz: 18 ticks a second and one more every five.
  return 18 * seconds + static_cast<int>(std::lround(seconds / 5.0));
}

void Pause(Machine& machine, int seconds) { PauseForTicks(machine, PauseTicks(seconds)); }

void PauseForTicks(Machine& machine, int ticks) {
  if (ticks <= 0) return;
  int counted = 0;
  bool key_down = false;
  const PauseHooks hooks(machine, &counted, &key_down);
  // Only a keyboard interrupt ends the pause early: a key that was waiting in
  // the buffer before raises none and so does not count.
  while (counted < ticks && !key_down) machine.Idle();
}

float TimeOfDay(Machine& machine) {
  return static_cast<float>(machine.TimeOfDayHundredths()) / 100.0f;
}

double TextToNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;

  // Gather the number without its blanks, in the form from_chars reads
  // (which, unlike strtod, ignores the locale).
  std::string number;
  auto skip_blanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    if (IsDigit(c)) {
      number.push_back(c);
      digits = true;
    } else if (c == '.' && !point) {
      number.push_back(c);
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0.0;

  bool exponent_negative = false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    ++i;
    skip_blanks();
    std::string exponent;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      exponent.push_back(text[i]);
      ++i;
    }
    bool exponent_digits = false;
    for (; i < text.size(); ++i) {
      if (IsBlank(text[i])) continue;
      if (!IsDigit(text[i])) break;
      exponent.push_back(text[i]);
      exponent_digits = true;
    }
    if (exponent_digits) number += "e" + exponent;
  }

  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) value = exponent_negative ? 0.0 : HUGE_VAL;
  if (value == 0.0) return 0.0;  // never a negative zero
  return negative ? -value : value;
}

}  // namespace pc
