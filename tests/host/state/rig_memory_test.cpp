// What vorad remembers of a rig between runs: the record taken from the
// tracked rig and put back into a start, the file's text and what is not
// trusted in it, the device names files are kept under, where the directory
// is, and writing that never leaves a torn file and reports what fails.
// Every test has its own state directory.
#include "host/state/rig_memory.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host::RememberedRig;
using host::RigMemory;
using rigsim::Knowledge;
using rigsim::Mode;
using rigsim::Vfo;

// Made of characters that need no escape in the file's device line, so the tests can write it
// there as it stands.
constexpr const char* kDevice = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// CRC-32 the long way, bit by bit, so the file's checksum is checked
// against the standard and not against itself.
uint32_t Crc32(const std::string& bytes) {
  // The CRC-32 register starts with its 32 bits set, so that leading zero bytes change the result
  // too. With no bytes at all the final inversion turns this start value into 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char c : bytes) {
    crc ^= c;
    // This is the reflected form: the low bit leaves first and the register shifts right. 0u -
    // (crc & 1u) is 0xFFFFFFFF when that bit is 1 and 0 when it is 0, so the polynomial is mixed
    // in exactly when a 1 falls out, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A file of these lines with a good end line.
std::string Signed(const std::string& body) {
  // The end line takes 14 bytes with its terminator: "end ", eight hex digits, the LF and the NUL.
  char end[32];
  // The sum covers the body up to and including its last LF, but not the end line itself. %08x
  // keeps leading zeros, so the digits are eight for a small sum too.
  std::snprintf(end, sizeof end, "end %08x\n", Crc32(body));
  return body + end;
}
// The two lines a readable file begins with: the magic with format number 1, then the device.
// Cases that need a bad first line or another device spell these lines out instead of calling
// this.
std::string Header() { return std::string("vorad-rig-state 1\ndevice ") + kDevice + "\n"; }

// A record with both VFOs, the switches, the mode and the channel set, for the round trips.
// Frequencies are in tens of Hz: 1'420'000 is 14.200 MHz and stands in the file as 14200000.
RememberedRig Full() {
  RememberedRig r;
  r.active = Vfo::B;
  r.active_vfo = 1'420'000;
  r.other_vfo = 710'000;
  r.mode = Mode::Memory;
  r.channel = 3;
  // Memories 0 and 9 are the two ends of the index range, and they hold the lowest and highest
  // frequencies used here, 500000 Hz and 29999990 Hz. The eight memories between stay unset, so
  // the text must leave them out.
  r.memory[0] = 50'000;
  r.memory[9] = 2'999'999;
  r.split = true;
  // Off is a known value and differs from unset: it has to come out as "lock off", where an unset
  // lock gives no line.
  r.lock = false;
  r.clarifier = true;
  return r;
}

// Gives each test a fresh root below the system's temporary directory and stores for kDevice
// beneath it. The store's own directory is not made here, so a test that saves also tests its
// making.
class RigMemoryTest : public ::testing::Test {
 protected:
  RigMemoryTest() {
    std::string path = (fs::temp_directory_path() / "vorad-state-XXXXXX").string();
    // mkdtemp writes the six replaced characters back into the buffer it is given, hence the
    // writable std::string and data(). The name is only final after the call, so root_ is set from
    // it afterwards.
    if (!mkdtemp(path.data())) ADD_FAILURE() << "mkdtemp";
    root_ = path;
  }
  ~RigMemoryTest() override {
    // The error_code overloads keep the destructor from throwing when something cannot be removed,
    // which would end the whole test program.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  // The store for kDevice, its directory below the test's own.
  RigMemory Store(const fs::path& directory) {
    // kDevice has to stay a name that RememberDevice accepts, because the result is dereferenced
    // below whether or not the expectation held. Each call builds a new store, so Store().Load()
    // shows what is on disk and not what another object remembers.
    std::string why;
    auto device = host::RememberDevice(kDevice, "/", &why);
    EXPECT_TRUE(device) << why;
    return RigMemory(directory, *device);
  }
  RigMemory Store() { return Store(dir()); }
  // Two levels below root_, neither of them there at first, so that the making and the permissions
  // of the parent directory can be checked as well.
  fs::path dir() const { return root_ / "state" / "vorad"; }
  void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is in the file before a store reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static ino_t Inode(const fs::path& path) {
    struct stat st {};
    // 0 stands for a path that cannot be looked up. Otherwise the number tells whether the file
    // was replaced, since a new file renamed over the old one brings its own inode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::vector<std::string> Entries(const fs::path& directory) {
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." and promises no order, so a comparison with a list is
    // sound for a single entry only. It throws when the directory is not there.
    for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path root_;
};

// ---- the record and the tracked rig ----

TEST(RememberedRecord, TakesWhatTheTrackedRigHoldsAndNothingElse) {
  // A real rig after one frequency went out: the active VFO's frequency is
  // known though not its letter, and the stated split.
  rigsim::SwitchStatement stated;
  stated.split = false;
  rigsim::RigState s = rigsim::StartOfRealRig(stated);
  // A value and how well it is known are kept apart, and both must be set: a frequency whose level
  // stays Unknown would not be taken into the record.
  s.vfo[0] = 710'000;
  s.known.vfo[0] = Knowledge::Known;
  s.memory[4] = 1'420'000;
  s.known.memory[4] = Knowledge::Known;

  // The letter is left unset although the frequency sits in vfo[0]: the start did not state which
  // VFO is active, so the record can only call it the active one.
  RememberedRig expected;
  expected.active_vfo = 710'000;
  expected.memory[4] = 1'420'000;
  expected.split = false;
  EXPECT_EQ(host::RecordOf(s), expected);
  // The text shows MHz with five decimals, one for each digit of the tens of Hz: 710'000 becomes
  // 7.10000.
  EXPECT_EQ(host::RememberedText(expected), "active VFO 7.10000, memory 4 14.20000, split off");
  EXPECT_EQ(host::RememberedText({}), "nothing");
  // The simulator's state: all of it.
  EXPECT_EQ(host::RecordOf(rigsim::StartOfSimulator({})).memory[9], 700'000u);
  EXPECT_EQ(host::RecordOf(rigsim::StartOfSimulator({})).active, Vfo::A);
}

// Checks the order of precedence when a record is laid over a start: what the operator stated
// keeps its value and the level Stated, and the record fills the rest.
TEST(RememberedRecord, StartsARigWithItWhereTheOperatorSaidNothing) {
  struct Case {
    const char* what;
    RememberedRig remembered;
    rigsim::SwitchStatement stated;
    Vfo active;
    Knowledge active_known;
    std::array<std::optional<uint32_t>, 2> vfo;  // by letter, at the level given
    Knowledge split_known;
  };
  RememberedRig by_letter;
  by_letter.active = Vfo::A;
  by_letter.active_vfo = 710'000;
  by_letter.other_vfo = 1'420'000;
  by_letter.split = true;
  RememberedRig no_letter;
  no_letter.active_vfo = 710'000;
  rigsim::SwitchStatement vfo_b;
  vfo_b.active = Vfo::B;
  rigsim::SwitchStatement split_off;
  split_off.split = false;
  // The pairs are indexed by letter, A first. With by_letter and B stated, 710'000 stays at index
  // 0 and B's 1'420'000 becomes the active frequency. With no_letter and B stated, the one
  // remembered frequency goes to index 1 instead.
  const Case cases[] = {
      {"remembered letters", by_letter, {}, Vfo::A, Knowledge::Known, {710'000, 1'420'000}, Knowledge::Known},
      // The operator's word on the active VFO wins; the frequencies stay on
      // the VFOs they were remembered on.
      {"stated other VFO", by_letter, vfo_b, Vfo::B, Knowledge::Stated, {710'000, 1'420'000}, Knowledge::Known},
      {"stated split", by_letter, split_off, Vfo::A, Knowledge::Known, {710'000, 1'420'000}, Knowledge::Stated},
      // Without its letter, the active VFO's frequency goes to whichever the
      // start takes as active.
      {"no letter", no_letter, {}, Vfo::A, Knowledge::Unknown, {710'000, std::nullopt}, Knowledge::Unknown},
      {"no letter, stated B", no_letter, vfo_b, Vfo::B, Knowledge::Stated, {std::nullopt, 710'000},
       Knowledge::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rigsim::RigState s = rigsim::StartOfRealRig(c.stated);
    // Known here stands for the level remembered parts are given.
    host::ApplyRemembered(c.remembered, Knowledge::Known, s);
    EXPECT_EQ(s.active, c.active);
    EXPECT_EQ(s.known.active, c.active_known);
    for (int v = 0; v < 2; ++v) {
      // Compared as two truth values, so a VFO without an expected frequency fails if it was
      // marked Known by mistake.
      EXPECT_EQ(s.known.vfo[v] == Knowledge::Known, c.vfo[v].has_value()) << "VFO " << v;
      if (c.vfo[v]) { EXPECT_EQ(s.vfo[v], *c.vfo[v]) << "VFO " << v; }
    }
    EXPECT_EQ(s.known.split, c.split_known);
    // The only remembered split in these cases is on, so true is right wherever the operator
    // stated none. An Unknown split has no value worth comparing.
    if (c.split_known != Knowledge::Unknown) { EXPECT_EQ(s.split, c.stated.split.value_or(true)); }
    // None of the records holds a mode, so applying them must leave its level alone.
    EXPECT_EQ(s.known.mode, Knowledge::Unknown);
    // What is taken back out is what went in, where the operator said nothing.
    if (!c.stated.active && !c.stated.split) { EXPECT_EQ(host::RecordOf(s), c.remembered); }
  }
}

// ---- the file's text ----

TEST(RigStateText, ReadsBackWhatItWrites) {
  // Without the active letter the two frequencies can only be written as vfo-active and vfo-other,
  // the second pair of keys the text has.
  RememberedRig no_letter;
  no_letter.active_vfo = 50'000;
  no_letter.other_vfo = 2'999'999;
  no_letter.lock = true;
  // The active VFO is B but its frequency is not known; the one that is belongs to the other VFO,
  // so it has to be written under A and come back as other_vfo.
  RememberedRig letter_only;
  letter_only.active = Vfo::B;
  letter_only.other_vfo = 710'000;
  const RememberedRig records[] = {{}, Full(), no_letter, letter_only};
  for (const RememberedRig& r : records) {
    SCOPED_TRACE(host::RememberedText(r));
    const std::string text = host::FormatRigState(r, kDevice);
    std::string why;
    const auto back = host::ParseRigState(text, kDevice, &why);
    // An assertion and not an expectation, because the next line dereferences the result.
    ASSERT_TRUE(back) << why << "\n" << text;
    EXPECT_EQ(*back, r);
  }
  // Fixes the exact text: the order of the keys, A before B even when B is active, and plain Hz,
  // ten times the record's number. Files already on disk depend on these spellings, so a change
  // here is a change of format.
  EXPECT_EQ(host::FormatRigState(Full(), kDevice),
            Signed(Header() +
                   "active b\nvfo-a 7100000\nvfo-b 14200000\nmode memory\nchannel 3\n"
                   "memory-0 500000\nmemory-9 29999990\nsplit on\nlock off\nclarifier on\n"));
  // zlib's CRC-32 of the same lines, as the seed file of the fuzz target has it.
  EXPECT_TRUE(host::FormatRigState(Full(), kDevice).ends_with("\nend eb47adac\n"));
  EXPECT_EQ(host::FormatRigState(no_letter, kDevice),
            Signed(Header() + "vfo-active 500000\nvfo-other 29999990\nlock on\n"));
  // A device name with a space or a line end stays on its one line.
  const std::string odd = "/tmp/rig\nlink 1";
  std::string why;
  // The same raw name is used for writing and reading, so the escapes in the device line must not
  // make the file look like another device's.
  EXPECT_TRUE(host::ParseRigState(host::FormatRigState(Full(), odd), odd, &why)) << why;
  // LF becomes %0A and the blank %20. Left raw, the LF would end the device line early and the
  // rest would be read as a line of its own.
  EXPECT_NE(host::FormatRigState(Full(), odd).find("device /tmp/rig%0Alink%201\n"), std::string::npos);
}

// The text with each LF made CR LF, as an editor that writes them leaves it.
std::string CrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The CR is added before each LF and nothing is taken away, so a CR already in the text would
    // be kept.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Runs the parser over one text per reason to refuse a file, and over the few that must still be
// read. A refused text gives no record at all, not the part that was read before the trouble.
TEST(RigStateText, TrustsNothingTornForeignOrNewer) {
  const std::string good = host::FormatRigState(Full(), kDevice);
  // The new frequency has the same length and is in range, and the end line is left as it was, so
  // nothing but the checksum can give the change away.
  std::string edited = good;
  edited.replace(edited.find("7100000"), 7, "7200000");
  struct Case {
    const char* what;
    std::string text;
    const char* why;  // empty: read, as Full() unless it says nothing
  };
  // Cases about content go through Signed(), so that their checksum is right and the refusal must
  // come from the rule under test. The good text's last 9 bytes are its eight digits and the LF.
  // The CR LF cases show that the sum is taken over lines ending in LF: good text with CRs added
  // still matches, while a sum made over the CRs does not.
  const Case cases[] = {
      {"good", good, ""},
      {"nothing in it", Signed(Header()), ""},
      {"empty", "", "not a rig state file"},
      {"foreign", "[rig]\nvfo=7100000\n", "not a rig state file"},
      {"magic without a format", Signed("vorad-rig-state\n"), "not a rig state file"},
      {"newer format", "vorad-rig-state 2\nwhatever comes in it\n", "written by a newer vorad (format 2)"},
      {"older format", Signed("vorad-rig-state 0\n"), "unknown format 0"},
      {"torn before the end", good.substr(0, good.find("split")), "incomplete: it has no end line"},
      {"torn in a line", good.substr(0, good.find("split") + 3), "incomplete: it ends inside a line"},
      {"torn in the end line", good.substr(0, good.size() - 3), "incomplete: it ends inside a line"},
      {"magic only", "vorad-rig-state 1\n", "incomplete: it has no end line"},
      {"edited", edited, "damaged: its checksum does not match"},
      {"checksum in capitals", good.substr(0, good.size() - 9) + "FFFFFFFF\n", "checksum does not match"},
      {"something behind the end", good + "split on\n", "no end line"},
      {"key of a newer vorad", Signed(Header() + "mode vfo\noperating-mode usb\n"),
       "it holds 'operating-mode', which this vorad does not know (a newer one wrote it?)"},
      {"end line inside", Signed(Header() + "end 00000000\n"), "'end', which this vorad does not know"},
      {"twice", Signed(Header() + "split on\nsplit off\n"), "it holds 'split' twice"},
      {"device twice", Signed(Header() + "device /dev/ttyUSB0\n"), "it holds 'device' twice"},
      {"another device", Signed("vorad-rig-state 1\ndevice /dev/ttyUSB1\nsplit on\n"),
       "it is the state of another device, '/dev/ttyUSB1'"},
      {"no device", Signed("vorad-rig-state 1\nsplit on\n"), "it names no device"},
      {"below the range", Signed(Header() + "vfo-active 490000\n"), "its 'vfo-active' is not one: '490000'"},
      {"above the range", Signed(Header() + "memory-2 30000000\n"), "its 'memory-2' is not one"},
      {"not in tens", Signed(Header() + "vfo-other 7100005\n"), "its 'vfo-other' is not one"},
      {"signed", Signed(Header() + "vfo-other +7100000\n"), "its 'vfo-other' is not one"},
      {"huge", Signed(Header() + "vfo-other 99999999999999999999\n"), "its 'vfo-other' is not one"},
      {"channel 10", Signed(Header() + "channel 10\n"), "its 'channel' is not one: '10'"},
      {"memory 10", Signed(Header() + "memory-10 7000000\n"), "'memory-10', which this vorad does not know"},
      {"split yes", Signed(Header() + "split yes\n"), "its 'split' is not one: 'yes'"},
      {"VFO C", Signed(Header() + "active c\n"), "its 'active' is not one"},
      {"CR LF throughout", CrLf(good), ""},
      {"CR LF, edited", CrLf(edited), "damaged: its checksum does not match"},
      {"CR LF signed as written", Signed(CrLf(Header() + "lock on\n")), "damaged: its checksum does not match"},
      {"a CR inside a line", Signed(Header() + "lock on\rx\n"), "its 'lock' is not one: 'on%0Dx'"},
      {"two blanks", Signed(Header() + "lock  on\n"), "its 'lock' is not one"},
      {"no value", Signed(Header() + "lock\n"), "its 'lock' is not one: ''"},
      {"blank line", Signed(Header() + "\n"), "it holds '', which"},
      {"letter without active", Signed(Header() + "vfo-a 7100000\n"), "by letter without the active VFO"},
      {"both ways", Signed(Header() + "active a\nvfo-a 7100000\nvfo-other 7100000\n"), "twice"},
      {"no letters with active", Signed(Header() + "active a\nvfo-active 7100000\n"), "without their letters"},
      {"too large", Signed(Header() + std::string(host::kMaxStateFile, '#')), "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const auto rig = host::ParseRigState(c.text, kDevice, &why);
    // An empty reason marks a text that must be read. The good text in either line ending has to
    // give Full(), and the one left, with just a header, an empty record.
    if (*c.why == '\0') {
      ASSERT_TRUE(rig) << why;
      if (c.text == good || c.text == CrLf(good)) EXPECT_EQ(*rig, Full());
      else EXPECT_TRUE(rig->Empty());
    } else {
      EXPECT_FALSE(rig);
      // The table may hold just a part of the message, so a search is used rather than equality.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// ---- device names ----

TEST(RememberDevice, OneSafeFileNamePerDeviceAndNoneForAPtyNumber) {
  struct Case {
    const char* device;
    const char* cwd;
    const char* name;  // nullptr: not remembered
    const char* file_or_why;
  };
  // A slash becomes '+', so a '+' in the name must be escaped as %2B, and '%' and '~' as %25 and
  // %7E, or two devices could share a file. Relative names are resolved against cwd: "../pts/12"
  // from /dev/serial is /dev/pts/12. The tcp: and rfc2217: names are no paths and ignore cwd.
  // /dev/pts/3a is remembered because 3a is not a number.
  const Case cases[] = {
      {"/dev/ttyUSB0", "/", "/dev/ttyUSB0", "+dev+ttyUSB0"},
      {kDevice, "/", kDevice, "+dev+serial+by-id+usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
      {"ttyUSB0", "/dev", "/dev/ttyUSB0", "+dev+ttyUSB0"},
      {"/dev//./serial/../ttyUSB0/", "/", "/dev/ttyUSB0", "+dev+ttyUSB0"},
      {"/home/op/rig", "/", "/home/op/rig", "+home+op+rig"},  // a link the operator made to a pty
      {"/tmp/a b%c+d", "/", "/tmp/a b%c+d", "+tmp+a%20b%25c%2Bd"},
      {"/tmp/.rig", "/", "/tmp/.rig", "+tmp+.rig"},
      {"/tmp/r\xc3\xa4g~", "/", "/tmp/r\xc3\xa4g~", "+tmp+r%C3%A4g%7E"},
      {"tcp:shack.local:4001", "/tmp", "tcp:shack.local:4001", "tcp:shack.local:4001"},
      {"rfc2217:[::1]:7000", "/tmp", "rfc2217:[::1]:7000", "rfc2217:%5B::1%5D:7000"},
      {"/dev/pts/3", "/", nullptr, "/dev/pts/3 is a pty whose number is handed out anew"},
      {"../pts/12", "/dev/serial", nullptr, "/dev/pts/12 is a pty"},
      {"/dev/ptmx", "/", nullptr, "/dev/ptmx is a pty"},
      {"/dev/pts/ptmx", "/", nullptr, "/dev/pts/ptmx is a pty"},
      {"/dev/pts/3a", "/", "/dev/pts/3a", "+dev+pts+3a"},
      {"sim", "/", nullptr, "the simulator knows its own state"},
      {"", "/", nullptr, "no device named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::string why;
    const auto device = host::RememberDevice(c.device, c.cwd, &why);
    if (!c.name) {
      EXPECT_FALSE(device);
      EXPECT_NE(why.find(c.file_or_why), std::string::npos) << why;
      // A refused device has no name or file to compare.
      continue;
    }
    ASSERT_TRUE(device) << why;
    EXPECT_EQ(device->name, c.name);
    EXPECT_EQ(device->file, c.file_or_why);
  }

  // Names that look alike keep files apart; a name too long for a file
  // keeps a readable head and a hash, still one file name.
  const std::string long_a = "/dev/serial/by-path/" + std::string(300, 'x') + "-a";
  // Differs from long_a in its last character alone, far behind the readable head, so only the
  // hash can keep the two files apart.
  const std::string long_b = "/dev/serial/by-path/" + std::string(300, 'x') + "-b";
  // %XX falling on either side of where a long name is cut.
  const std::string long_escaped = "/" + std::string(250, ' ');
  // One character more shifts the escapes by one. Of a head of 180 characters, "+" leaves 179,
  // which is 59 escapes and 2 characters over, and "+x" leaves 178, which is 59 escapes and 1
  // over. A blind cut there would split a %20 in both names.
  const std::string long_escaped_x = "/x" + std::string(250, ' ');
  // Maps each file name to the device that took it, so that a clash can name both.
  std::map<std::string, std::string> files;
  for (const std::string& name : {std::string("/dev/a+b"), std::string("/dev/a/b"), std::string("/dev/a%2Bb"),
                                  std::string("tcp:a:1"), std::string("/tcp:a:1"), long_a, long_b, long_escaped,
                                  long_escaped_x}) {
    std::string why;
    const auto device = host::RememberDevice(name, "/", &why);
    ASSERT_TRUE(device) << name;
    const std::string& file = device->file;
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    // These two would pass the check for slashes but mean a directory and not a file.
    EXPECT_NE(file, ".");
    EXPECT_NE(file, "..");
    // Stays well below the 255 bytes that Linux file systems commonly allow for one name.
    EXPECT_LE(file.size(), 200u) << file;
    // emplace does not overwrite: when the file name is taken, second is false and files[file]
    // still holds the device that had it first.
    EXPECT_TRUE(files.emplace(file, name).second) << name << " shares " << file << " with " << files[file];
  }
  EXPECT_EQ(files.size(), 9u);
  std::string why;
  const std::string hashed = host::RememberDevice(long_a, "/", &why)->file;
  EXPECT_EQ(hashed.substr(0, 26), "+dev+serial+by-path+xxxxxx");
  // A '~' in a device name is escaped, so the first one found is the mark between the head and the
  // hash. The head is thus 180 characters long.
  EXPECT_EQ(hashed.find('~'), 180u);
  // Cut before a %XX, not inside it.
  for (const std::string& name : {long_escaped, long_escaped_x}) {
    const std::string spaces = host::RememberDevice(name, "/", &why)->file;
    // Takes the three characters before the mark and the mark itself: a whole escape must stand
    // there, not the "%" or "%2" of one cut in two.
    EXPECT_EQ(spaces.substr(spaces.find('~') - 3, 4), "%20~") << spaces;
  }
}

// ---- where the directory is ----

TEST(StateDirectory, FromTheEnvironmentAsTheBaseDirectoryRulesSay) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* directory;  // nullptr: none
    const char* note;       // empty: none
  };
  // XDG_STATE_HOME wins when it is an absolute path; empty or relative it is passed over with a
  // note, and HOME with .local/state is used. An empty HOME counts as not set. Without a usable
  // directory the note says that nothing is remembered.
  const Case cases[] = {
      {{{"XDG_STATE_HOME", "/srv/op/state"}, {"HOME", "/home/op"}}, "/srv/op/state/vorad", ""},
      {{{"HOME", "/home/op"}}, "/home/op/.local/state/vorad", ""},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/op"}}, "/home/op/.local/state/vorad",
       "XDG_STATE_HOME is empty: ignored"},
      {{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/op"}}, "/home/op/.local/state/vorad",
       "XDG_STATE_HOME is not an absolute path: ignored"},
      {{{"XDG_STATE_HOME", "/srv/op/state"}}, "/srv/op/state/vorad", ""},
      {{}, nullptr, "neither XDG_STATE_HOME nor HOME is set: the rig's state is not remembered"},
      {{{"HOME", ""}}, nullptr, "neither XDG_STATE_HOME nor HOME is set: the rig's state is not remembered"},
      {{{"XDG_STATE_HOME", ""}}, nullptr,
       "XDG_STATE_HOME is empty: ignored; HOME is not set: the rig's state is not remembered"},
      {{{"HOME", "op"}}, nullptr, "HOME is not an absolute path: the rig's state is not remembered"},
      {{{"XDG_STATE_HOME", "state"}}, nullptr,
       "XDG_STATE_HOME is not an absolute path: ignored; HOME is not set: the rig's state is not remembered"},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so that the cases with no note prove that the function clears it and does
    // not merely leave it alone.
    std::string note = "left over";
    const auto directory = host::StateDirectory(
        [&c](const char* name) -> const char* {
          const auto it = c.env.find(name);
          // Answers as getenv does: a null pointer for a variable that is not set, which is not
          // the same as one set to an empty string. The pointer stays good because the case
          // outlives the call.
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        &note);
    SCOPED_TRACE(c.directory ? c.directory : "none");
    EXPECT_EQ(directory.has_value(), c.directory != nullptr);
    // The check on both sides keeps a wrong result from being dereferenced; the expectation above
    // has already reported it.
    if (directory && c.directory) { EXPECT_EQ(directory->string(), c.directory); }
    EXPECT_EQ(note, c.note);
  }
}

// ---- the store ----

TEST_F(RigMemoryTest, RemembersAcrossRunsInAPrivateFile) {
  {
    // Lives in a block of its own, so that the store used further down starts without what this
    // one knew, as a second run would.
    RigMemory first = Store();
    EXPECT_EQ(first.Load().outcome, RigMemory::Outcome::Absent);
    std::string error;
    ASSERT_TRUE(first.SaveIfChanged(Full(), &error)) << error;
  }
  // The comparison is with the whole list, so a temporary file left by the write would fail it as
  // well.
  EXPECT_EQ(Entries(dir()), std::vector<std::string>{"+dev+serial+by-id+usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The store made this directory and its parent, and both must be closed to group and others; the
  // file itself is checked for 0600 below.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root_ / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(Store().path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RigMemory second = Store();
  // Loading first tells this store what the file holds. That is what the next SaveIfChanged
  // compares with when it decides to write nothing.
  const RigMemory::Loaded loaded = second.Load();
  EXPECT_EQ(loaded.outcome, RigMemory::Outcome::Loaded);
  EXPECT_EQ(loaded.rig, Full());
  EXPECT_EQ(loaded.note, "");

  // Nothing changed: nothing written (a write would be a new file renamed in).
  const ino_t before = Inode(second.path());
  std::string error;
  EXPECT_TRUE(second.SaveIfChanged(Full(), &error));
  EXPECT_EQ(Inode(second.path()), before);
  RememberedRig tuned = Full();
  tuned.active_vfo = 1'421'000;
  EXPECT_TRUE(second.SaveIfChanged(tuned, &error)) << error;
  const ino_t written = Inode(second.path());
  // The old file still exists while its replacement is written, so the two cannot have the same
  // inode number.
  EXPECT_NE(written, before);
  EXPECT_TRUE(second.SaveIfChanged(tuned, &error));
  EXPECT_EQ(Inode(second.path()), written);
  EXPECT_EQ(Store().Load().rig, tuned);
  // Everything gone unknown is written too: the old state is not true now.
  EXPECT_TRUE(second.SaveIfChanged({}, &error)) << error;
  EXPECT_EQ(Store().Load().outcome, RigMemory::Outcome::Loaded);
  // Loaded with an empty record means that the file is still there and holds just its header and
  // end line; it was not deleted.
  EXPECT_TRUE(Store().Load().rig.Empty());
}

TEST_F(RigMemoryTest, NothingKnownWritesNothing) {
  RigMemory memory = Store();
  EXPECT_EQ(memory.Load().outcome, RigMemory::Outcome::Absent);
  std::string error;
  // Having nothing to write counts as success, so a caller reports no error for it.
  EXPECT_TRUE(memory.SaveIfChanged({}, &error));
  EXPECT_FALSE(fs::exists(dir()));
}

// Puts various things in the place of the file and checks that each is passed over without giving
// a record, and that the ones which are regular files can be replaced later.
TEST_F(RigMemoryTest, IgnoresAFileItCannotTrustWithANote) {
  const fs::path file = Store().path();
  const std::string good = host::FormatRigState(Full(), kDevice);
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* note;
  };
  // 40 bytes reach past the 18 of the magic line and end inside the device line. The over-large
  // file exceeds the limit by a single byte. A dangling link counts as no file, so its empty note
  // stands for Absent.
  const Case cases[] = {
      {"torn", [&] { Put(file, good.substr(0, 40)); }, "incomplete"},
      {"foreign", [&] { Put(file, "\x7f" "ELF\x02\x01\x01"); }, "not a rig state file"},
      {"over-large", [&] { Put(file, std::string(host::kMaxStateFile + 1, '\n')); }, "too large"},
      {"a directory", [&] { fs::create_directories(file); }, "not a regular file"},
      // Nothing ever writes into it: read, it would wait for ever.
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to nowhere", [&] { fs::create_symlink(root_ / "gone", file); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir(), ec);
    // Made again for each case, since mkfifo and create_symlink do not create the directories
    // above them.
    fs::create_directories(dir());
    c.make();
    RigMemory memory = Store();
    const RigMemory::Loaded loaded = memory.Load();
    EXPECT_TRUE(loaded.rig.Empty());
    if (*c.note == '\0') {
      EXPECT_EQ(loaded.outcome, RigMemory::Outcome::Absent);
      continue;
    }
    EXPECT_EQ(loaded.outcome, RigMemory::Outcome::Ignored);
    // rfind with position 0 looks at the start of the note alone, so this checks a prefix.
    EXPECT_EQ(loaded.note.rfind("ignored " + file.string() + ": ", 0), 0u) << loaded.note;
    EXPECT_NE(loaded.note.find(c.note), std::string::npos) << loaded.note;
    // Nothing worth keeping yet: the file stays as it is for the operator
    // to look at; the first thing known replaces a file.
    std::string error;
    EXPECT_TRUE(memory.SaveIfChanged({}, &error));
    // The torn, foreign and over-large files get here; a directory or a pipe is not a regular file
    // and its replacement is not tried.
    if (fs::is_regular_file(file)) {
      EXPECT_TRUE(memory.SaveIfChanged(Full(), &error)) << error;
      EXPECT_EQ(Store().Load().rig, Full());
    }
  }
}

TEST_F(RigMemoryTest, AFailedWriteIsReportedAndLeavesNoTornFile) {
  const RigMemory probe = Store();
  const fs::path file = probe.path();
  // Holds the directory open while it is immutable, from the case that sets the flag to the
  // clean-up at the end of the loop; -1 means there is nothing to undo.
  int immutable_fd = -1;
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: cannot be made here
    fs::path directory;
    std::string error;
  };
  // Each case blocks a different step: making the directory, following a link to it, putting the
  // file in its place, and creating anything inside the directory. The expected text names the
  // step that failed.
  const Case cases[] = {
      {"a file where the directory goes", [&] { Put(root_ / "state", "x"); return true; }, dir(),
       "cannot make"},
      {"a dangling link where the directory goes",
       [&] {
         fs::create_directories(root_);
         fs::create_symlink(root_ / "moved-away", root_ / "state");
         return true;
       },
       dir(),
       "cannot make " + (root_ / "state").string() + ": it is a dangling symbolic link, to " +
           (root_ / "moved-away").string() + ", which is not there"},
      {"a directory where the file goes", [&] { fs::create_directories(file / "inside"); return true; }, dir(),
       "cannot write " + file.string() + ": "},
      {"a read-only directory",
       [&] {
         fs::create_directories(dir());
         // Mode 0500 still lets the owner list and enter the directory but not create a file in
         // it.
         if (geteuid() != 0) return ::chmod(dir().c_str(), 0500) == 0;
         // Permissions do not hold root back; an immutable directory does.
         immutable_fd = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
         int flags = 0;
         // File systems without these flags, or a process without the right to set them, give
         // false, and the test then reports that the case could not be made.
         if (immutable_fd < 0 || ::ioctl(immutable_fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
         // Added to the flags just read, because the call sets the whole word and would otherwise
         // drop the others.
         flags |= FS_IMMUTABLE_FL;
         return ::ioctl(immutable_fd, FS_IOC_SETFLAGS, &flags) == 0;
       },
       dir(), "cannot write " + file.string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the case before left, be it a file, a link or a tree. remove_all removes a link
    // itself and does not follow it.
    fs::remove_all(root_ / "state", ec);
    if (!c.make()) {
      ADD_FAILURE() << "cannot make " << c.what << " here";
      continue;
    }
    RigMemory memory = Store(c.directory);
    memory.Load();
    std::string error;
    EXPECT_FALSE(memory.SaveIfChanged(Full(), &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The errno's text closes it.
    EXPECT_GT(error.rfind(": "), error.find(c.error)) << error;
    // Tried again at the next call, not taken as written.
    error.clear();
    // A store that noted the record as saved before the write succeeded would find nothing changed
    // here and return true.
    EXPECT_FALSE(memory.SaveIfChanged(Full(), &error));
    EXPECT_FALSE(error.empty());
    // Must come before the directory is looked at and removed: while it is immutable not even root
    // can delete what is in it, and the fixture could not clean up.
    if (immutable_fd >= 0) {
      int flags = 0;
      ::ioctl(immutable_fd, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(immutable_fd, FS_IOC_SETFLAGS, &flags);
      ::close(immutable_fd);
      // Reset so that a later round does not use or close a descriptor that is already closed.
      immutable_fd = -1;
    }
    ::chmod(dir().c_str(), 0700);
    // In the first two cases something else stands at "state", so there is no directory to list.
    if (fs::is_directory(dir())) {
      // Only the file's own name may be found, which a directory may also bear in the third case;
      // a temporary file from the failed write would show up here.
      for (const std::string& name : Entries(dir()))
        EXPECT_TRUE(name == file.filename().string()) << "left behind: " << name;
    }
  }
}

// A store without a device or directory has to take the same calls as a working one, so its
// callers need no special path.
TEST_F(RigMemoryTest, ADisabledStoreKeepsNothing) {
  std::string note;
  RigMemory none = host::MemoryForDevice(dir(), "/dev/pts/4", "/", &note);
  EXPECT_FALSE(none.enabled());
  EXPECT_EQ(note, "the rig's state is not remembered: /dev/pts/4 is a pty whose number is handed out anew; "
                  "a link to it is remembered");
  RigMemory off;  // a start without memory
  for (RigMemory* memory : {&none, &off}) {
    EXPECT_EQ(memory->Load().outcome, RigMemory::Outcome::Disabled);
    std::string error;
    // Both ways of saving report success although nothing is written: having no memory is a state
    // and not an error to be told again at each save.
    EXPECT_TRUE(memory->SaveIfChanged(Full(), &error));
    EXPECT_TRUE(memory->Save(Full(), &error));
  }
  EXPECT_FALSE(fs::exists(root_ / "state"));
  // A good device does not help without a directory. The note still held the text about the pty,
  // so finding it empty shows that the call resets it.
  EXPECT_FALSE(host::MemoryForDevice(std::nullopt, kDevice, "/", &note).enabled());
  EXPECT_EQ(note, "");
  RigMemory there = host::MemoryForDevice(dir(), "ttyUSB0", "/dev", &note);
  EXPECT_TRUE(there.enabled());
  // The store keeps the resolved name and not the relative one it was given, so the same device
  // started from another directory finds the same file.
  EXPECT_EQ(there.device(), "/dev/ttyUSB0");
  EXPECT_EQ(there.path(), dir() / "+dev+ttyUSB0");
}

}  // namespace
