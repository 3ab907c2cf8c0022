// The notes a port keeps for standard error after the program ends (a
// device lost and back, a setting refused): a few, then one line that says
// more happened, so that a port that comes and goes all day does not bury
// the rest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class CappedNotes {
 public:
  static constexpr size_t kMost = 20;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Keeps `line` while there is room: its place, for Extend(); kNone when
  // it was left out.
  size_t Add(std::string line) {
    if (lines_.size() < kMost) {
      lines_.push_back(std::move(line));
      return lines_.size() - 1;
    }
    if (lines_.size() == kMost) lines_.push_back("further events not listed");
    return kNone;
  }
  // Says more in a note kept (what became of it); kNone does nothing.
  void Extend(size_t at, std::string_view more) {
    if (at < lines_.size()) lines_[at] += more;
  }

  // Fewer than kMost notes are kept.
  bool HasRoom() const { return lines_.size() < kMost; }
  // Some were left out.
  bool Overflowed() const { return lines_.size() > kMost; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace host
