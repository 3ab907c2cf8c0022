/*
 * Builds the completion script as one string. A single pass over the options collects the names to
 * offer and a case branch for each option that takes a value; both are spliced into fixed shell
 * text, with the plain arguments near the end. When the script runs, _vorad first works out
 * whether the cursor is in an option's value: if so a branch calls a helper, otherwise names or
 * arguments are offered. The helpers read cur, a local of _vorad, through bash's dynamic scoping.
 */
#include "host/vorad/completion.h"

namespace host {

namespace {

// The words go in unescaped and end up inside quotes in the script, so none may hold a blank, a
// quote or a dollar sign.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

std::string BashCompletionScript(const std::vector<CompletedOption>& options,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> offered;
  std::string cases;
  for (const CompletedOption& o : options) {
    offered.push_back(o.takes_value ? o.name + "=" : o.name);
    if (!o.takes_value) continue;
    std::string action;
    // The first match wins: a list has words too, so it must be tested before the plain word set.
    // The last case, the shell's no-op, leaves COMPREPLY empty.
    if (o.device)
      action = "_vorad_device";
    else if (o.file)
      action = "_vorad_file";
    else if (o.list)
      action = "_vorad_list '" + Joined(o.words) + "'";
    else if (!o.words.empty())
      action = "_vorad_words '" + Joined(o.words) + "'";
    else
      action = ":";
    // For a device option --com1 this adds the branch "--com1) _vorad_device ;;".
    cases += "    " + o.name + ") " + action + " ;;\n";
  }
  // For --com1=si bash passes --com1, = and si, so option becomes --com1 and cur becomes si, which
  // matches sim. In a list value a,b the head is "a," and the tail "b"; compgen -P puts the head
  // back on each match.
  return "# bash completion for vorad, written from its option table\n"
         "# (vorad --bash-completion prints it)\n"
         "\n"
         "_vorad_words() {\n"
         "  COMPREPLY=($(compgen -W \"$1\" -- \"$cur\"))\n"
         "}\n"
         "\n"
         "_vorad_file() {\n"
         "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "\n"
         "# The words after the last comma; those before it stay as typed.\n"
         "_vorad_list() {\n"
         "  local head=\"\" tail=\"$cur\"\n"
         "  if [[ $cur == *,* ]]; then head=\"${cur%,*},\"; tail=\"${cur##*,}\"; fi\n"
         "  COMPREPLY=($(compgen -P \"$head\" -W \"$1\" -- \"$tail\"))\n"
         "  compopt -o nospace 2>/dev/null\n"
         "}\n"
         "\n"
         "# sim, the network forms, the serial adapters there are, and files.\n"
         "_vorad_device() {\n"
         "  local adapters=\"\"\n"
         "  adapters=$(compgen -G '/dev/serial/by-id/*'; compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*')\n"
         "  COMPREPLY=($(compgen -W \"sim tcp: rfc2217: $adapters\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
         "  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null\n"
         "}\n"
         "\n"
         "_vorad() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} option=\"\"\n"
         "  # Bash splits --name=VALUE at the '=': --name, =, VALUE.\n"
         "  if [[ $cur == = ]]; then\n"
         "    option=${COMP_WORDS[COMP_CWORD-1]}; cur=\"\"\n"
         "  elif [[ $COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD-1]} == = ]]; then\n"
         "    option=${COMP_WORDS[COMP_CWORD-2]}\n"
         "  elif [[ $cur == --*=* ]]; then\n"
         "    option=${cur%%=*}; cur=${cur#*=}\n"
         "  fi\n"
         "  COMPREPLY=()\n"
         "  if [[ -n $option ]]; then\n"
         "    case $option in\n" +
         cases +
         "    esac\n"
         "    return 0\n"
         "  fi\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"" + Joined(offered) + "\" -- \"$cur\"))\n"
         "    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n"
         "    return 0\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -W \"" + Joined(arguments) + "\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _vorad vorad\n";
}

}  // namespace host
