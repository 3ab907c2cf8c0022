// Channel files (*.MEM) and scan lists (Y757*.*): the directory listing that
// finds them, and the fields of their channel lines.
#pragma once

#include <string>
#include <string_view>

#include "pc/string_list.h"

namespace pc {
class Machine;
}

namespace console {

inline constexpr const char* kDirFile = "DIRFILE";

// What ListChannelFiles returns when the listing could not be made.
inline constexpr int kListingFailed = -1;

// Runs `command` (a "DIR pattern > DIRFILE" line), fills `list` from index 0
// with the names of the accepted listing lines and returns their number.
// When the command could not write its listing (a directory the user may
// not write to), whatever DIRFILE holds is not read: the screen is put back
// as it was, a note says why until a key is pressed, and the result is
// kListingFailed. A failed listing leaves no scratch file to delete.
int ListChannelFiles(pc::Machine& m, const std::string& command, std::string_view marker,
                     pc::StringList& list);
std::string ListingFileName(std::string_view line);
bool IsChannelLine(std::string_view line);
std::string FrequencyDigits(std::string_view line);
std::string FrequencyText(std::string_view line);
std::string Description(std::string_view line);
// Deletes DIRFILE; a failure (a missing one is "File not found") is the
// fatal report with `place`.
void DeleteDirFile(pc::Machine& m, const std::string& place);

// DIRFILE for the run of one feature: from the listing to the feature's end
// the feature deletes it itself on each of its ways out, and if the program
// ends meanwhile (a signal, a fatal report) it goes with the program.
class ScratchFileScope {
 public:
  explicit ScratchFileScope(pc::Machine& m);
  ~ScratchFileScope();
  ScratchFileScope(const ScratchFileScope&) = delete;
  ScratchFileScope& operator=(const ScratchFileScope&) = delete;

 private:
  pc::Machine& machine_;
  int hook_;
};

}  // namespace console
