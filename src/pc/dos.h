// DOS as the program sees it: files in the current directory, the command
// interpreter, memory blocks, the command tail, console input and exit.
//
// Files: the current directory of the host stands for drive C:. Names follow
// DOS rules: case-insensitive 8.3 names, the blanks that fill out the name
// field ignored ("AB      .MEM" opens ab.mem). A host name that does not
// fit 8.3 shows and opens under a short alias in the Windows manner
// ("LONGNA~1.MEM"), numbered in directory order. Only what the program needs
// is there: open for reading, read, close, delete.
//
// The command interpreter is built in: it runs "DIR pattern > file", writing
// an ordinary DOS directory listing of C: into the file (which replaces a
// file of that name and never follows a symbolic link), and refuses command
// lines over 124 characters. Its return code says whether the command did
// its work; a listing that could not be written whole is not left behind.
//
// Program end: Exit() and the fatal-error report run the exit hooks (the
// serial link registers its release there) and then unwind the program with
// ProgramExit, which the host catches.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pc {

class Machine;

// DOS error codes the program can meet.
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

// Thrown by Exit() after the exit hooks have run; carries the exit status
// (or the signal that ended the program) out to the host.
struct ProgramExit {
  int status = 0;
  int signal = 0;  // nonzero: ended by this signal
};

struct DirEntry {
  std::string dos_name;   // "NAME.EXT" ("NAME" without an extension); the
                          // "NAME    EXT" split is done by the listing
  std::string base;       // up to 8 characters, upper case
  std::string ext;        // up to 3 characters, upper case
  std::filesystem::path host_path;
  bool directory = false;
  // Filled by List() alone: a lookup has no use for them.
  uint64_t size = 0;
  time_t mtime = 0;  // last modification, seconds since the epoch
};

class Dos {
 public:
  Dos(Machine& machine, std::filesystem::path directory, std::string command_tail,
      std::map<std::string, std::string> environment);
  ~Dos();

  // --- Files -------------------------------------------------------------
  // Open for reading; returns a handle (5 and up) or the error.
  struct OpenResult {
    int handle = -1;
    DosError error = DosError::None;
  };
  OpenResult Open(const std::string& dos_name);
  // Reads up to `count` bytes; returns the number read (0 at the end), or -1
  // with `error` set.
  int Read(int handle, uint8_t* buffer, int count, DosError* error = nullptr);
  DosError Close(int handle);
  // A file the program still has open is not deleted (SharingViolation),
  // except while the program ends: an exit hook removing a file whose
  // reading the end cut short finds it closed first, as DOS would close it.
  DosError Delete(const std::string& dos_name);

  // The directory as DOS shows it, sorted by name; `pattern` is a DOS
  // wildcard pattern such as "*.MEM" or "Y757*.*".
  std::vector<DirEntry> List(const std::string& pattern) const;

  // --- Command interpreter ----------------------------------------------
  // Runs a command line as "COMSPEC /C line" would; false when the
  // interpreter could not be started (or the line is too long).
  bool RunCommand(const std::string& line);
  static constexpr size_t kMaxCommandLength = 124;
  // The return code of the command last run (function 4Dh): 0 when it did
  // its work, 1 when it did not, as when the file its output was sent to
  // could not be created or written.
  uint8_t CommandReturnCode() const { return command_return_code_; }
  // Why the command last run failed, in a line ("DIRFILE: Permission
  // denied"); empty when it did not.
  const std::string& CommandFailure() const { return command_failure_; }
  // Makes the interpreter's creation of files fail with the error `err`
  // (an errno value; 0 again for none), leaving the directory as it is: a
  // directory the user may not write to, for a test that runs as root.
  void FailFileCreation(int err) { creation_failure_ = err; }

  // --- Memory ------------------------------------------------------------
  // Allocates `paragraphs` units of 16 bytes; the block's segment, or
  // nothing when memory is short.
  std::optional<uint16_t> Allocate(uint16_t paragraphs);
  bool Free(uint16_t segment);
  // Tests lower the memory available to blocks.
  void SetMemoryLimit(uint32_t paragraphs);
  uint32_t FreeParagraphs() const;

  // --- Process -----------------------------------------------------------
  const std::string& command_tail() const { return command_tail_; }
  std::optional<std::string> GetEnv(const std::string& name) const;

  // Console input without echo (function 07h): waits for a key; an extended
  // key reads as 0 and then its scan code on the next call.
  uint8_t ReadKeyNoEcho();

  // Idle detection for keyboard polling, as DOS power management does it: a
  // program that finds no key and polls again within the same timer tick is
  // waiting for one and may sleep until something changes. Called for each
  // poll that finds nothing; true when the previous one fell in this tick.
  // A poll that finds a key calls KeyPollAnswered().
  bool NoteEmptyKeyPoll();
  void KeyPollAnswered() { empty_poll_tick_.reset(); }

  // Writes text to standard output (the screen, through teletype output).
  void WriteText(const std::string& text);

  // Hooks run when the program ends, whatever way, the last added first.
  // AddExitHook returns an id for RemoveExitHook, which takes out a hook
  // that has not run (an id already run or removed is ignored).
  int AddExitHook(std::function<void()> hook);
  void RemoveExitHook(int id);
  [[noreturn]] void Exit(int status);
  // True once the program has begun to end: the exit hooks run, or ran.
  bool exiting() const { return exiting_; }
  // The end after a signal: exit hooks, then ProgramExit carrying it.
  [[noreturn]] void Terminate(int signal);

  // The fatal-error report: a new line, "<message> in <place>", a new line,
  // "Hit any key to return to system", one key, the exit hooks, the end.
  [[noreturn]] void FatalError(const std::string& message, const std::string& place);
  static constexpr int kFatalExitStatus = 1;

  // The message text of a DOS error as the program reports it.
  static std::string ErrorMessage(DosError error);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  struct OpenFile;
  struct Block {
    uint16_t segment;
    uint16_t paragraphs;
  };
  std::optional<std::filesystem::path> Resolve(const std::string& dos_name) const;
  // Every entry of the directory under its DOS name, aliases given out.
  std::vector<DirEntry> Scan() const;
  // The entry a DOS file name stands for, or why there is none.
  DosError Lookup(const std::string& dos_name, DirEntry* found) const;
  void RunDir(const std::string& pattern, const std::string& target);
  bool CreateRedirectTarget(const std::string& target, int* fd, std::filesystem::path* path, std::string* why);
  void CommandFailed(const std::string& message, std::string why);
  std::string DirectoryListing(const std::string& pattern) const;
  uint32_t ArenaEnd() const;
  void RunExitHooks();

  Machine& machine_;
  std::filesystem::path directory_;
  std::string command_tail_;
  std::map<std::string, std::string> environment_;
  std::map<int, std::unique_ptr<OpenFile>> files_;
  std::vector<Block> blocks_;
  uint32_t memory_limit_;
  struct ExitHook {
    int id;
    std::function<void()> run;
  };
  std::vector<ExitHook> exit_hooks_;
  int next_hook_id_ = 1;
  uint8_t command_return_code_ = 0;
  std::string command_failure_;
  int creation_failure_ = 0;
  bool exiting_ = false;
  int pending_scan_ = -1;  // second half of an extended key for ReadKeyNoEcho
  std::optional<uint64_t> empty_poll_tick_;  // timer tick of the last empty key poll
};

}  // namespace pc
