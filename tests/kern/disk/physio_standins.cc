// Raw I/O of tests without the VM system moves kernel memory: wiring and
// mapping it are the identity. The real routines replace these where a
// test links them.

#include "sys/types.h"
#include "sys/buf.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_extern.h"

__attribute__((weak)) int uvm_vslock(struct vmspace *, void *, size_t, vm_prot_t) { return 0; }
__attribute__((weak)) void uvm_vsunlock(struct vmspace *, void *, size_t) {}

__attribute__((weak)) int
vmapbuf(struct buf *bp, vsize_t)
{
	bp->b_saveaddr = bp->b_data;
	return 0;
}

__attribute__((weak)) void
vunmapbuf(struct buf *bp, vsize_t)
{
	bp->b_data = bp->b_saveaddr;
}
