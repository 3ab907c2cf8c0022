// A console with its link open on the test machine, for the features that work
// from channel files: the frames they put on the wire, told apart by opcode
// and timed in timer ticks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "pc/machine.h"
#include "pc/timer.h"
#include "rigsim/cat_protocol.h"
#include "screen/primitives.h"
#include "seriallink/serial_link.h"
#include "support/test_machine.h"

namespace channel_fixture {

inline constexpr uint8_t kSetFrequency = static_cast<uint8_t>(rigsim::Opcode::SetFrequency);

struct Frame {
  std::vector<uint8_t> bytes;
  int64_t time = 0;  // the first byte's start on the wire
  int64_t tick = 0;  // timer ticks since power-on at that moment

  uint8_t opcode() const { return bytes[rigsim::kOpcodeAt]; }
  // The FrequencyDigits a set-frequency frame carries (B4 B3 B2 B1 on the
  // wire, least significant pair first).
  std::string Digits() const {
    std::string digits;
    for (int at = 3; at >= 0; --at) {
      const uint8_t b = bytes[static_cast<size_t>(at)];
      digits.push_back(static_cast<char>('0' + (b >> 4)));
      digits.push_back(static_cast<char>('0' + (b & 15)));
    }
    return digits;
  }
};

// Ticks the timer has counted by `time`, as the machine counts them.
inline int64_t TickAt(int64_t time) {
  return static_cast<int64_t>(static_cast<pc::Int128>(time) * pc::Timer::kInputHz /
                              (pc::Timer::kDivisor * 1000000000LL));
}

// A line of a channel file: digits in columns 1-8, frequency text from
// column 16 with its point in column 18, the description from column 25.
inline std::string ChannelLine(const std::string& digits, const std::string& text,
                               const std::string& description) {
  return digits + std::string(7, ' ') + text + " " + description;
}

class Fixture {
 public:
  // `files`: the current directory, shared with another console; nullptr
  // for one of the fixture's own.
  explicit Fixture(pc::FileSystem* files = nullptr) : tm(WithFiles(files)) {
    console::BuildBcdTable(state.bcd_table);
    seriallink::LinkSetUp(tm.machine(), state.link, state.link_config);
    tm.com1().Clear();
  }

  pc::Machine& m() { return tm.machine(); }

  // Every complete frame on the wire so far.
  std::vector<Frame> Frames() {
    std::vector<Frame> frames;
    const auto& bytes = tm.com1().bytes();
    for (size_t at = 0; at + 7 <= bytes.size(); at += 7) {
      Frame f;
      for (size_t k = 0; k < 7; ++k) f.bytes.push_back(bytes[at + k].value);
      f.time = bytes[at].time;
      f.tick = TickAt(f.time);
      frames.push_back(f);
    }
    return frames;
  }

  // Fills rows 1-25 with a pattern that shows what was put back and what not.
  void FillScreen() {
    for (int row = 1; row <= 25; ++row) {
      std::string text;
      for (int c = 0; c < 80; ++c) text.push_back(static_cast<char>('A' + (row + c) % 26));
      screen::PutText(m(), text, row, 1, static_cast<uint8_t>(0x1E), 0);
    }
  }
  // The text of columns `from` to `to` of a row of page 0.
  std::string Cells(int row, int from, int to) const {
    return tm.Row(row).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
  }

  testsupport::TestMachine tm;
  console::ConsoleState state{tm.machine()};

 private:
  static testsupport::TestMachine::Options WithFiles(pc::FileSystem* files) {
    testsupport::TestMachine::Options options;
    options.files = files;
    return options;
  }
};

}  // namespace channel_fixture
