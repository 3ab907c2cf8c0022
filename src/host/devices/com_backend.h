// What stands behind a COM port in the real world: a serial device, the
// built-in transceiver simulator, a network port. The modelled UART drives
// it through pc::SerialLine; the program's one wait watches it as it
// watches everything else, as a Pollable, once the port's UART is attached:
// the device's descriptor for input, and the backend's own deadlines (a
// reopen attempt, a timeout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/loop/pollable.h"
#include "pc/host_interface.h"
#include "pc/uart8250.h"

namespace host {

class ComBackend : public pc::SerialLine, public Pollable {
 public:
  // The UART the port's bytes go to; null: the wait leaves the port alone.
  void AttachUart(pc::Uart8250* uart) { uart_ = uart; }

  // Pollable, made of the three below.
  void AppendPollFds(std::vector<pollfd>& fds) final;
  void OnPoll(const pollfd* fds, size_t count, int64_t now) final;

  // The descriptor to watch for input, or -1.
  virtual int PollFd() const { return -1; }
  // The descriptor is readable (or in error): take what is there and hand
  // the bytes to the UART.
  virtual void OnReadable(pc::Uart8250& uart, int64_t now) { (void)uart; (void)now; }
  // The next time Service() wants to run (a reopen attempt, a timeout).
  int64_t NextDeadline() const override { return pc::kNever; }
  virtual void Service(pc::Uart8250& uart, int64_t now) { (void)uart; (void)now; }

  // True while the backend can carry bytes.
  virtual bool Ready() const { return true; }
  // Why the backend could not be opened at start (empty when it could).
  virtual std::string OpenError() const { return {}; }
  // Lines for standard error after the program ends (lost device, ...).
  virtual std::vector<std::string> ExitNotes() const { return {}; }
  // A side panel to show beside the console's screen (the simulator's), in
  // at most `rows` lines (0: no limit).
  virtual std::vector<std::string> PanelLines(int rows) const { (void)rows; return {}; }
  virtual uint64_t PanelVersion() const { return 0; }

  // Bytes taken by Transmit() that are not yet on the wire as far as the
  // backend can tell: those it could not hand to the device yet, and those
  // the operating system says are still queued on it.
  virtual size_t Backlog() const { return 0; }
  // Throws away what it holds and has not sent, so that none of it ever
  // reaches the far end: true when that could be done (a serial device's
  // output queue can be flushed), false when the bytes may still arrive (a
  // connection, whose peer may hold them already).
  virtual bool TakeBack() { return false; }
  // Once the port has been lost (gone away, or opened anew) while it held
  // bytes: how many of the last of them it had never passed on (never
  // written to the device or the connection), so they cannot have reached
  // the far end. Those before them had been passed on and may or may not
  // have arrived. By default the port passed nothing on that it still held.
  static constexpr size_t kAllHeldUnsent = SIZE_MAX;
  virtual size_t NeverPassedOnWhenLost() const { return kAllHeldUnsent; }
  // Changes each time the backend (re)opens its device or connection, so
  // that whoever sends can tell a new line from the one a frame began on.
  virtual uint64_t Generation() const { return 0; }
  // The bytes that follow come from another program (empty: the console).
  virtual void NoteSource(std::string_view from) { (void)from; }

 private:
  pc::Uart8250* uart_ = nullptr;
  bool watched_ = false;  // PollFd() went into the last wait
};

inline void ComBackend::AppendPollFds(std::vector<pollfd>& fds) {
  const int fd = uart_ ? PollFd() : -1;
  watched_ = fd >= 0;
  if (watched_) fds.push_back({fd, POLLIN, 0});
}

inline void ComBackend::OnPoll(const pollfd* fds, size_t count, int64_t now) {
  if (!uart_) return;
  if (watched_ && count > 0 && fds[0].revents) OnReadable(*uart_, now);
  if (NextDeadline() <= now) Service(*uart_, now);
}

}  // namespace host
