#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr int kFirstHandle = 5;      // 0-4 are the standard devices
constexpr int kLastHandle = 19;      // FILES=20
constexpr uint16_t kFirstFreeSegment = 0x1000;
constexpr uint32_t kDefaultMemoryParagraphs = 0x9000;  // up to A000, the top of conventional memory
constexpr size_t kBaseLength = 8;
constexpr size_t kExtLength = 3;
constexpr size_t kAliasPrefix = 6;
constexpr uint8_t kExtendedPrefix = 0xE0;  // enhanced keyboard's grey keys
constexpr size_t kEntriesPerBoundary = 256;  // directory entries read between two instruction boundaries

// Characters a DOS file name may hold besides letters and digits.
bool IsNameChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  static constexpr std::string_view kSpecials = "!#$%&'()-@^_`{}~";
  return kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

bool AllNameChars(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsNameChar(static_cast<unsigned char>(c)); });
}

std::string JoinName(const std::string& base, const std::string& ext) {
  return ext.empty() ? base : base + "." + ext;
}

// A host name that already is an 8.3 name: base and extension of valid
// characters, one point at most, and an extension after it.
bool SplitShortName(const std::string& name, std::string* base, std::string* ext) {
  const size_t dot = name.find('.');
  const std::string b = name.substr(0, dot);
  const std::string e = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (b.empty() || b.size() > kBaseLength || !AllNameChars(b)) return false;
  if (dot != std::string::npos && (e.empty() || e.size() > kExtLength || !AllNameChars(e))) return false;
  *base = UpperAscii(b);
  *ext = UpperAscii(e);
  return true;
}

std::string ValidCharsUpper(const std::string& s, size_t limit) {
  std::string out;
  for (char c : s) {
    if (out.size() >= limit) break;
    if (IsNameChar(static_cast<unsigned char>(c))) out.push_back(Upper(c));
  }
  return out;
}

// The eleven-character form of a name or pattern, as a DOS directory entry
// holds it: base and extension blank-padded, "*" filling its field with "?".
std::string PaddedField(const std::string& part, size_t width) {
  std::string field;
  for (char c : part) {
    if (field.size() >= width) break;
    if (c == '*') {
      field.append(width - field.size(), '?');
      break;
    }
    field.push_back(Upper(c));
  }
  field.append(width - field.size(), ' ');
  return field;
}

std::string PaddedName(const std::string& base, const std::string& ext) {
  return PaddedField(base, kBaseLength) + PaddedField(ext, kExtLength);
}

std::string PatternFields(const std::string& pattern) {
  const size_t dot = pattern.find('.');
  const std::string b = pattern.substr(0, dot);
  const std::string e = dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
  return PaddedName(b, e);
}

bool MatchesFields(const std::string& fields, const std::string& padded) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i] != '?' && fields[i] != padded[i]) return false;
  return true;
}

bool HasPathChar(const std::string& s) { return s.find_first_of("/\\:") != std::string::npos; }

std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// A file name as the program hands it to DOS, split into its upper-case base
// and extension. The blanks that fill out either field do not count, and a
// field that is too long is cut to its length, as DOS does.
DosError ParseDosName(const std::string& name, std::string* base, std::string* ext) {
  if (HasPathChar(name)) return DosError::PathNotFound;
  const size_t dot = name.find('.');
  std::string b = TrimTrailingBlanks(name.substr(0, dot));
  std::string e = dot == std::string::npos ? std::string() : TrimTrailingBlanks(name.substr(dot + 1));
  if (b.empty() || !AllNameChars(b) || !AllNameChars(e)) return DosError::FileNotFound;
  if (b.size() > kBaseLength) b.resize(kBaseLength);
  if (e.size() > kExtLength) e.resize(kExtLength);
  *base = UpperAscii(b);
  *ext = UpperAscii(e);
  return DosError::None;
}

DosError FromErrno(int err) {
  switch (err) {
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case ENOMEM: return DosError::InsufficientMemory;
    default: return DosError::AccessDenied;
  }
}

// 1234567 -> "1,234,567", as DOS 5 and 6 show sizes.
std::string GroupedNumber(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  const size_t len = digits.size();
  for (size_t i = 0; i < len; ++i) {
    if (i > 0 && (len - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string RightAligned(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// "12-20-26   5:04p": date and time of a listing line.
std::string ListingStamp(time_t when) {
  struct tm t {};
  if (!localtime_r(&when, &t)) return "00-00-00  12:00a";
  int hour = t.tm_hour % 12;
  if (hour == 0) hour = 12;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", t.tm_mon + 1, t.tm_mday,
                t.tm_year % 100, hour, t.tm_min, t.tm_hour < 12 ? 'a' : 'p');
  return text;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct Dos::OpenFile {
  int fd = -1;
  std::filesystem::path host_path;
};

Dos::Dos(Machine& machine, std::filesystem::path directory, std::string command_tail,
         std::map<std::string, std::string> environment)
    : machine_(machine),
      directory_(std::move(directory)),
      command_tail_(std::move(command_tail)),
      environment_(std::move(environment)),
      memory_limit_(kDefaultMemoryParagraphs) {}

Dos::~Dos() {
  for (auto& [handle, file] : files_)
    if (file->fd >= 0) ::close(file->fd);
}

// --- Directory ---------------------------------------------------------------

std::vector<DirEntry> Dos::Scan() const {
  struct HostEntry {
    std::string name;
    std::string padded;  // the DOS name's eleven-character form
    DirEntry entry;
  };
  std::vector<HostEntry> found;
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return {};
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);  // a signal's way out too
  size_t visited = 0;
  while (const dirent* d = ::readdir(dir)) {
    // A directory of many thousands of files takes a while to read: the
    // serial link goes on being served meanwhile, and a request to end is
    // acted on without waiting for the last file.
    if (++visited % kEntriesPerBoundary == 0) machine_.Sync();
    const std::string name = d->d_name;
    // Unix hides dot files; DOS has no such names and DIR skips hidden files.
    if (name.empty() || name[0] == '.') continue;
    // The kind comes with the name; only a link (or a file system that does
    // not tell) needs a look at what it stands for.
    bool is_directory = d->d_type == DT_DIR;
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, 0) != 0) continue;  // a dangling link
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      is_directory = S_ISDIR(st.st_mode);
    } else if (d->d_type != DT_REG && d->d_type != DT_DIR) {
      continue;  // no devices, pipes, sockets
    }
    HostEntry h;
    h.name = name;
    h.entry.host_path = directory_ / name;
    h.entry.directory = is_directory;
    found.push_back(std::move(h));
  }
  std::sort(found.begin(), found.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });

  // Names that already fit 8.3 keep them; the first of two that differ only
  // in letter case wins, the other gets an alias like any long name.
  std::unordered_set<std::string> taken;
  taken.reserve(found.size());
  std::vector<size_t> need_alias;
  for (size_t i = 0; i < found.size(); ++i) {
    std::string base, ext;
    if (SplitShortName(found[i].name, &base, &ext) && taken.insert(PaddedName(base, ext)).second) {
      found[i].entry.base = base;
      found[i].entry.ext = ext;
    } else {
      need_alias.push_back(i);
    }
  }
  // In host name order, each long name takes the lowest number whose alias
  // is still free. The alias for a number depends only on the stem's first
  // six characters and the extension, and every number below the one just
  // given out in such a row is taken for good, so the next name of the row
  // goes on from there instead of counting up from 1 again.
  std::unordered_map<std::string, int> next_in_row;
  for (size_t i : need_alias) {
    const std::string& name = found[i].name;
    const size_t dot = name.rfind('.');
    std::string stem = ValidCharsUpper(name.substr(0, dot), kBaseLength);
    const std::string ext = dot == std::string::npos ? std::string() : ValidCharsUpper(name.substr(dot + 1), kExtLength);
    if (stem.empty()) stem = "_";
    stem.resize(std::min(stem.size(), kAliasPrefix));
    // Neither part holds a point, so the point keeps the rows apart.
    for (int& n = next_in_row.try_emplace(stem + "." + ext, 1).first->second;; ++n) {
      const std::string number = std::to_string(n);
      const size_t keep = std::min(stem.size(), kBaseLength - 1 - number.size());
      std::string base = stem.substr(0, keep);
      base += '~';
      base += number;
      if (taken.insert(PaddedName(base, ext)).second) {
        found[i].entry.base = base;
        found[i].entry.ext = ext;
        ++n;
        break;
      }
    }
  }

  for (auto& h : found) h.padded = PaddedName(h.entry.base, h.entry.ext);
  std::sort(found.begin(), found.end(), [](const HostEntry& a, const HostEntry& b) { return a.padded < b.padded; });
  std::vector<DirEntry> entries;
  entries.reserve(found.size());
  for (auto& h : found) {
    h.entry.dos_name = JoinName(h.entry.base, h.entry.ext);
    entries.push_back(std::move(h.entry));
  }
  return entries;
}

DosError Dos::Lookup(const std::string& dos_name, DirEntry* found) const {
  std::string base, ext;
  if (const DosError e = ParseDosName(dos_name, &base, &ext); e != DosError::None) return e;
  for (auto& entry : Scan()) {
    if (entry.base == base && entry.ext == ext) {
      *found = std::move(entry);
      return DosError::None;
    }
  }
  return DosError::FileNotFound;
}

std::optional<std::filesystem::path> Dos::Resolve(const std::string& dos_name) const {
  DirEntry entry;
  if (Lookup(dos_name, &entry) != DosError::None) return std::nullopt;
  return entry.host_path;
}

std::vector<DirEntry> Dos::List(const std::string& pattern) const {
  std::vector<DirEntry> matches;
  if (HasPathChar(pattern)) return matches;  // only the current directory is ever listed
  const std::string fields = PatternFields(pattern);
  for (auto& entry : Scan()) {
    if (!MatchesFields(fields, PaddedName(entry.base, entry.ext))) continue;
    struct stat st {};
    if (::stat(entry.host_path.c_str(), &st) == 0) {
      entry.size = entry.directory ? 0 : static_cast<uint64_t>(st.st_size);
      entry.mtime = st.st_mtime;
    }
    matches.push_back(std::move(entry));
  }
  return matches;
}

// --- Files -------------------------------------------------------------------

Dos::OpenResult Dos::Open(const std::string& dos_name) {
  machine_.Sync();
  DirEntry entry;
  if (const DosError e = Lookup(dos_name, &entry); e != DosError::None) return {-1, e};
  if (entry.directory) return {-1, DosError::AccessDenied};
  int handle = kFirstHandle;
  while (handle <= kLastHandle && files_.count(handle)) ++handle;
  if (handle > kLastHandle) return {-1, DosError::TooManyOpenFiles};

  // Non-blocking for the open itself, so a pipe swapped in meanwhile cannot
  // hang the program; it is refused below.
  const int fd = ::open(entry.host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {-1, FromErrno(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {-1, DosError::AccessDenied};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto file = std::make_unique<OpenFile>();
  file->fd = fd;
  file->host_path = entry.host_path;
  files_[handle] = std::move(file);
  return {handle, DosError::None};
}

int Dos::Read(int handle, uint8_t* buffer, int count, DosError* error) {
  machine_.Sync();
  if (error) *error = DosError::None;
  const auto it = files_.find(handle);
  if (it == files_.end()) {
    if (error) *error = DosError::InvalidHandle;
    return -1;
  }
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::read(it->second->fd, buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (error) *error = FromErrno(errno);
    return -1;
  }
}

DosError Dos::Close(int handle) {
  machine_.Sync();
  const auto it = files_.find(handle);
  if (it == files_.end()) return DosError::InvalidHandle;
  ::close(it->second->fd);
  files_.erase(it);
  return DosError::None;
}

DosError Dos::Delete(const std::string& dos_name) {
  machine_.Sync();
  DirEntry entry;
  if (const DosError e = Lookup(dos_name, &entry); e != DosError::None) return e;
  if (entry.directory) return DosError::AccessDenied;
  // Unix would let the file go while it is still being read; the program
  // deleting a file it has open is a mistake to report, not to hide. While
  // it ends, its files are about to be closed anyway.
  for (auto it = files_.begin(); it != files_.end();) {
    std::error_code ec;
    if (!std::filesystem::equivalent(it->second->host_path, entry.host_path, ec)) {
      ++it;
      continue;
    }
    if (!exiting_) return DosError::SharingViolation;
    ::close(it->second->fd);
    it = files_.erase(it);
  }
  // unlink() removes a symbolic link itself, never what it points at.
  if (::unlink(entry.host_path.c_str()) != 0) return FromErrno(errno);
  return DosError::None;
}

// --- Command interpreter -----------------------------------------------------

bool Dos::RunCommand(const std::string& line) {
  machine_.Sync();
  if (line.size() > kMaxCommandLength) return false;
  command_return_code_ = 0;
  command_failure_.clear();
  // The interpreter COMSPEC names is always the built-in one: there is no
  // other program to start on this machine.
  const std::string command = Trim(line);
  if (command.empty()) return true;

  const std::string verb = UpperAscii(command.substr(0, 3));
  const bool is_dir = verb == "DIR" && (command.size() == 3 || command[3] == ' ' || command[3] == '\t' ||
                                        command[3] == '>');
  if (!is_dir) {
    CommandFailed("Bad command or file name", "Bad command or file name");
    return true;
  }
  std::string rest = command.substr(3);
  std::string target;
  const size_t redirect = rest.find('>');
  if (redirect != std::string::npos) {
    target = Trim(rest.substr(redirect + 1));
    rest = rest.substr(0, redirect);
    if (target.empty() || target.find_first_of(" \t>") != std::string::npos) {
      CommandFailed("File creation error", "no valid file name after >");
      return true;
    }
  }
  const std::string pattern = Trim(rest);
  const size_t blank = pattern.find_first_of(" \t");
  if (blank != std::string::npos) {
    CommandFailed("Too many parameters - " + Trim(pattern.substr(blank)), "too many parameters");
    return true;
  }
  RunDir(pattern, target);
  return true;
}

void Dos::CommandFailed(const std::string& message, std::string why) {
  // As COMMAND.COM does, the complaint goes to the screen.
  WriteText(message + "\r\n");
  command_return_code_ = 1;
  command_failure_ = std::move(why);
}

bool Dos::CreateRedirectTarget(const std::string& target, int* fd, std::filesystem::path* path,
                               std::string* why) {
  std::string base, ext;
  if (HasPathChar(target) || ParseDosName(target, &base, &ext) != DosError::None) {
    *why = target + ": not a file name of this directory";
    return false;
  }
  const std::string shown = JoinName(base, ext);
  if (creation_failure_ != 0) {
    *why = shown + ": " + std::strerror(creation_failure_);
    return false;
  }
  // Replace the file the name stands for (under its host name, alias or
  // not); a new file gets the DOS name itself.
  DirEntry entry;
  *path = directory_ / shown;
  if (Lookup(target, &entry) == DosError::None) {
    if (entry.directory) {
      *why = shown + ": " + std::strerror(EISDIR);
      return false;
    }
    *path = entry.host_path;
  }
  // Whatever is there goes first, so a symbolic link or a second hard link
  // never carries the listing into another file; O_EXCL and O_NOFOLLOW keep
  // anything that appears in between from being written through.
  struct stat st {};
  if (::lstat(path->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      *why = shown + ": not a regular file";
      return false;
    }
    if (::unlink(path->c_str()) != 0) {
      *why = shown + ": " + std::strerror(errno);
      return false;
    }
  }
  *fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (*fd < 0) {
    *why = shown + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string Dos::DirectoryListing(const std::string& pattern) const {
  std::string dev_serial = "0000-0000";
  struct stat dir_st {};
  if (::stat(directory_.c_str(), &dir_st) == 0) {
    const auto serial = static_cast<uint32_t>(dir_st.st_dev * 2654435761u);
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    dev_serial = text;
  }
  std::string out;
  out += "\r\n";
  out += " Volume in drive C has no label\r\n";
  out += " Volume Serial Number is " + dev_serial + "\r\n";
  out += " Directory of C:\\\r\n";
  out += "\r\n";

  // DIR lists every extension when the pattern gives none.
  std::string full = pattern.empty() ? std::string("*.*") : pattern;
  if (full.find('.') == std::string::npos) full += ".*";
  const std::vector<DirEntry> entries = List(full);
  if (entries.empty()) {
    out += "File not found\r\n";
    return out;
  }
  uint64_t bytes = 0;
  for (const DirEntry& e : entries) {
    std::string row = PaddedField(e.base, kBaseLength) + " " + PaddedField(e.ext, kExtLength);
    row += e.directory ? std::string(" <DIR>        ") : RightAligned(GroupedNumber(e.size), 14);
    row += " " + ListingStamp(e.mtime) + "\r\n";
    out += row;
    bytes += e.size;
  }
  uint64_t free_bytes = 0;
  struct statvfs vfs {};
  if (::statvfs(directory_.c_str(), &vfs) == 0)
    free_bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  out += RightAligned(std::to_string(entries.size()), 9) + " file(s) " + RightAligned(GroupedNumber(bytes), 14) +
         " bytes\r\n";
  out += RightAligned(GroupedNumber(free_bytes), 32) + " bytes free\r\n";
  return out;
}

namespace {

// The file a redirect writes, until it is known to hold the whole output:
// a file that ends up short (the disk full, the program ended while the
// listing was made) is taken away again rather than read as a listing.
class RedirectTarget {
 public:
  RedirectTarget(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~RedirectTarget() {
    if (fd_ < 0) return;
    RemoveIfStillOurs();
    ::close(fd_);
  }
  RedirectTarget(const RedirectTarget&) = delete;
  RedirectTarget& operator=(const RedirectTarget&) = delete;

  int fd() const { return fd_; }
  // Closes the file; false (with errno) when that fails.
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }
  // Only this very file goes: another program may have put a new one of
  // the same name there meanwhile.
  void RemoveIfStillOurs() const {
    struct stat ours {}, there {};
    if (::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
        ours.st_ino == there.st_ino)
      ::unlink(path_.c_str());
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

}  // namespace

void Dos::RunDir(const std::string& pattern, const std::string& target) {
  if (target.empty()) {
    WriteText(DirectoryListing(pattern));
    return;
  }
  // As COMMAND.COM does, the redirect target exists before DIR runs, so it
  // shows in a listing that matches it.
  int fd = -1;
  std::filesystem::path path;
  std::string why;
  if (!CreateRedirectTarget(target, &fd, &path, &why)) {
    CommandFailed("File creation error", why);
    return;
  }
  RedirectTarget file(fd, path);
  if (!WriteAll(file.fd(), DirectoryListing(pattern))) {
    why = target + ": " + std::strerror(errno);
    file.RemoveIfStillOurs();
    CommandFailed("Insufficient disk space", why);
    return;
  }
  if (!file.Close()) {
    why = target + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    CommandFailed("Insufficient disk space", why);
  }
}

// --- Memory ------------------------------------------------------------------

uint32_t Dos::ArenaEnd() const {
  // Blocks live below the 1 MiB line whatever limit a test sets.
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{kFirstFreeSegment} + memory_limit_, 0x10000));
}

std::optional<uint16_t> Dos::Allocate(uint16_t paragraphs) {
  machine_.Sync();
  // First fit over the arena; blocks_ is kept in address order.
  const uint32_t arena_end = ArenaEnd();
  uint32_t start = kFirstFreeSegment;
  for (size_t i = 0; i <= blocks_.size(); ++i) {
    const uint32_t gap_end = i == blocks_.size() ? arena_end : std::min<uint32_t>(blocks_[i].segment, arena_end);
    if (gap_end >= start && gap_end - start >= paragraphs && start < 0x10000) {
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i), Block{static_cast<uint16_t>(start), paragraphs});
      return static_cast<uint16_t>(start);
    }
    if (i < blocks_.size()) start = std::max<uint32_t>(start, uint32_t{blocks_[i].segment} + blocks_[i].paragraphs);
  }
  return std::nullopt;
}

bool Dos::Free(uint16_t segment) {
  machine_.Sync();
  const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.segment == segment; });
  if (it == blocks_.end()) return false;
  blocks_.erase(it);
  return true;
}

void Dos::SetMemoryLimit(uint32_t paragraphs) { memory_limit_ = paragraphs; }

uint32_t Dos::FreeParagraphs() const {
  // As DOS reports it to a request that cannot be met: the largest block.
  const uint32_t arena_end = ArenaEnd();
  uint32_t start = kFirstFreeSegment;
  uint32_t largest = 0;
  for (const Block& b : blocks_) {
    const uint32_t gap_end = std::min<uint32_t>(b.segment, arena_end);
    if (gap_end > start) largest = std::max(largest, gap_end - start);
    start = std::max<uint32_t>(start, uint32_t{b.segment} + b.paragraphs);
  }
  if (arena_end > start) largest = std::max(largest, arena_end - start);
  return largest;
}

// --- Process -----------------------------------------------------------------

std::optional<std::string> Dos::GetEnv(const std::string& name) const {
  auto it = environment_.find(name);
  if (it == environment_.end()) it = environment_.find(UpperAscii(name));
  if (it == environment_.end()) return std::nullopt;
  return it->second;
}

uint8_t Dos::ReadKeyNoEcho() {
  if (pending_scan_ >= 0) {
    const auto scan = static_cast<uint8_t>(pending_scan_);
    pending_scan_ = -1;
    machine_.Sync();
    return scan;
  }
  const uint16_t word = machine_.BiosKeyRead();
  const auto ch = static_cast<uint8_t>(word & 0xFF);
  const auto scan = static_cast<uint8_t>(word >> 8);
  // E0 with scan code 0 is the character 224 typed on the numeric pad.
  if (ch == 0 || (ch == kExtendedPrefix && scan != 0)) {
    pending_scan_ = scan;
    return 0;
  }
  return ch;
}

bool Dos::NoteEmptyKeyPoll() {
  const uint64_t tick = machine_.timer().ticks();
  const bool again = empty_poll_tick_ == tick;
  empty_poll_tick_ = tick;
  return again;
}

void Dos::WriteText(const std::string& text) {
  machine_.Sync();
  for (const char c : text) machine_.video().Teletype(static_cast<uint8_t>(c), 0);
}

int Dos::AddExitHook(std::function<void()> hook) {
  const int id = next_hook_id_++;
  exit_hooks_.push_back({id, std::move(hook)});
  return id;
}

void Dos::RemoveExitHook(int id) {
  std::erase_if(exit_hooks_, [id](const ExitHook& h) { return h.id == id; });
}

void Dos::RunExitHooks() {
  exiting_ = true;
  // Each hook leaves the list before it runs: none runs twice, and when one
  // ends the program from inside, that end runs the ones still left.
  while (!exit_hooks_.empty()) {
    auto hook = std::move(exit_hooks_.back().run);
    exit_hooks_.pop_back();
    if (hook) hook();
  }
}

void Dos::Exit(int status) {
  RunExitHooks();
  throw ProgramExit{status, 0};
}

void Dos::Terminate(int signal) {
  RunExitHooks();
  throw ProgramExit{0, signal};
}

void Dos::FatalError(const std::string& message, const std::string& place) {
  WriteText("\r\n" + message + " in " + place + "\r\n" + "Hit any key to return to system");
  // One key, whole: an extended key's second half is taken too, and a half
  // left over from before the report is not mistaken for the answer.
  pending_scan_ = -1;
  if (ReadKeyNoEcho() == 0) ReadKeyNoEcho();
  RunExitHooks();
  throw ProgramExit{kFatalExitStatus, 0};
}

std::string Dos::ErrorMessage(DosError error) {
  switch (error) {
    case DosError::None: return "";
    case DosError::InvalidFunction: return "Illegal function call";
    case DosError::FileNotFound: return "File not found";
    case DosError::PathNotFound: return "Path not found";
    case DosError::TooManyOpenFiles: return "Too many files";
    case DosError::AccessDenied: return "Path/File access error";
    case DosError::InvalidHandle: return "Bad file name or number";
    case DosError::InsufficientMemory: return "Out of memory";
    case DosError::SharingViolation: return "File already open";
  }
  return "Illegal function call";
}

}  // namespace pc
