/*
 * Gives command lines to the parser and checks the options, the texts and the exit status it
 * returns. Parsing prints nothing and does not end the process: a result without an exit status
 * means the program goes on, 0 means it ends after help or version, and 2 is a usage error with
 * its message in `err`. Arguments that are not the host's are joined with blanks into the command
 * tail, which is the console's own command line. The last test passes the parsed options on to
 * decide which ports get a backend.
 */
#include "host/vorad/options.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/vorad/com_ports.h"

namespace {

using host::ParseOptions;

// Host options may stand before, between or after the console's arguments; what is left keeps its
// order, so /COM3 and extra become "/COM3 extra". Ports are counted from 0 here: --com3 fills
// com[2]. A port not given keeps its default device, and com_named tells a default from a device
// the operator named.
TEST(Options, HostOptionsAndTheDosCommandTail) {
  const auto p =
      ParseOptions({"--com3=/dev/ttyUSB0", "/COM3", "--mono", "extra", "--com1", "sim", "--no-mouse", "--forget"});
  ASSERT_FALSE(p.exit_status);
  EXPECT_EQ(p.options.com[2], "/dev/ttyUSB0");
  EXPECT_EQ(p.options.com[0], "sim");
  EXPECT_EQ(p.options.com[1], "/dev/ttyS1");
  EXPECT_TRUE(p.options.com_named[0]);
  EXPECT_FALSE(p.options.com_named[1]);
  EXPECT_TRUE(p.options.monochrome);
  EXPECT_FALSE(p.options.mouse);
  EXPECT_TRUE(p.options.forget);
  EXPECT_EQ(p.options.command_tail, "/COM3 extra");
}

TEST(Options, DefaultsAndNoColor) {
  const auto p = ParseOptions({});
  EXPECT_EQ(p.options.com[3], "/dev/ttyS3");
  EXPECT_FALSE(p.options.monochrome);
  EXPECT_TRUE(p.options.mouse);
  EXPECT_FALSE(p.options.forget);
  EXPECT_EQ(p.options.command_tail, "");
  // The second argument asks for monochrome from outside the command line, with the same effect as
  // --mono.
  EXPECT_TRUE(ParseOptions({}, true).options.monochrome);
}

// A value may follow '=' or be the next argument; both forms are read here.
TEST(Options, RigsimOptionsAreKept) {
  const auto p = ParseOptions({"--trace=out.txt", "--cat-delay", "15", "--frame-gap=120"});
  ASSERT_FALSE(p.exit_status);
  EXPECT_EQ(p.options.trace_file, "out.txt");
  EXPECT_EQ(p.options.cat_delay_ms, 15);
  EXPECT_EQ(p.options.frame_gap_ms, 120);
}

// The block timeout has the range vorad-rigsim takes, 1 to 10000: a rig
// that waits no time at all would read no block.
TEST(Options, BlockTimeoutFromOneToTenThousand) {
  EXPECT_EQ(ParseOptions({"--block-timeout=1"}).options.block_timeout_ms, 1);
  EXPECT_EQ(ParseOptions({"--block-timeout", "10000"}).options.block_timeout_ms, 10'000);
  // The values just outside the range: with 1 and 10000 accepted above, these fix both ends
  // exactly.
  for (const char* bad : {"--block-timeout=0", "--block-timeout=10001"}) {
    const auto p = ParseOptions({bad});
    EXPECT_EQ(p.exit_status, 2) << bad;
    EXPECT_NE(p.err.find("(1 to 10000 milliseconds)"), std::string::npos) << p.err;
  }
}

// Only the form of the address is checked while parsing, and no connection is tried. An IPv6 host
// stands in brackets, which keeps its colons apart from the one before the port: [::1]:7000 is
// host ::1, port 7000.
TEST(Options, NetworkDevicesAreCheckedBeforeAnythingOpens) {
  const auto good = ParseOptions({"--com1=rfc2217:[::1]:7000", "--com2", "tcp:radio.local:2000"});
  ASSERT_FALSE(good.exit_status) << good.err;
  EXPECT_EQ(good.options.com[0], "rfc2217:[::1]:7000");
  EXPECT_EQ(good.options.com[1], "tcp:radio.local:2000");
  // Still a path: it does not start as a network device does.
  EXPECT_FALSE(ParseOptions({"--com1=./tcp:nohost"}).exit_status);
  // In turn: no port, a port that is no number, no host, port 0, and a port of twenty digits,
  // which must be refused and not wrap round to some valid number.
  for (const char* bad : {"--com1=tcp:nohost", "--com1=rfc2217:127.0.0.1:notaport", "--com3=tcp::7000",
                          "--com1=tcp:host:0", "--com4=rfc2217:host:99999999999999999999"}) {
    const auto p = ParseOptions({bad});
    ASSERT_EQ(p.exit_status, 2) << bad;
    EXPECT_NE(p.err.find("tcp:HOST:PORT or rfc2217:HOST:PORT"), std::string::npos) << p.err;
  }
}

// --rigctld takes its value after '=' only; a port behind a blank is the
// operator's mistake, not an argument for the console.
TEST(Options, RigctldPortAfterABlankIsAMistake) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--rigctld", "47101"}, {"--rigctld", "0.0.0.0:47101"}}) {
    // The message repeats the value in the form that works, for example --rigctld=47101, so the
    // operator can copy it.
    const auto p = ParseOptions(args);
    ASSERT_EQ(p.exit_status, 2) << args[1];
    EXPECT_NE(p.err.find("--rigctld=" + args[1]), std::string::npos) << p.err;
  }
  // An argument that does not look like a port or an address still goes to the console, so
  // --rigctld before /COM2 is no mistake. After "--" even a bare number is the console's, as the
  // operator has said so.
  const auto console_arg = ParseOptions({"--rigctld", "/COM2"});
  ASSERT_FALSE(console_arg.exit_status) << console_arg.err;
  EXPECT_EQ(console_arg.options.rigctld, "");
  EXPECT_EQ(console_arg.options.command_tail, "/COM2");
  const auto after_double_dash = ParseOptions({"--rigctld", "--", "47101"});
  ASSERT_FALSE(after_double_dash.exit_status) << after_double_dash.err;
  EXPECT_EQ(after_double_dash.options.command_tail, "47101");
}

// A server other machines can reach does not start before the operator
// says who may connect; on loopback it needs no list.
TEST(Options, RigctldBeyondLoopbackNeedsAnAllowList) {
  struct {
    std::vector<std::string> args;
    bool starts;
  } cases[] = {
      {{"--rigctld"}, true},
      {{"--rigctld=4533"}, true},
      {{"--rigctld=[::1]:4533"}, true},
      {{"--rigctld=localhost:4533"}, true},
      {{"--rigctld=0.0.0.0:4533"}, false},
      {{"--rigctld=[::]:4533"}, false},
      {{"--rigctld=radio.local:4533"}, false},
      {{"--rigctld=0.0.0.0:4533", "--rigctld-allow=192.168.1.0/24,::1"}, true},
      {{"--rigctld-allow=any", "--rigctld=[::]:4533"}, true},
  };
  for (const auto& c : cases) {
    const auto p = ParseOptions(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (c.starts) {
      EXPECT_FALSE(p.exit_status) << p.err;
      continue;
    }
    ASSERT_EQ(p.exit_status, 2);
    EXPECT_NE(p.err.find("say who may connect with --rigctld-allow="), std::string::npos) << p.err;
  }
  // The list alone serves on the default address; a bad list is refused.
  const auto alone = ParseOptions({"--rigctld-allow=127.0.0.1"});
  EXPECT_EQ(alone.options.rigctld, "");
  EXPECT_EQ(alone.options.rigctld_allow, "127.0.0.1");
  // An IPv4 address has 32 bits, so a prefix of 40 cannot be meant; the message quotes the entry
  // at fault.
  const auto bad = ParseOptions({"--rigctld-allow=192.168.1.0/40"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("--rigctld-allow: '192.168.1.0/40' has a prefix longer than 32 bits"), std::string::npos)
      << bad.err;
}

TEST(Options, DoubleDashEndsHostOptions) {
  // After "--" even a well-formed host option is text for the console: --com2=x lands in the tail
  // and COM2 keeps its default device.
  const auto p = ParseOptions({"--mono", "--", "--com2=x", "/COM2"});
  ASSERT_FALSE(p.exit_status);
  EXPECT_EQ(p.options.command_tail, "--com2=x /COM2");
  EXPECT_EQ(p.options.com[1], "/dev/ttyS1");
}

TEST(Options, HelpAndVersionEndAtOnce) {
  const auto help = ParseOptions({"--help"});
  ASSERT_TRUE(help.exit_status);
  EXPECT_EQ(*help.exit_status, 0);
  // The help is searched for each name and phrase on its own, so its layout may change freely, but
  // an option or key that drops out of the text fails here.
  for (const char* name : {"--com1", "--com4", "--mono", "--no-mouse", "--trace", "--cat-delay", "--frame-gap", "--help",
                           "--version", "--forget"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  // The keys of every screen, and the way out of each: fine tuning leaves
  // by O and a scan by Enter, not by Esc.
  for (const char* keys : {"Page Down goes on", "Q quit", "Z X C V B down", "A down and ' up by 100 kHz",
                           "F types a new frequency, O back to the menu", "any key pauses",
                           "Space goes on, Up and Down step", "Enter keeps the channel and ends the scan",
                           "any key stops it", "Esc goes back", "Ctrl+C and Ctrl+Z are keys",
                           // What DEV may be, where the help text is read from, the exit status.
                           "'sim'", "tcp:HOST:PORT", "rfc2217:HOST:PORT", "FTHELP.TXT there", "Exit status:",
                           "  2   a usage error", "--rigctld-allow=NET,..."})
    EXPECT_NE(help.out.find(keys), std::string::npos) << keys;
  const auto version = ParseOptions({"--version"});
  EXPECT_EQ(*version.exit_status, 0);
  // rfind with position 0 looks only at the start of the text, so this is a test for the prefix.
  EXPECT_EQ(version.out.rfind("vorad ", 0), 0u);
}

// The hub serves other programs: it implies the server, on the default
// address unless one is given.
TEST(Options, TheHubImpliesTheServer) {
  EXPECT_EQ(ParseOptions({"--hub"}).options.rigctld, "");
  EXPECT_EQ(ParseOptions({"--hub", "--rigctld=0.0.0.0:4533"}).options.rigctld, "0.0.0.0:4533");
  EXPECT_FALSE(ParseOptions({}).options.hub);
}

// Besides an unknown option, these cover a value left out, an empty one, one that is no number or
// out of range, a value given to a switch, and two options that exclude each other. The message is
// matched in part; the hint must follow it, and nothing may go to `out`, where a script would take
// it for a result.
TEST(Options, MistakesEndWithStatus2AndAHint) {
  struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--colour"}, "unrecognized option '--colour'"},
      {{"--com5=/dev/x"}, "unrecognized option"},
      {{"--com2"}, "requires an argument"},
      {{"--com2="}, "needs a device"},
      {{"--cat-delay=fast"}, "invalid --cat-delay"},
      {{"--cat-delay=-3"}, "invalid --cat-delay"},
      {{"--frame-gap=10001"}, "invalid --frame-gap"},
      {{"--mono=yes"}, "doesn't allow an argument"},
      {{"--hub", "--key-test"}, "--hub runs without a terminal: no --key-test"},
      {{"--config"}, "option '--config' requires a file name"},
  };
  for (const auto& c : cases) {
    const auto p = ParseOptions(c.args);
    ASSERT_TRUE(p.exit_status) << c.args[0];
    EXPECT_EQ(*p.exit_status, 2) << c.args[0];
    EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("Try 'vorad --help'"), std::string::npos);
    EXPECT_TRUE(p.out.empty());
  }
}

// A value taken from the next argument may not look like an option: there
// the operator left the value out. After '=' it is taken as written. "-h"
// is --help; other single-dash arguments stay the console's.
TEST(Options, AValueThatLooksLikeAnOptionAndTheShortHelp) {
  // A single "-" is accepted as a value, since it names no option. "-h" counts only as a whole
  // argument before "--": "-hx" is not split into letters and goes to the console. Arguments read
  // before "-h" are kept, which is why "-x" is still in the tail when the help ends the run.
  struct {
    std::vector<std::string> args;
    std::optional<int> exit_status;
    std::string says;  // in what is printed
    std::string trace_file;
    std::string com1;
    std::string tail;
  } cases[] = {
      {{"--trace", "--com1=sim"}, 2, "option '--trace' requires a file name, not '--com1=sim'", "", "/dev/ttyS0", ""},
      {{"--com1", "--mono"}, 2, "option '--com1' requires an argument, not '--mono'", "", "/dev/ttyS0", ""},
      {{"--cat-delay", "-3"}, 2, "option '--cat-delay' requires an argument, not '-3'", "", "/dev/ttyS0", ""},
      {{"--trace=--odd.trace", "--com1=-x"}, std::nullopt, "", "--odd.trace", "-x", ""},
      {{"--trace", "-", "--com1", "sim"}, std::nullopt, "", "-", "sim", ""},
      {{"-h"}, 0, "Usage: vorad", "", "/dev/ttyS0", ""},
      {{"-x", "-h"}, 0, "  -h, --help", "", "/dev/ttyS0", "-x"},
      {{"--", "-h"}, std::nullopt, "", "", "/dev/ttyS0", "-h"},
      {{"-hx", "/COM2"}, std::nullopt, "", "", "/dev/ttyS0", "-hx /COM2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto p = ParseOptions(c.args);
    EXPECT_EQ(p.exit_status, c.exit_status) << p.err;
    // Help is returned in `out` and mistakes in `err`; searching both together lets one column
    // serve either kind.
    EXPECT_NE((p.out + p.err).find(c.says), std::string::npos) << p.out << p.err;
    // After a usage error the options are not compared, as the run does not use them.
    if (p.exit_status == 2) continue;
    EXPECT_EQ(p.options.trace_file, c.trace_file);
    EXPECT_EQ(p.options.com[0], c.com1);
    EXPECT_EQ(p.options.command_tail, c.tail);
  }
}

// A port gets a backend if the console will use it or the operator named its device. The console's
// port is COM1 unless its arguments choose another, in either case of letters; with several, the
// last valid one counts, so /COM2 /COM4 wants COM4 alone, while /COM1 /COM5 stays with COM1.
// Naming --com2=sim adds COM2 and leaves COM1 wanted.
TEST(Options, OnlyThePortsInUseGetABackend) {
  struct {
    std::vector<std::string> args;
    std::array<bool, 4> wanted;
  } cases[] = {
      {{}, {true, false, false, false}},
      {{"/com3"}, {false, false, true, false}},
      {{"/COM2", "/COM4"}, {false, false, false, true}},
      {{"--com2=sim"}, {true, true, false, false}},
      {{"/COM1", "/COM5"}, {true, false, false, false}},
  };
  for (const auto& c : cases) {
    const auto p = ParseOptions(c.args);
    // The index is the port's number less one, in PortWanted as in `wanted`. All four are checked,
    // so a port opened without need fails as well as one left out.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host::PortWanted(i, p.options), c.wanted[i]) << i;
  }
}

}  // namespace
