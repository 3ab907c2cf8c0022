/*
 * Opens the trace file and writes timed lines straight to its descriptor, holding nothing back
 * between calls. The first write that fails leaves its message in error_, which turns every later
 * WriteLine into a no-op. TakeErrorNote then hands that message out once.
 */
#include "host/ports/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>


namespace host {

namespace {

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
  // A failure of this first write does not fail Open: the caller gets the file, with the message
  // in error_.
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
  // The sign is kept apart because -500 us divides to 0 ms and would lose it; it prints as -0.500,
  // and 12500000 ns as 12.500.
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
  // write() may take only part of the line, so each round goes on from what is done.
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

}  // namespace host
