// Setting up the link to the transceiver from the command line, and its
// release on every way out of the program.
#include <cmath>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "seriallink/serial_link.h"

namespace seriallink {

namespace {

// The CAT port of the rig runs at 4800 baud, 8 data bits, no parity and two
// stop bits, and nothing else.
constexpr const char* kSpeedText = "4800";
constexpr const char* kParityText = "N";
constexpr int16_t kDataBits = 8;
constexpr int16_t kStopBits = 2;
constexpr uint8_t kMessageAttribute = 7;

std::string UpperTail(std::string_view tail) {
  std::string s(tail);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Writes a text at the cursor of the page on display in the given
// attribute, moving the cursor on as teletype output does.
void WriteMessageLine(pc::Machine& machine, std::string_view text, uint8_t attribute) {
  pc::Video& video = machine.video();
  const uint8_t page = video.GetVideoMode().page;
  for (char c : text) {
    video.WriteCharAttr(page, static_cast<uint8_t>(c), attribute, 1);
    video.Teletype(static_cast<uint8_t>(c), page);
  }
  video.Teletype('\r', page);
  video.Teletype('\n', page);
}

}  // namespace

int16_t ChoosePort(std::string_view command_tail) {
  static constexpr struct {
    const char* option;
    int16_t port;
  } kOptions[] = {{"/COM4", 4}, {"/COM3", 3}, {"/COM2", 2}};
  const std::string tail = UpperTail(command_tail);
  for (const auto& o : kOptions)
    if (tail.find(o.option) != std::string::npos) return o.port;
  return 1;
}

void OpenLink(SerialLink& link, int16_t port, uint16_t receive_size, uint16_t transmit_size,
              int16_t* status) {
  // The rings come straight from DOS memory at open; no pool to shrink.
  link.SerialOpen(port, receive_size, transmit_size, status);
}

void CloseLink(SerialLink& link) { link.SerialClose(); }

namespace {

// Lets the bytes still in the ring reach the line before the port is given
// back, so that commands chosen just before Quit (or before a signal) go to
// the rig whole instead of being cut off or left behind. The ring empties as
// fast as the line takes it: at once on a quiet line, one command per quiet
// time behind a line that paces them (a full ring, eighteen commands, in
// about 2.5 s with the usual 120 ms). The wait gives up when nothing has left
// the ring for about two seconds (a port whose interrupt never comes, a line
// that holds everything back), and after about ten seconds in any case.
void DrainTransmit(pc::Machine& machine, SerialLink& link) {
  if (!link.is_open()) return;
  constexpr uint32_t kStillTicks = 36;   // about two seconds
  constexpr uint32_t kDrainTicks = 182;  // about ten seconds
  const uint32_t start = machine.BiosTicks();
  uint32_t moved = start;
  uint16_t count = link.TransmitCount();
  machine.Sti();
  auto idle = [&] {
    return link.TransmitCount() == 0 &&
           (machine.In(static_cast<uint16_t>(link.port_base() + pc::Uart8250::kLsr)) &
            pc::uart::kLsrTransmitterEmpty) != 0;
  };
  while (!idle()) {
    const uint32_t now = machine.BiosTicks();
    if (link.TransmitCount() != count) {
      count = link.TransmitCount();
      moved = now;
    }
    if (now - moved >= kStillTicks || now - start >= kDrainTicks) break;
    machine.Idle();
  }
}

}  // namespace

void LinkSetUp(pc::Machine& machine, SerialLink& link, LinkConfig& config) {
  config.port = ChoosePort(machine.dos().command_tail());
  config.receive_size = 1024;
  config.transmit_size = 128;
  OpenLink(link, config.port, config.receive_size, config.transmit_size, &config.open_status);
  if (config.open_status != static_cast<int16_t>(OpenStatus::Open)) {
    WriteMessageLine(machine, kNoPortMessage, kMessageAttribute);
    CloseLink(link);
    machine.dos().Exit(0);
  }
  // From here on the handler is installed: whatever ends the program must
  // give the port back first.
  machine.dos().AddExitHook([&machine, &link] {
    DrainTransmit(machine, link);
    CloseLink(link);
  });
  link.SetSpeed(static_cast<int32_t>(std::lrint(pc::TextToNumber(kSpeedText))));
  link.SetLineFormat(kParityText, kDataBits, kStopBits);
}

}  // namespace seriallink
