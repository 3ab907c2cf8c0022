// Host file names as they come: any bytes but '/' and NUL, long ones,
// dotted ones, names that differ only in letter case. Every file that the
// DOS listing shows is opened by the name a channel-file listing takes from
// its line, and that name opens that file and no other.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "console/channel_files.h"
#include "fuzz/fuzz_machine.h"
#include "pc/dos.h"
#include "pc/text_file.h"

namespace {

constexpr size_t kMaxNames = 8;
constexpr size_t kMaxNameLength = 40;
constexpr size_t kHeadingLines = 5;  // blank, volume, serial, directory, blank

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::vector<std::string> HostNames(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  std::string name;
  for (size_t i = 0; i <= size && names.size() < kMaxNames; ++i) {
    if (i == size || data[i] == '/' || data[i] == 0) {
      // A file called like the scratch file is out of DOS's sight (and DOS
      // drops the dots and blanks that end a name).
      std::string bare = Upper(name);
      while (!bare.empty() && (bare.back() == '.' || bare.back() == ' ')) bare.pop_back();
      if (!name.empty() && name != "." && name != ".." && bare != console::kDirFile) names.push_back(name);
      name.clear();
    } else if (name.size() < kMaxNameLength) {
      name.push_back(static_cast<char>(data[i]));
    }
  }
  return names;
}

std::string ReadWhole(pc::Dos& dos, const std::string& dos_name) {
  const pc::Dos::OpenResult opened = dos.Open(dos_name);
  if (opened.error != pc::DosError::None) std::abort();  // listed, yet not opened
  std::string text;
  uint8_t buffer[256];
  for (int n; (n = dos.Read(opened.handle, buffer, sizeof buffer)) > 0;)
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  dos.Close(opened.handle);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzMachine fm;
  fm.Reset();

  // Each file holds its own host name, so a name that opens the wrong
  // file shows.
  std::set<std::string> written;
  for (const std::string& name : HostNames(data, size))
    if (fm.WriteFile(name, name)) written.insert(name);

  pc::Dos& dos = fm.machine().dos();
  const size_t listed = dos.List("*.*").size();
  if (!dos.RunCommand("DIR *.* > DIRFILE")) std::abort();
  pc::TextFile listing(fm.machine(), console::kDirFile, "fuzz DIRFILE");
  std::vector<std::string> lines;
  while (!listing.AtEnd()) lines.push_back(listing.ReadLine());
  listing.Close();
  // DIRFILE itself is listed too.
  if (lines.size() < kHeadingLines + listed + 1) std::abort();

  std::set<std::string> opened;
  for (size_t k = 0; k < listed + 1; ++k) {
    const std::string name = console::ListingFileName(lines[kHeadingLines + k]);
    // The scratch file's own line; "DIRFILE .LST" is another file.
    if (name == "DIRFILE .   ") continue;
    const std::string text = ReadWhole(dos, name);
    if (!written.count(text) || !opened.insert(text).second) std::abort();
  }
  // Every file written that DOS would show was reached.
  for (const std::string& name : written)
    if (name[0] != '.' && !opened.count(name)) std::abort();
  return 0;
}
