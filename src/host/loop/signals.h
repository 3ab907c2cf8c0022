// The program's signal handlers, all in one place.
//
// SIGTERM, SIGHUP, SIGQUIT and SIGINT only note the first of them and wake
// the wait (a byte down the wake pipe): the machine reads the note at its
// next instruction boundary and ends through its exit hooks, so that the
// link is released and the terminal given back by the ordinary way out.
// SIGWINCH notes a resize and wakes the wait too. A crash signal (SIGSEGV,
// SIGABRT, ...) puts the terminal back from bytes and modes prepared
// beforehand, with write(2) and tcsetattr(3) alone, and dies of the signal.
//
// A handler may touch nothing but lock-free flags, the pipe and those
// prepared bytes; whoever owns the terminal prepares them
// (SetCrashRestore, SetCrashModes) each time what the terminal would need
// changes.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace host {

// Installs the end and resize handlers; each writes a byte to `wake_fd`
// (non-blocking). Clears earlier notes. False with `*error` set on failure.
bool InstallSignalHandlers(int wake_fd, std::string* error);
// Puts the default actions back and stops waking `wake_fd`.
void RemoveSignalHandlers();

// The first end signal received since the install, or 0.
int EndSignalReceived();
// True once after each SIGWINCH.
bool TakeResizeSignal();

// What a crash writes to `fd` before it dies (at most 512 bytes kept).
// `shared`: the descriptor's flags are others' too, so O_NONBLOCK is set
// only for the moment of the write. Empty `bytes`: nothing is written.
void SetCrashRestore(int fd, bool shared, std::string_view bytes);
// The terminal modes a crash puts back on `fd`; null: none.
void SetCrashModes(int fd, const termios* modes);
// The crash handlers, in and out.
bool InstallCrashHandlers(std::string* error);
void RemoveCrashHandlers();

}  // namespace host
