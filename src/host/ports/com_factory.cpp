/*
 * Turns a port's option value into an opened backend wrapped in a RigLine, and works out which
 * ports need one. MakeComBackend settles the line's timing and starting rig state first, because
 * the inner backend is built from them, and wraps that backend last. PortWanted and ChosenPort
 * read only the options, so they can be asked before a port is opened.
 */
#include "host/ports/com_factory.h"

#include <algorithm>
#include <ctime>

#include "host/ports/net_backend.h"
#include "host/ports/serial_device.h"
#include "host/ports/sim_backend.h"

namespace host {

int64_t MonotonicNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

std::unique_ptr<ComBackend> MakeInner(int port_index, const std::string& dev, int64_t block_timeout) {
  const std::string name = "COM" + std::to_string(port_index + 1);
  if (dev == "sim") return std::make_unique<SimBackend>(block_timeout);
  if (const auto address = ParseNetAddress(dev)) {
    auto net = std::make_unique<NetBackend>(name, *address);
    net->Connect(MonotonicNow());
    return net;
  }
  auto device = std::make_unique<SerialDevice>(name, dev);
  device->Open();
  return device;
}

}  // namespace

RigLineConfig LineConfig(int port_index, const Options& options) {
  constexpr int64_t kMs = 1'000'000;
  RigLineConfig c;
  c.port = port_index + 1;
  if (options.block_timeout_ms) {
    c.block_timeout = *options.block_timeout_ms * kMs;
    // Integer arithmetic in ns: a 250 ms timeout gives a 300 ms gap. With neither option set, the
    // defaults of RigLineConfig stand.
    c.frame_gap = c.block_timeout + c.block_timeout / 5;
  }
  // Comes last so that an explicit gap, zero included, replaces the derived one.
  if (options.frame_gap_ms) c.frame_gap = *options.frame_gap_ms * kMs;
  return c;
}

std::unique_ptr<RigLine> MakeComBackend(int port_index, const std::string& dev, const Options& options,
                                        std::shared_ptr<TraceFile> trace) {
  RigLineConfig config = LineConfig(port_index, options);
  // The simulator knows itself; of a real rig only the operator's word is known.
  const bool simulated = dev == "sim";
  config.tracked_start = simulated ? rigsim::StartOfSimulator(options.rig_switches)
                                   : rigsim::StartOfRealRig(options.rig_switches);
  auto inner = MakeInner(port_index, dev, config.block_timeout);
  // The cast holds because MakeInner makes a SimBackend on the same "sim" test. Model and tracked
  // rig must start from one state, or they would disagree from the outset.
  if (simulated) static_cast<SimBackend&>(*inner).model().set_state(config.tracked_start);
  return std::make_unique<RigLine>(std::move(inner), config, std::move(trace), MonotonicNow);
}

int ChosenPort(const Options& options) {
  std::string tail = options.command_tail;
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  // The order of these tests decides, not the order in the tail: "/com2 /com4" gives 3.
  if (tail.find("/COM4") != std::string::npos) return 3;
  if (tail.find("/COM3") != std::string::npos) return 2;
  if (tail.find("/COM2") != std::string::npos) return 1;
  return 0;
}

bool PortWanted(int port_index, const Options& options) {
  return options.com_named[static_cast<size_t>(port_index)] || ChosenPort(options) == port_index;
}

}  // namespace host
