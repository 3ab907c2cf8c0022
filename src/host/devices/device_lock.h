// The lock every vorad program takes on a serial device it opens, so that
// two of them (two consoles, a console and vorad-rigsim, a console and the
// hub) never share one.
//
// The exclusive flag of a terminal (TIOCEXCL) keeps out everyone but root;
// an flock() on the open device holds against root as well, and goes when
// the descriptor is closed.
//
// A device found busy is said to be held by whom: the kernel lists every
// flock() in /proc/locks by the locked file's filesystem and inode, with
// the holder's pid, so the message names the program ("vorad --hub ...,
// pid 812"), which may be a service the operator has forgotten is running.
// Where the list does not say (a program that holds the device without a
// lock, /proc not mounted), the message says only that it is busy.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Locks the device open on `fd`, without waiting; what stands in the way
// when it cannot ("the device is busy (in use by another program)" when
// another holds it, with the holder where it is known).
std::optional<std::string> LockDevice(int fd);

// The message for the device at `path` that another program holds (open
// gave EBUSY), naming that program where /proc/locks tells.
std::string BusyDeviceText(const std::string& path);

// The pid /proc/locks' text `locks` gives as holding an flock() on the file
// with filesystem device `dev` and inode `inode`, other than `self`.
std::optional<pid_t> LockHolder(std::string_view locks, dev_t dev, uint64_t inode, pid_t self);

}  // namespace host
