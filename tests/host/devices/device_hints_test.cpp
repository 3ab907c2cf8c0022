#include "host/devices/device_hints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A /dev of the test's own: the adapters named, by-id links to them, and
// nodes that are no adapter.
TEST(DeviceHints, TheSerialAdaptersThatAreThere) {
  struct {
    const char* what;
    std::vector<std::string> nodes;                           // files in dev/
    std::vector<std::pair<std::string, std::string>> by_id;  // link -> target
    std::string note;
  } cases[] = {
      {"none", {"ttyS0", "ttyS1", "tty0", "null"}, {},
       "no serial adapter found (nothing in DEV/serial/by-id/, no DEV/ttyUSB* or DEV/ttyACM*)"},
      {"adapters, sorted, USB before ACM", {"ttyS0", "ttyACM0", "ttyUSB1", "ttyUSB0"}, {},
       "serial devices here: DEV/ttyUSB0, DEV/ttyUSB1, DEV/ttyACM0"},
      {"by-id names first, with the node each stands for",
       {"ttyUSB0", "ttyACM0"},
       {{"usb-FTDI_FT232R_USB_UART_A1-if00-port0", "../../ttyUSB0"}, {"usb-Arduino_Uno_85-if00", "../../ttyACM0"}},
       "serial devices here: DEV/serial/by-id/usb-Arduino_Uno_85-if00 (ttyACM0), "
       "DEV/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0 (ttyUSB0), DEV/ttyUSB0, DEV/ttyACM0"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir("vorad-dev-");
    const fs::path dev = dir.path() / "dev";
    fs::create_directories(dev);
    for (const std::string& node : c.nodes) std::ofstream(dev / node).put('\n');
    if (!c.by_id.empty()) fs::create_directories(dev / "serial" / "by-id");
    for (const auto& [link, target] : c.by_id) fs::create_symlink(target, dev / "serial" / "by-id" / link);
    std::string expected = c.note;
    for (size_t at; (at = expected.find("DEV")) != std::string::npos;) expected.replace(at, 3, dev.string());
    EXPECT_EQ(host::SerialDevicesNote(dev), expected) << c.what;
  }
}

// No /dev at all (a chroot, a container): no adapter, and no failure.
TEST(DeviceHints, AMissingDirectoryHasNoAdapters) {
  EXPECT_TRUE(host::SerialDevicesPresent("/nonexistent/dev").empty());
}

}  // namespace
