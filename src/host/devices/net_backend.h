// A COM port served over the network, as ser2net serves a serial port on a
// small computer beside the radio.
//
//  tcp:HOST:PORT      raw TCP: the bytes as they are; the remote port keeps
//                     the settings ser2net gives it.
//  rfc2217:HOST:PORT  telnet with the COM-port-control option (RFC 2217):
//                     the divisor and line format the driver writes into
//                     the modelled UART become SET-BAUDRATE, SET-DATASIZE,
//                     SET-PARITY and SET-STOPSIZE; DTR and RTS become
//                     SET-CONTROL; an IAC byte in the data is doubled.
//
// Frames must leave when their bytes do, so Nagle is off (TCP_NODELAY).
// Backlog() counts what the socket would not take yet and what the kernel
// still holds for the connection (SIOCOUTQ: bytes the peer has not yet
// acknowledged, sent or not). A peer that stops reading closes its window and
// its acknowledgements stop, so the line to the rig sees the stall at once
// and holds whole commands itself, instead of the send buffer soaking up
// minutes of paced commands that would reach the rig back to back when the
// peer moves again. While anything is held the backend looks again when the
// bytes should be through, then less and less often while nothing moves (a
// stalled peer costs a wake-up every 50 ms, not a busy loop). Where the
// request is not answered only the refused bytes count.
//
// A lost connection behaves like a pulled cable: the console keeps running,
// bytes written meanwhile are lost, and the backend reconnects every second
// and sends the line settings again. A port that is not there yet at start
// (ser2net still starting at boot) is waited for the same way, and its
// first connection carries on as a reconnection does. What happened is
// kept for the standard-error notes after the program ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/backlog_recheck.h"
#include "host/devices/capped_notes.h"
#include "host/devices/com_backend.h"
#include "host/devices/device_names.h"
#include "host/devices/held_output.h"
#include "host/unique_fd.h"

namespace host {

// Telnet and RFC 2217 codes.
namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPortOption = 44;
// COM-PORT-OPTION client commands.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
// SET-CONTROL values.
inline constexpr uint8_t kControlDtrOn = 8;
inline constexpr uint8_t kControlDtrOff = 9;
inline constexpr uint8_t kControlRtsOn = 11;
inline constexpr uint8_t kControlRtsOff = 12;
inline constexpr uint8_t kControlNoFlowControl = 1;
}  // namespace telnet

// The RFC 2217 subnegotiations that set a line: baud rate, data size,
// parity, stop size, in that order, each IAC SB 44 ... IAC SE.
std::vector<uint8_t> ComPortSettingsCommands(const pc::LineSettings& settings);
std::vector<uint8_t> ComPortControlCommands(bool dtr, bool rts);

// Removes telnet commands from received bytes; keeps state across calls.
class TelnetReader {
 public:
  // The longest subnegotiation taken: RFC 2217's are a few bytes, a
  // signature text some dozens.
  static constexpr size_t kMaxSubnegotiation = 1024;

  // Appends the data bytes of `in` to `data` and the replies the protocol
  // needs (refusals of options we do not want) to `reply`.
  void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& reply);

  // A subnegotiation has run past kMaxSubnegotiation without its end.
  bool Overlong() const { return sub_length_ > kMaxSubnegotiation; }
  // Option negotiations (WILL, WONT, DO, DONT) received so far.
  uint64_t negotiations() const { return negotiations_; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  State state_ = State::Data;
  uint8_t verb_ = 0;
  size_t sub_length_ = 0;
  uint64_t negotiations_ = 0;
};

class NetBackend : public ComBackend {
 public:
  // `com_name` names the port ("COM1"). OpenError() and ExitNotes() leave
  // the port and address out: whoever prints them puts both in front.
  NetBackend(std::string com_name, NetAddress address);
  ~NetBackend() override;

  void Transmit(uint8_t byte, int64_t time) override;
  void LineSettingsChanged(const pc::LineSettings& settings) override;
  void ModemControlChanged(bool dtr, bool rts) override;

  // Not watched for a moment after a wake-up that found more than it may
  // read: a peer that floods must not hold the console.
  int PollFd() const override { return Connected() && read_paused_until_ == pc::kNever ? socket_.get() : -1; }
  void OnReadable(pc::Uart8250& uart, int64_t now) override;
  int64_t NextDeadline() const override;
  void Service(pc::Uart8250& uart, int64_t now) override;
  bool Ready() const override { return Connected(); }
  size_t Backlog() const override { return held_.Backlog(); }
  uint64_t Generation() const override { return generation_; }
  size_t NeverPassedOnWhenLost() const override { return never_passed_on_; }
  std::string OpenError() const override { return open_error_; }
  // One note when the connection is lost and one when it is back (with the
  // attempts between), not one for each of a peer's brief connections.
  std::vector<std::string> ExitNotes() const override;

  // Connects now, waiting up to a few seconds; true when connected. A port
  // that does not answer yet is waited for from then on as one lost later
  // (Ready() false, a note); only an address that cannot be resolved is an
  // OpenError(). Later attempts never block: they run from Service().
  bool Connect(int64_t now);

  // The longest wait between two looks at bytes the kernel holds: the line
  // learns within this time that a stalled peer moves again.
  static constexpr int64_t kLongestRecheck = BacklogRecheck::kLongest;

 private:
  // The connection, as the port sees it. Enter() is the one place it
  // changes, with what goes with each change: the notes, the attempts
  // counted, the next attempt, what is held dropped.
  enum class Link : uint8_t {
    Unopened,    // before Connect(), or its address did not resolve
    Away,        // not there at start, or lost: the next attempt at retry_at_
    Connecting,  // an attempt under way on socket_
    Back,        // connected after being away, not yet for kSettled
    Up,          // connected, and not away since (or back for kSettled)
  };
  void Enter(Link next, int64_t now, const std::string& why = {});
  bool Connected() const { return link_ == Link::Back || link_ == Link::Up; }
  // "connected" or "reconnected": whether the port was up before it was away.
  std::string Again() const { return ever_up_ ? "reconnected" : "connected"; }

  bool Resolve();
  // Starts a non-blocking connect to the address at `index`; no socket on
  // failure, with `error` set.
  UniqueFd StartConnect(size_t index, std::string* error);
  // Takes a socket whose connect has completed as the connection, in
  // `link` (Back or Up); false with `error` set when the connect failed.
  bool FinishConnect(UniqueFd socket, int64_t now, Link link, std::string* error);
  void SendRaw(const std::vector<uint8_t>& bytes, int64_t now);
  void SendNegotiation(int64_t now);
  // Reads what the kernel still holds and when to look again.
  void Recheck(int64_t now);
  // Bytes the peer has not acknowledged, as far as the kernel says.
  size_t QueuedInSocket();
  // Ends an outage once the connection has stayed up a while.
  void CheckSettled(int64_t now);

  std::string com_name_;
  NetAddress address_;
  Link link_ = Link::Unopened;
  UniqueFd socket_;  // the connection, or the attempt under way
  uint64_t generation_ = 0;  // connections made so far
  std::vector<std::vector<uint8_t>> addresses_;  // resolved once, sockaddr bytes
  std::vector<int> families_;
  size_t connecting_index_ = 0;
  int64_t connecting_since_ = 0;  // last check of the connect under way
  int64_t connect_started_ = 0;
  int64_t flush_at_ = pc::kNever;
  int64_t retry_at_ = 0;
  bool ever_up_ = false;   // the port was up before the current outage
  int attempts_ = 0;       // connects started since it was away
  int64_t connected_at_ = 0;
  std::string back_at_;    // wall time of the current connection, when Back
  std::string open_error_;
  CappedNotes notes_;
  std::optional<pc::LineSettings> settings_;
  bool dtr_ = false, rts_ = false;
  bool have_control_ = false;
  TelnetReader telnet_;
  HeldOutput held_;  // what the socket would not take yet, and what it holds unacknowledged
  bool outq_supported_ = true;    // SIOCOUTQ answers
  size_t never_passed_on_ = 0;    // of what was held when last lost
  // The latest time heard from the machine, for events that come without
  // one (settings and modem-control changes).
  int64_t now_hint_ = 0;
  int64_t read_paused_until_ = pc::kNever;
  int64_t negotiation_window_ = 0;  // start of the current second
  uint64_t negotiations_before_ = 0;  // counted before it
  std::vector<uint8_t> data_, reply_;  // one read's decoding
};

}  // namespace host
