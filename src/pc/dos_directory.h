// Drive C: as DOS shows it: the entries of the host's directory under their
// DOS names, found by name or by pattern.
//
// Every search reads the directory afresh, so a file the operator adds or
// removes meanwhile is seen at once, and gives each host name its DOS name
// (pc/dos_names.h). A directory of many thousands of files takes a while to
// read: the machine goes on serving its devices meanwhile, and a request to
// end is acted on without waiting for the last entry.
//
// Private names: a few DOS names (the console's scratch file) stand for
// files of this machine alone, kept on a RAM disk of its own. Drive C:
// shows them as its own entries, and an entry of the host's directory with
// such a name is out of DOS's sight: no other program working in the same
// directory, and no file of the user's, ever meets them.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "pc/dos_error.h"
#include "pc/dos_names.h"
#include "pc/file_system.h"
#include "pc/ram_disk.h"

namespace pc {

class Machine;

struct DirEntry {
  std::string dos_name;   // "NAME.EXT" ("NAME" without an extension); the
                          // "NAME    EXT" split is done by the listing
  std::string base;       // up to 8 characters, upper case
  std::string ext;        // up to 3 characters, upper case
  std::string host_name;  // the entry's name where it lives
  bool directory = false;
  bool on_private_disk = false;
  // Filled by List() alone: a lookup has no use for them.
  uint64_t size = 0;
  FileStamp modified;
};

class DosDirectory {
 public:
  DosDirectory(Machine& machine, FileSystem& drive, const std::vector<std::string>& private_names);

  // Every entry under its DOS name, sorted by it.
  std::vector<DirEntry> Scan() const;
  // The entry a DOS file name stands for, or why there is none.
  DosError Lookup(const std::string& dos_name, DirEntry* found) const;
  // The entries a DOS wildcard pattern such as "*.MEM" or "Y757*.*" matches,
  // sorted by name, with their sizes and times.
  std::vector<DirEntry> List(const std::string& pattern) const;
  // Where a file of the name `name` is created: on the private disk for a
  // private name, else in the host's directory under the DOS name itself.
  DirEntry NewEntry(const ShortName& name) const;

  FileSystem& FilesOf(const DirEntry& entry) const;
  VolumeInfo Volume() const { return drive_.Volume(); }
  RamDisk& private_disk() { return private_disk_; }

 private:
  bool IsPrivate(const std::string& padded) const { return private_.count(padded) != 0; }

  Machine& machine_;
  FileSystem& drive_;
  mutable RamDisk private_disk_;
  std::unordered_set<std::string> private_;  // eleven-character forms
};

}  // namespace pc
