// What another program reaching the rig through vorad may do with it: read
// what the rig was told, as tracked from the bytes that really went out on
// the line, and have commands of its own sent between the console's.
//
// The rig answers nothing, so the tracked state is all there is to know:
// the simulator's model run on every byte sent, with its times and the
// rig's block timeout, so a command the rig misread shows as misread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rigsim/ft757_model.h"

namespace host {

using RigBlock = rigsim::RigBlock;

struct RigRequest {
  // Who asked, for the panel and the trace ("rigctld 127.0.0.1:40312").
  std::string source;
  // Called once for each block, with the state as tracked at that moment:
  // the next block to send (five bytes, no CR LF), or nullopt when the
  // request has nothing more to send. The first block is asked for when the
  // line is free for it; each further one as soon as the block before has
  // been read by the rig (it goes out once the line is free again), so that
  // the answer comes at once when nothing more is to be sent. Deciding block
  // by block keeps toggling commands right when the console changed the
  // rig while the request waited.
  std::function<std::optional<RigBlock>(const rigsim::RigState&)> next_block;
  // Called once: `carried_out` is true when every block sent was decoded
  // and carried out by the tracked rig (false when one was ignored,
  // misread or never sent because the port is down), with the state after.
  std::function<void(bool carried_out, const rigsim::RigState&)> done;
};

class RigAccess {
 public:
  virtual ~RigAccess() = default;
  virtual const rigsim::RigState& TrackedState() const = 0;
  // True while the port can carry bytes.
  virtual bool LineUp() const = 0;
  // Queues a request behind the console's command in progress and the
  // requests already waiting. Returns its id, or 0 when the queue is full.
  virtual uint64_t Submit(RigRequest request) = 0;
  // True while the console sends commands that must not be split (a memory
  // load): a program's set would land between them, so it is refused.
  virtual bool ConsoleGroupOpen() const { return false; }
  // Forgets a request (its client went away): a block already on the wire
  // finishes, but neither callback is called again.
  virtual void Cancel(uint64_t id) = 0;
};

}  // namespace host
