#pragma once

#include "sim/machine/machine.h"

namespace sim {

// HP DE2120 (Marvell Orion, ARM926EJ-S): 128 MiB of RAM from 0, the SoC's
// register block at 0xF1000000.
BoardDesc board_de2120();

// A board built in a library of its own (a test board's) joins the table
// board_find reads when that library is linked: a static record names it.
struct BoardRegistration {
	BoardRegistration(const char *name, BoardDesc (*make)());
};

} // namespace sim
