// Small services the console is written against, built on the machine:
// the keyboard poll, the timed pause, time of day, text to number and the
// upper-case rule of key strings.
#pragma once

#include <string>
#include <string_view>

namespace pc {

class Machine;

// KeyString: polls the BIOS keyboard without waiting. Empty: no key; one
// character: an ordinary key's code; two characters: 0 and the scan code of
// an extended key. A key returned is taken out of the buffer. A poll that
// finds nothing answers at once; one that follows an empty poll within the
// same timer tick is a program waiting for a key, and sleeps until the next
// event (a key, a tick, a UART bit time) before it looks again.
std::string PollKey(Machine& machine);

// Converts letters a to z (only those) to capitals, in the whole string.
std::string UpperKeyString(std::string_view key);

// The number of timer ticks a pause of n seconds waits: 18 n + n / 5 rounded.
int PauseTicks(int seconds);

// Pauses n seconds (PauseTicks(n) timer ticks), ending early at the moment a
// key goes down (a modifier key alone included). A key already waiting when
// the pause began does not end it; the key that ends it stays in the buffer.
// Built on hooks of the timer (08h) and keyboard (09h) vectors, chained to
// the handlers found there and taken out again before returning.
void Pause(Machine& machine, int seconds);
// The same pause counted in ticks.
void PauseForTicks(Machine& machine, int ticks);

// Time of day: seconds since midnight with hundredths, single precision.
float TimeOfDay(Machine& machine);

// Text to number: leading blanks, tabs and line feeds skipped, blanks inside
// the number ignored, optional sign, digits with at most one point, optional
// exponent (E or D); stops at the first character that does not fit; 0 when
// the text has no leading number.
double TextToNumber(std::string_view text);

}  // namespace pc
