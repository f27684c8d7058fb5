// The sysctl calls of the Linux exec test, which the kernel libraries also
// define: the test's recording stand-ins and what they saw.
#ifndef _TESTS_COMPAT_LINUX_LINUX_EXEC_STANDINS_H_
#define _TESTS_COMPAT_LINUX_LINUX_EXEC_STANDINS_H_

#include "sys/types.h"

struct created {
	char name[32];
	int type, flags;
	int path[6];
	int depth;
	void *data;
	size_t size;
};
extern struct created created_nodes[16];
extern int ncreated, sysctl_teardowns, sysctl_frees;

#endif
