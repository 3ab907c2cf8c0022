// Direct writes into text video memory.
//
// Every routine works out where video memory is afresh on each call, from
// the BIOS data area, as a program must that may run on a colour or a
// monochrome adapter: the equipment word picks the segment, the column
// count gives the row length, the CRT controller's base port gives the
// status and mode-control registers. PutText, ShadeRect, SaveRect and
// RestoreRect move each cell inside a horizontal retrace, which keeps a CGA
// free of snow; DrawFrame instead blanks the display and writes the whole
// window at once, with interrupts off.
//
// None of them clips: a text that runs past the end of a row goes on in
// the next row. What they do refuse is to write outside the adapter's
// 32 KiB of video memory; a cell that would land there is skipped, so a
// rectangle given beyond the last page cannot overwrite other memory.
#include "screen/primitives.h"

#include <array>

#include "pc/machine.h"

namespace screen {

namespace {

// Where the routines find video memory for this call.
struct VideoPlace {
  uint16_t segment;
  int columns;
  uint16_t crt_base;
  int page_offset;
};

VideoPlace FindVideo(pc::Machine& m, ScreenPage page) {
  VideoPlace v{};
  const uint16_t equipment = m.PeekW(pc::bda::kSegment, pc::bda::kEquipment);
  v.segment = (equipment & pc::kEquipmentVideoMask) == pc::kEquipmentMono80 ? pc::kMonoSegment
                                                                             : pc::kColourSegment;
  v.columns = m.video().GetVideoMode().columns;
  v.crt_base = m.PeekW(pc::bda::kSegment, pc::bda::kCrtBase);
  v.page_offset = pc::kPageBytes * page;
  return v;
}

// Byte offset of a 1-based cell in the video segment, or -1 when the cell
// lies outside video memory.
int CellOffset(const VideoPlace& v, int row, int column) {
  const long offset =
      (static_cast<long>(row - 1) * v.columns + (column - 1)) * 2 + static_cast<long>(v.page_offset);
  if (offset < 0 || offset > pc::kVideoBytes - 2) return -1;
  return static_cast<int>(offset);
}

uint16_t StatusPort(const VideoPlace& v) {
  return static_cast<uint16_t>(v.crt_base + pc::kCrtStatusOffset);
}

// Waits for the start of a horizontal retrace with interrupts off, runs
// `move` on the one cell, and lets interrupts in again.
template <typename Move>
void InRetrace(pc::Machine& m, uint16_t status, Move move) {
  m.Cli();
  while ((m.In(status) & pc::kStatusRetrace) != 0) {
  }
  while ((m.In(status) & pc::kStatusRetrace) == 0) {
  }
  move();
  m.Sti();
}

struct FrameStyle {
  uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};

constexpr FrameStyle kBlankFrame = {32, 32, 32, 32, 32, 32};
constexpr std::array<FrameStyle, 5> kFrameStyles = {{
    kBlankFrame,
    {218, 196, 191, 179, 192, 217},  // single line
    {201, 205, 187, 186, 200, 188},  // double line
    {214, 196, 183, 186, 211, 189},  // double vertical, single horizontal
    {213, 205, 184, 179, 212, 190},  // single vertical, double horizontal
}};

const FrameStyle& SelectFrame(int style) {
  if (style < 0 || style >= static_cast<int>(kFrameStyles.size())) return kBlankFrame;
  return kFrameStyles[static_cast<size_t>(style)];
}

}  // namespace

void PutText(pc::Machine& m, std::string_view text, int row, int column, uint8_t attribute,
             ScreenPage page) {
  if (text.empty()) return;
  const VideoPlace v = FindVideo(m, page);
  const int start = CellOffset(v, row, column);
  if (start < 0) return;
  const uint16_t status = StatusPort(v);
  int offset = start;
  for (const char c : text) {
    if (offset > pc::kVideoBytes - 2) break;
    const auto at = static_cast<uint16_t>(offset);
    InRetrace(m, status, [&] {
      m.PokeB(v.segment, at, static_cast<uint8_t>(c));
      m.PokeB(v.segment, static_cast<uint16_t>(at + 1), attribute);
    });
    offset += 2;
  }
}

void ShadeRect(pc::Machine& m, int top, int left, int bottom, int right, uint8_t attribute,
               ScreenPage page) {
  const VideoPlace v = FindVideo(m, page);
  const uint16_t status = StatusPort(v);
  const auto shade = static_cast<uint8_t>(attribute & 0xF8);
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const int offset = CellOffset(v, r, c);
      if (offset < 0) continue;
      InRetrace(m, status, [&] { m.PokeB(v.segment, static_cast<uint16_t>(offset + 1), shade); });
    }
  }
}

void DrawFrame(pc::Machine& m, int top, int left, int bottom, int right, int style,
               uint8_t attribute, ScreenPage page) {
  const FrameStyle& f = SelectFrame(style);
  const VideoPlace v = FindVideo(m, page);
  const auto mode_port = static_cast<uint16_t>(v.crt_base + pc::kCrtModeControlOffset);
  const uint8_t mode = m.PeekB(pc::bda::kSegment, pc::bda::kModeControl);

  auto put = [&](int r, int c, uint8_t ch) {
    const int offset = CellOffset(v, r, c);
    if (offset < 0) return;
    m.PokeB(v.segment, static_cast<uint16_t>(offset), ch);
    m.PokeB(v.segment, static_cast<uint16_t>(offset + 1), attribute);
  };
  auto put_row = [&](int r, uint8_t first, uint8_t middle, uint8_t last) {
    put(r, left, first);
    for (int c = left + 1; c < right; ++c) put(r, c, middle);
    put(r, right, last);
  };

  // With the display off there is no snow to avoid, so the window goes in
  // without retrace waits, all in one piece.
  m.Out(mode_port, static_cast<uint8_t>(mode & ~pc::kModeVideoEnable));
  m.Cli();
  put_row(top, f.top_left, f.horizontal, f.top_right);
  for (int r = top + 1; r < bottom; ++r) put_row(r, f.vertical, ' ', f.vertical);
  put_row(bottom, f.bottom_left, f.horizontal, f.bottom_right);
  m.Sti();
  m.Out(mode_port, static_cast<uint8_t>(mode | pc::kModeVideoEnable));
}

namespace {

// Moves the cells of a rectangle and a buffer's cells in step, row by row
// and left to right, each after a retrace wait, up to the buffer's end.
template <typename MoveCell>
void ForEachRectCell(pc::Machine& m, int top, int left, int bottom, int right, ScreenPage page,
                     int buffer_cells, MoveCell move) {
  const VideoPlace v = FindVideo(m, page);
  const uint16_t status = StatusPort(v);
  int next = 0;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c, ++next) {
      if (next >= buffer_cells) return;
      const int offset = CellOffset(v, r, c);
      if (offset < 0) continue;
      InRetrace(m, status, [&] { move(v.segment, static_cast<uint16_t>(offset), next); });
    }
  }
}

}  // namespace

void SaveRect(pc::Machine& m, int top, int left, int bottom, int right, ScreenPage page,
              ScreenSave& buffer) {
  ForEachRectCell(m, top, left, bottom, right, page, buffer.size(),
                  [&](uint16_t segment, uint16_t offset, int next) { buffer[next] = m.PeekW(segment, offset); });
}

void RestoreRect(pc::Machine& m, int top, int left, int bottom, int right, ScreenPage page,
                 const ScreenSave& buffer) {
  ForEachRectCell(m, top, left, bottom, right, page, buffer.size(),
                  [&](uint16_t segment, uint16_t offset, int next) { m.PokeW(segment, offset, buffer[next]); });
}

}  // namespace screen
