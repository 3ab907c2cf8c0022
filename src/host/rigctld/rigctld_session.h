// One rigctld client's commands, in order, against the line to the rig:
// what the tracked state answers is answered at once; a set command's
// blocks go through the rig and it is answered when they are done. While a
// set is in flight the rest of the line and later lines wait.
//
// The VFO model. Every program sees the rig's VFO as it is and sets where
// it was told it is:
//  - The rig's active VFO is shared. A program that has not selected
//    follows it: its v and f answer the rig's, and its sets land there.
//  - V X makes X the program's own: its reads answer from X and its sets go
//    to X. With that program's set the rig moves to X (A/B, then the set,
//    as one request with nothing of anyone else's between) and stays there.
//  - A selection moves the rig by itself only as a VFO button means it:
//    kept for a moment (kSelectionHold) by a program that stays connected,
//    with the read that followed it answered. A program that only looks
//    (selects, reads, selects back, as Hamlib's client does at every
//    connect), whose read after the selection failed, or that leaves
//    within the hold (`rigctl V VFOB`) moves nothing; its selection still
//    governs its own reads and sets.
//  - When the rig has moved since a program's selection (another program,
//    the console's A/B key), that program's next v answers the rig's VFO,
//    and from then on it follows the rig.
//  - A failed read changes no selection.
//  - A set that names its VFO (VFO mode) goes to that VFO and leaves the
//    rig's active VFO where it was. Which VFO that is, and the way there
//    and back, is decided when the set goes out, not when it arrives.
//  - From a script, G TOGGLE (the rig's A/B key), or a selection and a set,
//    switch the rig's VFO; a one-shot `rigctl V VFOB` does not.
//
// Dialects: each client starts in the server's (plain, or Hamlib's VFO
// mode with --rigctld-vfo) and may change its own with \set_vfo_opt 0|1;
// \chk_vfo answers its own.
//
// A program's newer set stands in for its own set still waiting for the
// line on the same VFO (a client that streams F without reading its
// answers): the waiting one is never sent, and it is answered when the set
// that replaced it has left, so its RPRT 0 means the rig holds this
// program's newest frequency. Another program's set is never stood in for.
//
// Refusals are paced: a client told "busy" (RPRT -14) is told so again no
// sooner than kRefusalPace after the refusal before, as Hamlib's client
// would not usefully retry sooner; its next command waits meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/line/rig_access.h"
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
  // A set waits for the rig, and no block of it has gone yet: a line that
  // holds only a newer set of the same kind may come now, to stand in for
  // it (FeedLine). Any other line it brings waits behind the set.
  bool TakesAnotherLine() const;
  // A set waits for the rig.
  bool InFlight() const { return in_flight_ != 0; }
  // Commands wait for the pace of refusals; Service() goes on with them.
  bool Paced() const { return paced_until_ != 0; }
  // Nothing more to do for the client: ready, and no selection held or on
  // its way to the rig.
  bool Idle() const { return Ready() && !held_; }
  // The client sent q: its replies go out, then the connection closes.
  bool Closing() const { return closing_; }
  // The dialect the client speaks now.
  ServeMode mode() const { return mode_; }

  // The most blocks one set command may send (a frequency on the VFO that
  // is not active, from memory mode: there and back again); a command that
  // has not got where it was asked by then is answered as rejected.
  static constexpr int kMaxBlocks = 5;
  // How long a selection is held before it goes out to the rig.
  static constexpr int64_t kSelectionHold = 150'000'000;
  // The least time between two refusals (RPRT -14) to one client. Hamlib's
  // client gives up on a refused set and its program asks again at its
  // next turn (WSJT-X and the loggers poll once a second or slower); a
  // quarter of a second keeps a refused client's loop from costing the
  // host more than its own connection, and is still far under any
  // program's own pace of asking.
  static constexpr int64_t kRefusalPace = 250'000'000;

 private:
  // How far a request has got: blocks handed on, and whether it is over.
  struct Progress {
    int blocks = 0;
    bool refused = false;
    bool finished = false;
  };
  // A selection answered but not yet out on the rig.
  struct Held {
    Selection want;
    std::optional<Selection> before;  // the client's own selection before it
    std::optional<Selection> seen;    // where the client saw the rig before it
    int64_t until = 0;
    uint64_t serial = 0;
    bool followed = false;     // a command has come after it
    bool read_failed = false;  // the read after it was answered an error
    uint64_t request = 0;      // its own request, once the hold ran out
    std::shared_ptr<const Progress> progress;
    // Some block of it has been handed on: it cannot be taken back.
    bool Started() const { return progress && progress->blocks > 0; }
  };
  // How a request for the rig ended.
  struct Outcome {
    bool carried_out = false;  // every block sent was carried out by the tracked rig
    bool refused = false;      // the plan stopped: the rig would not, or nobody could tell what to send
    bool reached = false;      // the state after shows what was asked
  };
  using Done = std::function<void(const Outcome&)>;
  struct Flight {
    uint64_t id = 0;  // 0: over already (done called), or no room (`full`)
    std::shared_ptr<const Progress> progress;
    bool full = false;
  };

  void RunPending(int64_t now);
  void Select(const Command& command, const std::optional<Selection>& want, int64_t now);
  // `with_selection`: the set goes to the client's own VFO, moving the rig
  // there (false for one decided from the rig as it is, or one that names
  // its VFO, which leave a held selection held).
  void RunSet(const Command& command, Plan plan, bool with_selection, int64_t now);
  void SendHeld();
  // The held selection does not go out: the client took it back, or left.
  void DropHeld();
  // The rig's VFO or mode is no longer where it was at this client's
  // selection (or its own last move of the rig).
  bool RigMovedSince() const;
  // The client now follows the rig.
  void Follow();
  // Forgets the held selection's own request, if it has one.
  void CancelHeldRequest();
  // The tracked state, as this client's selection makes it look.
  rigsim::RigState View() const;
  // Submits a plan; `done` is called once with its outcome.
  Flight Start(Plan plan, Done done);
  void Finish(const Command& command, const Outcome& outcome);
  // Writes a set's reply, after the replies of the sets it stood in for.
  void Tell(const Command& command, const Reply& reply);
  // A refusal (busy), or the command put back to wait for the pace.
  bool PaceRefusal(const Command& command, int64_t now);

  RigAccess& rig_;
  std::string source_;
  Writer write_;
  ServeMode mode_;
  Room room_;
  std::vector<Command> pending_;  // in reverse order: the next at the back
  uint64_t in_flight_ = 0;
  // The set in flight, and how far it has got.
  std::optional<Command> in_flight_command_;
  std::shared_ptr<const Progress> in_flight_progress_;
  // Sets a newer one stood in for, answered with it.
  std::vector<Command> stood_in_;
  std::optional<Selection> selection_;  // the client's own; unset: it follows the rig
  // Where the rig was when the client selected, or when its own request
  // last moved the rig.
  std::optional<Selection> rig_at_selection_;
  std::optional<Held> held_;
  uint64_t next_serial_ = 1;
  bool closing_ = false;
  int64_t last_refusal_ = 0;
  bool refused_before_ = false;
  int64_t paced_until_ = 0;
};

}  // namespace host::rigctld
