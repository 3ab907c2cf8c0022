// A RAM disk: one directory of files held in memory, as RAMDRIVE.SYS gave a
// PC. The machine keeps the files no other program may share on one of its
// own (the console's scratch file), and tests run the whole DOS on one
// instead of a directory of the host.
//
// Entries are regular files and directories (a directory is only a name
// here: nothing lives inside it). Names are the host's kind of names, any
// bytes but "/"; those that begin with "." are hidden from the reading of
// the directory, as on the host. A file open while its name is removed
// stays readable to its end, as on the host.
//
// What a disk can do to its user is at hand too: it can be write-protected
// (creating and removing fail with a given error, as in a directory the
// user may not write to) and it has a capacity (a write beyond it fails
// with "No space left on device" after the part that fits).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "pc/file_system.h"

namespace pc {

class RamDisk : public FileSystem {
 public:
  // The largest volume DOS 3 could have.
  static constexpr uint64_t kDefaultCapacity = 32ull << 20;

  RamDisk();
  ~RamDisk() override;
  RamDisk(const RamDisk&) = delete;
  RamDisk& operator=(const RamDisk&) = delete;

  std::unique_ptr<DirectoryReader> ReadDirectory(std::error_code* error) override;
  std::error_code Status(const std::string& name, FileInfo* info) override;
  std::error_code LinkStatus(const std::string& name, FileKind* kind) override;
  std::unique_ptr<File> OpenForReading(const std::string& name, std::error_code* error) override;
  std::unique_ptr<File> Create(const std::string& name, std::error_code* error) override;
  std::error_code Remove(const std::string& name) override;
  std::error_code RemoveIfStill(const std::string& name, FileId id) override;
  VolumeInfo Volume() override;

  // A directory called `name`; false when the name is taken.
  bool MakeDirectory(const std::string& name);
  // Takes a directory away again; false when there is none of that name.
  bool RemoveDirectory(const std::string& name);
  // From now on creating and removing fail with `error`; none again for
  // std::errc().
  void WriteProtect(std::errc error) { protection_ = error; }
  void SetCapacity(uint64_t bytes);
  // The time given to files created or written from now on (the disk has
  // no clock of its own): at first the first day DOS knows, 1 January 1980.
  void SetStamp(const FileStamp& stamp);

 private:
  struct State;
  class Reader;
  class OpenFile;
  std::shared_ptr<State> state_;
  std::errc protection_ = std::errc();
};

}  // namespace pc
