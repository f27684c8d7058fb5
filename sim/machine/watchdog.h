// The machine's watchdog: a board that makes no progress for some seconds
// of wall time is reported (the kernel's current LWP and the host frames
// of the kernel stack) and its run ends with status kWatchdogStatus.
//
// Progress is what a running board cannot help making: an exception or
// interrupt taken, a wait for the next event (a board idling for a host
// peer or the operator waits there), a console byte, a poll of an idle
// console for a key, and in deterministic time any move of the virtual
// clock. A board with none of these for the bound is spinning in the
// kernel where nothing can reach it.
#pragma once

namespace sim {

class Machine;

constexpr int kWatchdogStatus = 70;

// Starts watching m; seconds 0 does nothing. One watchdog a process.
void watchdog_start(Machine &m, unsigned seconds);

// The bound a run takes from ZORVEX_WATCHDOG (seconds; 0 turns it off),
// else dflt.
unsigned watchdog_seconds(unsigned dflt);

} // namespace sim
