#include "host/rigctld/rigctld_protocol.h"
#include "host/rigctld/rigctld_commands.h"
#include "host/rigctld/rigctld_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/rigctld/rigctld_hamlib_connect.h"
#include "host/rigctld/rigctld_model_rig.h"
#include "pc/host_interface.h"

namespace host::rigctld {
namespace {

using rigsim::Mode;
using rigsim::RigState;
using rigsim::Vfo;
using testsupport::ModelRig;

TEST(RigctldParse, Lines) {
  struct {
    const char* line;
    // name, args joined by '/', separator, error per command
    std::vector<std::tuple<std::string, std::string, char, Status>> commands;
  } cases[] = {
      {"f", {{"get_freq", "", 0, Status::Ok}}},
      {"F 14074000", {{"set_freq", "14074000", 0, Status::Ok}}},
      {"\\set_freq 14074000.000000\r", {{"set_freq", "14074000.000000", 0, Status::Ok}}},
      {"  S\t1   VFOB ", {{"set_split_vfo", "1/VFOB", 0, Status::Ok}}},
      {"+f", {{"get_freq", "", '\n', Status::Ok}}},
      {";\\get_vfo", {{"get_vfo", "", ';', Status::Ok}}},
      {"|U LOCK 1", {{"set_func", "LOCK/1", '|', Status::Ok}}},
      {",s", {{"get_split_vfo", "", ',', Status::Ok}}},
      {"F 7000000 f v", {{"set_freq", "7000000", 0, Status::Ok}, {"get_freq", "", 0, Status::Ok},
                         {"get_vfo", "", 0, Status::Ok}}},
      // Something unknown ends the line: what follows is not read.
      {"f @ f", {{"get_freq", "", 0, Status::Ok}, {"@", "", 0, Status::NotImplemented}}},
      {"\\frobnicate", {{"\\frobnicate", "", 0, Status::NotImplemented}}},
      // Short commands are one character each, as Hamlib's server reads them.
      {"fv", {{"get_freq", "", 0, Status::Ok}, {"get_vfo", "", 0, Status::Ok}}},
      {"f;v", {{"get_freq", "", 0, Status::Ok}, {"get_vfo", "", ';', Status::Ok}}},
      {"+fv", {{"get_freq", "", '\n', Status::Ok}, {"get_vfo", "", 0, Status::Ok}}},
      {"F14074000", {{"set_freq", "14074000", 0, Status::Ok}}},
      {"\\get_freqv", {{"\\get_freqv", "", 0, Status::NotImplemented}}},
      {"+ f", {{"get_freq", "", 0, Status::Ok}}},  // a prefix with nothing behind it
      {"\\get_lock_mode", {{"get_lock_mode", "", 0, Status::Ok}}},
      {"F", {{"set_freq", "", 0, Status::InvalidParameter}}},
      {"U LOCK", {{"set_func", "LOCK", 0, Status::InvalidParameter}}},
      {"T 1 f", {{"set_ptt", "1", 0, Status::Ok}, {"get_freq", "", 0, Status::Ok}}},
      {"b CQ CQ DE", {{"send_morse", "CQ/CQ/DE", 0, Status::Ok}}},
      {"\\dump_state", {{"dump_state", "", 0, Status::Ok}}},
      {"# a comment f", {}},
      {"", {}},
      {" \r", {}},
  };
  for (const auto& c : cases) {
    const auto got = ParseLine(c.line);
    ASSERT_EQ(got.size(), c.commands.size()) << c.line;
    for (const auto& g : got) EXPECT_FALSE(g.vfo) << c.line;
    for (size_t i = 0; i < got.size(); ++i) {
      std::string args;
      for (const auto& a : got[i].args) args += (args.empty() ? "" : "/") + a;
      EXPECT_EQ(got[i].name, std::get<0>(c.commands[i])) << c.line;
      EXPECT_EQ(args, std::get<1>(c.commands[i])) << c.line;
      EXPECT_EQ(got[i].separator, std::get<2>(c.commands[i])) << c.line;
      EXPECT_EQ(got[i].error, std::get<3>(c.commands[i])) << c.line;
    }
  }
}

// A word after a command that names a VFO is its VFO argument, as Hamlib's
// VFO mode sends it; anything else is the command's own argument.
TEST(RigctldParse, VfoArguments) {
  struct {
    const char* line;
    const char* vfo;  // nullptr: none
    const char* args;
  } cases[] = {
      {"f VFOB", "VFOB", ""},
      {"F VFOB 14100000", "VFOB", "14100000"},
      {"F 14100000", nullptr, "14100000"},
      {"S VFOA 1 VFOB", "VFOA", "1/VFOB"},
      {"S 1 VFOB", nullptr, "1/VFOB"},
      {"u Main LOCK", "Main", "LOCK"},
      {"e  VFOA", "VFOA", ""},
      {"G currVFO TOGGLE", "currVFO", "TOGGLE"},
      {"V VFOB", nullptr, "VFOB"},  // the selection is its argument
      {"f VFOC", "VFOC", ""},       // a VFO, if not this rig's
      {"\\get_powerstat", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto got = ParseLine(c.line);
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].error, Status::Ok) << c.line;
    EXPECT_EQ(got[0].vfo.has_value(), c.vfo != nullptr) << c.line;
    if (c.vfo && got[0].vfo) {
      EXPECT_EQ(*got[0].vfo, c.vfo) << c.line;
    }
    std::string args;
    for (const auto& a : got[0].args) args += (args.empty() ? "" : "/") + a;
    EXPECT_EQ(args, c.args) << c.line;
  }
}

TEST(RigctldParse, FrequenciesRoundToTheRigsTenHertzAndStayInItsRange) {
  struct {
    const char* text;
    std::optional<uint32_t> tens;
  } cases[] = {
      {"14074000", 1407400},   {"14074000.000000", 1407400}, {"14074004", 1407400},
      {"14074005", 1407401},   {"14074006.7", 1407401},      {"7e6", 700000},
      {"500000", 50000},       {"499995", 50000},            {"499994", std::nullopt},
      {"29999990", 2999999},   {"29999994.9", 2999999},      {"29999995", std::nullopt},
      {"30000000", std::nullopt}, {"0", std::nullopt},       {"-14074000", std::nullopt},
      {"abc", std::nullopt},   {"14074000x", std::nullopt},  {"", std::nullopt},
      {"nan", std::nullopt},   {"inf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFrequency(c.text), c.tens) << c.text;
}

TEST(RigctldReplies, PlainAndExtendedForms) {
  auto one = [](const char* line) { return ParseLine(line).at(0); };
  Reply freq;
  freq.values = {{"Frequency", "14074000"}};
  Reply split;
  split.values = {{"Split", "1"}, {"TX VFO", "VFOB"}};
  const Reply ok;
  Reply na;
  na.status = Status::NotAvailable;
  struct {
    const char* line;
    const Reply& reply;
    const char* text;
  } cases[] = {
      {"f", freq, "14074000\n"},
      {"+f", freq, "get_freq:\nFrequency: 14074000\nRPRT 0\n"},
      {";f", freq, "get_freq:;Frequency: 14074000;RPRT 0\n"},
      {"s", split, "1\nVFOB\n"},
      {"+s", split, "get_split_vfo:\nSplit: 1\nTX VFO: VFOB\nRPRT 0\n"},
      {"|s", split, "get_split_vfo:|Split: 1|TX VFO: VFOB|RPRT 0\n"},
      {"F 7000000", ok, "RPRT 0\n"},
      {"+F 7000000", ok, "set_freq: 7000000\nRPRT 0\n"},
      {",S 1 VFOB", ok, "set_split_vfo: 1 VFOB,RPRT 0\n"},
      {"t", na, "RPRT -11\n"},
      {"+t", na, "get_ptt:\nRPRT -11\n"},
      {"+T 1", na, "set_ptt: 1\nRPRT -11\n"},
      {"f", na, "RPRT -11\n"},  // an error drops the values
      {"+f VFOB", freq, "get_freq: VFOB\nFrequency: 14074000\nRPRT 0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatReply(one(c.line), c.reply), c.text) << c.line;
}

TEST(RigctldReplies, DumpStateHasTheRigsRangesAndEndsInDone) {
  const std::string d = DumpStateText();
  EXPECT_EQ(d.rfind("1\n2\n0\n500000.000000 29999990.000000 ", 0), 0u) << d;
  EXPECT_NE(d.find("\n14000000.000000 14350000.000000 0x2f -1 100000 "), std::string::npos) << d;
  EXPECT_NE(d.find("\nvfo_ops=0x118c\n"), std::string::npos) << d;
  EXPECT_NE(d.find("\n0x1010000\n0x1010000\n"), std::string::npos) << d;  // LOCK and RIT
  EXPECT_TRUE(d.ends_with("\ndone\n"));
  // Only in VFO mode, where a frequency set carries its VFO, may the client
  // read and set VFO B without selecting it.
  EXPECT_NE(d.find("\ntargetable_vfo=0x0\n"), std::string::npos) << d;
  EXPECT_NE(DumpStateText({.vfo_arguments = true}).find("\ntargetable_vfo=0x1\n"), std::string::npos);
}

// One client's session against the simulated rig, with its output, on a
// clock of its own.
struct SessionBench {
  explicit SessionBench(RigState start = {}, ServeMode mode = {}) {
    rig.SetState(start);
    session = std::make_unique<Session>(rig, "rigctld test", [this](std::string_view b) { out += b; }, mode);
  }
  // Feeds a line, carries out every request and runs what waited behind;
  // a selection held is let go when its hold runs out.
  std::string Run(const char* line) {
    out.clear();
    session->FeedLine(line, now);
    Settle();
    return out;
  }
  // Until nothing more happens: requests carried out, holds run out.
  void Settle() {
    for (int i = 0; i < 16 && !session->Idle(); ++i) {
      rig.RunAll();
      session->Resume(now);
      if (session->NextDeadline() != pc::kNever) {
        now = std::max(now, session->NextDeadline());
        session->Service(now);
      }
    }
  }
  ModelRig rig;
  std::string out;
  int64_t now = 1'000'000'000;
  std::unique_ptr<Session> session;
};

RigState Memory() {
  RigState s;
  s.mode = Mode::Memory;
  s.channel = 3;
  s.memory[3] = 1'001'000;
  return s;
}
RigState OnB() {
  RigState s;
  s.active = Vfo::B;
  return s;
}
RigState SplitLockClar() {
  RigState s;
  s.split = s.lock = s.clarifier = true;
  return s;
}
RigState AtTop() {
  RigState s;
  s.vfo[0] = rigsim::kHighestFrequency;
  return s;
}
// A real rig of which nothing is known.
RigState Unknown() { return rigsim::StartOfRealRig({}); }
// A real rig whose operator stated VFO mode on A, split, lock and clarifier
// off, and to which 14.074 MHz was sent on A.
RigState Stated() { return testsupport::StatedRigOnA(); }

constexpr RigBlock Op(uint8_t opcode) { return {0, 0, 0, 0, opcode}; }

TEST(RigctldSession, SetCommandsSendWhatTheTrackedStateNeeds) {
  struct {
    RigState start;
    const char* line;
    std::vector<RigBlock> blocks;
    const char* reply;
  } cases[] = {
      {{}, "F 14074000", {{0x00, 0x74, 0x40, 0x01, 0x0A}}, "RPRT 0\n"},
      {{}, "F 14074004", {{0x00, 0x74, 0x40, 0x01, 0x0A}}, "RPRT 0\n"},
      {{}, "F 30000000", {}, "RPRT -1\n"},
      {{}, "F fast", {}, "RPRT -1\n"},
      {Memory(), "F 7000000", {}, "RPRT -9\n"},  // the rig ignores 0A in memory mode
      {{}, "V VFOB", {Op(0x05)}, "RPRT 0\n"},
      {OnB(), "V VFOB", {}, "RPRT 0\n"},
      {Memory(), "V VFOB", {Op(0x02), Op(0x05)}, "RPRT 0\n"},
      {Memory(), "V VFOA", {Op(0x02)}, "RPRT 0\n"},
      {{}, "V MEM", {Op(0x02)}, "RPRT 0\n"},
      {Memory(), "V MEM", {}, "RPRT 0\n"},
      {Memory(), "V VFO", {Op(0x02)}, "RPRT 0\n"},
      {{}, "V currVFO", {}, "RPRT 0\n"},
      {{}, "V VFOC", {}, "RPRT -16\n"},
      {{}, "S 1 VFOB", {Op(0x01)}, "RPRT 0\n"},
      {SplitLockClar(), "S 1 VFOB", {}, "RPRT 0\n"},
      {{}, "S 1 VFOA", {}, "RPRT -16\n"},  // the rig transmits on the VFO it is not on
      {OnB(), "S 1 VFOA", {Op(0x01)}, "RPRT 0\n"},
      {SplitLockClar(), "S 0 VFOA", {Op(0x01)}, "RPRT 0\n"},
      {{}, "S 0 VFOA", {}, "RPRT 0\n"},
      {{}, "S on VFOB", {}, "RPRT -1\n"},
      {{}, "U LOCK 1", {Op(0x04)}, "RPRT 0\n"},
      {SplitLockClar(), "U LOCK 1", {}, "RPRT 0\n"},
      {SplitLockClar(), "U LOCK 0", {Op(0x04)}, "RPRT 0\n"},
      {{}, "U RIT 1", {Op(0x09)}, "RPRT 0\n"},
      {SplitLockClar(), "U RIT 0", {Op(0x09)}, "RPRT 0\n"},
      {{}, "U LOCK yes", {}, "RPRT -1\n"},
      {{}, "U NB 1", {}, "RPRT -11\n"},
      {{}, "G TOGGLE", {Op(0x05)}, "RPRT 0\n"},
      {{}, "G FROM_VFO", {Op(0x03)}, "RPRT 0\n"},
      {{}, "G TO_VFO", {Op(0x06)}, "RPRT 0\n"},
      {{}, "G BAND_UP", {Op(0x07)}, "RPRT 0\n"},
      {{}, "G BAND_DOWN", {Op(0x08)}, "RPRT 0\n"},
      {AtTop(), "G BAND_UP", {Op(0x07)}, "RPRT -9\n"},  // at the range end the rig does nothing
      {{}, "G XCHG", {}, "RPRT -11\n"},
      {{}, "G CPY", {}, "RPRT -11\n"},
      {{}, "+V VFOB", {Op(0x05)}, "set_vfo: VFOB\nRPRT 0\n"},
      {{}, "M USB 2400", {}, "RPRT -11\n"},
      {{}, "T 1", {}, "RPRT -11\n"},
      {{}, "J 100", {}, "RPRT -11\n"},
      {{}, "L RFPOWER 0.5", {}, "RPRT -11\n"},
      {{}, "E 3", {}, "RPRT -11\n"},
      {{}, "\\set_powerstat 0", {}, "RPRT -11\n"},
      {{}, "\\halt", {}, "RPRT -11\n"},
      // On the VFO that is not active: there, set, and back; as few blocks
      // as the rig needs.
      {{}, "F VFOB 14100000", {Op(0x05), {0x00, 0x00, 0x41, 0x01, 0x0A}, Op(0x05)}, "RPRT 0\n"},
      {{}, "F VFOA 14100000", {{0x00, 0x00, 0x41, 0x01, 0x0A}}, "RPRT 0\n"},
      {{}, "F currVFO 14100000", {{0x00, 0x00, 0x41, 0x01, 0x0A}}, "RPRT 0\n"},
      {Memory(), "F VFOA 14100000", {Op(0x02), {0x00, 0x00, 0x41, 0x01, 0x0A}, Op(0x02)}, "RPRT 0\n"},
      {Memory(), "F VFOB 14100000",
       {Op(0x02), Op(0x05), {0x00, 0x00, 0x41, 0x01, 0x0A}, Op(0x05), Op(0x02)}, "RPRT 0\n"},
      {{}, "F MEM 14100000", {}, "RPRT -9\n"},
      {{}, "F VFOC 14100000", {}, "RPRT -16\n"},
      {{}, "G VFOB BAND_UP", {Op(0x05), Op(0x07), Op(0x05)}, "RPRT 0\n"},
      {{}, "U VFOB LOCK 1", {Op(0x04)}, "RPRT 0\n"},  // the lock is the rig's, not a VFO's
      {{}, "S VFOA 1 VFOB", {Op(0x01)}, "RPRT 0\n"},
      // What is not known is not toggled: a press could turn it either way.
      {Unknown(), "U LOCK 0", {}, "RPRT -9\n"},
      {Unknown(), "U RIT 1", {}, "RPRT -9\n"},
      {Unknown(), "S 0 VFOA", {}, "RPRT -9\n"},
      {Unknown(), "S 1 VFOB", {}, "RPRT -9\n"},
      {Unknown(), "V VFOB", {}, "RPRT -9\n"},
      {Unknown(), "V MEM", {}, "RPRT -9\n"},
      {Unknown(), "F VFOB 14100000", {}, "RPRT -9\n"},
      {Unknown(), "G VFOB BAND_UP", {}, "RPRT -9\n"},
      // A press asked for as a press goes out, and a frequency is taken as
      // meant: what comes of them is what the tracked rig follows.
      {Unknown(), "F 14074000", {{0x00, 0x74, 0x40, 0x01, 0x0A}}, "RPRT 0\n"},
      {Unknown(), "G TOGGLE", {Op(0x05)}, "RPRT 0\n"},
      {Unknown(), "G BAND_UP", {Op(0x07)}, "RPRT 0\n"},
      // Stated switches are toggled from the statement.
      {Stated(), "U LOCK 1", {Op(0x04)}, "RPRT 0\n"},
      {Stated(), "U LOCK 0", {}, "RPRT 0\n"},
      {Stated(), "S 1 VFOB", {Op(0x01)}, "RPRT 0\n"},
      {Stated(), "V VFOB", {Op(0x05)}, "RPRT 0\n"},
      {Stated(), "F VFOB 7000000", {Op(0x05), {0x00, 0x00, 0x70, 0x00, 0x0A}, Op(0x05)}, "RPRT 0\n"},
      // The split transmit frequency: on the VFO that is not active, there
      // and back; nothing when it is known to be there; refused where the
      // rig would ignore it or nobody can tell which VFO transmits.
      {{}, "I 14075500", {Op(0x05), {0x50, 0x75, 0x40, 0x01, 0x0A}, Op(0x05)}, "RPRT 0\n"},
      {OnB(), "I 7050000", {Op(0x05), {0x00, 0x50, 0x70, 0x00, 0x0A}, Op(0x05)}, "RPRT 0\n"},
      {{}, "I 14000000", {}, "RPRT 0\n"},
      {{}, "+I 14000004", {}, "set_split_freq: 14000004\nRPRT 0\n"},
      {Stated(), "I 14075500", {Op(0x05), {0x50, 0x75, 0x40, 0x01, 0x0A}, Op(0x05)}, "RPRT 0\n"},
      {{}, "I currVFO 14075500", {Op(0x05), {0x50, 0x75, 0x40, 0x01, 0x0A}, Op(0x05)}, "RPRT 0\n"},
      {Memory(), "I 14075500", {}, "RPRT -9\n"},
      {Unknown(), "I 14075500", {}, "RPRT -9\n"},
      {{}, "I 40000000", {}, "RPRT -1\n"},
      {{}, "I VFOC 14075500", {}, "RPRT -16\n"},
      // Hamlib's client selects the transmit VFO around its split calls:
      // the selection taken back never goes out, nor moves the transmit VFO.
      {{}, "V VFOB I 14075500 V VFOA", {Op(0x05), {0x50, 0x75, 0x40, 0x01, 0x0A}, Op(0x05)}, "RPRT 0\nRPRT 0\nRPRT 0\n"},
      {{}, "V VFOB I 14000000 V VFOA", {}, "RPRT 0\nRPRT 0\nRPRT 0\n"},
      {{}, "V VFOB i V VFOA", {}, "RPRT 0\n14000000\nRPRT 0\n"},
      // A split mode, as Hamlib's server answers it for this rig.
      {{}, "X USB 2400", {}, "RPRT -4\n"},
      {{}, "+X USB 2400", {}, "set_split_mode: USB 2400\nRPRT -4\n"},
  };
  for (const auto& c : cases) {
    SessionBench b(c.start);
    EXPECT_EQ(b.Run(c.line), c.reply) << c.line;
    EXPECT_EQ(b.rig.blocks, c.blocks) << c.line;
  }
}

TEST(RigctldSession, GetCommandsAnswerFromTheTrackedState) {
  RigState split_on_b = OnB();
  split_on_b.split = true;
  split_on_b.vfo[1] = 1'407'400;
  RigState stated_on_b = Stated();
  stated_on_b.active = Vfo::B;
  struct {
    RigState state;
    const char* line;
    const char* reply;
  } cases[] = {
      {{}, "f", "7000000\n"},
      {split_on_b, "f", "14074000\n"},
      {Memory(), "f", "10010000\n"},  // the channel's frequency
      {{}, "v", "VFOA\n"},
      {OnB(), "v", "VFOB\n"},
      {Memory(), "v", "MEM\n"},
      {{}, "s", "0\nVFOA\n"},
      {split_on_b, "s", "1\nVFOA\n"},
      {SplitLockClar(), "+s", "get_split_vfo:\nSplit: 1\nTX VFO: VFOB\nRPRT 0\n"},
      {{}, "u LOCK", "0\n"},
      {SplitLockClar(), "u LOCK", "1\n"},
      {SplitLockClar(), "u RIT", "1\n"},
      {{}, "u NB", "RPRT -11\n"},
      {Memory(), "e", "3\n"},
      {{}, "\\chk_vfo", "0\n"},
      {{}, "m", "RPRT -11\n"},
      {{}, "j", "RPRT -11\n"},
      {{}, "t", "RPRT -11\n"},
      {{}, "l STRENGTH", "RPRT -11\n"},
      {{}, "\\get_powerstat", "RPRT -11\n"},
      {{}, "\\get_freq", "7000000\n"},
      {{}, "f v s", "7000000\nVFOA\n0\nVFOA\n"},
      {{}, "fv", "7000000\nVFOA\n"},
      {{}, "f;v", "7000000\nget_vfo:;VFO: VFOA;RPRT 0\n"},
      {{}, "@hello", "RPRT -4\n"},
      {{}, "F", "RPRT -1\n"},
      {{}, "q", "RPRT 0\n"},
      // Hamlib's server answers the lock mode with its value and a report.
      {{}, "\\get_lock_mode", "0\nRPRT 0\n"},
      {{}, "+\\get_lock_mode", "get_lock_mode:\nLocked: 0\nRPRT 0\n"},
      // With a VFO argument.
      {{}, "f VFOB", "14000000\n"},
      {{}, "f VFOA", "7000000\n"},
      {OnB(), "f VFOA", "7000000\n"},
      {{}, "f currVFO", "7000000\n"},
      {Memory(), "f MEM", "10010000\n"},
      {Memory(), "f VFOA", "7000000\n"},
      {{}, "f VFOC", "RPRT -16\n"},
      {{}, "s VFOA", "0\nVFOA\n"},
      {{}, "u VFOA LOCK", "0\n"},
      // A real rig: nothing that was never sent or stated.
      {Unknown(), "f", "RPRT -11\n"},
      {Unknown(), "f VFOA", "RPRT -11\n"},
      {Unknown(), "v", "RPRT -11\n"},
      {Unknown(), "s", "RPRT -11\n"},
      {Unknown(), "u LOCK", "RPRT -11\n"},
      {Unknown(), "u RIT", "RPRT -11\n"},
      {Unknown(), "e", "RPRT -11\n"},
      {Stated(), "f", "14074000\n"},
      {Stated(), "f VFOB", "RPRT -11\n"},  // never sent on B
      {Stated(), "v", "VFOA\n"},
      {Stated(), "s", "0\nVFOA\n"},
      {Stated(), "u LOCK", "0\n"},
      {Stated(), "e", "RPRT -11\n"},  // the channel was not stated
      {stated_on_b, "f", "RPRT -11\n"},
      // The split transmit frequency: the VFO that is not active.
      {{}, "i", "14000000\n"},
      {OnB(), "i", "7000000\n"},
      {{}, "+i", "get_split_freq:\nTX Frequency: 14000000\nRPRT 0\n"},
      {Memory(), "i", "RPRT -11\n"},
      {Unknown(), "i", "RPRT -11\n"},
      {Stated(), "i", "RPRT -11\n"},  // never sent on B
      {stated_on_b, "i", "14074000\n"},
      {{}, "x", "RPRT -4\n"},
  };
  for (const auto& c : cases) {
    SessionBench b(c.state);
    EXPECT_EQ(b.Run(c.line), c.reply) << c.line;
    EXPECT_TRUE(b.rig.blocks.empty()) << c.line;
  }
  SessionBench vfo_mode({}, {.vfo_arguments = true});
  EXPECT_EQ(vfo_mode.Run("\\chk_vfo"), "1\n");
}

// Hamlib's client at connect selects VFO B to read its frequency and goes
// back: answered from the tracked state at once, with no block for the rig.
TEST(RigctldSession, ReadingAtConnectCostsTheRigNothing) {
  for (const auto& c : testsupport::HamlibConnectSequences()) {
    SCOPED_TRACE(c.name);
    SessionBench b(c.start, c.mode);
    for (const auto& [line, reply] : c.exchange) {
      b.out.clear();
      b.session->FeedLine(line, b.now);
      b.now += 2'000'000;  // the client's turn-around
      EXPECT_EQ(b.out, reply) << line;
      EXPECT_TRUE(b.session->Ready()) << line;
    }
    b.Settle();
    EXPECT_TRUE(b.rig.blocks.empty());
    EXPECT_TRUE(b.session->Idle());
  }
}

TEST(RigctldSession, ASelectionThatStaysGoesOutPromptly) {
  {
    // When the hold runs out.
    SessionBench b;
    b.session->FeedLine("V VFOB", b.now);
    EXPECT_EQ(b.out, "RPRT 0\n");
    EXPECT_EQ(b.session->NextDeadline(), b.now + Session::kSelectionHold);
    b.session->Service(b.now + Session::kSelectionHold - 1);
    EXPECT_EQ(b.rig.waiting(), 0u);
    b.session->Service(b.now + Session::kSelectionHold);
    EXPECT_EQ(b.rig.waiting(), 1u);
    // Meanwhile the client reads what it selected.
    b.out.clear();
    b.session->FeedLine("v f", b.now);
    EXPECT_EQ(b.out, "VFOB\n14000000\n");
    b.rig.RunAll();
    EXPECT_EQ(b.rig.blocks, std::vector<RigBlock>{Op(0x05)});
    EXPECT_TRUE(b.session->Idle());
  }
  {
    // Before the client's next set, which then acts on VFO B.
    SessionBench b;
    EXPECT_EQ(b.Run("V VFOB F 14100000 v"), "RPRT 0\nRPRT 0\nVFOB\n");
    EXPECT_EQ(b.rig.blocks, (std::vector<RigBlock>{Op(0x05), {0x00, 0x00, 0x41, 0x01, 0x0A}}));
    EXPECT_EQ(b.rig.TrackedState().vfo[1], 1'410'000u);
  }
}

// A program that leaves within the hold (rigctl V MEM) only looked: its
// selection never reaches the rig, whether it quits or stops sending.
TEST(RigctldSession, ASelectionLeftWithinTheHoldMovesNothing) {
  for (const char* last : {"q", ""}) {
    SessionBench b;
    b.session->FeedLine("V MEM", b.now);
    if (*last)
      b.session->FeedLine(last, b.now);
    else
      b.session->EndOfInput(b.now);
    b.session->Service(b.now + Session::kSelectionHold);
    EXPECT_EQ(b.rig.waiting(), 0u) << last;
    EXPECT_EQ(b.rig.TrackedState().mode, Mode::Vfo) << last;
    EXPECT_TRUE(b.session->Idle()) << last;
  }
}

TEST(RigctldSession, TheRestOfTheLineWaitsForTheSetAndReadsItsResult) {
  SessionBench b;
  b.session->FeedLine("F 14074000 f +v", b.now);
  EXPECT_EQ(b.out, "");
  EXPECT_TRUE(b.session->InFlight());
  EXPECT_FALSE(b.session->Resume(b.now));  // nothing runs while the request is out
  b.rig.RunAll();
  EXPECT_EQ(b.out, "RPRT 0\n");
  EXPECT_FALSE(b.session->InFlight());
  EXPECT_FALSE(b.session->Ready());
  EXPECT_TRUE(b.session->Resume(b.now));
  EXPECT_EQ(b.out, "RPRT 0\n14074000\nget_vfo:\nVFO: VFOA\nRPRT 0\n");
  EXPECT_TRUE(b.session->Ready());
  EXPECT_EQ(b.rig.sources, std::vector<std::string>{"rigctld test"});
}

TEST(RigctldSession, ToggleIsDecidedWhenTheLineIsFree) {
  // The console locks the dial while the request waits: nothing is sent.
  SessionBench b;
  b.session->FeedLine("U LOCK 1", b.now);
  RigState s;
  s.lock = true;
  b.rig.SetState(s);
  b.rig.RunAll();
  EXPECT_EQ(b.out, "RPRT 0\n");
  EXPECT_TRUE(b.rig.blocks.empty());
}

TEST(RigctldSession, LineDownQueueFullConsoleGroupAndAnswersInsideSubmit) {
  {
    SessionBench b;
    b.rig.line_up = false;
    EXPECT_EQ(b.Run("F 14074000 f V VFOB V VFOA"), "RPRT -6\n7000000\nRPRT -6\nRPRT 0\n");
    EXPECT_EQ(b.rig.waiting(), 0u);
  }
  {
    SessionBench b;
    b.rig.max_queue = 0;
    EXPECT_EQ(b.Run("U LOCK 1 u LOCK"), "RPRT -14\n0\n");
  }
  {
    // The console loads memories: a set would land between its commands.
    SessionBench b;
    b.rig.group_open = true;
    EXPECT_EQ(b.Run("F 14074000 U LOCK 1 f u LOCK"), "RPRT -14\nRPRT -14\n7000000\n0\n");
    EXPECT_TRUE(b.rig.blocks.empty());
  }
  {
    SessionBench b;
    b.rig.run_at_once = true;
    b.session->FeedLine("U LOCK 1 u LOCK", b.now);
    EXPECT_FALSE(b.session->InFlight());
    b.session->Resume(b.now);
    EXPECT_EQ(b.out, "RPRT 0\n1\n");
  }
}

TEST(RigctldSession, AGoneClientsRequestIsCancelled) {
  SessionBench b;
  b.session->FeedLine("F 14074000", b.now);
  b.session.reset();
  ASSERT_EQ(b.rig.cancelled.size(), 1u);
  EXPECT_EQ(b.rig.waiting(), 0u);
  EXPECT_EQ(b.out, "");
}

TEST(RigctldSession, ASetThatNeverGetsThereStopsAfterItsBlocks) {
  // A rig that takes the blocks but whose state never changes.
  struct DeafRig : RigAccess {
    const RigState& TrackedState() const override { return state; }
    bool LineUp() const override { return true; }
    uint64_t Submit(RigRequest r) override {
      request = std::move(r);
      return 1;
    }
    void Cancel(uint64_t) override {}
    RigState state = Memory();
    RigRequest request;
  } rig;
  std::string out;
  Session session(rig, "test", [&](std::string_view b) { out += b; });
  session.FeedLine("U LOCK 1", 0);
  int blocks = 0;
  while (rig.request.next_block(rig.state)) ++blocks;
  rig.request.done(true, rig.state);
  EXPECT_EQ(blocks, Session::kMaxBlocks);
  EXPECT_EQ(out, "RPRT -9\n");
}

}  // namespace
}  // namespace host::rigctld
