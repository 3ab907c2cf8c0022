// vorad on a real terminal emulator: what the operator sees and types.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/vorad_session.h"

namespace {

using e2e::VoradSession;
using namespace std::chrono_literals;

// The 256-colour palette entries a PC's sixteen colours are drawn with.
constexpr int kPcColour[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

// Callers may change the returned options before they make a session from them. COM1 is the
// simulated rig, so these tests need no serial device.
VoradSession::Options Console() {
  VoradSession::Options o;
  o.args = {"--com1=sim"};
  return o;
}

// Key reports need neither the example files nor the mouse, so both are off. With `kitty` true the
// session's terminal takes part in the kitty keyboard protocol, and keys must then be typed in
// that protocol's form.
VoradSession::Options KeyTest(bool kitty = false) {
  VoradSession::Options o;
  o.args = {"--key-test", "--no-mouse"};
  o.examples = false;
  o.kitty = kitty;
  return o;
}

TEST(Terminal, InstructionScreenInPcColours) {
  VoradSession s(Console());
  ASSERT_TRUE(s.WaitForText("Page Dn to continue")) << s.ScreenText();
  // The text wait is met as soon as the words are there, while other cells may still be on their
  // way. The checks below read the whole screen, so the output has to settle first.
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  const auto at = s.Find("Page Dn to continue");
  ASSERT_TRUE(at);
  // "P" is white on light grey, the rest black on light grey.
  const e2e::Cell p = s.CellAt(at->first, at->second);
  EXPECT_EQ(p.ch, U'P');
  // The indexes are the 256-colour ones looked up by PC colour number: bright white is 15, so 231,
  // and light grey is 7, so 248.
  EXPECT_EQ(p.fg_index, kPcColour[15]);
  EXPECT_EQ(p.bg_index, kPcColour[7]);
  const e2e::Cell a = s.CellAt(at->first, at->second + 1);
  EXPECT_EQ(a.fg_index, kPcColour[0]);
  EXPECT_EQ(a.bg_index, kPcColour[7]);
  // Light grey as a VGA shows it, #AAAAAA, give or take the emulator's ramp.
  EXPECT_NEAR(a.bg.r, 0xAA, 12);
  // Equal red, green and blue make it a true grey. Entry 248 of the usual xterm ramp is 8 + 10 *
  // 16 = 168, which is 2 from the 0xAA (170) wanted above and well within the 12 allowed.
  EXPECT_EQ(a.bg.r, a.bg.g);
  EXPECT_EQ(a.bg.g, a.bg.b);
  // Every cell is drawn in a colour of the PC's palette, never in the
  // terminal theme's defaults.
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const e2e::Cell cell = s.CellAt(r, c);
      // An ASSERT leaves the test at the first bad cell; an EXPECT could report up to 25 * 80 =
      // 2000 of them.
      ASSERT_FALSE(cell.fg_default || cell.bg_default) << r << "," << c;
      ASSERT_NE(std::find(std::begin(kPcColour), std::end(kPcColour), cell.bg_index), std::end(kPcColour))
          << r << "," << c << " bg " << cell.bg_index;
    }
}

TEST(Terminal, EightColourTerminalGetsAnsiColoursWithBold) {
  VoradSession::Options o = Console();
  o.term = "xterm";  // 8 colours
  VoradSession s(o);
  ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  const auto at = s.Find("Page Dn to continue");
  ASSERT_TRUE(at);
  // White on light grey: ANSI white, bold for the bright half.
  const e2e::Cell p = s.CellAt(at->first, at->second);
  // Both halves of this cell have index 7, so bold is what tells the white letter from the grey
  // behind it.
  EXPECT_EQ(p.fg_index, 7);
  EXPECT_EQ(p.bg_index, 7);
  EXPECT_TRUE(p.bold);
  const e2e::Cell a = s.CellAt(at->first, at->second + 1);
  EXPECT_EQ(a.fg_index, 0);
  // Bold would turn index 0 into the bright half of black, which is dark grey, so its absence
  // matters as much as the index does.
  EXPECT_FALSE(a.bold);
}

TEST(Terminal, MainScreenAfterPageDown) {
  VoradSession s(Console());
  ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
  // This is the Page Down key as an xterm sends it, the same bytes the key table below expects as
  // scan code 81.
  s.Type("\x1b[6~");
  ASSERT_TRUE(s.WaitForText("Q - Quit")) << s.ScreenText();
  // Quit: status 0, and the blank screen leaves nothing behind.
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  s.Type("q");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Finding no character other than a space or a line end means the emulator's screen is blank
  // after the exit.
  EXPECT_EQ(s.ScreenText().find_first_not_of(" \n"), std::string::npos) << s.ScreenText();
}

// One key press: the bytes a terminal sends for it and the two decimal numbers the key test must
// report. `ch` is 0 for a key that gives no character, and `scan` is 0 for a character that has no
// key of its own on the PC keyboard.
struct KeyCase {
  const char* name;
  std::string bytes;
  int scan;
  int ch;
};

// All keys go through one session, and the program numbers its reports. Waiting for the report
// with the key's own number keeps an earlier key's report, still on the screen, from passing for
// this one.
TEST(Terminal, KeysArriveAsPcScanCodesAndCharacters) {
  // A modifier can change the scan code itself: Home is 71 but Ctrl+Home is 119. Up and Down are
  // given in the two forms terminals use for cursor keys, with `[` and with `O`. The last entry is
  // two bytes of UTF-8 that must arrive as the single code page 437 character 0x82, reported as
  // char=130.
  const KeyCase cases[] = {
      {"a", "a", 30, 'a'},
      {"A", "A", 30, 'A'},
      {"!", "!", 2, '!'},
      {"Enter", "\r", 28, 13},
      {"Ctrl+Enter", "\n", 28, 10},
      {"Tab", "\t", 15, 9},
      {"Shift+Tab", "\x1b[Z", 15, 0},
      {"Backspace", "\x7f", 14, 8},
      {"Ctrl+Backspace", "\x08", 14, 127},
      {"Ctrl+C is a key", "\x03", 46, 3},
      {"Ctrl+Z is a key", "\x1a", 44, 26},
      {"Up", "\x1b[A", 72, 0},
      {"Down", "\x1bOB", 80, 0},
      {"Left", "\x1b[D", 75, 0},
      {"Right", "\x1b[C", 77, 0},
      {"Home", "\x1b[H", 71, 0},
      {"End", "\x1b[F", 79, 0},
      {"PgUp", "\x1b[5~", 73, 0},
      {"PgDn", "\x1b[6~", 81, 0},
      {"Ins", "\x1b[2~", 82, 0},
      {"Del", "\x1b[3~", 83, 0},
      {"Ctrl+Home", "\x1b[1;5H", 119, 0},
      {"Ctrl+End", "\x1b[1;5F", 117, 0},
      {"Ctrl+Left", "\x1b[1;5D", 115, 0},
      {"Ctrl+Right", "\x1b[1;5C", 116, 0},
      {"Ctrl+PgUp", "\x1b[5;5~", 132, 0},
      {"Ctrl+PgDn", "\x1b[6;5~", 118, 0},
      {"F1", "\x1bOP", 59, 0},
      {"F10", "\x1b[21~", 68, 0},
      {"Shift+F1", "\x1b[1;2P", 84, 0},
      {"Ctrl+F5", "\x1b[15;5~", 98, 0},
      {"Alt+F10", "\x1b[21;3~", 113, 0},
      {"F11", "\x1b[23~", 133, 0},
      {"F12", "\x1b[24~", 134, 0},
      {"Alt+x", "\x1bx", 45, 0},
      {"e acute", "\xc3\xa9", 0, 0x82},
  };
  VoradSession s(KeyTest());
  ASSERT_TRUE(s.WaitForText("Press Esc three times"));
  int n = 0;
  for (const KeyCase& k : cases) {
    s.Type(k.bytes);
    ++n;
    // The report of this key, then what it says.
    // Appended, not "#" + a temporary: GCC 12 warns falsely there (-Wrestrict).
    const std::string entry = std::string("#").append(std::to_string(n)) + " scan=";
    // The text after the number matters: a bare "#1" would also be found in "#10", while "#1
    // scan=" is not.
    ASSERT_TRUE(s.WaitForText(entry)) << k.name << ": no report\n" << s.ScreenText();
    // For Enter, the fourth key, this gives "#4 scan=28 char=13".
    const std::string want = entry + std::to_string(k.scan) + " char=" + std::to_string(k.ch);
    EXPECT_TRUE(s.Find(want)) << k.name << ": wanted " << want << "\n" << s.ScreenText();
  }
  // An escape byte also begins the longer sequences, and before a letter it means Alt, as in the
  // Alt+x case. Waiting for each report before the next byte keeps the three presses apart. The
  // third one ends the program, so what is waited for there is the exit and not a report.
  s.Type("\x1b");
  ASSERT_TRUE(s.WaitForText("#" + std::to_string(n + 1) + " scan=1 char=27"));
  s.Type("\x1b");
  ASSERT_TRUE(s.WaitForText("#" + std::to_string(n + 2) + " scan=1 char=27"));
  s.Type("\x1b");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The same bytes can mean different keys on different terminals: "\x1b[25~" is Shift+F1 (scan 84)
// on the Linux console but Shift+F3 (scan 86) in rxvt. Only TERM tells them apart, so each family
// gets a session of its own and the report numbers start again at 1.
TEST(Terminal, KeysOfTheLinuxConsoleAndRxvtFollowTerm) {
  struct Family {
    const char* term;
    std::vector<KeyCase> keys;
  } families[] = {
      {"linux", {{"F1", "\x1b[[A", 59, 0}, {"F5", "\x1b[[E", 63, 0}, {"Shift+F1", "\x1b[25~", 84, 0},
                 {"Home", "\x1b[1~", 71, 0}}},
      {"rxvt-unicode-256color", {{"Shift+F3", "\x1b[25~", 86, 0}, {"Ctrl+F1", "\x1b[11^", 94, 0},
                                 {"Shift+Ins", "\x1b[2$", 82, 0}, {"Ctrl+Left", "\x1bOd", 115, 0}}},
  };
  for (const Family& f : families) {
    VoradSession::Options o = KeyTest();
    o.term = f.term;
    VoradSession s(o);
    ASSERT_TRUE(s.WaitForText("Press Esc three times")) << f.term << "\n" << s.ScreenText();
    int n = 0;
    for (const KeyCase& k : f.keys) {
      s.Type(k.bytes);
      const std::string entry = std::string("#").append(std::to_string(++n)) + " scan=";
      ASSERT_TRUE(s.WaitForText(entry)) << f.term << " " << k.name << ": no report\n" << s.ScreenText();
      const std::string want = entry + std::to_string(k.scan) + " char=" + std::to_string(k.ch);
      EXPECT_TRUE(s.Find(want)) << f.term << " " << k.name << "\n" << s.ScreenText();
    }
  }
}

TEST(Terminal, ClickInThePickListPicksTheEntry) {
  VoradSession s(Console());
  ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
  s.Type("\x1b[6~");
  ASSERT_TRUE(s.WaitForText("Q - Quit"));
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  s.Type("s");
  ASSERT_TRUE(s.WaitForText("Y757TIME.LST")) << s.ScreenText();
  // The click below is written in the SGR form that mode 1006 selects, so it must not be sent
  // before the program has switched that mode on.
  ASSERT_TRUE(s.WaitFor([&] { return s.output().find("\x1b[?1006h") != std::string::npos; }));
  const auto at = s.Find("Y757TIME.LST");
  ASSERT_TRUE(at);
  // Press and release in one write, as a quick click arrives.
  const std::string where = std::to_string(at->second + 2) + ";" + std::to_string(at->first);
  // `Find` gives row then column, but a mouse report has column then row, both counted from 1. A
  // name found at row 8, column 30 is clicked at "32;8", on its third character. Button 0 is the
  // left one; a final M is the press and a final m the release.
  s.Type("\x1b[<0;" + where + "M\x1b[<0;" + where + "m");
  // The pick closes the window and the scan of that file begins with its
  // first channel on rows 4 and 5.
  EXPECT_TRUE(s.WaitFor([&] { return !s.Find("Scanning").has_value(); })) << s.ScreenText();
  // Both positions are tested in one condition, so they must hold at the same moment. The match
  // for the frequency starts with its leading space: column 7 is that space and the digits begin
  // in column 8.
  EXPECT_TRUE(s.WaitFor([&] {
    const auto freq = s.Find(" 2.50000");
    const auto what = s.Find("WWV/WWVH 2.5 MHz");
    return freq && freq->first == 4 && freq->second == 7 && what && what->first == 5 && what->second == 7;
  })) << s.ScreenText();
}

TEST(Terminal, KittyProtocolReportsModifiersAlone) {
  VoradSession s(KeyTest(true));
  ASSERT_TRUE(s.WaitForText("Press Esc three times"));
  // The flags 25 are 1 + 8 + 16. The 8 asks for every key as an escape code, without which a
  // terminal does not report a modifier pressed alone. Keys are typed in that form only after the
  // request has been seen.
  ASSERT_TRUE(s.WaitFor([&] { return s.output().find("\x1b[>25u") != std::string::npos; })) << "not switched on";
  // The number after the semicolon is 1 plus the modifier bits: Shift is 1, giving 2, and Ctrl is
  // 4, giving the 5 used below.
  s.Type("\x1b[57441;2u");
  EXPECT_TRUE(s.WaitForText("#1 scan=42 char=0 alone"));
  s.Type("\x1b[57442;5u");
  EXPECT_TRUE(s.WaitForText("#2 scan=29 char=0 alone"));
  s.Type("\x1b[99;5u");  // Ctrl+C as kitty reports it
  EXPECT_TRUE(s.WaitForText("#3 scan=46 char=3"));
  s.Type("\x1b[27u");
  ASSERT_TRUE(s.WaitForText("#4 scan=1"));
  s.Type("\x1b[27u");
  ASSERT_TRUE(s.WaitForText("#5 scan=1"));
  s.Type("\x1b[27u");
  s.WaitExit();
  // The search for the pop starts at the push, so only a pop that comes after it counts.
  const size_t push = s.output().find("\x1b[>25u");
  EXPECT_NE(s.output().find("\x1b[<u", push), std::string::npos) << "kitty mode left on";
}

TEST(Terminal, SmallTerminalShowsANoticeUntilEnlarged) {
  VoradSession s(Console());
  ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
  // The arguments are columns, then rows. Both are below the 80 x 25 needed, and the notice must
  // state the needed size as well as the present one.
  s.Resize(70, 20);
  ASSERT_TRUE(s.WaitForText("80 x 25")) << s.ScreenText();
  EXPECT_TRUE(s.Find("70 x 20"));
  // The notice takes the place of the console's screen, which must come back without any key once
  // there is room.
  EXPECT_FALSE(s.Find("Page Dn to continue"));
  s.Resize(80, 25);
  EXPECT_TRUE(s.WaitForText("Page Dn to continue")) << s.ScreenText();
  EXPECT_FALSE(s.Find("80 x 25"));
}

TEST(Terminal, SimulatorPanelBesideOrBelowTheConsole) {
  // The console takes 80 x 25. The first size leaves 50 columns free at its right and no rows
  // below it; the second leaves 15 rows below and no columns beside it.
  struct {
    int columns, rows;
    bool beside;
  } cases[] = {{130, 25, true}, {80, 40, false}};
  for (const auto& c : cases) {
    VoradSession::Options o = Console();
    o.columns = c.columns;
    o.rows = c.rows;
    VoradSession s(o);
    ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
    EXPECT_TRUE(s.WaitForText("FT-757GX (simulated)")) << s.ScreenText();
    const auto at = s.Find("FT-757GX (simulated)");
    ASSERT_TRUE(at);
    if (c.beside) {
      EXPECT_GT(at->second, 80);
    } else {
      EXPECT_GT(at->first, 25);
    }
  }
}

TEST(Terminal, SignalsEndWithTheSignalAndRestoreTheTerminal) {
  // The end signals go through the program's exit hooks; a crash restores
  // from precomputed strings in its handler. Either way the alternate
  // screen is left, the cursor shown, and the status is the signal's.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV}) {
    // Each signal ends the program, so each needs a new session.
    VoradSession s(Console());
    ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
    ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
    s.Signal(sig);
    const int status = s.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << sig << ": " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    const std::string& out = s.output();
    // Starting from the last entry to the alternate screen keeps codes sent before it from
    // counting as the restoring ones.
    const size_t entered = out.rfind("\x1b[?1049h");
    ASSERT_NE(entered, std::string::npos);
    EXPECT_NE(out.find("\x1b[?1049l", entered), std::string::npos) << sig << ": still on the alternate screen";
    EXPECT_NE(out.find("\x1b[?25h", entered), std::string::npos) << sig << ": cursor left hidden";
  }
}

TEST(Terminal, NoColorRunsAsOnAMonochromeDisplay) {
  VoradSession::Options o = Console();
  o.env = {"NO_COLOR=1"};
  VoradSession s(o);
  ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  const auto at = s.Find("Page Dn to continue");
  ASSERT_TRUE(at);
  // Black on light grey is the MDA's reverse video, in the terminal's own
  // colours.
  const e2e::Cell a = s.CellAt(at->first, at->second + 1);
  // Reverse video with both colours left at their defaults means no colour was chosen at all; a
  // colour set by index would clear one of the default flags.
  EXPECT_TRUE(a.reverse);
  EXPECT_TRUE(a.fg_default);
  EXPECT_TRUE(a.bg_default);
}

TEST(Terminal, MouseReportingOnlyWhileThePickListShowsThePointer) {
  VoradSession s(Console());
  ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
  s.Type("\x1b[6~");
  ASSERT_TRUE(s.WaitForText("Q - Quit"));
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  // Nothing may have asked for mouse reports before the list opens. The output holds everything
  // since the start, so this also covers the instruction screen.
  EXPECT_EQ(s.output().find("\x1b[?1000h"), std::string::npos);
  s.Type("s");
  ASSERT_TRUE(s.WaitForText("Scanning")) << s.ScreenText();
  ASSERT_TRUE(s.WaitFor([&] { return s.output().find("\x1b[?1000h\x1b[?1002h\x1b[?1006h") != std::string::npos; }));
  s.Type("\x1b");
  EXPECT_TRUE(s.WaitFor([&] {
    // The wait above has already found the switching on, so `on` is a real position, and the
    // switching off must come after the latest one.
    const size_t on = s.output().rfind("\x1b[?1000h");
    return s.output().find("\x1b[?1000l", on) != std::string::npos;
  })) << s.ScreenText();
}

TEST(Terminal, NoPortMessageStaysReadableAfterTheEnd) {
  VoradSession::Options o = Console();
  o.args = {"--com1=/nonexistent/tty"};
  VoradSession s(o);
  // No key is typed: the program has to end by itself, and with status 0 although it reports an
  // error.
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(s.Find("Error: No Comm Port found - Use VORAD /COM* Where * = 1, 2, 3, 4")) << s.ScreenText();
  EXPECT_TRUE(s.Find("vorad: COM1 /nonexistent/tty")) << s.ScreenText();
  // What there is to give instead follows the reason, whatever this machine has.
  const bool hint = s.output().find("vorad: COM1 /nonexistent/tty: serial devices here: ") != std::string::npos ||
                    s.output().find("vorad: COM1 /nonexistent/tty: no serial adapter found") != std::string::npos;
  EXPECT_TRUE(hint) << s.output();
}

TEST(Terminal, TraceRecordsWhatTheConsoleSends) {
  VoradSession::Options o = Console();
  o.args.push_back("--trace=trace.txt");
  VoradSession s(o);
  ASSERT_TRUE(s.WaitForText("Page Dn to continue"));
  s.Type("\x1b[6~");
  ASSERT_TRUE(s.WaitForText("Q - Quit"));
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  s.Type("5");
  // The pause lets the command for "5" go out before the q that ends the program.
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  s.Type("q");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status));
  // The trace was named without a directory, so it lies in the one the session ran in. It is read
  // only after the exit, when nothing more can be added to it.
  std::ifstream in(s.directory() / "trace.txt");
  std::stringstream text;
  text << in.rdbuf();
  // A command is a block of five bytes with the opcode last, here 07 for UP, followed by CR LF.
  // The rig has no use for those two bytes and drops them, which the next check looks for.
  EXPECT_NE(text.str().find("COM1  rig  00 00 00 00 07  UP"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("COM1  rig  dropped 0D 0A"), std::string::npos) << text.str();
}

}  // namespace

namespace {

// The window title names the device the console drives, the one /COMn
// chose, and the rigctld address, on every terminal whose terminfo says it
// has a title; the terminal's own title is pushed first and popped at the
// end. The Linux console gets no title sequence at all.
TEST(Terminal, TheTitleNamesTheDeviceInUseAndIsGivenBack) {
  struct {
    std::vector<std::string> args;
    std::string term;
    std::string title;  // empty: none set
  } cases[] = {
      {{"--com1=sim"}, "xterm-256color", "vorad: COM1 sim"},
      {{"--com2=sim", "/COM2"}, "xterm-256color", "vorad: COM2 sim"},
      {{"--com1=sim", "--rigctld=0"}, "xterm-256color", "vorad: COM1 sim, rigctld 127.0.0.1:"},
      {{"--com1=sim"}, "linux", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.term);
    VoradSession::Options o;
    o.args = c.args;
    o.args.push_back("--no-mouse");
    o.term = c.term;
    VoradSession s(o);
    ASSERT_TRUE(s.WaitForText("Page Dn to continue")) << s.ScreenText();
    if (c.title.empty()) {
      EXPECT_EQ(s.output().find("\x1b]2;"), std::string::npos);
      EXPECT_EQ(s.title(), "");
    } else {
      // `rfind` with position 0 can match only at the start, so this tests a prefix. The rigctld
      // title needs that, as its port number is not known beforehand.
      EXPECT_EQ(s.title().rfind(c.title, 0), 0u) << s.title();
      // A push that was never sent would be found at npos, the largest value, and so fail this
      // too.
      EXPECT_LT(s.output().find("\x1b[22;0t"), s.output().find("\x1b]2;"));
    }
    s.Signal(SIGTERM);
    ASSERT_NE(s.WaitExit(), -1);
    const size_t pop = s.output().rfind("\x1b[23;0t");
    if (c.title.empty())
      EXPECT_EQ(pop, std::string::npos);
    else
      EXPECT_GT(pop, s.output().find("\x1b]2;"));
  }
}

}  // namespace
