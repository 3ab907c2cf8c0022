// A real device that comes back while a command frame is going out, behind
// the line to the rig: the tail of that frame is not written, since the rig
// would take its last five bytes for a command of their own; the next frame
// goes out whole, from its first byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/line/rig_line.h"
#include "host/devices/serial_device.h"
#include "support/real_time.h"
#include "support/temp_dir.h"

namespace {

using host::SerialDevice;

class NullLine : public pc::SerialLine {
 public:
  void Transmit(uint8_t, int64_t) override {}
};

// What the master side has once at least `count` bytes came: every write
// to the device is done by then, so whatever else it wrote is readable at
// once and is taken too.
std::vector<uint8_t> ReadAtLeast(int fd, size_t count) {
  std::vector<uint8_t> bytes;
  for (;;) {
    const bool more = bytes.size() < count;
    pollfd p{fd, POLLIN, 0};
    if (more ? !testsupport::WaitReadable(fd) : ::poll(&p, 1, 0) != 1) return bytes;
    uint8_t buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

TEST(SerialDeviceReopen, TailOfAFrameInFlightIsNotWritten) {
  SerialDevice::Pty pty = SerialDevice::MakePty();
  ASSERT_TRUE(pty.master.valid()) << pty.error;
  const testsupport::TempDir dir("vorad-reopen");
  const auto link = dir / "tty";
  std::filesystem::create_symlink(pty.slave_path, link);
  auto owned = std::make_unique<SerialDevice>("COM1", link.string());
  SerialDevice& device = *owned;
  ASSERT_TRUE(device.Open()) << device.OpenError();
  host::RigLine line_to_rig(std::move(owned), host::RigLineConfig{});
  pc::LineSettings rig;  // 4800 baud, 8N2: 11 bits, about 2.3 ms a byte
  rig.divisor = 24;
  rig.data_bits = 8;
  rig.parity = 'N';
  rig.stop_bits = 2;
  rig.lcr = 0x07;
  line_to_rig.LineSettingsChanged(rig);
  NullLine line;
  pc::Uart8250 uart(0x3F8, 4, line);
  uart.Reset(0);
  const int64_t byte_time = static_cast<int64_t>(11 * 1e9 / 4800);

  constexpr int64_t kLost = 1000000000;
  pty.master.Reset();
  device.OnReadable(uart, kLost);
  ASSERT_FALSE(device.Ready());
  pty = SerialDevice::MakePty();
  ASSERT_TRUE(pty.master.valid()) << pty.error;
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty.slave_path, link);

  // A set-frequency frame whose third byte starts just as the device is
  // back: its last five bytes would read at the rig as a frame of opcode 10
  // with 0A and 0D for digits.
  const std::vector<uint8_t> cut = {0x00, 0x00, 0x42, 0x01, 10, 13, 10};
  const int64_t back = kLost + SerialDevice::kReopenInterval;
  const int64_t start = back - 2 * byte_time;
  for (size_t k = 0; k < cut.size(); ++k) {
    const int64_t at = start + static_cast<int64_t>(k) * byte_time;
    if (k == 2) {
      device.Service(uart, back);
      ASSERT_TRUE(device.Ready());
    }
    line_to_rig.Transmit(cut[k], at);
  }
  // The next command, after the quiet time, goes out whole.
  const std::vector<uint8_t> next = {0, 0, 0, 0, 1, 13, 10};
  const int64_t later = back + host::kDefaultFrameGap + 10 * byte_time;
  for (size_t k = 0; k < next.size(); ++k)
    line_to_rig.Transmit(next[k], later + static_cast<int64_t>(k) * byte_time);

  EXPECT_EQ(ReadAtLeast(pty.master.get(), next.size()), next);
  pty.master.Reset();
}

}  // namespace
