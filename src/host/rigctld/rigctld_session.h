// One rigctld client's commands, in order, against the line to the rig:
// what the tracked state answers is answered at once; a set command's
// blocks go through the rig and it is answered when they are done. While a
// set is in flight the rest of the line and later lines wait.
//
// Each client has a selection of its own. Its reads answer from the VFO it
// selected, and its sets land there, whatever other programs selected
// meanwhile: the blocks that switch the rig to it and the set go out as one
// request, with nothing of anyone else's between them. A client that never
// selected reads the rig as it is, and its sets land where the rig was at
// its latest read: Hamlib's client remembers the VFO it read and sends no
// selection for the VFO it believes the rig is on.
//
// Reading costs the rig nothing. Hamlib's client reads VFO B by selecting
// it, reading and selecting A again, at every connect. So a selection (V)
// is answered at once and held for the client a short while before it goes
// out on its own. It never reaches the rig when, before it goes,
//  - the client takes it back (selects again what it had before), or
//  - the read that follows it is answered an error: Hamlib's client reads
//    the frequency after each selection and reports the selection failed
//    when that read fails (VFO B never tuned), and a server of Hamlib's in
//    front of vorad leaves such a selection standing without taking it
//    back.
// One that stays goes out when the hold ends, with the client's next set,
// or when the client leaves.
//
// Where the rig is left: on the newest selection any client made. A set
// from the client whose selection is the newest leaves the rig there (as
// `rigctl V VFOB F 7100000` means it to); a set from a client whose
// selection another client's newer one has replaced switches to its VFO,
// sets, and switches back. A held selection that is no longer the newest
// when its hold ends does not go out: its client keeps it for its reads
// and sets.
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
  // A set waits for the rig.
  bool InFlight() const { return in_flight_ != 0; }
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
    uint64_t before_number = 0;       // and its number
    uint64_t newest_before = 0;       // the newest of all before it
    std::optional<Selection> seen;    // where the client saw the rig before it
    int64_t until = 0;
    uint64_t serial = 0;
    bool followed = false;  // a command has come after it
    uint64_t request = 0;   // its own request, once the hold ran out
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
  // `with_selection`: a selection this client holds goes out with the set
  // (false for a set decided from the rig as it is, which leaves it held).
  void RunSet(const Command& command, Plan plan, const rigsim::RigState& view, bool on_client_vfo,
              bool with_selection);
  void SendHeld();
  // The held selection does not go out: the client took it back, or was
  // told it failed.
  void Withdraw();
  // This client's selection is the newest of all: the rig stays on it. One
  // it kept by taking a look at the other VFO back has no number: it never
  // turned the rig, so it never holds the rig against another's turn.
  bool Newest() const { return selection_ && selection_number_ != 0 && selection_number_ == rig_.NewestSelection(); }
  // Forgets the held selection's own request, if it has one.
  void CancelHeldRequest();
  // The tracked state, as this client's selection makes it look.
  rigsim::RigState View() const;
  // Submits a plan; `done` is called once with its outcome.
  Flight Start(Plan plan, Done done);
  void Finish(const Command& command, const Outcome& outcome);

  RigAccess& rig_;
  std::string source_;
  Writer write_;
  ServeMode mode_;
  Room room_;
  std::vector<Command> pending_;  // in reverse order: the next at the back
  uint64_t in_flight_ = 0;
  std::optional<Selection> selection_;  // the client's own; unset: it follows the rig
  uint64_t selection_number_ = 0;       // its place among all clients' selections
  // Without a selection of its own: where the rig was at its latest read.
  std::optional<Selection> seen_;
  std::optional<Held> held_;
  uint64_t next_serial_ = 1;
  bool closing_ = false;
};

}  // namespace host::rigctld
