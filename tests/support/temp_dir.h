// A directory of a test's own under the system's temporary directory:
// made unique by mkdtemp (two tests, or two runs at once, never meet in
// it) and taken away with everything in it when the test is done, an
// ASSERT that returns early included. Header only, so that the end-to-end
// tests, which do not link the unit tests' support library, can use it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  // The directory is <temp>/<prefix>-XXXXXX; a test whose directory cannot
  // be made fails, and path() is then empty.
  explicit TempDir(const std::string& prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string name = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << name << ": " << std::strerror(errno);
      return;
    }
    path_ = name;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
