// The interrupt-driven driver for one 8250-class serial port, its line
// settings and transmit operations, and the set-up and release of the link
// to the transceiver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/interrupts.h"

namespace pc {
class Machine;
}

namespace seriallink {

enum class OpenStatus : int16_t {
  Open = 0,
  AlreadyOpen = 1,
  NoPort = 2,      // port number not 1-4, or no UART answers there
  NoMemory = 3,
};

struct PortInfo {
  uint16_t base;
  int irq;
  uint8_t vector;
  uint8_t mask_bit;
};
// PortTable, indexed by port number 1-4 (entry 0 unused).
extern const PortInfo kPortTable[5];

struct RingBuffer {
  uint16_t segment = 0;  // storage obtained from DOS
  uint16_t size = 0;
  uint16_t head = 0;
  uint16_t tail = 0;
  uint16_t count = 0;
};

class SerialLink {
 public:
  explicit SerialLink(pc::Machine& machine);

  // Part of the driver (open, close, receive side, modem lines).
  OpenStatus SerialOpen(int16_t port, uint16_t receive_size, uint16_t transmit_size,
                        int16_t* status);
  void SerialClose();
  std::string SerialReceive();
  uint16_t ReceiveCount() const;
  uint16_t TransmitCount() const;
  void ClearReceive();
  void ClearTransmit();
  int16_t CarrierDetect();
  void SetDtr(int16_t on);

  // Line settings and transfer.
  void SetLineControl(int16_t parity_code, int16_t data_bits, int16_t stop_bits);
  void SetLineFormat(std::string_view parity_text, int16_t data_bits, int16_t stop_bits);
  void SetSpeed(int32_t rate);
  void SendText(std::string_view text);
  void SendLine(std::string_view text);

  bool is_open() const { return open_ != 0; }
  uint16_t port_base() const { return port_base_; }
  const RingBuffer& receive_ring() const { return rx_; }
  const RingBuffer& transmit_ring() const { return tx_; }

  // The handler installed on the port's vector while the port is open.
  void SerialInterrupt();

 private:
  void Queue(uint8_t byte);

  pc::Machine& m_;
  uint8_t open_ = 0;
  uint16_t port_base_ = 0;
  uint8_t vector_ = 0;
  uint8_t irq_mask_bit_ = 0;
  uint8_t saved_ier_ = 0;
  uint8_t saved_pic_mask_ = 0;
  uint8_t saved_mcr_ = 0;
  pc::InterruptVector saved_vector_;
  RingBuffer rx_;
  RingBuffer tx_;
  std::string received_;
};

// Link set-up and release (the console's program-wide link values).
struct LinkConfig {
  int16_t port = 1;
  uint16_t receive_size = 1024;
  uint16_t transmit_size = 128;
  int16_t open_status = 0;
};

inline constexpr const char* kNoPortMessage =
    "Error: No Comm Port found - Use VORAD /COM* Where * = 1, 2, 3, 4";

// The port chosen by a command tail ("/COM4", "/COM3", "/COM2", else 1).
int16_t ChoosePort(std::string_view command_tail);

// Opens and sets the link; on failure shows the message and ends the
// program with status 0. On success registers CloseLink as an exit hook.
void LinkSetUp(pc::Machine& machine, SerialLink& link, LinkConfig& config);
void OpenLink(SerialLink& link, int16_t port, uint16_t receive_size, uint16_t transmit_size,
              int16_t* status);
void CloseLink(SerialLink& link);

}  // namespace seriallink
