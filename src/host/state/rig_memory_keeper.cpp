/*
 * Carries one rig's remembered state between its file and the tracked model over a run. Recall()
 * comes before Watch(): it fills the start state and sets the baseline, on_disk_ or held_back_,
 * that Save() compares with. After that OnPoll() turns a new model version into a pending write,
 * NextDeadline() says when it is due, and Finish() tries once more and gathers the notes.
 */
#include "host/state/rig_memory_keeper.h"

#include <utility>

namespace host {

RigMemoryKeeper::RigMemoryKeeper(RigMemory memory, bool forget, std::string why_not, std::string aside,
                                 std::string end_note)
    : memory_(std::move(memory)),
      forget_(forget),
      why_not_(std::move(why_not)),
      aside_(std::move(aside)),
      end_note_(std::move(end_note)) {}

std::vector<std::string> RigMemoryKeeper::Recall(rigsim::RigState& start) {
  std::vector<std::string> lines;
  if (!aside_.empty()) lines.push_back(aside_);
  if (!memory_.enabled()) {
    if (!why_not_.empty()) lines.push_back(why_not_);
    return lines;
  }
  const std::string where = memory_.path().string();
  if (forget_) {
    // The file stays as it is until this run has something else to say.
    held_back_ = RecordOf(start);
    lines.push_back("not read at start (--forget): " + where);
    return lines;
  }
  const RigMemory::Loaded loaded = memory_.Load();
  switch (loaded.outcome) {
    case RigMemory::Outcome::Loaded:
      ApplyRemembered(loaded.rig, rigsim::Knowledge::Remembered, start);
      // The file's record, not the merged start state: if the file says split off and the start
      // already had split on, the first Save() sees a difference and writes.
      on_disk_ = loaded.rig;
      lines.push_back("remembered in " + where + ": " + RememberedText(loaded.rig) +
                      "; answered as known until set, the rig may have been turned by hand since");
      break;
    case RigMemory::Outcome::Absent:
      // An empty baseline rather than an unset one, so a rig of which nothing is known yet makes
      // no file.
      on_disk_ = RememberedRig{};
      lines.push_back("nothing remembered in " + where + " yet");
      break;
    case RigMemory::Outcome::Ignored:
    case RigMemory::Outcome::Disabled:
      // Not trusted: as good as no file, and replaced by the first thing
      // worth keeping.
      on_disk_ = RememberedRig{};
      ignored_note_ = loaded.note;
      lines.push_back(loaded.note);
      break;
  }
  return lines;
}

void RigMemoryKeeper::Watch(const rigsim::Ft757Model* tracked) {
  tracked_ = tracked;
  if (!tracked_) return;
  seen_version_ = tracked_->version();
  // What the start holds may differ from the file already: a switch the
  // operator stated.
  pending_ = true;
}

int64_t RigMemoryKeeper::NextDeadline() const {
  // A version OnPoll() has not seen yet counts as well as a pending write. The time returned may
  // already be past, which means the write is due now.
  if (!tracked_ || (!pending_ && tracked_->version() == seen_version_)) return pc::kNever;
  return next_save_;
}

void RigMemoryKeeper::OnPoll(const pollfd*, size_t, int64_t now) {
  if (!tracked_) return;
  if (tracked_->version() != seen_version_) {
    seen_version_ = tracked_->version();
    pending_ = true;
  }
  if (!pending_ || now < next_save_) return;
  // Cleared before the attempt, so a failed write waits for the next version change or Finish()
  // instead of being repeated at every poll.
  pending_ = false;
  // Only an attempt, failed or not, starts the interval. After one at 5.0 s, changes at 5.2 and
  // 5.7 s share one write from 6.0 s on; a record equal to the baseline delays nothing.
  if (Save()) next_save_ = now + kSaveInterval;
}

bool RigMemoryKeeper::Save() {
  if (!tracked_ || !memory_.enabled()) return false;
  const RememberedRig record = RecordOf(tracked_->state());
  if (held_back_) {
    if (record == *held_back_) return false;
    // Dropped for good at the first difference, so a later return to the starting record is
    // written too.
    held_back_.reset();
  }
  if (on_disk_ && record == *on_disk_) return false;
  std::string error;
  if (!memory_.Save(record, &error)) {
    // on_disk_ keeps its old value here, so the same record still counts as unwritten at the next
    // attempt.
    save_error_ = error;
    return true;
  }
  save_error_.clear();
  on_disk_ = record;
  ++saves_;
  return true;
}

std::vector<std::string> RigMemoryKeeper::Finish() {
  std::vector<std::string> notes;
  if (!end_note_.empty()) notes.push_back(end_note_);
  if (!ignored_note_.empty()) notes.push_back(ignored_note_);
  if (!tracked_) return notes;
  // Goes past the one-second interval, so a change still waiting for its time is not lost at exit.
  Save();
  if (!save_error_.empty()) notes.push_back("the rig's state is not remembered: " + save_error_);
  if (!tracked_->state().KnownOperating()) {
    std::string note =
        "the rig's frequency is unknown to vorad, and programs are told so: tune once from the console "
        "or set it from a program (rigctl F), and state the rig's switches with --rig, to make it known";
    if (memory_.enabled())
      note += "; vorad remembers it for the next start on this device";
    else if (!why_not_.empty() && end_note_.empty())
      note += "; " + why_not_;
    notes.push_back(note);
  }
  return notes;
}

std::unique_ptr<RigMemoryKeeper> KeeperForDevice(const std::optional<std::filesystem::path>& directory,
                                                 const std::string& directory_note, std::string_view device,
                                                 const std::filesystem::path& cwd, bool forget) {
  if (device == "sim") return nullptr;
  std::string why_not;
  RigMemory memory = MemoryForDevice(directory, device, cwd, &why_not);
  std::string aside, end_note;
  // A reason tied to the device itself goes first; the missing directory is blamed only when there
  // is none.
  if (why_not.empty() && !directory) {
    // Nowhere to keep anything: said after exit too, since the next start
    // will know nothing of this one.
    why_not = directory_note;
    end_note = "nothing of the rig is remembered: " + directory_note;
  } else if (memory.enabled() && !directory_note.empty()) {
    // The environment pointed elsewhere: where the state went instead.
    aside = directory_note;
    end_note = directory_note + "; the rig's state is kept in " + directory->string();
  }
  return std::make_unique<RigMemoryKeeper>(std::move(memory), forget, std::move(why_not), std::move(aside),
                                           std::move(end_note));
}

}  // namespace host
