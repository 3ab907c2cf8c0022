// The console beside other programs: a frequency another program gave the
// rig becomes the working frequency before the next key, and a memory load
// tells the line which commands belong together.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console_session.h"
#include "pc/host_interface.h"

namespace {

using consoletest::ConsoleSession;
using consoletest::FrequencyBytes;
using testsupport::kMs;
using testsupport::kSecond;
namespace keys = testsupport::keys;

// What the line would tell: a count of others' changes and the rig's
// frequency; the groups begun and ended, with how many bytes had gone out.
class FakeRigView : public pc::RigView {
 public:
  uint64_t OthersChangeCount() const override { return changes; }
  std::optional<uint32_t> OperatingFrequency() const override { return frequency; }
  std::optional<uint32_t> FrequencyToFollow() const override { return frequency; }
  void BeginGroup() override { marks.push_back({true, sent ? sent() : 0}); }
  void EndGroup() override { marks.push_back({false, sent ? sent() : 0}); }

  void OtherProgramSets(std::optional<uint32_t> tens_of_hz) {
    frequency = tens_of_hz;
    ++changes;
  }

  struct Mark {
    bool begin;
    size_t bytes_sent;
  };
  uint64_t changes = 0;
  std::optional<uint32_t> frequency;
  std::vector<Mark> marks;
  std::function<size_t()> sent;
};

testsupport::TestMachine::Options WithView(FakeRigView& view) {
  testsupport::TestMachine::Options o;
  o.com1_rig_view = &view;
  return o;
}

std::string TunedDisplay(const ConsoleSession& s) { return s.tm.Row(4).substr(28, 9); }

std::vector<uint8_t> LastFrame(const std::vector<uint8_t>& sent) {
  if (sent.size() < 7) return {};
  return {sent.end() - 7, sent.end()};
}

struct FollowCase {
  const char* name;
  bool typed_first;                    // 14.2 entered before the program's change
  std::optional<uint32_t> rig;         // what the program left the rig at
  std::vector<pc::KeyStroke> keys;     // after the change
  const char* last_sent;               // FrequencyDigits of the last frame
  const char* shown;                   // the tuned display afterwards
};
void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class FollowTheRig : public ::testing::TestWithParam<FollowCase> {};

TEST_P(FollowTheRig, NextKeyGoesOnFromWhereTheRigIs) {
  const FollowCase& c = GetParam();
  FakeRigView view;
  ConsoleSession s(WithView(view));
  s.PageOn();
  if (c.typed_first) {
    s.Type("8");
    s.Key(keys::Enter());
  }
  s.time += 500 * kMs;
  s.tm.host().At(s.time, [&] { view.OtherProgramSets(c.rig); });
  if (!c.typed_first) s.Type("8");
  for (const pc::KeyStroke& k : c.keys) s.Key(k);
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(LastFrame(s.Sent()), FrequencyBytes(c.last_sent));
  EXPECT_EQ(TunedDisplay(s), c.shown);
  // No prompt was needed to get there.
  if (!c.typed_first) {
    EXPECT_EQ(s.tm.Row(4).substr(6, 8), "14.22000");
  }
}

INSTANTIATE_TEST_SUITE_P(
    OtherProgram, FollowTheRig,
    ::testing::Values(
        FollowCase{"TenHertzUpFromTheRig", true, 705000u, {keys::Char('n')}, "00705001", " 7.05001 "},
        FollowCase{"ShownWhileWaiting", true, 705000u, {}, "01420000", " 7.05    "},
        FollowCase{"AnyOtherKeyResendsTheRigsValue", true, 705000u, {keys::Char('q')}, "00705000",
                   " 7.05    "},
        FollowCase{"UnknownFrequencyLeavesTheConsoles", true, std::nullopt, {keys::Char('n')}, "01420001",
                   " 14.20001"},
        FollowCase{"ASetRigIsAFrequencySet", false, 1407400u, {keys::Char('n')}, "01407401", " 14.07401"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FollowTheRig, OwnChangesAreNotFollowedTwice) {
  FakeRigView view;
  ConsoleSession s(WithView(view));
  s.PageOn();
  s.Type("8");
  s.Key(keys::Enter());
  s.time += 300 * kMs;
  s.tm.host().At(s.time, [&] { view.OtherProgramSets(705000u); });
  // The rig moves on by the console's own keys; the line reports nothing
  // new, so the console keeps counting from its own steps.
  s.time += 300 * kMs;
  s.tm.host().At(s.time, [&] { view.frequency = 123456u; });
  s.Type("nn");
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(LastFrame(s.Sent()), FrequencyBytes("00705002"));
}

// The line knows only what has left the console's driver. While the
// entry's frequency is still in the driver, a change the line reports is
// older than it and is not followed; once it has left and the line says the
// change still stands, it is.
TEST(FollowTheRig, NothingIsFollowedWhileTheConsolesOwnBytesAreInItsDriver) {
  FakeRigView view;
  testsupport::TestMachine::Options o = WithView(view);
  o.com_min_gap = 100 * kMs;  // a UART that takes a byte a tenth of a second
  ConsoleSession s(o);
  s.PageOn();
  s.Type("8");
  s.Key(keys::Enter());
  const int64_t enter = s.time;
  std::string in_driver, after;
  s.tm.host().At(enter + 50 * kMs, [&] { view.OtherProgramSets(705000u); });
  s.tm.host().At(enter + 400 * kMs, [&] { in_driver = TunedDisplay(s); });
  s.tm.host().At(enter + 1500 * kMs, [&] { after = TunedDisplay(s); });
  s.time = enter + 2 * kSecond;
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_NE(in_driver, " 7.05    ");
  EXPECT_EQ(after, " 7.05    ");
}

TEST(RigCommandGroup, LoadIsOneGroupAroundAllItsCommands) {
  FakeRigView view;
  ConsoleSession s(WithView(view));
  view.sent = [&] { return s.tm.com1().bytes().size(); };
  s.tm.WriteFile("AB.MEM", "01420000       14.20000 one\r\n00710000        7.10000 two\r\n");
  s.PageOn();
  s.Type("]");
  s.Key(keys::Enter());
  ASSERT_TRUE(s.Run(15 * kSecond).exhausted);
  ASSERT_EQ(view.marks.size(), 2u);
  EXPECT_TRUE(view.marks[0].begin);
  EXPECT_EQ(view.marks[0].bytes_sent, 0u);
  EXPECT_FALSE(view.marks[1].begin);
  // Two channels of five commands each, all on the wire by the group's end.
  EXPECT_EQ(view.marks[1].bytes_sent, 2u * 5u * 7u);
  EXPECT_EQ(s.Sent().size(), 2u * 5u * 7u);
}

}  // namespace
