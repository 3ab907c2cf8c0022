// The DOS error codes the program can meet, and how a host file error reads
// as one of them.
#pragma once

#include <cstdint>
#include <system_error>

namespace pc {

enum class DosError : uint16_t {
  None = 0,
  InvalidFunction = 1,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  InsufficientMemory = 8,
  SharingViolation = 32,  // deleting a file the program still has open
};

// A file system's error as DOS reports it: what DOS has no code for is
// "access denied", as DOS answers a file it may not touch.
inline DosError DosErrorOf(const std::error_code& error) {
  if (!error) return DosError::None;
  if (error == std::errc::no_such_file_or_directory) return DosError::FileNotFound;
  if (error == std::errc::not_a_directory) return DosError::PathNotFound;
  if (error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system)
    return DosError::TooManyOpenFiles;
  if (error == std::errc::not_enough_memory) return DosError::InsufficientMemory;
  return DosError::AccessDenied;
}

}  // namespace pc
