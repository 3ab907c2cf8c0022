#include "pc/dos.h"

#include <algorithm>
#include <utility>

#include "pc/dos_names.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr int kFirstHandle = 5;      // 0-4 are the standard devices
constexpr int kLastHandle = 19;      // FILES=20
constexpr uint16_t kFirstFreeSegment = 0x1000;
constexpr uint32_t kDefaultMemoryParagraphs = 0x9000;  // up to A000, the top of conventional memory
constexpr uint8_t kExtendedPrefix = 0xE0;  // enhanced keyboard's grey keys

}  // namespace

Dos::Dos(Machine& machine, FileSystem& drive, const std::vector<std::string>& private_names,
         std::string command_tail, std::map<std::string, std::string> environment)
    : machine_(machine),
      directory_(machine, drive, private_names),
      interpreter_(machine, directory_),
      command_tail_(std::move(command_tail)),
      environment_(std::move(environment)),
      memory_limit_(kDefaultMemoryParagraphs) {}

Dos::~Dos() = default;

// --- Files -------------------------------------------------------------------

Dos::OpenResult Dos::Open(const std::string& dos_name) {
  machine_.Sync();
  DirEntry entry;
  if (const DosError e = directory_.Lookup(dos_name, &entry); e != DosError::None) return {-1, e};
  if (entry.directory) return {-1, DosError::AccessDenied};
  int handle = kFirstHandle;
  while (handle <= kLastHandle && files_.count(handle)) ++handle;
  if (handle > kLastHandle) return {-1, DosError::TooManyOpenFiles};

  FileSystem& files = directory_.FilesOf(entry);
  std::error_code error;
  std::unique_ptr<File> file = files.OpenForReading(entry.host_name, &error);
  if (!file) return {-1, DosErrorOf(error)};
  const FileId id = file->id();
  files_[handle] = OpenFile{std::move(file), &files, id};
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
  size_t got = 0;
  if (const std::error_code e = it->second.file->Read(buffer, static_cast<size_t>(count), &got)) {
    if (error) *error = DosErrorOf(e);
    return -1;
  }
  return static_cast<int>(got);
}

DosError Dos::Close(int handle) {
  machine_.Sync();
  const auto it = files_.find(handle);
  if (it == files_.end()) return DosError::InvalidHandle;
  it->second.file->Close();
  files_.erase(it);
  return DosError::None;
}

DosError Dos::Delete(const std::string& dos_name) {
  machine_.Sync();
  DirEntry entry;
  if (const DosError e = directory_.Lookup(dos_name, &entry); e != DosError::None) return e;
  if (entry.directory) return DosError::AccessDenied;
  FileSystem& files = directory_.FilesOf(entry);
  // Unix would let the file go while it is still being read; the program
  // deleting a file it has open is a mistake to report, not to hide. While
  // it ends, its files are about to be closed anyway.
  if (FileInfo info; !files.Status(entry.host_name, &info)) {
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second.files != &files || it->second.id != info.id) {
        ++it;
        continue;
      }
      if (!exiting_) return DosError::SharingViolation;
      it->second.file->Close();
      it = files_.erase(it);
    }
  }
  // A link goes itself, never what it points at.
  return DosErrorOf(files.Remove(entry.host_name));
}

// --- Command interpreter -----------------------------------------------------

bool Dos::RunCommand(const std::string& line) {
  machine_.Sync();
  return interpreter_.Run(line);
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
  fatal_report_shown_ = true;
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
