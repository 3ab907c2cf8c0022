// The network port's telnet reader against whatever a peer sends: the
// result does not depend on how the stream is cut into reads, the data out
// is never more than came in (and is all of it when no IAC came), and every
// reply is a refusal of one option, never an answer to an answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/devices/net_backend.h"

namespace {

struct Outcome {
  std::vector<uint8_t> data;
  std::vector<uint8_t> reply;
  uint64_t negotiations = 0;
  bool overlong = false;
  bool operator==(const Outcome&) const = default;
};

// Feeds `stream` in pieces of at most `piece` bytes (0: whole).
Outcome Read(const uint8_t* stream, size_t size, size_t piece) {
  host::TelnetReader reader;
  Outcome out;
  size_t at = 0;
  do {
    const size_t n = piece == 0 ? size - at : std::min(piece, size - at);
    reader.Feed(stream + at, n, out.data, out.reply);
    at += n;
  } while (at < size);
  out.negotiations = reader.negotiations();
  out.overlong = reader.Overlong();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is cut into reads.
  const size_t piece = data[0] % 17;
  const uint8_t* stream = data + 1;
  const size_t n = size - 1;

  const Outcome whole = Read(stream, n, 0);
  if (!(Read(stream, n, piece == 0 ? 1 : piece) == whole)) std::abort();

  if (whole.data.size() > n) std::abort();
  bool any_iac = false;
  for (size_t i = 0; i < n; ++i) any_iac = any_iac || stream[i] == host::telnet::kIac;
  if (!any_iac && whole.data != std::vector<uint8_t>(stream, stream + n)) std::abort();
  if (whole.negotiations > n / 2) std::abort();

  using namespace host::telnet;
  if (whole.reply.size() % 3 != 0) std::abort();
  for (size_t i = 0; i < whole.reply.size(); i += 3) {
    if (whole.reply[i] != kIac) std::abort();
    if (whole.reply[i + 1] != kWont && whole.reply[i + 1] != kDont) std::abort();
    const uint8_t option = whole.reply[i + 2];
    if (option == kBinary || option == kSuppressGoAhead || option == kComPortOption) std::abort();
  }
  return 0;
}
