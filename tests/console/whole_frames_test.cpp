// A signal that comes while a command frame is being queued ends the
// program only once the frame is queued whole; the link's release then
// sends it, so the rig never gets the start of a frame alone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "seriallink/serial_link.h"
#include "support/test_machine.h"

namespace {

using testsupport::TestMachine;

// Records the wire and asks the program to end as the first byte starts,
// while the rest of its frame is still being queued.
class SignalAtFirstByte : public pc::SerialLine {
 public:
  void Transmit(uint8_t byte, int64_t) override {
    if (bytes.empty() && host) host->RequestTermination(SIGTERM);
    bytes.push_back(byte);
  }
  testsupport::VirtualHost* host = nullptr;
  std::vector<uint8_t> bytes;
};

struct FrameCase {
  const char* name;
  std::function<void(console::ConsoleState&)> send;
  std::vector<uint8_t> frame;
};

TEST(WholeFrames, SignalWhileAFrameIsQueuedEndsAfterIt) {
  const FrameCase cases[] = {
      {"command", [](console::ConsoleState& s) { console::SendCommand(s, console::CatOpcode::Split); },
       {0, 0, 0, 0, 1, 13, 10}},
      {"frequency", [](console::ConsoleState& s) { console::SendFrequency(s, "01420000"); },
       {0x00, 0x00, 0x42, 0x01, 10, 13, 10}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    SignalAtFirstByte line;
    TestMachine::Options options;
    options.com1_line = &line;
    TestMachine tm(options);
    console::ConsoleState state(tm.machine());
    console::BuildBcdTable(state.bcd_table);
    ASSERT_TRUE(tm.Run([&] { seriallink::LinkSetUp(tm.machine(), state.link, state.link_config); }).returned);
    line.host = &tm.host();
    bool returned = false;
    const auto r = tm.Run([&] {
      c.send(state);
      returned = true;
      tm.machine().Sync();  // the next boundary after the frame
    });
    EXPECT_TRUE(returned);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(line.bytes, c.frame);
    EXPECT_FALSE(state.link.is_open());
  }
}

}  // namespace
