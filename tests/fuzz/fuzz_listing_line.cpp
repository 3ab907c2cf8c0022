// File names taken from arbitrary directory-listing lines.
#include <cstdlib>
#include <string>

#include "console/channel_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string name = console::ListingFileName(line);
  // At most the eight-character name field, a point and three characters.
  if (name.size() > 12) std::abort();
  if (line.compare(0, std::min<size_t>(8, line.size()), name, 0, std::min<size_t>(8, line.size())) != 0)
    std::abort();
  return 0;
}
