// The native calls of the Linux rows test that the kernel libraries also
// define: the test's recording stand-ins and what they saw.
#ifndef _TESTS_COMPAT_LINUX_LINUX_ROWS_STANDINS_H_
#define _TESTS_COMPAT_LINUX_LINUX_ROWS_STANDINS_H_

#include "sys/types.h"
#include "sys/time.h"

struct seen {
	int calls;
	int error;
	int a, b, c;
	uint32_t u, v;
	struct timespec ts;
	register_t rv;
};

extern struct seen fork_s, lwpexit_s, setprio_s, getprio_s, getparam_s, setparam_s, sysctl_s;
extern void *lwpexit_jmp[5];	// where lwp_exit goes back to
extern int sysctl_name[12];
extern size_t sysctl_oldlen_in, sysctl_oldlen_out;

void	linux_child_return(void *);

#endif
