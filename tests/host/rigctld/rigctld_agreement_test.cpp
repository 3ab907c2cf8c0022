// What each program is told against what the rig got, on the virtual
// clock: several clients' sessions on the real line to the rig, each line
// sent at its time, with a port that may stop taking bytes for a while, and
// a rig at the far end of the port that reads only what really left it.
// Each row gives what the clients send and when, and what each is told and
// what the rig holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/line/rig_line.h"
#include "host/rigctld/rigctld_hamlib_connect.h"
#include "host/rigctld/rigctld_model_rig.h"
#include "host/rigctld/rigctld_session.h"
#include "support/test_machine.h"

namespace host::rigctld {
namespace {

using rigsim::Mode;
using rigsim::RigState;
using rigsim::Vfo;
using testsupport::kMs;
using testsupport::kRigCharacter;
using testsupport::kSecond;

// The port to the rig. While stopped it keeps what it is given (as a
// serial device whose peer holds the line with flow control); otherwise
// each byte reaches the rig one character after it started.
class Port : public ComBackend {
 public:
  explicit Port(rigsim::Ft757Model& rig) : rig_(rig) {}

  void Transmit(uint8_t byte, int64_t time) override {
    held_.push_back(byte);
    Move(std::max(time, now_));
  }
  size_t Backlog() const override { return held_.size(); }
  bool TakeBack() override {
    if (!can_take_back) return false;
    held_.clear();
    return true;
  }

  // The port as it is at `now`: bytes leave while it is not stopped.
  void AdvanceTo(int64_t now) {
    now_ = std::max(now_, now);
    Move(now_);
  }
  bool Stopped(int64_t t) const { return t >= stop_from && t < stop_until; }

  int64_t stop_from = pc::kNever;
  int64_t stop_until = pc::kNever;
  bool can_take_back = false;  // a serial device's queue; a connection's is not
  std::vector<uint8_t> wire;  // what left for the rig

 private:
  void Move(int64_t now) {
    while (!held_.empty()) {
      int64_t start = std::max(free_at_, now_);
      if (Stopped(start)) start = stop_until;
      if (start > now) return;
      wire.push_back(held_.front());
      free_at_ = start + kRigCharacter;
      rig_.Feed(held_.front(), free_at_);
      held_.pop_front();
    }
  }

  rigsim::Ft757Model& rig_;
  std::deque<uint8_t> held_;
  int64_t now_ = 0;
  int64_t free_at_ = 0;
};

// A client's line at a time, once its answers so far are in. Client 0 is
// the console: its line is the opcode of a front-panel command it sends.
struct Send {
  int64_t at;
  int client;
  const char* line;
};

struct Fixture {
  Fixture(const RigState& start) {
    rig.set_state(start);
    RigLineConfig config;
    config.tracked_start = start;
    auto p = std::make_unique<Port>(rig);
    port = p.get();
    line = std::make_unique<RigLine>(std::move(p), config);
    line->LineSettingsChanged(testsupport::RigLineSettings());
  }
  Session& Client(int n) {
    auto& s = sessions[n];
    if (!s)
      s = std::make_unique<Session>(*line, "rigctld 127.0.0.1:4000" + std::to_string(n), [this, n](std::string_view b) {
        told[n] += b;
        last_told[n] = now;
        answered[n].push_back(now);
      });
    return *s;
  }
  void Step(int64_t t) {
    now = std::max(now, t);
    port->AdvanceTo(now);
    line->Advance(now);
    for (auto& [n, s] : sessions) {
      s->Service(now);
      s->Resume(now);
    }
    rig.AdvanceTo(now);
  }
  int64_t Next() const {
    int64_t next = line->NextDeadline();
    for (const auto& [n, s] : sessions) next = std::min(next, s->NextDeadline());
    if (port->stop_until > now) next = std::min(next, port->stop_until);
    return next;
  }
  // The clients' lines, each sent when its time (from now) has come and
  // its client is ready for it; then everything settles for `settle`.
  void Run(const std::vector<Send>& script, int64_t settle = 5 * kSecond) {
    std::deque<Send> left(script.begin(), script.end());
    for (Send& s : left) s.at += now;
    const int64_t bound = now + 120 * kSecond;
    while (!left.empty() && now < bound) {
      bool sent = false;
      for (auto it = left.begin(); it != left.end(); ++it) {
        // A client's lines go in order.
        if (std::any_of(left.begin(), it, [&](const Send& s) { return s.client == it->client; })) continue;
        if (it->client == 0) {
          if (it->at > now) continue;
          if (std::string(it->line) == "[" || std::string(it->line) == "]") {
            if (*it->line == '[')
              line->BeginGroup();
            else
              line->EndGroup();
            left.erase(it);
            sent = true;
            break;
          }
          const uint8_t op = static_cast<uint8_t>(std::stoi(it->line, nullptr, 16));
          const uint8_t bytes[] = {0, 0, 0, 0, op, 0x0D, 0x0A};
          for (size_t i = 0; i < sizeof bytes; ++i) line->Transmit(bytes[i], now + static_cast<int64_t>(i) * kRigCharacter);
          left.erase(it);
          sent = true;
          break;
        }
        Session& s = Client(it->client);
        // A client that streams its lines has them taken as the server
        // takes them: whenever the session will.
        const bool takes = s.Ready() || (streams.count(it->client) != 0 && s.TakesAnotherLine());
        if (it->at > now || !takes) continue;
        s.FeedLine(it->line, now);
        left.erase(it);
        sent = true;
        break;
      }
      if (sent) {
        Step(now);
        continue;
      }
      int64_t next = std::min(Next(), now + kMs);
      for (const Send& s : left) next = s.at > now ? std::min(next, s.at) : next;
      Step(std::max(next, now + 1));
    }
    const int64_t end = now + settle;
    while (now < end) Step(std::min(std::max(Next(), now + 1), end));
  }
  // The blocks the rig read, as "05", "0A 14.10000".
  std::vector<std::string> Blocks() const { return read; }

  rigsim::Ft757Model rig;
  Port* port = nullptr;
  std::unique_ptr<RigLine> line;
  std::map<int, std::unique_ptr<Session>> sessions;
  std::map<int, std::string> told;
  std::map<int, int64_t> last_told;
  std::map<int, std::vector<int64_t>> answered;  // when each answer went
  std::set<int> streams;  // clients that send without waiting for answers
  std::vector<std::string> read;
  int64_t now = kSecond;
};

RigState Known() { return {}; }
RigState OnB() {
  RigState s;
  s.active = Vfo::B;
  return s;
}
// A real rig on VFO A in VFO mode, as stated, with VFO A's frequency sent
// and VFO B's never.
RigState BUnknown() { return testsupport::StatedRigOnA(); }

// The opcodes the rig carried out, in order, each with its frequency for 0A.
std::vector<std::string> Carried(const std::vector<rigsim::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.kind != rigsim::EventKind::Command) continue;
    char text[32];
    const uint8_t op = e.bytes[rigsim::kOpcodeAt];
    if (op == static_cast<uint8_t>(rigsim::Opcode::SetFrequency)) {
      const auto f = rigsim::BlockFrequency({e.bytes[0], e.bytes[1], e.bytes[2], e.bytes[3], e.bytes[4]});
      snprintf(text, sizeof text, "0A %u", f ? *f * 10 : 0);
    } else {
      snprintf(text, sizeof text, "%02X", op);
    }
    out.emplace_back(text);
  }
  return out;
}

struct Row {
  const char* name;
  RigState start;
  std::vector<Send> script;
  std::map<int, std::string> told;  // each client's answers, in order
  std::vector<std::string> carried;  // the blocks the rig carried out
  Vfo active;                        // the rig's active VFO afterwards
  // The port stops taking bytes from `stop` for `stopped` (from the start).
  int64_t stop = pc::kNever;
  int64_t stopped = 0;
  bool can_take_back = false;
};

void Check(const Row& row) {
  SCOPED_TRACE(row.name);
  Fixture b(row.start);
  if (row.stop != pc::kNever) {
    b.port->stop_from = b.now + row.stop;
    b.port->stop_until = b.now + row.stop + row.stopped;
  }
  b.port->can_take_back = row.can_take_back;
  std::vector<rigsim::Event> events;
  b.rig.SetEventHandler([&](const rigsim::Event& e) { events.push_back(e); });
  b.Run(row.script);
  for (const auto& [n, text] : row.told) EXPECT_EQ(b.told[n], text) << "client " << n;
  EXPECT_EQ(Carried(events), row.carried);
  EXPECT_EQ(b.rig.state().active, row.active);
  // What the program's tracked rig says is what the rig holds.
  const RigState& tracked = b.line->TrackedState();
  for (Vfo v : {Vfo::A, Vfo::B})
    if (const auto f = tracked.KnownVfo(v)) {
      EXPECT_EQ(*f, b.rig.state().vfo[static_cast<int>(v)]);
    }
  if (const auto a = tracked.KnownActive()) {
    EXPECT_EQ(*a, b.rig.state().active);
  }
  for (const auto& [n, s] : b.sessions) EXPECT_TRUE(s->Idle()) << "client " << n;
}

// What Hamlib's client sends when it connects, for a start of the rig
// (by its name in the connect table), from `at`: everything but its q.
std::vector<Send> Connect(int client, const char* start, int64_t at = 0) {
  std::vector<Send> out;
  for (const auto& c : testsupport::HamlibConnectSequences()) {
    if (std::string(c.name) != start) continue;
    for (const auto& [line, reply] : c.exchange)
      if (std::string(line) != "q") out.push_back({at, client, line});
  }
  return out;
}

std::vector<Send> Join(std::vector<std::vector<Send>> parts) {
  std::vector<Send> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The answers of Hamlib's connect for a rig on VFO A with both VFOs known.
const std::string kConnectOnA = "0\nVFOA\n7000000\nRPRT 0\n14000000\nRPRT 0\n0\nVFOA\nRPRT -11\nRPRT -11\n";

// The VFO model (rigctld_session.h), row by row: what the programs do,
// what the rig gets, what each is told.
TEST(RigctldAgreement, TheVfoModel) {
  const Row rows[] = {
      // 1: each program's selection and set land on its own VFO.
      {"two clients at once, each selecting and setting on one line",
       Known(),
       {{0, 1, "V VFOA F 3500000"}, {0, 2, "V VFOB F 28000000"}, {kSecond, 1, "f"}, {kSecond, 2, "f"}},
       {{1, "RPRT 0\nRPRT 0\n3500000\n"}, {2, "RPRT 0\nRPRT 0\n28000000\n"}},
       {"0A 3500000", "05", "0A 28000000"},
       Vfo::B},
      {"two clients at once, each line waiting for its answer",
       OnB(),
       {{0, 1, "V VFOA"}, {0, 2, "V VFOB"}, {0, 1, "F 3500000"}, {0, 2, "F 28000000"}, {kSecond, 1, "f"},
        {kSecond, 2, "f"}},
       {{1, "RPRT 0\nRPRT 0\n3500000\n"}, {2, "RPRT 0\nRPRT 0\n28000000\n"}},
       {"05", "0A 3500000", "05", "0A 28000000"},
       Vfo::B},
      // 2: a program that polls as WSJT-X does follows another's move.
      {"WSJT-X polling while another program moves the rig to B",
       Known(),
       Join({Connect(1, "VFO A active"),
             {{kSecond, 1, "v"}, {kSecond, 1, "f"}},
             {{1500 * kMs, 2, "V VFOB"}, {1500 * kMs, 2, "F 14200000"}},
             {{2 * kSecond, 1, "v"}, {2 * kSecond, 1, "f"}, {2 * kSecond, 1, "F 14074000"},
              {3 * kSecond, 1, "v"}, {3 * kSecond, 1, "f"}}}),
       {{1, kConnectOnA + "VFOA\n7000000\nVFOB\n14200000\nRPRT 0\nVFOB\n14074000\n"}, {2, "RPRT 0\nRPRT 0\n"}},
       {"05", "0A 14200000", "0A 14074000"},
       Vfo::B},
      // 3: the console's A/B key.
      {"the console's A/B while a client polls",
       Known(),
       Join({Connect(1, "VFO A active"), {{kSecond, 0, "05"}, {2 * kSecond, 1, "v"}, {2 * kSecond, 1, "f"}}}),
       {{1, kConnectOnA + "VFOB\n14000000\n"}},
       {"05"},
       Vfo::B},
      // 4: reads cost nothing (every start: RigctldOnTheLine); and rigctl's
      // i with the rig on B, which selects A around it.
      {"rigctl i with the rig on B",
       OnB(),
       {{0, 1, "V VFOA"}, {0, 1, "i"}, {0, 1, "V VFOA"}, {0, 1, "q"}},
       {{1, "RPRT 0\n7000000\nRPRT 0\nRPRT 0\n"}},
       {},
       Vfo::B},
      // 5: a failed read changes no selection.
      {"rigctl V VFOB F 7050000 with VFO B never tuned, then another's read",
       BUnknown(),
       {{0, 1, "V VFOB"}, {0, 1, "f"}, {0, 1, "F 7050000"}, {0, 1, "q"}, {kSecond, 2, "f"}, {kSecond, 2, "v"}},
       {{1, "RPRT 0\nRPRT -11\nRPRT 0\nRPRT 0\n"}, {2, "7050000\nVFOB\n"}},
       {"05", "0A 7050000"},
       Vfo::B},
      {"the same through Hamlib's rigctld in front, and the front's next read",
       BUnknown(),
       {{0, 1, "V VFOB"}, {0, 1, "f"}, {0, 1, "F 7050000.000000"}, {kSecond, 1, "v"}, {kSecond, 1, "f"}},
       {{1, "RPRT 0\nRPRT -11\nRPRT 0\nVFOB\n7050000\n"}},
       {"05", "0A 7050000"},
       Vfo::B},
      // 6: the split set as Hamlib's rigctld in front sends it.
      {"S 1 VFOB, I 14075500 through Hamlib's rigctld in front",
       Known(),
       {{0, 1, "\\get_powerstat"}, {0, 1, "S 1 VFOB"}, {0, 1, "f"}, {0, 1, "I 14075500.000000"}, {0, 1, "s"},
        {0, 1, "i"}},
       {{1, "RPRT -11\nRPRT 0\n7000000\nRPRT 0\n1\nVFOB\n14075500\n"}},
       {"01", "05", "0A 14075500", "05"},
       Vfo::A},
      // 7: a one-shot selection moves nothing; the A/B key does.
      {"rigctl V VFOB, B known",
       Known(),
       {{0, 1, "V VFOB"}, {0, 1, "f"}, {0, 1, "\\get_powerstat"}, {0, 1, "q"}},
       {{1, "RPRT 0\n14000000\nRPRT -11\nRPRT 0\n"}},
       {},
       Vfo::A},
      {"rigctl V VFOB, B never tuned",
       BUnknown(),
       {{0, 1, "V VFOB"}, {0, 1, "f"}, {0, 1, "\\get_powerstat"}, {0, 1, "q"}},
       {{1, "RPRT 0\nRPRT -11\nRPRT -11\nRPRT 0\n"}},
       {},
       Vfo::A},
      {"rigctl G TOGGLE", Known(), {{0, 1, "G TOGGLE"}, {0, 1, "q"}}, {{1, "RPRT 0\nRPRT 0\n"}}, {"05"}, Vfo::B},
      // 7a: a program's VFO button.
      {"a connected client selects B, reads and stays: the rig moves after the hold",
       Known(),
       {{0, 2, "v"}, {0, 1, "V VFOB"}, {0, 1, "f"}, {kSecond, 1, "v"}, {kSecond, 2, "v"}, {kSecond, 2, "f"}},
       {{1, "RPRT 0\n14000000\nVFOB\n"}, {2, "VFOA\nVFOB\n14000000\n"}},
       {"05"},
       Vfo::B},
      {"the same with B never tuned: its read failed, nothing moves",
       BUnknown(),
       {{0, 2, "v"}, {0, 1, "V VFOB"}, {0, 1, "f"}, {kSecond, 1, "v"}, {kSecond, 2, "v"}, {kSecond, 2, "f"}},
       {{1, "RPRT 0\nRPRT -11\nVFOB\n"}, {2, "VFOA\nVFOA\n14074000\n"}},
       {},
       Vfo::A},
      {"a look (select, read, select back) moves nothing",
       Known(),
       {{0, 1, "V VFOB"}, {0, 1, "f"}, {0, 1, "V VFOA"}, {0, 1, "f"}, {kSecond, 1, "v"}},
       {{1, "RPRT 0\n14000000\nRPRT 0\n7000000\nVFOA\n"}},
       {},
       Vfo::A},
      {"a held selection the rig moved away from stays the client's own",
       Known(),
       {{0, 1, "V VFOB"}, {0, 1, "f"}, {10 * kMs, 0, "05"}, {kSecond, 1, "f"}, {kSecond, 1, "v"}, {kSecond, 1, "f"}},
       {{1, "RPRT 0\n14000000\n14000000\nVFOB\n14000000\n"}},
       {"05"},
       Vfo::B},
      // 8: two dialects on one port.
      {"a VFO-mode client beside a plain one",
       Known(),
       {{0, 1, "\\set_vfo_opt 1"}, {0, 1, "\\chk_vfo"}, {0, 1, "F VFOB 21000000"}, {0, 2, "\\chk_vfo"},
        {0, 2, "F 3500000"}, {kSecond, 1, "f VFOB"}, {kSecond, 2, "f"}, {kSecond, 2, "v"}},
       {{1, "RPRT 0\n1\nRPRT 0\n21000000\n"}, {2, "0\nRPRT 0\n3500000\nVFOA\n"}},
       {"05", "0A 21000000", "05", "0A 3500000"},
       Vfo::A},
      // 9: named VFOs, decided when each set goes out.
      {"five VFO-mode clients' sets at once: B, B, A, A, B",
       Known(),
       {{0, 1, "\\set_vfo_opt 1"}, {0, 2, "\\set_vfo_opt 1"}, {0, 3, "\\set_vfo_opt 1"}, {0, 4, "\\set_vfo_opt 1"},
        {0, 5, "\\set_vfo_opt 1"}, {kSecond, 1, "F VFOB 21100000"}, {kSecond + 15 * kMs, 2, "F VFOB 21200000"},
        {kSecond + 30 * kMs, 3, "F VFOA 7100000"}, {kSecond + 45 * kMs, 4, "F VFOA 7200000"},
        {kSecond + 60 * kMs, 5, "F VFOB 21300000"}},
       {{1, "RPRT 0\nRPRT 0\n"}, {2, "RPRT 0\nRPRT 0\n"}, {3, "RPRT 0\nRPRT 0\n"}, {4, "RPRT 0\nRPRT 0\n"},
        {5, "RPRT 0\nRPRT 0\n"}},
       {"05", "0A 21100000", "05", "05", "0A 21200000", "05", "0A 7100000", "0A 7200000", "05", "0A 21300000",
        "05"},
       Vfo::A},
  };
  for (const Row& row : rows) Check(row);
}

// Hamlib's rigctld in front of vorad, VFO B never tuned: its look at B is
// never taken back, and a failed read changes no selection, so it reads B.
TEST(RigctldAgreement, HamlibsServerInFrontReadsWhatItSelected) {
  Check({"Hamlib's rigctld in front, VFO B never tuned",
         BUnknown(),
         {{0, 1, "\\chk_vfo"},
          {0, 1, "v"},
          {0, 1, "f"},
          {0, 1, "V VFOB"},
          {0, 1, "f"},
          {0, 1, "s"},
          {0, 1, "V VFOA"},
          {0, 1, "f"},
          {0, 1, "m"},
          {0, 1, "V VFOB"},
          {0, 1, "f"},
          {0, 1, "\\get_powerstat"},
          // its client's next request, a second later
          {kSecond, 1, "\\get_powerstat"},
          {kSecond, 1, "v"},
          {kSecond, 1, "f"}},
         {{1, "0\nVFOA\n14074000\nRPRT 0\nRPRT -11\n0\nVFOB\nRPRT 0\n14074000\nRPRT -11\nRPRT 0\nRPRT -11\n"
              "RPRT -11\nRPRT -11\nVFOB\nRPRT -11\n"}},
         {},
         Vfo::A});
}

// Sixteen VFO-mode clients' sets for a minute, at random moments: every set acknowledged
// lands on the VFO it names (the A sets are all below 10 MHz, the B sets
// above), and the rig's active VFO never moves for good.
TEST(RigctldAgreement, NamedSetsFromManyClientsLandOnTheirVfo) {
  Fixture b(Known());
  struct Landed {
    uint32_t f;
    Vfo on;
  };
  std::vector<Landed> landed;
  b.rig.SetEventHandler([&](const rigsim::Event& e) {
    if (e.kind != rigsim::EventKind::Command || e.bytes[rigsim::kOpcodeAt] != 0x0A) return;
    const auto f = rigsim::BlockFrequency({e.bytes[0], e.bytes[1], e.bytes[2], e.bytes[3], e.bytes[4]});
    landed.push_back({f ? *f * 10 : 0, b.rig.state().active});
  });
  std::vector<Send> script;
  std::vector<std::string> lines;
  lines.reserve(2000);
  uint32_t seed = 1;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int c = 1; c <= 16; ++c) script.push_back({0, c, "\\set_vfo_opt 1"});
  int sets = 0;
  // Each client every four seconds: as many sets as the line carries.
  for (int64_t t = kSecond; t < 61 * kSecond; t += 4 * kSecond) {
    for (int c = 1; c <= 16; ++c) {
      const bool on_a = next() % 2 == 0;
      const uint32_t f = on_a ? 7'000'000 + (next() % 1000) * 100 : 21'000'000 + (next() % 1000) * 100;
      lines.push_back(std::string("F ") + (on_a ? "VFOA " : "VFOB ") + std::to_string(f));
      script.push_back({t + static_cast<int64_t>(next() % 400) * kMs, c, nullptr});
      ++sets;
    }
  }
  for (size_t i = 0, l = 0; i < script.size(); ++i)
    if (!script[i].line) script[i].line = lines[l++].c_str();
  std::sort(script.begin(), script.end(), [](const Send& x, const Send& y) { return x.at < y.at; });
  b.Run(script, 30 * kSecond);
  int ok = 0;
  for (const auto& [n, text] : b.told)
    for (size_t at = text.find("RPRT 0\n"); at != std::string::npos; at = text.find("RPRT 0\n", at + 1)) ++ok;
  EXPECT_EQ(ok, 16 + sets);
  ASSERT_FALSE(landed.empty());
  for (const Landed& l : landed) EXPECT_EQ(l.on, l.f < 10'000'000 ? Vfo::A : Vfo::B) << l.f;
  EXPECT_EQ(b.rig.state().active, Vfo::A);
  for (const auto& [n, s] : b.sessions) EXPECT_TRUE(s->Idle()) << "client " << n;
}

// A port that stops taking bytes: a set answered with an error never
// reaches the rig after, and where its block cannot be taken back, what the
// clients are told of the rig is unknown until the block is seen going.
TEST(RigctldAgreement, AStalledPortsAnswersAgreeWithTheRig) {
  const Row rows[] = {
      {"a serial device: the set told it failed is taken back",
       Known(),
       {{0, 1, "F 7100000"}, {kSecond, 1, "f"}, {3 * kSecond, 1, "f"}},
       {{1, "RPRT -6\n7000000\n7000000\n"}},
       {},
       Vfo::A,
       0,
       2 * kSecond,
       true},
      {"a connection: unknown until its block is seen going, then known",
       Known(),
       {{0, 1, "F 7100000"}, {kSecond, 1, "f"}, {3 * kSecond, 1, "f"}},
       {{1, "RPRT -6\nRPRT -11\n7100000\n"}},
       {"0A 7100000"},
       Vfo::A,
       0,
       2 * kSecond,
       false},
      {"a selection and its set, taken back together",
       Known(),
       {{0, 1, "V VFOB"}, {0, 1, "F 14100000"}, {3 * kSecond, 1, "f"}, {3 * kSecond, 2, "v"}},
       {{1, "RPRT 0\nRPRT -6\n14000000\n"}, {2, "VFOA\n"}},
       {},
       Vfo::A,
       0,
       2 * kSecond,
       true},
      {"a stall that passes before the client gives up: carried out and told so",
       Known(),
       {{0, 1, "F 7100000"}, {kSecond, 1, "f"}},
       {{1, "RPRT 0\n7100000\n"}},
       {"0A 7100000"},
       Vfo::A,
       0,
       300 * kMs,
       true},
  };
  for (const Row& row : rows) Check(row);
}

// While the console loads memories (a group nothing may split), a client's
// selection and the set after it are answered at once, the set refused as
// any set then is; the selection goes out once the group is over.
TEST(RigctldAgreement, ASelectionAndASetDuringAGroupAreAnsweredAtOnce) {
  Fixture b(Known());
  std::vector<rigsim::Event> events;
  b.rig.SetEventHandler([&](const rigsim::Event& e) { events.push_back(e); });
  std::vector<Send> script = {{0, 0, "["}};
  for (int i = 0; i < 20; ++i) script.push_back({i * 200 * kMs, 0, "03"});
  script.push_back({4 * kSecond, 0, "]"});
  const int64_t start = b.now;
  for (const char* l : {"V VFOB", "F 7200000", "f", "v"}) script.push_back({100 * kMs, 1, l});
  b.Run(script);
  EXPECT_EQ(b.told[1], "RPRT 0\nRPRT -14\n14000000\nVFOB\n");
  EXPECT_LT(b.last_told[1] - start, 2 * kSecond);
  const auto carried = Carried(events);
  ASSERT_EQ(carried.size(), 21u);
  EXPECT_EQ(std::count(carried.begin(), carried.end() - 1, "03"), 20);
  EXPECT_EQ(carried.back(), "05");  // after the group
  EXPECT_EQ(b.rig.state().active, Vfo::B);
  EXPECT_EQ(b.rig.state().vfo[0], 700'000u);
}

// The blocks that take the rig to a client's VFO and its set go together:
// the console's A/B, pressed as they go, comes before or after them, never
// between, so the frequency lands on VFO B whenever it comes.
TEST(RigctldAgreement, NothingComesBetweenTheSwitchAndTheSet) {
  for (int64_t at = 0; at <= 400 * kMs; at += 10 * kMs) {
    SCOPED_TRACE(at);
    Fixture b(Known());
    b.Run({{0, 1, "V VFOB"}, {0, 1, "F 14100000"}, {at, 0, "05"}});
    EXPECT_EQ(b.rig.state().vfo[1], 1'410'000u);
    EXPECT_EQ(b.rig.state().vfo[0], 700'000u);
    EXPECT_EQ(b.told[1], "RPRT 0\nRPRT 0\n");
  }
}

// A program that streams frequencies without waiting for its answers: its
// newer set stands in for its own one still waiting, so the rig follows at
// once and ends on the newest; every set is answered RPRT 0, a stood-in one
// when the set that replaced it has left. Another program's set between is
// never stood in for.
TEST(RigctldAgreement, AProgramsNewerSetStandsInForItsOwnWaitingOne) {
  for (int count : {30, 60}) {
    SCOPED_TRACE(count);
    Fixture b(Known());
    b.streams = {1};
    std::vector<rigsim::Event> events;
    b.rig.SetEventHandler([&](const rigsim::Event& e) { events.push_back(e); });
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back("F " + std::to_string(7'000'000 + i * 100));
    std::vector<Send> script;
    for (int i = 0; i < count; ++i) script.push_back({i * kSecond / 30, 1, lines[static_cast<size_t>(i)].c_str()});
    b.Run(script);
    std::string all_ok;
    for (int i = 0; i < count; ++i) all_ok += "RPRT 0\n";
    EXPECT_EQ(b.told[1], all_ok);
    EXPECT_EQ(b.rig.state().vfo[0], static_cast<uint32_t>(700'000 + (count - 1) * 10));
    const auto carried = Carried(events);
    EXPECT_LT(carried.size(), static_cast<size_t>(count) / 2);
    EXPECT_EQ(carried.back(), "0A " + std::to_string(7'000'000 + (count - 1) * 100));
  }
  // Another program's set waiting between a program's two is never stood
  // in for: each of the three reaches the rig.
  Fixture b(Known());
  b.streams = {1, 2};
  std::vector<rigsim::Event> events;
  b.rig.SetEventHandler([&](const rigsim::Event& e) { events.push_back(e); });
  b.Run({{0, 1, "F 7100000"}, {kMs, 2, "F 7200000"}, {2 * kMs, 1, "F 7110000"}});
  EXPECT_EQ(b.told[1], "RPRT 0\nRPRT 0\n");
  EXPECT_EQ(b.told[2], "RPRT 0\n");
  const auto carried = Carried(events);
  for (const char* f : {"0A 7100000", "0A 7200000", "0A 7110000"})
    EXPECT_NE(std::find(carried.begin(), carried.end(), f), carried.end()) << f;
}

// A client refused as busy again and again (its sets during the console's
// memory load, retried at once) is told so no more often than the pace.
TEST(RigctldAgreement, RefusalsToOneClientArePaced) {
  Fixture b(Known());
  std::vector<Send> script = {{0, 0, "["}};
  for (int i = 0; i < 20; ++i) script.push_back({i * 200 * kMs, 0, "03"});
  script.push_back({4 * kSecond, 0, "]"});
  for (int i = 0; i < 40; ++i) script.push_back({0, 1, "F 7100000"});
  script.push_back({0, 1, "f"});
  b.Run(script);
  const auto& times = b.answered[1];
  ASSERT_EQ(times.size(), 41u);
  std::vector<std::string> answers;
  for (size_t at = 0, end; (end = b.told[1].find('\n', at)) != std::string::npos; at = end + 1)
    answers.push_back(b.told[1].substr(at, end - at));
  ASSERT_EQ(answers.size(), times.size());
  int refusals = 0;
  for (size_t i = 1; i < answers.size(); ++i) {
    if (answers[i] != "RPRT -14") continue;
    ++refusals;
    EXPECT_GE(times[i] - times[i - 1], Session::kRefusalPace) << i;
  }
  // About as many as the load's four seconds hold paces.
  EXPECT_GE(refusals, 10);
  EXPECT_NE(b.told[1].find("RPRT -14\n"), std::string::npos);
}

}  // namespace
}  // namespace host::rigctld
