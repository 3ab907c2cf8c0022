#include "host/vorad/hub_run.h"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/loop/clock.h"
#include "host/loop/event_loop.h"
#include "host/vorad/com_ports.h"
#include "host/vorad/hub_notes.h"
#include "rigsim/cat_protocol.h"
#include "seriallink/serial_link.h"

namespace host {

namespace {

// The hub's window for DrainLines(): the program's clock and its one wait,
// which at the end waits for the lines and nothing else.
class HubHost : public pc::Host {
 public:
  explicit HubHost(EventLoop& loop) : loop_(loop) {}
  int64_t Now() override { return MonotonicNow(); }
  int64_t WallNanosSinceMidnight() override { return host::WallNanosSinceMidnight(); }
  void WaitUntil(int64_t deadline) override { loop_.Wait(deadline); }
  void Bell() override {}

 private:
  EventLoop& loop_;
};

void Say(const std::string& line) {
  std::fprintf(stderr, "vorad: %s\n", line.c_str());
  std::fflush(stderr);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

}  // namespace

int RunHub(const Options& options, Ports& ports, RigctldServer* server) {
  const int served = ChosenPort(options);
  if (RigLine* line = ports.lines[static_cast<size_t>(served)].get(); !line || !line->OpenError().empty()) {
    // Nothing to share: the notes say why, and the service manager may
    // try again.
    WriteEndNotes(options, ports, server);
    return 1;
  }
  EventLoop loop;
  if (!loop.Start()) {
    Say(loop.error());
    return 1;
  }
  if (ports.trace) ports.trace->Begin();

  // Each line hangs on a UART, as under the console; nothing drives these
  // but the settings the console's link would give its port.
  std::array<std::unique_ptr<pc::Uart8250>, pc::kComPorts> uarts;
  std::vector<RigLine*> lines;
  for (size_t i = 0; i < uarts.size(); ++i) {
    RigLine* line = ports.lines[i].get();
    if (!line || !line->OpenError().empty()) continue;
    const seriallink::PortInfo& info = seriallink::kPortTable[i + 1];
    uarts[i] = std::make_unique<pc::Uart8250>(info.base, info.irq, *line);
    line->AttachUart(uarts[i].get());
    line->LineSettingsChanged(rigsim::kCatLine);
    line->ModemControlChanged(true, true);
    lines.push_back(line);
    loop.Add(line);
  }
  loop.Add(server);
  loop.Add(ports.trace.get());
  for (const auto& memory : ports.memories) loop.Add(memory.get());

  std::array<std::optional<PortLook>, pc::kComPorts> looks;
  size_t clients = 0;
  auto look = [&] {
    for (size_t i = 0; i < looks.size(); ++i) {
      const RigLine* line = ports.lines[i].get();
      if (!line || !line->OpenError().empty()) continue;
      const PortLook now = LookAt(*line);
      if (looks[i] && *looks[i] == now) continue;
      for (const std::string& note : PortNotes(PortName(options, static_cast<int>(i)), looks[i], now)) Say(note);
      looks[i] = now;
    }
    if (server) {
      if (const std::string note = ClientNote(server->address(), clients, server->clients()); !note.empty()) Say(note);
      clients = server->clients();
    }
  };

  const std::string serving = PortName(options, served) + (server ? ", rigctld on " + server->address() : "");
  Say("hub ready: " + serving);
  look();
  sd_notifyf(0, "READY=1\nSTATUS=Serving %s", serving.c_str());
  while (!loop.EndSignal()) {
    loop.Wait(pc::kNever);
    look();
  }
  const int sig = loop.EndSignal();
  sd_notify(0, "STOPPING=1");
  Say(std::string("hub ending on ") + SignalName(sig));

  // As at the console's end: programs are no longer heard, and what waits
  // for the rig goes out while the ports take it.
  loop.Remove(server);
  HubHost host(loop);
  DrainLines(host, lines, kExitDrain);
  for (const auto& memory : ports.memories) loop.Remove(memory.get());
  for (RigLine* line : lines) {
    loop.Remove(line);
    line->AttachUart(nullptr);
  }
  loop.Remove(ports.trace.get());
  if (ports.trace) ports.trace->Finish(TraceFile::kFinishWait);
  WriteEndNotes(options, ports, server);
  return 0;
}

}  // namespace host
