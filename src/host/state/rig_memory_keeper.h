// One real rig's memory through a run: what the tracked rig starts with,
// the saves while it runs and at the end, and what is said of it.
//
// At start the device's file is read and what it holds goes into the
// tracked rig's start state as remembered, where the operator stated
// nothing (--rig wins). The trace says what was remembered and from which
// file, or why nothing was.
//
// While the program runs, the keeper watches the tracked rig from the
// program's one wait and writes the file when what is worth remembering
// changed, at most once a second: a held key or a scan changes the rig
// many times a second, and each write is synced to the disk. A write that
// fails is tried again at the next change and at the end, and is noted
// after exit. Finish() writes what is left at the end.
//
// A start without memory (--forget) reads nothing; what this run sends is
// remembered as usual, but the old file stays until there is something new
// to put in its place. A port that could not be opened sent nothing, and
// its file is left alone.
//
// After exit: a file that was ignored (torn, damaged, foreign), a write
// that failed, and, while the rig's frequency is still unknown, what makes
// it known.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/loop/pollable.h"
#include "host/state/rig_memory.h"
#include "rigsim/ft757_model.h"

namespace host {

class RigMemoryKeeper : public Pollable {
 public:
  // The least time between two writes while the program runs.
  static constexpr int64_t kSaveInterval = 1'000'000'000;

  // `memory` disabled: nothing is kept, and `why_not` says why (a bare
  // pty, no home directory). `forget`: the file is not read. `aside`: a
  // word on where the files are, for the trace (a relative
  // XDG_STATE_HOME, ignored). `end_note`: said after exit whatever else is
  // (where the state went when the environment pointed elsewhere, or that
  // nothing is remembered for want of a directory).
  RigMemoryKeeper(RigMemory memory, bool forget, std::string why_not, std::string aside = {},
                  std::string end_note = {});

  // Reads the file and puts what it holds into `start`, at the remembered
  // level, where `start` knows nothing better. Returns the lines for the
  // trace.
  std::vector<std::string> Recall(rigsim::RigState& start);
  // The tracked rig to keep, once its line is made; null (a port that
  // could not be opened) keeps nothing.
  void Watch(const rigsim::Ft757Model* tracked);

  // Pollable: no descriptor, only the time of the next write.
  void AppendPollFds(std::vector<pollfd>&) override {}
  void OnPoll(const pollfd* fds, size_t count, int64_t now) override;
  int64_t NextDeadline() const override;

  // The last write, at the end of the run, and the notes for after exit.
  std::vector<std::string> Finish();

  // Writes so far (each one whole, to the disk).
  uint64_t saves() const { return saves_; }
  const RigMemory& memory() const { return memory_; }

 private:
  // Writes what the tracked rig holds now when it is worth it; true when
  // it tried.
  bool Save();

  RigMemory memory_;
  bool forget_;
  std::string why_not_;
  std::string aside_;
  std::string end_note_;
  const rigsim::Ft757Model* tracked_ = nullptr;
  std::string ignored_note_;  // the file read at start was not trusted
  // Nothing is written until what is worth remembering differs from this:
  // for a start that read nothing (--forget), the old file is kept till
  // then. Unset once it has differed.
  std::optional<RememberedRig> held_back_;
  // What the file holds, as read or last written; unset: unknown.
  std::optional<RememberedRig> on_disk_;
  uint64_t seen_version_ = 0;  // of the tracked rig, at the last look
  bool pending_ = false;       // a change waits for its write
  int64_t next_save_ = 0;      // no write before this
  std::string save_error_;     // of the last write that failed
  uint64_t saves_ = 0;
};

// The keeper for the rig behind a --comN value `device`, or null for the
// simulator, which knows itself and keeps nothing. `directory` and
// `directory_note` come from StateDirectory(); a relative device path is
// taken from `cwd`.
std::unique_ptr<RigMemoryKeeper> KeeperForDevice(const std::optional<std::filesystem::path>& directory,
                                                 const std::string& directory_note, std::string_view device,
                                                 const std::filesystem::path& cwd, bool forget);

}  // namespace host
