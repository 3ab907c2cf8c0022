// DOS file names: the 8.3 form, the names the program hands to DOS, the
// wildcard patterns of a directory search, and the short aliases that host
// names which do not fit 8.3 are shown and opened under.
//
// A name is case-insensitive; the blanks that fill out the name field do not
// count ("AB      .MEM" is AB.MEM). Compared and matched, a name is its
// eleven-character form, as a DOS directory entry holds it: base and
// extension padded with blanks ("AB      MEM").
#pragma once

#include <string>
#include <vector>

#include "pc/dos_error.h"

namespace pc {

inline constexpr size_t kBaseLength = 8;
inline constexpr size_t kExtLength = 3;

struct ShortName {
  std::string base;  // up to 8 characters, upper case
  std::string ext;   // up to 3 characters, upper case
};

std::string UpperAscii(std::string s);
// A drive, or a directory before the name: DOS here has only the one.
bool HasPathChar(const std::string& s);
// "NAME.EXT", or "NAME" without an extension.
std::string JoinDosName(const std::string& base, const std::string& ext);

// A file name as the program hands it to DOS, split into its upper-case
// base and extension; a field that is too long is cut to its length, as DOS
// does. PathNotFound for a name with a path, FileNotFound for one that no
// file can have.
DosError ParseDosName(const std::string& name, ShortName* parsed);

// The eleven-character form of a name.
std::string PaddedName(const ShortName& name);
// One field of it: `part` blank-padded to `width`.
std::string PaddedField(const std::string& part, size_t width);
// The eleven-character form of a pattern such as "*.MEM": "*" fills the
// rest of its field with "?", which matches any character there, a blank
// included.
std::string PatternFields(const std::string& pattern);
bool MatchesFields(const std::string& fields, const std::string& padded);

// The DOS name of each host name of a directory, given in host name order
// (byte order), in that order. Names that already fit 8.3 keep them; the
// first of two that differ only in letter case wins, and the other gets an
// alias like any long name: in host name order, each takes the lowest
// number of its row (the stem's first six valid characters and the
// extension) whose alias is still free ("LONGNA~1.MEM").
std::vector<ShortName> ShortNames(const std::vector<std::string>& host_names);

}  // namespace pc
