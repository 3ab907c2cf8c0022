// What goes to the terminal, never waited for.
//
// A terminal that does not read (an ssh session that stalled, a
// multiplexer whose client is suspended) must not hold up the program: the
// line to the rig, the programs it serves and the signals go on whatever
// the terminal does. So nothing writes to the terminal directly:
//  - ncurses draws into an in-memory file (a memfd, whose writes never
//    block); what it wrote is taken from there after each call into it and
//    joins the queue;
//  - the queue goes to the terminal through a descriptor that does not
//    block: a second open of the same terminal with O_NONBLOCK, so that the
//    flag stays off the description the shell shares with the program.
//    Where the terminal cannot be opened again (another user's pty, after
//    su), the flag is set on the shared description for the moment of each
//    write only, and taken off again at once.
//
// The queue holds no more than the screen update the terminal has not
// finished taking: while anything waits, the screen draws no new update
// (TerminalScreen asks waiting()), and once the terminal has taken it all
// the next update is the latest screen, made against what the terminal then
// really shows. Nothing already queued is ever dropped, so the terminal
// never sees half an escape sequence; only the updates in between are never
// made.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/unique_fd.h"

namespace host {

class TerminalOutput {
 public:
  // `fd`: the terminal's output descriptor; it is not closed here.
  explicit TerminalOutput(int fd);
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // False (and why in error()) when the in-memory file could not be made.
  bool ok() const { return stream_ != nullptr; }
  const std::string& error() const { return error_; }

  // Where ncurses draws.
  FILE* stream() const { return stream_; }
  // Queues what was drawn into stream() since the last call, then `bytes`.
  void Append(std::string_view bytes);
  // Queues what was drawn, then sends as much as the terminal takes now.
  // True when nothing is left waiting.
  bool Send();
  // Something is queued that the terminal has not taken (as of the last
  // Append or Send).
  bool waiting() const { return sent_ < queue_.size(); }
  size_t waiting_bytes() const { return queue_.size() - sent_; }
  // The descriptor to watch for POLLOUT while waiting().
  int fd() const { return writer_fd_; }
  // True when fd() is the descriptor the program shares with others, whose
  // flags may be set only for the moment of a write.
  bool shared() const { return !own_writer_.valid(); }
  // Sends, waiting for the terminal while it takes something at least
  // every `quiet` ns, and never longer than `most` ns in all. True when
  // everything went.
  bool Drain(int64_t quiet, int64_t most);
  // The terminal failed with an error (EIO after a hang-up): what waited is
  // dropped and nothing more is sent.
  bool gone() const { return gone_; }

 private:
  void Collect();
  ssize_t WriteSome(const char* data, size_t size);

  int fd_;
  UniqueFd memory_;  // the in-memory file ncurses draws into
  FILE* stream_ = nullptr;  // ncurses' stream on a copy of it
  UniqueFd own_writer_;  // a description of our own of the terminal, when it could be had
  int writer_fd_ = -1;   // that one, or the shared fd_
  std::string queue_;
  size_t sent_ = 0;
  bool gone_ = false;
  std::string error_;
};

}  // namespace host
