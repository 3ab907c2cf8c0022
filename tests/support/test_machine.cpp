/*
 * Drives a simulated PC from a test with no real time passing. Scripted events wait in a map
 * ordered by time; when the program under test waits, the host moves its clock to the next event,
 * service deadline or the caller's own deadline, runs what is due and returns. Keystrokes are such
 * events, so they reach the machine only during a wait. A test therefore scripts its keys first,
 * then calls Run, and afterwards reads the screen, the recorded serial bytes or the files.
 */
#include "support/test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testsupport {

// A start at 12 h plus 13 h of virtual time wraps to 1 h.
int64_t VirtualHost::WallNanosSinceMidnight() {
  constexpr int64_t kDay = 24 * 3600 * 1000000000LL;
  return (wall_start_ + now_) % kDay;
}

void VirtualHost::At(int64_t time, std::function<void()> action) {
  // Events with equal times run in the order they were added, as a multimap keeps them so.
  events_.emplace(time, std::move(action));
}

void VirtualHost::RunDue() {
  while (!events_.empty() && events_.begin()->first <= now_) {
    // The event leaves the map before it runs, since the action may add events itself; one that is
    // already due then runs in this same loop.
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    action();
  }
}

// May return before the deadline: with the clock at 5 ms, an event at 8 ms and a deadline of 20 ms
// it returns at 8 ms, so a caller has to check its condition again. A deadline in the past does
// not turn the clock back.
void VirtualHost::WaitUntil(int64_t deadline) {
  RunDue();
  int64_t target = deadline;
  if (!events_.empty() && events_.begin()->first < target) target = events_.begin()->first;
  for (const Service& s : services_) target = std::min(target, s.deadline());
  if (target == pc::kNever || target > limit_) throw ScriptExhausted{now_};
  if (target > now_) now_ = target;
  RunDue();
  // Deadlines are asked for again here, because the events just run or an earlier service may have
  // moved them.
  for (const Service& s : services_)
    if (s.deadline() <= now_) s.run(now_);
}

std::vector<uint8_t> SerialRecorder::Values() const {
  std::vector<uint8_t> v;
  v.reserve(bytes_.size());
  for (const auto& b : bytes_) v.push_back(b.value);
  return v;
}

TestMachine::TestMachine() : TestMachine(Options{}) {}

TestMachine::TestMachine(Options options) : options_(std::move(options)) {
  files_ = options_.files;
  if (!files_) {
    own_disk_ = std::make_unique<pc::RamDisk>();
    files_ = own_disk_.get();
  }
  pc::MachineConfig config;
  config.monochrome = options_.monochrome;
  config.mouse = options_.mouse;
  config.files = files_;
  config.private_names = options_.private_names;
  config.command_tail = options_.command_tail;
  if (options_.com1) config.com[0].line = options_.com1_line ? options_.com1_line : &com1_;
  config.com_min_gap = options_.com_min_gap;
  config.com[0].rig_view = options_.com1_rig_view;
  machine_ = std::make_unique<pc::Machine>(host_, config);
}

TestMachine::~TestMachine() = default;

namespace {

std::string ReadWhole(pc::FileSystem& files, const std::string& name) {
  std::error_code error;
  const std::unique_ptr<pc::File> file = files.OpenForReading(name, &error);
  if (!file) return {};
  std::string text;
  uint8_t block[4096];
  // Read returns an error, so false means success; the loop ends on an error or at zero bytes and
  // keeps what came before.
  size_t got = 0;
  while (!file->Read(block, sizeof block, &got) && got > 0) text.append(reinterpret_cast<char*>(block), got);
  return text;
}

bool Exists(pc::FileSystem& files, const std::string& name) {
  pc::FileKind kind;
  return !files.LinkStatus(name, &kind);
}

void WriteWhole(pc::FileSystem& files, const std::string& name, const std::string& contents) {
  pc::FileKind kind;
  if (!files.LinkStatus(name, &kind)) files.Remove(name);
  std::error_code error;
  const std::unique_ptr<pc::File> file = files.Create(name, &error);
  // ASSERT leaves only this helper, not the calling test, which goes on with the failure recorded.
  ASSERT_TRUE(file) << name << ": " << error.message();
  EXPECT_FALSE(file->Write(reinterpret_cast<const uint8_t*>(contents.data()), contents.size())) << name;
  EXPECT_FALSE(file->Close()) << name;
}

}  // namespace

void TestMachine::WriteFile(const std::string& name, const std::string& contents) {
  WriteWhole(*files_, name, contents);
}

std::string TestMachine::ReadFile(const std::string& name) const { return ReadWhole(*files_, name); }

bool TestMachine::FileExists(const std::string& name) const { return Exists(*files_, name); }

void TestMachine::RemoveFile(const std::string& name) {
  EXPECT_FALSE(files_->Remove(name)) << name;
}

void TestMachine::CopyFrom(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    WriteFile(entry.path().filename().string(), ss.str());
  }
}

void TestMachine::WritePrivateFile(const std::string& name, const std::string& contents) {
  WriteWhole(machine_->dos().private_disk(), name, contents);
}

std::string TestMachine::ReadPrivateFile(const std::string& name) const {
  return ReadWhole(machine_->dos().private_disk(), name);
}

bool TestMachine::PrivateFileExists(const std::string& name) const {
  return Exists(machine_->dos().private_disk(), name);
}

void TestMachine::KeyAt(int64_t time, pc::KeyStroke stroke) {
  host_.At(time, [this, stroke] { machine_->keyboard().Press(stroke); });
}

void TestMachine::TypeAt(int64_t time, const std::string& text, int64_t gap) {
  for (char c : text) {
    KeyAt(time, keys::Char(c));
    time += gap;
  }
}

std::string TestMachine::Row(int row, int page) const {
  const uint8_t* data = machine_->video().PageData(page);
  std::string s;
  for (int c = 0; c < pc::kTextColumns; ++c)
    s.push_back(static_cast<char>(data[((row - 1) * pc::kTextColumns + c) * 2]));
  return s;
}

// Each cell is a character byte followed by its attribute byte: row 2, column 3 is at (80 + 2) * 2
// = 164, with its attribute at 165.
uint8_t TestMachine::Char(int row, int column, int page) const {
  return machine_->video().PageData(page)[((row - 1) * pc::kTextColumns + column - 1) * 2];
}

uint8_t TestMachine::Attr(int row, int column, int page) const {
  return machine_->video().PageData(page)[((row - 1) * pc::kTextColumns + column - 1) * 2 + 1];
}

int TestMachine::CursorRow() const { return machine_->video().ReadCursor(0).row + 1; }
int TestMachine::CursorColumn() const { return machine_->video().ReadCursor(0).column + 1; }

// Exactly one of the three flags is set on return. Exceptions of other types pass through to the
// test.
TestMachine::RunResult TestMachine::Run(const std::function<void()>& program) {
  RunResult r;
  try {
    program();
    r.returned = true;
  } catch (const pc::ProgramExit& e) {
    r.exited = true;
    r.status = e.status;
    r.signal = e.signal;
  } catch (const ScriptExhausted&) {
    r.exhausted = true;
  }
  return r;
}

namespace keys {

pc::KeyStroke Extended(uint8_t scan) { return {scan, 0}; }

pc::KeyStroke Char(char c) {
  // Scan codes of the US PC keyboard for the printable characters.
  static const char* const kRows[] = {
      "1234567890-=",  // scan 2-13
      "qwertyuiop[]",  // 16-27
      "asdfghjkl;'`",  // 30-41
      "\\zxcvbnm,./",  // 43-53
  };
  static const char* const kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  static const int kFirst[] = {2, 16, 30, 43};
  if (c == ' ') return {57, ' '};
  if (c == '\r') return {28, 13};
  if (c == 27) return {1, 27};
  if (c == '\t') return {15, 9};
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; kRows[r][i]; ++i) {
      // Both strings of a row share the index, so 'd' and 'D' give scan 30 + 2 = 32 with different
      // ASCII codes.
      if (kRows[r][i] == c || kShifted[r][i] == c)
        return {static_cast<uint8_t>(kFirst[r] + i), static_cast<uint8_t>(c)};
    }
  }
  // A character found on none of the keys gets scan code 0 and keeps its own value.
  return {0, static_cast<uint8_t>(c)};
}

}  // namespace keys

}  // namespace testsupport
