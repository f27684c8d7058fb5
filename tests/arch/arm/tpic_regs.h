// Register map of the test interrupt controller (tests/arch/arm/host).
#ifndef _TESTS_ARCH_ARM_TPIC_REGS_H_
#define _TESTS_ARCH_ARM_TPIC_REGS_H_

enum : uint32_t {
	TPIC_BASE = 0xA0000000u,
	TPIC_SIZE = 0x100,
	TPIC_CAUSE = 0x00,	// asserted lines; write 1 to clear
	TPIC_MASK = 0x04,	// 1: line enabled
};

#endif
