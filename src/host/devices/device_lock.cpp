/*
 * Takes an exclusive flock on an open device without waiting, or says who has it. LockDevice and
 * BusyDeviceText both stat the device and go through BusyText, which looks for its inode in
 * /proc/locks and describes the pid found there. A lookup that fails only makes the message less
 * detailed.
 */
#include "host/devices/device_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "host/system_text.h"

namespace host {

namespace {

// The parenthesis stays open: each user closes it, with or without the holder's name before it.
constexpr const char* kBusy = "the device is busy (in use by another program";

std::string ReadProc(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "vorad --hub --config=/etc/vorad/vorad.conf, pid 812", from /proc.
std::string ProgramText(pid_t pid) {
  // Arguments end in NUL, so the last ones go before the rest become spaces: "vorad\0--hub\0"
  // gives "vorad --hub".
  std::string command = ReadProc("/proc/" + std::to_string(pid) + "/cmdline");
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command)
    if (c == '\0') c = ' ';
  if (command.empty()) command = ReadProc("/proc/" + std::to_string(pid) + "/comm");
  while (!command.empty() && command.back() == '\n') command.pop_back();
  // A command line is the holder's own text: only what prints is shown.
  for (char& c : command)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  constexpr size_t kLongest = 120;
  if (command.size() > kLongest) command = command.substr(0, kLongest) + "...";
  return (command.empty() ? std::string("a program") : command) + ", pid " + std::to_string(pid);
}

std::string BusyText(const struct stat& st) {
  // The holder may have let go since, or not be listed; the text then names nobody.
  const auto holder = LockHolder(ReadProc("/proc/locks"), st.st_dev, st.st_ino, ::getpid());
  if (!holder) return std::string(kBusy) + ")";
  return std::string(kBusy) + ": " + ProgramText(*holder) + ")";
}

// One hexadecimal or decimal number, the whole of `text`.
template <typename T>
bool Number(std::string_view text, int base, T* out) {
  // from_chars stops at the first character that does not fit, so "812x" is refused by the end
  // check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<pid_t> LockHolder(std::string_view locks, dev_t dev, uint64_t inode, pid_t self) {
  // "1: FLOCK  ADVISORY  WRITE 812 00:05:1034 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  size_t start = 0;
  while (start < locks.size()) {
    // A last line without a newline runs to the end of the text, and start then passes it and ends
    // the loop.
    const size_t end = std::min(locks.find('\n', start), locks.size());
    std::istringstream line(std::string(locks.substr(start, end - start)));
    start = end + 1;
    std::string number, kind, mode, access, pid_text, file;
    if (!(line >> number >> kind) || kind != "FLOCK") continue;
    if (!(line >> mode >> access >> pid_text >> file)) continue;
    // "00:05:1034" splits at 2 and 5 into major 0, minor 5 and inode 1034. With no colon at all,
    // first + 1 wraps to 0 and second is npos too.
    const size_t first = file.find(':'), second = file.find(':', first + 1);
    if (second == std::string::npos) continue;
    unsigned major_number = 0, minor_number = 0;
    uint64_t file_inode = 0;
    pid_t pid = 0;
    if (!Number(std::string_view(file).substr(0, first), 16, &major_number) ||
        !Number(std::string_view(file).substr(first + 1, second - first - 1), 16, &minor_number) ||
        !Number(std::string_view(file).substr(second + 1), 10, &file_inode) || !Number(pid_text, 10, &pid))
      continue;
    if (makedev(major_number, minor_number) == dev && file_inode == inode && pid != self && pid > 0) return pid;
  }
  return std::nullopt;
}

std::optional<std::string> LockDevice(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
  // Saved at once, since later calls may overwrite errno.
  const int err = errno;
  if (err == EWOULDBLOCK) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::string(kBusy) + ")";
    return BusyText(st);
  }
  return "cannot lock the device: " + ErrnoText(err);
}

std::string BusyDeviceText(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::string(kBusy) + ")";
  return BusyText(st);
}

}  // namespace host
