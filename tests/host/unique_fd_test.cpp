#include "host/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace host {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The descriptor is closed once, by its last owner, and not by one it was
// moved away from or released by.
TEST(UniqueFd, ClosesOnceByItsLastOwner) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int read_end = ends[0];
  {
    UniqueFd a(read_end);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(read_end));
    EXPECT_EQ(c.get(), read_end);
  }
  EXPECT_FALSE(IsOpen(read_end));

  const int write_end = ends[1];
  {
    UniqueFd w(write_end);
    EXPECT_EQ(w.Release(), write_end);
  }
  EXPECT_TRUE(IsOpen(write_end));
  UniqueFd w(write_end);
  w.Reset();
  EXPECT_FALSE(IsOpen(write_end));
}

// A checked close says what closing said, and the descriptor is gone
// either way.
TEST(UniqueFd, CloseSaysWhatClosingSaid) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  EXPECT_EQ(read_end.Close(), 0);
  EXPECT_FALSE(read_end.valid());
  EXPECT_FALSE(IsOpen(ends[0]));
  EXPECT_EQ(read_end.Close(), EBADF) << "nothing held";
}

}  // namespace
}  // namespace host
