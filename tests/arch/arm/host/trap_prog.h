// The request of the "trap_prog_read" hook: the machine reads
// NAME.zorvex.elf of the ARM test programs into the kernel buffer.
#ifndef _TESTS_ARCH_ARM_HOST_TRAP_PROG_H_
#define _TESTS_ARCH_ARM_HOST_TRAP_PROG_H_

#include <stdint.h>

struct trap_prog_req {
	const char	*name;
	void		*buf;
	uint32_t	 cap;
	uint32_t	 len;	// set by the hook
};

#endif
