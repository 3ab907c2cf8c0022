/*
 * Turns the operator's settings for a port into a running line: timing first, then the tracked
 * rig's start state, then the backend, and last the RigLine that takes ownership of the backend.
 */
#include "host/line/com_factory.h"

#include "host/devices/net_backend.h"
#include "host/devices/serial_device.h"
#include "host/devices/sim_backend.h"

namespace host {

namespace {

std::unique_ptr<ComBackend> MakeInner(int port_index, const std::string& dev, int64_t block_timeout) {
  const std::string name = "COM" + std::to_string(port_index + 1);
  // Exact match, tested before the network forms; whatever neither test accepts is taken as a
  // device path.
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

RigLineConfig LineConfig(int port_index, const ComSettings& settings) {
  RigLineConfig c;
  c.port = port_index + 1;
  if (settings.block_timeout_ms) {
    c.block_timeout = *settings.block_timeout_ms * kMs;
    c.frame_gap = FrameGapFor(c.block_timeout);
  }
  // Comes last so that an explicit gap wins over the one derived from the block timeout. A 0 given
  // here counts as set and is kept.
  if (settings.frame_gap_ms) c.frame_gap = *settings.frame_gap_ms * kMs;
  return c;
}

std::unique_ptr<RigLine> MakeRigLine(int port_index, const std::string& dev, const ComSettings& settings,
                                     std::shared_ptr<TraceFile> trace,
                                     const std::function<void(rigsim::RigState&)>& recall) {
  RigLineConfig config = LineConfig(port_index, settings);
  // The simulator knows itself; of a real rig only the operator's word is
  // known, and what was remembered of it where he said nothing.
  const bool simulated = dev == "sim";
  config.tracked_start = simulated ? rigsim::StartOfSimulator(settings.rig_switches)
                                   : rigsim::StartOfRealRig(settings.rig_switches);
  // Runs after the operator's statement has been put into the state, so it can see what he already
  // said.
  if (!simulated && recall) recall(config.tracked_start);
  auto inner = MakeInner(port_index, dev, config.block_timeout);
  // The cast holds because MakeInner tests the same "sim" string. The simulator's model must start
  // from the same state as the tracked rig, or the two would differ from the first command on.
  if (simulated) static_cast<SimBackend&>(*inner).model().set_state(config.tracked_start);
  return std::make_unique<RigLine>(std::move(inner), config, std::move(trace), MonotonicNow);
}

}  // namespace host
