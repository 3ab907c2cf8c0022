// A directory of the host as the modelled PC's file system: the current
// directory stands for drive C:.
//
// Each operation goes to the directory afresh, by the host's name of the
// entry: what the operator changes meanwhile is seen at once. The entry's
// kind comes with its name from the directory; only a link (or a file system
// that does not tell) costs a look at what it stands for. Times are the
// host's local time. Nothing here follows a link where a file is created or
// removed, and nothing waits on a pipe.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "pc/file_system.h"

namespace host {

class DirectoryFiles : public pc::FileSystem {
 public:
  explicit DirectoryFiles(std::filesystem::path directory);

  std::unique_ptr<pc::DirectoryReader> ReadDirectory(std::error_code* error) override;
  std::error_code Status(const std::string& name, pc::FileInfo* info) override;
  std::error_code LinkStatus(const std::string& name, pc::FileKind* kind) override;
  std::unique_ptr<pc::File> OpenForReading(const std::string& name, std::error_code* error) override;
  std::unique_ptr<pc::File> Create(const std::string& name, std::error_code* error) override;
  std::error_code Remove(const std::string& name) override;
  std::error_code RemoveIfStill(const std::string& name, pc::FileId id) override;
  pc::VolumeInfo Volume() override;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::string PathOf(const std::string& name) const;

  std::filesystem::path directory_;
};

}  // namespace host
