/*
 * Keeps the waiting commands together with a running total of their bytes, from which the waiting
 * time is reckoned. Add either replaces the last command, refuses the new one or appends it; the
 * other methods take commands out, for sending or as losses. Each path that changes the queue must
 * keep bytes_ equal to the sum over commands_, since Full relies on it.
 */
#include "host/line/command_queue.h"

#include <algorithm>

#include "rigsim/cat_protocol.h"

namespace host {

namespace {

bool IsSetFrequency(const std::vector<uint8_t>& bytes) {
  // The length test comes first, as it guards the indexing below.
  return bytes.size() == kConsoleCommandBytes &&
         bytes[rigsim::kOpcodeAt] == static_cast<uint8_t>(rigsim::Opcode::SetFrequency) &&
         bytes[rigsim::kBlockSize] == kCr && bytes[rigsim::kBlockSize + 1] == kLf;
}

}  // namespace

CommandQueue::CommandQueue(int64_t frame_gap, int64_t max_waiting, const LineTrace& trace, LossCount& losses)
    : frame_gap_(frame_gap), max_waiting_(max_waiting), trace_(trace), losses_(losses) {}

bool CommandQueue::Full(size_t more_bytes, int64_t character_time) const {
  const int64_t waiting =
      static_cast<int64_t>(bytes_) * character_time + static_cast<int64_t>(commands_.size()) * frame_gap_;
  const int64_t more = static_cast<int64_t>(more_bytes) * character_time + frame_gap_;
  // With 2 ms a character and a 120 ms gap, two waiting 7-byte commands take 28 + 240 = 268 ms and
  // a third adds 134: 402 ms is full for a bound of 400. Meeting the bound exactly is not full.
  return waiting + more > max_waiting_;
}

bool CommandQueue::Add(ConsoleCommand command, int64_t now, bool port_stalled, int64_t character_time) {
  if (frame_gap_ > 0 && IsSetFrequency(command.bytes) && !commands_.empty() &&
      IsSetFrequency(commands_.back().bytes)) {
    // The older frequency has not begun on the wire and nothing lies
    // between: the newer one takes its place in line.
    ++stood_in_;
    trace_.Line(now, "stood in for by a newer frequency: " + HexOf(commands_.back().bytes));
    // bytes_ stays as it is, because IsSetFrequency accepts one length only. This happens before
    // the test for room, so a newer frequency gets in even when the queue is full and the port
    // stalled.
    commands_.back().bytes = std::move(command.bytes);
    if (command.in_group()) commands_.back().tag = command.tag;
    return true;
  }
  // Being full is not enough to drop: while the port still takes bytes the command is queued
  // beyond the bound, so a caller that wants to hold the console back has to ask Full itself.
  if (Full(command.bytes.size(), character_time) && port_stalled) {
    losses_.Dropped();
    trace_.Line(now, "dropped, the port takes nothing and " + SecondsOf(max_waiting_) +
                         " of commands wait: " + HexOf(command.bytes));
    return false;
  }
  bytes_ += command.bytes.size();
  commands_.push_back(std::move(command));
  return true;
}

void CommandQueue::DropGroup(uint64_t group, int64_t now) {
  const size_t dropped = std::erase_if(commands_, [&](const ConsoleCommand& c) {
    if (c.tag.group != group) return false;
    trace_.Line(now, "not sent, a command of its group was lost: " + HexOf(c.bytes));
    // erase_if runs the test once for each command, so each one dropped is traced and subtracted
    // once.
    bytes_ -= c.bytes.size();
    return true;
  });
  if (dropped > 0) losses_.GroupStopped(dropped);
}

ConsoleCommand CommandQueue::TakeFront() {
  // The queue must not be empty.
  ConsoleCommand c = std::move(commands_.front());
  commands_.pop_front();
  bytes_ -= c.bytes.size();
  return c;
}

void CommandQueue::LoseAll(int64_t now) {
  if (commands_.empty()) return;
  losses_.Away(commands_.size());
  for (const ConsoleCommand& c : commands_) trace_.Line(now, "not sent, the port is away: " + HexOf(c.bytes));
  commands_.clear();
  bytes_ = 0;
}

void CommandQueue::GiveUp(int64_t now) {
  losses_.GaveUp(commands_.size());
  for (const ConsoleCommand& c : commands_) trace_.Line(now, "not sent, given up at the end: " + HexOf(c.bytes));
  commands_.clear();
  bytes_ = 0;
}

bool CommandQueue::AnyInGroup() const {
  return std::any_of(commands_.begin(), commands_.end(), [](const ConsoleCommand& c) { return c.in_group(); });
}

}  // namespace host
