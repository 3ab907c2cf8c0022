#include "host/ports/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/ports/sim_backend.h"

namespace host {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

std::string ErrnoText(int err) {
  if (err == ELOOP) return "is a symbolic link; not following it";
  return std::strerror(err);
}

}  // namespace

std::shared_ptr<TraceFile> TraceFile::Open(const std::string& path, int64_t start, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open trace file '" + path + "': " + ErrnoText(errno);
    return nullptr;
  }
  auto file = std::make_shared<TraceFile>(fd, path, start);
  file->WriteLine(start, "trace begins; times in ms");
  return file;
}

TraceFile::TraceFile(int fd, std::string name, int64_t start)
    : fd_(fd), name_(std::move(name)), start_(start) {}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceFile::WriteLine(int64_t time, std::string_view text) {
  if (!error_.empty()) return;
  const int64_t micros = (time - start_) / 1000;
  const char* sign = micros < 0 ? "-" : "";
  const int64_t magnitude = micros < 0 ? -micros : micros;
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%s%" PRId64 ".%03" PRId64, sign, magnitude / 1000, magnitude % 1000);
  char head[48];
  std::snprintf(head, sizeof head, "%12s  ", stamp);
  std::string line = head;
  line.append(text);
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = "trace file '" + name_ + "': " + std::strerror(errno) + "; the trace stops there";
      return;
    }
    done += static_cast<size_t>(n);
  }
}

std::string TraceFile::TakeErrorNote() {
  if (error_.empty() || error_taken_) return {};
  error_taken_ = true;
  return error_;
}

FrameReader::Result FrameReader::Take(uint8_t byte) {
  Result r;
  if (count_ == 0 && expect_ == Expect::Cr && byte == kCr) {
    expect_ = Expect::Lf;
    r.line_end = true;
    return r;
  }
  if (count_ == 0 && expect_ == Expect::Lf && byte == kLf) {
    expect_ = Expect::Block;
    r.line_end = true;
    return r;
  }
  expect_ = Expect::Block;
  bytes_[count_++] = byte;
  if (count_ == bytes_.size()) {
    r.block = bytes_;
    count_ = 0;
    expect_ = Expect::Cr;
  }
  return r;
}

TraceBackend::TraceBackend(std::unique_ptr<ComBackend> inner, std::shared_ptr<TraceFile> file, int port,
                           std::function<int64_t()> clock)
    : inner_(std::move(inner)),
      file_(std::move(file)),
      label_("COM" + std::to_string(port)),
      clock_(std::move(clock)) {}

void TraceBackend::Write(int64_t time, const std::string& text) { file_->WriteLine(time, label_ + "  " + text); }

void TraceBackend::Transmit(uint8_t byte, int64_t time) {
  inner_->Transmit(byte, time);
  std::string text = rigsim::HexBytes(&byte, 1);
  const FrameReader::Result r = reader_.Take(byte);
  if (r.block) {
    text += "  = " + rigsim::HexBytes(r.block->data(), r.block->size()) + "  " + rigsim::DecodeBlock(*r.block).words;
  } else if (r.line_end) {
    text += "  (line end)";
  }
  Write(time, text);
}

void TraceBackend::LineSettingsChanged(const pc::LineSettings& settings) {
  inner_->LineSettingsChanged(settings);
  Write(clock_ ? clock_() : 0, "line " + SimBackend::DescribeLine(settings));
}

void TraceBackend::ModemControlChanged(bool dtr, bool rts) {
  inner_->ModemControlChanged(dtr, rts);
  Write(clock_ ? clock_() : 0, std::string("DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
}

std::vector<std::string> TraceBackend::ExitNotes() const {
  std::vector<std::string> notes = inner_->ExitNotes();
  if (std::string note = file_->TakeErrorNote(); !note.empty()) notes.push_back(std::move(note));
  return notes;
}

}  // namespace host
