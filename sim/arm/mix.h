// Instruction classes for the instruction mix a core counts when asked
// (Core::mix): a profile of a program, not part of the machine.
#pragma once

#include <cstdint>

namespace sim::arm {

enum InsnClass : uint32_t {
	IC_DP = 0,		// data processing, result only
	IC_DP_FLAGS,		// data processing that sets the flags
	IC_COMPARE,		// CMP, CMN, TST, TEQ
	IC_MULTIPLY,
	IC_LOAD,
	IC_STORE,
	IC_LDM_STM,
	IC_BRANCH,
	IC_OTHER,		// system calls, status register, DSP, ...
	IC_THUMB,		// every Thumb instruction
	IC_COUNT,
};

// Conditional ARM instructions (not AL) are also counted here.
constexpr uint32_t IC_CONDITIONAL = IC_COUNT;
constexpr uint32_t IC_SLOTS = IC_COUNT + 1;

InsnClass arm_insn_class(uint32_t insn);
const char *insn_class_name(uint32_t cls);

} // namespace sim::arm
