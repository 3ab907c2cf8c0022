// A COM port backed by a real serial device: a PC port, a USB adapter, or a
// pty (what the simulator and the tests stand on).
//
// The device is opened exclusively (TIOCEXCL, and an flock() that also
// holds against root, whom TIOCEXCL lets through) and configured from what
// the driver writes into the modelled UART: the divisor and LCR become the
// speed, data bits, parity and stop bits, raw, with no flow control; DTR
// and RTS follow MCR where the device has modem lines.
//
// Writes never block: a byte the device will not take yet (its output is
// stopped, an adapter takes nothing) waits here, in order. Nothing is ever
// dropped from that queue: the line to the rig hands on a new command only
// once Backlog() is 0, so it holds at most the command that was going out
// when the port stopped, and a bound could only cut a command in two, which
// the rig would misread. Backlog() also counts what the kernel says is still
// queued on the device (TIOCOUTQ; on a 16550 or an FTDI adapter one more
// while the transmitter is not yet empty), so that the quiet time after a
// command is kept on the wire and not only at the write. A pty queues
// nothing of its own: what its far end has not read is as good as received.
// While anything is held the device looks again when it should have drained,
// and less and less often while it does not (a stopped port costs a wake-up
// every 50 ms, not a busy loop).
//
// A device that goes away while the program runs (a USB adapter pulled out)
// is closed; the console keeps running with the modelled UART keeping its
// timing, and the bytes meanwhile are lost, as with a pulled cable. Every
// 500 ms the path is opened again and, once it is back, set up with the last
// settings. Each open counts a new generation, so that the line to the rig
// starts the new device at the beginning of a command. What happened, and
// how many bytes it cost, is kept for the standard-error notes at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/backlog_recheck.h"
#include "host/devices/capped_notes.h"
#include "host/devices/com_backend.h"
#include "host/devices/held_output.h"
#include "host/unique_fd.h"

namespace host {

// What the advice after a refused open is decided from: who may open the
// device and who asked.
struct DeviceAccess {
  std::string path;
  unsigned mode = 0;          // the permission bits, as st_mode & 0777
  std::string owner;          // the owner's name (its number when it has none)
  std::string group;          // the group's name (likewise)
  bool owner_is_root = false;  // uid 0: running as the owner is no advice to give
  bool group_is_root = false;  // gid 0: nor is joining its group
  bool is_owner = false;      // this process runs as the owner
  bool in_group = false;      // this process has the group now
  bool group_listed = false;  // the account is a member in the group database
};

// What to do about a device that refused to open for want of permission,
// to follow the errno text ("; ..."); empty when there is nothing to say.
// The group is advised only when its members may read and write the device.
std::string AccessAdvice(const DeviceAccess& access);

class SerialDevice : public ComBackend {
 public:
  // `com_name` names the port ("COM1"). OpenError() and ExitNotes() leave
  // the port and path out: whoever prints them puts both in front.
  SerialDevice(std::string com_name, std::string path);
  ~SerialDevice() override;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens and sets up the device; false with OpenError() telling why.
  bool Open();

  // pc::SerialLine
  void Transmit(uint8_t byte, int64_t time) override;
  void LineSettingsChanged(const pc::LineSettings& settings) override;
  void ModemControlChanged(bool dtr, bool rts) override;
  uint8_t ModemLines() override;

  // ComBackend
  int PollFd() const override { return fd_.get(); }
  void OnReadable(pc::Uart8250& uart, int64_t now) override;
  int64_t NextDeadline() const override;
  void Service(pc::Uart8250& uart, int64_t now) override;
  bool Ready() const override { return fd_.valid(); }
  std::string OpenError() const override { return open_error_; }
  std::vector<std::string> ExitNotes() const override;
  size_t Backlog() const override { return held_.Backlog(); }
  // Its own queue dropped and the device's output queue flushed.
  bool TakeBack() override;
  size_t NeverPassedOnWhenLost() const override { return never_passed_on_; }
  uint64_t Generation() const override { return generation_; }

  const std::string& com_name() const { return com_name_; }
  const std::string& path() const { return path_; }

  // A pseudo-terminal pair for tests and the simulator: the master's
  // descriptor and the slave's path; no master and `error` on failure.
  struct Pty {
    UniqueFd master;
    std::string slave_path;
    std::string error;
  };
  static Pty MakePty();

  static constexpr int64_t kReopenInterval = 500 * 1000000LL;
  // The longest wait between two looks at bytes the device holds.
  static constexpr int64_t kLongestRecheck = BacklogRecheck::kLongest;

 private:
  // Opens, locks and sets up the path; the reason when it cannot.
  std::optional<std::string> OpenDevice();
  // Applies the line settings; the failure's text (and errno), if any.
  std::optional<std::string> Configure(int* error_number = nullptr);
  void ApplyModemControl();
  void Flush(int64_t now);
  // Reads what the device still holds and when to look again.
  void Recheck(int64_t now);
  // What the kernel holds for the device, as far as it says.
  size_t QueuedInDevice();
  void Lose(const std::string& why, int64_t now);
  void TryReopen(int64_t now);
  // Notes a line setting the device refused, now that it is used.
  void NoteConfigError();
  void CloseFd();

  std::string com_name_;
  // The latest time heard from the machine, for events that come without
  // one (settings and modem-control changes).
  int64_t now_hint_ = 0;
  std::string path_;
  UniqueFd fd_;  // its flock goes with it
  bool lost_ = false;
  int64_t retry_at_ = pc::kNever;
  HeldOutput held_;
  size_t never_passed_on_ = 0;   // of what was held when last lost
  bool outq_supported_ = true;   // TIOCOUTQ answers
  bool lsr_supported_ = true;    // TIOCSERGETLSR answers
  uint64_t generation_ = 0;      // opens of the device so far
  std::optional<pc::LineSettings> settings_;
  bool have_control_ = false;
  bool dtr_ = false, rts_ = false;
  bool modem_lines_supported_ = true;
  std::string open_error_;
  std::string last_config_error_;  // the refusal of the settings in force
  bool config_error_noted_ = false;
  CappedNotes notes_;
  size_t lost_note_ = CappedNotes::kNone;  // the note that a reopening completes
};

}  // namespace host
