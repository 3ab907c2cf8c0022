/*
 * Collects bytes until CR LF or the length limit ends the command; Begin sets its route and tag
 * before the first Add, and Take hands it out and leaves the framer idle.
 */
#include "host/line/console_framer.h"

namespace host {

void ConsoleFramer::Begin(Route route, uint64_t generation, CommandTag tag) {
  route_ = route;
  generation_ = generation;
  tag_ = tag;
  direct_sent_ = 0;
}

bool ConsoleFramer::Add(uint8_t byte, int64_t time) {
  bytes_.push_back(byte);
  last_ = time;
  const bool line_end = byte == kLf && bytes_.size() >= 2 && bytes_[bytes_.size() - 2] == kCr;
  return line_end || bytes_.size() >= kLongestCommand;
}

ConsoleCommand ConsoleFramer::Take() {
  ConsoleCommand c{std::move(bytes_), tag_};
  // A moved-from vector need not be empty, and Idle() depends on it being so.
  bytes_.clear();
  return c;
}

}  // namespace host
