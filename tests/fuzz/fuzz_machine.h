// A machine for the fuzz targets: virtual time that jumps to each deadline,
// its current directory on a RAM disk, the console's scratch file its own as
// in vorad, and on COM1 a line that records what goes out on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "pc/machine.h"
#include "pc/ram_disk.h"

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
  FuzzMachine() { Reset(); }
  FuzzMachine(const FuzzMachine&) = delete;
  FuzzMachine& operator=(const FuzzMachine&) = delete;

  // A new machine on an empty disk.
  void Reset() {
    machine_.reset();
    disk_ = std::make_unique<pc::RamDisk>();
    pc::MachineConfig config;
    config.files = disk_.get();
    config.private_names = {"DIRFILE"};
    config.mouse = false;
    config.com[0].line = &wire_;
    machine_ = std::make_unique<pc::Machine>(host_, config);
  }

  pc::Machine& machine() { return *machine_; }
  WireRecorder& wire() { return wire_; }
  pc::RamDisk& disk() { return *disk_; }

  // Writes a file of the current directory anew; false when the disk will
  // not take its name.
  bool WriteFile(const std::string& name, const std::string& contents) {
    disk_->Remove(name);
    std::error_code error;
    const std::unique_ptr<pc::File> file = disk_->Create(name, &error);
    if (!file) return false;
    return !file->Write(reinterpret_cast<const uint8_t*>(contents.data()), contents.size()) && !file->Close();
  }

 private:
  FuzzHost host_;
  WireRecorder wire_;
  std::unique_ptr<pc::RamDisk> disk_;
  std::unique_ptr<pc::Machine> machine_;
};

}  // namespace fuzz
