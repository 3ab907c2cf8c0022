#include "support/test_machine.h"

#include <algorithm>

#include <fstream>
#include <random>
#include <sstream>

namespace testbench {

int64_t VirtualHost::WallNanosSinceMidnight() {
  constexpr int64_t kDay = 24 * 3600 * 1000000000LL;
  return (wall_start_ + now_) % kDay;
}

void VirtualHost::At(int64_t time, std::function<void()> action) {
  events_.emplace(time, std::move(action));
}

void VirtualHost::RunDue() {
  while (!events_.empty() && events_.begin()->first <= now_) {
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    action();
  }
}

void VirtualHost::WaitUntil(int64_t deadline) {
  RunDue();
  int64_t target = deadline;
  if (!events_.empty() && events_.begin()->first < target) target = events_.begin()->first;
  for (const Service& s : services_) target = std::min(target, s.deadline());
  if (target == pc::kNever || target > limit_) throw ScriptExhausted{now_};
  if (target > now_) now_ = target;
  RunDue();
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
  if (options_.directory.empty()) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("vorad-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    own_dir_ = true;
  } else {
    dir_ = options_.directory;
  }
  pc::MachineConfig config;
  config.monochrome = options_.monochrome;
  config.mouse = options_.mouse;
  config.directory = dir_;
  config.command_tail = options_.command_tail;
  if (options_.com1) config.com[0] = options_.com1_line ? options_.com1_line : &com1_;
  config.rig_view[0] = options_.com1_view;
  config.com_min_gap = options_.com_min_gap;
  machine_ = std::make_unique<pc::Machine>(host_, config);
}

TestMachine::~TestMachine() {
  machine_.reset();
  if (own_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void TestMachine::WriteFile(const std::string& name, const std::string& contents) {
  std::ofstream out(dir_ / name, std::ios::binary);
  out << contents;
}

std::string TestMachine::ReadFile(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TestMachine::FileExists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(dir_ / name));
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

uint8_t TestMachine::Char(int row, int column, int page) const {
  return machine_->video().PageData(page)[((row - 1) * pc::kTextColumns + column - 1) * 2];
}

uint8_t TestMachine::Attr(int row, int column, int page) const {
  return machine_->video().PageData(page)[((row - 1) * pc::kTextColumns + column - 1) * 2 + 1];
}

int TestMachine::CursorRow() const { return machine_->video().ReadCursor(0).row + 1; }
int TestMachine::CursorColumn() const { return machine_->video().ReadCursor(0).column + 1; }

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
      if (kRows[r][i] == c || kShifted[r][i] == c)
        return {static_cast<uint8_t>(kFirst[r] + i), static_cast<uint8_t>(c)};
    }
  }
  return {0, static_cast<uint8_t>(c)};
}

}  // namespace keys

}  // namespace testbench
