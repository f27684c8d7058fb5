// Host side of whole-boot tests: a bound on the virtual time a run may
// take, so a boot that never ends stops by itself.
#pragma once

#include <cstdint>

namespace sim {
class Machine;
}

// Once a virtual second, a run past its limit leaves through `escape` with
// "no end after N s". The limit is `limit_s` until the kernel side sets it
// through the hook "boot.limit" (seconds).
void	tsup_boot_watch(sim::Machine &m, void (*escape)(const char *why), uint64_t limit_s = 600);
