/*
 * Keeps what is known of a rig between runs, as one small checksummed text file per device.
 * RecordOf takes the usable parts of a RigState into a RememberedRig, FormatRigState turns that
 * into text, ParseRigState reads it back, and ApplyRemembered fills the parts of a state that are
 * not yet usable. RigMemory ties the text to the file: Load and a completed Save set on_disk_,
 * which SaveIfChanged compares with to skip needless writes. Load therefore belongs before the
 * first SaveIfChanged. RememberDevice and StateDirectory settle the file's name and place, and
 * MemoryForDevice joins the two.
 */
#include "host/state/rig_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "host/devices/device_names.h"
#include "host/system_text.h"
#include "host/unique_fd.h"

namespace host {

namespace {

using rigsim::Knowledge;
using rigsim::Mode;
using rigsim::Usable;
using rigsim::Vfo;

constexpr Vfo Other(Vfo v) { return v == Vfo::A ? Vfo::B : Vfo::A; }
// The enum's numeric value indexes the vfo arrays of both the state and its knowledge, so the enum
// and those arrays must stay in step.
constexpr int Index(Vfo v) { return static_cast<int>(v); }

// CRC-32 (IEEE 802.3, as zlib's): a torn or edited file is told from a good
// one, which is all the end line is for.
uint32_t Crc32(std::string_view bytes) {
  // Built once, on the first call; later calls only look bytes up.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // The bit-reversed form of the polynomial, so bits leave at the low end and the shift goes
      // right.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones makes leading zero bytes count; the last XOR inverts the result, so
  // empty input gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// FNV-1a, 64 bits: the tail of a file name too long to be written out.
uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char ch : bytes) {
    // Through uint8_t, because a signed char above 0x7F would be sign-extended and change the
    // upper bits. The result is part of file names, so another hash here would leave files already
    // written under long names unfound.
    h ^= static_cast<uint8_t>(ch);
    h *= 0x100000001b3ull;
  }
  return h;
}

// Zero-padded, lower-case hex: Hex(0x1A, 8) is "0000001a". The fixed width matters because
// ParseRigState compares checksums as text.
std::string Hex(uint64_t value, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(value));
  return buf;
}

// Always three characters, upper-case: a space becomes "%20". The buffer holds exactly those and
// the terminating NUL.
void AppendEscaped(std::string& out, uint8_t c) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%%%02X", c);
  out += buf;
}

// Spelled out rather than taken from isalnum, whose answer depends on the locale.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The escape keeps file names well inside NAME_MAX (255), with room for the
// temporary file's dot and suffix.
constexpr size_t kMaxFileName = 200;
// A hashed name is at most 180 characters, a '~' and 16 hex digits: 197, within kMaxFileName.
constexpr size_t kHashedHead = 180;

// Turns a device name into a single path component: "/dev/ttyUSB0" gives "+dev+ttyUSB0". A '+',
// '%' or '~' in the name itself is escaped, so two different short names never share a file, and a
// short name cannot look like a hashed one.
std::string FileNameOf(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '/') {
      out += '+';
    } else if (IsAlnum(c) || c == '_' || c == '-' || c == ':' || (c == '.' && i > 0)) {
      out += c;
    } else {
      // A leading '.' too: no file name is "." or "..", or hidden among
      // the temporary files, which begin with one.
      AppendEscaped(out, static_cast<uint8_t>(c));
    }
  }
  if (out.size() <= kMaxFileName) return out;
  // An escape is three characters long. With its '%' at index 179 the cut moves back by one, at
  // 178 by two; at 177 the whole escape fits and stays.
  size_t head = kHashedHead;
  // Not inside a %XX.
  if (out[head - 1] == '%') head -= 1;
  else if (out[head - 2] == '%') head -= 2;
  // The hash is of the whole original name, so long names that share their first 180 characters
  // still get different tails.
  return out.substr(0, head) + "~" + Hex(Fnv1a(name), 16);
}

// A value in the file, or a text in a note: what is not plain printable
// ASCII as %XX, so a line stays one line.
std::string ValueText(std::string_view text) {
  // Spaces are escaped too ("a b" gives "a%20b"), and so is '%', which keeps different texts
  // different. Nothing here turns the text back: ParseRigState escapes the device it expects and
  // compares the escaped forms.
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%') AppendEscaped(out, c);
    else out += ch;
  }
  return out;
}

// True for the pty multiplexer and for "/dev/pts/" followed by digits alone, such as "/dev/pts/3".
// The test is on the text only, so a link elsewhere that leads to a pty is not matched.
bool IsBarePty(const std::string& name) {
  if (name == "/dev/ptmx" || name == "/dev/pts/ptmx") return true;
  constexpr std::string_view kPts = "/dev/pts/";
  if (name.size() <= kPts.size() || name.compare(0, kPts.size(), kPts) != 0) return false;
  for (size_t i = kPts.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// ---- the file's text ----

const char* OnOffWord(bool on) { return on ? "on" : "off"; }

// Widened before the multiplication, which could overflow 32 bits: 700000 units give "7000000".
std::string HzText(uint32_t tens_of_hz) { return std::to_string(static_cast<uint64_t>(tens_of_hz) * 10); }

// Hz, a whole number of tens the rig can be set to, as 10 Hz units.
std::optional<uint32_t> ParseHz(std::string_view value) {
  // Nine digits are at most 999999999, which fits in uint32_t.
  if (value.empty() || value.size() > 9) return std::nullopt;
  uint32_t hz = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), hz);
  // The end check refuses trailing characters, and hz % 10 refuses what the 10 Hz unit cannot
  // hold: "7000000" gives 700000, "7000005" gives nothing.
  if (ec != std::errc() || end != value.data() + value.size() || hz % 10 != 0) return std::nullopt;
  const uint32_t tens = hz / 10;
  if (tens < rigsim::kLowestFrequency || tens > rigsim::kHighestFrequency) return std::nullopt;
  return tens;
}

std::optional<bool> ParseOnOff(std::string_view value) {
  if (value == "on") return true;
  if (value == "off") return false;
  return std::nullopt;
}

// One line's key and what to do with its value.
using Setter = std::function<bool(std::string_view value, RememberedRig& rig)>;

// Joins a member of RememberedRig with the parser for its text. A value that does not parse
// returns false and leaves the member as it was.
template <typename T>
Setter Put(std::optional<T> RememberedRig::*part, std::optional<T> (*parse)(std::string_view)) {
  return [part, parse](std::string_view value, RememberedRig& rig) {
    const auto v = parse(value);
    if (!v) return false;
    rig.*part = *v;
    return true;
  };
}

std::optional<Vfo> ParseLetter(std::string_view value) {
  if (value == "a") return Vfo::A;
  if (value == "b") return Vfo::B;
  return std::nullopt;
}
std::optional<Mode> ParseMode(std::string_view value) {
  if (value == "vfo") return Mode::Vfo;
  if (value == "memory") return Mode::Memory;
  return std::nullopt;
}
std::optional<int> ParseChannel(std::string_view value) {
  // Exactly one digit, so "03" is refused; this form can serve ten channels at most.
  if (value.size() == 1 && value[0] >= '0' && value[0] < '0' + rigsim::kMemoryChannels) return value[0] - '0';
  return std::nullopt;
}

// The VFO frequencies by letter are kept here until the active VFO is
// known to be in the file too.
struct Reading {
  RememberedRig rig;
  std::optional<uint32_t> vfo_a, vfo_b;
};

using LineSetter = std::function<bool(std::string_view value, Reading& r)>;

// Lets a setter that knows only RememberedRig share one map with those that need the whole
// Reading.
LineSetter OnRig(Setter set) {
  return [set = std::move(set)](std::string_view value, Reading& r) { return set(value, r.rig); };
}
LineSetter Frequency(std::optional<uint32_t> Reading::*slot) {
  return [slot](std::string_view value, Reading& r) {
    const auto f = ParseHz(value);
    if (f) r.*slot = *f;
    return f.has_value();
  };
}

// Every key this version writes, and what it means.
const std::map<std::string, LineSetter, std::less<>>& Keys() {
  // The transparent std::less<> lets find() take a string_view without making a string first.
  static const std::map<std::string, LineSetter, std::less<>> keys = [] {
    std::map<std::string, LineSetter, std::less<>> k;
    k["active"] = OnRig(Put(&RememberedRig::active, ParseLetter));
    k["vfo-a"] = Frequency(&Reading::vfo_a);
    k["vfo-b"] = Frequency(&Reading::vfo_b);
    k["vfo-active"] = OnRig(Put(&RememberedRig::active_vfo, ParseHz));
    k["vfo-other"] = OnRig(Put(&RememberedRig::other_vfo, ParseHz));
    k["mode"] = OnRig(Put(&RememberedRig::mode, ParseMode));
    k["channel"] = OnRig(Put(&RememberedRig::channel, ParseChannel));
    for (int ch = 0; ch < rigsim::kMemoryChannels; ++ch) {
      // The channel is captured by value, since the lambda outlives the loop variable.
      k["memory-" + std::to_string(ch)] = [ch](std::string_view value, Reading& r) {
        const auto f = ParseHz(value);
        if (f) r.rig.memory[static_cast<size_t>(ch)] = *f;
        return f.has_value();
      };
    }
    k["split"] = OnRig(Put(&RememberedRig::split, ParseOnOff));
    k["lock"] = OnRig(Put(&RememberedRig::lock, ParseOnOff));
    k["clarifier"] = OnRig(Put(&RememberedRig::clarifier, ParseOnOff));
    return k;
  }();
  return keys;
}

// Neither of these is in Keys(): the device line is compared with the device asked for, and the
// end line is taken off before the other lines are read. An "end" line further up thus counts as
// an unknown key.
constexpr std::string_view kDeviceKey = "device";
constexpr std::string_view kEndKey = "end";

// Appended, not "'" + a temporary: GCC 12 warns falsely there (-Wrestrict).
std::string Quoted(std::string_view text) { return std::string("'").append(ValueText(text)) + "'"; }

// ---- the directory ----

// mkdir -p, each directory it makes 0700: the state is the operator's own.
bool MakeDirectories(const std::filesystem::path& directory, std::string* error) {
  // Grows the path one part at a time: for "/home/op/x" it tries "/home", "/home/op" and then
  // "/home/op/x".
  std::filesystem::path so_far;
  for (const auto& part : directory) {
    so_far /= part;
    // The root needs no making, and a trailing slash yields an empty last part.
    if (part == "/" || part.empty()) continue;
    // Made first and examined only on failure, so a directory another process makes in the
    // meantime is no error.
    if (::mkdir(so_far.c_str(), 0700) == 0) continue;
    // Saved at once, because the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // stat follows links, so a link to an existing directory is accepted as one.
    if (err == EEXIST && ::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // A link to what is not there (a directory moved or on a disk not
    // mounted) is named as one: "Not a directory" would send the operator
    // looking for a file.
    std::error_code ec;
    // symlink_status looks at the link itself while exists follows it; a link whose target is
    // missing passes both tests. The error_code forms keep these calls from throwing on file
    // system errors.
    if (err == EEXIST && std::filesystem::is_symlink(std::filesystem::symlink_status(so_far, ec)) &&
        !std::filesystem::exists(so_far, ec)) {
      *error = "cannot make " + so_far.string() + ": it is a dangling symbolic link, to " +
               std::filesystem::read_symlink(so_far, ec).string() + ", which is not there";
      return false;
    }
    *error = "cannot make " + so_far.string() + ": " + ErrnoText(err == EEXIST ? ENOTDIR : err);
    return false;
  }
  return true;
}

// write may take only part of the bytes or be interrupted by a signal, so it goes on until none
// are left. On false, errno still holds the reason, which Save reports.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// ---- the record ----

std::optional<uint32_t> RememberedRig::VfoFrequency(Vfo v) const {
  // The frequencies are held by role, active and other, so without the active letter neither can
  // be given to A or B.
  if (!active) return std::nullopt;
  return v == *active ? active_vfo : other_vfo;
}

// Copies only what is usable. The frequencies are filed by role using s.active even when that
// letter is not known itself; r.active is then left empty and the file gets "vfo-active" and
// "vfo-other".
RememberedRig RecordOf(const rigsim::RigState& s) {
  const rigsim::RigKnowledge& k = s.known;
  RememberedRig r;
  r.active = s.KnownActive();
  const int a = Index(s.active);
  const int o = Index(Other(s.active));
  if (Usable(k.vfo[a])) r.active_vfo = s.vfo[a];
  if (Usable(k.vfo[o])) r.other_vfo = s.vfo[o];
  r.mode = s.KnownMode();
  r.channel = s.KnownChannel();
  for (size_t ch = 0; ch < r.memory.size(); ++ch)
    if (Usable(k.memory[ch])) r.memory[ch] = s.memory[ch];
  r.split = s.KnownSplit();
  r.lock = s.KnownLock();
  r.clarifier = s.KnownClarifier();
  return r;
}

// Fills gaps only: a part already usable in the state keeps its value. With B remembered as
// active, active_vfo goes to slot B and other_vfo to slot A, whatever the state's own active VFO
// is.
void ApplyRemembered(const RememberedRig& r, Knowledge level, rigsim::RigState& s) {
  rigsim::RigKnowledge& k = s.known;
  // Decided before the active VFO is touched: the remembered letters, or
  // whichever the start state takes as active.
  const Vfo a = r.active.value_or(s.active);
  // Value and knowledge change together, so a filled part carries the caller's level and an
  // untouched one keeps its own.
  auto put = [level](auto& value, Knowledge& known, const auto& remembered) {
    if (!remembered || Usable(known)) return;
    value = *remembered;
    known = level;
  };
  put(s.active, k.active, r.active);
  put(s.vfo[Index(a)], k.vfo[Index(a)], r.active_vfo);
  put(s.vfo[Index(Other(a))], k.vfo[Index(Other(a))], r.other_vfo);
  put(s.mode, k.mode, r.mode);
  put(s.channel, k.channel, r.channel);
  for (size_t ch = 0; ch < r.memory.size(); ++ch) put(s.memory[ch], k.memory[ch], r.memory[ch]);
  put(s.split, k.split, r.split);
  put(s.lock, k.lock, r.lock);
  put(s.clarifier, k.clarifier, r.clarifier);
}

// For people to read; nothing here parses it back. An active VFO without a known frequency is
// still named, as "VFO A active", while the other one is left out if its frequency is unknown.
std::string RememberedText(const RememberedRig& r) {
  std::vector<std::string> parts;
  auto mhz = [](uint32_t f) { return rigsim::FormatFrequency(f); };
  if (r.active) {
    const Vfo a = *r.active;
    for (const Vfo v : {Vfo::A, Vfo::B}) {
      const std::string letter = v == Vfo::A ? "A" : "B";
      const auto f = r.VfoFrequency(v);
      if (f) parts.push_back("VFO " + letter + " " + mhz(*f) + (v == a ? " (active)" : ""));
      else if (v == a) parts.push_back("VFO " + letter + " active");
    }
  } else {
    if (r.active_vfo) parts.push_back("active VFO " + mhz(*r.active_vfo));
    if (r.other_vfo) parts.push_back("other VFO " + mhz(*r.other_vfo));
  }
  if (r.mode) parts.push_back(*r.mode == Mode::Vfo ? "VFO mode" : "memory mode");
  if (r.channel) parts.push_back("channel " + std::to_string(*r.channel));
  for (size_t ch = 0; ch < r.memory.size(); ++ch)
    if (r.memory[ch]) parts.push_back("memory " + std::to_string(ch) + " " + mhz(*r.memory[ch]));
  if (r.split) parts.push_back(std::string("split ") + OnOffWord(*r.split));
  if (r.lock) parts.push_back(std::string("lock ") + OnOffWord(*r.lock));
  if (r.clarifier) parts.push_back(std::string("clarifier ") + OnOffWord(*r.clarifier));
  if (parts.empty()) return "nothing";
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// ---- the device and the directory ----

std::optional<RememberedDevice> RememberDevice(std::string_view device, const std::filesystem::path& cwd,
                                               std::string* why_not) {
  const std::string given(device);
  if (given.empty()) {
    *why_not = "no device named";
    return std::nullopt;
  }
  if (given == "sim") {
    *why_not = "the simulator knows its own state";
    return std::nullopt;
  }
  // Must come before the path handling, which would put cwd in front of a network name.
  if (NamesNetDevice(given)) return RememberedDevice{given, FileNameOf(given)};
  std::filesystem::path path(given);
  if (path.is_relative()) path = cwd / path;
  // Normalised as text only: "/dev/../dev/ttyS0" becomes "/dev/ttyS0", but links are not resolved.
  // A stable link to a pty so keeps its own name and passes the check below.
  std::string name = path.lexically_normal().string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (IsBarePty(name)) {
    *why_not = name + " is a pty whose number is handed out anew; a link to it is remembered";
    return std::nullopt;
  }
  return RememberedDevice{name, FileNameOf(name)};
}

// A note can come with a directory as well as without one. With XDG_STATE_HOME empty and HOME
// "/home/op", the result is "/home/op/.local/state/vorad" and the note says that the former is
// ignored.
std::optional<std::filesystem::path> StateDirectory(const std::function<const char*(const char*)>& getenv,
                                                    std::string* note) {
  note->clear();
  const char* xdg = getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "vorad";
  const char* home = getenv("HOME");
  const bool have_home = home && home[0] == '/';
  // Only for an XDG_STATE_HOME that is unset; one that is set but unusable is named in the note
  // below.
  if (!xdg && !(home && *home)) {
    *note = "neither XDG_STATE_HOME nor HOME is set: the rig's state is not remembered";
    return std::nullopt;
  }
  if (xdg) *note = std::string("XDG_STATE_HOME is ") + (*xdg ? "not an absolute path" : "empty") + ": ignored";
  if (!have_home) {
    *note += std::string(note->empty() ? "" : "; ") + (home && *home ? "HOME is not an absolute path" : "HOME is not set") +
             ": the rig's state is not remembered";
    return std::nullopt;
  }
  return std::filesystem::path(home) / ".local" / "state" / "vorad";
}

// ---- the file's text ----

std::string FormatRigState(const RememberedRig& r, std::string_view device) {
  // Unknown parts get no line at all, so a missing key is how the file says "not known". The order
  // of the lines is fixed, and the same record and device give the same text.
  std::string body = std::string(kStateMagic) + " " + std::to_string(kStateVersion) + "\n";
  auto line = [&body](std::string_view key, const std::string& value) {
    body.append(key).append(" ").append(value).append("\n");
  };
  line(kDeviceKey, ValueText(device));
  // With the active letter known, frequencies are written by letter, otherwise by role.
  // ParseRigState refuses a mixture, so both functions must change together.
  if (r.active) {
    line("active", *r.active == Vfo::A ? "a" : "b");
    for (const Vfo v : {Vfo::A, Vfo::B})
      if (const auto f = r.VfoFrequency(v)) line(v == Vfo::A ? "vfo-a" : "vfo-b", HzText(*f));
  } else {
    if (r.active_vfo) line("vfo-active", HzText(*r.active_vfo));
    if (r.other_vfo) line("vfo-other", HzText(*r.other_vfo));
  }
  if (r.mode) line("mode", *r.mode == Mode::Vfo ? "vfo" : "memory");
  if (r.channel) line("channel", std::to_string(*r.channel));
  for (size_t ch = 0; ch < r.memory.size(); ++ch)
    if (r.memory[ch]) line("memory-" + std::to_string(ch), HzText(*r.memory[ch]));
  if (r.split) line("split", OnOffWord(*r.split));
  if (r.lock) line("lock", OnOffWord(*r.lock));
  if (r.clarifier) line("clarifier", OnOffWord(*r.clarifier));
  // The checksum covers everything before the end line, the magic line and the last newline
  // included.
  return body + std::string(kEndKey) + " " + Hex(Crc32(body), 8) + "\n";
}

// All or nothing: the first fault found sets *why and no partial record is returned. Format and
// checksum come before the keys, so the loop below works on whole lines only.
std::optional<RememberedRig> ParseRigState(std::string_view text, std::string_view device, std::string* why) {
  auto fail = [why](std::string reason) {
    *why = std::move(reason);
    return std::nullopt;
  };
  if (text.size() > kMaxStateFile) return fail("too large to be a rig state file");
  // Lines ended with CR LF (the file went through an editor or a copy that
  // writes them) are the same file: its checksum is of its text with LF.
  std::string with_lf;
  // text is pointed at with_lf afterwards, which must therefore live as long as the function's
  // views into it. A CR without an LF after it is kept.
  if (text.find("\r\n") != std::string_view::npos) {
    with_lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) with_lf += text[i];
    text = with_lf;
  }

  // The magic line first: a file that is not one is said to be foreign,
  // whatever else is wrong with it.
  const size_t first_end = text.find('\n');
  // Without any newline this is the whole text; the later test for a final newline then refuses
  // the file, so first_end is a real position from there on.
  const std::string_view first = text.substr(0, first_end);
  const std::string magic = std::string(kStateMagic) + " ";
  if (first.substr(0, magic.size()) != magic) return fail("not a rig state file");
  const std::string_view version = first.substr(magic.size());
  int number = 0;
  const auto [vend, vec] = std::from_chars(version.data(), version.data() + version.size(), number);
  if (version.empty() || vec != std::errc() || vend != version.data() + version.size())
    return fail("not a rig state file");
  // Tested before the end line and checksum, since another format need not have them in this form.
  if (number > kStateVersion) return fail("written by a newer vorad (format " + std::to_string(number) + ")");
  if (number != kStateVersion) return fail("of an unknown format " + std::to_string(number));

  // The end line and its checksum: a file cut short or changed by hand is
  // not trusted.
  if (text.empty() || text.back() != '\n') return fail("incomplete: it ends inside a line");
  // The search starts before the final newline to find the one that ends the line above. In a file
  // of one line there is none: npos + 1 wraps to 0, which is not past first_end, and the file is
  // refused below.
  const size_t last_start = text.find_last_of('\n', text.size() - 2) + 1;
  const std::string_view last = text.substr(last_start, text.size() - 1 - last_start);
  const std::string end_prefix = std::string(kEndKey) + " ";
  if (last_start <= first_end || last.substr(0, end_prefix.size()) != end_prefix)
    return fail("incomplete: it has no end line");
  const std::string_view body = text.substr(0, last_start);
  // Compared as text, so the eight digits must be lower-case and zero-padded, as Hex writes them.
  if (last.substr(end_prefix.size()) != Hex(Crc32(body), 8)) return fail("damaged: its checksum does not match");

  Reading reading;
  bool device_seen = false;
  std::map<std::string, bool, std::less<>> seen;
  size_t at = first_end + 1;
  while (at < last_start) {
    // Always found: the body ends with a newline just before last_start.
    const size_t eol = text.find('\n', at);
    const std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    const size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    // A line without a space has an empty value, which every setter in Keys() refuses.
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // Covers the device line too; otherwise the later of two lines would silently win.
    if (!seen.emplace(std::string(key), true).second) return fail("it holds " + Quoted(key) + " twice");
    if (key == kDeviceKey) {
      if (value != ValueText(device)) return fail("it is the state of another device, " + Quoted(value));
      device_seen = true;
      continue;
    }
    const auto known = Keys().find(key);
    if (known == Keys().end())
      return fail("it holds " + Quoted(key) + ", which this vorad does not know (a newer one wrote it?)");
    if (!known->second(value, reading)) return fail("its " + Quoted(key) + " is not one: " + Quoted(value));
  }
  if (!device_seen) return fail("it names no device");

  RememberedRig& rig = reading.rig;
  if (reading.vfo_a || reading.vfo_b) {
    // Letters become roles here. With active b, vfo-a 7000000 and vfo-b 14200000, active_vfo is
    // 1420000 and other_vfo 700000. Either letter may be missing, which leaves its role unknown.
    if (!rig.active) return fail("it gives VFO frequencies by letter without the active VFO");
    if (rig.active_vfo || rig.other_vfo) return fail("it gives the VFO frequencies twice");
    const bool a_active = *rig.active == Vfo::A;
    rig.active_vfo = a_active ? reading.vfo_a : reading.vfo_b;
    rig.other_vfo = a_active ? reading.vfo_b : reading.vfo_a;
  } else if (rig.active && (rig.active_vfo || rig.other_vfo)) {
    return fail("it gives the VFO frequencies without their letters");
  }
  return rig;
}

// ---- the store ----

RigMemory::RigMemory(std::filesystem::path directory, RememberedDevice device)
    : directory_(std::move(directory)), device_(std::move(device)) {}

RigMemory::Loaded RigMemory::Load() {
  Loaded result;
  if (!enabled()) return result;
  const std::string where = path().string();
  // Nothing that was there is trusted from here on: an ignored file is as
  // good as none, and the first thing worth keeping replaces it.
  on_disk_ = RememberedRig{};
  auto ignore = [&](const std::string& why) {
    result.outcome = Outcome::Ignored;
    result.note = "ignored " + where + ": " + why;
    return result;
  };
  // Never waits: a pipe put in the file's place is not read.
  UniqueFd fd(::open(where.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    // No file yet is an ordinary start, so it has its own outcome and no note.
    if (errno == ENOENT) {
      result.outcome = Outcome::Absent;
      return result;
    }
    return ignore("cannot read it: " + ErrnoText(errno));
  }
  struct stat st {};
  // Asked of the open descriptor, not the path, so what is examined is the very file that is read.
  if (::fstat(fd.get(), &st) != 0) return ignore("cannot read it: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return ignore("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxStateFile) return ignore("too large to be a rig state file");
  std::string text;
  char buf[4096];
  // The size may change after fstat, so the loop has its own limit. It can pass kMaxStateFile by
  // one buffer at most, and ParseRigState then refuses the text.
  while (text.size() <= kMaxStateFile) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ignore("cannot read it: " + ErrnoText(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  std::string why;
  const auto rig = ParseRigState(text, device_.name, &why);
  if (!rig) return ignore(why);
  result.outcome = Outcome::Loaded;
  result.rig = *rig;
  // Set only after a full parse, so SaveIfChanged compares with what the file really said.
  on_disk_ = *rig;
  return result;
}

// After Load has found no file or ignored one, on_disk_ is an empty record: an empty rig then
// writes nothing and leaves an ignored file in place.
bool RigMemory::SaveIfChanged(const RememberedRig& rig, std::string* error) {
  if (!enabled() || on_disk_ == rig) return true;
  return Save(rig, error);
}

// Writes a temporary file, syncs and closes it, then renames it over the target, so a reader finds
// either the old file or the new one, whole.
bool RigMemory::Save(const RememberedRig& rig, std::string* error) {
  if (!enabled()) return true;
  if (!MakeDirectories(directory_, error)) return false;
  const std::string target = path().string();
  const std::string text = FormatRigState(rig, device_.name);
  // In the same directory as the target, since rename cannot cross file systems. The name is at
  // most 208 characters: a dot, 200 and the seven of the suffix.
  std::string temp = (directory_ / ("." + device_.file + ".XXXXXX")).string();
  // Closed by hand once written: closing is the last word on its data.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // made 0600
  if (!fd.valid()) {
    *error = "cannot write " + target + ": " + ErrnoText(errno);
    return false;
  }
  // Takes the error as a value, because unlink may change errno.
  auto fail = [&](int err) {
    *error = "cannot write " + target + ": " + ErrnoText(err);
    ::unlink(temp.c_str());
    return false;
  };
  // Synced before the rename; otherwise a crash could leave the new name on a file whose data
  // never reached the disk.
  if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.Close()) return fail(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself is on disk once the directory is.
  UniqueFd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // EINVAL is let pass, as some file systems cannot sync a directory. On any other error the new
  // file is already in place but on_disk_ keeps its old value, so a later SaveIfChanged with this
  // record normally writes again.
  if (!dir.valid() || (::fsync(dir.get()) != 0 && errno != EINVAL)) {
    *error = "cannot sync " + directory_.string() + ": " + ErrnoText(errno);
    return false;
  }
  on_disk_ = rig;
  return true;
}

RigMemory MemoryForDevice(const std::optional<std::filesystem::path>& directory, std::string_view device,
                          const std::filesystem::path& cwd, std::string* note) {
  note->clear();
  std::string why;
  auto remembered = RememberDevice(device, cwd, &why);
  if (!remembered) {
    *note = "the rig's state is not remembered: " + why;
    return RigMemory();
  }
  // No note for a missing directory: StateDirectory gives the reason in its own.
  if (!directory) return RigMemory();
  return RigMemory(*directory, std::move(*remembered));
}

}  // namespace host
