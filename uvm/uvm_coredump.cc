// The walk over a process's map that tells the core-dump writer which
// regions hold data and which are only to be described.

#include "sys/types.h"
#include "uvm/uvm_device.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_coredump.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"

// The device pager, where the image has it: device memory is not dumped.

namespace {

bool
obj_is_device(const struct uvm_object *uobj)
{
	return uobj->pgops == &uvm_deviceops;
}

} // namespace

int
uvm_coredump_walkmap(struct proc *p, void *iocookie,
    int (*func)(struct proc *, void *, struct coredump_segment *), void *cookie)
{
	struct vmspace * const vm = p->p_vmspace;
	struct vm_map * const map = &vm->vm_map;
	struct coredump_segment state;
	int error = 0;

	state.cookie = cookie;
	state.end = 0;
	vm_map_lock_read(map);
	struct vm_map_entry *entry = map->header.next;
	while (entry != &map->header) {
		state.start = MAX(entry->start, state.end);
		state.realend = state.end = entry->end;
		state.prot = entry->protection;
		state.flags = 0;
		struct uvm_object * const uobj = entry->object.uvm_obj;
		struct vm_amap * const amap = entry->aref.ar_amap;

		if ((uobj == nullptr && amap == nullptr) ||
		    ((entry->protection & VM_PROT_WRITE) == 0 && amap == nullptr) ||
		    (uobj != nullptr && obj_is_device(uobj)) ||
		    (entry->protection & VM_PROT_READ) == 0) {
			state.realend = state.start;
		} else {
			if (state.start >= vm->vm_maxsaddr)
				state.flags |= UVM_COREDUMP_STACK;
			// Anonymous memory: the pages with anons, then the gap
			// after them as a region of its own.
			if (uobj == nullptr) {
				amap_lock(amap);
				vaddr_t va = state.start;
				while (va < state.end &&
				    amap_lookup(&entry->aref, va - entry->start) != nullptr)
					va += PAGE_SIZE;
				state.realend = va;
				while (va < state.end &&
				    amap_lookup(&entry->aref, va - entry->start) == nullptr)
					va += PAGE_SIZE;
				state.end = va;
				amap_unlock(amap);
			}
		}

		vm_map_unlock_read(map);
		error = (*func)(p, iocookie, &state);
		if (error != 0)
			return error;
		vm_map_lock_read(map);
		// The map may have changed while unlocked: resume at the entry
		// holding the end of this region, or the next one.
		if (uvm_map_lookup_entry(map, state.end, &entry)) {
			if (entry->end <= state.end)
				entry = entry->next;
		} else
			entry = entry->next;
	}
	vm_map_unlock_read(map);
	return 0;
}
