#include "host/terminal/terminal_title.h"

#include <gtest/gtest.h>

namespace {

// A device path is the operator's text: nothing in it may end the title's
// sequence or start another.
TEST(TerminalTitle, ControlCharactersBecomeBlanks) {
  struct {
    std::string title;
    std::string shown;
  } cases[] = {
      {"vorad: COM1 /dev/ttyUSB0", "vorad: COM1 /dev/ttyUSB0"},
      {"a\x1b]0;b\x07" "c", "a ]0;b c"},
      {"a\x7f" "b\x9c", "a b\x9c"},  // a lone byte above 0x7F is no control in UTF-8
      {"a\xc2\x9c" "b\xc2\xa0", "a b\xc2\xa0"},  // U+009C (ST) goes, U+00A0 stays
      {"/dev/serial/by-id/usb-\xc3\xa9", "/dev/serial/by-id/usb-\xc3\xa9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::TitleSequence(c.title), std::string("\x1b[22;0t\x1b]2;") + c.shown + "\x1b\\") << c.title;
}

}  // namespace
