// DOS as the program sees it: files in the current directory, the command
// interpreter, memory blocks, the command tail, console input and exit.
//
// Files: drive C: is a directory the host gives through a file interface
// (pc/file_system.h), shown under DOS names (pc/dos_directory.h). Only what
// the program needs is there: open for reading, read, close, delete, by
// handles as DOS gives them out. The command interpreter is built in
// (pc/command_interpreter.h).
//
// Program end: Exit() and the fatal-error report run the exit hooks (the
// serial link registers its release there) and then unwind the program with
// ProgramExit, which the host catches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/command_interpreter.h"
#include "pc/dos_directory.h"
#include "pc/dos_error.h"
#include "pc/file_system.h"
#include "pc/ram_disk.h"

namespace pc {

class Machine;

// Thrown by Exit() after the exit hooks have run; carries the exit status
// (or the signal that ended the program) out to the host.
struct ProgramExit {
  int status = 0;
  int signal = 0;  // nonzero: ended by this signal
};

class Dos {
 public:
  // `drive` is C:, the current directory; `private_names` are the DOS names
  // kept on the machine's own RAM disk instead (pc/dos_directory.h).
  Dos(Machine& machine, FileSystem& drive, const std::vector<std::string>& private_names,
      std::string command_tail, std::map<std::string, std::string> environment);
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
  std::vector<DirEntry> List(const std::string& pattern) const { return directory_.List(pattern); }

  // --- Command interpreter ----------------------------------------------
  // Runs a command line as "COMSPEC /C line" would; false when the
  // interpreter could not be started (or the line is too long).
  bool RunCommand(const std::string& line);
  static constexpr size_t kMaxCommandLength = CommandInterpreter::kMaxCommandLength;
  // The command last run: its return code (function 4Dh) and why it
  // failed, as the interpreter tells them.
  uint8_t CommandReturnCode() const { return interpreter_.return_code(); }
  const std::string& CommandFailure() const { return interpreter_.failure(); }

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
  // True once the fatal-error report is on the screen.
  bool fatal_report_shown() const { return fatal_report_shown_; }

  // The message text of a DOS error as the program reports it.
  static std::string ErrorMessage(DosError error);

  // The RAM disk the private names live on.
  RamDisk& private_disk() { return directory_.private_disk(); }

 private:
  struct OpenFile {
    std::unique_ptr<File> file;
    const FileSystem* files;
    FileId id;
  };
  struct Block {
    uint16_t segment;
    uint16_t paragraphs;
  };
  uint32_t ArenaEnd() const;
  void RunExitHooks();

  Machine& machine_;
  DosDirectory directory_;
  CommandInterpreter interpreter_;
  std::string command_tail_;
  std::map<std::string, std::string> environment_;
  std::map<int, OpenFile> files_;
  std::vector<Block> blocks_;
  uint32_t memory_limit_;
  struct ExitHook {
    int id;
    std::function<void()> run;
  };
  std::vector<ExitHook> exit_hooks_;
  int next_hook_id_ = 1;
  bool exiting_ = false;
  bool fatal_report_shown_ = false;
  int pending_scan_ = -1;  // second half of an extended key for ReadKeyNoEcho
  std::optional<uint64_t> empty_poll_tick_;  // timer tick of the last empty key poll
};

}  // namespace pc
