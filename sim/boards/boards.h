#pragma once

#include "sim/machine/machine.h"

namespace sim {

// HP DE2120 (Marvell Orion, ARM926EJ-S): 128 MiB of RAM from 0, the SoC's
// register block at 0xF1000000.
BoardDesc board_de2120();

// I-O DATA HDL-G (i80219): 64 MiB of SDRAM at 0xA0000000, the I/O
// processor's registers at 0xFFFFE000, the on-board window at 0xFE800000.
BoardDesc board_hdlg();

// A board built in a library of its own (a test board's) joins the table
// board_find reads when that library is linked: a static record names it.
struct BoardRegistration {
	BoardRegistration(const char *name, BoardDesc (*make)());
};

} // namespace sim
