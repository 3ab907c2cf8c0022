// vorad: the console on a terminal, its COM ports on real devices.
//
// main() parses the host's options, opens a backend behind each COM port
// the console may use, starts the rigctld server when asked, and runs the
// modelled PC on the terminal until the console ends (console_run.h).
// Whatever way it ends (Quit, the no-port message, a fatal error, a
// signal) the terminal is given back; a message the console left on its
// last screen (the no-port message, an error report) is printed to the
// normal screen, the backends' notes go to standard error (and, after a
// start without a usable help file, where the examples are), and the exit
// status is the program's, or the signal's.
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/channel_files.h"
#include "console/features.h"
#include "host/files/directory_files.h"
#include "host/loop/clock.h"
#include "host/line/com_factory.h"
#include "host/rigctld/rigctld_server.h"
#include "host/state/rig_memory_keeper.h"
#include "host/terminal/terminal.h"
#include "host/vorad/config_file.h"
#include "host/vorad/com_ports.h"
#include "host/vorad/console_run.h"
#include "host/vorad/hub_run.h"
#include "host/vorad/options.h"
#include "host/vorad/station.h"
#include "pc/machine.h"

namespace {

// The screen needs UTF-8 for the PC's line-drawing characters. A process
// started with no locale at all gets the C one; give it C.UTF-8 instead.
void ChooseLocale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  if (current && (std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0))
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Where the operator can copy a working directory's files from: those
// installed beside this program (found from where it runs, so an install
// under any prefix names its own), else those of the source tree vorad was
// built from.
std::string WhereTheExamplesAre() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path installed =
      ec ? std::filesystem::path() : (program.parent_path() / VORAD_EXAMPLES_FROM_BINDIR).lexically_normal();
  if (!installed.empty() && std::filesystem::is_directory(installed, ec))
    return "the example files are in " + installed.string();
  if (std::filesystem::is_directory(VORAD_SOURCE_EXAMPLES, ec))
    return std::string("the example files are in ") + VORAD_SOURCE_EXAMPLES;
  std::string text = "the example files come with vorad's sources in examples/";
  if (!installed.empty()) text += ", and an install beside this program puts them in " + installed.string();
  return text;
}

void DieOfSignal(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  // A signal whose default is to be ignored: end with the shell's status.
  std::_Exit(128 + sig);
}

// The window title names the device the console drives and where other
// programs reach it, so both show whatever the terminal's size.
std::string WindowTitle(const host::Options& options, const host::RigctldServer* server) {
  const int port = host::ChosenPort(options);
  std::string title =
      "vorad: COM" + std::to_string(port + 1) + " " + options.com[static_cast<size_t>(port)];
  if (server) title += ", rigctld " + server->address();
  return title;
}

host::RunSetup SetUp(const host::Options& options, const host::Ports& ports, host::RigctldServer* server,
                     host::DirectoryFiles* files) {
  host::RunSetup setup;
  pc::MachineConfig& config = setup.machine;
  for (size_t i = 0; i < ports.lines.size(); ++i) {
    host::RigLine* line = ports.lines[i].get();
    setup.all_lines[i] = line;
    // A port that could not be opened has no UART behind it: the console
    // then shows its no-port message, and the reason follows on stderr.
    if (line && line->OpenError().empty()) {
      setup.lines[i] = line;
      config.com[i] = {.line = line, .rig_view = line};
    }
  }
  config.monochrome = options.monochrome;
  config.mouse = options.mouse;
  config.files = files;
  // Each console has a scratch file of its own: two in one directory never
  // meet in it, nor does a user's file of that name.
  config.private_names = {console::kDirFile};
  config.command_tail = options.command_tail;
  if (const char* comspec = std::getenv("COMSPEC")) config.environment["COMSPEC"] = comspec;
  if (options.cat_delay_ms) config.com_min_gap = static_cast<int64_t>(*options.cat_delay_ms) * host::kMs;
  setup.server = server;
  setup.trace = ports.trace.get();
  for (const auto& memory : ports.memories) setup.watchers.push_back(memory.get());
  setup.key_test = options.key_test;
  setup.title = WindowTitle(options, server);
  return setup;
}

void ReportEnd(const host::RunEnd& end, const host::Options& options, host::Ports& ports,
               const host::RigctldServer* server, const std::filesystem::path& cwd) {
  for (const std::string& row : end.last_screen) std::printf("%s\n", row.c_str());
  std::fflush(stdout);
  if (!end.failure.empty()) std::fprintf(stderr, "vorad: internal error: %s\n", end.failure.c_str());
  // The fatal report names the file, not the directory, nor where one can
  // be had.
  if (end.help_missing)
    std::fprintf(stderr, "vorad: the help file %s is not in %s; %s\n", console::kHelpFile, cwd.c_str(),
                 WhereTheExamplesAre().c_str());
  if (end.help_empty)
    std::fprintf(stderr, "vorad: the help file %s in %s is empty; %s\n", console::kHelpFile, cwd.c_str(),
                 WhereTheExamplesAre().c_str());
  host::WriteEndNotes(options, ports, server);
}

}  // namespace

int main(int argc, char** argv) {
  ChooseLocale();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* no_color = std::getenv("NO_COLOR");
  const host::ParsedOptions parsed =
      host::ParseWithConfig(args, no_color != nullptr && no_color[0] != '\0', std::getenv);
  if (parsed.exit_status) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return *parsed.exit_status;
  }
  const host::Options& options = parsed.options;
  // A network backend's peer may go away; a write must then fail, not kill.
  std::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    std::fprintf(stderr, "vorad: the current directory: %s\n", ec.message().c_str());
    return 1;
  }
  if (options.hub) {
    host::Ports ports;
    if (!host::OpenPorts(options, cwd, &ports)) return 1;
    std::unique_ptr<host::RigctldServer> server;
    if (!host::StartServer(options, ports, &server)) return 1;
    const int status = host::RunHub(options, ports, server.get());
    server.reset();  // before the lines its requests wait on
    return status;
  }
  // Refused before anything is opened: a start that cannot run must not
  // empty an earlier trace, nor take a port.
  std::string error;
  if (!host::Terminal::Usable(host::Terminal::Config{}, &error)) {
    std::fprintf(stderr, "vorad: %s\n", error.c_str());
    return 1;
  }

  host::Ports ports;
  if (!host::OpenPorts(options, cwd, &ports)) return 1;
  std::unique_ptr<host::RigctldServer> server;
  if (!host::StartServer(options, ports, &server)) return 1;
  host::DirectoryFiles files(cwd);
  const host::RunEnd end = host::RunOnTerminal(SetUp(options, ports, server.get(), &files));
  if (ports.trace) ports.trace->Finish(host::TraceFile::kFinishWait);
  if (!end.start_error.empty()) {
    std::fprintf(stderr, "vorad: %s\n", end.start_error.c_str());
    return 1;
  }
  ReportEnd(end, options, ports, server.get(), cwd);
  server.reset();  // before the lines its requests wait on
  ports.lines = {};
  if (end.signal) DieOfSignal(end.signal);
  return end.status;
}
