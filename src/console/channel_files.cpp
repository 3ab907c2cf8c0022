// Channel files and scan lists: finding them through a DOS directory listing
// written into DIRFILE, and cutting their channel lines into fields.
//
// The listing is DOS's own, so the file names come out in its order and in
// its padded "NAME    EXT" form; the name is kept padded, since DOS ignores
// the blanks that fill out the name field when the file is opened.
#include "console/channel_files.h"

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/text_file.h"
#include "screen/primitives.h"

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

constexpr screen::ScreenPage kShownPage = 0;
constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kScreenCells = kScreenRows * kScreenColumns;

// The note that a listing failed: a window in the middle of the screen.
constexpr int kNoteTop = 10;
constexpr int kNoteLeft = 15;
constexpr int kNoteBottom = 14;
constexpr int kNoteRight = 65;
constexpr int kNoteCells = (kNoteBottom - kNoteTop + 1) * (kNoteRight - kNoteLeft + 1);
constexpr int kNoteFrameStyle = 3;
constexpr uint8_t kNoteFrameAttribute = 117;
constexpr uint8_t kNoteTextAttribute = 112;
constexpr int kNoteTextColumn = kNoteLeft + 2;
constexpr size_t kNoteTextWidth = kNoteRight - kNoteTextColumn - 1;

// Tells the operator why there is nothing to choose from, and waits for a
// key before the screen under the note is put back.
void ShowListingFailure(pc::Machine& m, const std::string& why) {
  screen::ScreenSave under(kNoteCells);
  screen::SaveRect(m, kNoteTop, kNoteLeft, kNoteBottom, kNoteRight, kShownPage, under);
  screen::DrawFrame(m, kNoteTop, kNoteLeft, kNoteBottom, kNoteRight, kNoteFrameStyle,
                    kNoteFrameAttribute, kShownPage);
  screen::PutText(m, "The list of files could not be made:", kNoteTop + 1, kNoteTextColumn,
                  kNoteTextAttribute, kShownPage);
  screen::PutText(m, why.substr(0, kNoteTextWidth), kNoteTop + 2, kNoteTextColumn,
                  kNoteTextAttribute, kShownPage);
  screen::PutText(m, "Press any key", kNoteTop + 3, kNoteTextColumn, kNoteTextAttribute,
                  kShownPage);
  // One key, whole: an extended key's scan code is taken with it.
  if (m.dos().ReadKeyNoEcho() == 0) m.dos().ReadKeyNoEcho();
  screen::RestoreRect(m, kNoteTop, kNoteLeft, kNoteBottom, kNoteRight, kShownPage, under);
}

}  // namespace

int ListChannelFiles(pc::Machine& m, const std::string& command, std::string_view marker,
                     pc::StringList& list) {
  const std::string place = "ListChannelFiles " + std::string(kDirFile);
  // The command interpreter not starting is a platform failure like any
  // other on this road; reading an old DIRFILE instead would offer stale
  // names.
  // The interpreter writes its complaints at the cursor, over the screen.
  screen::ScreenSave screen_before(kScreenCells);
  screen::SaveRect(m, 1, 1, kScreenRows, kScreenColumns, kShownPage, screen_before);
  const pc::CursorState cursor = m.video().ReadCursor(kShownPage);
  if (!m.dos().RunCommand(command)) m.dos().FatalError("Illegal function call", place);
  // A DIRFILE that is there after a listing that failed is an old one, and
  // its names may be long gone: nothing of it is offered.
  if (m.dos().CommandReturnCode() != 0) {
    screen::RestoreRect(m, 1, 1, kScreenRows, kScreenColumns, kShownPage, screen_before);
    m.video().SetCursorPosition(kShownPage, cursor.row, cursor.column);
    ShowListingFailure(m, m.dos().CommandFailure());
    return kListingFailed;
  }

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

ScratchFileScope::ScratchFileScope(pc::Machine& m)
    : machine_(m),
      hook_(m.dos().AddExitHook([&m] {
        // Whatever stands in the way, the program ends all the same.
        m.dos().Delete(kDirFile);
      })) {}

ScratchFileScope::~ScratchFileScope() { machine_.dos().RemoveExitHook(hook_); }

void DeleteDirFile(pc::Machine& m, const std::string& place) {
  const pc::DosError error = m.dos().Delete(kDirFile);
  if (error != pc::DosError::None) m.dos().FatalError(pc::Dos::ErrorMessage(error), place);
}

}  // namespace console
