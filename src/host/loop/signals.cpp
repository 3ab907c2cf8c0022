/*
 * Turns signals into flags the program reads when it is ready, and restores the terminal when it
 * crashes. End and resize signals set a flag and then write to the wake pipe, so that a sleeping
 * wait returns and the flag is seen. For crashes, bytes and terminal modes are prepared
 * beforehand, since the handler can do little more than hand them over and let the signal end the
 * process.
 */
#include "host/loop/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/system_text.h"

namespace host {

namespace {

constexpr size_t kCrashBytes = 512;
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// The state the handlers share with the program: lock-free flags, a
// descriptor and prepared bytes only. The crash bytes are kept twice and
// switched with one store, so that a crash in the middle of preparing
// new ones writes the old whole.
volatile sig_atomic_t g_end = 0;
volatile sig_atomic_t g_resize = 0;
volatile sig_atomic_t g_wake_fd = -1;
volatile sig_atomic_t g_crash_fd = -1;
volatile sig_atomic_t g_crash_fd_shared = 0;
char g_crash_text[2][kCrashBytes];
volatile sig_atomic_t g_crash_length[2] = {0, 0};
volatile sig_atomic_t g_crash_which = 0;
volatile sig_atomic_t g_modes_fd = -1;
struct termios g_modes;

void Wake() {
  // The descriptor is copied once, so the value tested is the value used; -1 means there is no
  // pipe to wake.
  const int fd = g_wake_fd;
  if (fd < 0) return;
  const char byte = 1;
  const ssize_t ignored = write(fd, &byte, 1);
  (void)ignored;  // a full pipe is already a pending wake-up
}

void OnEndSignal(int sig) {
  // The interrupted code may be about to read errno, which write() can change.
  const int saved = errno;
  if (!g_end) g_end = sig;
  Wake();
  errno = saved;
}

void OnResize(int) {
  const int saved = errno;
  g_resize = 1;
  Wake();
  errno = saved;
}

void OnCrash(int sig) {
  const int which = g_crash_which;
  const int fd = g_crash_fd;
  if (fd >= 0 && g_crash_length[which] > 0) {
    // Not even a crash waits for a terminal that does not read.
    const int flags = g_crash_fd_shared ? fcntl(fd, F_GETFL) : -1;
    // The non-blocking flag belongs to the open terminal, not to this process alone, so the old
    // flags are put back after the write.
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const ssize_t ignored = write(fd, g_crash_text[which], static_cast<size_t>(g_crash_length[which]));
    (void)ignored;
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
  }
  if (g_modes_fd >= 0) tcsetattr(g_modes_fd, TCSANOW, &g_modes);
  // With the default action back, raising the signal again ends the process with the true cause as
  // its exit status.
  signal(sig, SIG_DFL);
  raise(sig);
}

bool Install(int sig, void (*handler)(int), int flags, std::string* error) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  if (sigaction(sig, &sa, nullptr) != 0) {
    *error = ErrnoText("sigaction", errno);
    return false;
  }
  return true;
}

}  // namespace

bool InstallSignalHandlers(int wake_fd, std::string* error) {
  g_end = 0;
  g_resize = 0;
  // Set before the handlers go in, so the first signal already finds the pipe.
  g_wake_fd = wake_fd;
  for (int sig : kEndSignals)
    if (!Install(sig, OnEndSignal, SA_RESTART, error)) return false;
  return Install(SIGWINCH, OnResize, SA_RESTART, error);
}

void RemoveSignalHandlers() {
  for (int sig : kEndSignals) signal(sig, SIG_DFL);
  signal(SIGWINCH, SIG_DFL);
  g_wake_fd = -1;
}

int EndSignalReceived() { return g_end; }

bool TakeResizeSignal() {
  if (!g_resize) return false;
  g_resize = 0;
  return true;
}

void SetCrashRestore(int fd, bool shared, std::string_view bytes) {
  // The handler reads the slot g_crash_which names, so the other is filled: 0 now means 1 is
  // written, then switched to last. Bytes beyond 512 are cut off.
  const int next = 1 - g_crash_which;
  const size_t n = std::min(bytes.size(), kCrashBytes);
  std::memcpy(g_crash_text[next], bytes.data(), n);
  g_crash_length[next] = static_cast<sig_atomic_t>(n);
  g_crash_fd = fd;
  g_crash_fd_shared = shared;
  g_crash_which = next;
}

void SetCrashModes(int fd, const termios* modes) {
  // While the modes are copied the descriptor is -1, so a crash then skips them rather than
  // applying half a structure. Null modes leave it that way.
  g_modes_fd = -1;
  if (!modes) return;
  g_modes = *modes;
  g_modes_fd = fd;
}

bool InstallCrashHandlers(std::string* error) {
  // SA_RESETHAND lets a second fault of the same kind inside the handler kill the process instead
  // of looping.
  for (int sig : kCrashSignals)
    if (!Install(sig, OnCrash, SA_RESETHAND | SA_NODEFER, error)) return false;
  return true;
}

void RemoveCrashHandlers() {
  g_crash_length[0] = 0;
  g_crash_length[1] = 0;
  for (int sig : kCrashSignals) signal(sig, SIG_DFL);
}

}  // namespace host
