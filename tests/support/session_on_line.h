// A program's rigctld session on the real line to the rig, on the virtual
// clock, the rig's end a cable that keeps what it is given: the host's wait
// played by RunUntil(), a client's line and its answer by Ask().
//
// Header-only: it needs the host's line and server, which only the host's
// tests link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/devices/com_backend.h"
#include "host/line/rig_line.h"
#include "host/loop/pollable.h"
#include "host/rigctld/rigctld_session.h"
#include "support/test_machine.h"

namespace testsupport {

class SessionOnLine {
 public:
  // The cable to the rig: it keeps what it is given, with its time.
  class Cable : public host::ComBackend {
   public:
    void Transmit(uint8_t byte, int64_t time) override { wire.emplace_back(byte, time); }
    std::vector<std::pair<uint8_t, int64_t>> wire;
  };

  // A new line on a new cable, as `config` says, and a session on it; the
  // clock goes on from where it was.
  void Connect(host::RigLineConfig config, host::rigctld::ServeMode mode = {}) {
    session.reset();
    auto cable = std::make_unique<Cable>();
    port = cable.get();
    line = std::make_unique<host::RigLine>(std::move(cable), config);
    line->LineSettingsChanged(RigLineSettings());
    session = std::make_unique<host::rigctld::Session>(*line, "rigctld 127.0.0.1:40000",
                                                       [this](std::string_view b) { out += b; }, mode);
    also_ = nullptr;
  }
  // Something else the host's wait serves beside the line and the session
  // (what keeps the rig's state), until the next Connect().
  void AlsoServe(host::Pollable* source) { also_ = source; }

  // The host's wait: everything brought up to `until`, each deadline met
  // on time.
  void RunUntil(int64_t until) {
    while (now < until) {
      int64_t next = std::min({line->NextDeadline(), session->NextDeadline(), until});
      if (also_) next = std::min(next, also_->NextDeadline());
      now = std::max(now, next);
      line->Advance(now);
      session->Service(now);
      session->Resume(now);
      if (also_) also_->OnPoll(nullptr, 0, now);
    }
  }
  // One line from the client, once the session takes it; its answer.
  std::string Ask(const std::string& text) {
    const int64_t bound = now + 10 * kSecond;
    while (!session->Ready() && now < bound) RunUntil(now + kMs);
    out.clear();
    session->FeedLine(text, now);
    while (!session->Ready() && now < bound) RunUntil(now + kMs);
    RunUntil(now + 2 * kMs);  // the client reads it and sends the next
    return out;
  }

  Cable* port = nullptr;  // owned by the line
  std::unique_ptr<host::RigLine> line;
  std::unique_ptr<host::rigctld::Session> session;
  std::string out;  // what the session wrote to the client
  int64_t now = kSecond;

 private:
  host::Pollable* also_ = nullptr;
};

}  // namespace testsupport
