// vorad's config files: the options a station gives every run, so that the
// device, the rigctld address and the rig's switches need not be typed each
// time.
//
// Two files are read, the system's and then the user's over it:
//   /etc/vorad/vorad.conf
//   $XDG_CONFIG_HOME/vorad/vorad.conf (~/.config/vorad/vorad.conf)
// and the command line over both. A file that is not there is passed over.
// XDG_CONFIG_HOME counts only as an absolute path, as the base-directory
// rules say; relative or empty, ~/.config is used. --config=FILE reads FILE
// alone, and FILE must be there: the run is meant to depend on that file and
// nothing else (the systemd unit runs the hub so).
//
// A line is "key = value", or a key alone for an option that takes no
// value; the keys are the long options without their "--", made from the
// same table as the command line, so each value is checked as the command
// line's is:
//
//   # the station's rig
//   com1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   rigctld = 0.0.0.0:4532
//   rig = vfo-a,vfo-mode
//   no-mouse
//
// Blanks around the key and the value are not part of them; blank lines
// and lines whose first non-blank is '#' are comments; CR LF line ends are
// taken as LF. A key given twice: the later one counts, as on the command
// line. Options that ask for one run only (--help, --version, --config,
// --show-config, --key-test) are not keys. Paths are taken from the current
// directory, as on the command line. A line that is none of these, an
// unknown key or a value the option refuses ends the program before it
// starts, as a usage error naming the file and the line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/vorad/options.h"

namespace host {

inline constexpr const char* kSystemConfig = "/etc/vorad/vorad.conf";
// Larger than any config file a station writes: a file this large is not one.
inline constexpr size_t kMaxConfigFile = 64 * 1024;

// Reads a whole file: its text; nullopt with `error` empty when it is not
// there, with `error` set when it cannot be read.
using ConfigReader = std::function<std::optional<std::string>(const std::string& path, std::string* error)>;
// The real files.
std::optional<std::string> ReadConfigFile(const std::string& path, std::string* error);

// The files to read, in order, without --config: the system's, then the
// user's when there is a home for it. `note` says why the user's is not
// where XDG_CONFIG_HOME puts it (not an absolute path), else empty.
std::vector<std::string> ConfigFiles(const std::function<const char*(const char*)>& getenv, std::string* note);

// Takes the text of config file `file` into `options`, appending what it
// gave to `given`. Empty, or the error: "FILE, line N: what is wrong".
std::string TakeConfig(std::string_view text, const std::string& file, Options* options,
                       std::vector<GivenOption>* given);

// The whole command line and the config files, as main() takes them: the
// options in force, with `given` saying where each came from. With
// --show-config, `out` holds what to show and the status is 0.
ParsedOptions ParseWithConfig(const std::vector<std::string>& args, bool environment_no_color,
                              const std::function<const char*(const char*)>& getenv,
                              const ConfigReader& read = ReadConfigFile);

}  // namespace host
