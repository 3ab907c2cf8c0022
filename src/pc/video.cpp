/*
 * Keeps a text-mode display entirely in the emulated machine's memory, so programs that poke video
 * RAM or the BIOS data area see the same screen as those that call the services here. The cursor
 * lives only in the BIOS data area: the writing services read it back through ReadCursor() and
 * turn row and column into an address with PageLinear(). Beside that memory the object holds just
 * the mode-control value, the retrace toggle and a change counter. Reset() must run before the
 * services, since the constructor writes nothing to memory.
 */
#include "pc/video.h"

#include <algorithm>

#include "pc/memory.h"

namespace pc {

namespace {
constexpr uint8_t kModeControlText80 = 0x29;  // 80 columns, video on, blink
}

Video::Video(Memory& memory, bool monochrome, std::function<void()> bell)
    : memory_(memory), monochrome_(monochrome), bell_(std::move(bell)) {}

void Video::Reset() {
  // Only bits 4-5 of the equipment word are replaced; the other bits describe other hardware and
  // must survive a video reset.
  uint16_t equipment = memory_.PeekW(bda::kSegment, bda::kEquipment);
  equipment = static_cast<uint16_t>((equipment & ~kEquipmentVideoMask) |
                                    (monochrome_ ? kEquipmentMono80 : kEquipmentColour80));
  memory_.PokeW(bda::kSegment, bda::kEquipment, equipment);
  memory_.PokeB(bda::kSegment, bda::kVideoMode, monochrome_ ? 7 : 3);
  memory_.PokeW(bda::kSegment, bda::kColumns, kTextColumns);
  memory_.PokeW(bda::kSegment, bda::kPageSize, kPageBytes);
  memory_.PokeW(bda::kSegment, bda::kPageStart, 0);
  for (int page = 0; page < 8; ++page)
    memory_.PokeW(bda::kSegment, static_cast<uint16_t>(bda::kCursorPos + 2 * page), 0);
  memory_.PokeW(bda::kSegment, bda::kCursorShape, monochrome_ ? 0x0B0C : 0x0607);
  memory_.PokeB(bda::kSegment, bda::kActivePage, 0);
  memory_.PokeW(bda::kSegment, bda::kCrtBase, crt_base());
  // The register and its copy in the BIOS data area start out equal. 0x29 contains the 0x08 enable
  // bit, so display_enabled() is true after a reset. Later port writes change only the register.
  mode_control_ = kModeControlText80;
  memory_.PokeB(bda::kSegment, bda::kModeControl, mode_control_);
  // Blank every page: blanks in light grey on black.
  const uint32_t base = Memory::Linear(segment(), 0);
  for (int i = 0; i < kVideoBytes; i += 2) {
    memory_.Store(base + i, ' ');
    memory_.Store(base + i + 1, 0x07);
  }
  ++changes_;
}

bool Video::HandlesPort(uint16_t port) const {
  return port == crt_base() + kCrtModeControlOffset || port == crt_base() + kCrtStatusOffset;
}

uint8_t Video::ReadPort(uint16_t port) {
  if (port == crt_base() + kCrtStatusOffset) {
    // The toggle starts false, so the first read reports retrace and the second does not. A loop
    // waiting for either level ends after at most two reads.
    retrace_ = !retrace_;
    return retrace_ ? kStatusRetrace : 0;
  }
  return 0xFF;  // the mode-control register is write-only
}

void Video::WritePort(uint16_t port, uint8_t value) {
  if (port == crt_base() + kCrtModeControlOffset) {
    mode_control_ = value;
    ++changes_;
  }
}

const uint8_t* Video::PageData(int page) const {
  return memory_.Data(PageLinear(page));
}

// Both parts only grow, so the sum moves when either does: direct writes to video memory are
// counted by the memory, register and cursor changes here.
uint64_t Video::change_count() const { return changes_ + memory_.video_writes(); }

uint32_t Video::PageLinear(int page) const {
  // The mask wraps page numbers into 0 to 7, so page 9 means page 1, at offset 4096, and no page
  // lies outside the 32 KiB.
  return Memory::Linear(segment(), 0) + static_cast<uint32_t>(page & 7) * kPageBytes;
}

void Video::SetCursorShape(uint8_t start, uint8_t end) {
  memory_.PokeW(bda::kSegment, bda::kCursorShape, static_cast<uint16_t>((start << 8) | end));
  ++changes_;
}

void Video::SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  // Row and column share one word: row 24, column 79 is stored as 0x184F. The values are not
  // clamped here.
  memory_.PokeW(bda::kSegment, static_cast<uint16_t>(bda::kCursorPos + 2 * (page & 7)),
                static_cast<uint16_t>((row << 8) | column));
  ++changes_;
}

CursorState Video::ReadCursor(uint8_t page) const {
  const uint16_t pos = memory_.PeekW(bda::kSegment, static_cast<uint16_t>(bda::kCursorPos + 2 * (page & 7)));
  const uint16_t shape = memory_.PeekW(bda::kSegment, bda::kCursorShape);
  CursorState c;
  c.row = static_cast<uint8_t>(pos >> 8);
  c.column = static_cast<uint8_t>(pos & 0xFF);
  c.start = static_cast<uint8_t>(shape >> 8);
  c.end = static_cast<uint8_t>(shape & 0xFF);
  return c;
}

void Video::ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                     uint8_t right) {
  // The BIOS works on the active page, which is always 0 here.
  const int columns = kTextColumns;
  // Clamping the window first keeps the copies on the page; a window that is then empty or
  // inverted changes nothing.
  bottom = std::min<uint8_t>(bottom, kTextRows - 1);
  right = std::min<uint8_t>(right, kTextColumns - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  const uint32_t base = PageLinear(memory_.PeekB(bda::kSegment, bda::kActivePage));
  auto cell = [&](int r, int c) { return base + static_cast<uint32_t>((r * columns + c) * 2); };
  // A count of 0 means clear the window, and so does one as large as the window. With rows 2 to 5
  // and one line, height is 4, rows 2 to 4 take rows 3 to 5, and row 5 is blanked.
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  // Going from the top down, each source row is read before it is overwritten.
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const int from = r + shift;
      if (from <= bottom) {
        memory_.Store(cell(r, c), *memory_.Data(cell(from, c)));
        memory_.Store(cell(r, c) + 1, *memory_.Data(cell(from, c) + 1));
      } else {
        memory_.Store(cell(r, c), ' ');
        memory_.Store(cell(r, c) + 1, attribute);
      }
    }
  }
}

void Video::WriteCharAttr(uint8_t page, uint8_t ch, uint8_t attribute, uint16_t count) {
  const CursorState c = ReadCursor(page);
  uint32_t at = PageLinear(page) + static_cast<uint32_t>((c.row * kTextColumns + c.column) * 2);
  const uint32_t page_end = PageLinear(page) + kTextColumns * kTextRows * 2;
  // A run goes on over row ends but stops after the 25th row, 4000 bytes into the page. The cursor
  // does not move.
  for (uint16_t i = 0; i < count && at < page_end; ++i, at += 2) {
    memory_.Store(at, ch);
    memory_.Store(at + 1, attribute);
  }
}

void Video::Teletype(uint8_t ch, uint8_t page) {
  CursorState c = ReadCursor(page);
  int row = c.row, column = c.column;
  switch (ch) {
    case 7:
      if (bell_) bell_();
      // The bell leaves the cursor alone, so it skips the update at the end.
      return;
    case 8:
      if (column > 0) --column;
      break;
    case 10:
      ++row;
      break;
    case 13:
      column = 0;
      break;
    default: {
      const uint32_t at = PageLinear(page) + static_cast<uint32_t>((row * kTextColumns + column) * 2);
      memory_.Store(at, ch);  // teletype keeps the cell's attribute
      if (++column >= kTextColumns) {
        column = 0;
        ++row;
      }
      break;
    }
  }
  if (row >= kTextRows) {
    // Scroll the page up one line, the new line taking the attribute of
    // the cell at the cursor, as the BIOS does.
    const uint32_t base = PageLinear(page);
    // Must be read before the bottom row is blanked. A line feed at column 12 samples column 12; a
    // character that wrapped from column 79 samples column 0.
    const uint8_t attr = *memory_.Data(base + static_cast<uint32_t>(((kTextRows - 1) * kTextColumns + column) * 2) + 1);
    for (int r = 0; r < kTextRows - 1; ++r)
      for (int i = 0; i < kTextColumns * 2; ++i)
        memory_.Store(base + r * kTextColumns * 2 + i, *memory_.Data(base + (r + 1) * kTextColumns * 2 + i));
    for (int i = 0; i < kTextColumns; ++i) {
      memory_.Store(base + ((kTextRows - 1) * kTextColumns + i) * 2, ' ');
      memory_.Store(base + ((kTextRows - 1) * kTextColumns + i) * 2 + 1, attr);
    }
    row = kTextRows - 1;
  }
  SetCursorPosition(page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
}

VideoModeInfo Video::GetVideoMode() const {
  VideoModeInfo info;
  info.mode = memory_.PeekB(bda::kSegment, bda::kVideoMode);
  info.columns = static_cast<uint8_t>(memory_.PeekW(bda::kSegment, bda::kColumns));
  info.page = memory_.PeekB(bda::kSegment, bda::kActivePage);
  return info;
}

}  // namespace pc
