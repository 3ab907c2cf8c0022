#include "host/ports/rig_line.h"

#include <algorithm>
#include <cstdio>

#include "host/ports/sim_backend.h"

namespace host {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kSetFrequency = static_cast<uint8_t>(rigsim::Opcode::SetFrequency);
constexpr size_t kBlock = rigsim::kBlockSize;
// A console command: the block and CR LF.
constexpr size_t kCommandBytes = kBlock + 2;
// A command that never reaches its CR LF (the console stopped in the
// middle of one) stops holding the line for others after this long.
constexpr int64_t kAbandonedCommand = 1'000'000'000;
// No command of the console's is longer; a run of bytes without a line end
// is cut into pieces of this size.
constexpr size_t kLongestCommand = 64;
// After the console ends a group its last commands may still be on their
// way through the driver's ring, which the UART empties back to back: the
// group lasts until the console's bytes have stopped for this long.
constexpr int64_t kGroupTail = 100'000'000;
// A backlog that does not move is looked at less and less often, down to
// this; a backlog that moves, every character time.
constexpr int64_t kLongestLook = 64'000'000;

std::string Hex(const std::vector<uint8_t>& bytes) { return rigsim::HexBytes(bytes.data(), bytes.size()); }

std::string Count(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string Seconds(int64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ns) / 1e9);
  return buf;
}

bool IsSetFrequency(const std::vector<uint8_t>& bytes) {
  return bytes.size() == kCommandBytes && bytes[kBlock - 1] == kSetFrequency && bytes[kBlock] == kCr &&
         bytes[kBlock + 1] == kLf;
}

}  // namespace

RigLine::RigLine(std::unique_ptr<ComBackend> inner, RigLineConfig config, std::shared_ptr<TraceFile> trace,
                 std::function<int64_t()> clock)
    : inner_(std::move(inner)),
      config_(config),
      trace_(std::move(trace)),
      clock_(std::move(clock)),
      label_("COM" + std::to_string(config.port)) {
  tracked_.set_state(config_.tracked_start);
  tracked_.SetBlockTimeout(config_.block_timeout);
  tracked_.SetEventHandler([this](const rigsim::Event& e) { OnRigEvent(e); });
  seen_operating_ = tracked_.state().Operating();
  seen_active_ = tracked_.state().active;
  handed_generation_ = inner_->Generation();
}

RigLine::~RigLine() = default;

int64_t RigLine::CharacterTime() const { return SimBackend::CharacterTime(settings_); }

bool RigLine::RigReads() const { return SimBackend::RigCanRead(settings_); }

int64_t RigLine::ClockNow() const { return clock_ ? clock_() : now_; }

void RigLine::TraceLine(int64_t time, const std::string& text) {
  if (trace_) trace_->WriteLine(time, label_ + "  " + text);
}

void RigLine::OnRigEvent(const rigsim::Event& e) {
  if (e.kind != rigsim::EventKind::Dropped && e.kind != rigsim::EventKind::Line) last_block_ = e;
  TraceLine(e.time, "rig  " + e.Text() + (e.from.empty() ? "" : "  (" + e.from + ")"));
  const rigsim::RigState& s = tracked_.state();
  if (s.Operating() != seen_operating_ || s.active != seen_active_) {
    if (!e.from.empty()) ++others_changes_;
    // Whose change the rig holds now: the console's own overwrites a
    // program's, and the other way round.
    others_newest_ = !e.from.empty();
  }
  seen_operating_ = s.Operating();
  seen_active_ = s.active;
}

// --- What the backend holds ---------------------------------------------

void RigLine::Emit(uint8_t byte, int64_t time, const std::string& from) {
  if (from != last_from_) {
    inner_->NoteSource(from);
    last_from_ = from;
  }
  inner_->Transmit(byte, time);
  TraceLine(time, rigsim::HexBytes(&byte, 1) + (from.empty() ? "" : "  from " + from));
  unfed_.push_back({byte, time, from});
  handed_.bytes.push_back(byte);
  wire_free_at_ = std::max(wire_free_at_, time + CharacterTime() + config_.frame_gap);
}

bool RigLine::EmitCommand(const std::vector<uint8_t>& bytes, int64_t time, const std::string& from) {
  handed_ = Handed{{}, from};
  handed_generation_ = inner_->Generation();
  const int64_t ct = CharacterTime();
  bool whole = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!inner_->Ready() || inner_->Generation() != handed_generation_) {
      whole = false;
      break;
    }
    Emit(bytes[i], time + static_cast<int64_t>(i) * ct, from);
  }
  if (!whole && handed_.bytes.size() < std::min(kBlock, bytes.size())) {
    ++lost_cut_;
    ++panel_version_;
    handed_.lost = true;
    TraceLine(time, "cut off after " + Count(handed_.bytes.size(), "byte") + ", the port went away: " + Hex(bytes));
  }
  ObserveBacklog(now_);
  return whole;
}

void RigLine::FeedTracked(uint8_t byte, int64_t arrival, const std::string& from) {
  // One byte after another on the wire, however they left the backend.
  arrival = std::max(arrival, fed_until_ + CharacterTime());
  fed_until_ = arrival;
  wire_free_at_ = std::max(wire_free_at_, arrival + config_.frame_gap);
  if (RigReads()) {
    tracked_.Feed(byte, arrival, from);
    return;
  }
  tracked_.AdvanceTo(arrival);
  if (!mismatch_reported_) {
    mismatch_reported_ = true;
    tracked_.ReportLine(arrival, "line " + SimBackend::DescribeLine(settings_) + ": rig expects 4800 8N2");
  }
}

void RigLine::LoseHeld(int64_t now, const char* why) {
  const size_t held = std::min(unfed_.size(), handed_.bytes.size());
  const size_t gone = handed_.bytes.size() - held;
  const bool block_gone = gone >= std::min(kBlock, handed_.bytes.size());
  std::string text = std::string(why) + " holding " + Count(held, "byte") + " of " + Hex(handed_.bytes);
  if (!block_gone && !handed_.lost) {
    ++lost_cut_;
    ++panel_version_;
    handed_.lost = true;
    text += ": not sent";
  }
  TraceLine(now, text);
  unfed_.clear();
}

void RigLine::ObserveBacklog(int64_t now) {
  const bool ready = inner_->Ready();
  if (!ready || inner_->Generation() != handed_generation_) {
    if (!unfed_.empty()) LoseHeld(now, ready ? "the port was opened anew" : "the port went away");
    handed_generation_ = inner_->Generation();
  }
  const size_t backlog = ready ? inner_->Backlog() : 0;
  // What the backend no longer holds has gone on the wire, in order.
  const size_t held = std::min(backlog, unfed_.size());
  const int64_t ct = CharacterTime();
  while (unfed_.size() > held) {
    const Unfed u = std::move(unfed_.front());
    unfed_.pop_front();
    FeedTracked(u.byte, std::max(u.start, now) + ct, u.from);
  }
  if (backlog == 0 || backlog < backlog_seen_ || backlog_seen_ == 0) progress_at_ = now;
  if (backlog > 0) {
    look_interval_ = backlog != backlog_seen_ ? ct : std::min(2 * look_interval_, kLongestLook);
    look_at_ = now + std::max<int64_t>(look_interval_, 1);
  } else {
    look_at_ = pc::kNever;
  }
  backlog_seen_ = backlog;
}

bool RigLine::Stalled(int64_t now) const {
  return backlog_seen_ > 0 && now - progress_at_ >= kStall;
}

// --- The console's commands ----------------------------------------------

bool RigLine::QueueFull(size_t more_bytes) const {
  const int64_t waiting = static_cast<int64_t>(queue_bytes_) * CharacterTime() +
                          static_cast<int64_t>(queue_.size()) * config_.frame_gap;
  return waiting + CommandTime(more_bytes) > config_.max_waiting;
}

bool RigLine::LineFree(int64_t now) const {
  const bool direct_in_progress = !console_.empty() && route_ == Route::Direct;
  return inner_->Ready() && !direct_in_progress && unfed_.empty() && backlog_seen_ == 0 && now >= wire_free_at_;
}

int64_t RigLine::ClearToSendAt(int64_t time) {
  // Inside a command the bytes follow each other at once.
  if (!console_.empty() && time - console_last_ <= kAbandonedCommand) return time;
  Advance(time);
  // Only a line that is merely slow holds the console; a port that takes
  // nothing gets new commands dropped instead (or lost, when it is away).
  if (!inner_->Ready() || Stalled(now_) || !QueueFull(kCommandBytes)) return time;
  console_held_ = true;
  return std::max(time + 1, wake_at_ == pc::kNever ? now_ + CharacterTime() : wake_at_);
}

void RigLine::Transmit(uint8_t byte, int64_t time) {
  dirty_ = true;
  console_held_ = false;
  if (!console_.empty() && time - console_last_ > kAbandonedCommand) EndConsoleCommand(console_last_);
  if (console_.empty()) {
    Advance(time);  // what is due goes first
    generation_ = inner_->Generation();
    console_in_group_ = group_depth_ > 0 || group_closing_;
    direct_sent_ = 0;
    if (!inner_->Ready()) {
      route_ = Route::Lost;
    } else if (queue_.empty() && LineFree(now_) && !(console_in_group_ && PreGroupRequestsLeft())) {
      route_ = Route::Direct;
      handed_ = Handed{};
      handed_generation_ = generation_;
    } else {
      route_ = Route::Queued;
    }
  }
  console_.push_back(byte);
  console_last_ = time;
  if (route_ == Route::Direct) {
    // A port that went away in the middle of a command, even if it is back,
    // gets nothing more of it: the rig would read its tail as a command.
    if (!inner_->Ready() || inner_->Generation() != generation_) {
      ObserveBacklog(now_);
      route_ = Route::Cut;
    } else {
      Emit(byte, std::max(time, now_), {});
      ++direct_sent_;
      ObserveBacklog(std::max(time, now_));
    }
  }
  const bool line_end = byte == kLf && console_.size() >= 2 && console_[console_.size() - 2] == kCr;
  if (line_end || console_.size() >= kLongestCommand) EndConsoleCommand(time);
}

void RigLine::EndConsoleCommand(int64_t last_start) {
  switch (route_) {
    case Route::Direct:
      console_last_turn_ = true;
      if (console_in_group_) group_on_wire_until_ = wire_free_at_;
      break;
    case Route::Cut:
      console_last_turn_ = true;
      if (direct_sent_ < kBlock && !handed_.lost) {
        ++lost_cut_;
        ++panel_version_;
        handed_.lost = true;
        TraceLine(last_start,
                  "cut off after " + Count(direct_sent_, "byte") + ", the port went away: " + Hex(console_));
      }
      break;
    case Route::Queued:
      Enqueue(Command{std::move(console_), console_in_group_}, std::max(last_start, now_));
      break;
    case Route::Lost:
      ++lost_away_;
      ++panel_version_;
      TraceLine(last_start, "not sent, the port is away: " + Hex(console_));
      break;
  }
  console_.clear();
  dirty_ = true;
}

void RigLine::Enqueue(Command command, int64_t now) {
  if (config_.frame_gap > 0 && IsSetFrequency(command.bytes) && !queue_.empty() &&
      IsSetFrequency(queue_.back().bytes)) {
    // The older frequency has not begun on the wire and nothing lies
    // between: the newer one takes its place in line.
    ++stood_in_;
    TraceLine(now, "stood in for by a newer frequency: " + Hex(queue_.back().bytes));
    queue_.back().bytes = std::move(command.bytes);
    queue_.back().in_group = queue_.back().in_group || command.in_group;
    return;
  }
  if (QueueFull(command.bytes.size()) && Stalled(now)) {
    ++lost_full_;
    ++panel_version_;
    TraceLine(now, "dropped, the port takes nothing and " + Seconds(config_.max_waiting) +
                       " of commands wait: " + Hex(command.bytes));
    return;
  }
  queue_bytes_ += command.bytes.size();
  queue_.push_back(std::move(command));
}

void RigLine::LoseQueue(int64_t now) {
  if (queue_.empty()) return;
  lost_away_ += queue_.size();
  for (const Command& c : queue_) TraceLine(now, "not sent, the port is away: " + Hex(c.bytes));
  queue_.clear();
  queue_bytes_ = 0;
  ++panel_version_;
}

// --- Turns -----------------------------------------------------------------

bool RigLine::GroupBusy() const {
  if (group_depth_ > 0 || group_closing_) return true;
  if (!console_.empty() && console_in_group_) return true;
  return std::any_of(queue_.begin(), queue_.end(), [](const Command& c) { return c.in_group; });
}

bool RigLine::PreGroupRequestsLeft() const { return !requests_.empty() && PreGroup(requests_.front()); }

bool RigLine::ConsoleGroupOpen() const { return GroupBusy() || group_on_wire_until_ > now_; }

void RigLine::BeginGroup() {
  if (group_depth_ == 0 && !GroupBusy()) group_barrier_ = next_id_;
  ++group_depth_;
  group_closing_ = false;
  dirty_ = true;
}

void RigLine::EndGroup() {
  if (group_depth_ == 0) return;
  if (--group_depth_ == 0) group_closing_ = true;
  dirty_ = true;
}

void RigLine::FinishFront(bool carried_out) {
  Pending p = std::move(requests_.front());
  requests_.pop_front();
  if (p.request.done) p.request.done(carried_out, tracked_.state());
}

void RigLine::FailRequests() {
  while (!requests_.empty()) FinishFront(false);
}

bool RigLine::CheckFrontRequest(int64_t now) {
  if (requests_.empty()) return false;
  Pending& p = requests_.front();
  if (p.stage != Stage::OnWire || !unfed_.empty() || now < p.block_ends) return false;
  // The block has left the port: carried out when the rig read exactly it.
  const std::vector<uint8_t>& sent = handed_.bytes;
  if (handed_.lost || !last_block_ || last_block_->bytes != sent || last_block_->kind != rigsim::EventKind::Command)
    p.carried_out = false;
  // Answer at once when nothing more follows.
  p.next = p.request.next_block ? p.request.next_block(tracked_.state()) : std::nullopt;
  p.stage = Stage::Next;
  if (!p.next) FinishFront(p.carried_out);
  return true;
}

bool RigLine::StartRequest(Pending& p, int64_t now) {
  // The first block is decided now, with the line free: the console may
  // have changed the rig while the request waited.
  if (p.stage == Stage::Waiting) p.next = p.request.next_block ? p.request.next_block(tracked_.state()) : std::nullopt;
  const std::optional<RigBlock> block = p.next;
  p.next.reset();
  if (!block) {
    FinishFront(p.carried_out);
    return true;
  }
  last_block_.reset();
  const std::vector<uint8_t> bytes(block->begin(), block->end());
  p.stage = Stage::OnWire;
  p.block_ends = now + static_cast<int64_t>(bytes.size()) * CharacterTime();
  console_last_turn_ = false;
  EmitCommand(bytes, now, p.request.source);
  return true;
}

bool RigLine::SendNext(int64_t now) {
  if (!LineFree(now)) return false;
  const bool console_may = !queue_.empty() && !(queue_.front().in_group && PreGroupRequestsLeft());
  Pending* front = requests_.empty() ? nullptr : &requests_.front();
  const bool request_may = front && front->stage != Stage::OnWire && RequestMayGo(*front);
  if (!console_may && !request_may) return false;
  // Turns: after a console command a waiting request goes, after a request
  // the console's next command.
  if (request_may && (!console_may || console_last_turn_)) return StartRequest(*front, now);
  Command c = std::move(queue_.front());
  queue_.pop_front();
  queue_bytes_ -= c.bytes.size();
  console_last_turn_ = true;
  EmitCommand(c.bytes, now, {});
  if (c.in_group) group_on_wire_until_ = wire_free_at_;
  return true;
}

// --- Time --------------------------------------------------------------------

void RigLine::Advance(int64_t now) {
  now = std::max(now, now_);
  now_ = now;
  dirty_ = false;
  ObserveBacklog(now);
  tracked_.AdvanceTo(now);
  if (!console_.empty() && now - console_last_ > kAbandonedCommand) EndConsoleCommand(console_last_);
  if (group_closing_ && console_.empty() && !console_held_ && now >= console_last_ + kGroupTail) {
    group_closing_ = false;
  }
  if (!inner_->Ready()) {
    LoseQueue(now);
    FailRequests();
  } else if (Stalled(now)) {
    // Nothing leaves: a program is told so at once rather than waiting
    // beyond its client's patience and reading a late answer as the next.
    FailRequests();
  }
  while (CheckFrontRequest(now) || SendNext(now)) {
  }
  Schedule(now);
  dirty_ = false;
}

void RigLine::Schedule(int64_t now) {
  int64_t next = pc::kNever;
  auto consider = [&](int64_t t) {
    if (t > now) next = std::min(next, t);
  };
  if (backlog_seen_ > 0 || !unfed_.empty()) {
    consider(look_at_);
    if (!Stalled(now)) consider(progress_at_ + kStall);
  }
  if (!queue_.empty() || !requests_.empty()) consider(wire_free_at_);
  if (!requests_.empty() && requests_.front().stage == Stage::OnWire) consider(requests_.front().block_ends);
  if (!console_.empty()) consider(console_last_ + kAbandonedCommand + 1);
  if (group_closing_) consider(console_last_ + kGroupTail);
  wake_at_ = next;
}

void RigLine::Service(pc::Uart8250& uart, int64_t now) {
  if (inner_->NextDeadline() <= now) inner_->Service(uart, now);
  Advance(now);
}

int64_t RigLine::NextDeadline() const {
  if (dirty_) return 0;
  int64_t next = std::min(inner_->NextDeadline(), wake_at_);
  if (const auto d = tracked_.NextDeadline()) next = std::min(next, *d);
  return next;
}

void RigLine::LineSettingsChanged(const pc::LineSettings& settings) {
  inner_->LineSettingsChanged(settings);
  if (settings == settings_) return;
  settings_ = settings;
  mismatch_reported_ = false;
  TraceLine(ClockNow(), "line " + SimBackend::DescribeLine(settings));
}

void RigLine::ModemControlChanged(bool dtr, bool rts) {
  inner_->ModemControlChanged(dtr, rts);
  TraceLine(ClockNow(), std::string("DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
}

size_t RigLine::Backlog() const { return inner_->Backlog() + queue_bytes_; }

uint64_t RigLine::Submit(RigRequest request) {
  if (requests_.size() >= config_.max_requests) return 0;
  const uint64_t id = next_id_++;
  Pending p;
  p.id = id;
  p.request = std::move(request);
  requests_.push_back(std::move(p));
  dirty_ = true;
  return id;
}

void RigLine::Cancel(uint64_t id) {
  // A block of it already handed on finishes; the request is forgotten.
  std::erase_if(requests_, [id](const Pending& p) { return p.id == id; });
  dirty_ = true;
}

// --- The end -------------------------------------------------------------------

void RigLine::ProgramEnded() {
  group_depth_ = 0;
  group_closing_ = false;
  if (!console_.empty()) EndConsoleCommand(console_last_);
  dirty_ = true;
}

bool RigLine::Sending(int64_t now) const {
  if (finished_ || !inner_->Ready() || Stalled(now)) return false;
  return !queue_.empty() || !console_.empty() || !unfed_.empty() || backlog_seen_ > 0 || !requests_.empty();
}

void RigLine::FinishRun(int64_t now) {
  if (finished_) return;
  Advance(now);
  finished_ = true;
  left_waiting_ = queue_.size();
  for (const Command& c : queue_) TraceLine(now, "not sent, given up at the end: " + Hex(c.bytes));
  queue_.clear();
  queue_bytes_ = 0;
  if (!unfed_.empty()) {
    const size_t held = std::min(unfed_.size(), handed_.bytes.size());
    const bool block_gone = handed_.bytes.size() - held >= std::min(kBlock, handed_.bytes.size());
    if (!block_gone && !handed_.lost) ++left_held_;
    TraceLine(now, "the port still held " + Count(held, "byte") + " of " + Hex(handed_.bytes) + " at the end" +
                       (block_gone ? "" : ": not sent"));
  }
  // Their programs are not answered any more.
  requests_.clear();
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
  const bool console_coming = !console_.empty() || !queue_.empty() ||
                              std::any_of(unfed_.begin(), unfed_.end(), [](const Unfed& u) { return u.from.empty(); });
  if (!others_newest_ || console_coming) return std::nullopt;
  return tracked_.state().KnownOperating();
}

// --- What is shown -----------------------------------------------------------

std::vector<std::string> RigLine::PanelLines(int rows) const {
  std::vector<std::string> lines = inner_->PanelLines(rows);
  if (!lines.empty() || !config_.tracked_panel) return lines;
  return tracked_.PanelLines(SimBackend::kDefaultPanelWidth, rows, "FT-757GX, as vorad told it");
}

uint64_t RigLine::PanelVersion() const { return inner_->PanelVersion() + tracked_.version() + panel_version_; }

std::vector<std::string> RigLine::ExitNotes() const {
  std::vector<std::string> notes = inner_->ExitNotes();
  const uint64_t waiting = finished_ ? left_waiting_ : queue_.size();
  if (const uint64_t total = lost_away_ + lost_cut_ + lost_full_ + waiting + left_held_; total > 0) {
    std::string note = Count(total, "command") + " did not reach the rig:";
    const char* sep = " ";
    auto part = [&](uint64_t n, const std::string& why) {
      if (n == 0) return;
      note += sep + Count(n, "command") + " " + why;
      sep = "; ";
    };
    part(lost_away_, "sent while the port was away");
    part(lost_cut_, "cut off when the port went away");
    part(lost_full_, "dropped while the port took nothing and " + Seconds(config_.max_waiting) +
                         " of commands already waited");
    part(waiting, finished_ ? "given up at the end" : "still waiting for the port");
    part(left_held_, "still held by the port at the end");
    notes.push_back(std::move(note));
  }
  if (trace_) {
    if (std::string note = trace_->TakeErrorNote(); !note.empty()) notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace host
