// --trace=FILE: the file the line to each rig writes (see rig_line.h), each
// line with its time in ms since the trace began, three decimals. Several
// ports may share one file; each line names its port.
//
// The file is opened without following a symbolic link and created 0644. A
// write that fails stops the trace and is reported among the exit notes.
//
// The trace never holds up the console or the line, whatever reads it: the
// file is opened and written without blocking, so a FIFO, a pipe to tee or
// a process substitution whose reader stops costs nothing but trace lines.
// Lines the reader has not taken wait, up to kMaxWaiting bytes of them, and
// go out as it reads (the host's wait watches the file for POLLOUT while
// they wait); a line with no room is left out and counted, and the trace
// says so where it goes on ("... 12 trace lines left out, the reader did
// not keep up"), as do the exit notes. A FIFO that no program reads at the
// start is refused with a word on what to do: opening it would wait for one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "host/loop/pollable.h"
#include "host/unique_fd.h"

namespace host {

class TraceFile : public Pollable {
 public:
  static constexpr size_t kMaxWaiting = 64 * 1024;
  // How long the end waits for the reader to take what still waits.
  static constexpr int64_t kFinishWait = 1'000'000'000;

  // When an existing file's old trace gives way to the new one: at once, or
  // only at Begin(), so that a start that fails before then leaves it whole.
  enum class Replace : uint8_t { AtOpen, AtBegin };

  // Creates `path`, or opens it to replace what it holds; nullptr with
  // `*error` set when it cannot.
  static std::shared_ptr<TraceFile> Open(const std::string& path, int64_t start, std::string* error,
                                         Replace replace = Replace::AtOpen);
  // Opened with Replace::AtBegin: the start can no longer fail, so the old
  // trace goes and the lines so far are written. Lines meanwhile wait; a
  // file never begun is left as it was.
  void Begin();
  // Takes ownership of an open descriptor (tests use this with a pipe) and
  // makes it non-blocking.
  TraceFile(UniqueFd fd, std::string name, int64_t start);
  ~TraceFile() override;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // One line, "\n" added; the time printed relative to the start.
  void WriteLine(int64_t time, std::string_view text);

  // Pollable: the file, for POLLOUT, while lines wait for the reader.
  void AppendPollFds(std::vector<pollfd>& fds) override;
  void OnPoll(const pollfd* fds, size_t count, int64_t now) override;

  // The end of the trace: waits up to `bound` ns for the reader to take
  // what still waits (with the word on lines left out, if any); the lines
  // it does not take count as left out. Lines written after are left out.
  // Idempotent; the destructor calls it without waiting.
  void Finish(int64_t bound);

  // Bytes of whole or partly written lines waiting for the reader.
  size_t waiting_bytes() const { return waiting_bytes_; }
  // Trace lines the reader never got, so far.
  uint64_t left_out() const { return left_out_; }
  // Empty while every write succeeded.
  const std::string& error() const { return error_; }
  // What went wrong, for the exit notes (a write that failed, lines left
  // out), once, for the first of the ports sharing the file to report it.
  std::string TakeErrorNote();

 private:
  struct Waiting {
    std::string text;
    bool note = false;  // the word on lines left out, not a line of the trace
  };
  std::string Stamped(int64_t time, std::string_view text) const;
  std::string GapText() const;
  void Queue(std::string line, bool note);
  void Flush();

  UniqueFd fd_;
  std::string name_;
  int64_t start_;
  std::string error_;
  bool error_taken_ = false;
  std::deque<Waiting> waiting_;
  size_t front_written_ = 0;  // bytes of the first waiting line already written
  size_t waiting_bytes_ = 0;
  uint64_t left_out_ = 0;
  uint64_t gap_ = 0;          // lines left out since the trace last said so
  int64_t last_time_ = 0;     // of the last line offered
  bool finished_ = false;
  bool begun_ = true;
};

}  // namespace host
