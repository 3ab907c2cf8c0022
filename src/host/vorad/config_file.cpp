/*
 * Merges config files and the command line into one set of options. ParseWithConfig parses the
 * arguments alone, settles which files apply, gets their text through the reader it is handed, and
 * lets TakeConfig apply each to a fresh Options; the arguments are then parsed again on top. The
 * record of given options grows in the same order, files first and command line last, and
 * ShowConfig depends on that order.
 */
#include "host/vorad/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/system_text.h"
#include "host/unique_fd.h"

namespace host {

namespace {

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Upper case and underscores are not key characters, so a line such as "Mono" is refused before
// any key lookup.
bool IsKeyCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

ParsedOptions UsageFailure(const std::string& message) {
  ParsedOptions p;
  p.exit_status = kUsageErrorStatus;
  p.err = UsageErrorText(message);
  return p;
}

// What --show-config prints: the files read, then each key with the value
// in force and where it came from, or that it was not given.
std::string ShowConfig(const std::vector<std::string>& files, const std::string& note,
                       const std::vector<GivenOption>& given) {
  std::string text = "# vorad: the options in force, and where each came from\n";
  for (const std::string& file : files) text += "# " + file + "\n";
  if (!note.empty()) text += "# " + note + "\n";
  for (const std::string& key : ConfigKeys()) {
    const GivenOption* last = nullptr;
    // No early exit: a key may be given several times, and the last entry is the one reported.
    for (const GivenOption& g : given)
      if (g.key == key) last = &g;
    if (!last) {
      text += "# " + key + ": not given\n";
      continue;
    }
    text += key + (last->value ? " = " + *last->value : std::string()) + "  # from " + last->from + "\n";
  }
  return text;
}

}  // namespace

// There are three outcomes: text, possibly empty; nothing with an error; or nothing with an empty
// error, which means the file does not exist. ParseWithConfig tells the last two apart by the
// error string.
std::optional<std::string> ReadConfigFile(const std::string& path, std::string* error) {
  error->clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal. Both matter because the file type is
  // checked only after opening.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno != ENOENT) *error = ErrnoText(errno);
    return std::nullopt;
  }
  struct stat st{};
  // Asking the descriptor rather than the path means the type checked is that of the very file
  // read below.
  if (::fstat(fd.get(), &st) != 0) {
    *error = ErrnoText(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "a directory, not a config file" : "not a regular file";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = ErrnoText(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after each chunk, so a file of exactly the limit passes and memory use stays within
    // one buffer of it.
    if (text.size() > kMaxConfigFile) {
      *error = "larger than " + std::to_string(kMaxConfigFile / 1024) + " KiB: not a config file";
      return std::nullopt;
    }
  }
  return text;
}

// The system file comes first so that the user's file, applied later, has the later say. An empty
// XDG_CONFIG_HOME counts as unset and leaves no note; a relative one is noted, and HOME is tried
// instead.
std::vector<std::string> ConfigFiles(const std::function<const char*(const char*)>& getenv, std::string* note) {
  note->clear();
  std::vector<std::string> files = {kSystemConfig};
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    files.push_back(std::string(xdg) + "/vorad/vorad.conf");
    return files;
  }
  if (xdg && *xdg) *note = "XDG_CONFIG_HOME is not an absolute path: ignored";
  const char* home = getenv("HOME");
  if (home && home[0] == '/')
    files.push_back(std::string(home) + "/.config/vorad/vorad.conf");
  else
    *note += std::string(note->empty() ? "" : "; ") + "no home directory: no user's config file";
  return files;
}

// Returns an empty string on success, or the first problem with its file and line. Lines before
// the problem have already changed the options and the record, so the caller must drop both on
// failure.
std::string TakeConfig(std::string_view text, const std::string& file, Options* options,
                       std::vector<GivenOption>* given) {
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline ends at the text's size. For "a\nb" the ends are 1 and 3, and
    // start then becomes 4, which stops the loop.
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string where = file + ", line " + std::to_string(number);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    const std::string key(Trim(line.substr(0, eq)));
    // No value means a key standing alone, while "key =" gives an empty value. Only the first '='
    // splits, so a value may contain more.
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(Trim(line.substr(eq + 1)));
    if (key.starts_with("-") && KeyValue(key.substr(key.find_first_not_of('-'))))
      return where + ": '" + key + "': a key is the option without its '--'";
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsKeyCharacter))
      return where + ": not 'key = value', nor a key alone";
    if (!KeyValue(key)) return where + ": unknown key '" + key + "'";
    if (value && value->find('\0') != std::string::npos) return where + ": a NUL byte in the value";
    if (const std::string why = TakeKey(*options, key, value); !why.empty()) return where + ": " + why;
    given->push_back({key, value, where});
  }
  return {};
}

ParsedOptions ParseWithConfig(const std::vector<std::string>& args, bool environment_no_color,
                              const std::function<const char*(const char*)>& getenv, const ConfigReader& read) {
  // The command line alone first: --help, --version and its own mistakes
  // do not depend on any file, and --config says which files there are.
  ParsedOptions first = ParseOptions(args, environment_no_color);
  if (first.exit_status) return first;

  std::string note;
  std::vector<std::string> files;
  if (first.options.config_file)
    files = {*first.options.config_file};
  else
    files = ConfigFiles(getenv, &note);
  Options start;
  start.monochrome = environment_no_color;
  std::vector<GivenOption> given;
  std::vector<std::string> seen;  // each file, read or not there
  for (const std::string& file : files) {
    std::string error;
    const std::optional<std::string> text = read(file, &error);
    // A file named by the option must exist, while a missing default file is merely listed as not
    // there.
    if (!text && error.empty() && first.options.config_file) error = ErrnoText(ENOENT);
    if (!error.empty()) return UsageFailure(file + ": " + error);
    seen.push_back((text ? "read " : "not there: ") + file);
    if (!text) continue;
    if (const std::string why = TakeConfig(*text, file, &start, &given); !why.empty()) return UsageFailure(why);
  }

  // The second parse starts from what the files set, so the command line is applied last.
  ParsedOptions p = ParseOptions(args, std::move(start));
  if (p.exit_status) return p;
  // The files' entries go in front of the command line's, to match the order in which they were
  // applied.
  given.insert(given.end(), p.given.begin(), p.given.end());
  p.given = std::move(given);
  if (p.options.show_config) {
    p.out = ShowConfig(seen, note, p.given);
    p.exit_status = 0;
  }
  return p;
}

}  // namespace host
