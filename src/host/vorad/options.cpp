#include "host/vorad/options.h"

#include <algorithm>
#include <charconv>

#include "host/ports/net_backend.h"
#include "host/rigctld/rigctld_server.h"
#include "rigsim/ft757_model.h"

namespace host {

namespace {

constexpr int kUsageError = 2;
constexpr int kMaxCatDelayMs = 10'000;  // and frame gap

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

}  // namespace

std::string UsageText() {
  return "Usage: vorad [OPTION]... [/COM2 | /COM3 | /COM4]\n"
         "Control a Yaesu FT-757GX transceiver through its CAT port from a full-screen console.\n"
         "\n"
         "Options:\n"
         "  --com1=DEV ... --com4=DEV  the serial device behind COM1-COM4 (default\n"
         "                             /dev/ttyS0 ... /dev/ttyS3); DEV 'sim' is the\n"
         "                             built-in transceiver simulator\n"
         "  --mono                     run as on a monochrome display (also when\n"
         "                             NO_COLOR is set)\n"
         "  --no-mouse                 run without a mouse driver\n"
         "  --trace=FILE               record in FILE the bytes sent to each port and\n"
         "                             what the rig made of them as they were timed\n"
         "  --cat-delay=MS             wait MS milliseconds after each byte sent\n"
         "  --frame-gap=MS             keep the line quiet MS milliseconds after each\n"
         "                             command (default 120, longer than the rig's\n"
         "                             block timeout; 0 sends commands back to back)\n"
         "  --block-timeout=MS         how long the rig waits before it drops an\n"
         "                             incomplete command (1 to 10000, default 100),\n"
         "                             for the simulator, the trace and the tracked rig\n"
         "  --rigctld[=[ADDR:]PORT]    serve the rigctld protocol (Hamlib's NET rigctl,\n"
         "                             model 2) so other programs reach the rig; on\n"
         "                             127.0.0.1:4532 unless ADDR and PORT are given\n"
         "                             (PORT 0: any free port, said on standard error)\n"
         "  --rigctld-vfo              serve it in Hamlib's VFO mode (as 'rigctld --vfo',\n"
         "                             for 'rigctl --vfo'); implies --rigctld\n"
         "  --rig=STATE,...            the rig's switches when vorad starts, which it\n"
         "                             cannot read from the rig: vfo-a or vfo-b,\n"
         "                             vfo-mode or memory-mode, channel-N, split-on or\n"
         "                             split-off, lock-on/-off, clar-on/-off; a switch\n"
         "                             not stated is unknown (with 'sim': the\n"
         "                             simulator starts so)\n"
         "  --key-test                 show the PC key code of each key typed (Esc\n"
         "                             three times ends it), instead of the console\n"
         "  --help                     show this help and exit\n"
         "  --version                  show the version and exit\n"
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
    if (!host_options || !arg.starts_with("--")) {
      tail.push_back(arg);
      continue;
    }
    if (arg == "--") {
      host_options = false;
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = arg.substr(eq + 1);
    // Options that take a value also take it as the next argument.
    auto take_value = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto no_value = [&]() { return !value.has_value(); };

    if (name.size() == 6 && name.starts_with("--com") && name[5] >= '1' && name[5] <= '4') {
      if (!take_value()) return Failure(std::move(p), "option '" + name + "' requires an argument");
      if (value->empty()) return Failure(std::move(p), "option '" + name + "' needs a device");
      // Checked here, before any device is opened: a mistyped address would
      // otherwise be taken for a file path.
      if (NamesNetDevice(*value) && !ParseNetAddress(*value))
        return Failure(std::move(p), "invalid " + name + " '" + *value +
                                         "': a network device is tcp:HOST:PORT or rfc2217:HOST:PORT, PORT 1 to "
                                         "65535 (for a file of that name: ./" + *value + ")");
      p.options.com[name[5] - '1'] = *value;
      p.options.com_named[name[5] - '1'] = true;
    } else if (name == "--trace") {
      if (!take_value() || value->empty()) return Failure(std::move(p), "option '--trace' requires a file name");
      p.options.trace_file = *value;
    } else if (name == "--cat-delay" || name == "--frame-gap" || name == "--block-timeout") {
      if (!take_value()) return Failure(std::move(p), "option '" + name + "' requires an argument");
      const bool block_timeout = name == "--block-timeout";
      const int lowest = block_timeout ? rigsim::kMinBlockTimeoutMs : 0;
      const int highest = block_timeout ? rigsim::kMaxBlockTimeoutMs : kMaxCatDelayMs;
      int ms = -1;
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), ms);
      if (ec != std::errc() || end != value->data() + value->size() || ms < lowest || ms > highest)
        return Failure(std::move(p), "invalid " + name + " '" + *value + "' (" + std::to_string(lowest) + " to " +
                                         std::to_string(highest) + " milliseconds)");
      (name == "--cat-delay"   ? p.options.cat_delay_ms
       : name == "--frame-gap" ? p.options.frame_gap_ms
                               : p.options.block_timeout_ms) = ms;
    } else if (name == "--rigctld") {
      // The value comes only after '=': an address written after a blank
      // would go to the console, which has no use for it, and the server
      // would listen on the default port instead.
      if (!value && i + 1 < args.size() && !args[i + 1].empty() && ParseListenAddress(args[i + 1], nullptr))
        return Failure(std::move(p), "option '--rigctld' takes its address after '=': --rigctld=" + args[i + 1]);
      const std::string listen_text = value.value_or("");
      if (value && listen_text.empty()) return Failure(std::move(p), "option '--rigctld=' needs [ADDR:]PORT");
      std::string error;
      const auto address = ParseListenAddress(listen_text, &error);
      if (!address) return Failure(std::move(p), "--rigctld: " + error);
      p.options.rigctld = listen_text;
    } else if (name == "--rigctld-vfo" && no_value()) {
      p.options.rigctld_vfo = true;
    } else if (name == "--rig") {
      if (!take_value() || value->empty()) return Failure(std::move(p), "option '--rig' requires the rig's state");
      if (const std::string why = ParseSwitches(*value, &p.options.rig_switches); !why.empty())
        return Failure(std::move(p), "--rig: invalid state " + why);
    } else if (name == "--mono" && no_value()) {
      p.options.monochrome = true;
    } else if (name == "--no-mouse" && no_value()) {
      p.options.mouse = false;
    } else if (name == "--key-test" && no_value()) {
      p.options.key_test = true;
    } else if (name == "--help" && no_value()) {
      p.options.help = true;
    } else if (name == "--version" && no_value()) {
      p.options.version = true;
    } else if (name == "--mono" || name == "--no-mouse" || name == "--key-test" || name == "--help" ||
               name == "--version" || name == "--rigctld-vfo") {
      return Failure(std::move(p), "option '" + name + "' doesn't allow an argument");
    } else {
      return Failure(std::move(p), "unrecognized option '" + arg + "'");
    }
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
