// StringList: texts in numbered slots from 0, a fixed number of slots and a
// separate count of the slots in use. Texts are code page 437 bytes held in
// std::string. Writing a slot beyond the last one is refused, so a list can
// never grow past the capacity it was made with.
#pragma once

#include <string>
#include <vector>

namespace pc {

class StringList {
 public:
  explicit StringList(int slots) : slots_(static_cast<size_t>(slots)) {}

  int capacity() const { return static_cast<int>(slots_.size()); }
  int count() const { return count_; }
  void set_count(int n) { count_ = n; }

  const std::string& operator[](int i) const { return slots_.at(static_cast<size_t>(i)); }
  std::string& operator[](int i) { return slots_.at(static_cast<size_t>(i)); }

  // Stores `text` in slot i; false when i is not a slot of the list.
  bool Set(int i, std::string text) {
    if (i < 0 || i >= capacity()) return false;
    slots_[static_cast<size_t>(i)] = std::move(text);
    return true;
  }

 private:
  std::vector<std::string> slots_;
  int count_ = 0;
};

}  // namespace pc
