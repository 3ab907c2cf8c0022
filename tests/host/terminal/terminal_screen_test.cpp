#include "host/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <string>

#include "host/terminal/cp437.h"
#include "support/pipe_sink.h"

namespace {

using host::CellStyle;
using host::StyleOf;

TEST(TerminalColours, VgaPaletteThroughTheFixedCube) {
  struct {
    uint8_t attribute;
    int fg, bg;
  } cases[] = {
      {0x13, 37, 19},   // cyan on blue
      {0x71, 19, 248},  // blue on light grey
      {0x08, 240, 16},  // dark grey shadow on black
      {0x7E, 227, 248}, // yellow on light grey
      {0x4F, 231, 124}, // white on red
      {0x06, 130, 16},  // brown, not dark yellow
  };
  for (const auto& c : cases) {
    const CellStyle s = StyleOf(c.attribute, false, 256);
    EXPECT_EQ(s.fg, c.fg) << std::hex << int(c.attribute);
    EXPECT_EQ(s.bg, c.bg) << std::hex << int(c.attribute);
    EXPECT_FALSE(s.bold);
  }
  EXPECT_TRUE(StyleOf(0x9F, false, 256).blink);
  EXPECT_EQ(StyleOf(0x9F, false, 256).bg, 19);  // bit 7 is blink, not a bright background
}

TEST(TerminalColours, DirectColourGetsTheVgaRgbValues) {
  // A direct-colour terminal takes the number as the colour: 0x13 is
  // #00AAAA on #0000AA, never a blue of 37 and 19. A colour without red
  // keeps clear of the low numbers such a terminal reads as its palette.
  constexpr int kDirect = 1 << 24;
  struct {
    uint8_t attribute;
    int fg, bg;
  } cases[] = {
      {0x13, 0x01AAAA, 0x0100AA},  // cyan on blue
      {0x71, 0x0100AA, 0xAAAAAA},  // blue on light grey
      {0x08, 0x555555, 0x010000},  // dark grey shadow on black
      {0x7E, 0xFFFF55, 0xAAAAAA},  // yellow on light grey
      {0x46, 0xAA5500, 0xAA0000},  // brown on red
  };
  for (const auto& c : cases) {
    const CellStyle s = StyleOf(c.attribute, false, kDirect);
    EXPECT_EQ(s.fg, c.fg) << std::hex << int(c.attribute);
    EXPECT_EQ(s.bg, c.bg) << std::hex << int(c.attribute);
  }
}

TEST(TerminalColours, FewerColoursFallBackToAnsi) {
  // 16 colours: bright foregrounds as 8-15.
  EXPECT_EQ(StyleOf(0x1E, false, 16), (CellStyle{11, 4}));
  // 8 colours: bold carries the brightness; brown is ANSI yellow.
  CellStyle eight{3, 4};
  eight.bold = true;
  EXPECT_EQ(StyleOf(0x1E, false, 8), eight);
  EXPECT_EQ(StyleOf(0x13, false, 8), (CellStyle{6, 4}));
  // None: light backgrounds become reverse video.
  EXPECT_TRUE(StyleOf(0x70, false, 0).reverse);
  EXPECT_FALSE(StyleOf(0x07, false, 0).reverse);
}

TEST(TerminalColours, MonochromeShowsWhatAnMdaShows) {
  struct {
    uint8_t attribute;
    bool invisible, reverse, underline, bold, blink;
  } cases[] = {
      {0x07, false, false, false, false, false},  // normal
      {0x0F, false, false, false, true, false},   // intense
      {0x70, false, true, false, false, false},   // reverse
      {0x01, false, false, true, false, false},   // underline
      {0x09, false, false, true, true, false},    // intense underline
      {0x00, true, false, false, false, false},   // invisible
      {0x88, true, false, false, false, false},   // invisible, blink ignored
      {0x87, false, false, false, false, true},   // blinking normal
  };
  for (const auto& c : cases) {
    const CellStyle s = StyleOf(c.attribute, true, 256);
    EXPECT_EQ(s.invisible, c.invisible) << std::hex << int(c.attribute);
    EXPECT_EQ(s.reverse, c.reverse) << std::hex << int(c.attribute);
    EXPECT_EQ(s.underline, c.underline) << std::hex << int(c.attribute);
    EXPECT_EQ(s.bold, c.bold) << std::hex << int(c.attribute);
    EXPECT_EQ(s.blink, c.blink) << std::hex << int(c.attribute);
    EXPECT_EQ(s.fg, -1);
  }
}

TEST(Cp437, GlyphsOfEveryCode) {
  struct {
    uint8_t code;
    char32_t unicode;
  } cases[] = {
      {0, U' '},    {1, U'☺'},    {16, U'►'},   {17, U'◄'},   {24, U'↑'},   {25, U'↓'},
      {26, U'→'},   {27, U'←'},   {30, U'▲'},   {31, U'▼'},   {'A', U'A'},  {0x7F, U'⌂'},
      {0x82, U'é'}, {0xB0, U'░'}, {0xB1, U'▒'}, {0xB5, U'╡'}, {0xBA, U'║'}, {0xC6, U'╞'},
      {0xCD, U'═'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xFE, U'■'},
  };
  for (const auto& c : cases) EXPECT_EQ(host::kCp437Unicode[c.code], c.unicode) << int(c.code);
  // The upper half maps back; no two codes share a glyph there.
  for (int code = 0x80; code < 0x100; ++code) EXPECT_EQ(host::UnicodeToCp437(host::kCp437Unicode[code]), code);
  EXPECT_FALSE(host::UnicodeToCp437(U'☺').has_value());  // typed text never means a glyph code
  EXPECT_FALSE(host::UnicodeToCp437(U'€').has_value());
}

TEST(CursorShape, FollowsTheBiosShape) {
  EXPECT_EQ(host::CursorVisibility(6, 7), 1);
  EXPECT_EQ(host::CursorVisibility(11, 12), 1);
  EXPECT_EQ(host::CursorVisibility(4, 7), 2);
  EXPECT_EQ(host::CursorVisibility(9, 12), 2);
  EXPECT_EQ(host::CursorVisibility(0, 7), 2);
  EXPECT_EQ(host::CursorVisibility(0x26, 7), 0);
  EXPECT_EQ(host::CursorVisibility(0x20, 0), 0);
}

TEST(ScreenText, RowsAsUtf8WithoutTheBlankEdges) {
  std::array<uint8_t, 4000> cells{};
  for (int i = 0; i < 2000; ++i) {
    cells[i * 2] = ' ';
    cells[i * 2 + 1] = 0x07;
  }
  auto put = [&](int row, int col, const std::string& s, uint8_t attr = 0x07) {
    for (size_t i = 0; i < s.size(); ++i) {
      cells[(row * 80 + col + i) * 2] = static_cast<uint8_t>(s[i]);
      cells[(row * 80 + col + i) * 2 + 1] = attr;
    }
  };
  put(2, 0, "Error: \xCD\xCD");
  put(4, 3, "x");
  put(5, 0, "hidden", 0x00);
  const auto rows = host::ScreenText(cells.data(), false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Error: ══");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "   x");
  std::array<uint8_t, 4000> blank{};
  EXPECT_TRUE(host::ScreenText(blank.data(), false).empty());
}

TEST(TerminalScreenStart, TerminalThatCannotPlaceTheCursorIsRefused) {
  std::setlocale(LC_ALL, "C.UTF-8");
  testsupport::PipeSink sink;
  ASSERT_TRUE(sink.ok());
  host::TerminalScreen screen("dumb", sink.in(), sink.fd(), false);
  EXPECT_FALSE(screen.ok());
  EXPECT_NE(screen.error().find("'dumb' cannot place the cursor"), std::string::npos) << screen.error();
  screen.Restore();
  EXPECT_TRUE(sink.Take().empty());  // nothing was drawn
}

// The renderer on a pipe: what one screen update costs in bytes.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    ASSERT_TRUE(sink_.ok());
    screen_ = std::make_unique<host::TerminalScreen>("xterm-256color", sink_.in(), sink_.fd(), false);
    ASSERT_TRUE(screen_->ok()) << screen_->error();
    screen_->Resize(80, 25);
    for (int i = 0; i < 2000; ++i) {
      cells_[i * 2] = static_cast<uint8_t>('A' + i % 26);
      cells_[i * 2 + 1] = static_cast<uint8_t>(i % 7 == 0 ? 0x13 : 0x71);
    }
    sink_.Take();
  }
  void TearDown() override { screen_.reset(); }

  std::string Render(bool enabled = true) {
    host::ScreenFrame f;
    f.cells = cells_.data();
    f.cursor.row = 3;
    f.cursor.column = 4;
    f.display_enabled = enabled;
    f.change_count = ++changes_;
    screen_->Render(f);
    return sink_.Take();
  }

  testsupport::PipeSink sink_;
  std::unique_ptr<host::TerminalScreen> screen_;
  std::array<uint8_t, 4000> cells_{};
  uint64_t changes_ = 0;
};

TEST_F(RendererTest, NineCellsCostAFewDozenBytesNotAScreen) {
  const std::string full = Render();
  EXPECT_GT(full.size(), 4000u);
  EXPECT_NE(full.find("ABCDEF"), std::string::npos);
  EXPECT_TRUE(Render().empty());  // nothing changed, nothing sent
  for (int c = 10; c < 19; ++c) {
    cells_[(12 * 80 + c) * 2] = '*';
    cells_[(12 * 80 + c) * 2 + 1] = 0x1E;
  }
  const std::string nine = Render();
  EXPECT_NE(nine.find("*********"), std::string::npos);
  EXPECT_LT(nine.size(), 80u) << testing::PrintToString(nine);
}

TEST_F(RendererTest, CodePageGlyphsAndPaletteReachTheTerminal) {
  cells_[0] = 0xC9;  // ╔
  cells_[1] = 0x13;
  const std::string out = Render();
  EXPECT_NE(out.find("\xE2\x95\x94"), std::string::npos);  // ╔ in UTF-8
  EXPECT_NE(out.find("38;5;37"), std::string::npos);        // cyan from the cube
  EXPECT_NE(out.find("48;5;19"), std::string::npos);        // on blue
}

TEST_F(RendererTest, NothingWhileTheDisplayIsBlanked) {
  Render();
  cells_[0] = 'z';
  EXPECT_TRUE(Render(false).empty());
  EXPECT_NE(Render(true).find('z'), std::string::npos);
}

TEST_F(RendererTest, CursorShapeIsTheBiosShapeAndTheUsersShapeComesBack) {
  EXPECT_NE(Render().find("\x1b[3 q"), std::string::npos);  // 6-7: a blinking underline
  // The end gives the terminal its own default shape, not a steady block.
  EXPECT_NE(screen_->ResetSequence().find("\x1b[0 q"), std::string::npos);
  screen_->Restore();
  const std::string end = sink_.Take();
  EXPECT_NE(end.find("\x1b[0 q"), std::string::npos) << testing::PrintToString(end);
  EXPECT_EQ(end.find("\x1b[2 q"), std::string::npos) << testing::PrintToString(end);
}

TEST_F(RendererTest, SmallTerminalShowsANoticeThenTheScreenAgain) {
  Render();
  screen_->Resize(70, 20);
  const std::string notice = Render();
  EXPECT_NE(notice.find("80 x 25"), std::string::npos);
  EXPECT_NE(notice.find("70 x 20"), std::string::npos);
  EXPECT_TRUE(Render().empty());  // the notice is drawn once
  screen_->Resize(80, 25);
  const std::string back = Render();
  EXPECT_NE(back.find("ABCDEF"), std::string::npos);
}

// A terminal that stops reading: the first screen fills its pipe, the
// updates after it are never made, and once it reads again the one update
// that follows brings it the screen as it is then.
TEST(RendererOnAStalledTerminal, SkipsTheUpdatesBetweenAndSendsTheLatest) {
  std::setlocale(LC_ALL, "C.UTF-8");
  testsupport::PipeSink sink(4096);
  ASSERT_TRUE(sink.ok());
  host::TerminalScreen screen("xterm-256color", sink.in(), sink.fd(), false);
  ASSERT_TRUE(screen.ok()) << screen.error();
  EXPECT_FALSE(screen.output().shared());  // O_NONBLOCK on a description of its own
  screen.Resize(80, 25);
  std::array<uint8_t, 4000> cells{};
  for (int i = 0; i < 2000; ++i) {
    cells[i * 2] = static_cast<uint8_t>('A' + i % 26);
    cells[i * 2 + 1] = static_cast<uint8_t>(i % 7 == 0 ? 0x13 : 0x71);
  }
  host::ScreenFrame f;
  f.cells = cells.data();
  f.cursor.row = 3;
  f.cursor.column = 4;
  for (int c = 0; c < 80; ++c) cells[(12 * 80 + c) * 2 + 1] = 0x1E;  // one attribute: the text in one run
  auto show = [&](int n) {
    const std::string text = "update " + std::to_string(n);
    for (size_t i = 0; i < text.size(); ++i) cells[(12 * 80 + 10 + i) * 2] = static_cast<uint8_t>(text[i]);
    f.change_count = static_cast<uint64_t>(n + 1);
    screen.Render(f);
  };
  show(100);
  ASSERT_TRUE(screen.output().waiting());  // more than the pipe holds
  const size_t first = screen.output().waiting_bytes();
  screen.Beep();
  for (int n = 101; n < 200; ++n) show(n);
  EXPECT_EQ(screen.output().waiting_bytes(), first);  // nothing piled up behind it

  std::string got;
  for (int i = 0; i < 1000 && screen.output().waiting(); ++i) {
    got += sink.Take();
    screen.output().Send();
  }
  ASSERT_FALSE(screen.output().waiting());
  got += sink.Take();
  EXPECT_NE(got.find("update 100"), std::string::npos);
  EXPECT_EQ(got.find('\a'), std::string::npos);
  // Made against what the terminal shows: only the digits that differ.
  show(257);
  const std::string latest = sink.Take();
  EXPECT_NE(latest.find("257"), std::string::npos) << testing::PrintToString(latest);
  EXPECT_LT(latest.size(), 80u) << testing::PrintToString(latest);
}

TEST_F(RendererTest, PanelBesideOrBelowWhereThereIsRoom) {
  // (Where it goes on the screen the end-to-end tests read back.)
  struct {
    int columns, rows;
    bool room;
  } cases[] = {
      {120, 25, true},  // beside
      {80, 30, true},   // below
      {80, 25, false},  // no room: not drawn
  };
  for (const auto& c : cases) {
    screen_->Resize(c.columns, c.rows);
    Render();
    screen_->SetPanel({"FT-757GX", "VFO A 14.20000"});
    const std::string out = Render();
    if (c.room) {
      EXPECT_NE(out.find("VFO A 14.20000"), std::string::npos) << c.columns << "x" << c.rows;
    } else {
      EXPECT_EQ(out.find("VFO A"), std::string::npos);
    }
    EXPECT_TRUE(Render().empty());
    screen_->SetPanel({});
    Render();
  }
}

}  // namespace
