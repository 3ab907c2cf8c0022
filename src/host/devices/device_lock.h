// The lock every vorad program takes on a serial device it opens, so that
// two of them (two consoles, a console and vorad-rigsim) never share one.
//
// The exclusive flag of a terminal (TIOCEXCL) keeps out everyone but root;
// an flock() on the open device holds against root as well, and goes when
// the descriptor is closed.
#pragma once

#include <optional>
#include <string>

namespace host {

// Locks the device open on `fd`, without waiting; what stands in the way
// when it cannot ("the device is busy (in use by another program)" when
// another holds it).
std::optional<std::string> LockDevice(int fd);

}  // namespace host
