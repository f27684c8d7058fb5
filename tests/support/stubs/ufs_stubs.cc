// The kernel's generator for FFS's inode generations, in a test without the
// entropy pool: libkern's plain generator.

#include "sys/types.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pdaemon.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "ufs/ufs/ufs_extern.h"

__attribute__((weak)) uint32_t
_arc4random(void)
{
	return (uint32_t)random();
}

// LFS's write throttle without the page layer: no page limit.
__attribute__((weak)) struct uvmexp uvmexp;

__attribute__((weak)) void
uvm_estimatepageable(int *active, int *inactive)
{
	*active = INT32_MAX;
	*inactive = 0;
}

// The quota-control entry in a test that links neither the quota code's
// nor the refusing one: the refusal.
__attribute__((weak)) int
ufs_quotactl(struct mount *, void *)
{
	return EOPNOTSUPP;
}
