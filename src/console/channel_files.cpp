// Channel files and scan lists: finding them through a DOS directory listing
// written into DIRFILE, and cutting their channel lines into fields.
//
// The listing is DOS's own, so the file names come out in its order and in
// its padded "NAME    EXT" form; the name is kept padded, since DOS ignores
// the blanks that fill out the name field when the file is opened.
#include "console/channel_files.h"

#include "pc/machine.h"
#include "pc/text_file.h"

namespace console {

namespace {

// A DOS listing line: name field in columns 1-8, a blank, the extension
// field in columns 10-12.
constexpr size_t kNameField = 8;
constexpr size_t kExtensionStart = 9;   // 0-based column 10
constexpr size_t kExtensionField = 3;

// A channel line, 0-based starts and widths of its fields.
constexpr size_t kPointColumn = 17;     // column 18 holds the point
constexpr size_t kDigitsStart = 0;
constexpr size_t kDigitsWidth = 8;
constexpr size_t kTextStart = 15;
constexpr size_t kTextWidth = 8;
constexpr size_t kDescriptionStart = 24;
constexpr size_t kDescriptionWidth = 35;

// The characters of `line` from `start`, at most `width` of them; none when
// the line ends before `start`.
std::string Field(std::string_view line, size_t start, size_t width) {
  if (start >= line.size()) return {};
  return std::string(line.substr(start, width));
}

}  // namespace

int ListChannelFiles(pc::Machine& m, const std::string& command, std::string_view marker,
                     pc::StringList& list) {
  const std::string place = "ListChannelFiles " + std::string(kDirFile);
  // The command interpreter not starting is a platform failure like any
  // other on this road; reading an old DIRFILE instead would offer stale
  // names.
  if (!m.dos().RunCommand(command)) m.dos().FatalError("Illegal function call", place);

  pc::TextFile listing(m, kDirFile, place);
  int count = 0;
  // A DOS listing always opens with heading lines, so the first line is
  // read before the end is tested.
  do {
    const std::string line = listing.ReadLine();
    const bool accepted =
        (line.empty() || line[0] != '.') && line.find(marker) != std::string::npos;
    // The list has a fixed number of slots; names beyond them are not kept.
    if (accepted && count < list.capacity()) {
      list.Set(count, ListingFileName(line));
      ++count;
    }
  } while (!listing.AtEnd());
  listing.Close();
  list.set_count(count);
  return count;
}

std::string ListingFileName(std::string_view line) {
  std::string name(line.substr(0, kNameField));
  const std::string extension = Field(line, kExtensionStart, kExtensionField);
  // An all-blank extension field still gets its point: the name is opened
  // as DOS reads it, and "NAME    .   " names the file without extension.
  if (!extension.empty()) name += "." + extension;
  return name;
}

bool IsChannelLine(std::string_view line) {
  return line.size() > kPointColumn && line[kPointColumn] == '.';
}

std::string FrequencyDigits(std::string_view line) {
  return Field(line, kDigitsStart, kDigitsWidth);
}

std::string FrequencyText(std::string_view line) { return Field(line, kTextStart, kTextWidth); }

std::string Description(std::string_view line) {
  return Field(line, kDescriptionStart, kDescriptionWidth);
}

void DeleteDirFile(pc::Machine& m, const std::string& place) {
  const pc::DosError error = m.dos().Delete(kDirFile);
  // Another console working in the same directory shares the scratch file
  // and may have deleted it already; what it held was read long before.
  if (error == pc::DosError::None || error == pc::DosError::FileNotFound) return;
  m.dos().FatalError(pc::Dos::ErrorMessage(error), place);
}

}  // namespace console
