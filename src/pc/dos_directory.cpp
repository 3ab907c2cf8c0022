/*
 * Turns the host directory and a private RAM disk into one listing under DOS names. Scan reads
 * both afresh and builds the merged, sorted entries; List filters that result by pattern, and
 * Lookup searches it unless the name is private. Each entry carries the host name and a flag for
 * the disk it lives on, so a caller passes it to FilesOf to reach the right file system. The set
 * of private names, fixed at construction, decides which disk a name belongs to.
 */
#include "pc/dos_directory.h"

#include <algorithm>
#include <utility>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr size_t kEntriesPerBoundary = 256;  // directory entries read between two instruction boundaries

}  // namespace

DosDirectory::DosDirectory(Machine& machine, FileSystem& drive, const std::vector<std::string>& private_names)
    : machine_(machine), drive_(drive) {
  // Names are stored in padded upper-case form, so later checks ignore letter case; a name that
  // does not parse is dropped.
  for (const std::string& name : private_names) {
    ShortName parsed;
    if (ParseDosName(name, &parsed) == DosError::None) private_.insert(PaddedName(parsed));
  }
}

std::vector<DirEntry> DosDirectory::Scan() const {
  std::vector<DirectoryEntry> found;
  std::error_code error;
  // A directory that cannot be read counts as empty, and the private entries are still listed.
  if (auto reader = drive_.ReadDirectory(&error)) {
    DirectoryEntry entry;
    size_t visited = 0;
    while (reader->Next(&entry)) {
      if (++visited % kEntriesPerBoundary == 0) machine_.Sync();
      found.push_back(std::move(entry));
    }
  }
  // ShortNames hands out alias numbers in byte order, so without this sort an alias could change
  // with the order the directory gives its entries.
  std::sort(found.begin(), found.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::vector<std::string> host_names;
  host_names.reserve(found.size());
  for (const DirectoryEntry& e : found) host_names.push_back(e.name);
  const std::vector<ShortName> short_names = ShortNames(host_names);

  struct Sorted {
    std::string padded;
    DirEntry entry;
  };
  std::vector<Sorted> entries;
  entries.reserve(found.size());
  auto add = [&](std::string padded, ShortName name, std::string host_name, bool directory, bool on_private_disk) {
    Sorted s;
    s.padded = std::move(padded);
    s.entry.dos_name = JoinDosName(name.base, name.ext);
    s.entry.base = std::move(name.base);
    s.entry.ext = std::move(name.ext);
    s.entry.host_name = std::move(host_name);
    s.entry.directory = directory;
    s.entry.on_private_disk = on_private_disk;
    entries.push_back(std::move(s));
  };
  // A private name hides the host's entry of that name; the other entries
  // keep the names they have without it.
  for (size_t i = 0; i < found.size(); ++i) {
    std::string padded = PaddedName(short_names[i]);
    // Skipped only after the aliases are given out, so a hidden entry still holds its name or
    // number.
    if (IsPrivate(padded)) continue;
    add(std::move(padded), short_names[i], std::move(found[i].name), found[i].kind == FileKind::Directory, false);
  }
  if (auto reader = private_disk_.ReadDirectory(&error)) {
    DirectoryEntry entry;
    while (reader->Next(&entry)) {
      ShortName name;
      if (ParseDosName(entry.name, &name) != DosError::None) continue;
      std::string padded = PaddedName(name);
      if (!IsPrivate(padded)) continue;
      add(std::move(padded), std::move(name), std::move(entry.name), entry.kind == FileKind::Directory, true);
    }
  }
  // The padded form sorts differently from the joined name: "A.B" comes before "A!.B" here because
  // a blank is below "!", while "." is above it.
  std::sort(entries.begin(), entries.end(), [](const Sorted& a, const Sorted& b) { return a.padded < b.padded; });
  std::vector<DirEntry> result;
  result.reserve(entries.size());
  for (Sorted& s : entries) result.push_back(std::move(s.entry));
  return result;
}

DosError DosDirectory::Lookup(const std::string& dos_name, DirEntry* found) const {
  ShortName name;
  if (const DosError e = ParseDosName(dos_name, &name); e != DosError::None) return e;
  // A private name stands for nothing else: no need to read the directory.
  if (IsPrivate(PaddedName(name))) {
    DirEntry entry = NewEntry(name);
    FileInfo info;
    // `*found` is written only on success, here and in the search below.
    if (const std::error_code error = private_disk_.Status(entry.host_name, &info)) return DosErrorOf(error);
    entry.directory = info.kind == FileKind::Directory;
    *found = std::move(entry);
    return DosError::None;
  }
  // Aliases exist only as a result of a scan, so a name such as LONGNA~1.MEM cannot be asked of
  // the host directly.
  for (auto& entry : Scan()) {
    if (entry.base == name.base && entry.ext == name.ext) {
      *found = std::move(entry);
      return DosError::None;
    }
  }
  return DosError::FileNotFound;
}

std::vector<DirEntry> DosDirectory::List(const std::string& pattern) const {
  std::vector<DirEntry> matches;
  if (HasPathChar(pattern)) return matches;  // only the current directory is ever listed
  const std::string fields = PatternFields(pattern);
  for (auto& entry : Scan()) {
    if (!MatchesFields(fields, PaddedName({entry.base, entry.ext}))) continue;
    FileInfo info;
    // An entry whose status fails, perhaps because it was removed since the scan, stays listed
    // with size 0 and an all-zero time.
    if (!FilesOf(entry).Status(entry.host_name, &info)) {
      entry.size = entry.directory ? 0 : info.size;
      entry.modified = info.modified;
    }
    matches.push_back(std::move(entry));
  }
  return matches;
}

// Only describes the entry and creates nothing. Lookup also uses it to get the name under which a
// private file is stored.
DirEntry DosDirectory::NewEntry(const ShortName& name) const {
  DirEntry entry;
  entry.base = name.base;
  entry.ext = name.ext;
  entry.dos_name = JoinDosName(name.base, name.ext);
  entry.host_name = entry.dos_name;
  entry.on_private_disk = IsPrivate(PaddedName(name));
  return entry;
}

FileSystem& DosDirectory::FilesOf(const DirEntry& entry) const {
  // `private_disk_` is mutable, which lets this const method hand out a writable file system.
  return entry.on_private_disk ? static_cast<FileSystem&>(private_disk_) : drive_;
}

}  // namespace pc
