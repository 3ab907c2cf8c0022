/*
 * Turns vorad's arguments and config file keys into an Options record and produces its help,
 * version, completion and usage error texts. Each row of kOptions says how its option takes a
 * value and has a `take` function that checks the value, stores it in Options and returns an empty
 * string or the complaint. ParseOptions looks each argument up with FindOption, fetches a value as
 * the row demands, calls `take`, and after the loop settles what depends on several options
 * together. KeyValue and TakeKey run the same rows for config keys; the Options they fill can be
 * the starting state of ParseOptions.
 */
#include "host/vorad/options.h"

#include <algorithm>
#include <charconv>

#include "host/option_table.h"
#include "host/devices/device_names.h"
#include "host/rigctld/peer_allow.h"
#include "host/vorad/completion.h"
#include "host/rigctld/rigctld_server.h"
#include "rigsim/ft757_model.h"

namespace host {

namespace {

// The same number stands in kUsageErrorStatus in the header and in the exit status list of
// UsageText; all three have to agree.
constexpr int kUsageError = 2;
constexpr int kMaxCatDelayMs = 10'000;  // and frame gap
constexpr size_t kHelpColumn = 29;

// Takes `p` by value, so the options read before the error stay in the result. `out` is still
// empty here, because ParseOptions fills it only after its last check.
ParsedOptions Failure(ParsedOptions p, const std::string& message) {
  p.exit_status = kUsageError;
  p.err = UsageErrorText(message);
  return p;
}

// --rig's words: "vfo-a,vfo-mode,split-off,lock-off,clar-off,channel-3".
// Empty when they make sense, else why not.
std::string ParseSwitches(const std::string& text, rigsim::SwitchStatement* out) {
  // Collected in a local copy and written to `*out` only at the end, so a bad word leaves the
  // caller's statement as it was.
  rigsim::SwitchStatement s;
  size_t start = 0;
  // `<=` lets the loop see an empty last word: in "vfo-a," the comma is at 5, start becomes 6,
  // which equals the size, and the empty word is refused below. Without a further comma find()
  // gives npos, which min() cuts to the text's size; start then passes the size and the loop ends.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string word = text.substr(start, comma - start);
    start = comma + 1;
    // Each switch once: "vfo-a,vfo-b" says nothing.
    auto set = [](auto& field, auto value) {
      // The field is an optional, so testing it asks whether the switch was stated, not whether it
      // is on. Repeating a word is accepted ("lock-on,lock-on"); "channel-3,channel-4" is refused.
      if (field && *field != value) return false;
      field = value;
      return true;
    };
    bool ok = true;
    // Opposite words write the same field, which is how `set` notices a contradiction. The channel
    // test wants exactly nine characters, the eight of "channel-" and one digit, so "channel-10"
    // ends in the error for unknown words.
    if (word == "vfo-a" || word == "vfo-b")
      ok = set(s.active, word == "vfo-a" ? rigsim::Vfo::A : rigsim::Vfo::B);
    else if (word == "vfo-mode" || word == "memory-mode")
      ok = set(s.mode, word == "vfo-mode" ? rigsim::Mode::Vfo : rigsim::Mode::Memory);
    else if (word == "split-on" || word == "split-off")
      ok = set(s.split, word == "split-on");
    else if (word == "lock-on" || word == "lock-off")
      ok = set(s.lock, word == "lock-on");
    else if (word == "clar-on" || word == "clar-off")
      ok = set(s.clarifier, word == "clar-on");
    else if (word.size() == 9 && word.starts_with("channel-") && word[8] >= '0' && word[8] <= '9')
      ok = set(s.channel, word[8] - '0');
    else
      return "'" + word +
             "' (vfo-a or vfo-b, vfo-mode or memory-mode, split-, lock-, clar-on or -off, channel-0 to "
             "channel-9)";
    if (!ok) return "'" + word + "' contradicts what came before it";
  }
  *out = s;
  return {};
}

// --cat-delay, --frame-gap, --block-timeout: whole milliseconds in a range.
std::string TakeMilliseconds(const OptionUse& use, int lowest, int highest, std::optional<int>* field) {
  // The value must be present. The rows that come here are all Required: TakeKey refuses them
  // without a value, and ParseOptions calls TakeNextValue before `take`.
  const std::string& value = *use.value;
  int ms = -1;
  // from_chars skips no blanks and stops at the first character that is not part of the number, so
  // the end has to be compared too: "100ms" yields 100 but stops at the 'm' and is refused. An
  // empty text or a number too large for int sets ec, and "-5" parses but falls below the lowest
  // value allowed.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (ec != std::errc() || end != value.data() + value.size() || ms < lowest || ms > highest)
    return "invalid " + use.name + " '" + value + "' (" + std::to_string(lowest) + " to " + std::to_string(highest) +
           " milliseconds)";
  *field = ms;
  return {};
}

// A server that other machines can reach says who may connect: without
// --rigctld-allow it listens on loopback only.
std::string CheckRigctldReach(const Options& o) {
  // Nothing to check without a server, or when the operator has named the networks, "any"
  // included.
  if (!o.rigctld || o.rigctld_allow) return {};
  // The row's `take` has already parsed a given address and reported its errors, so no message is
  // asked for here, and an address that doesn't parse is let through without a complaint.
  const auto address = ParseListenAddress(*o.rigctld, nullptr);
  if (!address || ListensOnLoopbackOnly(address->host)) return {};
  return "--rigctld=" + *o.rigctld +
         " can be reached from beyond this machine: say who may connect with --rigctld-allow=NETWORK,... "
         "(such as 192.168.1.0/24,127.0.0.1) or --rigctld-allow=any";
}

using Row = OptionRow<Options>;

// Every option, in the order --help lists them.
constexpr Row kOptions[] = {
    {.name = "com",
     .value = OptionValue::Required,
     .value_name = "DEV",
     .numbered = pc::kComPorts,
     .take = [](Options& o, const OptionUse& use) -> std::string {
       const std::string& dev = *use.value;
       // "--com2=" arrives here with an empty value. use.name carries the port's number, so the
       // messages name the option as it was typed.
       if (dev.empty()) return "option '" + use.name + "' needs a device";
       // Checked here, before any device is opened: a mistyped address would
       // otherwise be taken for a file path.
       if (NamesNetDevice(dev) && !ParseNetAddress(dev))
         return "invalid " + use.name + " '" + dev +
                "': a network device is tcp:HOST:PORT or rfc2217:HOST:PORT, PORT 1 to 65535 (for a file of that "
                "name: ./" + dev + ")";
       // Ports count from 1 on the command line and from 0 in the arrays: --com3 fills element 2.
       // The index relies on FindOption giving a number from 1 to kComPorts.
       const auto port = static_cast<size_t>(use.number - 1);
       o.com[port] = dev;
       // `com` starts out filled with the default devices, so its text alone can't tell a named
       // /dev/ttyS0 from the default; this flag does.
       o.com_named[port] = true;
       return {};
     },
     .help = "the device behind COM1-COM4 (default\n"
             "/dev/ttyS0 ... /dev/ttyS3): a serial device's\n"
             "path; 'sim', the built-in transceiver simulator;\n"
             "tcp:HOST:PORT, a serial port served over TCP (as\n"
             "by ser2net); or rfc2217:HOST:PORT, the same with\n"
             "the line settings passed on (RFC 2217)"},
    {.name = "mono",
     .take = [](Options& o, const OptionUse&) -> std::string {
       // No option sets this back to false, so a display made monochrome by NO_COLOR or by a
       // config file stays so whatever the command line says.
       o.monochrome = true;
       return {};
     },
     .help = "run as on a monochrome display (also when\n"
             "NO_COLOR is set)"},
    {.name = "no-mouse",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.mouse = false;
       return {};
     },
     .help = "run without a mouse driver"},
    {.name = "trace",
     .value = OptionValue::Required,
     .value_name = "FILE",
     .missing = "requires a file name",
     .take = [](Options& o, const OptionUse& use) -> std::string {
       // An empty trace_file means no trace, so "--trace=" would otherwise be accepted and record
       // nothing.
       if (use.value->empty()) return "option '--trace' requires a file name";
       o.trace_file = *use.value;
       return {};
     },
     .help = "record in FILE the bytes sent to each port and\n"
             "what the rig made of them as they were timed"},
    {.name = "cat-delay",
     .value = OptionValue::Required,
     .value_name = "MS",
     .take = [](Options& o, const OptionUse& use) {
       return TakeMilliseconds(use, 0, kMaxCatDelayMs, &o.cat_delay_ms);
     },
     .help = "wait MS milliseconds after each byte sent"},
    {.name = "frame-gap",
     .value = OptionValue::Required,
     .value_name = "MS",
     .take = [](Options& o, const OptionUse& use) {
       // Zero is a setting of its own, kept apart from an unset field by the optional: unset
       // leaves the gap to be worked out from the block timeout, zero asks for none.
       return TakeMilliseconds(use, 0, kMaxCatDelayMs, &o.frame_gap_ms);
     },
     .help = "keep the line quiet MS milliseconds after each\n"
             "command (default: the block timeout and a fifth\n"
             "more, 120 with its default of 100; 0 sends\n"
             "commands back to back)"},
    {.name = "block-timeout",
     .value = OptionValue::Required,
     .value_name = "MS",
     .take = [](Options& o, const OptionUse& use) {
       // The limits come from the rig model, while the help below spells out 1 to 10000 and the
       // default of 100 by hand; change them together.
       return TakeMilliseconds(use, rigsim::kMinBlockTimeoutMs, rigsim::kMaxBlockTimeoutMs, &o.block_timeout_ms);
     },
     .help = "how long the rig waits before it drops an\n"
             "incomplete command (1 to 10000, default 100),\n"
             "for the simulator, the trace and the tracked rig"},
    {.name = "rigctld",
     .value = OptionValue::AfterEquals,
     .value_name = "[ADDR:]PORT",
     .take = [](Options& o, const OptionUse& use) -> std::string {
       // The value comes only after '=': an address written after a blank
       // would go to the console, which has no use for it, and the server
       // would listen on the default port instead.
       if (!use.value && use.next && !use.next->empty() && ParseListenAddress(*use.next, nullptr))
         return "option '--rigctld' takes its address after '=': --rigctld=" + *use.next;
       // A bare --rigctld and "--rigctld=" both give an empty text here. Only use.value tells them
       // apart: the first asks for the default address, the second is an error.
       const std::string listen_text = use.value.value_or("");
       if (use.value && listen_text.empty()) return "option '--rigctld=' needs [ADDR:]PORT";
       std::string error;
       if (!ParseListenAddress(listen_text, &error)) return "--rigctld: " + error;
       // Keeps the text, not the parsed address; CheckRigctldReach parses it again once all
       // options are known.
       o.rigctld = listen_text;
       return {};
     },
     .help = "serve the rigctld protocol (Hamlib's NET rigctl,\n"
             "model 2) so other programs reach the rig; on\n"
             "127.0.0.1:4532 unless ADDR and PORT are given\n"
             "(PORT 0: any free port, said on standard error)"},
    {.name = "rigctld-allow",
     .value = OptionValue::Required,
     .value_name = "NET,...",
     .missing = "requires the networks allowed (or any)",
     .take = [](Options& o, const OptionUse& use) -> std::string {
       std::string error;
       // Parsed only to find mistakes early; the text itself is stored. The server this option
       // implies is switched on by ParseOptions after the loop, so TakeKey alone leaves `rigctld`
       // unset.
       if (!PeerAllow::Parse(*use.value, &error)) return "--rigctld-allow: " + error;
       o.rigctld_allow = *use.value;
       return {};
     },
     .help = "let only these networks connect to it (ADDR or\n"
             "ADDR/PREFIX, IPv4 or IPv6, loopback too only if\n"
             "named), or 'any'; needed to listen on an address\n"
             "other than loopback; implies --rigctld"},
    {.name = "rigctld-vfo",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.rigctld_vfo = true;
       return {};
     },
     .help = "programs start in Hamlib's VFO mode (as with\n"
             "'rigctld --vfo', for 'rigctl --vfo'); each may\n"
             "change its own with \\set_vfo_opt; implies --rigctld"},
    {.name = "hub",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.hub = true;
       return {};
     },
     .help = "run without the console and without a terminal,\n"
             "as the station's hub: the line to the rig and the\n"
             "rigctld server (implied) until SIGTERM or SIGINT,\n"
             "with a note on standard error for each change"},
    {.name = "rig",
     .value = OptionValue::Required,
     .value_name = "STATE,...",
     .missing = "requires the rig's state",
     .take = [](Options& o, const OptionUse& use) -> std::string {
       // ParseSwitches would refuse an empty text too, but with a complaint about the word ''.
       if (use.value->empty()) return "option '--rig' requires the rig's state";
       // Each --rig replaces the whole statement, since ParseSwitches starts from a blank one:
       // after "--rig=lock-on --rig=split-off" only the split is stated. A --rig on the command
       // line likewise drops all that a config file's `rig` said.
       if (const std::string why = ParseSwitches(*use.value, &o.rig_switches); !why.empty())
         return "--rig: invalid state " + why;
       return {};
     },
     .help = "the rig's switches when vorad starts, which it\n"
             "cannot read from the rig: vfo-a or vfo-b,\n"
             "vfo-mode or memory-mode, channel-N, split-on or\n"
             "split-off, lock-on/-off, clar-on/-off; a switch\n"
             "not stated is unknown (with 'sim': the\n"
             "simulator starts so)"},
    {.name = "forget",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.forget = true;
       return {};
     },
     .help = "start without what vorad remembers of each rig\n"
             "from earlier runs (in $XDG_STATE_HOME/vorad/);\n"
             "what this run sends is remembered as usual"},
    {.name = "key-test",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.key_test = true;
       return {};
     },
     .help = "show the PC key code of each key typed (Esc\n"
             "three times ends it), instead of the console",
     .command_line_only = true},
    {.name = "config",
     .value = OptionValue::Required,
     .value_name = "FILE",
     .missing = "requires a file name",
     .take = [](Options& o, const OptionUse& use) -> std::string {
       if (use.value->empty()) return "option '--config' requires a file name";
       // Only the name is noted. ParseOptions opens no file; what config files say reaches it
       // through `start`.
       o.config_file = *use.value;
       return {};
     },
     .help = "read the options from FILE alone, not from\n"
             "~/.config/vorad/vorad.conf and /etc/vorad/vorad.conf",
     .command_line_only = true},
    {.name = "show-config",
     .take = [](Options& o, const OptionUse&) -> std::string {
       // Unlike --help, this sets no exit status in ParseOptions; showing the options and ending
       // is left to the caller.
       o.show_config = true;
       return {};
     },
     .help = "show the options in force, where each came from,\n"
             "and the config files read, and exit",
     .command_line_only = true},
    {.name = "help",
     .short_name = 'h',
     .take = [](Options& o, const OptionUse&) -> std::string {
       // Only a flag, acted on after the whole command line has been read, so "--help --bogus" is
       // still a usage error with status 2.
       o.help = true;
       return {};
     },
     .help = "show this help and exit",
     .command_line_only = true},
    {.name = "version",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.version = true;
       return {};
     },
     .help = "show the version and exit",
     .command_line_only = true},
    {.name = "bash-completion",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.bash_completion = true;
       return {};
     },
     .help = "print the bash completion script and exit",
     .hidden = true,
     .command_line_only = true},
};

// What the value of an option may be, for its completion.
CompletedOption Completed(const Row& row, std::string name) {
  // An AfterEquals option counts as taking a value here; CompletionScript adds a second entry for
  // its bare form.
  CompletedOption c{.name = std::move(name), .takes_value = row.value != OptionValue::None};
  // Compares the row's name, not `name`, which for the ports is already "--com1" and so on.
  if (row.name == "com") c.device = true;
  if (row.name == "trace") c.file = true;
  if (row.name == "rigctld-allow") c.words = {"any"};
  if (row.name == "rig") {
    c.list = true;
    // These words repeat by hand what ParseSwitches accepts; a switch added there has to be added
    // here to be completed.
    c.words = {"vfo-a", "vfo-b", "vfo-mode", "memory-mode", "split-on", "split-off",
               "lock-on", "lock-off", "clar-on", "clar-off"};
    for (char digit = '0'; digit <= '9'; ++digit) c.words.push_back(std::string("channel-") + digit);
  }
  return c;
}

}  // namespace

std::array<std::string, pc::kComPorts> DefaultComDevices() {
  std::array<std::string, pc::kComPorts> devices;
  for (size_t i = 0; i < devices.size(); ++i) devices[i] = "/dev/ttyS" + std::to_string(i);
  return devices;
}

// Only the option list is generated from the table. The keys, the console's arguments and the exit
// statuses are plain text and have to be kept in step with the program by hand.
std::string UsageText() {
  return "Usage: vorad [OPTION]... [/COM2 | /COM3 | /COM4]\n"
         "Control a Yaesu FT-757GX transceiver through its CAT port from a full-screen\n"
         "console.\n"
         "\n"
         "Options:\n" +
         OptionHelp(std::span<const Row>(kOptions), kHelpColumn) +
         "\n"
         "Other arguments are the console's own: /COM2, /COM3 or /COM4 selects the\n"
         "port (COM1 otherwise).\n"
         "\n"
         "The console works in the current directory: it reads its help text from\n"
         "FTHELP.TXT there (and cannot start without it), channel files from *.MEM\n"
         "and scan lists from Y757*.*.\n"
         "\n"
         "Keys:\n"
         "  instruction screen  Page Down goes on (it goes by itself after 15 s)\n"
         "  menu                Up, Down, Home, End move the bar, Enter chooses; an\n"
         "                      item's first character chooses it at once: 1-9, 0, A\n"
         "                      the rig's front-panel functions, 8 frequency, S scan\n"
         "                      a frequency list, ] load memories from a channel\n"
         "                      file, [ step through the memories, H help, Q quit\n"
         "  frequency entry     digits and the point; Enter or Esc sends it\n"
         "  fine tuning         Z X C V B down and / . , M N up by 10, 5, 1, 0.1,\n"
         "                      0.01 kHz; A down and ' up by 100 kHz; Down and Up\n"
         "                      by 100 Hz; F types a new frequency, O back to the menu\n"
         "  scan                any key pauses; then Space goes on, Up and Down step\n"
         "                      a channel, Enter keeps the channel and ends the scan\n"
         "  memory stepping     any key stops it\n"
         "  file lists, help    arrows, PgUp, PgDn, Home, End; Enter picks (or leaves\n"
         "                      the help), Esc goes back\n"
         "Ctrl+C and Ctrl+Z are keys like any other; leave the console with Q.\n"
         "\n"
         "Exit status:\n"
         "  0   after Q, after the message that the port cannot be opened, and after\n"
         "      --help or --version\n"
         "  1   after an error report (such as no FTHELP.TXT), or when vorad cannot\n"
         "      start (no terminal, a trace or a rigctld address it cannot have)\n"
         "  2   a usage error in the options\n"
         "  70  an internal error\n"
         "Ended by a signal, vorad ends with that signal once the terminal is restored.\n";
}

// Walks the table in order, leaving out hidden rows. A numbered row becomes one entry per port,
// --com1 to --com4, without a plain --com.
std::string CompletionScript() {
  std::vector<CompletedOption> options;
  for (const Row& row : kOptions) {
    if (row.hidden) continue;
    const std::string name = "--" + std::string(row.name);
    if (row.numbered)
      for (int n = 1; n <= row.numbered; ++n) options.push_back(Completed(row, name + std::to_string(n)));
    else
      options.push_back(Completed(row, name));
    // --rigctld stands alone as well as with its address.
    if (row.value == OptionValue::AfterEquals) options.push_back({.name = name, .takes_value = false});
  }
  return BashCompletionScript(options, {"/COM2", "/COM3", "/COM4"});
}

std::string VersionText() { return std::string("vorad ") + VORAD_VERSION + "\n"; }

// `message` comes without the program's name and without a final newline; both are added here.
std::string UsageErrorText(const std::string& message) {
  return "vorad: " + message + "\nTry 'vorad --help' for more information.\n";
}

std::optional<OptionValue> KeyValue(const std::string& key) {
  OptionUse use;
  const Row* row = FindOption(std::span<const Row>(kOptions), "--" + key, &use);
  // The key is looked up as "--" + key, so two kinds of text need refusing by hand: an empty key
  // would be the lone "--", and "com1=x" would read as an option with its value attached.
  if (!row || row->command_line_only || key.empty() || key.find('=') != std::string::npos) return std::nullopt;
  return row->value;
}

// Every `take` checks before it stores, so a complaint leaves `options` unchanged.
std::string TakeKey(Options& options, const std::string& key, const std::optional<std::string>& value) {
  OptionUse use;
  const Row* row = FindOption(std::span<const Row>(kOptions), "--" + key, &use);
  if (!row || row->command_line_only) return "unknown key '" + key + "'";
  // The value comes from the caller, replacing whatever the lookup left there. use.next is not
  // set, so the --rigctld row's test of the following argument doesn't apply to config files.
  use.value = value;
  // An AfterEquals key passes both tests, with a value or without, and leaves the decision to its
  // `take`.
  if (row->value == OptionValue::None && value) return "'" + key + "' takes no value: write the key alone";
  if (row->value == OptionValue::Required && !value) return "'" + key + "' needs a value: " + key + " = " +
                                                            std::string(row->value_name);
  return row->take(options, use);
}

std::vector<std::string> ConfigKeys() {
  std::vector<std::string> keys;
  for (const Row& row : kOptions) {
    if (row.command_line_only) continue;
    // A numbered row gives only its numbered keys: "com1" to "com4", never "com". For the other
    // rows `numbered` is 0 and the loop below does nothing.
    if (!row.numbered) keys.emplace_back(row.name);
    for (int n = 1; n <= row.numbered; ++n) keys.push_back(std::string(row.name) + std::to_string(n));
  }
  return keys;
}

// NO_COLOR enters as the starting value of `monochrome`. The other overload knows nothing of the
// environment, so its caller has to put that into `start`.
ParsedOptions ParseOptions(const std::vector<std::string>& args, bool environment_no_color) {
  Options start;
  start.monochrome = environment_no_color;
  return ParseOptions(args, std::move(start));
}

// Later arguments overwrite earlier ones and `start`; the first error ends the parse.
ParsedOptions ParseOptions(const std::vector<std::string>& args, Options start) {
  ParsedOptions p;
  p.options = std::move(start);
  std::vector<std::string> tail;
  bool host_options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    OptionUse use;
    const Row* row = host_options ? FindOption(std::span<const Row>(kOptions), arg, &use) : nullptr;
    // Once a lone "--" has been seen no lookup is made, and everything goes to the tail, even
    // "--trace" or a second "--".
    if (!row && (!host_options || !arg.starts_with("--"))) {
      tail.push_back(arg);  // "-x" too: the console's, as the DOS program took it
      continue;
    }
    // Has to come before the test for an unknown option, which would otherwise refuse the "--"
    // itself.
    if (arg == "--") {
      host_options = false;
      continue;
    }
    if (!row) return Failure(std::move(p), "unrecognized option '" + arg + "'");
    switch (row->value) {
      case OptionValue::None:
        // Catches a value attached to a plain switch, as in "--mono=yes".
        if (use.value) return Failure(std::move(p), "option '" + use.name + "' doesn't allow an argument");
        break;
      case OptionValue::Required:
        // Gets the address of `i` so that it can take the next argument as the value and move the
        // loop past it; otherwise that argument would be read again as one of its own.
        if (const std::string why = TakeNextValue(*row, args, &i, &use); !why.empty())
          return Failure(std::move(p), why);
        break;
      case OptionValue::AfterEquals:
        // Only a look ahead: `i` stays, and the next argument gets its own turn in the loop.
        if (i + 1 < args.size()) use.next = &args[i + 1];
        break;
    }
    if (const std::string why = row->take(p.options, use); !why.empty()) return Failure(std::move(p), why);
    // Notes the option under its config key: "--com2" loses two characters and becomes "com2", a
    // name with a single dash loses one. An option given twice is listed twice, though only its
    // last value is in force. Options that config files can't hold are left out.
    if (!row->command_line_only) p.given.push_back({use.name.substr(use.name.starts_with("--") ? 2 : 1), use.value,
                                                    "the command line"});
  }
  // These checks wait until the loop is done because the options may come in any order, and some
  // from `start`: a `hub` in a config file also rules out --key-test.
  if (p.options.hub && p.options.key_test) return Failure(std::move(p), "--hub runs without a terminal: no --key-test");
  // Fills in the default address only where none was given, so "--hub --rigctld=4533" keeps its
  // port.
  if ((p.options.rigctld_vfo || p.options.rigctld_allow || p.options.hub) && !p.options.rigctld) p.options.rigctld = "";
  if (const std::string why = CheckRigctldReach(p.options); !why.empty()) return Failure(std::move(p), why);
  for (size_t i = 0; i < tail.size(); ++i) {
    if (i) p.options.command_tail += ' ';
    p.options.command_tail += tail[i];
  }
  // With several of these given, the first in this order wins: completion, help, version. With
  // none of them exit_status stays unset, which tells the caller to go on.
  if (p.options.bash_completion) {
    p.out = CompletionScript();
    p.exit_status = 0;
  } else if (p.options.help) {
    p.out = UsageText();
    p.exit_status = 0;
  } else if (p.options.version) {
    p.out = VersionText();
    p.exit_status = 0;
  }
  return p;
}

}  // namespace host
