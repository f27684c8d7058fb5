// Requests of the exec tests' hooks: "exec_file_read" reads a built ARM
// program (NAME.zorvex.elf or NAME.linux.elf) into kernel memory;
// "exec_readelf" reports what arm-linux-gnueabi-readelf says of it.
#ifndef _TESTS_KERN_SIG_HOST_EXEC_FILE_H_
#define _TESTS_KERN_SIG_HOST_EXEC_FILE_H_

#include <stdint.h>

struct exec_file_req {
	const char *name;
	void *buf;
	uint32_t cap;
	uint32_t len;		// set by the hook
	uint32_t entry;		// set by exec_readelf
	uint32_t phnum;
	uint32_t phentsize;
	uint32_t phdr;		// the PHDR or first-LOAD-derived header address
	uint32_t has_interp;
};

#endif
