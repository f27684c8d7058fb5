// Test support the file-system tests share: one directory read through
// VOP_READDIR into a kernel buffer, and the 32-bit FNV-1a hash the tests
// and their host image writers use to name file contents.
#ifndef _TESTS_SUPPORT_TSUP_FS_H_
#define _TESTS_SUPPORT_TSUP_FS_H_

#include "sys/types.h"

struct vnode;

// One VOP_READDIR of dvp (locked as its file system wants it) for len
// bytes at *off into buf: its error; *off moved past what was read, *got
// the bytes read and *eof the end flag (either may be null); cookies as
// VOP_READDIR gives them.
int	tsup_readdir(struct vnode *dvp, void *buf, size_t len, off_t *off, size_t *got, int *eof,
	    off_t **cookies = nullptr, int *ncookies = nullptr);

uint32_t tsup_fnv(const void *p, size_t n);

#endif
