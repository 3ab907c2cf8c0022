// The line reader over arbitrary file contents: every line within the
// length limit, never a read past the end when the end test is honoured.
#include <cstdlib>
#include <fstream>

#include "fuzz/fuzz_machine.h"
#include "pc/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzMachine fm;
  {
    std::ofstream out(fm.dir() / "INPUT.TXT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  pc::TextFile file(fm.machine(), "INPUT.TXT", "fuzz INPUT.TXT");
  size_t total = 0;
  while (!file.AtEnd()) {
    const std::string line = file.ReadLine();
    if (line.size() > pc::TextFile::kMaxLine) std::abort();
    if (line.find('\0') != std::string::npos) std::abort();
    total += line.size();
    if (total > size) std::abort();  // never more text than bytes
  }
  file.Close();
  return 0;
}
