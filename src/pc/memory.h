// The real-mode address space: one megabyte addressed as segment:offset.
//
// Only what the program touches has a meaning: the BIOS data area at 0040,
// conventional memory handed out by DOS, and text video memory at B000/B800.
// Writes into the video range bump a counter so the host can tell when the
// screen may have changed without comparing it.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

class Memory {
 public:
  static constexpr uint32_t kSize = 1u << 20;
  static constexpr uint32_t kVideoStart = 0xB0000;
  static constexpr uint32_t kVideoEnd = 0xC0000;

  Memory() : bytes_(kSize, 0) {}

  static uint32_t Linear(uint16_t segment, uint16_t offset) {
    return ((static_cast<uint32_t>(segment) << 4) + offset) & (kSize - 1);
  }

  uint8_t PeekB(uint16_t segment, uint16_t offset) const { return bytes_[Linear(segment, offset)]; }
  uint16_t PeekW(uint16_t segment, uint16_t offset) const {
    return static_cast<uint16_t>(PeekB(segment, offset) |
                                 (PeekB(segment, static_cast<uint16_t>(offset + 1)) << 8));
  }
  uint32_t PeekD(uint16_t segment, uint16_t offset) const {
    return PeekW(segment, offset) |
           (static_cast<uint32_t>(PeekW(segment, static_cast<uint16_t>(offset + 2))) << 16);
  }
  void PokeB(uint16_t segment, uint16_t offset, uint8_t value) { Store(Linear(segment, offset), value); }
  void PokeW(uint16_t segment, uint16_t offset, uint16_t value) {
    PokeB(segment, offset, static_cast<uint8_t>(value));
    PokeB(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
  }
  void PokeD(uint16_t segment, uint16_t offset, uint32_t value) {
    PokeW(segment, offset, static_cast<uint16_t>(value));
    PokeW(segment, static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
  }

  uint8_t* Data(uint32_t linear) { return bytes_.data() + (linear & (kSize - 1)); }
  const uint8_t* Data(uint32_t linear) const { return bytes_.data() + (linear & (kSize - 1)); }

  void Store(uint32_t linear, uint8_t value) {
    uint8_t& cell = bytes_[linear & (kSize - 1)];
    if (linear >= kVideoStart && linear < kVideoEnd && cell != value) ++video_writes_;
    cell = value;
  }
  uint64_t video_writes() const { return video_writes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t video_writes_ = 0;
};

}  // namespace pc
