// Whose turn it is on a free line: the console's next command or another
// program's request, taking turns, a request's blocks together, and the
// console's groups unsplit.
#include "host/line/turns.h"

#include <gtest/gtest.h>

#include <optional>

namespace host {
namespace {

using Turn = Turns::Turn;
using Stage = Turns::Stage;

enum class Last { Nothing, Console, Request };  // what the line sent last

TEST(TurnsTest, NextTakesTurnsKeepsARequestTogetherAndAGroupWhole) {
  const struct Case {
    const char* what;
    int before_group;  // requests waiting when the console's group began
    bool group;        // a group of the console's began
    int after_group;   // requests that came after it began
    std::optional<Stage> front;  // how far the front request has got
    Last last;
    bool console_waiting, console_in_group, group_busy;
    Turn expected;
  } cases[] = {
      {"nothing waits", 0, false, 0, {}, Last::Nothing, false, false, false, Turn::None},
      {"only the console", 0, false, 0, {}, Last::Request, true, false, false, Turn::Console},
      {"only a request", 0, false, 1, {}, Last::Console, false, false, false, Turn::Request},
      {"both, the console first at the start", 0, false, 1, {}, Last::Nothing, true, false, false, Turn::Console},
      {"both, after a console command: the request", 0, false, 1, {}, Last::Console, true, false, false,
       Turn::Request},
      {"both, after a request: the console", 0, false, 2, {}, Last::Request, true, false, false, Turn::Console},
      {"a request's next block goes before the console's", 0, false, 1, Stage::Next, Last::Request, true, false,
       false, Turn::Request},
      {"a request's block on the wire: nothing until it is read", 0, false, 1, Stage::OnWire, Last::Console, true,
       false, false, Turn::None},
      {"a request that came during a group waits for its end", 0, true, 1, {}, Last::Console, true, true, true,
       Turn::Console},
      {"... even with nothing of the console's waiting", 0, true, 1, {}, Last::Console, false, false, true,
       Turn::None},
      {"... and goes once the group is over", 0, true, 1, {}, Last::Console, false, false, false, Turn::Request},
      {"a request from before the group goes before its commands", 1, true, 0, {}, Last::Request, true, true, true,
       Turn::Request},
      {"the console outside the group takes turns with it", 1, true, 0, {}, Last::Request, true, false, true,
       Turn::Console},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Turns turns(8);
    for (int i = 0; i < c.before_group; ++i) ASSERT_NE(turns.Submit({}), 0u);
    if (c.group) turns.BeginGroup(false);
    for (int i = 0; i < c.after_group; ++i) ASSERT_NE(turns.Submit({}), 0u);
    if (c.front) turns.front().stage = *c.front;
    if (c.last == Last::Console) turns.ConsoleSent();
    if (c.last == Last::Request) turns.RequestSent();
    EXPECT_EQ(turns.Next(c.console_waiting, c.console_in_group, c.group_busy), c.expected);
  }
}

TEST(TurnsTest, NoMoreRequestsWaitThanAllowed) {
  Turns turns(2);
  EXPECT_NE(turns.Submit({}), 0u);
  EXPECT_NE(turns.Submit({}), 0u);
  EXPECT_EQ(turns.Submit({}), 0u);
}

}  // namespace
}  // namespace host
