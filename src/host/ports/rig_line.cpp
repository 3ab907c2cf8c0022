#include "host/ports/rig_line.h"

#include <algorithm>

#include "host/ports/sim_backend.h"

namespace host {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
// A command that never reaches its CR LF (the console stopped in the
// middle of one) stops holding the line for others after this long.
constexpr int64_t kAbandonedCommand = 1'000'000'000;
// No command of the console's is longer; a run of bytes without a line end
// is cut into pieces of this size.
constexpr size_t kLongestCommand = 64;

std::string Hex(const std::vector<uint8_t>& bytes) { return rigsim::HexBytes(bytes.data(), bytes.size()); }

std::string Count(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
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
}

RigLine::~RigLine() = default;

int64_t RigLine::CharacterTime() const { return SimBackend::CharacterTime(settings_); }

bool RigLine::RigReads() const { return SimBackend::RigCanRead(settings_); }

int64_t RigLine::ClockNow() const { return clock_ ? clock_() : 0; }

void RigLine::TraceLine(int64_t time, const std::string& text) {
  if (trace_) trace_->WriteLine(time, label_ + "  " + text);
}

void RigLine::OnRigEvent(const rigsim::Event& e) {
  if (e.kind != rigsim::EventKind::Dropped && e.kind != rigsim::EventKind::Line) last_block_ = e;
  TraceLine(e.time, "rig  " + e.Text() + (e.from.empty() ? "" : "  (" + e.from + ")"));
}

void RigLine::Emit(uint8_t byte, int64_t time, const std::string& from) {
  if (from != last_from_) {
    inner_->NoteSource(from);
    last_from_ = from;
  }
  inner_->Transmit(byte, time);
  TraceLine(time, rigsim::HexBytes(&byte, 1) + (from.empty() ? "" : "  from " + from));
  const int64_t arrival = time + CharacterTime();
  if (RigReads()) {
    tracked_.Feed(byte, arrival, from);
  } else {
    tracked_.AdvanceTo(arrival);
    if (!mismatch_reported_) {
      mismatch_reported_ = true;
      tracked_.ReportLine(arrival, "line " + SimBackend::DescribeLine(settings_) + ": rig expects 4800 8N2");
    }
  }
}

int64_t RigLine::EmitCommand(const std::vector<uint8_t>& bytes, int64_t time, const std::string& from) {
  const int64_t ct = CharacterTime();
  for (size_t i = 0; i < bytes.size(); ++i) Emit(bytes[i], time + static_cast<int64_t>(i) * ct, from);
  return time + static_cast<int64_t>(bytes.size()) * ct + config_.frame_gap;
}

int64_t RigLine::ClearToSendAt(int64_t time) {
  // Inside a command the bytes follow each other at once.
  if (!console_.empty() && time - console_last_ <= kAbandonedCommand) return time;
  if (time >= uart_free_at_) return time;
  console_held_ = true;
  return uart_free_at_;
}

void RigLine::Transmit(uint8_t byte, int64_t time) {
  if (!console_.empty() && time - console_last_ > kAbandonedCommand) EndConsoleCommand(console_last_);
  if (console_.empty()) {
    console_held_ = false;
    generation_ = inner_->Generation();
    if (!inner_->Ready())
      route_ = Route::Lost;
    else if (!waiting_.empty() || inner_->Backlog() > 0)
      route_ = Route::Waiting;
    else
      route_ = Route::Direct;
  }
  console_.push_back(byte);
  console_last_ = time;
  if (route_ == Route::Direct) {
    // A port that went away in the middle of a command, even if it is back,
    // gets nothing more of it: the rig would read its tail as a command.
    if (!inner_->Ready() || inner_->Generation() != generation_)
      route_ = Route::Lost;
    else
      Emit(byte, time, {});
  }
  const bool line_end = byte == kLf && console_.size() >= 2 && console_[console_.size() - 2] == kCr;
  if (line_end || console_.size() >= kLongestCommand) EndConsoleCommand(time);
}

void RigLine::EndConsoleCommand(int64_t last_start) {
  uart_free_at_ = last_start + CharacterTime() + config_.frame_gap;
  switch (route_) {
    case Route::Direct:
      wire_free_at_ = std::max(wire_free_at_, uart_free_at_);
      break;
    case Route::Waiting:
      KeepWaiting(Command{std::move(console_), {}});
      break;
    case Route::Lost:
      ++lost_away_;
      ++panel_version_;
      TraceLine(last_start, "not sent, the port is away: " + Hex(console_));
      break;
  }
  console_.clear();
}

void RigLine::KeepWaiting(Command command) {
  if (waiting_bytes_ + command.bytes.size() > config_.max_waiting_bytes) {
    ++lost_full_;
    TraceLine(ClockNow(), "dropped, the port takes nothing and " + std::to_string(waiting_bytes_) +
                              " bytes wait: " + Hex(command.bytes));
    return;
  }
  waiting_bytes_ += command.bytes.size();
  waiting_.push_back(std::move(command));
}

void RigLine::ReleaseWaiting(int64_t now) {
  if (waiting_.empty()) return;
  if (!inner_->Ready()) {
    lost_away_ += waiting_.size();
    for (const Command& c : waiting_) TraceLine(now, "not sent, the port is away: " + Hex(c.bytes));
    waiting_.clear();
    waiting_bytes_ = 0;
    ++panel_version_;
    return;
  }
  if (inner_->Backlog() > 0 || now < wire_free_at_) return;
  Command c = std::move(waiting_.front());
  waiting_.pop_front();
  waiting_bytes_ -= c.bytes.size();
  wire_free_at_ = EmitCommand(c.bytes, now, c.from);
}

bool RigLine::LineFreeForRequests(int64_t now) const {
  return console_.empty() && !console_held_ && waiting_.empty() && inner_->Backlog() == 0 && now >= uart_free_at_ &&
         now >= wire_free_at_;
}

void RigLine::FinishFront(bool carried_out) {
  Pending p = std::move(requests_.front());
  requests_.pop_front();
  if (p.request.done) p.request.done(carried_out, tracked_.state());
}

void RigLine::ServeRequests(int64_t now) {
  while (!requests_.empty()) {
    Pending& p = requests_.front();
    if (!inner_->Ready()) {
      FinishFront(false);
      continue;
    }
    if (p.sent_any && now < p.block_ends) return;  // its block is still on the wire
    if (p.sent_any && !p.checked) {
      // The last block is done: answer at once when nothing more follows.
      p.checked = true;
      p.next = p.request.next_block ? p.request.next_block(tracked_.state()) : std::nullopt;
      if (!p.next) {
        FinishFront(p.carried_out);
        continue;
      }
    }
    if (!LineFreeForRequests(now)) return;
    // The first block is decided now, with the line free: the console may
    // have changed the rig while the request waited.
    if (!p.sent_any) p.next = p.request.next_block ? p.request.next_block(tracked_.state()) : std::nullopt;
    const std::optional<RigBlock> block = p.next;
    p.next.reset();
    if (!block) {
      FinishFront(p.carried_out);
      continue;
    }
    const std::vector<uint8_t> bytes(block->begin(), block->end());
    last_block_.reset();
    const bool clean = tracked_.partial().empty();
    const int64_t free_at = EmitCommand(bytes, now, p.request.source);
    // Carried out: the rig read exactly this block and acted on it.
    if (!clean || !last_block_ || last_block_->bytes != bytes || last_block_->kind != rigsim::EventKind::Command)
      p.carried_out = false;
    p.sent_any = true;
    p.checked = false;
    p.block_ends = now + static_cast<int64_t>(bytes.size()) * CharacterTime();
    uart_free_at_ = std::max(uart_free_at_, free_at);
    wire_free_at_ = std::max(wire_free_at_, free_at);
    return;
  }
}

int64_t RigLine::RequestDeadline() const {
  if (requests_.empty()) return pc::kNever;
  const Pending& p = requests_.front();
  if (!inner_->Ready()) return 0;
  if (p.sent_any && !p.checked) return p.block_ends;
  if (!console_.empty() || console_held_ || !waiting_.empty() || inner_->Backlog() > 0) return pc::kNever;
  return std::max(uart_free_at_, wire_free_at_);
}

void RigLine::Advance(int64_t now) {
  if (backlog_seen_ > 0 && inner_->Backlog() == 0) {
    // What the port held back has only now been handed on: it is on the
    // wire for a while yet, and the quiet time counts from its end.
    wire_free_at_ = std::max(wire_free_at_, now + static_cast<int64_t>(backlog_seen_) * CharacterTime() +
                                                 config_.frame_gap);
  }
  tracked_.AdvanceTo(now);
  if (!console_.empty() && now - console_last_ > kAbandonedCommand) EndConsoleCommand(console_last_);
  ReleaseWaiting(now);
  ServeRequests(now);
  backlog_seen_ = inner_->Backlog();
}

void RigLine::Service(pc::Uart8250& uart, int64_t now) {
  if (inner_->NextDeadline() <= now) inner_->Service(uart, now);
  Advance(now);
}

int64_t RigLine::NextDeadline() const {
  int64_t next = inner_->NextDeadline();
  if (const auto d = tracked_.NextDeadline()) next = std::min(next, *d);
  if (!console_.empty()) next = std::min(next, console_last_ + kAbandonedCommand + 1);
  if (!waiting_.empty()) {
    if (!inner_->Ready())
      next = 0;
    else if (inner_->Backlog() == 0)
      next = std::min(next, wire_free_at_);
  }
  if (backlog_seen_ > 0 && inner_->Backlog() == 0) next = 0;
  return std::min(next, RequestDeadline());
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

size_t RigLine::Backlog() const { return inner_->Backlog() + waiting_bytes_; }

uint64_t RigLine::Submit(RigRequest request) {
  if (requests_.size() >= config_.max_requests) return 0;
  const uint64_t id = next_id_++;
  Pending p;
  p.id = id;
  p.request = std::move(request);
  requests_.push_back(std::move(p));
  return id;
}

void RigLine::Cancel(uint64_t id) {
  std::erase_if(requests_, [id](const Pending& p) { return p.id == id; });
}

std::vector<std::string> RigLine::PanelLines(int rows) const {
  std::vector<std::string> lines = inner_->PanelLines(rows);
  if (!lines.empty() || !config_.tracked_panel) return lines;
  return tracked_.PanelLines(SimBackend::kDefaultPanelWidth, rows, "FT-757GX, as vorad told it");
}

uint64_t RigLine::PanelVersion() const { return inner_->PanelVersion() + tracked_.version() + panel_version_; }

std::vector<std::string> RigLine::ExitNotes() const {
  std::vector<std::string> notes = inner_->ExitNotes();
  const uint64_t left = waiting_.size();
  if (const uint64_t total = lost_away_ + lost_full_ + left; total > 0) {
    std::string note = Count(total, "command") + " did not reach the rig:";
    const char* sep = " ";
    if (lost_away_) {
      note += sep + Count(lost_away_, "command") + " sent while the port was away";
      sep = "; ";
    }
    if (lost_full_) {
      note += sep + Count(lost_full_, "command") + " dropped while the port took nothing and " +
              std::to_string(config_.max_waiting_bytes / 1024) + " KiB already waited";
      sep = "; ";
    }
    if (left) note += sep + Count(left, "command") + " still waiting for the port at the end";
    notes.push_back(std::move(note));
  }
  if (trace_) {
    if (std::string note = trace_->TakeErrorNote(); !note.empty()) notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace host
