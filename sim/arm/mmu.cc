/*
 * Gives walk_with a compiled, non-template entry for readers of type DescRead.
 */
#include "sim/arm/mmu.h"

namespace sim::arm {

uint32_t
walk(const DescRead &read, uint32_t ttb, uint32_t va, Translation *t, bool ext_small)
{
	return walk_with(read, ttb, va, t, ext_small);
}

} // namespace sim::arm
