// Text-mode video: the adapter's memory and ports, and the video BIOS.
//
// Modelled: 32 KiB of text video memory (eight pages of 4096 bytes) that
// appears at segment B800 on a colour adapter and at B000 on a monochrome one,
// the BIOS data area words a text program reads (equipment word, column
// count, CRT controller base port, mode-control value, cursor positions and
// shape), the CRT status register, whose retrace bit toggles on every read so
// that retrace waits finish at once, and the mode-control register with its
// video-enable bit. Video BIOS services are plain member functions named
// after their int 10h function numbers. Left out: graphics modes, the CRT
// controller's own registers, palette and font programming.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace pc {

class Memory;

namespace bda {
inline constexpr uint16_t kSegment = 0x0040;
inline constexpr uint16_t kEquipment = 0x10;     // word
inline constexpr uint16_t kVideoMode = 0x49;     // byte
inline constexpr uint16_t kColumns = 0x4A;       // word
inline constexpr uint16_t kPageSize = 0x4C;      // word
inline constexpr uint16_t kPageStart = 0x4E;     // word
inline constexpr uint16_t kCursorPos = 0x50;     // 8 words, col low / row high
inline constexpr uint16_t kCursorShape = 0x60;   // word, end low / start high
inline constexpr uint16_t kActivePage = 0x62;    // byte
inline constexpr uint16_t kCrtBase = 0x63;       // word
inline constexpr uint16_t kModeControl = 0x65;   // byte
inline constexpr uint16_t kKbdFlags = 0x17;      // byte
inline constexpr uint16_t kTickCount = 0x6C;     // dword
inline constexpr uint16_t kMidnight = 0x70;      // byte
}  // namespace bda

// Equipment word bits 4-5: initial video mode.
inline constexpr uint16_t kEquipmentVideoMask = 0x0030;
inline constexpr uint16_t kEquipmentColour80 = 0x0020;
inline constexpr uint16_t kEquipmentMono80 = 0x0030;

inline constexpr uint16_t kColourSegment = 0xB800;
inline constexpr uint16_t kMonoSegment = 0xB000;
inline constexpr uint16_t kColourCrtBase = 0x3D4;
inline constexpr uint16_t kMonoCrtBase = 0x3B4;
inline constexpr uint16_t kCrtModeControlOffset = 4;  // base + 4
inline constexpr uint16_t kCrtStatusOffset = 6;       // base + 6

// Mode-control register and status register bits.
inline constexpr uint8_t kModeVideoEnable = 0x08;
inline constexpr uint8_t kStatusRetrace = 0x01;

inline constexpr int kPageBytes = 4096;
inline constexpr int kVideoBytes = 32 * 1024;
inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;

// Cursor-shape start-line bit that switches the cursor off.
inline constexpr uint8_t kCursorHidden = 0x20;

struct CursorState {
  uint8_t row = 0;      // 0-based
  uint8_t column = 0;   // 0-based
  uint8_t start = 6;    // start scan line (bit 5: hidden)
  uint8_t end = 7;      // end scan line
};

struct VideoModeInfo {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t page = 0;
};

class Video {
 public:
  Video(Memory& memory, bool monochrome, std::function<void()> bell);

  // Power-on state: BIOS data area, blank pages, cursor at 0,0.
  void Reset();

  bool monochrome() const { return monochrome_; }
  uint16_t segment() const { return monochrome_ ? kMonoSegment : kColourSegment; }
  uint16_t crt_base() const { return monochrome_ ? kMonoCrtBase : kColourCrtBase; }

  // Ports of the adapter (status and mode control); false when not ours.
  bool HandlesPort(uint16_t port) const;
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  bool display_enabled() const { return (mode_control_ & kModeVideoEnable) != 0; }

  // Host side: the cells of a page (character, attribute pairs), read only,
  // and a counter that moves whenever video memory or the cursor may have
  // changed, so a renderer can skip an unchanged screen.
  const uint8_t* PageData(int page) const;
  uint64_t change_count() const;
  void NoteChange() { ++changes_; }

  // int 10h services.
  void SetCursorShape(uint8_t start, uint8_t end);                         // 01h
  void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column);       // 02h
  CursorState ReadCursor(uint8_t page) const;                              // 03h
  void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                uint8_t bottom, uint8_t right);                            // 06h
  void WriteCharAttr(uint8_t page, uint8_t ch, uint8_t attribute,
                     uint16_t count);                                      // 09h
  void Teletype(uint8_t ch, uint8_t page);                                 // 0Eh
  VideoModeInfo GetVideoMode() const;                                      // 0Fh

 private:
  uint32_t PageLinear(int page) const;

  Memory& memory_;
  bool monochrome_;
  std::function<void()> bell_;
  uint8_t mode_control_ = 0x29;
  bool retrace_ = false;
  uint64_t changes_ = 0;
};

}  // namespace pc
