/*
 * Finds the serial adapters listed under a device directory, puts them into one line for the
 * operator, and asks the kernel whether an open port has hardware. A directory that cannot be read
 * counts as holding nothing.
 */
#include "host/devices/device_hints.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace host {

namespace {

// The names in `dir` that start with `prefix`, sorted, as paths.
std::vector<std::string> Named(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep a missing directory from throwing: the list just stays empty, or
  // ends at the entry that failed.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) names.push_back((dir / name).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> SerialDevicesPresent(const std::filesystem::path& dev) {
  std::vector<std::string> found;
  for (const std::string& link : Named(dev / "serial" / "by-id", "")) {
    std::error_code ec;
    // A link to "../../ttyUSB0" is listed with " (ttyUSB0)" after it; one that cannot be read
    // stands alone.
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    found.push_back(ec ? link : link + " (" + target.filename().string() + ")");
  }
  for (const char* prefix : {"ttyUSB", "ttyACM"})
    for (std::string& node : Named(dev, prefix)) found.push_back(std::move(node));
  return found;
}

std::string SerialDevicesNote(const std::filesystem::path& dev) {
  const std::vector<std::string> found = SerialDevicesPresent(dev);
  if (found.empty())
    return "no serial adapter found (nothing in " + (dev / "serial" / "by-id").string() + "/, no " +
           (dev / "ttyUSB*").string() + " or " + (dev / "ttyACM*").string() + ")";
  std::string note = "serial devices here: ";
  for (size_t i = 0; i < found.size(); ++i) note += (i ? ", " : "") + found[i];
  return note;
}

bool NoUartBehind(int fd) {
  // PORT_UNKNOWN is 0, as in the zeroed struct, so the type counts only after the ioctl succeeds.
  serial_struct serial{};
  return ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN;
}

}  // namespace host
