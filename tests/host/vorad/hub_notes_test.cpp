// The hub's notes: a line for each change the console's panel would show,
// and none for a look that changed nothing.
#include "host/vorad/hub_notes.h"

#include <gtest/gtest.h>

namespace host {
namespace {

const PortLook kUp{.ready = true, .stalled = false, .lost = 0, .frequency_known = true};
const PortLook kAway{.ready = false, .stalled = false, .lost = 0, .frequency_known = true};
const PortLook kStalled{.ready = true, .stalled = true, .lost = 0, .frequency_known = true};

// Takes the look by value, so the shared constants stay as they are. The frequency counts as known
// unless a case says otherwise.
PortLook With(PortLook look, uint64_t lost, bool known = true) {
  look.lost = lost;
  look.frequency_known = known;
  return look;
}

// PortNotes compares two looks, and a missing `before` is the first look of a run: a port that is
// up then gives no note, but one that is away or a rig on an unknown frequency does. The lost
// count is a running total, so 0 to 2 reads "2 commands lost (2 in all)", and 2 to 2 says nothing.
// Going from stalled to away, or the other way, gives just the new state without a "port back"
// between. When both change, the port's state comes before the loss.
TEST(HubNotes, ALineForEachChangeOfThePort) {
  struct {
    const char* what;
    std::optional<PortLook> before;
    PortLook now;
    std::vector<std::string> notes;
  } cases[] = {
      {"a start on a known rig", std::nullopt, kUp, {}},
      {"a start on an unknown rig",
       std::nullopt,
       With(kUp, 0, false),
       {"COM1 x: the rig's frequency is unknown until a command sets it (its switches: --rig)"}},
      {"a start with the port away", std::nullopt, kAway, {"COM1 x: port away: what is sent meanwhile is lost"}},
      {"nothing changed", kUp, kUp, {}},
      {"away", kUp, kAway, {"COM1 x: port away: what is sent meanwhile is lost"}},
      {"still away, two lost", kAway, With(kAway, 2), {"COM1 x: 2 commands lost (2 in all)"}},
      {"back", With(kAway, 2), With(kUp, 2), {"COM1 x: port back"}},
      {"stalled", kUp, kStalled, {"COM1 x: port stalled: it takes nothing, and what is sent waits"}},
      {"stalled, then away", kStalled, kAway, {"COM1 x: port away: what is sent meanwhile is lost"}},
      {"away, then stalled", kAway, kStalled, {"COM1 x: port stalled: it takes nothing, and what is sent waits"}},
      {"back from a stall, one lost", kStalled, With(kUp, 1), {"COM1 x: port back", "COM1 x: 1 command lost (1 in all)"}},
      {"unknown again",
       kUp,
       With(kUp, 0, false),
       {"COM1 x: the rig's frequency is unknown until a command sets it (its switches: --rig)"}},
      {"known again", With(kUp, 0, false), kUp, {"COM1 x: the rig's frequency is known again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PortNotes("COM1 x", c.before, c.now), c.notes);
  }
}

TEST(HubNotes, ClientsConnectedAndGone) {
  // The counts are those before and after. The note tells the difference first and the new total
  // in brackets: from 1 to 3 is 2 clients connected, 3 in all. Equal counts give no note.
  EXPECT_EQ(ClientNote("127.0.0.1:4532", 0, 0), "");
  EXPECT_EQ(ClientNote("127.0.0.1:4532", 0, 1), "--rigctld on 127.0.0.1:4532: a client connected (1 connected)");
  EXPECT_EQ(ClientNote("127.0.0.1:4532", 1, 3), "--rigctld on 127.0.0.1:4532: 2 clients connected (3 connected)");
  EXPECT_EQ(ClientNote("127.0.0.1:4532", 3, 2), "--rigctld on 127.0.0.1:4532: a client gone (2 connected)");
}

}  // namespace
}  // namespace host
