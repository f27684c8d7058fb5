// Address-space placement: the free-space search over the entry tree's
// gap values, and the insertion of a new mapping (merging with a neighbour
// where it continues it).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_map_debug.h"

// Finds room for a new range in a map and records it there. uvm_map runs two steps:
// uvm_map_prepare locks the map, searches for space and fills a uvm_map_args, then uvm_map_enter
// grows a neighbour or links a fresh entry and unlocks. Both rely on the address-ordered entry
// list and on the tree, whose gap values must be refreshed with uvm_rb_fixup when an entry's end
// or its successor's start moves. The map's hint and first_free point at the same entries, so they
// must be redirected before an entry is freed.
int user_va0_disable = 1;

static inline struct vm_map_entry *
node_entry(struct rb_node *n)
{
	return n == nullptr ? nullptr :
	    (struct vm_map_entry *)((char *)n - offsetof(struct vm_map_entry, rb_node));
}

// The header stands for both ends of the list: as a successor it yields the map's top, and passed
// as e it yields the first entry's start.
static inline vaddr_t
next_start(struct vm_map *map, struct vm_map_entry *e)
{
	return e->next == &map->header ? vm_map_max(map) : e->next->start;
}

// Fits [*hint, *hint + length) into the gap after entry: 1 fits, 0 does
// not, -1 wrapped past the top of the address space.
static int
uvm_map_space_avail(vaddr_t *start, vsize_t length, vsize_t align, int flags,
    bool topdown, struct vm_map *map, struct vm_map_entry *entry)
{
	vaddr_t hint = *start;
	// Here align carries the wanted page colour, not an alignment. With 4 colours and hint page 18
	// (colour 2), colour 1 gives page 21 bottom-up and 17 top-down.
	if (flags & UVM_FLAG_COLORMATCH) {
		if (uvmexp.ncolors > 1) {
			vaddr_t p = hint >> PAGE_SHIFT;
			vaddr_t c = p & (vaddr_t)uvmexp.colormask;
			if (c != align) {
				p -= c;
				if (!topdown && align < c)
					p += (vaddr_t)uvmexp.colormask + 1;
				if (topdown && align > c)
					p -= (vaddr_t)uvmexp.colormask + 1;
				hint = (p + align) << PAGE_SHIFT;
			}
		}
	} else if (align != 0 && (hint & (align - 1)) != 0) {
		// The masks need a power of two. For align 0x10000, hint 0x12345000 becomes 0x12340000
		// top-down and 0x12350000 bottom-up.
		if (topdown)
			hint &= ~(align - 1);
		else
			hint = roundup2(hint, align);
	}
	*start = hint;
	// The adjusted hint is already stored, so the caller sees it whatever the result.
	if (hint + length < hint || hint + length - 1 > 0xFFFFFFFFUL)
		return -1;
	// The lower bound matters after rounding down, which can push the hint into the entry below
	// the gap.
	if (hint + length <= next_start(map, entry) && hint >= (entry == &map->header ? vm_map_min(map) : entry->end))
		return 1;
	return 0;
}

static inline vaddr_t
entry_hint(struct vm_map *map, struct vm_map_entry *e, vsize_t length, bool topdown)
{
	// If the gap ends below length, this wraps to a huge address; the callers cap it at their hint
	// and the fit test then rejects it.
	if (topdown)
		return next_start(map, e) - length;
	return e == &map->header ? vm_map_min(map) : e->end;
}

// The lowest entry of the subtree whose gap holds [h, h + length) at or
// above hint; subtrees whose maxgap is too small are never entered.
static struct vm_map_entry *
uvm_map_tree_fit(struct vm_map *map, struct rb_node *n, vaddr_t hint,
    vsize_t length, vsize_t align, int flags, vaddr_t *res, int *wrapped)
{
	while (n != nullptr) {
		struct vm_map_entry *e = node_entry(n);
		if (e->maxgap < length)
			return nullptr;
		// Lower entries lie to the left and are tried first, unless this entry starts at or below
		// the hint, when their gaps end too low to matter.
		if (e->start > hint) {
			struct vm_map_entry *r = uvm_map_tree_fit(map, n->rb_left,
			    hint, length, align, flags, res, wrapped);
			if (r != nullptr || *wrapped)
				return r;
		}
		// A large enough gap is just a candidate: starting at the hint, or aligning, may leave too
		// little room, and the search then moves right.
		if (next_start(map, e) > hint && e->gap >= length) {
			vaddr_t h = e->end < hint ? hint : e->end;
			int avail = uvm_map_space_avail(&h, length, align, flags,
			    false, map, e);
			if (avail == 1) {
				*res = h;
				return e;
			}
			if (avail == -1) {
				*wrapped = 1;
				return nullptr;
			}
		}
		n = n->rb_right;
	}
	return nullptr;
}

// Returns the entry the range goes after (the header if it goes first) and stores the address in
// *result. On failure it returns null and leaves *result alone, so uvm_map_prepare can retry with
// the same hint. A fixed request gets its exact address or fails, and align is not applied to it.
struct vm_map_entry *
uvm_map_findspace(struct vm_map *map, vaddr_t hint, vsize_t length,
    vaddr_t *result, struct uvm_object *, voff_t, vsize_t align, int flags)
{
	bool topdown = (map->flags & VM_MAP_DOWNWARD) != 0;
	struct vm_map_entry *entry, *tmp;
	vaddr_t orig_hint = hint;
	int avail;

	if (hint < vm_map_min(map)) {
		if (flags & UVM_FLAG_FIXED)
			return nullptr;
		hint = vm_map_min(map);
	}
	if (hint > vm_map_max(map))
		return nullptr;
	(void)orig_hint;

	if (!(flags & UVM_FLAG_FIXED) && hint == vm_map_min(map)) {
		entry = map->first_free;
	} else {
		if (uvm_map_lookup_entry(map, hint, &entry)) {
			if (flags & UVM_FLAG_FIXED)
				return nullptr;
			// The hint lies inside this entry, so the nearest room downwards is the gap after its
			// predecessor.
			if (topdown)
				entry = entry->prev;
		} else {
			if (flags & UVM_FLAG_FIXED) {
				// The first test rejects a zero length and a wrapping sum; the second keeps the
				// range inside the hole around the hint.
				if (hint + length > hint && hint + length <= next_start(map, entry))
					goto found;
				return nullptr;
			}
			avail = uvm_map_space_avail(&hint, length, align, flags,
			    topdown, map, entry);
			if (avail == 1)
				goto found;
			if (avail == -1)
				return nullptr;
			if (!topdown) {
				entry = entry->next;
				if (entry == &map->header)
					return nullptr;
				goto tree;
			}
		}
	}

	// The gap after the starting entry.
	{
		vaddr_t h = entry_hint(map, entry, length, topdown);
		if (!topdown && h < hint)
			h = hint;
		if (topdown && h > hint)
			h = hint;
		avail = uvm_map_space_avail(&h, length, align, flags, topdown, map, entry);
		if (avail == 1) {
			hint = h;
			goto found;
		}
		if (avail == -1)
			return nullptr;
	}

tree:
	if (!topdown) {
		if (entry->prev == &map->header || entry == &map->header) {
			// The gap before the first entry is not in the tree.
			vaddr_t h = hint;
			avail = uvm_map_space_avail(&h, length, align, flags, false,
			    map, &map->header);
			if (avail == 1) {
				hint = h;
				entry = &map->header;
				goto found;
			}
			if (avail == -1)
				return nullptr;
		}
		int wrapped = 0;
		vaddr_t h = hint;
		tmp = uvm_map_tree_fit(map, map->rb_tree.rbt_root, hint, length,
		    align, flags, &h, &wrapped);
		if (tmp == nullptr)
			return nullptr;
		hint = h;
		entry = tmp;
		goto found;
	}

	// Top-down: walk the list.
	for (;;) {
		vaddr_t h = entry_hint(map, entry, length, topdown);
		if (!topdown && h < hint)
			h = hint;
		if (topdown && h > hint)
			h = hint;
		avail = uvm_map_space_avail(&h, length, align, flags, topdown, map, entry);
		if (avail == 1) {
			hint = h;
			goto found;
		}
		if (avail == -1)
			return nullptr;
		if (!topdown) {
			entry = entry->next;
			if (entry == &map->header)
				return nullptr;
		} else {
			// The header's turn covers the gap below the first entry, so the walk ends after it.
			if (entry == &map->header)
				return nullptr;
			entry = entry->prev;
		}
	}

found:
	map->hint = entry;
	*result = hint;
	return entry;
}

// On success the map stays locked for uvm_map_enter to release; on an error return this call holds
// no lock.
int
uvm_map_prepare(struct vm_map *map, vaddr_t start, vsize_t size,
    struct uvm_object *uobj, voff_t uoffset, vsize_t align, uvm_flag_t flags,
    struct uvm_map_args *args)
{
	vm_prot_t prot = UVM_PROTECTION(flags);
	vm_prot_t maxprot = UVM_MAXPROTECTION(flags);

	if ((prot & maxprot) != prot)
		return EACCES;

	for (;;) {
		if (!vm_map_lock_try(map)) {
			if ((flags & UVM_FLAG_LOCKTRY) && !(map->flags & VM_MAP_INTRSAFE))
				return EAGAIN;
			vm_map_lock(map);
		}
		struct vm_map_entry *prev = uvm_map_findspace(map, start, size,
		    &start, uobj, uoffset, align, (int)flags);
		if (prev != nullptr) {
			args->uma_prev = prev;
			break;
		}
		// Read before unlocking, so that a timestamp change between the unlock and the wait is
		// noticed and the search is repeated instead of sleeping.
		unsigned int timestamp = map->timestamp;
		map->flags |= VM_MAP_VAWAIT;
		vm_map_unlock(map);
		mutex_enter(&map->misc_lock);
		while ((map->flags & VM_MAP_VAWAIT) != 0 && map->timestamp == timestamp) {
			if ((flags & UVM_FLAG_WAITVA) == 0) {
				mutex_exit(&map->misc_lock);
				return ENOMEM;
			}
			cv_timedwait(&map->cv, &map->misc_lock, HZ);
		}
		mutex_exit(&map->misc_lock);
	}

	// Kernel page tables must reach the new end before anything is mapped there.
	if (map == kernel_map && start + size > uvm_maxkaddr)
		uvm_maxkaddr = pmap_growkernel(start + size);

	// An unknown offset becomes the distance from the kernel map's base: with base 0x80000000,
	// start 0x80010000 gives 0x10000.
	if (uobj == nullptr)
		uoffset = 0;
	else if (uoffset == UVM_UNKNOWN_OFFSET)
		uoffset = (voff_t)(start - vm_map_min(kernel_map));

	args->uma_start = start;
	args->uma_size = size;
	args->uma_uobj = uobj;
	args->uma_uoffset = uoffset;
	args->uma_flags = flags;
	return 0;
}

static void
uvm_obj_detach_ref(struct uvm_object *uobj)
{
	if (uobj != nullptr && uobj->pgops->pgo_detach != nullptr)
		uobj->pgops->pgo_detach(uobj);
}

// Expects the map locked and unlocks it on every path, through done. A new_entry passed in is used
// up: linked into the map, or freed if a merge or an error leaves it unused.
int
uvm_map_enter(struct vm_map *map, const struct uvm_map_args *args,
    struct vm_map_entry *new_entry)
{
	struct vm_map_entry *prev_entry = args->uma_prev;
	struct vm_map_entry *dead = nullptr;
	const vaddr_t start = args->uma_start;
	const vsize_t size = args->uma_size;
	struct uvm_object *uobj = args->uma_uobj;
	const voff_t uoffset = args->uma_uoffset;
	const uvm_flag_t flags = args->uma_flags;
	const vm_prot_t prot = UVM_PROTECTION(flags);
	const vm_prot_t maxprot = UVM_MAXPROTECTION(flags);
	const vm_inherit_t inherit = UVM_INHERIT(flags);
	const int advice = UVM_ADVICE(flags);
	const int amapwaitflag = (flags & UVM_FLAG_NOWAIT) ? AMAP_EXTEND_NOWAIT : 0;
	int error = 0;
	int merged = 0;
	uvm_map_check(map, "map entry", __LINE__);

	int newetype = 0;
	if (uobj != nullptr)
		newetype = UVM_ET_OBJ;
	if (flags & UVM_FLAG_COW) {
		newetype |= UVM_ET_COPYONWRITE;
		if ((flags & UVM_FLAG_ANONLAYER) == 0)
			newetype |= UVM_ET_NEEDSCOPY;
	}

	auto compatible = [&](struct vm_map_entry *n) {
		// An entry has one set of attributes for its whole range, so a neighbour must match in all
		// of them; the new range starts unwired, hence the zero wired_count.
		return n->etype == newetype && (n->flags & UVM_MAP_NOJOIN) == 0 &&
		    n->object.uvm_obj == uobj && n->protection == prot &&
		    n->max_protection == maxprot && n->inheritance == inherit &&
		    n->advice == advice && n->wired_count == 0;
	};

	if (flags & UVM_FLAG_NOJOIN)
		goto nomerge;

	// Back merge.
	if (prev_entry != &map->header && prev_entry->end == start &&
	    compatible(prev_entry) &&
	    (uobj == nullptr || prev_entry->offset +
	    (voff_t)(prev_entry->end - prev_entry->start) == uoffset)) {
		// An amap with other holders must not be resized for this entry alone, but the entry above
		// may still take the range.
		if (prev_entry->aref.ar_amap != nullptr &&
		    amap_refs(prev_entry->aref.ar_amap) != 1)
			goto forwardmerge;
		if (prev_entry->aref.ar_amap != nullptr) {
			error = amap_extend(prev_entry, size,
			    amapwaitflag | AMAP_EXTEND_FORWARDS);
			// Failing to extend is not an error for the caller; the range gets its own entry
			// instead.
			if (error) {
				error = 0;
				goto nomerge;
			}
		}
		uvm_obj_detach_ref(uobj);
		// With prev_entry at [0x1000, 0x3000), its successor at 0x8000 and size 0x2000, end
		// becomes 0x5000 and gap drops from 0x5000 to 0x3000.
		prev_entry->end += size;
		prev_entry->gap -= size;
		uvm_rb_fixup(map, prev_entry);
		map->size += size;
		merged++;
		uvm_mapent_check(prev_entry, __LINE__);
	}

forwardmerge:
	{
		struct vm_map_entry *next = prev_entry->next;
		if (next != &map->header && next->start == start + size &&
		    compatible(next) &&
		    (uobj == nullptr || next->offset == uoffset + (voff_t)size)) {
			if (next->aref.ar_amap != nullptr &&
			    amap_refs(next->aref.ar_amap) != 1)
				goto nomerge;
			if (merged) {
				// Two amaps are not joined. The back merge stands, next stays separate, and
				// nomerge adds nothing because merged is set.
				if (prev_entry->aref.ar_amap != nullptr &&
				    next->aref.ar_amap != nullptr)
					goto nomerge;
				// The surviving amap has to span the joined range, so it is stretched over the
				// other entry's part.
				if (prev_entry->aref.ar_amap != nullptr) {
					if (amap_extend(prev_entry, next->end - next->start,
					    amapwaitflag | AMAP_EXTEND_FORWARDS) != 0)
						goto nomerge;
				} else if (next->aref.ar_amap != nullptr) {
					if (amap_extend(next, prev_entry->end - prev_entry->start,
					    amapwaitflag | AMAP_EXTEND_BACKWARDS) != 0)
						goto nomerge;
				}
			} else if (next->aref.ar_amap != nullptr) {
				if (amap_extend(next, size,
				    amapwaitflag | AMAP_EXTEND_BACKWARDS) != 0)
					goto nomerge;
			}
			// After a back merge the caller's reference is already gone; this drop accounts for
			// next's, as prev_entry keeps one for the whole range.
			uvm_obj_detach_ref(uobj);
			if (merged) {
				// map->size stays as it is: the back merge added the new range, and next was
				// counted before.
				prev_entry->end = next->end;
				// Both shortcuts must leave next before it is unlinked and later freed.
				if (map->hint == next)
					map->hint = prev_entry;
				if (map->first_free == next)
					map->first_free = prev_entry;
				uvm_map_entry_unlink(map, next);
				prev_entry->gap = next_start(map, prev_entry) - prev_entry->end;
				uvm_rb_fixup(map, prev_entry);
				if (next->aref.ar_amap != nullptr)
					prev_entry->aref = next->aref;
				dead = next;
			} else {
				// The range was free, so lowering the start keeps the entries in order; next's own
				// gap is unchanged because its end stays put.
				next->start -= size;
				if (prev_entry != &map->header) {
					prev_entry->gap -= size;
					uvm_rb_fixup(map, prev_entry);
				}
				if (uobj != nullptr)
					next->offset = uoffset;
				map->size += size;
			}
			merged++;
			uvm_mapent_check(merged > 1 ? prev_entry : next, __LINE__);
		}
	}

nomerge:
	if (!merged) {
		if (new_entry == nullptr) {
			new_entry = uvm_mapent_alloc(map, (int)(flags & UVM_FLAG_NOWAIT));
			if (new_entry == nullptr) {
				error = ENOMEM;
				goto done;
			}
		}
		new_entry->start = start;
		new_entry->end = start + size;
		new_entry->object.uvm_obj = uobj;
		new_entry->offset = uoffset;
		new_entry->etype = newetype;
		if (flags & UVM_FLAG_NOJOIN)
			new_entry->flags |= UVM_MAP_NOJOIN;
		new_entry->protection = prot;
		new_entry->max_protection = maxprot;
		new_entry->inheritance = inherit;
		new_entry->wired_count = 0;
		new_entry->advice = advice;
		if (flags & UVM_FLAG_ANONLAYER) {
			// Padding leaves spare amap slots, so a later forward extension may not need a
			// reallocation.
			vsize_t pad = (flags & UVM_FLAG_PADAMAP) ? UVM_AMAP_CHUNK * PAGE_SIZE : 0;
			struct vm_amap *amap = amap_alloc(size, pad,
			    (int)(flags & UVM_FLAG_NOWAIT));
			if (amap == nullptr) {
				error = ENOMEM;
				goto done;
			}
			new_entry->aref.ar_pageoff = 0;
			new_entry->aref.ar_amap = amap;
		} else {
			new_entry->aref.ar_pageoff = 0;
			new_entry->aref.ar_amap = nullptr;
		}
		uvm_mapent_check(new_entry, __LINE__);
		uvm_map_entry_link(map, prev_entry, new_entry);
		// With first_free ending at 0x3000, a new entry at 0x3000 closes the gap and takes over;
		// one at 0x5000 leaves room and first_free stays.
		if (map->first_free == prev_entry && prev_entry->end >= new_entry->start)
			map->first_free = new_entry;
		map->size += size;
		new_entry = nullptr;
	}

done:
	uvm_map_check(map, "map leave", __LINE__);
	vm_map_unlock(map);
	// Entries are freed after the map is unlocked, so the lock is not held during the free.
	if (new_entry != nullptr)
		uvm_mapent_free(new_entry);
	if (dead != nullptr)
		uvm_mapent_free(dead);
	return error;
}

int
uvm_map(struct vm_map *map, vaddr_t *startp, vsize_t size,
    struct uvm_object *uobj, voff_t uoffset, vsize_t align, uvm_flag_t flags)
{
	struct uvm_map_args args;

	// Address 0 without UVM_FLAG_FIXED is merely a hint and passes.
	if ((flags & UVM_FLAG_FIXED) && *startp == 0 && !VM_MAP_IS_KERNEL(map) &&
	    user_va0_disable)
		return EACCES;
	int error = uvm_map_prepare(map, *startp, size, uobj, uoffset, align,
	    flags, &args);
	if (error != 0)
		return error;
	error = uvm_map_enter(map, &args, nullptr);
	*startp = args.uma_start;
	if (error == 0)
		uvm_km_check_range(map, *startp, *startp + size);
	return error;
}

// Holds address space without access rights; UVM_FLAG_NOJOIN keeps it an entry of its own. *raddr
// is the hint going in and the chosen address coming out, and the error code is reduced to false.
bool
uvm_map_reserve(struct vm_map *map, vsize_t size, vaddr_t offset, vsize_t align,
    vaddr_t *raddr, uvm_flag_t flags)
{
	size = round_page(size);
	(void)offset;
	if (uvm_map(map, raddr, size, nullptr, UVM_UNKNOWN_OFFSET, align,
	    UVM_MAPFLAG(UVM_PROT_NONE, UVM_PROT_NONE, UVM_INH_NONE,
	    UVM_ADV_RANDOM, UVM_FLAG_NOJOIN | flags)) != 0)
		return false;
	return true;
}
