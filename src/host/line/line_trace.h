// What the line to one rig writes into the --trace file: each line under
// the port's name ("COM1  ..."), and the few ways it spells bytes, counts
// and spans in those lines and in the exit notes. Without a trace file the
// lines go nowhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/line/trace.h"

namespace host {

class LineTrace {
 public:
  LineTrace(std::shared_ptr<TraceFile> file, int port)
      : file_(std::move(file)), label_("COM" + std::to_string(port)) {}

  void Line(int64_t time, const std::string& text) const {
    if (file_) file_->WriteLine(time, label_ + "  " + text);
  }
  // The file's word on what went wrong with it, for the first port to ask.
  std::string TakeErrorNote() const { return file_ ? file_->TakeErrorNote() : std::string(); }

 private:
  std::shared_ptr<TraceFile> file_;
  std::string label_;
};

// "00 00 00 00 07 0D 0A"
std::string HexOf(const std::vector<uint8_t>& bytes);
// "1 byte", "3 commands"
std::string CountOf(uint64_t n, const char* what);
// "3 s", "0.5 s"
std::string SecondsOf(int64_t ns);

}  // namespace host
