/*
 * Remembers which command groups stopped at a loss and puts them into words. LoadChannel and
 * Stored build up the progress of the current memory load; ConsoleStopped copies that progress
 * into a stop of its own, which Stored and RigLeft may still amend afterwards. Notes tells of the
 * stops kept, PanelLines of the newest. version_ goes up whenever the kept stops change, so a
 * reader can tell that the text is out of date.
 */
#include "host/line/group_report.h"

#include <algorithm>

namespace host {

namespace {

// "1-2, 5": numbers in order as runs.
std::string Runs(const std::vector<int>& numbers) {
  // The numbers must be ascending. For 1, 2, 5 the first run reaches from index 0 to 1 and gives
  // "1-2"; then i = 2 adds ", 5". An empty list gives an empty text.
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    // Appended, not "-" + a temporary: GCC 12 warns falsely there (-Wrestrict).
    if (j > i) text.append("-").append(std::to_string(numbers[j]));
    i = j + 1;
  }
  return text;
}

std::string Channels(const std::vector<int>& numbers) {
  return (numbers.size() == 1 ? "channel " : "channels ") + Runs(numbers);
}

}  // namespace

std::string WhereTheRigIs(const rigsim::RigState& s) {
  // Each part of the state may be unknown, and the text then says so instead of naming a default.
  const std::optional<rigsim::Mode> mode = s.KnownMode();
  if (!mode) return "in a mode not known";
  if (*mode == rigsim::Mode::Memory) {
    const std::optional<int> ch = s.KnownChannel();
    return "in memory mode on " + (ch ? "CH " + std::to_string(*ch) : std::string("a channel not known"));
  }
  const std::optional<rigsim::Vfo> vfo = s.KnownActive();
  return "in VFO mode on " + (vfo ? std::string("VFO ") + (*vfo == rigsim::Vfo::A ? "A" : "B")
                                  : std::string("a VFO not known"));
}

void GroupReport::LoadChannel(uint64_t group, int channel, int channels) {
  // The first channel of another group starts a new record; later channels of the same group keep
  // what has been stored so far.
  if (load_.group != group) {
    load_ = Load{};
    load_.group = group;
  }
  load_.channel = channel;
  load_.channels = channels;
}

void GroupReport::Stored(uint64_t group, int channel, std::optional<int> memory) {
  if (load_.group == group) {
    // stored and memories grow together, one entry each per block, with an empty memory where the
    // number is not known. Describe compares their counts on that ground.
    load_.stored.push_back(channel);
    load_.memories.push_back(memory);
  }
  // A block of a stopped load that the port could not take back may still
  // arrive: what it stored counts.
  for (Stop& stop : stops_) {
    if (stop.group != group || !stop.load) continue;
    stop.stored.push_back(channel);
    stop.memories.push_back(memory);
    ++version_;
  }
}

void GroupReport::ConsoleStopped(uint64_t group) {
  // Further losses in the group that stopped last add no second entry.
  if (stopped_group_ == group) return;
  stopped_group_ = group;
  Stop stop;
  stop.group = group;
  if (load_.group == group) {
    stop.load = true;
    stop.channels = load_.channels;
    stop.at_channel = load_.channel;
    // Copied, not referred to: the next load resets load_, and this stop must keep its own
    // channels.
    stop.stored = load_.stored;
    stop.memories = load_.memories;
  }
  stop.who = stop.load ? "Load M" : "Memory stepping";
  Add(std::move(stop));
}

void GroupReport::RequestStopped(const std::string& source, int blocks) {
  Stop stop;
  stop.who = "A set from " + source;
  stop.blocks = blocks;
  Add(std::move(stop));
}

void GroupReport::Add(Stop stop) {
  // The oldest goes before the new one is added, so the list stays within kMostStops; more_stops_
  // remembers how many were let go.
  if (stops_.size() == kMostStops) {
    stops_.erase(stops_.begin());
    ++more_stops_;
  }
  stops_.push_back(std::move(stop));
  ++version_;
}

void GroupReport::RigLeft(const rigsim::RigState& state) {
  if (stops_.empty()) return;
  std::string left = WhereTheRigIs(state);
  // The same place again leaves version_ alone, so repeated calls with an unchanged rig cause no
  // new text.
  if (left == stops_.back().left) return;
  stops_.back().left = std::move(left);
  ++version_;
}

std::string GroupReport::Describe(const Stop& stop) {
  std::string text = stop.who + " stopped at its first lost command";
  // A stop without a group came from RequestStopped, which knows the blocks read but no channels.
  if (!stop.group) text = stop.who + " stopped at a loss after the rig had read " +
                          std::to_string(stop.blocks) + (stop.blocks == 1 ? " block" : " blocks");
  if (stop.load) {
    std::vector<int> stored = stop.stored;
    std::sort(stored.begin(), stored.end());
    // A channel stored twice is listed once. The sort before it is needed both here and for the
    // binary search below.
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    std::vector<int> not_stored;
    // Channels 1 to 5 with 1, 2 and 4 stored give "channels 1-2, 4 stored" and "channels 3, 5 not
    // stored". The larger of the two numbers is used so that the channel the load stopped at is
    // covered even beyond the announced count.
    for (int k = 1; k <= std::max(stop.channels, stop.at_channel); ++k)
      if (!std::binary_search(stored.begin(), stored.end(), k)) not_stored.push_back(k);
    text += ": ";
    if (stored.empty()) {
      text += "no channel stored";
    } else {
      text += Channels(stored) + " stored";
      std::vector<int> memories;
      for (const std::optional<int>& m : stop.memories)
        if (m) memories.push_back(*m);
      // The memories are named only when every one is known; a partial list would read as if it
      // were complete.
      if (memories.size() == stop.memories.size()) {
        std::sort(memories.begin(), memories.end());
        text += " (in CH " + Runs(memories) + ")";
      }
    }
    if (!not_stored.empty()) text += ", " + Channels(not_stored) + " not stored";
  }
  if (!stop.left.empty()) text += "; the rig was left " + stop.left;
  return text;
}

std::vector<std::string> GroupReport::Notes() const {
  std::vector<std::string> notes;
  // Stands first because the stops it counts are older than those listed after it.
  if (more_stops_ > 0) notes.push_back(std::to_string(more_stops_) + " more groups stopped at a loss before these");
  for (const Stop& stop : stops_) notes.push_back(Describe(stop));
  return notes;
}

std::vector<std::string> GroupReport::PanelLines() const {
  if (stops_.empty()) return {};
  // The panel shows the newest stop alone; the earlier ones appear in Notes.
  const Stop& stop = stops_.back();
  std::vector<std::string> lines;
  if (stop.load) {
    lines.push_back(" Load M stopped at a lost command:");
    std::vector<int> stored = stop.stored;
    std::sort(stored.begin(), stored.end());
    // Appended, not " " + a temporary: GCC 12 warns falsely there (-Wrestrict).
    lines.push_back(std::string(" ").append(std::to_string(stored.size())) + " of " +
                    std::to_string(stop.channels) + " stored" +
                    (stored.empty() ? "" : std::string(": ").append(Runs(stored))));
  } else if (stop.group) {
    lines.push_back(" memory stepping stopped at a loss");
  } else {
    lines.push_back(" a program's set stopped at a loss");
  }
  if (!stop.left.empty()) lines.push_back(" rig left " + stop.left);
  return lines;
}

}  // namespace host
