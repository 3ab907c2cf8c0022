// Reading a text file line by line, the way the console's files are read.
//
// A line ends at CR; an LF right after the CR belongs to that line end, and
// an LF anywhere else ends a line too, so the LF-only files of a Linux editor
// read line by line as the CR LF files of a DOS one do. NUL characters are
// dropped. Ctrl-Z or the physical end ends the file; a last
// line without CR is read whole. Lines hold up to 32767 characters; the rest
// of a longer line is read and dropped. AtEnd() looks ahead without reading.
// Reading at the end is the fatal "Input past end of file".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class Machine;

class TextFile {
 public:
  static constexpr size_t kMaxLine = 32767;

  // Opens `dos_name` for reading. A failure is the fatal-error report with
  // `place` (for example "LoadHelp FTHELP.TXT").
  TextFile(Machine& machine, const std::string& dos_name, std::string place);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool AtEnd();
  std::string ReadLine();
  void Close();

 private:
  int Peek();   // next byte, -1 at the physical end
  int Next();
  bool Fill();

  Machine& machine_;
  std::string name_;
  std::string place_;
  int handle_ = -1;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;      // physical end reached
  bool ended_ = false;    // Ctrl-Z seen
};

}  // namespace pc
