#include "pc/dos_names.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace pc {

namespace {

constexpr size_t kAliasPrefix = 6;

// Characters a DOS file name may hold besides letters and digits.
bool IsNameChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  static constexpr std::string_view kSpecials = "!#$%&'()-@^_`{}~";
  return kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool AllNameChars(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsNameChar(static_cast<unsigned char>(c)); });
}

// A host name that already is an 8.3 name: base and extension of valid
// characters, one point at most, and an extension after it.
bool SplitShortName(const std::string& name, ShortName* out) {
  const size_t dot = name.find('.');
  const std::string b = name.substr(0, dot);
  const std::string e = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (b.empty() || b.size() > kBaseLength || !AllNameChars(b)) return false;
  if (dot != std::string::npos && (e.empty() || e.size() > kExtLength || !AllNameChars(e))) return false;
  out->base = UpperAscii(b);
  out->ext = UpperAscii(e);
  return true;
}

std::string ValidCharsUpper(const std::string& s, size_t limit) {
  std::string out;
  for (char c : s) {
    if (out.size() >= limit) break;
    if (IsNameChar(static_cast<unsigned char>(c))) out.push_back(Upper(c));
  }
  return out;
}

std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string UpperAscii(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

bool HasPathChar(const std::string& s) { return s.find_first_of("/\\:") != std::string::npos; }

std::string JoinDosName(const std::string& base, const std::string& ext) {
  return ext.empty() ? base : base + "." + ext;
}

DosError ParseDosName(const std::string& name, ShortName* parsed) {
  if (HasPathChar(name)) return DosError::PathNotFound;
  const size_t dot = name.find('.');
  std::string b = TrimTrailingBlanks(name.substr(0, dot));
  std::string e = dot == std::string::npos ? std::string() : TrimTrailingBlanks(name.substr(dot + 1));
  if (b.empty() || !AllNameChars(b) || !AllNameChars(e)) return DosError::FileNotFound;
  if (b.size() > kBaseLength) b.resize(kBaseLength);
  if (e.size() > kExtLength) e.resize(kExtLength);
  parsed->base = UpperAscii(b);
  parsed->ext = UpperAscii(e);
  return DosError::None;
}

std::string PaddedField(const std::string& part, size_t width) {
  std::string field;
  for (char c : part) {
    if (field.size() >= width) break;
    if (c == '*') {
      field.append(width - field.size(), '?');
      break;
    }
    field.push_back(Upper(c));
  }
  field.append(width - field.size(), ' ');
  return field;
}

std::string PaddedName(const ShortName& name) {
  return PaddedField(name.base, kBaseLength) + PaddedField(name.ext, kExtLength);
}

std::string PatternFields(const std::string& pattern) {
  const size_t dot = pattern.find('.');
  const std::string b = pattern.substr(0, dot);
  const std::string e = dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
  return PaddedName({b, e});
}

bool MatchesFields(const std::string& fields, const std::string& padded) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i] != '?' && fields[i] != padded[i]) return false;
  return true;
}

std::vector<ShortName> ShortNames(const std::vector<std::string>& host_names) {
  std::vector<ShortName> names(host_names.size());
  std::unordered_set<std::string> taken;
  taken.reserve(host_names.size());
  std::vector<size_t> need_alias;
  for (size_t i = 0; i < host_names.size(); ++i) {
    ShortName name;
    if (SplitShortName(host_names[i], &name) && taken.insert(PaddedName(name)).second) {
      names[i] = std::move(name);
    } else {
      need_alias.push_back(i);
    }
  }
  // The alias for a number depends only on the stem's first six characters
  // and the extension, and every number below the one just given out in
  // such a row is taken for good, so the next name of the row goes on from
  // there instead of counting up from 1 again.
  std::unordered_map<std::string, int> next_in_row;
  for (size_t i : need_alias) {
    const std::string& host = host_names[i];
    const size_t dot = host.rfind('.');
    std::string stem = ValidCharsUpper(host.substr(0, dot), kBaseLength);
    const std::string ext = dot == std::string::npos ? std::string() : ValidCharsUpper(host.substr(dot + 1), kExtLength);
    if (stem.empty()) stem.assign(1, '_');  // not = "_": GCC 12 warns falsely there (-Wrestrict)
    stem.resize(std::min(stem.size(), kAliasPrefix));
    // Neither part holds a point, so the point keeps the rows apart.
    for (int& n = next_in_row.try_emplace(stem + "." + ext, 1).first->second;; ++n) {
      const std::string number = std::to_string(n);
      const size_t keep = std::min(stem.size(), kBaseLength - 1 - number.size());
      ShortName alias{stem.substr(0, keep) + "~" + number, ext};
      if (taken.insert(PaddedName(alias)).second) {
        names[i] = std::move(alias);
        ++n;
        break;
      }
    }
  }
  return names;
}

}  // namespace pc
