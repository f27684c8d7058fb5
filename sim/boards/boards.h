#pragma once

#include "sim/machine/machine.h"

namespace sim {

// HP DE2120 (Marvell Orion, ARM926EJ-S): 128 MiB of RAM from 0, the SoC's
// register block at 0xF1000000.
BoardDesc board_de2120();

} // namespace sim
