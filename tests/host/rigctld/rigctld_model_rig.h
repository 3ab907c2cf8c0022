// A RigAccess for the rigctld tests and benchmark: the requests wait in a
// queue until the test carries them out, and then go block by block into
// the simulated rig, well apart, so the tracked state is the model's own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/line/rig_access.h"
#include "rigsim/ft757_model.h"

namespace testsupport {

// A real rig whose operator stated VFO mode on A, split, lock and clarifier
// off, and to which 14.074 MHz was sent on A; VFO B was never sent.
inline rigsim::RigState StatedRigOnA() {
  rigsim::SwitchStatement st;
  st.active = rigsim::Vfo::A;
  st.mode = rigsim::Mode::Vfo;
  st.split = st.lock = st.clarifier = false;
  rigsim::RigState s = rigsim::StartOfRealRig(st);
  s.vfo[0] = 1'407'400;
  s.known.vfo[0] = rigsim::Knowledge::Known;
  return s;
}

class ModelRig : public host::RigAccess {
 public:
  ModelRig() {
    model_.SetEventHandler([this](const rigsim::Event& e) { last_kind_ = e.kind; });
  }

  const rigsim::RigState& TrackedState() const override { return model_.state(); }
  bool LineUp() const override { return line_up; }
  bool ConsoleGroupOpen() const override { return group_open; }
  uint64_t Submit(host::RigRequest request) override {
    if (queue_.size() >= max_queue) return 0;
    sources.push_back(request.source);
    queue_.emplace_back(++next_id_, std::move(request));
    if (run_at_once) RunAll();
    return next_id_;
  }
  void Cancel(uint64_t id) override {
    cancelled.push_back(id);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->first == id) {
        queue_.erase(it);
        return;
      }
    }
  }

  // Carries out the oldest request; false when none waits.
  bool RunOne() {
    if (queue_.empty()) return false;
    host::RigRequest r = std::move(queue_.front().second);
    queue_.pop_front();
    bool ok = true;
    // A bound of its own, so a request that never stops shows as a failure.
    for (int n = 0; n < 16; ++n) {
      const auto block = line_up ? r.next_block(model_.state()) : std::nullopt;
      if (!block) break;
      blocks.push_back(*block);
      for (uint8_t b : *block) model_.Feed(b, time_ += 2'000'000);
      time_ += 200'000'000;
      model_.AdvanceTo(time_);
      if (last_kind_ != rigsim::EventKind::Command) ok = false;
    }
    r.done(ok && line_up, model_.state());
    return true;
  }
  void RunAll() {
    while (RunOne()) {
    }
  }
  size_t waiting() const { return queue_.size(); }

  rigsim::Ft757Model& model() { return model_; }
  void SetState(const rigsim::RigState& s) { model_.set_state(s); }

  bool line_up = true;
  bool group_open = false;
  size_t max_queue = 32;
  bool run_at_once = false;  // carry each request out inside Submit
  std::vector<host::RigBlock> blocks;
  std::vector<uint64_t> cancelled;
  std::vector<std::string> sources;

 private:
  rigsim::Ft757Model model_;
  rigsim::EventKind last_kind_ = rigsim::EventKind::Command;
  std::deque<std::pair<uint64_t, host::RigRequest>> queue_;
  uint64_t next_id_ = 0;
  int64_t time_ = 0;
};

}  // namespace testsupport
