// What to tell an operator whose device could not be used: the serial
// devices that are there, so a wrong name or a default that has nothing
// behind it shows what to give instead.
//
// A /dev/ttyS* node exists whether or not there is a UART behind it: one
// the kernel found no hardware for (TIOCGSERIAL reports PORT_UNKNOWN)
// opens and takes every byte, and nothing reaches a rig.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// The serial adapters under `dev`: the names in serial/by-id/ (with the
// node each stands for), then ttyUSB* and ttyACM*, each group sorted.
std::vector<std::string> SerialDevicesPresent(const std::filesystem::path& dev = "/dev");

// "serial devices here: ...", or that there are none.
std::string SerialDevicesNote(const std::filesystem::path& dev = "/dev");

// Whether the serial port open on `fd` has no UART behind it. False where
// the kernel does not say (a pty, a USB adapter's driver without it).
bool NoUartBehind(int fd);

}  // namespace host
