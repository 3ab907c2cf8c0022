// The files of one directory, as the modelled DOS reaches them.
//
// DOS is the only part of the machine with files, and it needs few
// operations of them: the entries of the directory with their kind, a
// file's size and time, opening a file to read, creating one to write,
// removing one, and the volume's free space. Names here are the host's own
// names of the entries, byte for byte; DOS names, short aliases and the
// search by pattern are DOS's business (pc/dos_directory.h). host/files/
// fills this interface with a real directory; pc/ram_disk.h fills it in
// memory.
//
// Nothing here throws: every operation answers with an error code of the
// generic category (std::errc), whose message is the system's text for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace pc {

enum class FileKind {
  File,       // a regular file
  Directory,
  Link,       // only from LinkStatus(): a symbolic link itself
  Other,      // a device, a pipe, a socket: nothing DOS can use
};

// A local date and time, as a DOS directory entry holds one: the host turns
// its own time into it. All zero when the host could not tell.
struct FileStamp {
  int year = 0;    // 1980 and up
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
};

// Which file an entry stands for: two names of one file (links) share it.
struct FileId {
  uint64_t volume = 0;
  uint64_t node = 0;
  bool operator==(const FileId&) const = default;
};

struct FileInfo {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;  // of a regular file
  FileStamp modified;
  FileId id;
};

struct VolumeInfo {
  uint32_t serial = 0;      // stands for the volume in a listing's heading
  uint64_t free_bytes = 0;
};

// An entry as the directory gives it: a link shows as what it points at, and
// only files and directories are given (a dangling link, a device or a pipe
// is left out).
struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::File;
};

class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;
  // The next entry, in the directory's own order; false at the end. Names
  // that begin with "." (hidden, and "." and "..") are not given.
  virtual bool Next(DirectoryEntry* entry) = 0;
};

class File {
 public:
  virtual ~File() = default;  // closes the file, if Close() did not
  // Up to `count` bytes into `buffer`; `*got` is 0 at the end.
  virtual std::error_code Read(uint8_t* buffer, size_t count, size_t* got) = 0;
  // All of `data`, or the error that stopped it.
  virtual std::error_code Write(const uint8_t* data, size_t count) = 0;
  // The error is the last word on what was written.
  virtual std::error_code Close() = 0;
  virtual FileId id() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The directory's entries, read one by one while the caller goes on; null
  // with `*error` set when the directory cannot be read.
  virtual std::unique_ptr<DirectoryReader> ReadDirectory(std::error_code* error) = 0;
  // What `name` stands for, a link followed.
  virtual std::error_code Status(const std::string& name, FileInfo* info) = 0;
  // What `name` itself is: FileKind::Link for a symbolic link.
  virtual std::error_code LinkStatus(const std::string& name, FileKind* kind) = 0;
  // A regular file, to read; anything else is refused without waiting (a
  // pipe put there meanwhile cannot hang the caller).
  virtual std::unique_ptr<File> OpenForReading(const std::string& name, std::error_code* error) = 0;
  // A new, empty file to write, with the host's usual mode for new files.
  // Fails when anything has that name already (a link included), so nothing
  // is ever written through a link or into a file that appeared meanwhile.
  virtual std::unique_ptr<File> Create(const std::string& name, std::error_code* error) = 0;
  // Removes a file, or a link itself (never what it points at); a directory
  // is refused.
  virtual std::error_code Remove(const std::string& name) = 0;
  // Removes `name` only while it still stands for the file `id`: another
  // program may have put a new file of that name there meanwhile.
  virtual std::error_code RemoveIfStill(const std::string& name, FileId id) = 0;
  virtual VolumeInfo Volume() = 0;
};

}  // namespace pc
