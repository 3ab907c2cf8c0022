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

// Runs `command` (a "DIR pattern > DIRFILE" line), fills `list` from index 0
// with the names of the accepted listing lines and returns their number.
int ListChannelFiles(pc::Machine& m, const std::string& command, std::string_view marker,
                     pc::StringList& list);
std::string ListingFileName(std::string_view line);
bool IsChannelLine(std::string_view line);
std::string FrequencyDigits(std::string_view line);
std::string FrequencyText(std::string_view line);
std::string Description(std::string_view line);
// Deletes DIRFILE; one that is gone already is no failure. Any other
// failure to delete it is the fatal report with `place`.
void DeleteDirFile(pc::Machine& m, const std::string& place);

}  // namespace console
