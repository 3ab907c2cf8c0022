// vorad: the console on a terminal, its COM ports on real devices.
//
// main() parses the host's options, puts a backend behind each COM port
// the console may use, builds the modelled PC in the current directory,
// takes the terminal and runs the console until it ends. Whatever way it
// ends (Quit, the no-port message, a fatal error, a signal) the terminal is
// given back, what the console last left on its screen is printed to the
// normal screen, the backends' notes go to standard error (and, after a
// start without the help file, where it was looked for and where the
// example files are), and the exit status is the program's, or the
// signal's.
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/channel_files.h"
#include "console/console_state.h"
#include "console/features.h"
#include "host/files/directory_files.h"
#include "host/ports/com_factory.h"
#include "host/rigctld/rigctld_server.h"
#include "host/terminal/key_test.h"
#include "host/vorad/com_ports.h"
#include "host/vorad/options.h"
#include "host/terminal/terminal_host.h"
#include "host/terminal/terminal_screen.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr int kInternalErrorStatus = 70;  // EX_SOFTWARE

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

}  // namespace

int main(int argc, char** argv) {
  ChooseLocale();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* no_color = std::getenv("NO_COLOR");
  const host::ParsedOptions parsed = host::ParseOptions(args, no_color != nullptr && no_color[0] != '\0');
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

  // The backends, opened before the terminal is taken so that a slow open
  // does not sit behind a blank screen.
  std::shared_ptr<host::TraceFile> trace;
  if (!options.trace_file.empty()) {
    std::string error;
    trace = host::TraceFile::Open(options.trace_file, host::MonotonicNow(), &error);
    if (!trace) {
      std::fprintf(stderr, "vorad: --trace=%s: %s\n", options.trace_file.c_str(), error.c_str());
      return 1;
    }
  }
  std::array<std::unique_ptr<host::RigLine>, pc::kComPorts> backends;
  std::array<host::ComBackend*, pc::kComPorts> attached{};
  pc::MachineConfig config;
  for (int i = 0; i < pc::kComPorts; ++i) {
    if (!host::PortWanted(i, options)) continue;
    const auto at = static_cast<size_t>(i);
    backends[at] = host::MakeRigLine(i, options.com[at], options, trace);
    host::RigLine* line = backends[at].get();
    // A port that could not be opened has no UART behind it: the console
    // then shows its no-port message, and the reason follows on stderr.
    if (line && line->OpenError().empty()) {
      config.com[at] = {.line = line, .rig_view = line};
      attached[at] = line;
    }
  }
  config.monochrome = options.monochrome;
  config.mouse = options.mouse;
  host::DirectoryFiles files(cwd);
  config.files = &files;
  // Each console has a scratch file of its own: two in one directory never
  // meet in it, nor does a user's file of that name.
  config.private_names = {console::kDirFile};
  config.command_tail = options.command_tail;
  if (const char* comspec = std::getenv("COMSPEC")) config.environment["COMSPEC"] = comspec;
  if (options.cat_delay_ms) config.com_min_gap = static_cast<int64_t>(*options.cat_delay_ms) * 1'000'000;

  // Other programs reach the rig through the port the console uses.
  std::unique_ptr<host::RigctldServer> server;
  if (options.rigctld && !options.key_test) {
    host::RigLine* line = backends[static_cast<size_t>(host::ChosenPort(options))].get();
    std::string error;
    if (line)
      server = host::RigctldServer::Listen(*options.rigctld, *line, &error,
                                           {.vfo_arguments = options.rigctld_vfo});
    if (!server) {
      std::fprintf(stderr, "vorad: --rigctld: %s\n", error.c_str());
      return 1;
    }
    // Asked for any free port: which one it is, before the screen is taken
    // (it stays on the terminal's normal screen).
    const auto asked = host::ParseListenAddress(*options.rigctld, nullptr);
    if (asked && asked->port == "0")
      std::fprintf(stderr, "vorad: --rigctld: serving on %s\n", server->address().c_str());
  }

  host::TerminalHost terminal;
  host::TerminalHost::Config tc;
  tc.monochrome = options.monochrome;
  if (!terminal.Start(tc)) {
    terminal.Restore();
    std::fprintf(stderr, "vorad: %s\n", terminal.error().c_str());
    return 1;
  }

  int status = 0;
  int end_signal = 0;
  std::string failure;
  std::vector<std::string> last_screen;
  bool help_missing = false;
  try {
    pc::Machine machine(terminal, config);
    terminal.Attach(&machine, attached);
    terminal.SetPollables({server.get(), trace.get()});
    try {
      if (options.key_test) {
        host::RunKeyTest(machine);
      } else {
        console::ConsoleState state(machine);
        console::RunConsole(state);
      }
    } catch (const pc::ProgramExit& exit) {
      status = exit.status;
      end_signal = exit.signal;
    }
    // What still waits for the rig goes out, paced, while the ports take
    // it; programs are no longer heard meanwhile.
    terminal.SetPollables({trace.get()});
    std::array<host::RigLine*, pc::kComPorts> lines{};
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = backends[i].get();
    host::DrainLines(terminal, lines, host::kExitDrain);
    terminal.Render();
    last_screen = host::ScreenText(machine.video().PageData(0), options.monochrome);
    // The fatal report names the file, not the directory, nor where one
    // can be had.
    help_missing = status == pc::Dos::kFatalExitStatus && !end_signal && !options.key_test &&
                   machine.dos().List(console::kHelpFile).empty();
    terminal.SetPollables({});
    terminal.Attach(nullptr, {});
  } catch (const std::exception& e) {
    failure = e.what();
    status = kInternalErrorStatus;
  } catch (...) {
    failure = "unknown exception";
    status = kInternalErrorStatus;
  }
  terminal.Restore();
  if (trace) trace->Finish(host::TraceFile::kFinishWait);

  for (const std::string& row : last_screen) std::printf("%s\n", row.c_str());
  std::fflush(stdout);
  if (!failure.empty()) std::fprintf(stderr, "vorad: internal error: %s\n", failure.c_str());
  if (help_missing)
    std::fprintf(stderr, "vorad: the help file %s is not in %s; %s\n", console::kHelpFile, cwd.c_str(),
                 WhereTheExamplesAre().c_str());
  for (int i = 0; i < pc::kComPorts; ++i) {
    const host::ComBackend* b = backends[static_cast<size_t>(i)].get();
    if (!b) continue;
    const std::string where = "COM" + std::to_string(i + 1) + " " + options.com[static_cast<size_t>(i)];
    if (!b->OpenError().empty()) std::fprintf(stderr, "vorad: %s: %s\n", where.c_str(), b->OpenError().c_str());
    for (const std::string& note : b->ExitNotes()) std::fprintf(stderr, "vorad: %s: %s\n", where.c_str(), note.c_str());
  }
  if (server) {
    for (const std::string& note : server->ExitNotes()) std::fprintf(stderr, "vorad: --rigctld: %s\n", note.c_str());
    server.reset();  // before the lines its requests wait on
  }
  std::fflush(stderr);
  backends = {};
  if (end_signal) DieOfSignal(end_signal);
  return status;
}
