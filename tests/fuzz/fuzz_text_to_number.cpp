// Text to number over arbitrary text: no crash, no read past the text.
#include <string_view>

#include "pc/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy on the heap, so a read past the end is caught by the sanitizer.
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)pc::TextToNumber(std::string_view(text.data(), text.size()));
  return 0;
}
