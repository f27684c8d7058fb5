// A test register file for bus-space tests: 64 words at REGFILE_BASE that
// read back what was written, and a data port whose reads count up from
// 1 (one 32-bit value per read). Every access is logged.
#ifndef _TESTS_ARCH_ARM_REGFILE_REGS_H_
#define _TESTS_ARCH_ARM_REGFILE_REGS_H_

constexpr unsigned REGFILE_BASE = 0xE8000000u;
constexpr unsigned REGFILE_SIZE = 0x1000u;
constexpr unsigned REGFILE_WORDS = 64;
constexpr unsigned REGFILE_PORT = 0x800u;	// the counting data port

#endif
