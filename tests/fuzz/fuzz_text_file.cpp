// The line reader over arbitrary file contents, checked line by line
// against a plain restatement of the rules: a line ends at CR, an LF right
// after it belongs to that end, an LF anywhere else ends a line too, NULs
// are dropped, Ctrl-Z or the physical
// end ends the file, a last line without CR is read whole, and only the
// first kMaxLine characters of a line are kept.
//
// The first input byte chooses a shape: NULs in front (dropped, so the
// lines stay the same) move the text across the reader's block boundary,
// and a long run of letters in front makes the first line reach the
// length limit, which inputs of a few kilobytes could not reach alone.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "pc/text_file.h"

namespace {

constexpr size_t kBlock = 4096;  // the reader's buffer

std::vector<std::string> ExpectedLines(const std::string& content) {
  const std::string text = content.substr(0, content.find('\x1a'));
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // a line has begun and not yet ended
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    open = true;
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      open = false;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
    } else if (c != '\0' && line.size() < pc::TextFile::kMaxLine) {
      line.push_back(c);
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzMachine fm;
  if (size < 1) return 0;
  const uint8_t shape = data[0];
  std::string content;
  if (shape & 0x80) content.append(kBlock - (shape & 0x0F), '\0');
  if (shape & 0x40) content.append(pc::TextFile::kMaxLine - (shape & 0x0F), 'a');
  content.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!fm.WriteFile("INPUT.TXT", content)) std::abort();

  const std::vector<std::string> expected = ExpectedLines(content);
  pc::TextFile file(fm.machine(), "INPUT.TXT", "fuzz INPUT.TXT");
  size_t n = 0;
  while (!file.AtEnd()) {
    const std::string line = file.ReadLine();
    if (n >= expected.size() || line != expected[n]) std::abort();
    ++n;
  }
  if (n != expected.size()) std::abort();
  file.Close();
  return 0;
}
