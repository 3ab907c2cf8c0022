// The command interpreter COMSPEC names: built in, since there is no other
// program to start on this machine, and it knows what the program runs.
//
// It runs "DIR pattern > file", writing an ordinary DOS directory listing
// of C: into the file (which replaces a file of that name and never follows
// a symbolic link), and refuses command lines over 124 characters. As
// COMMAND.COM does, the redirect target exists before DIR runs, so it shows
// in a listing that matches it, and complaints go to the screen. Its return
// code says whether the command did its work; a listing that could not be
// written whole is not left behind.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class DosDirectory;
class Machine;

class CommandInterpreter {
 public:
  static constexpr size_t kMaxCommandLength = 124;

  CommandInterpreter(Machine& machine, DosDirectory& directory);

  // Runs a command line as "COMSPEC /C line" would; false when the
  // interpreter could not be started (or the line is too long).
  bool Run(const std::string& line);
  // 0 when the command last run did its work, 1 when it did not, as when
  // the file its output was sent to could not be created or written.
  uint8_t return_code() const { return return_code_; }
  // Why the command last run failed, in a line ("DIRFILE: Permission
  // denied"); empty when it did not.
  const std::string& failure() const { return failure_; }

 private:
  void RunDir(const std::string& pattern, const std::string& target);
  void Failed(const std::string& message, std::string why);
  std::string Listing(const std::string& pattern) const;

  Machine& machine_;
  DosDirectory& directory_;
  uint8_t return_code_ = 0;
  std::string failure_;
};

}  // namespace pc
