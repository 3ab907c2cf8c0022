#include "pc/text_file.h"

#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

namespace {
constexpr size_t kBlockSize = 4096;
constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr int kNul = 0;
constexpr int kCtrlZ = 26;  // the end of a DOS text file
}  // namespace

TextFile::TextFile(Machine& machine, const std::string& dos_name, std::string place)
    : machine_(machine), name_(dos_name), place_(std::move(place)), buffer_(kBlockSize) {
  const Dos::OpenResult opened = machine_.dos().Open(name_);
  if (opened.error != DosError::None) machine_.dos().FatalError(Dos::ErrorMessage(opened.error), place_);
  handle_ = opened.handle;
}

TextFile::~TextFile() { Close(); }

void TextFile::Close() {
  if (handle_ < 0) return;
  machine_.dos().Close(handle_);
  handle_ = -1;
  // A closed file reads as ended.
  pos_ = len_ = 0;
  eof_ = true;
}

bool TextFile::Fill() {
  if (eof_) return false;
  DosError error = DosError::None;
  const int n = machine_.dos().Read(handle_, buffer_.data(), static_cast<int>(buffer_.size()), &error);
  if (n < 0) machine_.dos().FatalError(Dos::ErrorMessage(error), place_);
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  if (n == 0) eof_ = true;
  return n > 0;
}

int TextFile::Peek() {
  if (pos_ >= len_ && !Fill()) return -1;
  return buffer_[pos_];
}

int TextFile::Next() {
  const int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

bool TextFile::AtEnd() {
  if (ended_) return true;
  const int c = Peek();
  if (c == kCtrlZ) ended_ = true;  // left unread: the end stays the end
  return c < 0 || ended_;
}

std::string TextFile::ReadLine() {
  if (AtEnd()) machine_.dos().FatalError("Input past end of file", place_);
  std::string line;
  for (;;) {
    const int c = Peek();
    if (c < 0 || c == kCtrlZ) break;
    Next();
    if (c == kCr) {
      if (Peek() == kLf) Next();
      break;
    }
    // A Linux editor ends its lines with LF alone: such a line end is read
    // as CR LF, or a file made with one would read as a single long line.
    if (c == kLf) break;
    if (c == kNul) continue;
    // A longer line is read to its end; only what fits is kept.
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  return line;
}

}  // namespace pc
