// Amaps: allocation, slot lookup and insertion, reference counting with
// run-length encoded per-page counts, copy-on-write copying, forced copy
// at fork, growth.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_page.h"

// Keeps the anons behind a map entry's pages in three parallel arrays: am_anon maps a slot to its
// anon, am_slots packs the used slot numbers, and am_bckptr leads from a slot back to its place in
// am_slots. amap_copy gives an entry its own amap, creating one or duplicating a shared one. Once
// part of an amap is referenced on its own, am_ppref counts references per page, so pages that
// nobody references can be dropped early. Anons whose count reaches zero are chained on a tofree
// list for uvm_anon_freelst, which also unlocks the amap, even when the list is empty.
static kmutex_t amap_list_lock;	// amap_list; taken before am_lock only by trying
static LIST_HEAD(, vm_amap) amap_list;
static pool_cache_t uvm_amap_cache;
int uvm_extrapages;

// Slots are numbered within the amap, not the entry: with ar_pageoff 2, an offset of three pages
// gives slot 5.
static inline int
as_slot(struct vm_aref *aref, vaddr_t offset)
{
	return aref->ar_pageoff + (int)(offset >> PAGE_SHIFT);
}

// ---- Run-length encoded per-page counts ----

void
pp_getreflen(int *ppref, int offset, int *refp, int *lenp)
{
	// Counts are stored plus one, so that even a count of 0 has a sign. A positive value is a run
	// of one page; a negative one starts a longer run whose length is in the next element. The
	// offset must be the start of a run, since elements inside one are meaningless.
	if (ppref[offset] > 0) {
		*refp = ppref[offset] - 1;
		*lenp = 1;
	} else {
		*refp = (ppref[offset] * -1) - 1;
		*lenp = ppref[offset + 1];
	}
}

// Writes one run: count 2 over 5 pages at offset 3 stores -3 at [3] and 5 at [4], leaving [5] to
// [7] stale. Callers must keep the runs adjoining, because readers step from one start to the next
// by length.
void
pp_setreflen(int *ppref, int offset, int ref, int len)
{
	if (len == 0)
		return;
	if (len == 1)
		ppref[offset] = ref + 1;
	else {
		ppref[offset] = (ref + 1) * -1;
		ppref[offset + 1] = len;
	}
}

static void
amap_list_insert(struct vm_amap *amap)
{
	mutex_enter(&amap_list_lock);
	LIST_INSERT_HEAD(&amap_list, amap, am_list);
	mutex_exit(&amap_list_lock);
}

static void
amap_list_remove(struct vm_amap *amap)
{
	mutex_enter(&amap_list_lock);
	LIST_REMOVE(amap, am_list);
	mutex_exit(&amap_list_lock);
}

// Rounds up to what the allocator would hand out anyway, so the surplus becomes spare slots for
// amap_extend. If 20 bytes were rounded to 24, 5 four-byte slots would become 6.
static int
amap_roundup_slots(int slots)
{
	return (int)(kmem_roundup_size((size_t)slots * sizeof(int)) / sizeof(int));
}

void
uvm_amap_init(void)
{
	mutex_init(&amap_list_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&amap_list);
	uvm_amap_cache = pool_cache_init(sizeof(struct vm_amap), 0, 0, 0,
	    "amappl", nullptr, IPL_NONE, nullptr, nullptr, nullptr);
}

// Builds a bare amap with one reference, no lock and not yet on amap_list. The arrays are
// uninitialised, so the caller must fill or clear am_anon up to am_maxslot. On failure the labels
// undo the allocations in reverse order and null is returned.
static struct vm_amap *
amap_alloc1(int slots, int padslots, int flags)
{
	bool nowait = (flags & UVM_FLAG_NOWAIT) != 0;
	km_flag_t kmflags = nowait ? KM_NOSLEEP : KM_SLEEP;
	struct vm_amap *amap = (struct vm_amap *)pool_cache_get(uvm_amap_cache,
	    nowait ? PR_NOWAIT : PR_WAITOK);
	if (amap == nullptr)
		return nullptr;
	// At least one slot: an entry with no pages still gets an amap of its
	// own at fork, and the allocator has no block of no bytes.
	int totalslots = amap_roundup_slots(MAX(slots + padslots, 1));
	amap->am_lock = nullptr;
	amap->am_ref = 1;
	amap->am_flags = 0;
	amap->am_ppref = nullptr;
	amap->am_maxslot = totalslots;
	amap->am_nslot = slots;
	amap->am_nused = 0;
	amap->am_slots = (int *)kmem_alloc(totalslots * sizeof(int), kmflags);
	if (amap->am_slots == nullptr)
		goto fail1;
	amap->am_bckptr = (int *)kmem_alloc(totalslots * sizeof(int), kmflags);
	if (amap->am_bckptr == nullptr)
		goto fail2;
	amap->am_anon = (struct vm_anon **)kmem_alloc(totalslots *
	    sizeof(struct vm_anon *), kmflags);
	if (amap->am_anon == nullptr)
		goto fail3;
	return amap;

fail3:
	kmem_free(amap->am_bckptr, totalslots * sizeof(int));
fail2:
	kmem_free(amap->am_slots, totalslots * sizeof(int));
fail1:
	pool_cache_put(uvm_amap_cache, amap);
	if (nowait)
		uvm_extrapages += (int)(((size_t)slots * 12) >> PAGE_SHIFT);
	return nullptr;
}

struct vm_amap *
amap_alloc(vaddr_t sz, vaddr_t padsz, int waitf)
{
	int slots = (int)(sz >> PAGE_SHIFT);
	int padslots = (int)(padsz >> PAGE_SHIFT);
	struct vm_amap *amap = amap_alloc1(slots, padslots, waitf);
	if (amap == nullptr)
		return nullptr;
	memset(amap->am_anon, 0, amap->am_maxslot * sizeof(struct vm_anon *));
	// The lock must be set before the amap is listed, because amap_swap_off takes a list element
	// without a lock for a marker and skips it.
	amap->am_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	amap_list_insert(amap);
	return amap;
}

void
amap_free(struct vm_amap *amap)
{
	KASSERT(amap->am_ref == 0 && amap->am_nused == 0);
	if (amap->am_lock != nullptr)
		mutex_obj_free(amap->am_lock);
	// The arrays were sized by am_maxslot, not am_nslot, and kmem_free must be given the same
	// size.
	size_t slots = amap->am_maxslot;
	kmem_free(amap->am_slots, slots * sizeof(int));
	kmem_free(amap->am_bckptr, slots * sizeof(int));
	kmem_free(amap->am_anon, slots * sizeof(struct vm_anon *));
	if (amap->am_ppref != nullptr && amap->am_ppref != PPREF_NONE)
		kmem_free(amap->am_ppref, slots * sizeof(int));
	pool_cache_put(uvm_amap_cache, amap);
}

// ---- Slots ----

struct vm_anon *
amap_lookup(struct vm_aref *aref, vaddr_t offset)
{
	struct vm_amap *amap = aref->ar_amap;
	int slot = as_slot(aref, offset);
	KASSERT(slot < amap->am_nslot);
	return amap->am_anon[slot];
}

void
amap_lookups(struct vm_aref *aref, vaddr_t offset, struct vm_anon **anons,
    int npages)
{
	struct vm_amap *amap = aref->ar_amap;
	int slot = as_slot(aref, offset);
	KASSERT(slot + npages <= amap->am_nslot);
	memcpy(anons, &amap->am_anon[slot], npages * sizeof(struct vm_anon *));
}

void
amap_add(struct vm_aref *aref, vaddr_t offset, struct vm_anon *anon, bool replace)
{
	struct vm_amap *amap = aref->ar_amap;
	int slot = as_slot(aref, offset);
	KASSERT(slot < amap->am_nslot);
	// Replacing leaves am_slots and am_bckptr alone, as the slot stays in use. The old anon's
	// reference is not dropped here. If the amap is shared, other mappings may still show the old
	// page, so they are removed to make them fault and find the new anon.
	if (replace) {
		struct vm_anon *oanon = amap->am_anon[slot];
		KASSERT(oanon != nullptr);
		if (oanon->an_page != nullptr && (amap->am_flags & AMAP_SHARED) != 0)
			pmap_page_protect(oanon->an_page, VM_PROT_NONE);
	} else {
		KASSERT(amap->am_anon[slot] == nullptr);
		amap->am_bckptr[slot] = amap->am_nused;
		amap->am_slots[amap->am_nused] = slot;
		amap->am_nused++;
	}
	amap->am_anon[slot] = anon;
}

void
amap_unadd(struct vm_aref *aref, vaddr_t offset)
{
	struct vm_amap *amap = aref->ar_amap;
	int slot = as_slot(aref, offset);
	KASSERT(amap->am_anon[slot] != nullptr);
	amap->am_anon[slot] = nullptr;
	// Keeps am_slots packed by moving its last element into the hole. With am_slots {7, 2, 9},
	// removing slot 7 gives {9, 2} and am_bckptr[9] becomes 0. The anon's own reference count is
	// left alone.
	int ptr = amap->am_bckptr[slot];
	int last = amap->am_nused - 1;
	if (ptr != last) {
		amap->am_slots[ptr] = amap->am_slots[last];
		amap->am_bckptr[amap->am_slots[ptr]] = ptr;
	}
	amap->am_nused--;
}

// ---- Per-page counts ----

static void
amap_pp_establish(struct vm_amap *amap, int offset)
{
	// Starts per-page counting: slots below offset get 0 and the rest get the current am_ref, so
	// this must run before am_ref is changed. If memory is short, PPREF_NONE turns the counts off,
	// and pages then stay until the whole amap goes.
	amap->am_ppref = (int *)kmem_zalloc(amap->am_maxslot * sizeof(int), KM_NOSLEEP);
	if (amap->am_ppref == nullptr) {
		amap->am_ppref = PPREF_NONE;
		return;
	}
	pp_setreflen(amap->am_ppref, 0, 0, offset);
	pp_setreflen(amap->am_ppref, offset, amap->am_ref, amap->am_nslot - offset);
}

static void
amap_wiperange(struct vm_amap *amap, int slotoff, int slots,
    struct vm_anon **tofree)
{
	bool byanon;
	int lcv, stop, curslot, endslot = slotoff + slots;

	// Walks whichever is shorter: the slots of the range, or the list of used slots filtered by
	// range.
	if (slots < amap->am_nused) {
		byanon = true;
		lcv = slotoff;
		stop = endslot;
	} else {
		byanon = false;
		lcv = 0;
		stop = amap->am_nused;
	}
	while (lcv < stop) {
		if (byanon) {
			curslot = lcv++;
			if (amap->am_anon[curslot] == nullptr)
				continue;
		} else {
			curslot = amap->am_slots[lcv];
			if (curslot < slotoff || curslot >= endslot) {
				lcv++;
				continue;
			}
			// Removal moves the last used slot into position lcv, so lcv stays put to examine it
			// while the end moves down.
			stop--;
		}
		struct vm_anon *anon = amap->am_anon[curslot];
		amap->am_anon[curslot] = nullptr;
		int ptr = amap->am_bckptr[curslot];
		int last = amap->am_nused - 1;
		if (ptr != last) {
			amap->am_slots[ptr] = amap->am_slots[last];
			amap->am_bckptr[amap->am_slots[ptr]] = ptr;
		}
		amap->am_nused--;
		KASSERT(anon->an_lock == amap->am_lock);
		// Another amap may still hold the anon after amap_copy; only the last reference puts it on
		// the list.
		if (--anon->an_ref == 0) {
			anon->an_freelink = *tofree;
			*tofree = anon;
		}
	}
}

// Adds adjval to the counts of slotlen slots from curslot, splitting runs at both ends and wiping
// slots that reach 0. With one run of count 1 over 10 slots, adding 1 to slots 4 to 6 gives 1 over
// 4, 2 over 3 and 1 over 3. Taking it away again joins slots 0 to 6 into one run, while the run at
// 7 stays separate.
static void
amap_pp_adjref(struct vm_amap *amap, int curslot, int slotlen, int adjval,
    struct vm_anon **tofree)
{
	int stopslot, *ppref, lcv, prevlcv;
	int ref, len, prevref, prevlen;

	KASSERT(mutex_owned(amap->am_lock));
	stopslot = curslot + slotlen;
	ppref = amap->am_ppref;
	prevlcv = 0;

	// Split the run that crosses curslot; remember the run before it.
	for (lcv = 0; lcv < curslot; lcv += len) {
		pp_getreflen(ppref, lcv, &ref, &len);
		if (lcv + len > curslot) {
			pp_setreflen(ppref, lcv, ref, curslot - lcv);
			pp_setreflen(ppref, curslot, ref, len - (curslot - lcv));
			len = curslot - lcv;
		}
		prevlcv = lcv;
	}
	// With no earlier run, prevlcv + prevlen equals the first slot, so the count of -1, which no
	// page can have, is what prevents a join.
	if (lcv == 0) {
		prevref = -1;
		prevlen = 0;
	} else {
		pp_getreflen(ppref, prevlcv, &prevref, &prevlen);
	}

	for (lcv = curslot; lcv < stopslot; lcv += len) {
		pp_getreflen(ppref, lcv, &ref, &len);
		if (lcv + len > stopslot) {
			pp_setreflen(ppref, lcv, ref, stopslot - lcv);
			pp_setreflen(ppref, stopslot, ref, len - (stopslot - lcv));
			len = stopslot - lcv;
		}
		ref += adjval;
		// No page can have more references than the amap, so callers update am_ref before they
		// adjust the counts.
		KASSERT(ref >= 0 && ref <= amap->am_ref);
		if (lcv == prevlcv + prevlen && ref == prevref) {
			pp_setreflen(ppref, prevlcv, ref, prevlen + len);
		} else {
			pp_setreflen(ppref, lcv, ref, len);
		}
		if (ref == 0)
			amap_wiperange(amap, lcv, len, tofree);
		// Only the first changed run may join the one before it.
		prevref = -2;
	}
}

static void
amap_adjref_anons(struct vm_amap *amap, vaddr_t offset, vsize_t len,
    int refv, bool all)
{
	struct vm_anon *tofree = nullptr;

	// Counts become necessary at the first reference to part of the amap. They are set up before
	// am_ref changes, so that they record the old value and the adjustment below is applied once.
	if (amap->am_ppref == nullptr && !all && len != (vsize_t)amap->am_nslot)
		amap_pp_establish(amap, (int)offset);
	amap->am_ref += refv;
	if (amap->am_ppref != nullptr && amap->am_ppref != PPREF_NONE) {
		if (all)
			amap_pp_adjref(amap, 0, amap->am_nslot, refv, &tofree);
		else
			amap_pp_adjref(amap, (int)offset, (int)len, refv, &tofree);
	}
	uvm_anon_freelst(amap, tofree);
}

void
amap_ref(struct vm_amap *amap, vaddr_t offset, vsize_t len, int flags)
{
	amap_lock(amap);
	if (flags & AMAP_SHARED)
		amap->am_flags |= AMAP_SHARED;
	amap_adjref_anons(amap, offset, len, 1, (flags & AMAP_REFALL) != 0);
}

void
amap_unref(struct vm_amap *amap, vaddr_t offset, vsize_t len, bool all)
{
	amap_lock(amap);
	// The last reference takes everything with it whatever the range, and amap_wipeout disposes of
	// the lock and the amap.
	if (amap->am_ref == 1) {
		amap->am_ref = 0;
		amap_wipeout(amap);
		return;
	}
	// This drop leaves a single reference, so the amap stops being shared.
	if (amap->am_ref == 2)
		amap->am_flags &= ~AMAP_SHARED;
	amap_adjref_anons(amap, offset, len, -1, all);
}

void
amap_splitref(struct vm_aref *origref, struct vm_aref *splitref, vaddr_t offset)
{
	struct vm_amap *amap = origref->ar_amap;
	KASSERT(splitref->ar_amap == amap);
	amap_lock(amap);
	// Two entries will now cover different parts, so a later unref of one must be able to free
	// just its pages. The per-page counts stay as they are, since each page is still mapped by as
	// many entries as before; only am_ref grows.
	if (amap->am_ppref == nullptr)
		amap_pp_establish(amap, origref->ar_pageoff);
	amap->am_ref++;
	// Splitting 8 pages into an entry whose ar_pageoff is 2 puts the second part at slot 10 of the
	// same amap.
	splitref->ar_pageoff = origref->ar_pageoff + (int)(offset >> PAGE_SHIFT);
	amap_unlock(amap);
}

void
amap_wipeout(struct vm_amap *amap)
{
	KASSERT(amap->am_ref == 0);
	// amap_swap_off is using this amap with its lock released. It relocks, sees am_ref at 0 and
	// calls here again with the flag cleared.
	if (amap->am_flags & AMAP_SWAPOFF) {
		amap_unlock(amap);
		return;
	}
	// Unlisting comes before teardown so that amap_swap_off cannot pick up a dying amap. The list
	// lock is taken here with am_lock held, which is why the scan may only try for am_lock.
	amap_list_remove(amap);
	struct vm_anon *tofree = nullptr;
	for (int lcv = 0; lcv < amap->am_nused; lcv++) {
		int slot = amap->am_slots[lcv];
		struct vm_anon *anon = amap->am_anon[slot];
		KASSERT(anon != nullptr && anon->an_ref != 0);
		if (--anon->an_ref == 0) {
			anon->an_freelink = tofree;
			tofree = anon;
		}
	}
	amap->am_nused = 0;
	uvm_anon_freelst(amap, tofree);
	amap_free(amap);
}

// ---- Copy-on-write copying ----

void
amap_copy(struct vm_map *map, struct vm_map_entry *entry, int flags,
    vaddr_t startva, vaddr_t endva)
{
	const int waitf = (flags & AMAP_COPY_NOWAIT) ? (int)UVM_FLAG_NOWAIT : 0;
	struct vm_amap *amap, *srcamap;
	struct vm_anon *tofree;
	vsize_t len;

	KASSERT(map != kernel_map);
	if (entry->aref.ar_amap == nullptr) {
		// A large entry is clipped to the chunks around the faulting range, so a sparse mapping
		// does not pay for slots it never uses. With 16-page chunks, a fault on page 37 of an
		// aligned entry yields an amap for pages 32 to 47.
		if (!(flags & AMAP_COPY_NOCHUNK) &&
		    atop(entry->end - entry->start) >= (vsize_t)UVM_AMAP_LARGE) {
			const vsize_t chunksize = UVM_AMAP_CHUNK << PAGE_SHIFT;
			startva = rounddown(startva, chunksize);
			vaddr_t e = roundup(endva, chunksize);
			if (e >= endva)	// no wrap
				endva = e;
			if (startva > entry->start)
				uvm_map_clip_start(map, entry, startva);
			if (endva > entry->start && endva < entry->end)
				uvm_map_clip_end(map, entry, endva);
		}
		if ((flags & AMAP_COPY_NOJOIN) == 0 &&
		    uvm_mapent_trymerge(map, entry, UVM_JOIN_COPYING) != 0)
			return;
		entry->aref.ar_pageoff = 0;
		entry->aref.ar_amap = amap_alloc(entry->end - entry->start, 0, waitf);
		// On failure the needs-copy flag stays set, which shows the caller that there is still no
		// private amap.
		if (entry->aref.ar_amap != nullptr)
			entry->etype &= ~UVM_ET_NEEDSCOPY;
		return;
	}

	srcamap = entry->aref.ar_amap;
	// Reading am_ref without the lock suffices here: the entry itself holds one reference, so a
	// value of 1 means nobody else has one.
	if (srcamap->am_ref == 1) {
		entry->etype &= ~UVM_ET_NEEDSCOPY;
		return;
	}

	len = entry->end - entry->start;
	// Allocated before the source is locked, because it may sleep; the reference count must
	// therefore be checked again below.
	amap = amap_alloc1((int)atop(len), 0, waitf);
	if (amap == nullptr)
		return;
	int slots = (int)atop(len);

	amap_lock(srcamap);
	if (srcamap->am_ref == 1) {
		// Others let go meanwhile: take the old one over.
		entry->etype &= ~UVM_ET_NEEDSCOPY;
		amap_unlock(srcamap);
		// amap_free insists on a count of zero. The new amap has no lock and is on no list yet, so
		// nothing else needs undoing.
		amap->am_ref--;
		amap_free(amap);
		return;
	}
	for (int lcv = 0; lcv < slots; lcv++) {
		struct vm_anon *anon = srcamap->am_anon[entry->aref.ar_pageoff + lcv];
		amap->am_anon[lcv] = anon;
		if (anon == nullptr)
			continue;
		KASSERT(anon->an_lock == srcamap->am_lock);
		// Both amaps now point at the same anon, and the raised count makes a later write copy the
		// page.
		anon->an_ref++;
		amap->am_bckptr[lcv] = amap->am_nused;
		amap->am_slots[amap->am_nused] = lcv;
		amap->am_nused++;
	}
	memset(&amap->am_anon[slots], 0,
	    (amap->am_maxslot - slots) * sizeof(struct vm_anon *));

	// Cannot reach zero, as more than one reference was seen under the lock.
	srcamap->am_ref--;
	KASSERT(srcamap->am_ref > 0);
	if (srcamap->am_ref == 1)
		srcamap->am_flags &= ~AMAP_SHARED;
	tofree = nullptr;
	if (srcamap->am_ppref != nullptr && srcamap->am_ppref != PPREF_NONE)
		amap_pp_adjref(srcamap, entry->aref.ar_pageoff, (int)atop(len), -1, &tofree);

	// An anon has one an_lock, which must match am_lock in every amap holding it, so sharing anons
	// means sharing the lock. The hold is taken before uvm_anon_freelst unlocks the source. If
	// nothing was copied, the amap gets a lock of its own.
	if (amap->am_nused != 0) {
		amap->am_lock = srcamap->am_lock;
		mutex_obj_hold(amap->am_lock);
	}
	uvm_anon_freelst(srcamap, tofree);
	if (amap->am_lock == nullptr)
		amap->am_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	amap_list_insert(amap);

	entry->aref.ar_pageoff = 0;
	entry->aref.ar_amap = amap;
	entry->etype &= ~UVM_ET_NEEDSCOPY;
}

// Gives this amap private copies of its resident shared pages at once instead of at the next write
// fault. Both waits drop the lock, so the scan then starts over; slots already copied hold anons
// with one reference and are passed over.
void
amap_cow_now(struct vm_map *, struct vm_map_entry *entry)
{
	struct vm_amap *amap = entry->aref.ar_amap;

	amap_lock(amap);
ReStart:
	for (int lcv = 0; lcv < amap->am_nused; lcv++) {
		int slot = amap->am_slots[lcv];
		struct vm_anon *anon = amap->am_anon[slot];
		KASSERT(anon->an_lock == amap->am_lock);
		struct vm_page *pg = anon->an_page;
		if (anon->an_ref <= 1 || pg == nullptr || pg->loan_count != 0)
			continue;
		if (pg->flags & PG_BUSY) {
			pg->flags |= PG_WANTED;
			// PNORELOCK makes the sleep return without the lock, hence the explicit relock.
			mtsleep(pg, PNORELOCK, "cownow", 0, amap->am_lock);
			amap_lock(amap);
			goto ReStart;
		}
		struct vm_anon *nanon = uvm_analloc();
		struct vm_page *npg = nullptr;
		if (nanon != nullptr) {
			nanon->an_lock = amap->am_lock;
			npg = uvm_pagealloc(nullptr, 0, nanon, 0);
		}
		if (npg == nullptr) {
			if (nanon != nullptr) {
				// uvm_anon_free requires a zero count and no lock, so both are undone by hand.
				nanon->an_ref--;
				nanon->an_lock = nullptr;
				uvm_anon_free(nanon);
			}
			amap_unlock(amap);
			uvm_wait("cownowpage");
			amap_lock(amap);
			goto ReStart;
		}
		uvm_pagecopy(pg, npg);
		// Another amap still refers to the old anon, so its count stays above zero and nothing has
		// to be freed.
		anon->an_ref--;
		amap->am_anon[slot] = nanon;
		mutex_enter(&uvm_pageqlock);
		uvm_pageactivate(npg);
		mutex_exit(&uvm_pageqlock);
		npg->flags &= ~(PG_BUSY | PG_FAKE);
	}
	amap_unlock(amap);
}

// ---- Growth ----

int
amap_extend(struct vm_map_entry *entry, vsize_t addsize, int flags)
{
	// Grows the entry's amap by addsize at either end, trying the cheapest way first: slots
	// already inside am_nslot, then spare slots up to am_maxslot, then larger arrays. Returns 0,
	// E2BIG or ENOMEM, and the lock is released on each path. Going backwards also moves
	// ar_pageoff to the new first page.
	struct vm_amap *amap = entry->aref.ar_amap;
	int slotoff = entry->aref.ar_pageoff;
	int slotmapped = (int)atop(entry->end - entry->start);
	int slotadd = (int)atop(addsize);
	int slotneed, slotalloc;
	bool forward = (flags & AMAP_EXTEND_FORWARDS) != 0;
	km_flag_t kmflags = (flags & AMAP_EXTEND_NOWAIT) ? KM_NOSLEEP : KM_SLEEP;
	struct vm_anon *tofree = nullptr;

	amap_lock(amap);
	KASSERT(amap->am_ref == 1);
	// Forwards, the slots before the entry stay in place and count; backwards, they can be reused.
	// With slotoff 4, 10 pages mapped and 6 to add, that is 20 slots against 16.
	slotneed = forward ? slotoff + slotmapped + slotadd : slotadd + slotmapped;
	bool haspp = amap->am_ppref != nullptr && amap->am_ppref != PPREF_NONE;

	// Room in the range already used.
	if (forward && amap->am_nslot >= slotneed) {
		if (haspp)
			amap_pp_adjref(amap, slotoff + slotmapped, slotadd, 1, &tofree);
		uvm_anon_freelst(amap, tofree);
		return 0;
	}
	if (!forward && slotadd <= slotoff) {
		if (haspp)
			amap_pp_adjref(amap, slotoff - slotadd, slotadd, 1, &tofree);
		entry->aref.ar_pageoff = slotoff - slotadd;
		uvm_anon_freelst(amap, tofree);
		return 0;
	}

	// Room in the spare slots.
	if (amap->am_maxslot >= slotneed) {
		if (forward) {
			if (haspp) {
				if ((slotoff + slotmapped) < amap->am_nslot)
					amap_pp_adjref(amap, slotoff + slotmapped,
					    amap->am_nslot - (slotoff + slotmapped), 1, &tofree);
				pp_setreflen(amap->am_ppref, amap->am_nslot, 1,
				    slotneed - amap->am_nslot);
			}
			amap->am_nslot = slotneed;
			uvm_anon_freelst(amap, tofree);
			return 0;
		}
		// Backwards: move the entry's slots to the top of the arrays.
		int newoff = amap->am_maxslot - slotmapped;
		memmove(amap->am_anon + newoff, amap->am_anon + slotoff,
		    slotmapped * sizeof(struct vm_anon *));
		memset(amap->am_anon, 0, newoff * sizeof(struct vm_anon *));
		if (haspp) {
			memmove(amap->am_ppref + newoff, amap->am_ppref + slotoff,
			    slotmapped * sizeof(int));
			// Runs were copied as they stood; rewrite the prefix.
			pp_setreflen(amap->am_ppref, 0, 0, newoff - slotadd);
			// The added pages get count 1 and whatever lies below them 0, so the runs still cover
			// the array from slot 0.
			pp_setreflen(amap->am_ppref, newoff - slotadd, 1, slotadd);
		}
		for (int i = 0; i < amap->am_nused; i++) {
			amap->am_slots[i] += newoff - slotoff;
			amap->am_bckptr[amap->am_slots[i]] = i;
		}
		amap->am_nslot = amap->am_maxslot;
		entry->aref.ar_pageoff = newoff - slotadd;
		amap_unlock(amap);
		return 0;
	}

	// Reallocate.
	amap_unlock(amap);
	// Checked only here, so growth into existing slots is not limited by it.
	if (slotneed >= UVM_AMAP_LARGE)
		return E2BIG;
	slotalloc = amap_roundup_slots(slotneed);
	int *newppref = nullptr;
	if (amap->am_ppref != nullptr && amap->am_ppref != PPREF_NONE) {
		newppref = (int *)kmem_alloc(slotalloc * sizeof(int), kmflags);
		if (newppref == nullptr) {
			// Counts are given up rather than failing anything.
			kmem_free(amap->am_ppref, amap->am_maxslot * sizeof(int));
			amap->am_ppref = PPREF_NONE;
		}
	}
	int *newsl = (int *)kmem_alloc(slotalloc * sizeof(int), kmflags);
	int *newbck = (int *)kmem_alloc(slotalloc * sizeof(int), kmflags);
	struct vm_anon **newover = (struct vm_anon **)kmem_alloc(slotalloc *
	    sizeof(struct vm_anon *), kmflags);
	// The old arrays have not been touched, so the amap stays usable after a failure.
	if (newsl == nullptr || newbck == nullptr || newover == nullptr) {
		if (newsl != nullptr)
			kmem_free(newsl, slotalloc * sizeof(int));
		if (newbck != nullptr)
			kmem_free(newbck, slotalloc * sizeof(int));
		if (newover != nullptr)
			kmem_free(newover, slotalloc * sizeof(struct vm_anon *));
		if (newppref != nullptr)
			kmem_free(newppref, slotalloc * sizeof(int));
		return ENOMEM;
	}
	amap_lock(amap);
	KASSERT(amap->am_maxslot < slotneed);

	int slotadded = slotalloc - amap->am_nslot;
	int oldnslot = amap->am_nslot;
	int *oldsl = amap->am_slots, *oldbck = amap->am_bckptr;
	struct vm_anon **oldover = amap->am_anon;
	int *oldppref = amap->am_ppref;
	// Kept because am_maxslot is overwritten before the old arrays are freed, and their sizes
	// depend on it.
	int oldmaxslot = amap->am_maxslot;

	memset(newbck, 0, slotalloc * sizeof(int));
	if (forward) {
		memcpy(newover, oldover, oldnslot * sizeof(struct vm_anon *));
		memset(newover + oldnslot, 0, slotadded * sizeof(struct vm_anon *));
		memcpy(newsl, oldsl, amap->am_nused * sizeof(int));
		for (int i = 0; i < amap->am_nused; i++)
			newbck[newsl[i]] = i;
		if (newppref != nullptr) {
			memcpy(newppref, oldppref, oldnslot * sizeof(int));
			if ((slotoff + slotmapped) < oldnslot) {
				// amap_pp_adjref works on am_ppref, so the new array must be installed before the
				// call.
				amap->am_ppref = newppref;
				amap_pp_adjref(amap, slotoff + slotmapped,
				    oldnslot - (slotoff + slotmapped), 1, &tofree);
			}
			pp_setreflen(newppref, oldnslot, 1, slotneed - oldnslot);
		}
		amap->am_nslot = slotneed;
	} else {
		// The entry goes to the top of the new arrays, leaving the rounding surplus below it,
		// where the next backward extension can use it without copying.
		int newoff = slotalloc - slotmapped;
		memset(newover, 0, newoff * sizeof(struct vm_anon *));
		memcpy(newover + newoff, oldover + slotoff,
		    slotmapped * sizeof(struct vm_anon *));
		int nused = 0;
		for (int i = 0; i < amap->am_nused; i++) {
			int s = oldsl[i];
			if (s < slotoff || s >= slotoff + slotmapped)
				continue;	// outside the entry: no longer reachable
			newsl[nused] = s - slotoff + newoff;
			newbck[newsl[nused]] = nused;
			nused++;
		}
		// A used slot outside the entry would lose its anon here without a reference being
		// dropped, so there must be none.
		KASSERT(nused == amap->am_nused);
		if (newppref != nullptr) {
			pp_setreflen(newppref, 0, 0, newoff - slotadd);
			pp_setreflen(newppref, newoff - slotadd, 1, slotadd);
			int r, l;
			for (int s = slotoff; s < slotoff + slotmapped; s += l) {
				pp_getreflen(oldppref, s, &r, &l);
				int from = s, len = l;
				// A run may reach past the entry, and its tail must not be written beyond the end
				// of the new array.
				if (from + len > slotoff + slotmapped)
					len = slotoff + slotmapped - from;
				pp_setreflen(newppref, from - slotoff + newoff, r, len);
			}
		}
		amap->am_nslot = slotalloc;
		entry->aref.ar_pageoff = newoff - slotadd;
	}
	amap->am_slots = newsl;
	amap->am_bckptr = newbck;
	amap->am_anon = newover;
	if (newppref != nullptr)
		amap->am_ppref = newppref;
	amap->am_maxslot = slotalloc;
	uvm_anon_freelst(amap, tofree);

	kmem_free(oldsl, oldmaxslot * sizeof(int));
	kmem_free(oldbck, oldmaxslot * sizeof(int));
	kmem_free(oldover, oldmaxslot * sizeof(struct vm_anon *));
	if (oldppref != nullptr && oldppref != PPREF_NONE)
		kmem_free(oldppref, oldmaxslot * sizeof(int));
	return 0;
}

// Applies prot to the entry's own slots; empty slots and anons without a resident page have
// nothing to change.
void
amap_share_protect(struct vm_map_entry *entry, vm_prot_t prot)
{
	struct vm_amap *amap = entry->aref.ar_amap;
	int slots = (int)atop(entry->end - entry->start);
	for (int lcv = entry->aref.ar_pageoff; lcv < entry->aref.ar_pageoff + slots; lcv++) {
		struct vm_anon *anon = amap->am_anon[lcv];
		if (anon != nullptr && anon->an_page != nullptr)
			pmap_page_protect(anon->an_page, prot);
	}
}

// Pages in the anons whose swap slot lies in [startslot, endslot), so that the swap space can be
// given up. Returns true if a page-in ran out of memory, which also ends the scan.
bool
amap_swap_off(int startslot, int endslot)
{
	// Markers (no lock) keep our place in the list while it is unlocked.
	struct vm_amap marker_prev = {}, marker_next = {};
	struct vm_amap *am, *am_next;
	bool rv = false;
	mutex_enter(&amap_list_lock);
	for (am = LIST_FIRST(&amap_list); am != nullptr && !rv; am = am_next) {
		if (am->am_lock == nullptr) {
			am_next = LIST_NEXT(am, am_list);
			continue;
		}
		if (!mutex_tryenter(am->am_lock)) {
			mutex_exit(&amap_list_lock);
			(void)kpause("amapswpo", false, 1, nullptr);
			mutex_enter(&amap_list_lock);
			// The place in the list was lost while it was unlocked, so the scan starts again;
			// anons already paged in no longer match the range.
			am_next = LIST_FIRST(&amap_list);
			continue;
		}
		// The amap may be freed while the list is unlocked, so the next element is found through
		// marker_next rather than through am.
		LIST_INSERT_BEFORE(am, &marker_prev, am_list);
		LIST_INSERT_AFTER(am, &marker_next, am_list);
		mutex_exit(&amap_list_lock);
		for (int i = 0; i < am->am_nused; i++) {
			struct vm_anon *anon = am->am_anon[am->am_slots[i]];
			const int swslot = anon->an_swslot;
			if (swslot < startslot || swslot >= endslot)
				continue;
			// Makes amap_wipeout leave the amap standing if its last reference goes during the
			// page-in, which returns with the lock released. The teardown is then done here.
			am->am_flags |= AMAP_SWAPOFF;
			rv = uvm_anon_pagein(am, anon);
			amap_lock(am);
			am->am_flags &= ~AMAP_SWAPOFF;
			if (amap_refs(am) == 0) {
				amap_wipeout(am);
				am = nullptr;
				break;
			}
			if (rv)
				break;
			i = -1;	// the slots may have moved
		}
		if (am != nullptr)
			amap_unlock(am);
		mutex_enter(&amap_list_lock);
		am_next = LIST_NEXT(&marker_next, am_list);
		LIST_REMOVE(&marker_prev, am_list);
		LIST_REMOVE(&marker_next, am_list);
	}
	mutex_exit(&amap_list_lock);
	return rv;
}
