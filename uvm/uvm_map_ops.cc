// Map operations: removing a range, protection, inheritance, advice,
// wiring, the protection check, submaps; and the life cycle of process
// address spaces (creation, fork by inheritance, exec, sharing, freeing).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_readahead.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "sys/shm.h"
#include "uvm/uvm_map_debug.h"

// A kernel without shared memory segments lacks these.
#pragma weak shmfork
#pragma weak shmexit

extern pool_cache_t uvm_vmspace_cache;

// Cuts the range to the map limits. A range wholly outside comes out empty: with limits 0x1000 and
// 0x9000, 0xa000-0xb000 first gets end 0x9000, and then start is pulled down to 0x9000 as well.
static inline void
clamp_range(struct vm_map *map, vaddr_t *start, vaddr_t *end)
{
	if (*start < vm_map_min(map))
		*start = vm_map_min(map);
	if (*end > vm_map_max(map))
		*end = vm_map_max(map);
	if (*start > *end)
		*start = *end;
}

// Only strictly inside the entry: a cut at either end would leave a
// piece with nothing in it.
static inline void
clip_start(struct vm_map *map, struct vm_map_entry *e, vaddr_t a)
{
	if (a > e->start && a < e->end)
		uvm_map_clip_start(map, e, a);
}

static inline void
clip_end(struct vm_map *map, struct vm_map_entry *e, vaddr_t a)
{
	if (a > e->start && a < e->end)
		uvm_map_clip_end(map, e, a);
}

// Looks start up and clips there; returns the first entry of the range.
static struct vm_map_entry *
range_first(struct vm_map *map, vaddr_t start)
{
	struct vm_map_entry *e;
	if (uvm_map_lookup_entry(map, start, &e)) {
		clip_start(map, e, start);
		return e;
	}
	// On a miss the lookup leaves e at the entry before the address, or at the header if there is
	// none, so next is the first entry above start in both cases.
	return e->next;
}

// Takes the entries of the range out of the map and returns them in entry_list, still holding
// their amap and object references. The caller holds the write lock and passes the list to
// uvm_unmap_detach, best after unlocking. Holes in the range are skipped, and an empty result is a
// null list.
void
uvm_unmap_remove(struct vm_map *map, vaddr_t start, vaddr_t end,
    struct vm_map_entry **entry_list, int flags)
{
	struct vm_map_entry *first_entry, *entry, *next;

	KASSERT(vm_map_locked_p(map));
	uvm_map_check(map, "unmap_remove entry", __LINE__);
	clamp_range(map, &start, &end);
	if (uvm_map_lookup_entry(map, start, &first_entry)) {
		entry = first_entry;
		// The clip leaves entry as the part from start on and puts the front part before it as a
		// new entry. Cutting 0x1000-0x5000 at 0x3000 makes entry 0x3000-0x5000, and only that part
		// is removed.
		clip_start(map, entry, start);
		if (map->hint == entry)
			map->hint = entry->prev;
	} else
		entry = first_entry->next;

	// Done before anything is unlinked: a first_free at or above start might be one of the entries
	// about to go. The entry before the range stays in the map.
	if (map->first_free != &map->header && map->first_free->start >= start)
		map->first_free = entry->prev;

	struct vm_map_entry *dead = nullptr;
	while (entry != &map->header && entry->start < end) {
		KASSERT((entry->flags & UVM_MAP_STATIC) == 0);
		clip_end(map, entry, end);
		// Read after clip_end, which may have put the cut-off tail in as the new next entry. The
		// tail starts at end, so the loop stops there.
		next = entry->next;
		vsize_t len = entry->end - entry->start;

		// The count drops straight to zero however often the entry was wired, since the mapping
		// itself goes away.
		if (VM_MAPENT_ISWIRED(entry)) {
			entry->wired_count = 0;
			uvm_fault_unwire_locked(map, entry->start, entry->end);
		}
		if (flags & UVM_FLAG_NOPAGES) {
			// Only the addresses go.
		} else if ((map->flags & VM_MAP_PAGEABLE) == 0) {
			// Maps that are not pageable have their pages removed by address range here, without
			// taking an entry lock.
			uvm_km_pgremove_intrsafe(map, entry->start, entry->end);
		} else if (UVM_ET_ISOBJ(entry) && entry->object.uvm_obj != nullptr &&
		    UVM_OBJ_IS_KERN_OBJECT(entry->object.uvm_obj)) {
			panic("%s: kernel object %p %p\n", "uvm_unmap_remove", map, entry);
		} else if (UVM_ET_ISOBJ(entry) || entry->aref.ar_amap != nullptr) {
			uvm_map_lock_entry(entry);
			pmap_remove(map->pmap, entry->start, entry->end);
			uvm_map_unlock_entry(entry);
		}

		if (map->hint == entry)
			map->hint = entry->prev;
		uvm_mapent_check(entry, __LINE__);
		uvm_map_entry_unlink(map, entry);
		map->size -= len;
		// The list is built from the front, so it comes out in descending address order. From here
		// on next links dead entries, not map entries.
		entry->prev = nullptr;
		entry->next = dead;
		dead = entry;
		entry = next;
	}
	// A dying map belongs to an address space nobody runs in any more, so the flush of deferred
	// pmap work is skipped.
	if ((map->flags & VM_MAP_DYING) == 0)
		pmap_update(vm_map_pmap(map));
	if ((flags & UVM_FLAG_NOPAGES) == 0)
		uvm_km_check_range(map, start, end);
	uvm_map_check(map, "unmap_remove leave", __LINE__);

	// Address space has just been freed, so threads waiting for some are woken to try again. The
	// flag is cleared under misc_lock together with the broadcast.
	if (map->flags & VM_MAP_VAWAIT) {
		mutex_enter(&map->misc_lock);
		map->flags &= ~VM_MAP_VAWAIT;
		cv_broadcast(&map->cv);
		mutex_exit(&map->misc_lock);
	}
	*entry_list = dead;
}

// Drops the amap and object references of a list linked by next and frees its entries. Nonzero
// flags mean that each entry holds a reference on the whole amap, as after a quick-reference
// extraction, and must be released the same way.
void
uvm_unmap_detach(struct vm_map_entry *first_entry, int flags)
{
	struct vm_map_entry *next;
	for (; first_entry != nullptr; first_entry = next) {
		// Saved first, because the entry is freed at the end of the pass.
		next = first_entry->next;
		if (first_entry->aref.ar_amap != nullptr)
			amap_unref(first_entry->aref.ar_amap,
			    (vaddr_t)first_entry->aref.ar_pageoff,
			    atop(first_entry->end - first_entry->start),
			    flags != 0);
		if (UVM_ET_ISSUBMAP(first_entry)) {
			// Submaps live as long as their creator keeps them.
		} else if (UVM_ET_ISOBJ(first_entry) && first_entry->object.uvm_obj != nullptr &&
		    first_entry->object.uvm_obj->pgops->pgo_detach != nullptr)
			first_entry->object.uvm_obj->pgops->pgo_detach(first_entry->object.uvm_obj);
		uvm_mapent_free(first_entry);
	}
}

// Removes a range in two steps: entries are unlinked under the lock, and their references are
// dropped after it is released, so object detach routines do not run with the map locked.
void
uvm_unmap1(struct vm_map *map, vaddr_t start, vaddr_t end, int flags)
{
	struct vm_map_entry *dead;
	vm_map_lock(map);
	uvm_unmap_remove(map, start, end, &dead, flags);
	vm_map_unlock(map);
	if (dead != nullptr)
		uvm_unmap_detach(dead, 0);
}

// Checks every entry of the range before changing the first one, so EINVAL or EACCES leaves the
// protections as they were. ENOMEM is different: it comes from wiring, after the new protection is
// already in place. Holes in the range are skipped.
int
uvm_map_protect(struct vm_map *map, vaddr_t start, vaddr_t end,
    vm_prot_t new_prot, bool set_max)
{
	struct vm_map_entry *current, *entry;
	int error = 0;

	vm_map_lock(map);
	clamp_range(map, &start, &end);
	entry = range_first(map, start);

	for (current = entry; current != &map->header && current->start < end;
	    current = current->next) {
		if (UVM_ET_ISSUBMAP(current)) {
			error = EINVAL;
			goto out;
		}
		// The request must be a subset of the maximum. Asking for read and write where the maximum
		// is read leaves the write bit over and fails.
		if ((new_prot & current->max_protection) != new_prot) {
			error = EACCES;
			goto out;
		}
	}

	for (current = entry; current != &map->header && current->start < end;
	    current = current->next) {
		clip_end(map, current, end);
		vm_prot_t old_prot = current->protection;
		if (set_max) {
			// Lowering the maximum also cuts the current protection, which must stay within it. A
			// read-write entry whose maximum becomes read ends up with read, but raising the
			// maximum grants nothing by itself.
			current->max_protection = new_prot;
			current->protection = new_prot & old_prot;
		} else
			current->protection = new_prot;

		if (current->protection != old_prot) {
			uvm_map_lock_entry(current);
			// A copy-on-write entry is mapped without write permission even if its protection
			// allows writing; the first write must fault so that the page is copied.
			pmap_protect(map->pmap, current->start, current->end,
			    current->protection &
			    (UVM_ET_ISCOPYONWRITE(current) ? ~VM_PROT_WRITE : VM_PROT_ALL));
			uvm_map_unlock_entry(current);
		}
		if ((map->flags & VM_MAP_WIRENEW) != 0 &&
		    !VM_MAPENT_ISWIRED(current) && old_prot == VM_PROT_NONE &&
		    new_prot != VM_PROT_NONE) {
			// The lock is already held and must still be held on return, because the loop goes on
			// to the next entry. The wiring drops it for a while but marks the map busy during
			// that time.
			if (uvm_map_pageable(map, current->start, current->end,
			    false, UVM_LOCK_HELD | UVM_LOCK_KEEP) != 0)
				error = ENOMEM;
		}
	}
	pmap_update(map->pmap);
out:
	vm_map_unlock(map);
	return error;
}

int
uvm_map_inherit(struct vm_map *map, vaddr_t start, vaddr_t end,
    vm_inherit_t new_inheritance)
{
	// The value is checked before the lock is taken or anything is clipped, so a bad one leaves
	// the map untouched.
	switch (new_inheritance) {
	case MAP_INHERIT_NONE:
	case MAP_INHERIT_COPY:
	case MAP_INHERIT_SHARE:
		break;
	default:
		return EINVAL;
	}
	vm_map_lock(map);
	clamp_range(map, &start, &end);
	struct vm_map_entry *e = range_first(map, start);
	for (; e != &map->header && e->start < end; e = e->next) {
		clip_end(map, e, end);
		e->inheritance = new_inheritance;
	}
	vm_map_unlock(map);
	return 0;
}

int
uvm_map_advice(struct vm_map *map, vaddr_t start, vaddr_t end, int new_advice)
{
	vm_map_lock(map);
	clamp_range(map, &start, &end);
	struct vm_map_entry *e = range_first(map, start);
	for (; e != &map->header && e->start < end; e = e->next) {
		clip_end(map, e, end);
		switch (new_advice) {
		case UVM_ADV_NORMAL:
		case UVM_ADV_RANDOM:
		case UVM_ADV_SEQUENTIAL:
			break;
		default:
			vm_map_unlock(map);
			return EINVAL;
		}
		e->advice = new_advice;
	}
	vm_map_unlock(map);
	return 0;
}

// Starts read-ahead for the object-backed parts of the range. Entries are only read and not
// clipped, so the read lock is enough. Holes and entries with an amap are passed over, and the
// result of the read-ahead is ignored.
int
uvm_map_willneed(struct vm_map *map, vaddr_t start, vaddr_t end)
{
	vm_map_lock_read(map);
	clamp_range(map, &start, &end);
	struct vm_map_entry *entry;
	if (!uvm_map_lookup_entry(map, start, &entry))
		entry = entry->next;
	for (; entry != &map->header && entry->start < end; entry = entry->next) {
		struct uvm_object *uobj = entry->object.uvm_obj;
		if (!UVM_ET_ISOBJ(entry) || uobj == nullptr || entry->aref.ar_amap != nullptr)
			continue;
		// The overlap of request and entry. For an entry 0x10000-0x14000 with offset 0 and a
		// request for 0x12000-0x20000, read-ahead begins at 0x2000 in the object and covers 0x2000
		// bytes.
		const vaddr_t s = MAX(start, entry->start), e = MIN(end, entry->end);
		(void)uvm_readahead(uobj, (off_t)(entry->offset + (s - entry->start)), (off_t)(e - s));
	}
	vm_map_unlock_read(map);
	return 0;
}

// Wires a range, or unwires it if new_pageable is set. UVM_LOCK_HELD says the caller already has
// the write lock, and UVM_LOCK_KEEP that it wants the lock on return, on failure as well as on
// success. A start address in a hole gives EFAULT, a later hole EINVAL.
int
uvm_map_pageable(struct vm_map *map, vaddr_t start, vaddr_t end,
    bool new_pageable, int lockflags)
{
	struct vm_map_entry *entry, *start_entry, *failed_entry;
	int rv;

	if ((lockflags & UVM_LOCK_HELD) == 0)
		vm_map_lock(map);
	clamp_range(map, &start, &end);

	if (!uvm_map_lookup_entry(map, start, &start_entry)) {
		if ((lockflags & UVM_LOCK_KEEP) == 0)
			vm_map_unlock(map);
		return EFAULT;
	}
	// An empty range holds no entry: clipping for it would split one off
	// with nothing in it, wired and never unwired.
	if (start == end) {
		if ((lockflags & UVM_LOCK_KEEP) == 0)
			vm_map_unlock(map);
		return 0;
	}
	entry = start_entry;

	if (new_pageable) {
		clip_start(map, entry, start);
		// The whole range is checked before any page is unwired, so a hole or an entry that is not
		// wired fails with the counts unchanged.
		while (entry != &map->header && entry->start < end) {
			if (entry->wired_count == 0 ||
			    (entry->end < end && (entry->next == &map->header ||
			    entry->next->start > entry->end))) {
				if ((lockflags & UVM_LOCK_KEEP) == 0)
					vm_map_unlock(map);
				return EINVAL;
			}
			entry = entry->next;
		}
		entry = start_entry;
		while (entry != &map->header && entry->start < end) {
			clip_end(map, entry, end);
			if (VM_MAPENT_ISWIRED(entry)) {
				// One call undoes all wirings of the entry, not just the latest.
				entry->wired_count = 0;
				uvm_fault_unwire_locked(map, entry->start, entry->end);
			}
			entry = entry->next;
		}
		if ((lockflags & UVM_LOCK_KEEP) == 0)
			vm_map_unlock(map);
		return 0;
	}

	// Pass 1: copy amaps where needed, clip, count the wiring.
	while (entry != &map->header && entry->start < end) {
		// The amap must be made now, under the write lock, because pass 2 runs without it. The
		// maximum protection is tested since pass 2 faults with it. An object mapping that can
		// never be written needs no amap.
		if (entry->wired_count == 0) {
			if (UVM_ET_ISNEEDSCOPY(entry) &&
			    ((entry->max_protection & VM_PROT_WRITE) ||
			    entry->object.uvm_obj == nullptr))
				amap_copy(map, entry, 0, start, end);
		}
		clip_start(map, entry, start);
		clip_end(map, entry, end);
		// Counted before the checks below, so that the way back can start with this entry.
		entry->wired_count++;

		if (entry->protection == VM_PROT_NONE ||
		    (entry->end < end && (entry->next == &map->header ||
		    entry->next->start > entry->end))) {
			// Walks backwards and takes back one count from each entry down to start. The entry
			// before the range ends at or below start, which stops the loop. No page has been
			// faulted in yet, so counts are all there is to undo.
			while (entry != &map->header && entry->end > start) {
				entry->wired_count--;
				entry = entry->prev;
			}
			if ((lockflags & UVM_LOCK_KEEP) == 0)
				vm_map_unlock(map);
			return EINVAL;
		}
		entry = entry->next;
	}

	// Pass 2: fault the pages in with the map busy and unlocked.
	vm_map_busy(map);
	vm_map_unlock(map);
	rv = 0;
	entry = start_entry;
	while (entry != &map->header && entry->start < end) {
		// A count of 1 means this call wired the entry first. With a higher count its pages are
		// already in place.
		if (entry->wired_count == 1) {
			rv = uvm_fault_wire(map, entry->start, entry->end,
			    entry->max_protection, 1);
			if (rv)
				break;
		}
		entry = entry->next;
	}

	if (rv) {
		vm_map_lock(map);
		vm_map_unbusy(map);
		failed_entry = entry;
		// The entry that failed and those after it only lose the count taken in pass 1; their
		// pages were not wired by this loop.
		while (entry != &map->header && entry->start < end) {
			entry->wired_count--;
			entry = entry->next;
		}
		entry = start_entry;
		// Entries before the failure did get through pass 2. Their pages are unwired if no earlier
		// wiring remains.
		while (entry != failed_entry) {
			entry->wired_count--;
			if (VM_MAPENT_ISWIRED(entry) == 0)
				uvm_fault_unwire_locked(map, entry->start, entry->end);
			entry = entry->next;
		}
		if ((lockflags & UVM_LOCK_KEEP) == 0)
			vm_map_unlock(map);
		return rv;
	}
	// The lock is taken again before the busy mark goes, so a caller that keeps the lock sees no
	// change by others in between.
	if (lockflags & UVM_LOCK_KEEP) {
		vm_map_lock(map);
		vm_map_unbusy(map);
	} else
		vm_map_unbusy(map);
	return 0;
}

// Tells whether the range is mapped without a hole and each entry grants all bits of protection.
// It takes no lock, so the caller must hold the map. An empty range still needs its start address
// to be mapped.
bool
uvm_map_checkprot(struct vm_map *map, vaddr_t start, vaddr_t end,
    vm_prot_t protection)
{
	struct vm_map_entry *entry;
	if (!uvm_map_lookup_entry(map, start, &entry))
		return false;
	while (start < end) {
		if (entry == &map->header || start < entry->start)
			return false;
		if ((entry->protection & protection) != protection)
			return false;
		// Moves on to where this entry ends; if the next one starts higher, the test above finds
		// the hole.
		start = entry->end;
		entry = entry->next;
	}
	return true;
}

// Turns a reserved, still blank range into a window on submap and takes a reference on submap.
// EINVAL means the range was not covered by one entry with no object, no amap and no copy-on-write
// state.
int
uvm_map_submap(struct vm_map *map, vaddr_t start, vaddr_t end,
    struct vm_map *submap)
{
	struct vm_map_entry *entry;
	int error = EINVAL;
	vm_map_lock(map);
	clamp_range(map, &start, &end);
	if (uvm_map_lookup_entry(map, start, &entry)) {
		clip_start(map, entry, start);
		clip_end(map, entry, end);
		// Clipping can shrink an entry that is too large but cannot extend one that is too small,
		// so both ends are compared.
		if (entry->start == start && entry->end == end &&
		    entry->object.uvm_obj == nullptr && entry->aref.ar_amap == nullptr &&
		    !UVM_ET_ISCOPYONWRITE(entry) && !UVM_ET_ISNEEDSCOPY(entry)) {
			entry->etype = UVM_ET_SUBMAP;
			entry->object.sub_map = submap;
			entry->offset = 0;
			uvm_map_reference(submap);
			error = 0;
		}
	}
	vm_map_unlock(map);
	return error;
}

// ---- Address spaces ----

void
uvmspace_init(struct vmspace *vm, struct pmap *pmap, vaddr_t vmin, vaddr_t vmax,
    bool)
{
	memset(vm, 0, sizeof(*vm));
	uvm_map_setup(&vm->vm_map, vmin, vmax, VM_MAP_PAGEABLE);
	// Either way the address space ends up owning one pmap reference, which uvmspace_free gives
	// back with pmap_destroy.
	if (pmap != nullptr)
		pmap_reference(pmap);
	else
		pmap = pmap_create();
	vm->vm_map.pmap = pmap;
	vm->vm_refcnt = 1;
}

struct vmspace *
uvmspace_alloc(vaddr_t vmin, vaddr_t vmax, bool topdown)
{
	// PR_WAITOK sleeps until memory is available, so the result is used without a null test.
	struct vmspace *vm = (struct vmspace *)pool_cache_get(uvm_vmspace_cache, PR_WAITOK);
	uvmspace_init(vm, nullptr, vmin, vmax, topdown);
	return vm;
}

// misc_lock guards the count, here and in uvmspace_free.
void
uvmspace_addref(struct vmspace *vm)
{
	mutex_enter(&vm->vm_map.misc_lock);
	vm->vm_refcnt++;
	mutex_exit(&vm->vm_map.misc_lock);
}

// Makes p2 run in the address space of p1. The reference is taken before the pointer is stored; a
// process without an address space passes on the null.
void
uvmspace_share(struct proc *p1, struct proc *p2)
{
	if (p1->p_vmspace != nullptr)
		uvmspace_addref(p1->p_vmspace);
	p2->p_vmspace = p1->p_vmspace;
}

// Drops one reference, and the last one tears the address space down: shared memory, mappings,
// entries, locks, pmap and finally the structure itself.
void
uvmspace_free(struct vmspace *vm)
{
	struct vm_map *map = &vm->vm_map;
	struct vm_map_entry *dead_entries;

	mutex_enter(&map->misc_lock);
	// Decremented and read under the lock, so exactly one caller sees the count reach zero.
	int n = --vm->vm_refcnt;
	mutex_exit(&map->misc_lock);
	if (n > 0)
		return;

	if (vm->vm_shm != nullptr && shmexit != nullptr)
		shmexit(vm);
	// Set before the removal below, which then leaves out its pmap_update.
	map->flags |= VM_MAP_DYING;
	// All mappings go at once here, before the entries are removed one by one.
	pmap_remove_all(vm_map_pmap(map));
	if (map->nentries) {
		// Nobody else can reach the map; the lock is for the assertions.
		vm_map_lock(map);
		uvm_unmap_remove(map, vm_map_min(map), vm_map_max(map),
		    &dead_entries, 0);
		vm_map_unlock(map);
		if (dead_entries != nullptr)
			uvm_unmap_detach(dead_entries, 0);
	}
	KASSERT(map->nentries == 0);
	KASSERT(map->size == 0);
	mutex_destroy(&map->misc_lock);
	mutex_destroy(&map->mutex);
	rw_destroy(&map->lock);
	cv_destroy(&map->cv);
	pmap_destroy(map->pmap);
	pool_cache_put(uvm_vmspace_cache, vm);
}

// Appends a copy of old_entry to new_map, with its own references on the amap and the object. The
// size of new_map is left to the caller.
static struct vm_map_entry *
uvm_mapent_clone(struct vm_map *new_map, struct vm_map_entry *old_entry, int flags)
{
	struct vm_map_entry *new_entry = uvm_mapent_alloc(new_map, 0);
	uvm_mapent_copy(old_entry, new_entry);
	// Wiring is not inherited, so the copy starts unwired even if the original is wired.
	new_entry->wired_count = 0;
	if (new_entry->aref.ar_amap != nullptr)
		amap_ref(new_entry->aref.ar_amap, (vaddr_t)new_entry->aref.ar_pageoff,
		    atop(new_entry->end - new_entry->start), flags);
	if (UVM_ET_ISOBJ(new_entry) && new_entry->object.uvm_obj != nullptr &&
	    new_entry->object.uvm_obj->pgops->pgo_reference != nullptr)
		new_entry->object.uvm_obj->pgops->pgo_reference(new_entry->object.uvm_obj);
	// Always linked behind the last entry, so callers must clone in ascending address order to
	// keep the list sorted.
	uvm_map_entry_link(new_map, new_map->header.prev, new_entry);
	return new_entry;
}

// Builds the child's address space entry by entry, as each inheritance value says, with the
// parent's map locked until the copy is complete. The parent is changed too: its writable private
// memory becomes write-protected and marked for copying.
struct vmspace *
uvmspace_fork(struct vmspace *vm1)
{
	struct vm_map *old_map = &vm1->vm_map;
	vm_map_lock(old_map);

	struct vmspace *vm2 = uvmspace_alloc(vm_map_min(old_map),
	    vm_map_max(old_map), false);
	// Copies the tail of the structure from vm_rssize to the end. The map, the reference count and
	// vm_shm lie before it and keep what uvmspace_alloc gave them, so the order of the fields
	// matters.
	memcpy(&vm2->vm_rssize, &vm1->vm_rssize,
	    sizeof(struct vmspace) - offsetof(struct vmspace, vm_rssize));
	struct vm_map *new_map = &vm2->vm_map;
	// Starts from the parent's size and subtracts what is not inherited, as cloning does not
	// count. A parent of 0x9000 bytes with a 0x2000 entry left out gives 0x7000.
	new_map->size = old_map->size;

	for (struct vm_map_entry *old_entry = old_map->header.next;
	    old_entry != &old_map->header; old_entry = old_entry->next) {
		KASSERT(!UVM_ET_ISSUBMAP(old_entry));
		switch (old_entry->inheritance) {
		case MAP_INHERIT_NONE:
			new_map->size -= old_entry->end - old_entry->start;
			break;
		case MAP_INHERIT_SHARE:
			// A pending copy must be settled before sharing. Otherwise parent and child would each
			// make a private amap at their first write and no longer see each other's data.
			if (UVM_ET_ISNEEDSCOPY(old_entry))
				amap_copy(old_map, old_entry, AMAP_COPY_NOCHUNK,
				    0, 0);
			uvm_mapent_clone(new_map, old_entry, AMAP_SHARED);
			break;
		case MAP_INHERIT_COPY: {
			struct vm_map_entry *new_entry =
			    uvm_mapent_clone(new_map, old_entry, 0);
			new_entry->etype |= UVM_ET_COPYONWRITE | UVM_ET_NEEDSCOPY;
			if (old_entry->aref.ar_amap != nullptr) {
				// Leaving the copy for later works only if writes to the old amap fault first.
				// Other users of a shared amap can write to it directly, and a wired parent is not
				// write-protected below, so the child gets its own amap now.
				if ((amap_flags(old_entry->aref.ar_amap) & AMAP_SHARED) != 0 ||
				    VM_MAPENT_ISWIRED(old_entry)) {
					amap_copy(new_map, new_entry, AMAP_COPY_NOCHUNK, 0, 0);
				}
			}
			if (VM_MAPENT_ISWIRED(old_entry)) {
				// The parent's wired pages must not take copy faults later, so the child's pages
				// are copied at once.
				if (old_entry->aref.ar_amap != nullptr)
					amap_cow_now(new_map, new_entry);
			} else if (old_entry->aref.ar_amap != nullptr &&
			    !UVM_ET_ISNEEDSCOPY(old_entry)) {
				// Write permission is taken from the parent's mappings, so that its next write
				// faults and copies the page. An entry that can never be written has nothing to
				// protect.
				if (old_entry->max_protection & VM_PROT_WRITE) {
					uvm_map_lock_entry(old_entry);
					pmap_protect(old_map->pmap, old_entry->start,
					    old_entry->end,
					    old_entry->protection & ~VM_PROT_WRITE);
					uvm_map_unlock_entry(old_entry);
				}
				// Parent and child now both owe a copy. At the next fork this bit shows that the
				// mappings are already write-protected, and the step is skipped.
				old_entry->etype |= UVM_ET_NEEDSCOPY;
			}
			break;
		}
		}
	}
	pmap_update(old_map->pmap);
	vm_map_unlock(old_map);
	vm2->vm_shm = nullptr;
	if (vm1->vm_shm != nullptr && shmfork != nullptr)
		shmfork(vm1, vm2);
	return vm2;
}

// Gives the process an empty address space with the new limits. A sole user has its old one
// emptied and reused; if others share it, the process moves to a new one.
void
uvmspace_exec(struct lwp *l, vaddr_t start, vaddr_t end)
{
	struct proc *p = l->l_proc;
	struct vmspace *ovm = p->p_vmspace;
	struct vm_map *map = &ovm->vm_map;

	if (ovm->vm_refcnt == 1) {
		if (ovm->vm_shm != nullptr && shmexit != nullptr)
			shmexit(ovm);
		// The wish to wire future memory ends with the old program.
		map->flags &= ~VM_MAP_WIRENEW;
		pmap_remove_all(map->pmap);
		uvm_unmap(map, vm_map_min(map), vm_map_max(map));
		// The limits change only after the unmap, which needs the old ones to cover every entry.
		vm_map_setmin(map, start);
		vm_map_setmax(map, end);
		return;
	}
	struct vmspace *nvm = uvmspace_alloc(start, end, false);
	// Between deactivating the old pmap and activating the new one this thread must not be
	// switched out, since the process pointer and the loaded pmap do not match.
	kpreempt_disable();
	pmap_deactivate(l);
	p->p_vmspace = nvm;
	pmap_activate(l);
	kpreempt_enable();
	// Drops just this process's reference; the other users keep the old space.
	uvmspace_free(ovm);
}

// Prints the map header and, if full is set, each entry. It takes no lock, so the output is
// consistent only while nobody changes the map.
void
uvm_map_printit(struct vm_map *map, bool full, void (*pr)(const char *, ...))
{
	(*pr)("MAP %p: [0x%lx->0x%lx]\n", map, (unsigned long)vm_map_min(map),
	    (unsigned long)vm_map_max(map));
	(*pr)("\t#ent=%d, sz=%d, ref=%d, version=%d, flags=0x%x\n",
	    map->nentries, (int)map->size, map->ref_count, map->timestamp,
	    map->flags);
	if (!full)
		return;
	for (struct vm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		(*pr)(" - %p: 0x%lx->0x%lx: obj=%p/0x%llx, amap=%p/%d\n", e,
		    (unsigned long)e->start, (unsigned long)e->end,
		    e->object.uvm_obj, (long long)e->offset, e->aref.ar_amap,
		    e->aref.ar_pageoff);
		(*pr)("\tsubmap=%c, cow=%c, nc=%c, prot(max)=%d/%d, inh=%d, "
		    "wc=%d, adv=%d\n",
		    UVM_ET_ISSUBMAP(e) ? 'T' : 'F',
		    UVM_ET_ISCOPYONWRITE(e) ? 'T' : 'F',
		    UVM_ET_ISNEEDSCOPY(e) ? 'T' : 'F',
		    e->protection, e->max_protection, e->inheritance,
		    e->wired_count, e->advice);
	}
}

// Applies wiring to the whole map. Zero flags unwire everything and end the wiring of new memory,
// bit 0x2 turns that wiring on, and bit 0x1 wires what is mapped now. limit is in bytes, with zero
// for none.
int
uvm_map_pageable_all(struct vm_map *map, int flags, vsize_t limit)
{
	struct vm_map_entry *entry, *failed_entry;
	vm_map_lock(map);

	if (flags == 0) {
		for (entry = map->header.next; entry != &map->header; entry = entry->next) {
			if (VM_MAPENT_ISWIRED(entry)) {
				entry->wired_count = 0;
				uvm_fault_unwire_locked(map, entry->start, entry->end);
			}
		}
		map->flags &= ~VM_MAP_WIRENEW;
		vm_map_unlock(map);
		return 0;
	}
	// Set before the limits are tested, so it stays on even if wiring the present entries fails.
	if (flags & 0x2)
		map->flags |= VM_MAP_WIRENEW;
	if ((flags & 0x1) == 0) {
		vm_map_unlock(map);
		return 0;
	}

	// Counts just the bytes that would be newly wired. With 3000 pages in the system and 900
	// wired, 100 more are accepted, as 1000 does not exceed a third, while 101 give ENOMEM.
	// Nothing has been counted in the entries yet, so there is nothing to undo.
	vsize_t size = 0;
	for (entry = map->header.next; entry != &map->header; entry = entry->next)
		if (entry->protection != VM_PROT_NONE && !VM_MAPENT_ISWIRED(entry))
			size += entry->end - entry->start;
	// The system-wide wiring limit is a third of memory.
	if (atop(size) + (vsize_t)uvmexp.wired > (vsize_t)uvmexp.npages / 3 ||
	    (limit != 0 && size + ptoa(pmap_wired_count(vm_map_pmap(map))) > limit)) {
		vm_map_unlock(map);
		return ENOMEM;
	}

	for (entry = map->header.next; entry != &map->header; entry = entry->next) {
		// Inaccessible entries cannot be faulted in and get no count. The error path below leaves
		// out the same entries, which keeps the counts balanced.
		if (entry->protection == VM_PROT_NONE)
			continue;
		if (!VM_MAPENT_ISWIRED(entry) && UVM_ET_ISNEEDSCOPY(entry) &&
		    ((entry->max_protection & VM_PROT_WRITE) ||
		    entry->object.uvm_obj == nullptr))
			amap_copy(map, entry, 0, entry->start, entry->end);
		entry->wired_count++;
	}

	// As in uvm_map_pageable, the faults run with the map unlocked but busy.
	vm_map_busy(map);
	vm_map_unlock(map);
	int rv = 0;
	for (entry = map->header.next; entry != &map->header; entry = entry->next) {
		if (entry->wired_count == 1) {
			rv = uvm_fault_wire(map, entry->start, entry->end,
			    entry->max_protection, 1);
			if (rv)
				break;
		}
	}
	if (rv) {
		vm_map_lock(map);
		vm_map_unbusy(map);
		failed_entry = entry;
		// From the failed entry on, only the count taken above is given back. The entries before
		// it also have their pages unwired once the count is zero.
		for (; entry != &map->header; entry = entry->next)
			if (entry->protection != VM_PROT_NONE)
				entry->wired_count--;
		for (entry = map->header.next; entry != failed_entry; entry = entry->next) {
			if (entry->protection == VM_PROT_NONE)
				continue;
			entry->wired_count--;
			if (!VM_MAPENT_ISWIRED(entry))
				uvm_fault_unwire_locked(map, entry->start, entry->end);
		}
		vm_map_unlock(map);
		return rv;
	}
	vm_map_unbusy(map);
	return 0;
}

// Flushes, deactivates or frees the pages of a range, first in the amap and then in the object
// below it. The first loop only checks, so a submap, a hole or a wired entry that should be freed
// is reported before any page is touched.
int
uvm_map_clean(struct vm_map *map, vaddr_t start, vaddr_t end, int flags)
{
	struct vm_map_entry *current, *entry;
	int error = 0;

	KASSERT((flags & (PGO_FREE | PGO_DEACTIVATE)) != (PGO_FREE | PGO_DEACTIVATE));
	vm_map_lock_read(map);
	clamp_range(map, &start, &end);
	if (!uvm_map_lookup_entry(map, start, &entry)) {
		vm_map_unlock_read(map);
		return EFAULT;
	}
	for (current = entry; current != &map->header && current->start < end;
	    current = current->next) {
		if (UVM_ET_ISSUBMAP(current)) {
			vm_map_unlock_read(map);
			return EINVAL;
		}
		if ((flags & PGO_FREE) != 0 && VM_MAPENT_ISWIRED(current)) {
			vm_map_unlock_read(map);
			return EBUSY;
		}
		// The range ends within this entry, so what follows it does not matter.
		if (end <= current->end)
			break;
		if (current->end != current->next->start || current->next == &map->header) {
			vm_map_unlock_read(map);
			return EFAULT;
		}
	}

	for (current = entry; current != &map->header && start < end;
	    current = current->next) {
		struct vm_amap *amap = current->aref.ar_amap;
		struct uvm_object *uobj = current->object.uvm_obj;
		vsize_t size = MIN(end, current->end) - start;

		// Plain cleaning skips the amap: anonymous pages have no file to be written to.
		if (amap != nullptr && (flags & (PGO_DEACTIVATE | PGO_FREE)) != 0) {
			struct vm_anon *tofree = nullptr;
			amap_lock(amap);
			for (vaddr_t va = start; va < start + size; va += PAGE_SIZE) {
				struct vm_anon *anon = amap_lookup(&current->aref, va - current->start);
				if (anon == nullptr || anon->an_page == nullptr)
					continue;
				struct vm_page *pg = anon->an_page;
				// Pages are freed only if PGO_FREE is the sole one of the three flags and nobody
				// else refers to the amap. In other cases the page is just deactivated, unless it
				// is loaned or wired.
				if ((flags & (PGO_CLEANIT | PGO_FREE | PGO_DEACTIVATE)) != PGO_FREE ||
				    amap_refs(amap) > 1) {
					if (pg->loan_count == 0 && pg->wire_count == 0) {
						mutex_enter(&uvm_pageqlock);
						uvm_pagedeactivate(pg);
						mutex_exit(&uvm_pageqlock);
					}
					continue;
				}
				if (pg->wire_count != 0)
					continue;
				amap_unadd(&current->aref, va - current->start);
				// The anon may still be referenced elsewhere. Those that reach zero are collected
				// and freed together after the loop.
				if (--anon->an_ref == 0) {
					anon->an_freelink = tofree;
					tofree = anon;
				}
			}
			uvm_anon_freelst(amap, tofree);
		}

		if (uobj != nullptr && UVM_ET_ISOBJ(current)) {
			voff_t uoff = current->offset + (voff_t)(start - current->start);
			mutex_enter(uobj->vmobjlock);
			// pgo_put is entered with the object lock held and releases it itself; the branch
			// without pgo_put has to do so here.
			if (uobj->pgops->pgo_put != nullptr)
				error = uobj->pgops->pgo_put(uobj, uoff, uoff + (voff_t)size,
				    flags | PGO_CLEANIT);
			else {
				mutex_exit(uobj->vmobjlock);
				error = 0;
			}
		}
		start += size;
	}
	vm_map_unlock_read(map);
	return error;
}

// Swaps a blank reservation for a chain of entries, or for nothing if the chain is empty. The
// caller holds the write lock. On success the chain belongs to the map and the old entry is
// returned for freeing; on failure the chain stays with the caller.
bool
uvm_map_replace(struct vm_map *map, vaddr_t start, vaddr_t end,
    struct vm_map_entry *newents, int nnewents, vsize_t nsize,
    struct vm_map_entry **oldentryp)
{
	struct vm_map_entry *oldent, *last;

	if (!uvm_map_lookup_entry(map, start, &oldent))
		return false;
	// The reservation may be the front of a larger blank entry, so the rest is cut off and kept.
	if (end < oldent->end)
		uvm_map_clip_end(map, oldent, end);
	// Whatever has an object or an amap is no reservation any more and must not be overwritten.
	if (oldent->start != start || oldent->end != end ||
	    oldent->object.uvm_obj != nullptr || oldent->aref.ar_amap != nullptr)
		return false;

	if (newents != nullptr) {
		if (map->first_free == oldent)
			map->first_free = oldent->prev;
		struct vm_map_entry *after = oldent->prev;
		uvm_map_entry_unlink(map, oldent);
		map->hint = newents;
		for (struct vm_map_entry *e = newents, *next; e != nullptr; e = next) {
			// Saved before linking, which overwrites the next pointer. The chain must be in
			// ascending address order, because each entry goes directly behind the one before.
			next = e->next;
			uvm_map_entry_link(map, after, e);
			after = e;
			last = e;
		}
		(void)last;
		(void)nnewents;
	} else {
		if (map->hint == oldent)
			map->hint = oldent->prev;
		if (map->first_free == oldent)
			map->first_free = oldent->prev;
		uvm_map_entry_unlink(map, oldent);
	}
	// The reservation was counted in full, while the chain may leave holes. Replacing 0x5000
	// reserved bytes by entries of 0x3000 lowers the size by 0x2000.
	map->size += nsize - (end - start);
	*oldentryp = oldent;
	return true;
}

// Makes a source range appear in dstmap, and with UVM_EXTRACT_REMOVE takes it out of srcmap. The
// target is reserved first, a chain of new entries is built under the source lock, and the chain
// then replaces the reservation. Start and length must be page aligned.
int
uvm_map_extract(struct vm_map *srcmap, vaddr_t start, vsize_t len,
    struct vm_map *dstmap, vaddr_t *dstaddrp, int flags)
{
	vaddr_t dstaddr = *dstaddrp;
	struct vm_map_entry *chain = nullptr, *endchain = nullptr, *entry;
	struct vm_map_entry *oldentry = nullptr, *deadentry = nullptr;
	vsize_t nsize = 0;
	int nchain = 0;
	int error = 0;
	vaddr_t fudge = 0;
	bool replaced = false;
	bool dstlocked = false;

	KASSERT((start & PAGE_MASK) == 0 && (len & PAGE_MASK) == 0);
	KASSERT((flags & UVM_EXTRACT_REMOVE) == 0 ||
	    (flags & (UVM_EXTRACT_CONTIG | UVM_EXTRACT_QREF)) == 0);

	// The reservation keeps the target addresses from being given to anyone else while the source
	// is being read.
	if ((flags & UVM_EXTRACT_PRESET) == 0) {
		dstaddr = vm_map_min(dstmap);
		if (!uvm_map_reserve(dstmap, len, start, 0, &dstaddr, 0))
			return ENOMEM;
		*dstaddrp = dstaddr;
	}

	vm_map_lock(srcmap);
	if (uvm_map_lookup_entry(srcmap, start, &entry)) {
		// A quick reference leaves the source entry whole and remembers how far into it the range
		// begins.
		if (flags & UVM_EXTRACT_QREF)
			fudge = start - entry->start;
		else if (start > entry->start) {
			uvm_map_clip_start(srcmap, entry, start);
			if (srcmap->hint == entry)
				srcmap->hint = entry->prev;
		}
	} else {
		if (flags & UVM_EXTRACT_CONTIG) {
			error = EINVAL;
			goto bad;
		}
		entry = entry->next;
		fudge = 0;
	}
	{
		struct vm_map_entry *orig_entry = entry;
		const vaddr_t end = start + len;
		while (entry != &srcmap->header && entry->start < end) {
			if ((flags & UVM_EXTRACT_QREF) == 0 && end < entry->end)
				uvm_map_clip_end(srcmap, entry, end);
			if (UVM_ET_ISNEEDSCOPY(entry)) {
				amap_copy(srcmap, entry, AMAP_COPY_NOWAIT | AMAP_COPY_NOJOIN,
				    start, end);
				// amap_copy returns no status; a bit that is still set means there was no memory.
				if (UVM_ET_ISNEEDSCOPY(entry)) {
					error = ENOMEM;
					goto bad;
				}
			}
			struct vm_map_entry *ne = uvm_mapent_alloc(dstmap, 0);
			// For start 0x3000 in an entry 0x1000-0x6000, fudge is 0x2000. The new entry then
			// starts at dstaddr and ends at dstaddr + 0x3000, unless the length cuts it shorter.
			ne->start = dstaddr + (entry->start + fudge - start);
			ne->end = ne->start + (entry->end - entry->start) - fudge;
			if (ne->end > dstaddr + len)
				ne->end = dstaddr + len;
			ne->object = entry->object;
			ne->offset = entry->offset + (voff_t)fudge;
			if (UVM_ET_ISOBJ(entry) && entry->object.uvm_obj != nullptr &&
			    entry->object.uvm_obj->pgops->pgo_reference != nullptr)
				entry->object.uvm_obj->pgops->pgo_reference(entry->object.uvm_obj);
			ne->etype = entry->etype;
			ne->protection = (flags & UVM_EXTRACT_USEMAXPROT) ?
			    entry->max_protection : entry->protection;
			ne->max_protection = entry->max_protection;
			ne->inheritance = entry->inheritance;
			ne->advice = entry->advice;
			ne->wired_count = 0;
			ne->aref.ar_amap = entry->aref.ar_amap;
			if (ne->aref.ar_amap != nullptr) {
				ne->aref.ar_pageoff = entry->aref.ar_pageoff + (int)(fudge >> PAGE_SHIFT);
				// The kind of reference taken here decides how the error path must release it: the
				// whole amap for a quick reference, otherwise only these pages.
				amap_ref(ne->aref.ar_amap, (vaddr_t)ne->aref.ar_pageoff,
				    atop(ne->end - ne->start),
				    (flags & UVM_EXTRACT_QREF) ? AMAP_REFALL | AMAP_SHARED : AMAP_SHARED);
			}
			if (flags & UVM_EXTRACT_QREF)
				ne->flags |= UVM_MAP_NOJOIN;
			ne->next = nullptr;
			if (endchain == nullptr)
				chain = endchain = ne;
			else {
				endchain->next = ne;
				endchain = ne;
			}
			nchain++;
			nsize += ne->end - ne->start;
			if ((flags & UVM_EXTRACT_CONTIG) && entry->end < end &&
			    (entry->next == &srcmap->header || entry->next->start != entry->end)) {
				error = EINVAL;
				goto bad;
			}
			entry = entry->next;
			fudge = 0;
		}

		// Waiting for a second map lock could deadlock with an extraction going the other way, so
		// it is only tried. If that fails, the replacement is made further down, after srcmap is
		// unlocked. Within one map the lock is already held.
		if (srcmap == dstmap || vm_map_lock_try(dstmap)) {
			dstlocked = srcmap != dstmap;
			if (!uvm_map_replace(dstmap, dstaddr, dstaddr + len, chain, nchain,
			    nsize, &oldentry)) {
				if (dstlocked)
					vm_map_unlock(dstmap);
				error = EIO;
				goto bad;
			}
			replaced = true;
			// dstmap owns the entries now, so the error path must not detach them.
			chain = nullptr;
		}
		if (flags & UVM_EXTRACT_REMOVE) {
			if (srcmap->first_free != &srcmap->header &&
			    srcmap->first_free->start >= start)
				srcmap->first_free = orig_entry->prev;
			// Both hints are moved off the entries that are about to be unlinked.
			srcmap->hint = orig_entry->prev;
			entry = orig_entry;
			while (entry != &srcmap->header && entry->start < end) {
				struct vm_map_entry *next = entry->next;
				uvm_map_lock_entry(entry);
				pmap_remove(srcmap->pmap, entry->start, entry->end);
				uvm_map_unlock_entry(entry);
				uvm_map_entry_unlink(srcmap, entry);
				srcmap->size -= entry->end - entry->start;
				entry->prev = nullptr;
				entry->next = deadentry;
				deadentry = entry;
				entry = next;
			}
			pmap_update(srcmap->pmap);
		}
		if (dstlocked)
			vm_map_unlock(dstmap);
	}
	vm_map_unlock(srcmap);
	// The new entries took references of their own, so those of the removed ones are dropped here,
	// after the unlock.
	if (deadentry != nullptr)
		uvm_unmap_detach(deadentry, 0);
	if (!replaced) {
		vm_map_lock(dstmap);
		bool ok = uvm_map_replace(dstmap, dstaddr, dstaddr + len, chain, nchain,
		    nsize, &oldentry);
		vm_map_unlock(dstmap);
		if (!ok) {
			error = EIO;
			goto bad2;
		}
	}
	// uvm_map_replace accepted the reservation only without object and amap, so freeing the entry
	// is all that is left to do.
	if (oldentry != nullptr)
		uvm_mapent_free(oldentry);
	return 0;

bad:
	vm_map_unlock(srcmap);
bad2:
	if (chain != nullptr)
		uvm_unmap_detach(chain, (flags & UVM_EXTRACT_QREF) ? AMAP_REFALL : 0);
	if (oldentry != nullptr)
		uvm_mapent_free(oldentry);
	// Gives the target range back if it was reserved here; a preset one remains the caller's.
	if ((flags & UVM_EXTRACT_PRESET) == 0)
		uvm_unmap(dstmap, dstaddr, dstaddr + len);
	return error;
}

// Prints which kernel map entry holds addr, one line for each level, going down through submaps
// until an ordinary entry or a hole is reached. It takes no map lock.
void
uvm_whatis(uintptr_t addr, void (*pr)(const char *, ...))
{
	struct vm_map *map = kernel_map;
	for (;;) {
		struct vm_map_entry *entry;
		if (!uvm_map_lookup_entry(map, (vaddr_t)addr, &entry))
			break;
		(*pr)("%p is %p+%zu from VMMAP %p\n", (void *)addr,
		    (void *)entry->start, (size_t)(addr - entry->start), map);
		if (!UVM_ET_ISSUBMAP(entry))
			break;
		map = entry->object.sub_map;
	}
}
