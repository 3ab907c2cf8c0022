// Channel-line fields from arbitrary lines, and the frequency text turned
// into a number as a scan does.
#include <cstdlib>
#include <string>

#include "console/channel_files.h"
#include "pc/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const bool channel = console::IsChannelLine(line);
  if (channel != (line.size() >= 18 && line[17] == '.')) std::abort();
  const std::string digits = console::FrequencyDigits(line);
  const std::string text = console::FrequencyText(line);
  const std::string description = console::Description(line);
  if (digits.size() > 8 || text.size() > 8 || description.size() > 35) std::abort();
  if (line.compare(0, digits.size(), digits) != 0) std::abort();
  (void)pc::TextToNumber(text);
  for (size_t i = 0; i + 2 <= digits.size(); i += 2) (void)pc::TextToNumber(digits.substr(i, 2));
  return 0;
}
