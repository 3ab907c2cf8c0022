// Whose turn it is on the line: the console's next command or another
// program's request, and the console's groups that nothing may split.
//
// Requests (RigAccess) go out as five-byte blocks only between the
// console's commands and take turns with them: after a console command a
// waiting request goes, after a request the console's next command, so a
// request waits behind at most one console command however fast the
// operator's keys come. A request's blocks go together, nothing of the
// console's or of another request between them: each is decided from the
// state the block before left, so a switch to another VFO and the set
// meant for it must not be split. A request is answered once its last
// block has left the port. Commands the console marks as belonging together (pc::RigView
// groups) get nothing of another program's between them: requests already
// queued when a group begins go before its first command, later ones after
// its last. A group lasts until the console's bytes have stopped for
// kGroupTail after it ended, as its last commands may still be on their
// way through the driver's ring.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "host/line/rig_access.h"

namespace host {

class Turns {
 public:
  static constexpr int64_t kGroupTail = 100'000'000;

  enum class Stage : uint8_t {
    Waiting,  // nothing sent yet
    OnWire,   // its last block is on its way
    Next,     // the next block is decided and waits for its turn
  };
  struct Request {
    uint64_t id = 0;
    RigRequest request;
    Stage stage = Stage::Waiting;
    bool carried_out = true;
    int blocks_read = 0;           // read by the rig as sent
    int64_t block_ends = 0;        // the last block's last stop bit, when sent at once
    std::optional<RigBlock> next;  // decided when the last block had been read
  };
  enum class Turn : uint8_t { None, Console, Request };

  explicit Turns(size_t max_requests) : max_requests_(max_requests) {}

  // Requests. Submit returns 0 when `max_requests` already wait.
  uint64_t Submit(RigRequest request);
  void Cancel(uint64_t id);
  bool NoRequests() const { return requests_.empty(); }
  Request& front() { return requests_.front(); }
  const Request& front() const { return requests_.front(); }
  // The front request is done: its program is told, with the state after.
  void FinishFront(bool carried_out, const rigsim::RigState& state);
  void FailAll(const rigsim::RigState& state);
  // Forgets every request without an answer (the end of the run).
  void Forget() { requests_.clear(); }

  // Whose turn it is on a free line. `console_waiting`: a console command
  // waits, `console_in_group` it belongs to a group; `group_busy` a group of
  // the console's is open or still has commands to go.
  Turn Next(bool console_waiting, bool console_in_group, bool group_busy) const;
  void ConsoleSent() { console_last_ = true; }
  void RequestSent() { console_last_ = false; }
  // The front request has begun: its next block goes before anything else.
  bool RequestUnderWay() const { return !requests_.empty() && requests_.front().stage != Stage::Waiting; }
  // Requests queued before the group began are still to go.
  bool PreGroupRequestsLeft() const { return !requests_.empty() && PreGroup(requests_.front()); }

  // Groups.
  void BeginGroup(bool group_busy);
  // False when no group was open.
  bool EndGroup();
  // The program ended: a group it left open ends.
  void EndAllGroups() {
    depth_ = 0;
    closing_ = false;
  }
  bool GroupOpen() const { return depth_ > 0 || closing_; }
  // A group is open and has not been ended yet.
  bool Nested() const { return depth_ > 0; }
  bool closing() const { return closing_; }
  // An ended group is over once the console's last byte at `console_last`
  // is kGroupTail old.
  void TailOver(int64_t now, int64_t console_last) {
    if (closing_ && now >= console_last + kGroupTail) closing_ = false;
  }
  // The group's last command is on the wire until then.
  void GroupOnWireUntil(int64_t t) { on_wire_until_ = t; }
  int64_t group_on_wire_until() const { return on_wire_until_; }

 private:
  bool PreGroup(const Request& r) const { return r.id < barrier_; }

  size_t max_requests_;
  std::deque<Request> requests_;
  uint64_t next_id_ = 1;
  bool console_last_ = false;  // the last thing sent was the console's
  int depth_ = 0;
  bool closing_ = false;   // ended, but its last bytes may still come
  uint64_t barrier_ = 0;   // requests before this id go before the group
  int64_t on_wire_until_ = 0;
};

}  // namespace host
