// The line to the rig as the operator and other programs meet it, side by
// side with Hamlib's own rigctld for the same rig (model 1006, FT-757GX)
// on the same kind of line, where Hamlib is installed.
//
// Each program runs with its rig port on a pty whose far end a thread reads,
// noting when each byte arrived; the bytes are then read by the simulator's
// model of the rig at those times, with its 100 ms block timeout, to count
// the blocks a rig would have misread. vorad runs in a pseudo-terminal
// through the end-to-end harness and serves the rigctld protocol beside the
// console; Hamlib's rigctld gets the same work from clients over TCP.
//
//  - settle: fine-tuning keys at 30 a second (30 and 60 of them); the time
//    from the last key to the rig holding the frequency the console shows.
//    Hamlib: the same number of F commands at 30 a second.
//  - program: a program's F while the operator holds a tuning key, from
//    sending it to its block on the wire, and to its answer. Hamlib: the F
//    of one client while another sends F at 30 a second.
//  - stall: the line's output stops for a while (flow control, an adapter
//    that takes nothing) while 30 commands are given at 10 a second; the
//    time from the line moving again to its last byte, and what reached the
//    rig.
//
// Every figure goes to standard output as "name value"; bench/run gathers
// them. Options: --samples=N program requests timed (20).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <optional>

#include "bench_options.h"
#include "e2e/vorad_session.h"
#include "percentile.h"
#include "process_cpu.h"
#include "quiet_spawn.h"
#include "pty_wire.h"
#include "rigsim/ft757_model.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using bench::Clock;
using bench::Fail;
using bench::Percentile;
using bench::PtyWire;

constexpr size_t kFrameBytes = 7;
const std::string kPageDown = "\x1b[6~";

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Print(const std::string& name, double value) { std::printf("%s %.2f\n", name.c_str(), value); }

// A frequency in 10 Hz units as the rig's block: packed BCD, the least
// significant pair first, then opcode 0A.
std::vector<uint8_t> FrequencyBlock(long tens_of_hz) {
  std::vector<uint8_t> b;
  for (int i = 0; i < 4; ++i, tens_of_hz /= 100)
    b.push_back(static_cast<uint8_t>((tens_of_hz % 100 / 10) << 4 | tens_of_hz % 10));
  b.push_back(0x0A);
  return b;
}

// What the rig would have made of the bytes, timed as they arrived.
struct Reading {
  size_t commands = 0;
  size_t misread = 0;
};
Reading ReadAsTheRig(const PtyWire& wire, size_t from = 0) {
  const std::vector<uint8_t> bytes = wire.AllBytes();
  const std::vector<Clock::time_point> times = wire.AllTimes();
  rigsim::Ft757Model rig;
  Reading r;
  rig.SetEventHandler([&](const rigsim::Event& e) {
    const bool line_end = e.kind == rigsim::EventKind::Dropped && e.bytes == std::vector<uint8_t>{0x0D, 0x0A};
    if (e.kind == rigsim::EventKind::Command) ++r.commands;
    if (e.kind == rigsim::EventKind::Unknown || (e.kind == rigsim::EventKind::Dropped && !line_end) ||
        e.words.find("bad BCD") != std::string::npos)
      ++r.misread;
  });
  if (times.empty()) return r;
  const Clock::time_point zero = times.front();
  for (size_t i = from; i < bytes.size(); ++i)
    rig.Feed(bytes[i], std::chrono::duration_cast<std::chrono::nanoseconds>(times[i] - zero).count());
  rig.AdvanceTo(std::chrono::duration_cast<std::chrono::nanoseconds>(times.back() - zero + 1s).count());
  return r;
}

// Waits until nothing has arrived on the wire for `quiet`.
void WaitForQuietWire(const PtyWire& wire, std::chrono::milliseconds quiet, std::chrono::seconds bound) {
  const Clock::time_point give_up = Clock::now() + bound;
  size_t last = wire.count();
  Clock::time_point since = Clock::now();
  while (Clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
    if (wire.count() != last) {
      last = wire.count();
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return;
    }
  }
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Fail("no free port");
  const int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A client of the rigctld protocol: one line out, its answer back.
class Client {
 public:
  explicit Client(int port) {
    const Clock::time_point give_up = Clock::now() + 10s;
    for (;;) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      ::close(fd_);
      if (Clock::now() > give_up) Fail("cannot connect to 127.0.0.1:" + std::to_string(port));
      std::this_thread::sleep_for(50ms);
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      Fail(std::string("the server took no request: ") + std::strerror(errno));
  }
  // The next answer line, or nullopt at the time bound.
  std::optional<std::string> Answer(std::chrono::milliseconds bound) {
    const Clock::time_point give_up = Clock::now() + bound;
    for (;;) {
      if (const size_t nl = in_.find('\n'); nl != std::string::npos) {
        std::string line = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      in_.append(buf, static_cast<size_t>(n));
    }
  }
  // Throws away answers that have come.
  void Skip() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
      char buf[4096];
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
    }
  }

 private:
  int fd_ = -1;
  std::string in_;
};

// A program's tuning knob: `keys` frequencies, 14.20001 MHz up in 10 Hz
// steps, sent 33 ms apart without waiting for their answers.
struct TuningKnob {
  long last = 0;  // the last frequency, in 10 Hz
  Clock::time_point last_sent;
};
TuningKnob TurnKnob(Client& client, int keys) {
  TuningKnob knob;
  for (int i = 0; i < keys; ++i) {
    if (i) std::this_thread::sleep_for(33ms);
    knob.last = 1'420'000 + i + 1;
    knob.last_sent = Clock::now();
    client.Send("F " + std::to_string(knob.last * 10));
  }
  return knob;
}

// Hamlib's rigctld for the FT-757GX on the wire, on a port of its own.
class HamlibRigctld {
 public:
  static bool Installed() { return std::system("command -v rigctld >/dev/null 2>&1") == 0; }

  explicit HamlibRigctld(const PtyWire& wire) : port_(FreePort()) {
    const std::string port = std::to_string(port_);
    pid_ = bench::SpawnQuietly({"rigctld", "-m", "1006", "-r", wire.slave_path(), "-t", port});
    if (pid_ < 0) Fail("cannot run rigctld");
  }
  ~HamlibRigctld() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// vorad on a terminal, COM1 on the wire, serving the rigctld protocol.
struct Vorad {
  PtyWire wire;
  int port = FreePort();
  e2e::VoradSession session;

  explicit Vorad(const std::vector<std::string>& more = {}) : session(Options(wire, port, more)) {
    if (!session.started()) Fail("vorad did not start");
    Expect("SETTING UP THE YAESU VORADGX:");
    Quiet(100ms);
    session.Type(kPageDown);
    Expect("1 - Split");
    Quiet(100ms);
  }
  ~Vorad() {
    session.Type("O");
    session.Type("Q");
    session.WaitExit();
  }
  static e2e::VoradSession::Options Options(const PtyWire& wire, int port, const std::vector<std::string>& more) {
    e2e::VoradSession::Options o;
    o.args = {"--com1=" + wire.slave_path(), "--rigctld=127.0.0.1:" + std::to_string(port)};
    o.args.insert(o.args.end(), more.begin(), more.end());
    return o;
  }
  void Expect(const std::string& text) {
    if (!session.WaitForText(text)) Fail("\"" + text + "\" did not appear; the screen:\n" + session.ScreenText());
  }
  void Quiet(std::chrono::milliseconds quiet) {
    if (!session.WaitForQuiet(quiet)) Fail("the screen did not settle; the screen:\n" + session.ScreenText());
  }
  // Into fine tuning at 14.2 MHz, its frame on the wire.
  void ToFineTuning() {
    session.Type("8");
    Expect("14.20000");
    Quiet(100ms);
    const size_t before = wire.count();
    session.Type("\r");
    if (!session.WaitFor([&] { return wire.count() >= before + kFrameBytes; }, 5s)) Fail("no frame for 14.2");
    Quiet(200ms);
  }
  // The frequency the fine-tuning display shows, in 10 Hz units.
  long Shown() {
    // Row 4 holds the box's frame in line-drawing characters (several
    // bytes each in UTF-8) before the display; the display is the number
    // that starts with the megahertz, the last on the row.
    const std::string row = session.RowText(4);
    const size_t at = row.rfind(" 14.");
    if (at == std::string::npos) Fail("no frequency on row 4: " + row);
    return std::lround(std::atof(row.c_str() + at) * 100000.0);
  }
};

// --- settle ---------------------------------------------------------------

void SettleVorad(int keys) {
  Vorad v;
  v.ToFineTuning();
  const size_t before = v.wire.count();
  Clock::time_point last_key;
  for (int i = 0; i < keys; ++i) {
    if (i) std::this_thread::sleep_for(33ms);
    last_key = Clock::now();
    v.session.Type("N");
  }
  v.Quiet(300ms);
  const std::vector<uint8_t> block = FrequencyBlock(v.Shown());
  size_t at = std::string::npos;
  if (!v.session.WaitFor([&] { return (at = v.wire.Find(block, before)) != std::string::npos; }, 20s)) {
    Fail("the rig never got the frequency the console shows:\n" + v.session.ScreenText());
  }
  WaitForQuietWire(v.wire, 500ms, 10s);
  const Reading r = ReadAsTheRig(v.wire);
  const std::string name = "settle.fine_tuning_" + std::to_string(keys) + ".vorad";
  Print(name + "_ms", Milliseconds(v.wire.TimeOf(at + 4) - last_key));
  Print(name + "_blocks", static_cast<double>((v.wire.count() - before) / kFrameBytes));
  Print(name + "_misread", static_cast<double>(r.misread));
}

void SettleHamlib(int keys) {
  PtyWire wire;
  HamlibRigctld rigctld(wire);
  Client client(rigctld.port());
  client.Send("f");  // connected and the rig open
  if (!client.Answer(10s)) Fail("Hamlib's rigctld does not answer");
  WaitForQuietWire(wire, 300ms, 10s);
  const size_t before = wire.count();
  const TuningKnob knob = TurnKnob(client, keys);
  const Clock::time_point last_key = knob.last_sent;
  const std::vector<uint8_t> block = FrequencyBlock(knob.last);
  size_t at = std::string::npos;
  const Clock::time_point give_up = Clock::now() + 60s;
  while ((at = wire.Find(block, before)) == std::string::npos || wire.count() < at + 5) {
    if (Clock::now() > give_up) Fail("Hamlib's rigctld never sent the last frequency");
    std::this_thread::sleep_for(5ms);
  }
  const std::string name = "settle.fine_tuning_" + std::to_string(keys) + ".hamlib";
  Print(name + "_ms", Milliseconds(wire.TimeOf(at + 4) - last_key));
  WaitForQuietWire(wire, 500ms, 10s);
  Print(name + "_blocks", static_cast<double>((wire.count() - before) / 5));
  Print(name + "_misread", static_cast<double>(ReadAsTheRig(wire, before).misread));
}

// A program sending F at 30 a second without waiting for its answers, as
// a tuning knob in a program does: its newer set stands in for its own one
// still waiting, so the rig follows as the console's fine tuning does.
void SettleVoradProgram(int keys) {
  Vorad v({"--rig=vfo-a,vfo-mode,split-off,lock-off,clar-off"});
  Client client(v.port);
  client.Send("F 14200000");
  if (client.Answer(10s) != "RPRT 0") Fail("vorad did not take the first F");
  WaitForQuietWire(v.wire, 300ms, 10s);
  const size_t before = v.wire.count();
  const TuningKnob knob = TurnKnob(client, keys);
  const Clock::time_point last_key = knob.last_sent;
  const std::vector<uint8_t> block = FrequencyBlock(knob.last);
  size_t at = std::string::npos;
  if (!v.session.WaitFor([&] { return (at = v.wire.Find(block, before)) != std::string::npos && v.wire.count() >= at + 5; },
                         60s))
    Fail("vorad never sent the program's last frequency");
  const std::string name = "settle.program_" + std::to_string(keys) + ".vorad";
  Print(name + "_ms", Milliseconds(v.wire.TimeOf(at + 4) - last_key));
  int answered = 0;
  while (answered < keys && client.Answer(10s) == "RPRT 0") ++answered;
  WaitForQuietWire(v.wire, 500ms, 10s);
  Print(name + "_blocks", static_cast<double>((v.wire.count() - before) / 5));
  Print(name + "_answered", static_cast<double>(answered));
  Print(name + "_misread", static_cast<double>(ReadAsTheRig(v.wire, before).misread));
}

// --- refusals during a memory load -----------------------------------------

// Eight programs retrying a set as fast as they are answered while the
// console loads HF.MEM: each is refused (busy) at the pace of refusals,
// and vorad's CPU over the load stays small.
void RefusalsDuringLoad() {
  Vorad v({"--rig=vfo-a,vfo-mode,split-off,lock-off,clar-off"});
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(v.port));
  v.session.Type("]");
  v.Expect("HF      .MEM");
  if (!v.session.WaitForQuiet(100ms)) Fail("the screen did not settle before the load; the screen:\n" + v.session.ScreenText());
  const size_t before = v.wire.count();
  const int64_t cpu_before = bench::ProcessCpuNanos(v.session.pid());
  const Clock::time_point start = Clock::now();
  v.session.Type("\r");
  if (!v.session.WaitFor([&] { return v.wire.count() > before; }, 5s)) Fail("the load sent nothing");
  std::atomic<int> refused{0};
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, client = c.get()] {
      while (!over.load()) {
        client->Send("F 7100000");
        const auto answer = client->Answer(10s);
        if (!answer) Fail("a client was not answered");
        if (*answer != "RPRT -14") return;  // the load is over
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double wall = Milliseconds(Clock::now() - start);
  const double cpu_ms = static_cast<double>(bench::ProcessCpuNanos(v.session.pid()) - cpu_before) / 1e6;
  Print("refusals.load_m_8_clients.cpu_percent", 100.0 * cpu_ms / wall);
  Print("refusals.load_m_8_clients.per_s", refused.load() / (wall / 1000.0));
  Print("refusals.load_m_8_clients.load_ms", wall);
}

// --- a program's F while a key is held -------------------------------------

struct ProgramTimes {
  std::vector<double> to_wire_ms;
  std::vector<double> answer_ms;
  int unanswered = 0;
};

// One client's F, alternating between two frequencies, `samples` times a
// little apart, while `hold` keeps sending; each timed to its block's first
// byte on the wire and to its answer.
ProgramTimes TimePrograms(PtyWire& wire, Client& client, int samples) {
  ProgramTimes t;
  for (int i = 0; i < samples; ++i) {
    std::this_thread::sleep_for(150ms + std::chrono::milliseconds(37 * (i % 5)));
    const long f = i % 2 ? 706'000 : 705'000;
    const std::vector<uint8_t> block = FrequencyBlock(f);
    const size_t before = wire.count();
    client.Skip();
    const Clock::time_point sent = Clock::now();
    client.Send("F " + std::to_string(f * 10));
    const auto answer = client.Answer(15s);
    const Clock::time_point answered = Clock::now();
    if (!answer) {
      ++t.unanswered;
      continue;
    }
    t.answer_ms.push_back(Milliseconds(answered - sent));
    size_t at = std::string::npos;
    const Clock::time_point give_up = Clock::now() + 2s;
    while ((at = wire.Find(block, before)) == std::string::npos && Clock::now() < give_up)
      std::this_thread::sleep_for(2ms);
    if (at != std::string::npos) t.to_wire_ms.push_back(Milliseconds(wire.TimeOf(at) - sent));
  }
  return t;
}

void PrintProgram(const std::string& who, const ProgramTimes& t, const Reading& r) {
  const std::string name = "program.f_while_key_held." + who;
  Print(name + ".to_wire_median_ms", Percentile(t.to_wire_ms, 50));
  Print(name + ".to_wire_p95_ms", Percentile(t.to_wire_ms, 95));
  Print(name + ".answer_median_ms", Percentile(t.answer_ms, 50));
  Print(name + ".answer_p95_ms", Percentile(t.answer_ms, 95));
  Print(name + ".unanswered", t.unanswered);
  Print(name + ".misread", static_cast<double>(r.misread));
}

void ProgramVorad(int samples) {
  Vorad v;
  v.ToFineTuning();
  std::atomic<bool> holding{true};
  std::thread key([&] {
    for (Clock::time_point next = Clock::now(); holding; next += 33ms) {
      std::this_thread::sleep_until(next);
      v.session.Type("N");
    }
  });
  Client client(v.port);
  // The program from a thread of its own, while this one keeps the
  // terminal drained.
  ProgramTimes t;
  std::atomic<bool> done{false};
  std::thread program([&] {
    t = TimePrograms(v.wire, client, samples);
    done = true;
  });
  v.session.WaitFor([&] { return done.load(); }, std::chrono::seconds(30 + 20 * samples));
  program.join();
  holding = false;
  key.join();
  v.Quiet(300ms);
  WaitForQuietWire(v.wire, 500ms, 10s);
  PrintProgram("vorad", t, ReadAsTheRig(v.wire));
}

void ProgramHamlib(int samples) {
  PtyWire wire;
  HamlibRigctld rigctld(wire);
  Client operator_client(rigctld.port());
  operator_client.Send("f");
  if (!operator_client.Answer(10s)) Fail("Hamlib's rigctld does not answer");
  std::atomic<bool> holding{true};
  std::thread key([&] {
    long f = 1'420'000;
    for (Clock::time_point next = Clock::now(); holding; next += 33ms) {
      std::this_thread::sleep_until(next);
      operator_client.Send("F " + std::to_string(++f * 10));
      operator_client.Skip();
    }
  });
  Client client(rigctld.port());
  const ProgramTimes t = TimePrograms(wire, client, samples);
  holding = false;
  key.join();
  PrintProgram("hamlib", t, ReadAsTheRig(wire));
}

// --- a stalled line ----------------------------------------------------------

void StallVorad() {
  Vorad v;
  const size_t before = v.wire.count();
  v.wire.Stop();
  for (int i = 0; i < 30; ++i) {
    v.session.Type("7");
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(2s);
  const Clock::time_point moved = Clock::now();
  v.wire.Go();
  WaitForQuietWire(v.wire, 1s, 60s);
  const size_t arrived = v.wire.count() - before;
  const double drain = arrived ? Milliseconds(v.wire.TimeOf(v.wire.count() - 1) - moved) : 0;
  const Reading r = ReadAsTheRig(v.wire, before);
  Print("stall.vorad.drain_ms", drain);
  Print("stall.vorad.reached", static_cast<double>(r.commands));
  Print("stall.vorad.misread", static_cast<double>(r.misread));
}

void StallHamlib() {
  PtyWire wire;
  HamlibRigctld rigctld(wire);
  Client client(rigctld.port());
  client.Send("f");
  if (!client.Answer(10s)) Fail("Hamlib's rigctld does not answer");
  WaitForQuietWire(wire, 300ms, 10s);
  const size_t before = wire.count();
  wire.Stop();
  for (int i = 0; i < 30; ++i) {
    client.Send("F " + std::to_string((1'420'000 + i) * 10));
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(2s);
  const Clock::time_point moved = Clock::now();
  wire.Go();
  WaitForQuietWire(wire, 1s, 60s);
  const size_t arrived = wire.count() - before;
  const double drain = arrived ? Milliseconds(wire.TimeOf(wire.count() - 1) - moved) : 0;
  const Reading r = ReadAsTheRig(wire, before);
  Print("stall.hamlib.drain_ms", drain);
  Print("stall.hamlib.reached", static_cast<double>(r.commands));
  Print("stall.hamlib.misread", static_cast<double>(r.misread));
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = bench::ParseWindowOptions(argc, argv, "rig_line_bench", {10, 20});
  if (!options) return 2;
  signal(SIGPIPE, SIG_IGN);
  const bool hamlib = HamlibRigctld::Installed();
  for (const int keys : {30, 60}) {
    SettleVorad(keys);
    SettleVoradProgram(keys);
    if (hamlib) SettleHamlib(keys);
  }
  RefusalsDuringLoad();
  ProgramVorad(options->samples);
  if (hamlib) ProgramHamlib(options->samples);
  StallVorad();
  if (hamlib) StallHamlib();
  std::fflush(stdout);
  return 0;
}
