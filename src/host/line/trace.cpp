/*
 * Queues stamped trace lines in memory and writes them to a descriptor that never blocks.
 * WriteLine() puts a line in the queue and tries to write at once; what the descriptor does not
 * take stays there until a later line, a poll event or Finish() calls Flush() again. The first
 * failure sets error_, and from then on nothing more is queued or written. Open() comes first,
 * Begin() when the old trace was kept, then Finish(), and TakeErrorNote() last, so that its count
 * is complete.
 */
#include "host/line/trace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/loop/clock.h"
#include "host/system_text.h"

namespace host {

namespace {

constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
constexpr size_t kLinesPerWrite = 64;

// A name in this process's own descriptor directory (/dev/fd/63, as a
// process substitution gives it, or /proc/self/fd/3) is a link to a
// descriptor the caller handed over, not one planted on the way to
// another file: it is followed.
bool NamesOwnDescriptor(const std::string& path) {
  const std::filesystem::path p(path);
  std::error_code ec;
  // Only the directory is resolved, not the last name, which is itself the link in question. A
  // bare file name has an empty parent and counts as being in ".".
  const std::filesystem::path dir = std::filesystem::canonical(p.parent_path().empty() ? "." : p.parent_path(), ec);
  if (ec) return false;
  const std::filesystem::path own = std::filesystem::canonical("/proc/self/fd", ec);
  return !ec && dir == own;
}

std::string Count(uint64_t n) { return std::to_string(n) + (n == 1 ? " trace line" : " trace lines"); }

}  // namespace

std::shared_ptr<TraceFile> TraceFile::Open(const std::string& path, int64_t start, std::string* error,
                                           Replace replace) {
  const int flags = kFlags | (replace == Replace::AtOpen ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW, 0644);
  // Kept at once, because the calls in between may overwrite errno before the message is made.
  int err = errno;
  if (fd < 0 && err == ELOOP && NamesOwnDescriptor(path)) {
    fd = ::open(path.c_str(), flags, 0644);
    err = errno;
  }
  if (fd < 0) {
    struct stat st;
    // Opening a FIFO for writing waits for a reader; without waiting it
    // fails when there is none.
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      *error = "trace file '" + path + "' is a FIFO that no program reads yet; start its reader first";
    } else {
      // O_NOFOLLOW says ELOOP of a link it would not follow.
      *error = "cannot open trace file '" + path +
               "': " + (err == ELOOP ? std::string("is a symbolic link; not following it") : ErrnoText(err));
    }
    return nullptr;
  }
  auto file = std::make_shared<TraceFile>(UniqueFd(fd), path, start);
  // Must be set before the first WriteLine(): begun_ starts out true, and that line would be
  // written over the old trace.
  file->begun_ = replace == Replace::AtOpen;
  file->WriteLine(start, "trace begins; times in ms");
  return file;
}

// When non-blocking mode cannot be set, error_ keeps Flush() from ever writing to a descriptor
// that might block.
TraceFile::TraceFile(UniqueFd fd, std::string name, int64_t start)
    : fd_(std::move(fd)), name_(std::move(name)), start_(start) {
  const int flags = fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    error_ = "trace file '" + name_ + "': " + ErrnoText(errno) + "; the trace stops there";
}

TraceFile::~TraceFile() { Finish(0); }

std::string TraceFile::Stamped(int64_t time, std::string_view text) const {
  const int64_t micros = (time - start_) / 1000;
  const char* sign = micros < 0 ? "-" : "";
  // The sign is printed apart, since -500 microseconds divided by 1000 is 0 and would lose it: the
  // stamp is "-0.500". A time 12,500,000 ns after the start gives "12.500".
  const int64_t magnitude = micros < 0 ? -micros : micros;
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%s%" PRId64 ".%03" PRId64, sign, magnitude / 1000, magnitude % 1000);
  char head[48];
  std::snprintf(head, sizeof head, "%12s  ", stamp);
  std::string line = head;
  line.append(text);
  line += '\n';
  return line;
}

std::string TraceFile::GapText() const { return "... " + Count(gap_) + " left out, the reader did not keep up"; }

void TraceFile::Queue(std::string line, bool note) {
  waiting_bytes_ += line.size();
  waiting_.push_back({std::move(line), note});
}

void TraceFile::WriteLine(int64_t time, std::string_view text) {
  if (!error_.empty()) return;
  if (finished_) {
    ++left_out_;
    return;
  }
  // Noted even for a line then left out, so that Finish() can stamp its last gap note.
  last_time_ = time;
  Flush();
  std::string line = Stamped(time, text);
  const std::string note = gap_ ? Stamped(time, GapText()) : std::string();
  // The gap note and the line go in together or not at all, so the note stands exactly where the
  // trace resumes.
  if (waiting_bytes_ + note.size() + line.size() > kMaxWaiting) {
    ++gap_;
    ++left_out_;
    return;
  }
  if (gap_) {
    Queue(note, true);
    gap_ = 0;
  }
  Queue(std::move(line), false);
  Flush();
}

void TraceFile::Begin() {
  if (begun_) return;
  begun_ = true;
  struct stat st;
  // A FIFO or a pipe has nothing to replace; a file holds the old trace.
  if (fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_.get(), 0) != 0)
    error_ = "trace file '" + name_ + "': " + ErrnoText(errno) + "; the trace stops there";
  // Only after the truncation: the lines held so far would otherwise be cut off with the old
  // trace.
  Flush();
}

void TraceFile::Flush() {
  if (!begun_) return;
  while (error_.empty() && !waiting_.empty()) {
    iovec parts[kLinesPerWrite];
    size_t n = 0;
    for (auto it = waiting_.begin(); it != waiting_.end() && n < kLinesPerWrite; ++it, ++n) {
      // Only the front line can be partly written.
      const size_t skip = n == 0 ? front_written_ : 0;
      parts[n].iov_base = it->text.data() + skip;
      parts[n].iov_len = it->text.size() - skip;
    }
    const ssize_t written = ::writev(fd_.get(), parts, static_cast<int>(n));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;  // the reader has not caught up
      error_ = "trace file '" + name_ + "': " + ErrnoText(errno) + "; the trace stops there";
      return;
    }
    size_t done = static_cast<size_t>(written);
    waiting_bytes_ -= done;
    // A write may end inside a line. With lines of 23 and 30 bytes and 40 written, the first is
    // popped and front_written_ becomes 17, so the next write starts there.
    while (done > 0) {
      const size_t rest = waiting_.front().text.size() - front_written_;
      if (done < rest) {
        front_written_ += done;
        break;
      }
      done -= rest;
      waiting_.pop_front();
      front_written_ = 0;
    }
  }
}

void TraceFile::AppendPollFds(std::vector<pollfd>& fds) {
  // Asked for only while lines wait, as a writable file would otherwise end every poll at once.
  if (fd_.valid() && begun_ && error_.empty() && !waiting_.empty()) fds.push_back({fd_.get(), POLLOUT, 0});
}

void TraceFile::OnPoll(const pollfd* fds, size_t count, int64_t now) {
  (void)now;
  if (count > 0 && fds[0].revents) Flush();
}

void TraceFile::Finish(int64_t bound) {
  if (finished_) return;
  finished_ = true;
  if (!begun_) {
    // The start failed: the old trace stays, and nothing of this one was meant.
    waiting_.clear();
    waiting_bytes_ = 0;
    return;
  }
  if (error_.empty() && gap_) {
    // The word on the last lines left out goes in even with no room left.
    Queue(Stamped(last_time_, GapText()), true);
    gap_ = 0;
  }
  const int64_t end = MonotonicNow() + bound;
  // Flush() runs once even with a bound of 0, as from the destructor.
  for (Flush(); error_.empty() && !waiting_.empty(); Flush()) {
    const int64_t left = end - MonotonicNow();
    if (left <= 0) break;
    pollfd p{fd_.get(), POLLOUT, 0};
    if (::poll(&p, 1, PollMillis(left)) < 0 && errno != EINTR) break;
  }
  if (!error_.empty()) return;
  // Gap notes are skipped, since the lines they stand for were counted when dropped.
  for (const Waiting& w : waiting_)
    if (!w.note) ++left_out_;
}

std::string TraceFile::TakeErrorNote() {
  if (error_taken_ || (error_.empty() && left_out_ == 0)) return {};
  // Set only once there is something to tell, so an earlier empty call does not use up the note.
  error_taken_ = true;
  std::string note = error_;
  if (left_out_) {
    if (!note.empty()) note += "; before that, ";
    else note = "trace file '" + name_ + "': ";
    note += Count(left_out_) + " left out, the reader did not keep up";
  }
  return note;
}

}  // namespace host
