#include "host/vorad/options.h"

#include <algorithm>
#include <charconv>

#include "host/option_table.h"
#include "host/devices/device_names.h"
#include "host/rigctld/rigctld_server.h"
#include "rigsim/ft757_model.h"

namespace host {

namespace {

constexpr int kUsageError = 2;
constexpr int kMaxCatDelayMs = 10'000;  // and frame gap
constexpr size_t kHelpColumn = 29;

ParsedOptions Failure(ParsedOptions p, const std::string& message) {
  p.exit_status = kUsageError;
  p.err = "vorad: " + message + "\nTry 'vorad --help' for more information.\n";
  return p;
}

// --rig's words: "vfo-a,vfo-mode,split-off,lock-off,clar-off,channel-3".
// Empty when they make sense, else why not.
std::string ParseSwitches(const std::string& text, rigsim::SwitchStatement* out) {
  rigsim::SwitchStatement s;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string word = text.substr(start, comma - start);
    start = comma + 1;
    // Each switch once: "vfo-a,vfo-b" says nothing.
    auto set = [](auto& field, auto value) {
      if (field && *field != value) return false;
      field = value;
      return true;
    };
    bool ok = true;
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
  const std::string& value = *use.value;
  int ms = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (ec != std::errc() || end != value.data() + value.size() || ms < lowest || ms > highest)
    return "invalid " + use.name + " '" + value + "' (" + std::to_string(lowest) + " to " + std::to_string(highest) +
           " milliseconds)";
  *field = ms;
  return {};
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
       if (dev.empty()) return "option '" + use.name + "' needs a device";
       // Checked here, before any device is opened: a mistyped address would
       // otherwise be taken for a file path.
       if (NamesNetDevice(dev) && !ParseNetAddress(dev))
         return "invalid " + use.name + " '" + dev +
                "': a network device is tcp:HOST:PORT or rfc2217:HOST:PORT, PORT 1 to 65535 (for a file of that "
                "name: ./" + dev + ")";
       const auto port = static_cast<size_t>(use.number - 1);
       o.com[port] = dev;
       o.com_named[port] = true;
       return {};
     },
     .help = "the serial device behind COM1-COM4 (default\n"
             "/dev/ttyS0 ... /dev/ttyS3); DEV 'sim' is the\n"
             "built-in transceiver simulator"},
    {.name = "mono",
     .take = [](Options& o, const OptionUse&) -> std::string {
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
       const std::string listen_text = use.value.value_or("");
       if (use.value && listen_text.empty()) return "option '--rigctld=' needs [ADDR:]PORT";
       std::string error;
       if (!ParseListenAddress(listen_text, &error)) return "--rigctld: " + error;
       o.rigctld = listen_text;
       return {};
     },
     .help = "serve the rigctld protocol (Hamlib's NET rigctl,\n"
             "model 2) so other programs reach the rig; on\n"
             "127.0.0.1:4532 unless ADDR and PORT are given\n"
             "(PORT 0: any free port, said on standard error)"},
    {.name = "rigctld-vfo",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.rigctld_vfo = true;
       return {};
     },
     .help = "serve it in Hamlib's VFO mode (as 'rigctld --vfo',\n"
             "for 'rigctl --vfo'); implies --rigctld"},
    {.name = "rig",
     .value = OptionValue::Required,
     .value_name = "STATE,...",
     .missing = "requires the rig's state",
     .take = [](Options& o, const OptionUse& use) -> std::string {
       if (use.value->empty()) return "option '--rig' requires the rig's state";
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
             "three times ends it), instead of the console"},
    {.name = "help",
     .short_name = 'h',
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.help = true;
       return {};
     },
     .help = "show this help and exit"},
    {.name = "version",
     .take = [](Options& o, const OptionUse&) -> std::string {
       o.version = true;
       return {};
     },
     .help = "show the version and exit"},
};

}  // namespace

std::array<std::string, pc::kComPorts> DefaultComDevices() {
  std::array<std::string, pc::kComPorts> devices;
  for (size_t i = 0; i < devices.size(); ++i) devices[i] = "/dev/ttyS" + std::to_string(i);
  return devices;
}

std::string UsageText() {
  return "Usage: vorad [OPTION]... [/COM2 | /COM3 | /COM4]\n"
         "Control a Yaesu FT-757GX transceiver through its CAT port from a full-screen console.\n"
         "\n"
         "Options:\n" +
         OptionHelp(std::span<const Row>(kOptions), kHelpColumn) +
         "\n"
         "Other arguments are the console's own: /COM2, /COM3 or /COM4 selects the\n"
         "port (COM1 otherwise).\n"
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
         "Ctrl+C and Ctrl+Z are keys like any other; leave the console with Q.\n";
}

std::string VersionText() { return std::string("vorad ") + VORAD_VERSION + "\n"; }

ParsedOptions ParseOptions(const std::vector<std::string>& args, bool environment_no_color) {
  ParsedOptions p;
  p.options.monochrome = environment_no_color;
  std::vector<std::string> tail;
  bool host_options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    OptionUse use;
    const Row* row = host_options ? FindOption(std::span<const Row>(kOptions), arg, &use) : nullptr;
    if (!row && (!host_options || !arg.starts_with("--"))) {
      tail.push_back(arg);  // "-x" too: the console's, as the DOS program took it
      continue;
    }
    if (arg == "--") {
      host_options = false;
      continue;
    }
    if (!row) return Failure(std::move(p), "unrecognized option '" + arg + "'");
    switch (row->value) {
      case OptionValue::None:
        if (use.value) return Failure(std::move(p), "option '" + use.name + "' doesn't allow an argument");
        break;
      case OptionValue::Required:
        if (const std::string why = TakeNextValue(*row, args, &i, &use); !why.empty())
          return Failure(std::move(p), why);
        break;
      case OptionValue::AfterEquals:
        if (i + 1 < args.size()) use.next = &args[i + 1];
        break;
    }
    if (const std::string why = row->take(p.options, use); !why.empty()) return Failure(std::move(p), why);
  }
  if (p.options.rigctld_vfo && !p.options.rigctld) p.options.rigctld = "";
  for (size_t i = 0; i < tail.size(); ++i) {
    if (i) p.options.command_tail += ' ';
    p.options.command_tail += tail[i];
  }
  if (p.options.help) {
    p.out = UsageText();
    p.exit_status = 0;
  } else if (p.options.version) {
    p.out = VersionText();
    p.exit_status = 0;
  }
  return p;
}

}  // namespace host
