// --trace=FILE: a record of every byte the program writes to a COM port.
//
// TraceBackend wraps the backend behind a port and passes everything
// through; on the way it writes each transmitted byte with its time (ms since
// the trace began, three decimals) and, on the byte that completes a
// five-byte command block, what the block means to the rig. The trace frames
// the stream the way the console means it, not the way a rig with a timeout
// would read it: five bytes make a block and the CR LF behind a block is
// the line end, whatever the timing. So the trace says what was sent, and
// the simulator's panel says what the rig made of it. Several ports may
// share one file; each line names its port.
//
//        12.500  COM1  00
//        22.500  COM1  07  = 00 00 00 00 07  UP
//        25.000  COM1  0D  (line end)
//
// The file is opened without following a symbolic link and created 0644. A
// write that fails stops the trace and is reported among the exit notes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ports/com_backend.h"
#include "rigsim/ft757_model.h"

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

// Groups a byte stream into command blocks as the console sends them:
// five bytes, then an optional CR LF.
class FrameReader {
 public:
  struct Result {
    std::optional<std::array<uint8_t, rigsim::kBlockSize>> block;  // completed by this byte
    bool line_end = false;  // the byte was the CR or LF behind a block
  };
  Result Take(uint8_t byte);

 private:
  enum class Expect : uint8_t { Block, Cr, Lf };
  std::array<uint8_t, rigsim::kBlockSize> bytes_{};
  size_t count_ = 0;
  Expect expect_ = Expect::Block;
};

class TraceBackend : public ComBackend {
 public:
  // `port`: 1-4, for the label. `clock`: the time of events that come
  // without one (line settings, modem control).
  TraceBackend(std::unique_ptr<ComBackend> inner, std::shared_ptr<TraceFile> file, int port,
               std::function<int64_t()> clock);

  void Transmit(uint8_t byte, int64_t time) override;
  void LineSettingsChanged(const pc::LineSettings& settings) override;
  void ModemControlChanged(bool dtr, bool rts) override;
  uint8_t ModemLines() override { return inner_->ModemLines(); }

  int PollFd() const override { return inner_->PollFd(); }
  void OnReadable(pc::Uart8250& uart, int64_t now) override { inner_->OnReadable(uart, now); }
  int64_t NextDeadline() const override { return inner_->NextDeadline(); }
  void Service(pc::Uart8250& uart, int64_t now) override { inner_->Service(uart, now); }
  bool Ready() const override { return inner_->Ready(); }
  std::string OpenError() const override { return inner_->OpenError(); }
  std::vector<std::string> ExitNotes() const override;
  std::vector<std::string> PanelLines() const override { return inner_->PanelLines(); }
  uint64_t PanelVersion() const override { return inner_->PanelVersion(); }

  ComBackend& inner() { return *inner_; }

 private:
  void Write(int64_t time, const std::string& text);

  std::unique_ptr<ComBackend> inner_;
  std::shared_ptr<TraceFile> file_;
  std::string label_;
  std::function<int64_t()> clock_;
  FrameReader reader_;
};

// --trace=FILE for the program: opens `path` once and puts a TraceBackend
// in front of every backend present in `backends` (index 0 is COM1), all
// writing to that one file, with times from `clock` counted from now. False,
// with `*error` set and `backends` untouched, when the file cannot be opened.
template <size_t N>
bool TraceBackends(std::array<std::unique_ptr<ComBackend>, N>& backends, const std::string& path,
                   const std::function<int64_t()>& clock, std::string* error) {
  auto file = TraceFile::Open(path, clock(), error);
  if (!file) return false;
  for (size_t i = 0; i < N; ++i) {
    if (backends[i])
      backends[i] = std::make_unique<TraceBackend>(std::move(backends[i]), file, static_cast<int>(i) + 1, clock);
  }
  return true;
}

}  // namespace host
