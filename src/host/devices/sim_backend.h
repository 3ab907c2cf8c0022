// The built-in FT-757GX behind a COM port (--comN=sim).
//
// Each byte the modelled UART starts on the wire reaches the rig when its
// last stop bit has gone: one character time, from the line settings last
// given, after it started. The rig's port runs at 4800 baud, 8N2 only; bytes
// sent in any other format would come out as garbage on a real rig, so they
// are reported as a line event and not decoded. The backend never reads a
// clock: times come in with the bytes and with Service(), so a run on the
// virtual clock replays exactly. Nothing goes back to the UART: the rig
// never answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/devices/com_backend.h"
#include "rigsim/ft757_model.h"

namespace host {

class SimBackend : public ComBackend {
 public:
  explicit SimBackend(int64_t block_timeout = rigsim::kDefaultBlockTimeout);

  // pc::SerialLine
  void Transmit(uint8_t byte, int64_t time) override;
  void LineSettingsChanged(const pc::LineSettings& settings) override;

  // ComBackend
  int64_t NextDeadline() const override;
  void Service(pc::Uart8250& uart, int64_t now) override;
  std::vector<std::string> PanelLines(int rows) const override;
  void NoteSource(std::string_view from) override { from_.assign(from); }
  uint64_t PanelVersion() const override;

  // Columns of the panel (it is drawn beside an 80-column console).
  void SetPanelWidth(int width) { panel_width_ = width; }
  rigsim::Ft757Model& model() { return model_; }
  const rigsim::Ft757Model& model() const { return model_; }

  static constexpr int kDefaultPanelWidth = 38;

 private:
  rigsim::Ft757Model model_;
  pc::LineSettings settings_;
  bool mismatch_reported_ = false;  // for the current settings
  uint64_t line_version_ = 0;
  int panel_width_ = kDefaultPanelWidth;
  std::string from_;  // who sends the bytes now; empty: the console
};

}  // namespace host
