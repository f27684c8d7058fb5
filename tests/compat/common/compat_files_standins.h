// The current calls the old file calls pass on to, as recording stand-ins
// of the file test: which was called, with what, and its answer.
#ifndef _TESTS_COMPAT_COMMON_COMPAT_FILES_STANDINS_H_
#define _TESTS_COMPAT_COMMON_COMPAT_FILES_STANDINS_H_

#include "sys/types.h"

struct standin_call {
	int which;	// 1 msync, 2 swapctl, 3 reboot, 4 mmap
	int32_t w[7];
	int error;
	register_t rv;
};
extern struct standin_call standin;

#endif
