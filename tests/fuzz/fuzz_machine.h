// A machine for the fuzz targets: virtual time that jumps to each deadline,
// a scratch directory (removed again at the end), and on COM1 a line that
// records what goes out on the wire.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "pc/machine.h"

namespace fuzz {

struct OutOfInput {};

class FuzzHost : public pc::Host {
 public:
  int64_t Now() override { return now_; }
  int64_t WallNanosSinceMidnight() override { return 12 * 3600 * 1000000000LL + now_; }
  void WaitUntil(int64_t deadline) override {
    if (deadline == pc::kNever) throw OutOfInput{};
    if (deadline > now_) now_ = deadline;
  }
  void Bell() override {}

 private:
  int64_t now_ = 0;
};

// The bytes the UART puts on the wire, in order.
class WireRecorder : public pc::SerialLine {
 public:
  void Transmit(uint8_t byte, int64_t) override { bytes_.push_back(byte); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

class FuzzMachine {
 public:
  FuzzMachine() {
    dir_ = std::filesystem::temp_directory_path() / ("vorad-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    pc::MachineConfig config;
    config.directory = dir_;
    config.mouse = false;
    config.com[0] = &wire_;
    machine_ = std::make_unique<pc::Machine>(host_, config);
  }
  ~FuzzMachine() {
    machine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FuzzMachine(const FuzzMachine&) = delete;
  FuzzMachine& operator=(const FuzzMachine&) = delete;

  pc::Machine& machine() { return *machine_; }
  WireRecorder& wire() { return wire_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  FuzzHost host_;
  WireRecorder wire_;
  std::filesystem::path dir_;
  std::unique_ptr<pc::Machine> machine_;
};

}  // namespace fuzz
