/*
 * Carries what is drawn into an in-memory file to the terminal by way of a byte queue, with writes
 * that do not block. Append() and Send() both start with Collect(), so drawn bytes keep their
 * place ahead of bytes appended later. Send() advances sent_ through queue_ and resets both
 * together once nothing is left or the terminal has failed. Drain() repeats Send() with a bounded
 * poll() in between.
 */
#include "host/terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/loop/clock.h"
#include "host/system_text.h"

namespace host {

TerminalOutput::TerminalOutput(int fd) : fd_(fd) {
  memory_.Reset(memfd_create("vorad-screen", MFD_CLOEXEC));
  if (!memory_.valid()) {
    error_ = ErrnoText("memfd_create", errno);
    return;
  }
  // A dup shares the file offset with memory_, which is how Collect() sees how far the stream has
  // written and can rewind it.
  UniqueFd stream_fd(dup(memory_.get()));
  if (!stream_fd.valid()) {
    error_ = ErrnoText("dup", errno);
    return;
  }
  stream_ = fdopen(stream_fd.get(), "w");
  if (!stream_) {
    error_ = ErrnoText("fdopen", errno);
    return;
  }
  (void)stream_fd.Release();  // the stream closes it
  // ncurses writes through the descriptor itself; unbuffered, the stream
  // holds nothing back that Collect() would miss.
  setvbuf(stream_, nullptr, _IONBF, 0);
  // A description of our own: its O_NONBLOCK is nobody else's business.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  own_writer_.Reset(open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  writer_fd_ = own_writer_.valid() ? own_writer_.get() : fd_;
}

TerminalOutput::~TerminalOutput() {
  if (stream_) fclose(stream_);
}

void TerminalOutput::Collect() {
  if (!stream_) return;
  const off_t size = lseek(memory_.get(), 0, SEEK_CUR);
  if (size <= 0) return;
  const size_t old = queue_.size();
  queue_.resize(old + static_cast<size_t>(size));
  const ssize_t n = pread(memory_.get(), queue_.data() + old, static_cast<size_t>(size), 0);
  queue_.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
  // Truncating alone would leave the offset behind, and the next drawing would start after a gap
  // of zero bytes.
  if (n != size || ftruncate(memory_.get(), 0) != 0 || lseek(memory_.get(), 0, SEEK_SET) != 0) {
    // The in-memory file failing is as good as a terminal gone.
    if (error_.empty()) error_ = ErrnoText("the screen's memory file", errno);
    gone_ = true;
  }
  if (gone_) {
    queue_.clear();
    sent_ = 0;
  }
}

void TerminalOutput::Append(std::string_view bytes) {
  Collect();
  if (!gone_) queue_.append(bytes);
}

ssize_t TerminalOutput::WriteSome(const char* data, size_t size) {
  if (own_writer_.valid()) return write(writer_fd_, data, size);
  const int flags = fcntl(writer_fd_, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK) && fcntl(writer_fd_, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  const ssize_t n = write(writer_fd_, data, size);
  // Send() tells a full terminal from a dead one by errno, so the fcntl that puts the flags back
  // must not disturb it.
  const int saved = errno;
  if (!(flags & O_NONBLOCK) && fcntl(writer_fd_, F_SETFL, flags) != 0 && error_.empty())
    error_ = ErrnoText("fcntl on the terminal", errno);
  errno = saved;
  return n;
}

// With 1000 bytes queued and 600 taken, sent_ stays at 600 and the next call resumes there. A
// failed terminal also yields true, as its queue is emptied.
bool TerminalOutput::Send() {
  Collect();
  while (!gone_ && sent_ < queue_.size()) {
    const ssize_t n = WriteSome(queue_.data() + sent_, queue_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    gone_ = true;  // the terminal hung up: there is nobody left to show anything
  }
  queue_.clear();
  sent_ = 0;
  return true;
}

bool TerminalOutput::Drain(int64_t quiet, int64_t most) {
  const int64_t start = MonotonicNow();
  int64_t last_progress = start;
  size_t left = waiting_bytes();
  while (!Send()) {
    const int64_t now = MonotonicNow();
    if (waiting_bytes() < left) {
      left = waiting_bytes();
      last_progress = now;
    }
    // With quiet at 1 s and most at 3 s, progress at 2.5 s extends the wait only to 3 s, not 3.5
    // s.
    const int64_t until = std::min(last_progress + quiet, start + most);
    if (now >= until) return false;
    pollfd p{writer_fd_, POLLOUT, 0};
    if (poll(&p, 1, PollMillis(until - now)) < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace host
