#include "host/vorad/console_run.h"

#include <exception>

#include "console/channel_files.h"
#include "console/console_state.h"
#include "console/features.h"
#include "host/loop/event_loop.h"
#include "host/loop/machine_host.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_screen.h"
#include "host/vorad/key_test.h"
#include "host/vorad/panel_composer.h"
#include "pc/dos.h"

namespace host {

namespace {

constexpr int kInternalErrorStatus = 70;  // EX_SOFTWARE

// The fatal report came of the help file: the console cannot start without
// it, so a fatal end with the file missing or empty is that one.
void NoteHelpFile(pc::Machine& machine, RunEnd* end) {
  const std::vector<pc::DirEntry> help = machine.dos().List(console::kHelpFile);
  end->help_missing = help.empty();
  end->help_empty = !help.empty() && !help.front().directory && help.front().size == 0;
}

}  // namespace

RunEnd RunOnTerminal(const RunSetup& setup) {
  RunEnd end;
  EventLoop loop;
  Terminal terminal(loop);
  Terminal::Config tc;
  tc.monochrome = setup.machine.monochrome;
  tc.title = setup.title;
  // The signal handlers go in before the terminal is taken, so that ncurses
  // keeps its own out of the way.
  if (!loop.Start()) {
    end.start_error = loop.error();
    end.status = 1;
    return end;
  }
  if (!terminal.Start(tc)) {
    terminal.Restore();
    end.start_error = terminal.error();
    end.status = 1;
    return end;
  }
  // Nothing of the start can fail any more: an earlier trace gives way.
  if (setup.trace) setup.trace->Begin();
  MachineHost host(loop);
  host.SetFront(&terminal);
  try {
    pc::Machine machine(host, setup.machine);
    host.SetMachine(&machine);
    terminal.Attach(&machine);
    std::array<const ComBackend*, pc::kComPorts> shown{};
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = setup.lines[i];
    PanelComposer panel(shown, setup.server);
    terminal.SetPanelSource([&panel](int rows) { return panel.Compose(rows); });
    loop.Add(&terminal);
    for (int i = 0; i < pc::kComPorts; ++i) {
      RigLine* line = setup.lines[static_cast<size_t>(i)];
      if (!line) continue;
      line->AttachUart(machine.uart(i));
      loop.Add(line);
    }
    loop.Add(setup.server);
    loop.Add(setup.trace);
    for (Pollable* watcher : setup.watchers) loop.Add(watcher);
    try {
      if (setup.key_test) {
        RunKeyTest(machine);
      } else {
        console::ConsoleState state(machine);
        console::RunConsole(state);
      }
    } catch (const pc::ProgramExit& exit) {
      end.status = exit.status;
      end.signal = exit.signal;
    }
    // What still waits for the rig goes out, paced, while the ports take
    // it; programs are no longer heard meanwhile.
    loop.Remove(setup.server);
    DrainLines(host, setup.all_lines, kExitDrain);
    terminal.Render();
    // Ended by a signal, the screen is left behind like after Quit, unless
    // it carries an error report.
    if (!end.signal || machine.dos().fatal_report_shown())
      end.last_screen = ScreenText(machine.video().PageData(0), setup.machine.monochrome);
    if (end.status == pc::Dos::kFatalExitStatus && !end.signal && !setup.key_test) NoteHelpFile(machine, &end);
    for (Pollable* watcher : setup.watchers) loop.Remove(watcher);
    for (RigLine* line : setup.lines) loop.Remove(line);
    loop.Remove(setup.trace);
    loop.Remove(&terminal);
  } catch (const std::exception& e) {
    end.failure = e.what();
    end.status = kInternalErrorStatus;
  } catch (...) {
    end.failure = "unknown exception";
    end.status = kInternalErrorStatus;
  }
  // The machine is gone: nothing may reach it any more.
  for (RigLine* line : setup.lines)
    if (line) line->AttachUart(nullptr);
  terminal.SetPanelSource(nullptr);
  terminal.Attach(nullptr);
  host.SetMachine(nullptr);
  host.SetFront(nullptr);
  terminal.Restore();
  return end;
}

}  // namespace host
