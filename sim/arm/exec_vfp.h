// The VFP unit's instructions in the ARM interpreter (exec_vfp.cc).
#pragma once

#include <cstdint>

#include "sim/arm/core.h"

namespace sim::arm {

// A coprocessor 10 or 11 instruction.
bool vfp_coproc(uint32_t insn);
// Runs one; undefined while the unit is absent, disabled or exceptional.
void vfp_insn(Core &c, uint32_t insn);

} // namespace sim::arm
