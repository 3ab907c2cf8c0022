// What Hamlib's client (rigctl -m 2, Hamlib 4.5) sends when it connects
// and reads the frequency, line by line, as recorded against vorad, with
// the answers each start of the rig gets. It reads VFO B by selecting it
// and going back, and none of it may cost the rig a block. The session
// tests and the tests on the real line run the same table.
#pragma once

#include <utility>
#include <vector>

#include "host/rigctld/rigctld_protocol.h"
#include "rigsim/ft757_model.h"

namespace testsupport {

struct HamlibConnect {
  const char* name;
  rigsim::RigState start;
  host::rigctld::ServeMode mode;
  // Each line the client sends, and the answer it gets.
  std::vector<std::pair<const char*, const char*>> exchange;
};

inline std::vector<HamlibConnect> HamlibConnectSequences() {
  rigsim::RigState on_b;
  on_b.active = rigsim::Vfo::B;
  // In memory mode on a channel that holds neither VFO's frequency, so a
  // read shows which one it answers from.
  rigsim::RigState memory;
  memory.mode = rigsim::Mode::Memory;
  memory.channel = 3;
  memory.memory[3] = 1'001'000;
  rigsim::SwitchStatement stated;
  stated.active = rigsim::Vfo::A;
  stated.mode = rigsim::Mode::Vfo;
  stated.split = false;
  return {
      {"VFO A active",
       {},
       {},
       {{"\\chk_vfo", "0\n"},
        {"v", "VFOA\n"},
        {"f", "7000000\n"},
        {"V VFOB", "RPRT 0\n"},
        {"f", "14000000\n"},
        {"V VFOA", "RPRT 0\n"},
        {"s", "0\nVFOA\n"},
        {"m", "RPRT -11\n"},
        {"\\get_powerstat", "RPRT -11\n"},
        {"q", "RPRT 0\n"}}},
      {"VFO B active",
       on_b,
       {},
       {{"\\chk_vfo", "0\n"},
        {"v", "VFOB\n"},
        {"V VFOA", "RPRT 0\n"},
        {"f", "7000000\n"},
        {"V VFOB", "RPRT 0\n"},
        {"f", "14000000\n"},
        {"s", "0\nVFOB\n"},
        {"V VFOA", "RPRT 0\n"},
        {"m", "RPRT -11\n"},
        {"V VFOB", "RPRT 0\n"},
        {"\\get_powerstat", "RPRT -11\n"},
        {"q", "RPRT 0\n"}}},
      {"memory mode",
       memory,
       {},
       {{"\\chk_vfo", "0\n"},
        {"v", "MEM\n"},
        {"V VFOA", "RPRT 0\n"},
        {"f", "7000000\n"},
        {"V MEM", "RPRT 0\n"},
        {"V VFOB", "RPRT 0\n"},
        {"f", "14000000\n"},
        {"V MEM", "RPRT 0\n"},
        {"s", "0\nMEM\n"},
        {"V VFOA", "RPRT 0\n"},
        {"m", "RPRT -11\n"},
        {"V MEM", "RPRT 0\n"},
        {"\\get_powerstat", "RPRT -11\n"},
        {"f", "10010000\n"},  // the channel's frequency
        {"q", "RPRT 0\n"}}},
      {"a real rig, switches stated, nothing sent yet",
       rigsim::StartOfRealRig(stated),
       {},
       {{"\\chk_vfo", "0\n"},
        {"v", "VFOA\n"},
        {"f", "RPRT -11\n"},
        {"\\get_powerstat", "RPRT -11\n"},
        {"f", "RPRT -11\n"},
        {"q", "RPRT 0\n"}}},
      {"a real rig, nothing known",
       rigsim::StartOfRealRig({}),
       {},
       {{"\\chk_vfo", "0\n"}, {"v", "RPRT -11\n"}, {"f", "RPRT -11\n"}, {"q", "RPRT 0\n"}}},
      {"VFO mode",
       {},
       {.vfo_arguments = true},
       {{"\\chk_vfo", "1\n"},
        {"v", "VFOA\n"},
        {"f VFOA", "7000000\n"},
        {"f VFOB", "14000000\n"},
        {"s VFOA", "0\nVFOA\n"},
        {"m VFOA", "RPRT -11\n"},
        {"\\get_powerstat", "RPRT -11\n"},
        {"q", "RPRT 0\n"}}},
  };
}

}  // namespace testsupport
