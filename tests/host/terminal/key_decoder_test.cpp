/*
 * Checks how bytes from a terminal turn into PC key strokes, mouse reports and terminal answers.
 * Bytes go in through Feed with a time stamp, finished events are appended to a vector the caller
 * owns, and Flush, given a later time, settles what is still held back as a possible start of a
 * sequence. The key tables go through a helper that does both steps and keeps only key events; the
 * tests about timing, split reads, mouse and answers drive a decoder themselves. Times are plain
 * numbers passed in, so nothing here sleeps.
 */
#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include "pc/host_interface.h"

#include <string>
#include <vector>

namespace {

using host::InputEvent;
using host::KeyDecoder;
using host::TerminalFamily;

// A row in a table can give just scan and character, because alone defaults to false; only a
// modifier pressed by itself needs the third value.
struct Stroke {
  int scan;
  int ch;
  bool alone = false;
};

// Every byte string at once, then the Esc timeout: what came out as keys.
std::vector<Stroke> Decode(const std::string& bytes, KeyDecoder::Config config = {}) {
  KeyDecoder d(config);
  std::vector<InputEvent> events;
  d.Feed(bytes, 0, &events);
  // Exactly kEscTimeout after the feed at time 0 is already late enough for a held Esc to come
  // out. Without this step "lone Esc" would yield nothing.
  d.Flush(KeyDecoder::kEscTimeout, &events);
  std::vector<Stroke> out;
  for (const auto& e : events)
    if (e.kind == InputEvent::Kind::Key) out.push_back({e.key.scan, e.key.ch, e.key.modifier_only});
  return out;
}

// Comparing text lets a failed check print both lists in full: 'a' reads (30,97), and Shift alone
// reads (42,0,alone).
std::string Show(const std::vector<Stroke>& v) {
  std::string s;
  // Appended, not "text" + a temporary: GCC 12 warns falsely there (-Wrestrict).
  for (const auto& k : v)
    s.append("(").append(std::to_string(k.scan)).append(",").append(std::to_string(k.ch))
        .append(k.alone ? ",alone" : "")
        .append(")");
  return s;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Stroke> expected;
  // The same bytes can mean different keys: ESC [ 25 ~ is Shift+F1 (84) for Linux but Shift+F3
  // (86) for Rxvt. Rows that name no family are decoded as Xterm.
  TerminalFamily family = TerminalFamily::Xterm;
};

TEST(KeyDecoder, KeysBecomeWhatAPcBiosStores) {
  // Keys without a character carry 0 and are told apart by scan alone. The modifier parameter is 1
  // plus Shift 1, Alt 2, Ctrl 4, so ESC [ 1;5 H is Ctrl+Home, 119. Some literals are split, as in
  // "\x1b" "1", because a hex escape takes in every hex digit that follows it.
  const Case cases[] = {
      {"letters and digits", "aZ1", {{30, 'a'}, {44, 'Z'}, {2, '1'}}},
      {"shifted punctuation", "!@{|~?", {{2, '!'}, {3, '@'}, {26, '{'}, {43, '|'}, {41, '~'}, {53, '?'}}},
      {"punctuation", "-=[];',./`\\ ", {{12, '-'}, {13, '='}, {26, '['}, {27, ']'}, {39, ';'}, {40, '\''},
                                          {51, ','}, {52, '.'}, {53, '/'}, {41, '`'}, {43, '\\'}, {57, ' '}}},
      {"Enter, Ctrl+Enter, Tab", "\r\n\t", {{28, 13}, {28, 10}, {15, 9}}},
      {"Backspace and Ctrl+Backspace", "\x7f\x08", {{14, 8}, {14, 127}}},
      {"Ctrl+letters are keys", std::string("\x01\x03\x1a", 3), {{30, 1}, {46, 3}, {44, 26}}},
      {"lone Esc", "\x1b", {{1, 27}}},
      {"Shift+Tab", "\x1b[Z", {{15, 0}}},
      {"arrows CSI", "\x1b[A\x1b[B\x1b[D\x1b[C", {{72, 0}, {80, 0}, {75, 0}, {77, 0}}},
      {"arrows SS3", "\x1bOA\x1bOB\x1bOD\x1bOC", {{72, 0}, {80, 0}, {75, 0}, {77, 0}}},
      {"Home End CSI and SS3", "\x1b[H\x1b[F\x1bOH\x1bOF", {{71, 0}, {79, 0}, {71, 0}, {79, 0}}},
      {"tilde keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~", {{82, 0}, {83, 0}, {73, 0}, {81, 0}, {71, 0}, {79, 0}}},
      {"rxvt Home End", "\x1b[7~\x1b[8~", {{71, 0}, {79, 0}}, TerminalFamily::Rxvt},
      {"Ctrl+Home End Left Right PgUp PgDn", "\x1b[1;5H\x1b[1;5F\x1b[1;5D\x1b[1;5C\x1b[5;5~\x1b[6;5~",
       {{119, 0}, {117, 0}, {115, 0}, {116, 0}, {132, 0}, {118, 0}}},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{59, 0}, {60, 0}, {61, 0}, {62, 0}}},
      {"F5-F12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {{63, 0}, {64, 0}, {65, 0}, {66, 0}, {67, 0}, {68, 0}, {133, 0}, {134, 0}}},
      {"Shift, Ctrl, Alt with F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {{84, 0}, {94, 0}, {104, 0}}},
      {"Shift, Ctrl, Alt with F10", "\x1b[21;2~\x1b[21;5~\x1b[21;3~", {{93, 0}, {103, 0}, {113, 0}}},
      {"old rxvt and Linux F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {{59, 0}, {60, 0}, {61, 0}, {62, 0}}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[E", {{59, 0}, {60, 0}, {63, 0}}, TerminalFamily::Linux},
      {"Linux console Shift+F1, F2", "\x1b[25~\x1b[26~", {{84, 0}, {85, 0}}, TerminalFamily::Linux},
      {"rxvt Shift+F3, Shift+F10", "\x1b[25~\x1b[34~", {{86, 0}, {93, 0}}, TerminalFamily::Rxvt},
      {"rxvt Ctrl and Shift forms", "\x1b[11^\x1b[7^\x1b[2$\x1b[a", {{94, 0}, {119, 0}, {82, 0}, {72, 0}}, TerminalFamily::Rxvt},
      {"rxvt Ctrl arrows", "\x1bOd\x1bOc", {{115, 0}, {116, 0}}, TerminalFamily::Rxvt},
      {"Alt+letter via Esc prefix", "\x1bx\x1bQ", {{45, 0}, {16, 0}}},
      {"Alt+digit", "\x1b" "1\x1b" "0", {{120, 0}, {129, 0}}},
      {"Alt+arrow via Esc Esc", "\x1b\x1b[A", {{152, 0}}},
      {"Esc Esc is two Esc keys", "\x1b\x1b", {{1, 27}, {1, 27}}},
      {"UTF-8 into code page 437", "\xc3\xa9\xc2\xb0\xe2\x96\x91", {{0, 0x82}, {0, 0xF8}, {0, 0xB0}}},
      {"UTF-8 outside the code page is dropped", "\xe2\x82\xac" "a", {{30, 'a'}}},
      {"xterm modifyOtherKeys Ctrl+Enter", "\x1b[27;5;13~", {{28, 10}}},
      {"kitty Ctrl+Backspace and Ctrl+c", "\x1b[127;5u\x1b[99;5u", {{14, 127}, {46, 3}}},
      {"kitty text with Shift", "\x1b[97;2;65u\x1b[49;2u", {{30, 'A'}, {2, '!'}}},
      {"kitty text without modifiers", "\x1b[97;;97u\x1b[97;65;65u", {{30, 'a'}, {30, 'A'}}},
      {"kitty Enter Esc Tab", "\x1b[13u\x1b[27u\x1b[9u\x1b[9;2u", {{28, 13}, {1, 27}, {15, 9}, {15, 0}}},
      {"kitty modifiers alone", "\x1b[57441;2u\x1b[57442;5u\x1b[57443;3u",
       {{42, 0, true}, {29, 0, true}, {56, 0, true}}},
      {"kitty release is no keystroke", "\x1b[57441;2:3u\x1b[97;1:3u", {}},
      {"unknown sequence is swallowed", "\x1b[200~x", {{45, 'x'}}},
  };
  for (const Case& c : cases) {
    KeyDecoder::Config config;
    config.family = c.family;
    EXPECT_EQ(Show(Decode(c.bytes, config)), Show(c.expected)) << c.name;
  }
}

TEST(KeyDecoder, EraseCharacterDecidesWhichByteIsBackspace) {
  KeyDecoder::Config config;
  config.erase = 0x08;
  // The two bytes swap roles compared with the default: 0x08 now gives character 8 and 0x7f gives
  // 127, both on scan 14.
  EXPECT_EQ(Show(Decode("\x08\x7f", config)), Show({{14, 8}, {14, 127}}));
}

TEST(KeyDecoder, LoneEscWaitsForItsTimeout) {
  KeyDecoder d;
  std::vector<InputEvent> events;
  // A start time other than 0 shows that the deadline counts from the arrival of the byte.
  d.Feed("\x1b", 1000, &events);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(d.Deadline(), 1000 + KeyDecoder::kEscTimeout);
  // One unit early must release nothing; the next call, right on the deadline, must.
  d.Flush(1000 + KeyDecoder::kEscTimeout - 1, &events);
  EXPECT_TRUE(events.empty());
  d.Flush(1000 + KeyDecoder::kEscTimeout, &events);
  ASSERT_EQ(events.size(), 1u);
  // Word puts the scan code in the high byte and the character in the low one: scan 1 and
  // character 27 make 0x011B.
  EXPECT_EQ(events[0].key.Word(), 0x011B);
  EXPECT_EQ(d.Deadline(), pc::kNever);
}

TEST(KeyDecoder, SequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder d;
  std::vector<InputEvent> events;
  d.Feed("\x1b", 0, &events);
  // No Flush comes between the reads, so the sequence stays open until its final byte H arrives.
  d.Feed("[1;5", 10'000'000, &events);
  EXPECT_TRUE(events.empty());
  d.Feed("H", 20'000'000, &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key.scan, 119);
  // A UTF-8 character split the same way.
  events.clear();
  d.Feed("\xc3", 30'000'000, &events);
  // C3 A9 is U+00E9, which code page 437 holds at 0x82; the first byte alone must not produce an
  // event.
  d.Feed("\xa9", 31'000'000, &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key.ch, 0x82);
}

TEST(KeyDecoder, UnfinishedSequenceAtTimeout) {
  // Alt+[ and Alt+Shift+O send what starts a sequence, and nothing after.
  EXPECT_EQ(Show(Decode("\x1b[")), Show({{26, 0}}));
  // Scan 24 is the O key, with character 0 as for the other Alt keys.
  EXPECT_EQ(Show(Decode("\x1bO")), Show({{24, 0}}));
  // A sequence cut short: Esc, and the rest as typed.
  EXPECT_EQ(Show(Decode("\x1b[1;")), Show({{1, 27}, {26, '['}, {2, '1'}, {39, ';'}}));
}

TEST(KeyDecoder, SgrMouseReportsTrackButtons) {
  KeyDecoder d;
  std::vector<InputEvent> events;
  // Left press at (10,5), drag to (12,6), right press, left release, right
  // release; the wheel is ignored; a zero coordinate is clamped.
  d.Feed("\x1b[<0;10;5M\x1b[<32;12;6M\x1b[<2;12;6M\x1b[<0;12;6m\x1b[<2;12;6m\x1b[<64;1;1M\x1b[<35;0;0M", 0,
         &events);
  // Columns and rows count from 0 here but from 1 in the report, so 10;5 becomes 9,4. The mask has
  // 1 for left and 2 for right, hence 1, 1, 3, 2, 0 over the presses and releases.
  struct Expect {
    int column, row;
    uint16_t buttons;
  } expected[] = {{9, 4, 1}, {11, 5, 1}, {11, 5, 3}, {11, 5, 2}, {11, 5, 0}, {0, 0, 0}};
  // Seven reports give six events, as the wheel adds none. The assertion also keeps the loop from
  // reading past the end of expected.
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, InputEvent::Kind::Mouse) << i;
    EXPECT_EQ(events[i].column, expected[i].column) << i;
    EXPECT_EQ(events[i].row, expected[i].row) << i;
    EXPECT_EQ(events[i].buttons, expected[i].buttons) << i;
  }
}

TEST(KeyDecoder, MouseReportsWithoutSgrAreClicksNotKeys) {
  KeyDecoder d;
  std::vector<InputEvent> events;
  // Left press at (10,5), a drag to (12,6) and the release, as CSI M with
  // 32 added to each byte; the release comes split across two reads.
  d.Feed("\x1b[M *%\x1b[M@,&\x1b[M#", 0, &events);
  d.Feed(",&", 1'000'000, &events);
  // Bytes wrongly left over from a report would come out as keys here and break the count of
  // three.
  d.Flush(KeyDecoder::kEscTimeout * 2, &events);
  struct Expect {
    int column, row;
    uint16_t buttons;
  } expected[] = {{9, 4, 1}, {11, 5, 1}, {11, 5, 0}};
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, InputEvent::Kind::Mouse) << i;
    EXPECT_EQ(events[i].column, expected[i].column) << i;
    EXPECT_EQ(events[i].row, expected[i].row) << i;
    EXPECT_EQ(events[i].buttons, expected[i].buttons) << i;
  }
}

TEST(KeyDecoder, TerminalAnswersAreReported) {
  KeyDecoder d;
  std::vector<InputEvent> events;
  // The question mark sets these answers apart from keys: ESC [ 13 u is Enter, while ESC [ ? 1 u
  // reports flags with value 1.
  d.Feed("\x1b[?1u\x1b[?62;22c", 0, &events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, InputEvent::Kind::KittyFlags);
  EXPECT_EQ(events[0].value, 1);
  EXPECT_EQ(events[1].kind, InputEvent::Kind::DeviceAttributes);
}

TEST(KeyDecoder, GarbageNeverHoldsInputForever) {
  KeyDecoder d;
  std::vector<InputEvent> events;
  std::string junk = "\x1b[";
  // Digits are parameters, so even 300 of them never end the sequence.
  junk += std::string(300, '1');
  d.Feed(junk, 0, &events);
  d.Flush(KeyDecoder::kEscTimeout, &events);
  // What the junk itself turns into is left open; only the state afterwards matters.
  events.clear();
  d.Feed("a", KeyDecoder::kEscTimeout * 2, &events);
  // The letter could also serve as the final byte of a sequence, so getting it as a key proves
  // that the old one was given up.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key.ch, 'a');
}

TEST(KeyDecoder, FamilyFromTerm) {
  EXPECT_EQ(KeyDecoder::FamilyFromTerm("linux"), TerminalFamily::Linux);
  // The longer name still counts as Rxvt, while tmux, which is neither of the two special
  // families, gets Xterm.
  EXPECT_EQ(KeyDecoder::FamilyFromTerm("rxvt-unicode-256color"), TerminalFamily::Rxvt);
  EXPECT_EQ(KeyDecoder::FamilyFromTerm("tmux-256color"), TerminalFamily::Xterm);
  EXPECT_EQ(KeyDecoder::FamilyFromTerm(""), TerminalFamily::Xterm);
}

}  // namespace
