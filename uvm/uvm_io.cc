// Moving data between a uio and another address space: each chunk of the
// foreign range is lent into the kernel map, copied, and given back.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"

struct vm_map *
vmspace_map(struct vmspace *vm)
{
	return &vm->vm_map;
}

int
uvm_io(struct vm_map *map, struct uio *uio, int flags)
{
	if (uio->uio_resid == 0)
		return 0;
	constexpr vaddr_t user_end = 0xC0000000;
	vaddr_t baseva = (vaddr_t)uio->uio_offset;
	vsize_t togo = (vsize_t)uio->uio_resid;
	vaddr_t endva = baseva + togo;
	if (endva < baseva || endva > 0xFFFFFFFFUL)
		return EIO;
	if (baseva >= user_end)
		return 0;
	if (endva > user_end)
		togo = user_end - baseva;

	vsize_t chunksz = MIN(round_page(togo + (baseva & PAGE_MASK)), (vsize_t)64 * 1024);
	vaddr_t sva = trunc_page(baseva);
	vsize_t pageoff = baseva & PAGE_MASK;
	int error = 0;
	while (togo > 0) {
		vaddr_t kva;
		for (;;) {
			kva = 0;
			error = uvm_map_extract(map, sva, chunksz, kernel_map, &kva,
			    UVM_EXTRACT_CONTIG | UVM_EXTRACT_QREF | UVM_EXTRACT_USEMAXPROT);
			if (error == ENOMEM && chunksz > PAGE_SIZE) {
				chunksz = MAX(trunc_page(chunksz / 2), (vsize_t)PAGE_SIZE);
				continue;
			}
			break;
		}
		if (error != 0)
			break;
		const vsize_t sz = MIN(chunksz - pageoff, togo);
		error = uiomove((void *)(kva + pageoff), sz, uio);
		togo -= sz;
		struct vm_map_entry *dead;
		vm_map_lock(kernel_map);
		uvm_unmap_remove(kernel_map, kva, kva + chunksz, &dead, 0);
		vm_map_unlock(kernel_map);
		uvm_unmap_detach(dead, AMAP_REFALL);
		if (error != 0)
			break;
		sva += chunksz;
		pageoff = 0;
	}
	return error;
}
