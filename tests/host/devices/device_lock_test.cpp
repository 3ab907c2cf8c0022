// Who holds a busy device: the holder's line in /proc/locks, found by the
// locked file's filesystem and inode; a waiter, another file, this very
// process or a line that is not one never count.
#include "host/devices/device_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>

#include "support/temp_dir.h"

namespace host {
namespace {

TEST(DeviceLock, TheHolderIsFoundInProcLocks) {
  const dev_t pts = makedev(0, 0x1e);
  struct {
    const char* what;
    std::string locks;
    std::optional<pid_t> holder;
  } cases[] = {
      {"the holder", "1: FLOCK  ADVISORY  WRITE 812 00:1e:4 0 EOF\n", 812},
      {"among others",
       "1: POSIX  ADVISORY  WRITE 77 00:1e:4 0 EOF\n2: FLOCK  ADVISORY  WRITE 90 00:1f:4 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 91 00:1e:5 0 EOF\n4: FLOCK  ADVISORY  WRITE 812 00:1e:4 0 EOF\n",
       812},
      {"a waiter holds nothing", "1: -> FLOCK  ADVISORY  WRITE 99 00:1e:4 0 EOF\n", std::nullopt},
      {"this process", "1: FLOCK  ADVISORY  WRITE 500 00:1e:4 0 EOF\n", std::nullopt},
      {"hexadecimal numbers", "1: FLOCK  ADVISORY  WRITE 7 fe:1e:4 0 EOF\n", std::nullopt},
      {"no line end", "1: FLOCK  ADVISORY  WRITE 812 00:1e:4 0 EOF", 812},
      {"garbage", "FLOCK\n1: FLOCK ADVISORY WRITE x 00:1e:4\n1: FLOCK ADVISORY WRITE 5 00:1e\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LockHolder(c.locks, pts, 4, 500), c.holder);
  }
  EXPECT_EQ(LockHolder("1: FLOCK  ADVISORY  WRITE 7 fe:1e:4 0 EOF\n", makedev(0xfe, 0x1e), 4, 500), 7);
}

// A lock another process holds, as the kernel lists it: the message names
// that process by its command line.
TEST(DeviceLock, ABusyDeviceNamesItsHolder) {
  const testsupport::TempDir temp("vorad-lock");
  const std::string path = (temp / "device").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The holder: this test's program in another process, holding the
    // lock until its pipe closes.
    const int held = ::open(path.c_str(), O_RDWR);
    if (held < 0 || ::flock(held, LOCK_EX) != 0) _exit(1);
    char go = 0;
    if (::write(ready[1], &go, 1) != 1) _exit(1);
    ::close(hold[1]);
    // Ends at the pipe's end of file, whatever the read says.
    _exit(::read(hold[0], &go, 1) < 0 ? 1 : 0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const std::optional<std::string> error = LockDevice(fd);
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
  ::close(fd);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the device is busy (in use by another program: ")) << *error;
  EXPECT_NE(error->find("host_tests"), std::string::npos) << *error;
  EXPECT_TRUE(error->ends_with(", pid " + std::to_string(child) + ")")) << *error;
  EXPECT_EQ(BusyDeviceText(path), "the device is busy (in use by another program)") << "no holder left";
}

}  // namespace
}  // namespace host
