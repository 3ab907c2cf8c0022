// Bash completion for vorad, written from the option table, so it knows
// every option the parser knows (vorad --bash-completion prints it; the
// build installs it as share/bash-completion/completions/vorad).
//
// It completes the long options (with '=' for those that take a value),
// a device after --comN= (sim, tcp:, rfc2217:, the serial adapters and
// files), a file after --trace=, the switches of --rig= one after another
// past their commas, 'any' after --rigctld-allow=, and the console's own
// /COM2 to /COM4. It needs nothing of the bash-completion package.
#pragma once

#include <string>
#include <vector>

namespace host {

struct CompletedOption {
  std::string name;   // "--com1", "--mono"
  bool takes_value = false;  // offered as "--name="
  // The words a value may be, when the option has a fixed set; each may
  // be followed by more, comma-separated, when `list`.
  std::vector<std::string> words = {};
  bool list = false;
  bool device = false;  // a device: its forms, the adapters and files
  bool file = false;    // a file name
};

std::string BashCompletionScript(const std::vector<CompletedOption>& options,
                                 const std::vector<std::string>& arguments);

}  // namespace host
