/*
 * Builds one sentence from the loss counters: the total first, then the reasons whose count is not
 * zero.
 */
#include "host/line/loss_count.h"

#include "host/line/line_trace.h"

namespace host {

std::optional<std::string> LossCount::Note(uint64_t waiting, bool finished, int64_t max_waiting) const {
  // At the end the recorded give-ups replace the caller's figure rather than adding to it.
  if (finished) waiting = gave_up_;
  const uint64_t total = lost() + waiting + left_held_;
  if (total == 0) return std::nullopt;
  std::string note = CountOf(total, "command") + " did not reach the rig:";
  const char* sep = " ";
  // Zero counts leave sep alone, so the first reason written follows the colon with a space and
  // later ones follow "; ".
  auto part = [&](uint64_t n, const std::string& why) {
    if (n == 0) return;
    note += sep + CountOf(n, "command") + " " + why;
    sep = "; ";
  };
  part(away_, "sent while the port was away");
  part(cut_, "cut off when the port went away");
  part(dropped_, "dropped while the port took nothing and " + SecondsOf(max_waiting) + " of commands already waited");
  part(uncertain_, "lost with the port when they may have reached it");
  part(group_stopped_, "not sent because a command of their group was lost");
  part(waiting, finished ? "given up at the end" : "still waiting for the port");
  part(left_held_, "still held by the port at the end");
  return note;
}

}  // namespace host
