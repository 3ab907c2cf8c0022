// What vorad remembers of a real rig between runs.
//
// The rig says nothing back, so all vorad knows of it is what it sent. What
// it sent in one run is still the best word on the rig at the next start,
// unless the operator turned it by hand meanwhile: so the tracked rig's state
// is kept, per device, in a small file under $XDG_STATE_HOME/vorad/
// (~/.local/state/vorad/ by default), and a later start on that device may
// begin with it, as remembered, until a command sets it anew.
//
// One file per device, by the name the operator gave: a /dev/serial/by-id/
// name stays the same when the adapter moves to another USB socket, and a
// link the operator made to a pty is a name of his choosing. A bare
// /dev/pts/N is not: its number goes to whichever pty is opened next, so it
// is never remembered. Network ports (tcp:, rfc2217:) are remembered by
// their name too, as a ser2net in front of a real rig is that rig. The
// built-in simulator knows itself and keeps nothing.
//
// The file name is the device name made absolute, '/' written as '+' and
// every byte but letters, digits and ._-: as %XX, so "/dev/ttyUSB0" is
// "+dev+ttyUSB0": one file name, no '/', never "." or "..", readable, and
// reversible, so two devices never share a file. A name too long for a
// file name keeps a readable head and a hash behind '~' (which the escape
// never writes); the device line inside the file tells a hash's collision.
//
// The file is text, so the operator can read it:
//
//   vorad-rig-state 1
//   device /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   active a
//   vfo-a 7100000
//   vfo-b 14200000
//   mode vfo
//   split off
//   end c7ca02c1
//
// Frequencies in Hz. With the active VFO's letter not known, its frequency
// and the other VFO's are "vfo-active" and "vfo-other". The end line carries
// the CRC-32 of every byte before it, so a torn or hand-edited file is told
// from a good one. A file whose lines end in CR LF is read as the same text
// with LF (its checksum too): an editor or a copy that writes CR LF has not
// changed what it says. A file that is torn, damaged, another device's, from a
// newer vorad (another format, or a key this one does not know), too large
// or not a regular file is ignored with a note, never trusted, and never
// stops the program.
//
// It is written whole or not at all: into a temporary file in the same
// directory, synced, renamed over the old one, and the directory synced, so
// a crash or a pulled plug leaves the old file or the new one. The caller
// decides when (after changes, and at exit); SaveIfChanged() costs nothing
// when nothing changed. A failure comes back as a text for a note: the
// program goes on without memory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rigsim/ft757_model.h"

namespace host {

// What is remembered of one rig; each part only where it is remembered.
// Frequencies are in the model's 10 Hz units.
struct RememberedRig {
  std::optional<rigsim::Vfo> active;
  // The active VFO's frequency and the other one's: by letter when `active`
  // is known, else whichever letters they have.
  std::optional<uint32_t> active_vfo;
  std::optional<uint32_t> other_vfo;
  std::optional<rigsim::Mode> mode;
  std::optional<int> channel;
  std::array<std::optional<uint32_t>, rigsim::kMemoryChannels> memory;
  std::optional<bool> split;
  std::optional<bool> lock;
  std::optional<bool> clarifier;

  // A VFO's frequency by its letter, which takes the active VFO known.
  std::optional<uint32_t> VfoFrequency(rigsim::Vfo v) const;
  bool Empty() const { return *this == RememberedRig{}; }
  bool operator==(const RememberedRig&) const = default;
};

// What the tracked rig holds now that is worth remembering: every part that
// is not unknown. A part known in this run, stated by the operator and
// followed since, or remembered and not since changed, all count: the model
// keeps each at its level as blocks go out, and turns unknown what a block
// may have changed.
RememberedRig RecordOf(const rigsim::RigState& state);

// Puts what is remembered into a start state at `level`, where the start
// state does not already know better: a part the operator stated keeps his
// word. Remembered frequencies keep their letters when the active VFO was
// remembered; when it was not, the active VFO's goes to whichever VFO the
// start state takes as active.
void ApplyRemembered(const RememberedRig& remembered, rigsim::Knowledge level, rigsim::RigState& state);

// "VFO A 7.10000 (active), VFO B 14.20000, VFO mode, split off", or
// "nothing": for the trace and the notes.
std::string RememberedText(const RememberedRig& remembered);

// A device name as the state is kept under, and its file's name.
struct RememberedDevice {
  std::string name;  // absolute when a path, as given otherwise
  std::string file;  // one file name: no '/', not "." or ".."
};
// The device behind a --comN value, or nullopt with why it is not
// remembered ("sim", a bare pty). A relative path is taken from `cwd`, and
// "." and ".." and doubled slashes are resolved without following links.
std::optional<RememberedDevice> RememberDevice(std::string_view device, const std::filesystem::path& cwd,
                                               std::string* why_not);

// Where the state files live: $XDG_STATE_HOME/vorad when that is an
// absolute path, else $HOME/.local/state/vorad; nullopt with a note when
// there is no home. `getenv` reads the environment (tests give their own).
// A relative or empty XDG_STATE_HOME is ignored, as the base-directory
// rules say, with a note (said after exit with the directory used instead).
std::optional<std::filesystem::path> StateDirectory(const std::function<const char*(const char*)>& getenv,
                                                    std::string* note);

// The file's text and back. ParseRigState() gives the record, or nullopt
// with why the text is not to be trusted.
inline constexpr std::string_view kStateMagic = "vorad-rig-state";
inline constexpr int kStateVersion = 1;
// Far more than any good file (a long device name and every part): larger
// is not one.
inline constexpr size_t kMaxStateFile = 16 * 1024;
std::string FormatRigState(const RememberedRig& rig, std::string_view device);
std::optional<RememberedRig> ParseRigState(std::string_view text, std::string_view device, std::string* why);

// The store for one device's file. A default-made store is disabled: it
// remembers nothing and writes nothing, for a start without memory.
class RigMemory {
 public:
  enum class Outcome : uint8_t {
    Disabled,  // no store
    Absent,    // nothing remembered yet
    Loaded,    // the record
    Ignored,   // a file not to be trusted; the note says why
  };
  struct Loaded {
    Outcome outcome = Outcome::Disabled;
    RememberedRig rig;
    std::string note;  // for Ignored, and for a file that could not be read
  };

  RigMemory() = default;
  RigMemory(std::filesystem::path directory, RememberedDevice device);

  bool enabled() const { return !device_.file.empty(); }
  const std::string& device() const { return device_.name; }
  std::filesystem::path path() const { return directory_ / device_.file; }

  // Reads the device's file. What it holds is what SaveIfChanged() compares
  // with, so a start writes nothing until the rig's state changes.
  Loaded Load();
  // Writes `rig` when it differs from what was last loaded or written; true
  // when the file holds it (or the store is disabled), else false with the
  // failure's text in `error`. A failed write is tried again at the next call.
  bool SaveIfChanged(const RememberedRig& rig, std::string* error);
  // Writes `rig` whatever the file holds.
  bool Save(const RememberedRig& rig, std::string* error);

 private:
  std::filesystem::path directory_;
  RememberedDevice device_;
  std::optional<RememberedRig> on_disk_;  // as last loaded or written
};

// The store for the rig behind `device` under `directory` (StateDirectory();
// nullopt: no memory): disabled, with the reason in `note`, for a device
// that is not remembered.
RigMemory MemoryForDevice(const std::optional<std::filesystem::path>& directory, std::string_view device,
                          const std::filesystem::path& cwd, std::string* note);

}  // namespace host
