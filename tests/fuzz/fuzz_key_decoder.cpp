// Terminal input (keys, escape sequences, mouse reports) from arbitrary
// bytes, split into reads at arbitrary points, with the Esc timeout.
#include <cstdlib>
#include <vector>

#include "host/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the terminal family and the read size.
  const int family = data[0] % 3;
  const size_t chunk = 1 + (data[0] >> 2) % 16;
  host::KeyDecoder::Config config;
  config.family = family == 0   ? host::TerminalFamily::Xterm
                  : family == 1 ? host::TerminalFamily::Linux
                                : host::TerminalFamily::Rxvt;
  host::KeyDecoder decoder(config);
  std::vector<host::InputEvent> events;
  int64_t now = 0;
  for (size_t i = 1; i < size; i += chunk) {
    const size_t n = std::min(chunk, size - i);
    decoder.Feed(data + i, n, now, &events);
    now += 5'000'000;
    if (decoder.Deadline() <= now) decoder.Flush(now, &events);
  }
  decoder.Flush(now + host::KeyDecoder::kEscTimeout, &events);
  for (const auto& e : events) {
    if (e.kind == host::InputEvent::Kind::Mouse && (e.column < 0 || e.row < 0)) std::abort();
  }
  return 0;
}
