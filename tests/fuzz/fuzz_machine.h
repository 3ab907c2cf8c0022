// A machine for the fuzz targets: virtual time that jumps to each deadline,
// a scratch directory, nothing behind the COM ports.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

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

class FuzzMachine {
 public:
  FuzzMachine() {
    dir_ = std::filesystem::temp_directory_path() / ("vorad-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    pc::MachineConfig config;
    config.directory = dir_;
    config.mouse = false;
    machine_ = std::make_unique<pc::Machine>(host_, config);
  }
  pc::Machine& machine() { return *machine_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  FuzzHost host_;
  std::filesystem::path dir_;
  std::unique_ptr<pc::Machine> machine_;
};

}  // namespace fuzz
