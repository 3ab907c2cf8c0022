/*
 * Runs the completion script in a real bash and compares what it offers with a table of expected
 * words, then checks that the option printing the script gives that same text. For each case the
 * script is written to a file, sourced by a new bash and called with the command line already
 * split into words, so no case sees the state of another. What bash prints comes back through a
 * pipe as one offered word a line.
 */
#include "host/vorad/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/vorad/options.h"
#include "support/temp_dir.h"

namespace {

// Bash with vorad's script sourced, asked to complete the last of `words`
// as it splits a command line (--name=VALUE as --name, =, VALUE): what it
// offers, sorted. Run in `dir`.
std::vector<std::string> Complete(const testsupport::TempDir& dir, const std::vector<std::string>& words) {
  // The script gets a directory of its own: in `dir` its name would be offered among the device
  // and trace files, and those cases compare the whole list.
  const testsupport::TempDir script_dir("vorad-completion-script-");
  const std::string script = (script_dir.path() / "vorad.bash").string();
  std::ofstream(script) << host::CompletionScript();
  std::string array;
  for (const std::string& w : words) array += " '" + w + "'";
  // Two shells read this: popen's shell strips the outer double quotes, and the escaped quotes and
  // dollar sign reach the inner bash intact. COMP_CWORD is the index of the last word, so
  // {"vorad", "--com2", "=", ""} gives 3. `words` must not be empty, and no word may hold a single
  // quote.
  const std::string command = "cd '" + dir.path().string() + "' && bash --norc --noprofile -c \"source '" + script +
                              "'; COMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                              "; _vorad; printf '%s\\n' \\\"\\${COMPREPLY[@]}\\\"\" 2>&1";
  std::vector<std::string> offered;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, p)) {
      std::string s = line;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      // With nothing in COMPREPLY printf still prints one blank line; dropping it makes "nothing
      // offered" an empty list.
      if (!s.empty()) offered.push_back(s);
    }
    pclose(p);
  }
  std::sort(offered.begin(), offered.end());
  return offered;
}

using Words = std::vector<std::string>;

TEST(Completion, LongOptionsAndTheirValues) {
  if (std::system("bash --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  testsupport::TempDir dir("vorad-completion-");
  std::ofstream(dir.path() / "cat.trace").put('\n');
  std::ofstream(dir.path() / "ttyfake").put('\n');
  struct {
    Words words;
    Words offered;
  } cases[] = {
      {{"vorad", "--com"}, {"--com1=", "--com2=", "--com3=", "--com4="}},
      {{"vorad", "--rigctld"}, {"--rigctld", "--rigctld-allow=", "--rigctld-vfo", "--rigctld="}},
      {{"vorad", "--no"}, {"--no-mouse"}},
      {{"vorad", "--bash"}, {}},  // for the tools, not offered
      {{"vorad", "--com2", "=", ""}, {"cat.trace", "rfc2217:", "sim", "tcp:", "ttyfake"}},
      {{"vorad", "--com1", "=", "s"}, {"sim"}},
      {{"vorad", "--com3", "=", "rf"}, {"rfc2217:"}},
      {{"vorad", "--com1=tc"}, {"tcp:"}},
      {{"vorad", "--trace", "=", "ca"}, {"cat.trace"}},
      {{"vorad", "--rig", "=", "vfo-"}, {"vfo-a", "vfo-b", "vfo-mode"}},
      {{"vorad", "--rig", "=", "vfo-a,split-o"}, {"vfo-a,split-off", "vfo-a,split-on"}},
      {{"vorad", "--rigctld-allow", "=", ""}, {"any"}},
      {{"vorad", "--mono", "/CO"}, {"/COM2", "/COM3", "/COM4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Complete(dir, c.words), c.offered) << testing::PrintToString(c.words);
}

// The option prints the script and ends, and --help does not list it.
TEST(Completion, PrintedByAHiddenOption) {
  const auto p = host::ParseOptions({"--bash-completion"});
  EXPECT_EQ(p.exit_status, 0);
  EXPECT_EQ(p.out, host::CompletionScript());
  EXPECT_NE(p.out.find("complete -F _vorad vorad"), std::string::npos);
  EXPECT_EQ(host::UsageText().find("bash-completion"), std::string::npos);
}

}  // namespace
