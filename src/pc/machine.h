// The modelled PC: CPU interrupt flag, I/O ports, the vector table, memory,
// and the devices and services the console uses.
//
// Execution model. Everything runs on one thread. Every call into the
// machine that stands for an instruction (port I/O, a BIOS or DOS service,
// STI) is an instruction boundary: the devices are first brought up to the
// host's current time, then, while the interrupt flag is set, each pending
// unmasked IRQ is delivered by calling its vector's handler with the flag
// clear (restored on return, as IRET does). Idle() is the boundary at which a
// busy-waiting program may sleep: until the next device event (timer tick,
// UART bit time) or outside input, never longer.
//
// The timer's ticks matter only to a program that waits on them: one with
// a handler of its own on vector 08h (a pause counting ticks), or one that
// read the clock (the BIOS tick count, the time of day) since it last
// rested, and so may be waiting for it to move. Otherwise a rest may sleep
// past the ticks (pc::Host::IdleUntil), and the BIOS tick count is made up
// on waking for the ticks slept through, as the BIOS handler would have
// counted them. An idle console thus costs no wake-ups of its own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/file_system.h"
#include "pc/host_interface.h"
#include "pc/interrupts.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/mouse.h"
#include "pc/timer.h"
#include "pc/uart8250.h"
#include "pc/video.h"

namespace pc {

class Dos;
class RamDisk;

inline constexpr int kComPorts = 4;
// COM1-COM4: base address and IRQ line.
inline constexpr std::array<uint16_t, kComPorts> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<int, kComPorts> kComIrq = {4, 3, 4, 3};

struct MachineConfig {
  bool monochrome = false;
  bool mouse = true;
  // Drive C:, the current directory; nullptr: an empty RAM disk.
  FileSystem* files = nullptr;
  // DOS names whose files are this machine's own, kept on a RAM disk of
  // its own and never in the directory (the console's scratch file).
  std::vector<std::string> private_names;
  std::string command_tail;                       // as DOS passes it
  std::map<std::string, std::string> environment; // COMSPEC and friends
  // What stands behind each COM port.
  std::array<ComAttachment, kComPorts> com = {};
  // Pacing gap after each byte on every UART (ns).
  int64_t com_min_gap = 0;
};

class Machine {
 public:
  Machine(Host& host, MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Host& host() { return host_; }

  // --- CPU ---------------------------------------------------------------
  void Cli();
  void Sti();
  bool interrupt_flag() const { return if_; }

  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  // A 16-bit OUT: low byte to `port`, high byte to `port + 1`.
  void OutW(uint16_t port, uint16_t value);

  InterruptVector GetVector(uint8_t number) const;   // DOS 35h
  void SetVector(uint8_t number, InterruptVector v); // DOS 25h

  // An instruction boundary: devices to now, pending interrupts delivered.
  // A termination request (a signal) ends the program here, unless held.
  void Sync();
  // Holds a termination request off over a step that must not be cut in
  // two, such as queueing the bytes of one command frame; the first
  // boundary after the last hold ends acts on it.
  void HoldTermination() { ++termination_holds_; }
  void EndTerminationHold() {
    if (termination_holds_ > 0) --termination_holds_;
  }
  // A boundary at which a polling program may sleep until something changes.
  void Idle();

  // --- Memory ------------------------------------------------------------
  Memory& memory() { return memory_; }
  uint8_t PeekB(uint16_t seg, uint16_t off) const { return memory_.PeekB(seg, off); }
  uint16_t PeekW(uint16_t seg, uint16_t off) const { return memory_.PeekW(seg, off); }
  void PokeB(uint16_t seg, uint16_t off, uint8_t v) { memory_.PokeB(seg, off, v); }
  void PokeW(uint16_t seg, uint16_t off, uint16_t v) { memory_.PokeW(seg, off, v); }

  // --- Devices -----------------------------------------------------------
  Video& video() { return *video_; }
  Keyboard& keyboard() { return keyboard_; }
  Timer& timer() { return timer_; }
  Pic8259& pic() { return pic_; }
  Uart8250* uart(int index) { return uarts_[index].get(); }  // 0-3, may be null
  Mouse* mouse() { return mouse_.get(); }                     // null without one
  RigView* rig_view(int index) { return config_.com[index].rig_view; }  // 0-3, may be null
  Dos& dos() { return *dos_; }

  // --- BIOS keyboard services (int 16h) -----------------------------------
  // 01h: the next stroke's word without taking it; false when none.
  bool BiosKeyTest(uint16_t* word);
  // 00h: waits for a stroke and takes it.
  uint16_t BiosKeyRead();

  // BIOS tick count since midnight (0040:006C), as the BIOS keeps it.
  uint32_t BiosTicks() const;

  // Local time of day in 1/100 s since midnight (DOS function 2Ch).
  int32_t TimeOfDayHundredths();

 private:
  void AdvanceDevices();
  void Deliver();
  struct BiosTimerTick;
  void InstallBiosHandlers();
  void CountBiosTicks(uint64_t ticks);
  bool TicksWaitedOn() const;
  int64_t NextEventTime() const;
  int64_t NextUartEventTime() const;
  Uart8250* UartAt(uint16_t port, uint8_t* offset);

  Host& host_;
  MachineConfig config_;
  Memory memory_;
  std::unique_ptr<Video> video_;
  Keyboard keyboard_;
  Timer timer_;
  Pic8259 pic_;
  std::array<std::unique_ptr<Uart8250>, kComPorts> uarts_;
  std::unique_ptr<Mouse> mouse_;
  std::unique_ptr<RamDisk> no_files_;  // drive C: when the config gives none
  std::unique_ptr<Dos> dos_;
  std::array<InterruptVector, 256> vectors_;
  bool if_ = true;
  int depth_ = 0;
  int termination_holds_ = 0;
  mutable bool clock_read_ = false;  // since the last rest
};

}  // namespace pc
