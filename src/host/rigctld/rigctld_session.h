// One rigctld client's commands, in order, against the line to the rig:
// what the tracked state answers is answered at once; a set command's
// blocks go through the rig and it is answered when they are done. While a
// set is in flight the rest of the line and later lines wait.
//
// Reading costs the rig nothing. Hamlib's client reads VFO B by selecting
// it, reading and selecting A again, at every connect. So a selection (V)
// is answered at once and held for the client a short while: the client's
// reads meanwhile see the VFO it selected, and a selection undone within
// the hold never reaches the rig. One that stays goes out when the hold
// ends, before the client's next set, or when the client leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ports/rig_access.h"
#include "host/rigctld/rigctld_plans.h"
#include "host/rigctld/rigctld_protocol.h"
#include "rigsim/ft757_model.h"

namespace host::rigctld {

// Times are the host's monotonic ns.
class Session {
 public:
  using Writer = std::function<void(std::string_view bytes)>;
  // True while the client's answers have room; while not, the session
  // stops between commands and goes on at the next Resume().
  using Room = std::function<bool()>;

  Session(RigAccess& rig, std::string source, Writer write, ServeMode mode = {}, Room room = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A complete line from the client, without its line end. Only when
  // Ready(); lines that arrive meanwhile wait with the caller.
  void FeedLine(std::string_view line, int64_t now);
  // Runs the commands waiting behind a finished request (or for room);
  // true when some were waiting.
  bool Resume(int64_t now);
  // Sends a held selection whose hold has run out.
  void Service(int64_t now);
  // When Service() next has something to do, or pc::kNever.
  int64_t NextDeadline() const;
  // The client will send nothing more: a held selection goes out now.
  void EndOfInput(int64_t now);

  // Nothing in flight and no command of the last line waiting.
  bool Ready() const { return !InFlight() && pending_.empty(); }
  // A set waits for the rig: its own blocks, or the held selection's
  // before it.
  bool InFlight() const { return in_flight_ != 0 || behind_selection_; }
  // Nothing more to do for the client: ready, and no selection held or on
  // its way to the rig.
  bool Idle() const { return Ready() && !held_; }
  // The client sent q: its replies go out, then the connection closes.
  bool Closing() const { return closing_; }

  // The most blocks one set command may send (a frequency on the VFO that
  // is not active, from memory mode: there and back again); a command that
  // has not got where it was asked by then is answered as rejected.
  static constexpr int kMaxBlocks = 5;
  // How long a selection is held before it goes out to the rig.
  static constexpr int64_t kSelectionHold = 150'000'000;

 private:
  struct Held {
    Selection want;
    int64_t until = 0;
    uint64_t serial = 0;
    bool sent = false;  // on its way to the rig
    uint64_t request = 0;
  };
  // How a request for the rig ended.
  struct Outcome {
    bool carried_out = false;  // every block sent was carried out by the tracked rig
    bool refused = false;      // the plan stopped: the rig would not, or nobody could tell what to send
    bool reached = false;      // the state after shows what was asked
  };
  using Done = std::function<void(const Outcome&)>;

  void RunPending(int64_t now);
  void Hold(const Command& command, const std::optional<Selection>& want, int64_t now);
  void SendHeld();
  // The tracked state, as this client's held selection makes it look.
  rigsim::RigState View() const;
  // Submits a plan; `done` is called once with its outcome. The request's
  // id, or 0 when it is over already (done called) or the queue had no
  // room (done not called; `full` set).
  uint64_t Start(Plan plan, Done done, bool* full);
  void Finish(const Command& command, const Outcome& outcome);

  RigAccess& rig_;
  std::string source_;
  Writer write_;
  ServeMode mode_;
  Room room_;
  std::vector<Command> pending_;  // in reverse order: the next at the back
  uint64_t in_flight_ = 0;
  std::optional<Held> held_;
  bool behind_selection_ = false;  // the next command waits for the held selection to go out
  uint64_t next_serial_ = 1;
  bool closing_ = false;
};

}  // namespace host::rigctld
