// Command-line options kept as one table, as getopt_long's struct option[]
// keeps them, with each option's help on its own row: the parser finds an
// option by its row and the usage text lists the rows, so neither can know
// an option the other does not.
//
// The rows and the loop over the arguments are each program's own, since
// vorad and vorad-rigsim part ways on what an argument that is no option
// means. What they share is here: finding an option's row, taking a value
// that comes as the next argument, and writing the rows' help.
//
// A value given as the next argument may not look like an option (a '-'
// and more): "--trace --com1=sim" is an operator who forgot the file name,
// not one who wants a file named "--com1=sim". Such a value can still be
// given after '=', where nothing else could be meant.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class OptionValue {
  None,         // --name
  Required,     // --name=VALUE or --name VALUE
  AfterEquals,  // --name or --name=VALUE; the argument after --name is not its value
};

// One use of an option on the command line.
struct OptionUse {
  std::string name;                  // as written: "--com2", "-h"
  int number = 0;                    // in a numbered family (--com2: 2)
  std::optional<std::string> value;  // after '=', or the next argument
  const std::string* next = nullptr;  // the argument after it, not taken
};

template <typename Settings>
struct OptionRow {
  std::string_view name;  // without its "--"
  char short_name = 0;    // also written "-c"; 0 for none
  OptionValue value = OptionValue::None;
  std::string_view value_name = {};  // in the help: --name=VALUE_NAME
  // Above 0: a numbered family, --name1 ... --nameN.
  int numbered = 0;
  // What "option '--name' " is followed by when the value is missing.
  std::string_view missing = "requires an argument";
  // Takes the option into `settings`; empty, or what is wrong with it.
  std::string (*take)(Settings& settings, const OptionUse& use) = nullptr;
  // The help, in lines with '\n' between them.
  std::string_view help = {};
  // Left out of the help: for the tools around the program, not its user.
  bool hidden = false;
  // Not a key of the config file (--help, --config): it asks for this run.
  bool command_line_only = false;
};

inline bool LooksLikeOption(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// The row `arg` ("--name", "--name=VALUE", "-c") names, with what it
// carries; nullptr when none does.
template <typename Settings>
const OptionRow<Settings>* FindOption(std::span<const OptionRow<Settings>> rows, const std::string& arg,
                                      OptionUse* use) {
  *use = OptionUse{};
  if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
    for (const auto& row : rows) {
      if (row.short_name == arg[1]) {
        use->name = arg;
        return &row;
      }
    }
    return nullptr;
  }
  if (!arg.starts_with("--")) return nullptr;
  const size_t eq = arg.find('=');
  use->name = arg.substr(0, eq);
  if (eq != std::string::npos) use->value = arg.substr(eq + 1);
  const std::string_view name = std::string_view(use->name).substr(2);
  for (const auto& row : rows) {
    if (row.numbered == 0) {
      if (name == row.name) return &row;
      continue;
    }
    // One digit after the family's name, 1 to its size.
    if (name.size() == row.name.size() + 1 && name.starts_with(row.name)) {
      const int number = name.back() - '0';
      if (number >= 1 && number <= row.numbered && row.numbered <= 9) {
        use->number = number;
        return &row;
      }
    }
  }
  return nullptr;
}

// For an option that requires a value and has none after '=': the next
// argument, args[*at + 1], moving *at past it. Empty, or what is wrong.
template <typename Settings>
std::string TakeNextValue(const OptionRow<Settings>& row, const std::vector<std::string>& args, size_t* at,
                          OptionUse* use) {
  if (use->value) return {};
  const std::string missing = "option '" + use->name + "' " + std::string(row.missing);
  if (*at + 1 >= args.size()) return missing;
  const std::string& next = args[*at + 1];
  if (LooksLikeOption(next))
    return missing + ", not '" + next + "' (a value that starts with '-' goes after '=')";
  use->value = next;
  ++*at;
  return {};
}

// The rows' help: each option's synopsis indented by two, its help from
// `column` on, and a synopsis too long for that on a line of its own.
template <typename Settings>
std::string OptionHelp(std::span<const OptionRow<Settings>> rows, size_t column) {
  std::string text;
  for (const auto& row : rows) {
    if (row.hidden) continue;
    const std::string name = "--" + std::string(row.name);
    std::string synopsis = "  ";
    if (row.short_name) synopsis += std::string("-") + row.short_name + ", ";
    auto with_value = [&](const std::string& option) {
      switch (row.value) {
        case OptionValue::None: return option;
        case OptionValue::Required: return option + "=" + std::string(row.value_name);
        case OptionValue::AfterEquals: return option + "[=" + std::string(row.value_name) + "]";
      }
      return option;
    };
    if (row.numbered)
      synopsis += with_value(name + "1") + " ... " + with_value(name + std::to_string(row.numbered));
    else
      synopsis += with_value(name);
    if (synopsis.size() + 2 > column)
      synopsis.append("\n").append(column, ' ');  // not "\n" + a temporary: GCC 12 warns falsely (-Wrestrict)
    else
      synopsis.resize(column, ' ');
    text += synopsis;
    size_t start = 0;
    for (;;) {
      const size_t end = row.help.find('\n', start);
      text += row.help.substr(start, end - start);
      text += '\n';
      if (end == std::string_view::npos) break;
      text += std::string(column, ' ');
      start = end + 1;
    }
  }
  return text;
}

}  // namespace host
