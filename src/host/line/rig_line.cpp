#include "host/line/rig_line.h"

#include <algorithm>

namespace host {

RigLine::RigLine(std::unique_ptr<ComBackend> inner, RigLineConfig config, std::shared_ptr<TraceFile> trace,
                 std::function<int64_t()> clock)
    : inner_(std::move(inner)),
      config_(config),
      clock_(std::move(clock)),
      trace_(std::move(trace), config.port),
      watch_(*inner_, trace_, losses_),
      tracked_(config_.tracked_start, config_.block_timeout, trace_),
      queue_(config_.frame_gap, config_.max_waiting, trace_, losses_),
      turns_(config_.max_requests),
      panel_(*inner_, tracked_, losses_, presence_, report_, config_.tracked_panel) {}

RigLine::~RigLine() = default;

int64_t RigLine::CharacterTime() const { return settings_.CharacterTime(); }

int64_t RigLine::ClockNow() const { return clock_ ? clock_() : now_; }

// --- What the backend holds ---------------------------------------------

void RigLine::Emit(uint8_t byte, int64_t time, const std::string& from) {
  if (from != last_from_) {
    inner_->NoteSource(from);
    last_from_ = from;
  }
  inner_->Transmit(byte, time);
  trace_.Line(time, rigsim::HexBytes(&byte, 1) + (from.empty() ? "" : "  from " + from));
  watch_.Handed(byte, time, from);
  wire_free_at_ = std::max(wire_free_at_, time + CharacterTime() + config_.frame_gap);
}

bool RigLine::EmitCommand(const std::vector<uint8_t>& bytes, int64_t time, const std::string& from,
                          CommandTag tag) {
  watch_.BeginCommand(from, tag);
  const uint64_t generation = inner_->Generation();
  const int64_t ct = CharacterTime();
  bool whole = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!inner_->Ready() || inner_->Generation() != generation) {
      whole = false;
      break;
    }
    Emit(bytes[i], time + static_cast<int64_t>(i) * ct, from);
  }
  const size_t handed = watch_.handed().bytes.size();
  if (!whole && handed < std::min<size_t>(rigsim::kBlockSize, bytes.size()) && watch_.CountHandedCut())
    trace_.Line(time, "cut off after " + CountOf(handed, "byte") + ", the port went away: " + HexOf(bytes));
  ObserveBacklog(now_);
  return whole;
}

namespace {

// The block of a command or request: its first five bytes.
std::optional<RigBlock> BlockOf(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < rigsim::kBlockSize) return std::nullopt;
  RigBlock block;
  std::copy(bytes.begin(), bytes.begin() + rigsim::kBlockSize, block.begin());
  return block;
}

}  // namespace

void RigLine::ObserveBacklog(int64_t now) {
  const auto on_wire = [this](const HeldByte& b, int64_t arrival) {
    const uint64_t reads = tracked_.reads();
    arrival = tracked_.Feed(b.byte, arrival, settings_, b.from);
    wire_free_at_ = std::max(wire_free_at_, arrival + config_.frame_gap);
    if (tracked_.reads() == reads || b.tag.group == 0) return;
    // A channel of a load is stored when the rig reads its VFO to memory.
    const rigsim::Event& read = *tracked_.last_read();
    if (b.tag.load_channel > 0 && read.kind == rigsim::EventKind::Command &&
        read.bytes[rigsim::kOpcodeAt] == static_cast<uint8_t>(rigsim::Opcode::VfoToMemory))
      report_.Stored(b.tag.group, b.tag.load_channel, tracked_.state().KnownChannel());
    if (b.tag.group == stopped_group_) report_.RigLeft(tracked_.state());
  };
  const auto fate_unknown = [this, now](const HandedCommand& c) {
    // Lost with the port while it may have arrived: what it would change
    // is unknown to everyone until a later block sets it.
    if (const auto block = BlockOf(c.bytes)) tracked_.LostInDoubt(*block);
    trace_.Line(now, "the rig may or may not have read " + HexOf(c.bytes) + ": what it changes is unknown");
    if (c.tag.group == stopped_group_) report_.RigLeft(tracked_.state());
  };
  watch_.Look(now, CharacterTime(), on_wire, fate_unknown);
  // A block given up has gone after all, or is lost: either way the
  // tracked rig knows again.
  if (tracked_.doubting() && watch_.AllGone()) tracked_.ClearDoubt();
  // A command of a group lost on its way stops the group.
  const HandedCommand& handed = watch_.handed();
  if (handed.lost && handed.from.empty()) StopGroup(handed.tag.group, now);
}

void RigLine::GiveUpHandedBlock(int64_t now) {
  if (inner_->TakeBack()) {
    watch_.TakenBack(now);
    return;
  }
  const std::optional<RigBlock> block = BlockOf(watch_.handed().bytes);
  if (!block) return;
  tracked_.Doubt(*block);
  trace_.Line(now, "given up, the port may still send it: " + HexOf(watch_.handed().bytes));
}

void RigLine::CutHeldTail(int64_t now) {
  // The rig has dropped the beginning of the block by now; the tail,
  // arriving later, would be read as the start of another block.
  if (!inner_->TakeBack()) return;
  if (watch_.CountHandedCut())
    trace_.Line(now, "cut off at a stall, its tail taken back: " + HexOf(watch_.handed().bytes));
  watch_.TakenBack(now);
}

void RigLine::StopGroup(uint64_t group, int64_t now) {
  if (group == 0 || group == stopped_group_) return;
  stopped_group_ = group;
  trace_.Line(now, "a command of the console's group was lost: nothing more of the group goes");
  queue_.DropGroup(group, now);
  // What the port still holds of it is taken back where it can be.
  const HandedCommand& handed = watch_.handed();
  if (!watch_.AllGone() && handed.from.empty() && handed.tag.group == group) {
    const bool block_gone = watch_.HandedBlockGone();
    if (inner_->TakeBack()) {
      if (!block_gone && !handed.lost) losses_.GroupStopped();
      watch_.TakenBack(now);
    } else if (const auto block = BlockOf(handed.bytes); block && !block_gone) {
      tracked_.Doubt(*block);
      trace_.Line(now, "not taken back, the port may still send it: " + HexOf(handed.bytes));
    }
  }
  report_.ConsoleStopped(group);
  report_.RigLeft(tracked_.state());
}

void RigLine::NoteStoppedRequest() {
  if (turns_.NoRequests()) return;
  const Turns::Request& r = turns_.front();
  if (r.blocks_read == 0) return;
  report_.RequestStopped(r.request.source, r.blocks_read);
  report_.RigLeft(tracked_.state());
}

CommandTag RigLine::ConsoleTag() const {
  if (!turns_.GroupOpen()) return {};
  return {group_id_, load_channel_};
}

// --- The console's commands ----------------------------------------------

bool RigLine::LineFree(int64_t now) const {
  return inner_->Ready() && !console_.DirectInProgress() && watch_.Empty() && now >= wire_free_at_;
}

int64_t RigLine::ClearToSendAt(int64_t time) {
  // Inside a command the bytes follow each other at once.
  if (console_.Continues(time)) return time;
  Advance(time);
  // Only a line that is merely slow holds the console; a port that takes
  // nothing gets new commands dropped instead (or lost, when it is away).
  if (!inner_->Ready() || watch_.Stalled(now_) || !queue_.Full(kConsoleCommandBytes, CharacterTime())) return time;
  console_.Hold();
  return std::max(time + 1, wake_at_ == pc::kNever ? now_ + CharacterTime() : wake_at_);
}

void RigLine::Transmit(uint8_t byte, int64_t time) {
  advance_due_ = true;
  console_.Release();
  if (console_.AbandonedAt(time)) EndConsoleCommand(console_.last());
  if (console_.Idle()) {
    Advance(time);  // what is due goes first
    const CommandTag tag = ConsoleTag();
    const bool in_group = tag.group != 0;
    using Route = ConsoleFramer::Route;
    Route route = Route::Queued;
    if (in_group && tag.group == stopped_group_) {
      route = Route::Stopped;
    } else if (!inner_->Ready()) {
      route = Route::Lost;
    } else if (queue_.empty() && LineFree(now_) && !turns_.RequestUnderWay() &&
               !(in_group && turns_.PreGroupRequestsLeft())) {
      route = Route::Direct;
      watch_.BeginCommand({}, tag);
    }
    console_.Begin(route, inner_->Generation(), tag);
  }
  const bool ends = console_.Add(byte, time);
  if (console_.route() == ConsoleFramer::Route::Direct) {
    // A port that went away in the middle of a command, even if it is back,
    // gets nothing more of it: the rig would read its tail as a command.
    if (!inner_->Ready() || inner_->Generation() != console_.generation()) {
      ObserveBacklog(now_);
      console_.CutOff();
    } else {
      Emit(byte, std::max(time, now_), {});
      console_.SentDirect();
      ObserveBacklog(std::max(time, now_));
    }
  }
  if (ends) EndConsoleCommand(time);
}

void RigLine::EndConsoleCommand(int64_t last_start) {
  switch (console_.route()) {
    case ConsoleFramer::Route::Direct:
      turns_.ConsoleSent();
      if (console_.in_group()) turns_.GroupOnWireUntil(wire_free_at_);
      break;
    case ConsoleFramer::Route::Cut:
      turns_.ConsoleSent();
      if (console_.direct_sent() < rigsim::kBlockSize && watch_.CountHandedCut()) {
        trace_.Line(last_start, "cut off after " + CountOf(console_.direct_sent(), "byte") +
                                    ", the port went away: " + HexOf(console_.bytes()));
        StopGroup(console_.tag().group, last_start);
      }
      break;
    case ConsoleFramer::Route::Queued: {
      const uint64_t group = console_.tag().group;
      const int64_t at = std::max(last_start, now_);
      if (!queue_.Add(console_.Take(), at, watch_.Stalled(at), CharacterTime())) StopGroup(group, at);
      break;
    }
    case ConsoleFramer::Route::Lost:
      losses_.Away();
      trace_.Line(last_start, "not sent, the port is away: " + HexOf(console_.bytes()));
      StopGroup(console_.tag().group, last_start);
      break;
    case ConsoleFramer::Route::Stopped:
      losses_.GroupStopped();
      trace_.Line(last_start, "not sent, a command of its group was lost: " + HexOf(console_.bytes()));
      break;
  }
  console_.Take();
  advance_due_ = true;
}

// --- Turns -----------------------------------------------------------------

bool RigLine::GroupBusy() const {
  if (turns_.GroupOpen()) return true;
  if (!console_.Idle() && console_.in_group()) return true;
  return queue_.AnyInGroup();
}

bool RigLine::ConsoleGroupOpen() const { return GroupBusy() || turns_.group_on_wire_until() > now_; }

void RigLine::BeginGroup() {
  if (!GroupBusy()) {
    ++group_id_;
    load_channel_ = 0;
  }
  turns_.BeginGroup(GroupBusy());
  advance_due_ = true;
}

void RigLine::EndGroup() {
  if (!turns_.EndGroup()) return;
  advance_due_ = true;
  // The load, if the group was one, is over with its outermost group.
  if (!turns_.Nested()) panel_.EndLoad();
}

void RigLine::LoadProgress(int channel, int channels) {
  if (!turns_.Nested()) return;
  load_channel_ = channel;
  report_.LoadChannel(group_id_, channel, channels);
  panel_.ShowLoad(channel, channels);
}

bool RigLine::CheckFrontRequest(int64_t now, bool port_lost) {
  if (turns_.NoRequests()) return false;
  Turns::Request& r = turns_.front();
  // A port lost after the block had left took nothing of it back: the
  // block's fate is known without waiting for its time on the wire.
  if (r.stage != Turns::Stage::OnWire || !watch_.AllGone() || (now < r.block_ends && !port_lost)) return false;
  // The block has left the port: carried out when the rig read exactly it.
  const HandedCommand& sent = watch_.handed();
  if (sent.lost || !tracked_.LastReadWas(sent.bytes))
    r.carried_out = false;
  else
    ++r.blocks_read;
  if (sent.lost) {
    // A request goes out whole or stops whole: nothing of it follows a
    // block lost on its way.
    NoteStoppedRequest();
    turns_.FinishFront(false, tracked_.state());
    return true;
  }
  // Answer at once when nothing more follows.
  r.next = r.request.next_block ? r.request.next_block(tracked_.state()) : std::nullopt;
  r.stage = Turns::Stage::Next;
  if (!r.next) turns_.FinishFront(r.carried_out, tracked_.state());
  return true;
}

bool RigLine::StartRequest(Turns::Request& r, int64_t now) {
  // The first block is decided now, with the line free: the console may
  // have changed the rig while the request waited.
  if (r.stage == Turns::Stage::Waiting)
    r.next = r.request.next_block ? r.request.next_block(tracked_.state()) : std::nullopt;
  const std::optional<RigBlock> block = r.next;
  r.next.reset();
  if (!block) {
    turns_.FinishFront(r.carried_out, tracked_.state());
    return true;
  }
  tracked_.ForgetLastRead();
  const std::vector<uint8_t> bytes(block->begin(), block->end());
  r.stage = Turns::Stage::OnWire;
  r.block_ends = now + static_cast<int64_t>(bytes.size()) * CharacterTime();
  turns_.RequestSent();
  EmitCommand(bytes, now, r.request.source);
  return true;
}

bool RigLine::SendNext(int64_t now) {
  if (!LineFree(now)) return false;
  const bool console_waiting = !queue_.empty();
  switch (turns_.Next(console_waiting, console_waiting && queue_.front().in_group(), GroupBusy())) {
    case Turns::Turn::None:
      return false;
    case Turns::Turn::Request:
      return StartRequest(turns_.front(), now);
    case Turns::Turn::Console:
      break;
  }
  const ConsoleCommand c = queue_.TakeFront();
  turns_.ConsoleSent();
  EmitCommand(c.bytes, now, {}, c.tag);
  if (c.in_group()) turns_.GroupOnWireUntil(wire_free_at_);
  return true;
}

// --- Time --------------------------------------------------------------------

void RigLine::Advance(int64_t now) {
  now = std::max(now, now_);
  now_ = now;
  advance_due_ = false;
  ObserveBacklog(now);
  tracked_.AdvanceTo(now);
  if (console_.AbandonedAt(now)) EndConsoleCommand(console_.last());
  if (console_.Idle() && !console_.held()) turns_.TailOver(now, console_.last());
  if (!inner_->Ready()) {
    const bool group_waiting = queue_.AnyInGroup();
    queue_.LoseAll(now);
    if (group_waiting) StopGroup(group_id_, now);
    // A request whose block had left before the port was lost is answered
    // by what the rig read; the rest fail.
    CheckFrontRequest(now, true);
    NoteStoppedRequest();
    turns_.FailAll(tracked_.state());
  } else if (watch_.Stalled(now)) {
    // Nothing leaves: a program is told so at once rather than waiting
    // beyond its client's patience and reading a late answer as the next.
    // Its block the port still holds must then never reach the rig.
    const bool held = !turns_.NoRequests() && turns_.front().stage == Turns::Stage::OnWire && !watch_.AllGone();
    NoteStoppedRequest();
    turns_.FailAll(tracked_.state());
    if (held)
      GiveUpHandedBlock(now);
    else if (watch_.HoldsTailOfBlock() && watch_.handed().from.empty())
      CutHeldTail(now);
    ObserveBacklog(now);
  }
  while (CheckFrontRequest(now) || SendNext(now)) {
  }
  presence_.Update(inner_->Ready(), watch_.Stalled(now), queue_.size(), losses_.lost());
  Schedule(now);
  advance_due_ = false;
}

void RigLine::Schedule(int64_t now) {
  int64_t next = watch_.NextLook(now);
  auto consider = [&](int64_t t) {
    if (t > now) next = std::min(next, t);
  };
  if (!queue_.empty() || !turns_.NoRequests()) consider(wire_free_at_);
  if (!turns_.NoRequests() && turns_.front().stage == Turns::Stage::OnWire) consider(turns_.front().block_ends);
  if (!console_.Idle()) consider(console_.last() + ConsoleFramer::kAbandonedCommand + 1);
  if (turns_.closing()) consider(console_.last() + Turns::kGroupTail);
  wake_at_ = next;
}

void RigLine::Service(pc::Uart8250& uart, int64_t now) {
  if (inner_->NextDeadline() <= now) inner_->Service(uart, now);
  Advance(now);
}

int64_t RigLine::NextDeadline() const {
  if (advance_due_) return 0;
  return std::min({inner_->NextDeadline(), wake_at_, tracked_.NextDeadline()});
}

void RigLine::LineSettingsChanged(const pc::LineSettings& settings) {
  inner_->LineSettingsChanged(settings);
  if (settings == settings_) return;
  settings_ = settings;
  tracked_.LineChanged();
  trace_.Line(ClockNow(), "line " + pc::DescribeLine(settings));
}

void RigLine::ModemControlChanged(bool dtr, bool rts) {
  inner_->ModemControlChanged(dtr, rts);
  trace_.Line(ClockNow(), std::string("DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
}

uint64_t RigLine::Submit(RigRequest request) {
  const uint64_t id = turns_.Submit(std::move(request));
  if (id != 0) advance_due_ = true;
  return id;
}

void RigLine::Cancel(uint64_t id) {
  turns_.Cancel(id);
  advance_due_ = true;
}

// --- The end -------------------------------------------------------------------

void RigLine::ProgramEnded() {
  turns_.EndAllGroups();
  panel_.EndLoad();
  if (!console_.Idle()) EndConsoleCommand(console_.last());
  advance_due_ = true;
}

bool RigLine::Sending(int64_t now) const {
  if (finished_ || !inner_->Ready() || watch_.Stalled(now)) return false;
  return !queue_.empty() || !console_.Idle() || !watch_.Empty() || !turns_.NoRequests();
}

void RigLine::FinishRun(int64_t now) {
  if (finished_) return;
  Advance(now);
  finished_ = true;
  queue_.GiveUp(now);
  if (!watch_.AllGone()) {
    const bool block_gone = watch_.HandedBlockGone();
    if (!block_gone && !watch_.handed().lost) losses_.LeftHeld();
    trace_.Line(now, "the port still held " + CountOf(watch_.HeldOfHanded(), "byte") + " of " +
                         HexOf(watch_.handed().bytes) + " at the end" + (block_gone ? "" : ": not sent"));
  }
  // Their programs are not answered any more.
  turns_.Forget();
}

void DrainLines(pc::Host& host, std::span<RigLine* const> lines, int64_t bound) {
  const int64_t end = host.Now() + bound;
  for (RigLine* line : lines)
    if (line) line->ProgramEnded();
  for (;;) {
    const int64_t now = host.Now();
    const bool sending = std::any_of(lines.begin(), lines.end(), [now](RigLine* l) { return l && l->Sending(now); });
    if (!sending || now >= end) break;
    host.WaitUntil(end);
  }
  for (RigLine* line : lines)
    if (line) line->FinishRun(host.Now());
}

// --- What the console is told -------------------------------------------------

std::optional<uint32_t> RigLine::FrequencyToFollow() const {
  // A program's change is what the rig ends on only when no command of the
  // console's still comes behind it: one coming in, waiting here, or held
  // by the backend. Such a command is newer, whether or not the rig has
  // read the program's change yet.
  const bool console_coming = !console_.Idle() || !queue_.empty() || watch_.HoldsBytesFrom("");
  if (!tracked_.others_newest() || console_coming) return std::nullopt;
  return tracked_.state().KnownOperating();
}

// --- What is said after exit ---------------------------------------------------

std::vector<std::string> RigLine::ExitNotes() const {
  std::vector<std::string> notes = inner_->ExitNotes();
  if (auto note = losses_.Note(queue_.size(), finished_, config_.max_waiting)) notes.push_back(std::move(*note));
  for (std::string& note : report_.Notes()) notes.push_back(std::move(note));
  if (std::string note = trace_.TakeErrorNote(); !note.empty()) notes.push_back(std::move(note));
  return notes;
}

}  // namespace host
