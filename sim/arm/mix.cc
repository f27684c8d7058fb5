/*
 * Sorts a 32-bit ARM instruction word into one class by testing its bit fields, and turns a class
 * number into a printable name. Special encodings are tested before the general ones they overlap.
 */
#include "sim/arm/mix.h"

namespace sim::arm {

InsnClass
arm_insn_class(uint32_t i)
{
	if ((i >> 28) == 0xf)
		return (i & 0xfe000000u) == 0xfa000000u ? IC_BRANCH : IC_OTHER;
	uint32_t op = (i >> 21) & 15;
	bool s = i & (1u << 20);
	switch ((i >> 25) & 7) {
	case 0:
		if ((i & 0x90) == 0x90) {
			if ((i & 0x60) == 0)
				return (i & (1u << 24)) ? IC_OTHER : IC_MULTIPLY;	// SWP or MUL
			bool load = (i & (1u << 20)) || ((i >> 5) & 3) == 2;	// LDRD is a load
			return load ? IC_LOAD : IC_STORE;
		}
		// These opcodes without S are not compares. BX LR, 0xe12fff1e, masks to 0x012fff10 and so
		// counts as a branch.
		if (op >= 8 && op <= 11 && !s) {
			if ((i & 0x0ffffff0u) == 0x012fff10u || (i & 0x0ffffff0u) == 0x012fff30u)
				return IC_BRANCH;	// BX, BLX
			return (i & 0x0f900090u) == 0x01000080u ? IC_MULTIPLY : IC_OTHER;
		}
		[[fallthrough]];
	// Immediate forms skip the tests above, because bits 7 and 4 belong to their constant.
	case 1:
		if (op >= 8 && op <= 11)
			return s ? IC_COMPARE : IC_OTHER;
		return s ? IC_DP_FLAGS : IC_DP;
	case 2:
	case 3:
		return (i & (1u << 20)) ? IC_LOAD : IC_STORE;
	case 4:
		return IC_LDM_STM;
	case 5:
		return IC_BRANCH;
	default:
		return IC_OTHER;
	}
}

const char *
insn_class_name(uint32_t cls)
{
	static const char *const names[IC_SLOTS] = {
		"data processing", "data processing, flags", "compare and test", "multiply",
		"load", "store", "load/store multiple", "branch", "other", "thumb",
		"conditional (not always)",
	};
	return cls < IC_SLOTS ? names[cls] : "?";
}

} // namespace sim::arm
