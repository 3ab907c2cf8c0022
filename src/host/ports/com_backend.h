// What stands behind a COM port in the real world: a serial device, the
// built-in transceiver simulator, a network port. The modelled UART drives
// it through pc::SerialLine; the host's wait loop watches its descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/host_interface.h"
#include "pc/uart8250.h"

namespace host {

class ComBackend : public pc::SerialLine {
 public:
  // The descriptor to watch for input, or -1.
  virtual int PollFd() const { return -1; }
  // The descriptor is readable (or in error): take what is there and hand
  // the bytes to the UART.
  virtual void OnReadable(pc::Uart8250& uart, int64_t now) { (void)uart; (void)now; }
  // The next time Service() wants to run (a reopen attempt, a timeout).
  virtual int64_t NextDeadline() const { return pc::kNever; }
  virtual void Service(pc::Uart8250& uart, int64_t now) { (void)uart; (void)now; }

  // True while the backend can carry bytes.
  virtual bool Ready() const { return true; }
  // Why the backend could not be opened at start (empty when it could).
  virtual std::string OpenError() const { return {}; }
  // Lines for standard error after the program ends (lost device, ...).
  virtual std::vector<std::string> ExitNotes() const { return {}; }
  // A side panel to show beside the console's screen (the simulator's).
  virtual std::vector<std::string> PanelLines() const { return {}; }
  virtual uint64_t PanelVersion() const { return 0; }
};

}  // namespace host
