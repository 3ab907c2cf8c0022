// The config files: each line as the parser takes or refuses it, and the
// files over one another with the command line over both, on files held
// in memory.
#include "host/vorad/config_file.h"

#include <gtest/gtest.h>

#include <map>

namespace host {
namespace {

TEST(ConfigFile, EachLineTakenOrRefusedWithItsFileAndLine) {
  struct {
    std::string text;
    std::string error;  // empty: taken
  } cases[] = {
      {"", ""},
      {"# only a comment\n\n   \n\t# indented\n", ""},
      {"com1 = /dev/serial/by-id/usb-FTDI-if00-port0\n", ""},
      {"com1=/dev/ttyUSB0", ""},  // no blanks, no line end
      {"  rigctld   =   0.0.0.0:4532  \r\n", ""},
      {"rigctld\n", ""},  // the default address
      {"no-mouse\r\nmono\n", ""},
      {"rig = vfo-a,vfo-mode\n", ""},
      {"\ncom1 sim\n", "F, line 2: not 'key = value', nor a key alone"},
      {"= sim\n", "F, line 1: not 'key = value', nor a key alone"},
      {"COM1 = sim\n", "F, line 1: not 'key = value', nor a key alone"},
      {"--com1 = sim\n", "F, line 1: '--com1': a key is the option without its '--'"},
      {"frobnicate = 3\n", "F, line 1: unknown key 'frobnicate'"},
      {"com5 = sim\n", "F, line 1: unknown key 'com5'"},
      {"help\n", "F, line 1: unknown key 'help'"},
      {"config = other.conf\n", "F, line 1: unknown key 'config'"},
      {"mono = yes\n", "F, line 1: 'mono' takes no value: write the key alone"},
      {"frame-gap\n", "F, line 1: 'frame-gap' needs a value: frame-gap = MS"},
      {"frame-gap = fast\n", "F, line 1: invalid --frame-gap 'fast' (0 to 10000 milliseconds)"},
      {"com1 =\n", "F, line 1: option '--com1' needs a device"},
      {"rig = vfo-c\n",
       "F, line 1: --rig: invalid state 'vfo-c' (vfo-a or vfo-b, vfo-mode or memory-mode, split-, lock-, clar-on or "
       "-off, channel-0 to channel-9)"},
      {std::string("trace = a\0b\n", 12), "F, line 1: a NUL byte in the value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // New for each case, so that a key taken from one text cannot affect the result of the next.
    Options options;
    std::vector<GivenOption> given;
    EXPECT_EQ(TakeConfig(c.text, "F", &options, &given), c.error);
  }
}

TEST(ConfigFile, ValuesAsTheCommandLineTakesThem) {
  Options o;
  std::vector<GivenOption> given;
  ASSERT_EQ(TakeConfig("com2 = sim\nrigctld = [::1]:4533\nrig = vfo-b\nforget\ncom2 = tcp:radio:7000\n", "F", &o, &given),
            "");
  EXPECT_EQ(o.com[1], "tcp:radio:7000") << "the later line counts";
  EXPECT_TRUE(o.com_named[1]);
  EXPECT_EQ(o.rigctld, "[::1]:4533");
  EXPECT_EQ(o.rig_switches.active, rigsim::Vfo::B);
  EXPECT_TRUE(o.forget);
  ASSERT_EQ(given.size(), 5u);
  EXPECT_EQ(given[4].key, "com2");
  EXPECT_EQ(given[4].from, "F, line 5");
}

// The files a run reads, by the environment.
TEST(ConfigFile, TheUsersFileByTheBaseDirectoryRules) {
  // A null stands for an unset variable. An XDG_CONFIG_HOME that is set but relative is passed
  // over in favour of HOME and leaves a note; a relative HOME counts as no home at all. With
  // neither usable only the system's file remains, and two notes are joined by a semicolon. The
  // system's file comes first in each list, since later files go over earlier ones.
  struct {
    const char* xdg;
    const char* home;
    std::vector<std::string> files;
    std::string note;
  } cases[] = {
      {"/cfg", "/home/op", {kSystemConfig, "/cfg/vorad/vorad.conf"}, ""},
      {nullptr, "/home/op", {kSystemConfig, "/home/op/.config/vorad/vorad.conf"}, ""},
      {"", "/home/op", {kSystemConfig, "/home/op/.config/vorad/vorad.conf"}, ""},
      {"cfg", "/home/op", {kSystemConfig, "/home/op/.config/vorad/vorad.conf"},
       "XDG_CONFIG_HOME is not an absolute path: ignored"},
      {nullptr, nullptr, {kSystemConfig}, "no home directory: no user's config file"},
      {"rel", "also-rel", {kSystemConfig},
       "XDG_CONFIG_HOME is not an absolute path: ignored; no home directory: no user's config file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    auto getenv = [&](const char* name) -> const char* {
      return std::string(name) == "XDG_CONFIG_HOME" ? c.xdg : std::string(name) == "HOME" ? c.home : nullptr;
    };
    std::string note;
    EXPECT_EQ(ConfigFiles(getenv, &note), c.files);
    EXPECT_EQ(note, c.note);
  }
}

// Runs the parser with an environment and a reader that live in memory, so no case depends on the
// files or variables of the machine. A test fills files_ and errors_ by path before it calls
// Parse; a path in neither map is a file that does not exist.
class ConfigLayers : public ::testing::Test {
 protected:
  ParsedOptions Parse(const std::vector<std::string>& args) {
    // Only XDG_CONFIG_HOME is set, which puts the user's file at the path in user_; the two must
    // change together.
    auto getenv = [](const char* name) -> const char* {
      return std::string(name) == "XDG_CONFIG_HOME" ? "/cfg" : nullptr;
    };
    // The reader has three answers: the text, nothing with an empty error for a file that is not
    // there, and nothing with a reason for one that could not be read. The error is cleared first
    // so that a reason left from an earlier file is not taken for this one's.
    auto read = [this](const std::string& path, std::string* error) -> std::optional<std::string> {
      error->clear();
      if (const auto e = errors_.find(path); e != errors_.end()) *error = e->second;
      const auto f = files_.find(path);
      if (f == files_.end()) return std::nullopt;
      return f->second;
    };
    return ParseWithConfig(args, false, getenv, read);
  }
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> errors_;
  const std::string user_ = "/cfg/vorad/vorad.conf";
};

TEST_F(ConfigLayers, TheUsersOverTheSystemsAndTheCommandLineOverBoth) {
  files_[kSystemConfig] = "com1 = /dev/ttyS0\nrigctld = 0.0.0.0:4532\nframe-gap = 150\nrigctld-allow = 192.168.1.0/24\n";
  files_[user_] = "com1 = /dev/ttyUSB0\nrig = vfo-a\n";
  const ParsedOptions p = Parse({"--com1=sim", "/COM1"});
  ASSERT_FALSE(p.exit_status) << p.err;
  EXPECT_EQ(p.options.com[0], "sim");
  EXPECT_EQ(p.options.rigctld, "0.0.0.0:4532");
  EXPECT_EQ(p.options.frame_gap_ms, 150);
  EXPECT_EQ(p.options.rig_switches.active, rigsim::Vfo::A);
  EXPECT_EQ(p.options.command_tail, "/COM1");

  // The listing names the source of each value: the com1 lines of both files have lost to the
  // command line, and a value from a file carries the line it stood on.
  const ParsedOptions shown = Parse({"--com1=sim", "--show-config"});
  EXPECT_EQ(shown.exit_status, 0);
  for (const char* line : {"# read /etc/vorad/vorad.conf\n", "# read /cfg/vorad/vorad.conf\n",
                           "com1 = sim  # from the command line\n",
                           "rigctld = 0.0.0.0:4532  # from /etc/vorad/vorad.conf, line 2\n",
                           "rig = vfo-a  # from /cfg/vorad/vorad.conf, line 2\n", "# com2: not given\n"})
    EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
}

TEST_F(ConfigLayers, ConfigNamesTheOnlyFileAndItMustBeThere) {
  files_[kSystemConfig] = "frame-gap = 150\n";
  files_[user_] = "rig = vfo-a\n";
  files_["/srv/hub.conf"] = "com1 = sim\n";
  // Both usual files exist here with a key of their own, so an unset frame gap and rig state prove
  // that neither was read beside the named one.
  const ParsedOptions p = Parse({"--config=/srv/hub.conf"});
  ASSERT_FALSE(p.exit_status) << p.err;
  EXPECT_EQ(p.options.com[0], "sim");
  EXPECT_FALSE(p.options.frame_gap_ms);
  EXPECT_FALSE(p.options.rig_switches.active);

  // A usual file may be absent without complaint, but one the operator named may not. The reader
  // gives no reason for an absent file, so the words of the message come from the parser.
  const ParsedOptions missing = Parse({"--config", "/srv/none.conf"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err, "vorad: /srv/none.conf: No such file or directory\nTry 'vorad --help' for more information.\n");
}

TEST_F(ConfigLayers, ABadFileEndsTheRunAsAUsageErrorUnlessTheCommandLineAlreadyDid) {
  files_[user_] = "com1 = sim\nrigctld = 99999\n";
  const ParsedOptions bad = Parse({});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_TRUE(bad.err.starts_with("vorad: /cfg/vorad/vorad.conf, line 2: --rigctld: ")) << bad.err;
  EXPECT_EQ(Parse({"--help"}).exit_status, 0) << "help reads no file";
  EXPECT_EQ(Parse({"--bogus"}).err.substr(0, 34), "vorad: unrecognized option '--bogu");

  // The user's bad file goes first, so that the only thing left to fail is the system's file,
  // which exists but cannot be read.
  files_.erase(user_);
  errors_[kSystemConfig] = "Permission denied";
  const ParsedOptions unreadable = Parse({});
  EXPECT_EQ(unreadable.exit_status, 2);
  EXPECT_NE(unreadable.err.find("vorad: /etc/vorad/vorad.conf: Permission denied\n"), std::string::npos);
}

}  // namespace
}  // namespace host
