#include "host/devices/device_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "host/system_text.h"

namespace host {

std::optional<std::string> LockDevice(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
  const int err = errno;
  if (err == EWOULDBLOCK) return "the device is busy (in use by another program)";
  return "cannot lock the device: " + ErrnoText(err);
}

}  // namespace host
