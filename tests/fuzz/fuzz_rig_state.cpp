// The rig state file's text as read at start, and device names as they
// become file names. What is read is written back the same, survives a
// start of the tracked rig, and a file name is always one safe name.
#include <cstdlib>
#include <string>

#include "host/state/rig_memory.h"

namespace {
constexpr const char* kDevice = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  if (const auto rig = host::ParseRigState(text, kDevice, &why)) {
    const std::string again = host::FormatRigState(*rig, kDevice);
    if (again.size() > host::kMaxStateFile) std::abort();
    const auto back = host::ParseRigState(again, kDevice, &why);
    if (!back || *back != *rig) std::abort();
    rigsim::RigState start = rigsim::StartOfRealRig({});
    host::ApplyRemembered(*rig, rigsim::Knowledge::Known, start);
    if (host::RecordOf(start) != *rig) std::abort();
    (void)host::RememberedText(*rig);
  } else if (why.empty()) {
    std::abort();
  }

  // The same bytes as a device name.
  if (const auto device = host::RememberDevice(text, "/home/op", &why)) {
    const std::string& file = device->file;
    if (file.empty() || file.size() > 220 || file.find('/') != std::string::npos || file.find('\0') != std::string::npos ||
        file[0] == '.')
      std::abort();
  }
  return 0;
}
