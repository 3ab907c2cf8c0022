#include "pc/command_interpreter.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_directory.h"
#include "pc/machine.h"

namespace pc {

namespace {

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::string ErrorText(std::errc e) { return std::make_error_code(e).message(); }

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

// "12-20-26   5:04p": date and time of a listing line. A time the host
// could not tell is all zeros, midnight.
std::string ListingStamp(const FileStamp& t) {
  int hour = t.hour % 12;
  if (hour == 0) hour = 12;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", t.month, t.day, t.year % 100, hour, t.minute,
                t.hour < 12 ? 'a' : 'p');
  return text;
}

// The file a redirect writes, until it is known to hold the whole output:
// a file that ends up short (the disk full, the program ended while the
// listing was made) is taken away again rather than read as a listing.
class RedirectTarget {
 public:
  RedirectTarget(FileSystem& files, std::string name, std::unique_ptr<File> file)
      : files_(files), name_(std::move(name)), file_(std::move(file)), id_(file_->id()) {}
  ~RedirectTarget() {
    if (file_) RemoveIfStillOurs();
  }
  RedirectTarget(const RedirectTarget&) = delete;
  RedirectTarget& operator=(const RedirectTarget&) = delete;

  std::error_code Write(const std::string& text) {
    return file_->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  std::error_code Close() {
    const std::error_code error = file_->Close();
    file_.reset();
    return error;
  }
  // Only this very file goes: another program may have put a new one of
  // the same name there meanwhile.
  void RemoveIfStillOurs() { files_.RemoveIfStill(name_, id_); }

 private:
  FileSystem& files_;
  std::string name_;
  std::unique_ptr<File> file_;
  FileId id_;
};

// Creates the file `target` names, replacing the file the name stands for
// (under its host name, alias or not); a new file gets the DOS name itself.
std::unique_ptr<RedirectTarget> CreateTarget(const DosDirectory& directory, const std::string& target,
                                             std::string* why) {
  ShortName name;
  if (HasPathChar(target) || ParseDosName(target, &name) != DosError::None) {
    *why = target + ": not a file name of this directory";
    return nullptr;
  }
  const std::string shown = JoinDosName(name.base, name.ext);
  DirEntry entry = directory.NewEntry(name);
  if (DirEntry found; directory.Lookup(target, &found) == DosError::None) {
    if (found.directory) {
      *why = shown + ": " + ErrorText(std::errc::is_a_directory);
      return nullptr;
    }
    entry = std::move(found);
  }
  FileSystem& files = directory.FilesOf(entry);
  // Whatever is there goes first, so a symbolic link or a second hard link
  // never carries the listing into another file; the creation refuses
  // anything that appears in between.
  if (FileKind kind; !files.LinkStatus(entry.host_name, &kind)) {
    if (kind != FileKind::File && kind != FileKind::Link) {
      *why = shown + ": not a regular file";
      return nullptr;
    }
    if (const std::error_code error = files.Remove(entry.host_name)) {
      *why = shown + ": " + error.message();
      return nullptr;
    }
  }
  std::error_code error;
  std::unique_ptr<File> file = files.Create(entry.host_name, &error);
  if (!file) {
    *why = shown + ": " + error.message();
    return nullptr;
  }
  return std::make_unique<RedirectTarget>(files, entry.host_name, std::move(file));
}

}  // namespace

CommandInterpreter::CommandInterpreter(Machine& machine, DosDirectory& directory)
    : machine_(machine), directory_(directory) {}

bool CommandInterpreter::Run(const std::string& line) {
  if (line.size() > kMaxCommandLength) return false;
  return_code_ = 0;
  failure_.clear();
  const std::string command = Trim(line);
  if (command.empty()) return true;

  const std::string verb = UpperAscii(command.substr(0, 3));
  const bool is_dir = verb == "DIR" && (command.size() == 3 || command[3] == ' ' || command[3] == '\t' ||
                                        command[3] == '>');
  if (!is_dir) {
    Failed("Bad command or file name", "Bad command or file name");
    return true;
  }
  std::string rest = command.substr(3);
  std::string target;
  const size_t redirect = rest.find('>');
  if (redirect != std::string::npos) {
    target = Trim(rest.substr(redirect + 1));
    rest = rest.substr(0, redirect);
    if (target.empty() || target.find_first_of(" \t>") != std::string::npos) {
      Failed("File creation error", "no valid file name after >");
      return true;
    }
  }
  const std::string pattern = Trim(rest);
  const size_t blank = pattern.find_first_of(" \t");
  if (blank != std::string::npos) {
    Failed("Too many parameters - " + Trim(pattern.substr(blank)), "too many parameters");
    return true;
  }
  RunDir(pattern, target);
  return true;
}

void CommandInterpreter::Failed(const std::string& message, std::string why) {
  machine_.dos().WriteText(message + "\r\n");
  return_code_ = 1;
  failure_ = std::move(why);
}

std::string CommandInterpreter::Listing(const std::string& pattern) const {
  const VolumeInfo volume = directory_.Volume();
  char serial[16];
  std::snprintf(serial, sizeof serial, "%04X-%04X", volume.serial >> 16, volume.serial & 0xFFFF);
  std::string out;
  out += "\r\n";
  out += " Volume in drive C has no label\r\n";
  out += " Volume Serial Number is " + std::string(serial) + "\r\n";
  out += " Directory of C:\\\r\n";
  out += "\r\n";

  // DIR lists every extension when the pattern gives none.
  std::string full = pattern.empty() ? std::string("*.*") : pattern;
  if (full.find('.') == std::string::npos) full += ".*";
  const std::vector<DirEntry> entries = directory_.List(full);
  if (entries.empty()) {
    out += "File not found\r\n";
    return out;
  }
  uint64_t bytes = 0;
  for (const DirEntry& e : entries) {
    std::string row = PaddedField(e.base, kBaseLength) + " " + PaddedField(e.ext, kExtLength);
    row += e.directory ? std::string(" <DIR>        ") : RightAligned(GroupedNumber(e.size), 14);
    // Appended, not " " + a temporary: GCC 12 warns falsely there (-Wrestrict).
    row.append(" ").append(ListingStamp(e.modified)).append("\r\n");
    out += row;
    bytes += e.size;
  }
  out += RightAligned(std::to_string(entries.size()), 9) + " file(s) " + RightAligned(GroupedNumber(bytes), 14) +
         " bytes\r\n";
  out += RightAligned(GroupedNumber(volume.free_bytes), 32) + " bytes free\r\n";
  return out;
}

void CommandInterpreter::RunDir(const std::string& pattern, const std::string& target) {
  if (target.empty()) {
    machine_.dos().WriteText(Listing(pattern));
    return;
  }
  std::string why;
  const std::unique_ptr<RedirectTarget> file = CreateTarget(directory_, target, &why);
  if (!file) {
    Failed("File creation error", why);
    return;
  }
  if (const std::error_code error = file->Write(Listing(pattern))) {
    file->RemoveIfStillOurs();
    Failed("Insufficient disk space", target + ": " + error.message());
    return;
  }
  if (const std::error_code error = file->Close()) {
    file->RemoveIfStillOurs();
    Failed("Insufficient disk space", target + ": " + error.message());
  }
}

}  // namespace pc
