// Texts for the messages the host writes about the real world: an errno in
// words (made here and nowhere else), and the wall-clock time a note
// refers to.
#pragma once

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace host {

inline std::string ErrnoText(int err) { return std::strerror(err); }
// "what: the errno in words", for a call that failed.
inline std::string ErrnoText(std::string_view what, int err) { return std::string(what) + ": " + ErrnoText(err); }

// The local time of day, "HH:MM:SS".
inline std::string WallClockText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

}  // namespace host
