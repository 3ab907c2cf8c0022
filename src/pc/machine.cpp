#include "pc/machine.h"

#include <algorithm>

#include "pc/dos.h"
#include "pc/ram_disk.h"

namespace pc {

namespace {
constexpr uint8_t kTimerVector = 0x08;
constexpr uint8_t kKeyboardVector = 0x09;
constexpr int kTimerIrq = 0;
constexpr int kKeyboardIrq = 1;
constexpr int kComPortSpan = 8;
constexpr uint32_t kTicksPerDay = 0x1800B0;  // what the BIOS counts to midnight
}  // namespace

Machine::Machine(Host& host, MachineConfig config) : host_(host), config_(std::move(config)) {
  video_ = std::make_unique<Video>(memory_, config_.monochrome, [this] { host_.Bell(); });
  video_->Reset();
  pic_.Reset();
  keyboard_.Reset();
  const int64_t now = host_.Now();
  timer_.Reset(now);
  for (int i = 0; i < kComPorts; ++i) {
    if (config_.com[i].line) {
      uarts_[i] = std::make_unique<Uart8250>(kComBase[i], kComIrq[i], *config_.com[i].line);
      uarts_[i]->Reset(now);
      uarts_[i]->SetMinimumGap(config_.com_min_gap);
    }
  }
  // The BIOS tick count starts at the time of day, as after a boot.
  const int64_t wall = host_.WallNanosSinceMidnight();
  const uint64_t ticks = static_cast<uint64_t>(static_cast<Int128>(wall) * Timer::kInputHz /
                                               (Timer::kDivisor * 1000000000LL));
  memory_.PokeD(bda::kSegment, bda::kTickCount, static_cast<uint32_t>(ticks % kTicksPerDay));
  InstallBiosHandlers();
  if (config_.mouse) {
    mouse_ = std::make_unique<Mouse>(memory_, *video_);
    vectors_[Mouse::kVector] = InterruptVector{[] {}, kShortJumpOpcode};
  }
  FileSystem* drive = config_.files;
  if (!drive) {
    no_files_ = std::make_unique<RamDisk>();
    drive = no_files_.get();
  }
  dos_ = std::make_unique<Dos>(*this, *drive, config_.private_names, config_.command_tail, config_.environment);
}

Machine::~Machine() = default;

// The BIOS's own handler of vector 08h, a type of its own so that the
// machine can tell it from a program's (which may chain to it).
struct Machine::BiosTimerTick {
  Machine* m;
  void operator()() const {
    m->CountBiosTicks(1);
    m->Out(Pic8259::kCommandPort, Pic8259::kNonSpecificEoi);
  }
};

void Machine::CountBiosTicks(uint64_t ticks) {
  // The count in the data area, rolled over at midnight.
  uint64_t t = memory_.PeekD(bda::kSegment, bda::kTickCount) + ticks;
  if (t >= kTicksPerDay) {
    t %= kTicksPerDay;
    memory_.PokeB(bda::kSegment, bda::kMidnight, 1);
  }
  memory_.PokeD(bda::kSegment, bda::kTickCount, static_cast<uint32_t>(t));
}

void Machine::InstallBiosHandlers() {
  // Vector 08h: count the tick in the data area.
  vectors_[kTimerVector] = InterruptVector{BiosTimerTick{this}, 0xFB};
  // Vector 09h: take the stroke from the controller into the buffer.
  vectors_[kKeyboardVector] = InterruptVector{[this] {
    In(Keyboard::kDataPort);
    const auto stroke = keyboard_.latched();
    if (stroke && !stroke->modifier_only) {
      if (keyboard_.BufferFull())
        host_.Bell();
      else
        keyboard_.BufferPush(stroke->Word());
    }
    Out(Pic8259::kCommandPort, Pic8259::kNonSpecificEoi);
  }, 0xFB};
}

void Machine::Cli() {
  Sync();
  if_ = false;
}

void Machine::Sti() {
  if_ = true;
  Sync();
}

Uart8250* Machine::UartAt(uint16_t port, uint8_t* offset) {
  for (int i = 0; i < kComPorts; ++i) {
    if (port >= kComBase[i] && port < kComBase[i] + kComPortSpan) {
      *offset = static_cast<uint8_t>(port - kComBase[i]);
      return uarts_[i].get();
    }
  }
  return nullptr;
}

uint8_t Machine::In(uint16_t port) {
  Sync();
  uint8_t offset = 0;
  if (port == Pic8259::kCommandPort || port == Pic8259::kMaskPort) return pic_.Read(port);
  if (port == Keyboard::kDataPort) return keyboard_.ReadData();
  if (video_->HandlesPort(port)) return video_->ReadPort(port);
  if (port >= kComBase[3] && port < kComBase[0] + kComPortSpan) {
    if (Uart8250* u = UartAt(port, &offset)) {
      const uint8_t v = u->Read(offset);
      AdvanceDevices();  // a read can clear the IRQ line
      return v;
    }
  }
  return 0xFF;  // floating bus: nothing answers
}

void Machine::Out(uint16_t port, uint8_t value) {
  Sync();
  uint8_t offset = 0;
  if (port == Pic8259::kCommandPort || port == Pic8259::kMaskPort) {
    pic_.Write(port, value);
  } else if (video_->HandlesPort(port)) {
    video_->WritePort(port, value);
  } else if (Uart8250* u = UartAt(port, &offset)) {
    u->Write(offset, value);
    AdvanceDevices();
  }
  Sync();
}

void Machine::OutW(uint16_t port, uint16_t value) {
  Out(port, static_cast<uint8_t>(value & 0xFF));
  Out(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

InterruptVector Machine::GetVector(uint8_t number) const { return vectors_[number]; }

void Machine::SetVector(uint8_t number, InterruptVector v) { vectors_[number] = std::move(v); }

void Machine::AdvanceDevices() {
  const int64_t now = host_.Now();
  timer_.AdvanceTo(now);
  // A tick may be raised while the previous one is still in service: the
  // request waits in the IRR, and a further one stays in the backlog.
  if (timer_.irq_wanted() && !(pic_.requests() & 0x01)) {
    timer_.MarkRaised();
    pic_.Pulse(kTimerIrq);
  }
  if (keyboard_.irq_wanted() && !(pic_.requests() & 0x02)) {
    keyboard_.MarkRaised();
    pic_.Pulse(kKeyboardIrq);
  }
  // COM1/COM3 share IRQ4 and COM2/COM4 IRQ3: the lines are wired-or.
  bool line[8] = {};
  bool present[8] = {};
  for (auto& u : uarts_) {
    if (!u) continue;
    u->AdvanceTo(now);
    present[u->irq()] = true;
    line[u->irq()] = line[u->irq()] || u->irq_line();
  }
  for (int irq = 0; irq < 8; ++irq)
    if (present[irq]) pic_.SetLine(irq, line[irq]);
}

void Machine::Deliver() {
  while (if_) {
    const int irq = pic_.Pending();
    if (irq < 0) return;
    pic_.Acknowledge(irq);
    const InterruptVector& v = vectors_[Pic8259::kVectorBase + irq];
    if_ = false;
    ++depth_;
    if (v.handler) {
      auto handler = v.handler;  // the handler may replace its own vector
      handler();
    }
    --depth_;
    if_ = true;
    AdvanceDevices();
  }
}

void Machine::Sync() {
  AdvanceDevices();
  if (depth_ == 0 && termination_holds_ == 0) {
    if (const int sig = host_.TerminationRequested()) {
      ++depth_;  // no second report while the exit hooks run
      dos_->Terminate(sig);
    }
  }
  if (if_) Deliver();
}

int64_t Machine::NextUartEventTime() const {
  int64_t next = kNever;
  for (const auto& u : uarts_)
    if (u) next = std::min(next, u->NextEventTime());
  return next;
}

int64_t Machine::NextEventTime() const { return std::min(timer_.NextTickTime(), NextUartEventTime()); }

bool Machine::TicksWaitedOn() const {
  // Anything about IRQ0 other than the plain case (the flag set, the line
  // unmasked, nothing pending, the BIOS's handler on the vector) keeps the
  // ticks as they come.
  constexpr uint8_t kIrq0 = 1u << kTimerIrq;
  if (clock_read_ || !if_ || timer_.irq_wanted()) return true;
  if ((pic_.mask() | pic_.requests() | pic_.in_service()) & kIrq0) return true;
  return vectors_[kTimerVector].handler.target<BiosTimerTick>() == nullptr;
}

void Machine::Idle() {
  Sync();
  const int64_t next = NextEventTime();
  const int64_t due = TicksWaitedOn() ? next : NextUartEventTime();
  clock_read_ = false;
  host_.IdleUntil(next, due);
  if (due != next) {
    // Ticks slept through are counted, not raised; the last is left to
    // come as usual, so that a wake on the tick itself runs as it always
    // has.
    const uint64_t before = timer_.ticks();
    timer_.AdvanceTo(host_.Now());
    const uint64_t slept = timer_.ticks() - before;
    if (slept > 1) {
      timer_.TakeBacklogBeyond(1);
      CountBiosTicks(slept - 1);
    }
  }
  Sync();
}

bool Machine::BiosKeyTest(uint16_t* word) {
  Sync();
  if (keyboard_.BufferEmpty()) return false;
  if (word) *word = keyboard_.BufferFront();
  return true;
}

uint16_t Machine::BiosKeyRead() {
  // The BIOS waits with interrupts enabled.
  const bool saved_if = if_;
  if_ = true;
  Sync();
  while (keyboard_.BufferEmpty()) Idle();
  const uint16_t word = keyboard_.BufferPop();
  if_ = saved_if;
  return word;
}

uint32_t Machine::BiosTicks() const {
  clock_read_ = true;
  return memory_.PeekD(bda::kSegment, bda::kTickCount);
}

int32_t Machine::TimeOfDayHundredths() {
  clock_read_ = true;
  Sync();
  const int64_t wall = host_.WallNanosSinceMidnight();
  return static_cast<int32_t>((wall / 10000000) % 8640000);
}

}  // namespace pc
