/*
 * Keeps the other programs' requests in arrival order and decides whether the next block on the
 * line is theirs or the console's. Only the front request can be under way, and barrier_ divides
 * those queued before a group from later ones.
 */
#include "host/line/turns.h"

namespace host {

uint64_t Turns::Submit(RigRequest request) {
  if (requests_.size() >= max_requests_) return 0;
  Request r;
  // Ids start at 1 and grow along the queue, so 0 can mean refused and checking the front against
  // barrier_ is enough.
  r.id = next_id_++;
  r.request = std::move(request);
  requests_.push_back(std::move(r));
  return requests_.back().id;
}

void Turns::Cancel(uint64_t id) {
  // A block of it already handed on finishes; the request is forgotten.
  std::erase_if(requests_, [id](const Request& r) { return r.id == id; });
}

void Turns::FinishFront(bool carried_out, const rigsim::RigState& state) {
  Request r = std::move(requests_.front());
  // Removed before `done` runs, so the callback meets a queue without it.
  requests_.pop_front();
  if (r.request.done) r.request.done(carried_out, state);
}

void Turns::FailAll(const rigsim::RigState& state) {
  while (!requests_.empty()) FinishFront(false, state);
}

Turns::Turn Turns::Next(bool console_waiting, bool console_in_group, bool group_busy) const {
  if (RequestUnderWay()) return requests_.front().stage == Stage::Next ? Turn::Request : Turn::None;
  const bool console_may = console_waiting && !(console_in_group && PreGroupRequestsLeft());
  const bool request_may = !requests_.empty() && requests_.front().stage != Stage::OnWire &&
                           (PreGroup(requests_.front()) || !group_busy);
  if (!console_may && !request_may) return Turn::None;
  // After a console command a waiting request goes, after a request the
  // console's next command.
  if (request_may && (!console_may || console_last_)) return Turn::Request;
  return Turn::Console;
}

void Turns::BeginGroup(bool group_busy) {
  // With next_id_ at 5, requests up to 4 go first. A nested group, or one begun while another is
  // busy, keeps the old barrier.
  if (depth_ == 0 && !group_busy) barrier_ = next_id_;
  ++depth_;
  closing_ = false;
}

bool Turns::EndGroup() {
  if (depth_ == 0) return false;
  if (--depth_ == 0) closing_ = true;
  return true;
}

}  // namespace host
