// The trace on a pipe whose reader the test plays: it never waits for the
// reader, keeps a bounded amount waiting, and says what it left out.
#include "host/line/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using host::TraceFile;

constexpr int64_t kMs = 1'000'000;

// A pipe of the smallest size; the test reads it when it chooses to.
class TracePipe {
 public:
  TracePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    reader_.Reset(fds[0]);
    writer_.Reset(fds[1]);
    fcntl(reader_.get(), F_SETPIPE_SZ, 4096);
    fcntl(reader_.get(), F_SETFL, O_NONBLOCK);
    // So that a trace that would wait fails at once instead.
    fcntl(writer_.get(), F_SETFL, O_NONBLOCK);
  }

  host::UniqueFd TakeWriter() { return std::move(writer_); }
  int writer() const { return writer_.get(); }
  // Everything that is there.
  std::string Read() {
    std::string s;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(reader_.get(), buffer, sizeof buffer);
      if (n <= 0) return s;
      s.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  host::UniqueFd reader_, writer_;
};

// A line long enough that a few thousand are far more than may wait.
std::string Text(int i) { return "line " + std::to_string(i) + std::string(50, '.'); }

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  // Each after its time, in 12 columns, and two blanks.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(14));
  return lines;
}

// The host's wait, as far as the trace sees it: the file has room.
void Writable(TraceFile& file) {
  std::vector<pollfd> fds;
  file.AppendPollFds(fds);
  for (pollfd& p : fds) p.revents = POLLOUT;
  file.OnPoll(fds.data(), fds.size(), 0);
}

TEST(TraceFile, AReaderThatStopsCostsLinesNeverAWait) {
  TracePipe pipe;
  TraceFile file(pipe.TakeWriter(), "pipe", 0);
  constexpr int kLines = 5000;
  for (int i = 0; i < kLines; ++i) file.WriteLine(i * kMs, Text(i));
  EXPECT_TRUE(file.error().empty()) << file.error();
  EXPECT_LE(file.waiting_bytes(), TraceFile::kMaxWaiting);
  EXPECT_GT(file.waiting_bytes(), TraceFile::kMaxWaiting / 2);
  const uint64_t left_out = file.left_out();
  ASSERT_GT(left_out, 0u);

  // The reader catches up: what waited goes as it reads; the next line
  // comes after the word on what was left out.
  std::string got;
  for (int i = 0; i < 10'000 && file.waiting_bytes() > 0; ++i) {
    got += pipe.Read();
    Writable(file);
  }
  EXPECT_EQ(file.waiting_bytes(), 0u);
  got += pipe.Read();
  file.WriteLine(kLines * kMs, "and on");
  got += pipe.Read();
  const auto lines = Lines(got);
  const size_t kept = kLines - left_out;
  ASSERT_EQ(lines.size(), kept + 2);
  for (size_t i = 0; i < kept; ++i) ASSERT_EQ(lines[i], Text(static_cast<int>(i)));
  EXPECT_EQ(lines[kept], "... " + std::to_string(left_out) + " trace lines left out, the reader did not keep up");
  EXPECT_EQ(lines[kept + 1], "and on");
  EXPECT_EQ(file.TakeErrorNote(),
            "trace file 'pipe': " + std::to_string(left_out) + " trace lines left out, the reader did not keep up");
  EXPECT_TRUE(file.TakeErrorNote().empty());  // once, for the first of the ports
}

TEST(TraceFile, TheEndWaitsNoLongerThanItsBoundAndCountsWhatStillWaited) {
  TracePipe pipe;
  TraceFile file(pipe.TakeWriter(), "pipe", 0);
  for (int i = 0; i < 500; ++i) file.WriteLine(i * kMs, Text(i));
  ASSERT_EQ(file.left_out(), 0u);
  ASSERT_GT(file.waiting_bytes(), 0u);
  file.Finish(0);
  file.WriteLine(501 * kMs, "after the end");
  const std::string got = pipe.Read();
  const auto whole = static_cast<uint64_t>(std::count(got.begin(), got.end(), '\n'));
  EXPECT_EQ(file.left_out(), 500 - whole + 1);
  EXPECT_NE(file.TakeErrorNote().find(std::to_string(file.left_out()) + " trace lines left out"), std::string::npos);
}

// A FIFO: opening it for writing waits for a reader, so with none it is
// refused at once, and with one (as `tee log < FIFO &` is) taken; a
// process substitution's /dev/fd name is taken as the pipe it is.
TEST(TraceFile, OpensFifosAndPipesWithoutWaiting) {
  const testsupport::TempDir dir("vorad-trace");
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    // Should the open wait, a reader comes after a while and lets it go
    // on, so that the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    host::UniqueFd late_reader;
    std::thread rescue([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!done_cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
        late_reader.Reset(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    });
    std::string error;
    EXPECT_FALSE(TraceFile::Open(fifo, 0, &error));
    EXPECT_NE(error.find("is a FIFO that no program reads yet; start its reader first"), std::string::npos) << error;
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    done_cv.notify_one();
    rescue.join();
  }
  const host::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  TracePipe pipe;
  for (const std::string& path : {fifo, "/dev/fd/" + std::to_string(pipe.writer())}) {
    SCOPED_TRACE(path);
    std::string error;
    auto file = TraceFile::Open(path, 0, &error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->error().empty()) << file->error();
  }
  char buffer[256];
  const ssize_t n = read(reader.get(), buffer, sizeof buffer);
  EXPECT_NE(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))).find("trace begins"), std::string::npos);
  EXPECT_NE(pipe.Read().find("trace begins"), std::string::npos);
}

}  // namespace
