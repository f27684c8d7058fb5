#ifndef _KERN_KERN_SYSCTL_H_
#define _KERN_KERN_SYSCTL_H_

// What the tree's operations share between the walk and the shape changes.

#include "sys/types.h"
#include "sys/malloc.h"

struct lwp;
struct sysctlnode;

MALLOC_DECLARE(M_SYSCTLNODE);
MALLOC_DECLARE(M_SYSCTLDATA);

bool sysctl_version_ok(const struct sysctlnode *, const char *who, const char *what);
int sysctl_auth(struct lwp *, int req);
bool sysctl_lock_held_write(void);
// Reads a caller's node record; *vp gets its record version.
int sysctl_cvt_in(struct lwp *, int *vp, const void *, size_t, struct sysctlnode *);
// Writes a node record back when the buffer holds one; *szp gets its size.
int sysctl_cvt_out(struct lwp *, int v, const struct sysctlnode *, void *, size_t left,
                   size_t *szp);

#endif
