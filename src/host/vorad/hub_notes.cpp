/*
 * Takes a snapshot of a line and puts the difference between two snapshots, or between two client
 * counts, into words. Nothing is remembered here: the caller keeps the previous look or count and
 * passes it back in, and an empty result means there is nothing to say.
 */
#include "host/vorad/hub_notes.h"

#include "host/line/line_trace.h"
#include "host/line/rig_line.h"

namespace host {

PortLook LookAt(const RigLine& line) {
  // Stalled is set only while the port is ready, so a port that is away never counts as stalled
  // too.
  return {.ready = line.Ready(),
          .stalled = line.Ready() && !line.LineUp(),
          .lost = line.lost(),
          .frequency_known = line.TrackedState().KnownOperating().has_value()};
}

std::vector<std::string> PortNotes(const std::string& name, const std::optional<PortLook>& before,
                                   const PortLook& now) {
  std::vector<std::string> notes;
  auto note = [&](const std::string& text) { notes.push_back(name + ": " + text); };
  // On the first look the defaults stand in: ready, not stalled, nothing lost. A port in order at
  // start thus gets no port note.
  const PortLook was = before.value_or(PortLook{});
  if (!now.ready && was.ready)
    note("port away: what is sent meanwhile is lost");
  else if (now.ready && now.stalled && !was.stalled)
    note("port stalled: it takes nothing, and what is sent waits");
  else if (now.ready && !now.stalled && (!was.ready || was.stalled))
    note("port back");
  // A count that goes from 2 to 5 is noted as 3 lost, 5 in all.
  if (now.lost > was.lost)
    note(CountOf(now.lost - was.lost, "command") + " lost (" + std::to_string(now.lost) + " in all)");
  // The first look speaks only of an unknown frequency; one known from the start passes silently.
  if (!now.frequency_known && (!before || was.frequency_known))
    note("the rig's frequency is unknown until a command sets it (its switches: --rig)");
  else if (now.frequency_known && before && !was.frequency_known)
    note("the rig's frequency is known again");
  return notes;
}

std::string ClientNote(const std::string& address, size_t before, size_t now) {
  if (now == before) return {};
  const std::string count = " (" + std::to_string(now) + " connected)";
  // The counts are unsigned, so the larger is settled before subtracting.
  if (now > before)
    return "--rigctld on " + address + ": " + (now - before == 1 ? "a client" : std::to_string(now - before) + " clients") +
           " connected" + count;
  return "--rigctld on " + address + ": " + (before - now == 1 ? "a client" : std::to_string(before - now) + " clients") +
         " gone" + count;
}

}  // namespace host
