// Raw I/O's view of user memory: a transfer's user pages entered into
// kernel space for the driver, and taken out again when it is done.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/proc.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/pmap.h"

namespace {

// The pmap the buffer's addresses belong to: its process's, or the
// kernel's for a transfer a kernel caller started on its own memory.
struct pmap *
vmapbuf_pmap(const struct buf *bp)
{
	if (bp->b_proc == nullptr || bp->b_proc->p_vmspace == nullptr)
		return pmap_kernel();
	return vm_map_pmap(&bp->b_proc->p_vmspace->vm_map);
}

} // namespace

int
vmapbuf(struct buf *bp, vsize_t len)
{
	if ((bp->b_flags & B_PHYS) == 0)
		panic("vmapbuf");

	bp->b_saveaddr = bp->b_data;
	vaddr_t uva = trunc_page((vaddr_t)bp->b_data);
	vaddr_t off = (vaddr_t)bp->b_data - uva;
	vsize_t size = round_page(off + len);
	vaddr_t kva = uvm_km_alloc(phys_map, size, 0, UVM_KMF_VAONLY | UVM_KMF_WAITVA);
	bp->b_data = (void *)(kva + off);

	struct pmap *upmap = vmapbuf_pmap(bp);
	for (vsize_t done = 0; done < size; done += PAGE_SIZE) {
		paddr_t pa;
		// physio wired the range first: a hole here is a broken caller.
		if (!pmap_extract(upmap, uva + done, &pa))
			panic("vmapbuf: null page frame");
		pmap_enter(pmap_kernel(), kva + done, pa, VM_PROT_READ | VM_PROT_WRITE,
		    VM_PROT_READ | VM_PROT_WRITE | PMAP_WIRED);
	}
	pmap_update(pmap_kernel());
	return 0;
}

void
vunmapbuf(struct buf *bp, vsize_t len)
{
	if ((bp->b_flags & B_PHYS) == 0)
		panic("vunmapbuf");

	vaddr_t kva = trunc_page((vaddr_t)bp->b_data);
	vaddr_t off = (vaddr_t)bp->b_data - kva;
	vsize_t size = round_page(off + len);
	pmap_remove(pmap_kernel(), kva, kva + size);
	pmap_update(pmap_kernel());
	uvm_km_free(phys_map, kva, size, UVM_KMF_VAONLY);
	bp->b_data = bp->b_saveaddr;
	bp->b_saveaddr = nullptr;
}
