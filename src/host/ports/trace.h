// --trace=FILE: the file the line to each rig writes (see rig_line.h), each
// line with its time in ms since the trace began, three decimals. Several
// ports may share one file; each line names its port.
//
// The file is opened without following a symbolic link and created 0644. A
// write that fails stops the trace and is reported among the exit notes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace host {

class TraceFile {
 public:
  // Creates or truncates `path`; nullptr with `*error` set when it cannot.
  static std::shared_ptr<TraceFile> Open(const std::string& path, int64_t start, std::string* error);
  // Takes ownership of an open descriptor (tests use this with a pipe).
  TraceFile(int fd, std::string name, int64_t start);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // One line, "\n" added; the time printed relative to the start.
  void WriteLine(int64_t time, std::string_view text);
  // Empty while every write succeeded.
  const std::string& error() const { return error_; }
  // The error once, for the first of the ports sharing the file to report it.
  std::string TakeErrorNote();

 private:
  int fd_;
  std::string name_;
  int64_t start_;
  std::string error_;
  bool error_taken_ = false;
};

}  // namespace host
