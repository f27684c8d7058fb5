// Requests of the symbol-table tests' host hooks (tests/kern/module/host).
#ifndef _TESTS_KERN_MODULE_KSYMS_REQ_H_
#define _TESTS_KERN_MODULE_KSYMS_REQ_H_

#include <stdint.h>

struct ksyms_req {
	const char *name;	// the object to read, or the dump's file name
	void *buf;
	uint32_t cap;		// for a check: non-zero when the module's table is in
	uint32_t len;
};

#endif
