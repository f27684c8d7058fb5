// Address maps: locking, entries, the entry tree with its gap bookkeeping,
// lookup, merging of adjacent entries, clipping and the sanity checks.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"

// Keeps the entries of an address map in a ring sorted by address and closed by the map's header,
// and also in a red-black tree keyed by start. The ring is always changed before the tree, because
// the free space recorded in an entry is worked out from its ring neighbour. Lookup, merging and
// clipping depend on the two agreeing, and the sanity functions at the end test that. None of
// these take the map lock themselves, so the caller must hold it.
static pool_cache_t uvm_map_entry_cache;
pool_cache_t uvm_vmspace_cache;

// ---- Locking ----

void
vm_map_lock(struct vm_map *map)
{
	// Interrupt-safe maps use the spin mutex alone; the busy mark is not looked at for them.
	if (map->flags & VM_MAP_INTRSAFE) {
		mutex_spin_enter(&map->mutex);
		map->timestamp++;
		return;
	}
	for (;;) {
		rw_enter(&map->lock, RW_WRITER);
		if (map->busy == nullptr || map->busy == curlwp)
			break;
		// misc_lock is taken before the map lock is dropped. Clearing busy needs misc_lock too, so
		// the wakeup cannot slip in between the test below and the wait. After waking, the loop
		// starts over, since another thread may have marked the map busy by then.
		mutex_enter(&map->misc_lock);
		rw_exit(&map->lock);
		if (map->busy != nullptr)
			cv_wait(&map->cv, &map->misc_lock);
		mutex_exit(&map->misc_lock);
	}
	// Counts write locks, so a caller that dropped the lock can compare values and learn whether a
	// writer has been in since.
	map->timestamp++;
}

// Unlike vm_map_lock, this fails on a busy map even when the calling thread is the one that marked
// it.
bool
vm_map_lock_try(struct vm_map *map)
{
	if (map->flags & VM_MAP_INTRSAFE) {
		if (!mutex_tryenter(&map->mutex))
			return false;
	} else {
		if (!rw_tryenter(&map->lock, RW_WRITER))
			return false;
		if (map->busy != nullptr) {
			rw_exit(&map->lock);
			return false;
		}
	}
	map->timestamp++;
	return true;
}

void
vm_map_unlock(struct vm_map *map)
{
	if (map->flags & VM_MAP_INTRSAFE)
		mutex_spin_exit(&map->mutex);
	else
		rw_exit(&map->lock);
}

void
vm_map_lock_read(struct vm_map *map)
{
	KASSERT((map->flags & VM_MAP_INTRSAFE) == 0);
	rw_enter(&map->lock, RW_READER);
}

void
vm_map_unlock_read(struct vm_map *map)
{
	rw_exit(&map->lock);
}

// Needs the write lock. The mark outlives that lock: until vm_map_unbusy, other threads calling
// vm_map_lock wait, while the marking thread can take the lock again. Readers are not held off, as
// vm_map_lock_read does not test busy.
void
vm_map_busy(struct vm_map *map)
{
	KASSERT(rw_write_held(&map->lock));
	map->busy = curlwp;
}

void
vm_map_unbusy(struct vm_map *map)
{
	mutex_enter(&map->misc_lock);
	map->busy = nullptr;
	cv_broadcast(&map->cv);
	mutex_exit(&map->misc_lock);
}

// For ordinary maps only a write hold counts; a reader gets false.
bool
vm_map_locked_p(struct vm_map *map)
{
	if (map->flags & VM_MAP_INTRSAFE)
		return mutex_owned(&map->mutex);
	return rw_write_held(&map->lock);
}

// The amap is locked before the object, the same order the loan code uses; taking them the other
// way round could deadlock. uvm_map_unlock_entry tests the same fields, so they must not change in
// between.
void
uvm_map_lock_entry(struct vm_map_entry *entry)
{
	if (entry->aref.ar_amap != nullptr)
		amap_lock(entry->aref.ar_amap);
	if (UVM_ET_ISOBJ(entry) && entry->object.uvm_obj != nullptr)
		mutex_enter(entry->object.uvm_obj->vmobjlock);
}

void
uvm_map_unlock_entry(struct vm_map_entry *entry)
{
	if (UVM_ET_ISOBJ(entry) && entry->object.uvm_obj != nullptr)
		mutex_exit(entry->object.uvm_obj->vmobjlock);
	if (entry->aref.ar_amap != nullptr)
		amap_unlock(entry->aref.ar_amap);
}

// ---- The entry tree ----

static int
uvm_map_compare_nodes(void *, const void *nparent, const void *nkey)
{
	const struct vm_map_entry *p = (const struct vm_map_entry *)nparent;
	const struct vm_map_entry *k = (const struct vm_map_entry *)nkey;
	if (p->start < k->start)
		return -1;
	if (p->start > k->start)
		return 1;
	return 0;
}

static int
uvm_map_compare_key(void *, const void *nparent, const void *vkey)
{
	const struct vm_map_entry *p = (const struct vm_map_entry *)nparent;
	vaddr_t a = *(const vaddr_t *)vkey;
	if (p->start < a)
		return -1;
	if (p->start > a)
		return 1;
	return 0;
}

static const rb_tree_ops_t uvm_map_tree_ops = {
	uvm_map_compare_nodes, uvm_map_compare_key,
	offsetof(struct vm_map_entry, rb_node), nullptr,
};

static inline struct vm_map_entry *
node_entry(struct rb_node *n)
{
	return n == nullptr ? nullptr :
	    (struct vm_map_entry *)((char *)n - offsetof(struct vm_map_entry, rb_node));
}

static inline struct vm_map_entry *
rb_child(struct vm_map_entry *e, unsigned dir)
{
	return node_entry(e->rb_node.rb_nodes[dir]);
}

static inline bool
rb_is_root(struct vm_map *map, struct vm_map_entry *e)
{
	return map->rb_tree.rbt_root == &e->rb_node;
}

static inline struct vm_map_entry *
rb_parent(struct vm_map *map, struct vm_map_entry *e)
{
	// The root's father link does not lead to an entry, so it must not be converted to one.
	if (rb_is_root(map, e))
		return nullptr;
	return node_entry(RB_FATHER(&e->rb_node));
}

// Free space directly behind an entry: one ending at 0x3000 with the next starting at 0x5000 has a
// gap of 0x2000. The last entry's gap runs to the end of the map. Space before the first entry is
// recorded nowhere.
static inline vsize_t
uvm_rb_gap(struct vm_map *map, const struct vm_map_entry *e)
{
	if (e->next == &map->header)
		return vm_map_max(map) - e->end;
	return e->next->start - e->end;
}

static inline vsize_t
uvm_rb_maxgap(struct vm_map_entry *e)
{
	vsize_t m = e->gap;
	struct vm_map_entry *c;
	if ((c = rb_child(e, RB_DIR_LEFT)) != nullptr && c->maxgap > m)
		m = c->maxgap;
	if ((c = rb_child(e, RB_DIR_RIGHT)) != nullptr && c->maxgap > m)
		m = c->maxgap;
	return m;
}

// Recomputes maxgap for e and then for each ancestor up to the root. A parent takes the largest of
// its own gap and both children's maxgap: with a gap of 0x2000 and children at 0x1000 and 0x3000
// it gets 0x3000. The sibling is refreshed on the way because rebalancing may have given it new
// children.
void
uvm_rb_fixup(struct vm_map *map, struct vm_map_entry *e)
{
	e->maxgap = uvm_rb_maxgap(e);
	struct vm_map_entry *parent;
	while ((parent = rb_parent(map, e)) != nullptr) {
		unsigned which = RB_POSITION(&e->rb_node);
		struct vm_map_entry *sib = rb_child(parent, which ^ 1);
		vsize_t m = parent->gap;
		if (e->maxgap > m)
			m = e->maxgap;
		if (sib != nullptr) {
			sib->maxgap = uvm_rb_maxgap(sib);
			if (sib->maxgap > m)
				m = sib->maxgap;
		}
		parent->maxgap = m;
		e = parent;
	}
}

static void
uvm_rb_insert(struct vm_map *map, struct vm_map_entry *e)
{
	// Reads e->next, so the ring links must already be set. The previous entry's gap shrinks as
	// well, since e now ends it.
	e->gap = e->maxgap = uvm_rb_gap(map, e);
	if (e->prev != &map->header)
		e->prev->gap = uvm_rb_gap(map, e->prev);
	struct vm_map_entry *ret =
	    (struct vm_map_entry *)rb_tree_insert_node(&map->rb_tree, e);
	// The tree hands back the entry already there when two share a start address.
	KASSERTMSG(ret == e, "uvm_rb_insert: map %p: duplicate entry %p", map, ret);
	(void)ret;
	if (e->prev != &map->header && rb_child(e, RB_DIR_LEFT) == e->prev)
		uvm_rb_fixup(map, e->prev);
	else
		uvm_rb_fixup(map, e);
	// The previous entry's gap changed; it may sit anywhere above.
	if (e->prev != &map->header)
		uvm_rb_fixup(map, e->prev);
}

// Expects e to be out of the ring already, with its own prev and next still intact. Rebalancing
// can move a neighbour under a different parent, which would leave the old parent with a stale
// maxgap; so the parents are noted before the removal and fixed up after it if they differ.
static void
uvm_rb_remove(struct vm_map *map, struct vm_map_entry *e)
{
	struct vm_map_entry *prev_parent = nullptr, *next_parent = nullptr;
	if (e->prev != &map->header)
		prev_parent = rb_parent(map, e->prev);
	if (e->next != &map->header)
		next_parent = rb_parent(map, e->next);
	rb_tree_remove_node(&map->rb_tree, e);
	if (e->prev != &map->header) {
		e->prev->gap = uvm_rb_gap(map, e->prev);
		uvm_rb_fixup(map, e->prev);
		if (prev_parent != nullptr && prev_parent != e &&
		    prev_parent != rb_parent(map, e->prev))
			uvm_rb_fixup(map, prev_parent);
	}
	if (e->next != &map->header) {
		uvm_rb_fixup(map, e->next);
		if (next_parent != nullptr && next_parent != e &&
		    next_parent != rb_parent(map, e->next))
			uvm_rb_fixup(map, next_parent);
	}
}

// ---- Entries ----

struct vm_map_entry *
uvm_mapent_alloc(struct vm_map *, int flags)
{
	int pflags = (flags & UVM_FLAG_NOWAIT) ? PR_NOWAIT : PR_WAITOK;
	struct vm_map_entry *me =
	    (struct vm_map_entry *)pool_cache_get(uvm_map_entry_cache, pflags);
	if (me == nullptr)
		return nullptr;
	// Pool memory keeps what its last user left, so everything is cleared, flags included.
	memset(me, 0, sizeof(*me));
	return me;
}

// Only for entries that came from the pool and are already unlinked; references to amaps or
// objects are not dropped here.
void
uvm_mapent_free(struct vm_map_entry *me)
{
	KASSERT((me->flags & UVM_MAP_STATIC) == 0);
	pool_cache_put(uvm_map_entry_cache, me);
}

// Copies just the fields laid out before flags, so the order of members in the struct matters. The
// copy takes no references; uvm_mapent_splitadj does that.
void
uvm_mapent_copy(struct vm_map_entry *src, struct vm_map_entry *dst)
{
	memcpy(dst, src, offsetof(struct vm_map_entry, flags));
}

// The caller picks after so that the ring stays sorted; the map's header stands for the front.
// Neither hint nor first_free is updated here.
void
uvm_map_entry_link(struct vm_map *map, struct vm_map_entry *after,
    struct vm_map_entry *entry)
{
	map->nentries++;
	entry->prev = after;
	entry->next = after->next;
	entry->prev->next = entry;
	entry->next->prev = entry;
	uvm_rb_insert(map, entry);
}

void
uvm_map_entry_unlink(struct vm_map *map, struct vm_map_entry *entry)
{
	map->nentries--;
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	uvm_rb_remove(map, entry);
}

// ---- Set-up ----

void
uvm_map_init(void)
{
	// Entries and address spaces come from pool caches made later by
	// uvm_map_init_caches; the static kernel entries need neither.
}

void
uvm_map_init_caches(void)
{
	if (uvm_map_entry_cache != nullptr)
		return;
	uvm_map_entry_cache = pool_cache_init(sizeof(struct vm_map_entry), 0, 0,
	    0, "vmmpepl", nullptr, IPL_NONE, nullptr, nullptr, nullptr);
	uvm_vmspace_cache = pool_cache_init(sizeof(struct vmspace), 0, 0, 0,
	    "vmsppl", nullptr, IPL_NONE, nullptr, nullptr, nullptr);
}

void
uvm_map_setup(struct vm_map *map, vaddr_t vmin, vaddr_t vmax, int flags)
{
	rb_tree_init(&map->rb_tree, &uvm_map_tree_ops);
	// An empty map is a header linked to itself, and first_free and hint start there too.
	map->header.next = map->header.prev = &map->header;
	map->nentries = 0;
	map->size = 0;
	map->ref_count = 1;
	vm_map_setmin(map, vmin);
	vm_map_setmax(map, vmax);
	map->flags = flags;
	map->first_free = &map->header;
	map->hint = &map->header;
	map->timestamp = 0;
	map->busy = nullptr;
	rw_init(&map->lock);
	cv_init(&map->cv, "vm_map");
	if (flags & VM_MAP_INTRSAFE) {
		mutex_init(&map->misc_lock, MUTEX_SPIN, IPL_VM);
		mutex_init(&map->mutex, MUTEX_SPIN, IPL_VM);
	} else {
		mutex_init(&map->misc_lock, MUTEX_DEFAULT, IPL_NONE);
		mutex_init(&map->mutex, MUTEX_DEFAULT, IPL_NONE);
	}
}

void
uvm_map_reference(struct vm_map *map)
{
	// misc_lock guards the count, so a reference can be taken without the map's main lock.
	mutex_enter(&map->misc_lock);
	map->ref_count++;
	mutex_exit(&map->misc_lock);
}

bool
vm_map_starved_p(struct vm_map *map)
{
	if (map->flags & VM_MAP_VAWAIT)
		return true;
	// Starved means more than 15/16 of the range is in use: for a range of 0x100000, more than
	// 0xF0000. Dividing first keeps the product from overflowing.
	return map->size > 15 * ((vm_map_max(map) - vm_map_min(map)) / 16);
}

// ---- Lookup ----

bool
uvm_map_lookup_entry(struct vm_map *map, vaddr_t address,
    struct vm_map_entry **entry)
{
	// On a hit, entry is the one holding address. On a miss it is the last entry before address,
	// or the header if there is none, which is the place to link a new entry after. With entries
	// 0x1000-0x3000 and 0x5000-0x6000, looking up 0x4000 gives false and the first entry. The hint
	// is tried first.
	struct vm_map_entry *cur = map->hint;
	if (cur == &map->header)
		cur = cur->next;
	if (cur != &map->header && address >= cur->start) {
		if (address < cur->end) {
			*entry = cur;
			return true;
		}
		// In a small map a walk forward from the hint is short enough to replace the tree search.
		// It works only for addresses at or above the hint's start.
		if (map->nentries < 16) {
			struct vm_map_entry *last = &map->header;
			while (cur != &map->header) {
				if (address < cur->start)
					break;
				if (address < cur->end) {
					*entry = map->hint = cur;
					return true;
				}
				last = cur;
				cur = cur->next;
			}
			*entry = map->hint = last;
			return false;
		}
	}
	// prev follows the last entry passed on the right, the nearest one that ends at or below
	// address.
	struct vm_map_entry *prev = &map->header;
	struct rb_node *n = map->rb_tree.rbt_root;
	while (n != nullptr) {
		struct vm_map_entry *e = node_entry(n);
		if (address < e->start)
			n = n->rb_left;
		else if (address < e->end) {
			*entry = map->hint = e;
			return true;
		} else {
			prev = e;
			n = n->rb_right;
		}
	}
	*entry = map->hint = prev;
	return false;
}

// ---- Merging ----

static bool
uvm_mapent_isjoinable(struct vm_map_entry *e, struct vm_map_entry *n, int etype)
{
	// Compares attributes only; the caller checks that the ranges touch and that the object
	// offsets run on. A no-join flag on either entry prevents the merge.
	return n->etype == etype && ((n->flags ^ e->flags) & UVM_MAP_NOJOIN) == 0 &&
	    (n->flags & UVM_MAP_NOJOIN) == 0 &&
	    n->object.uvm_obj == e->object.uvm_obj &&
	    n->protection == e->protection &&
	    n->max_protection == e->max_protection &&
	    n->inheritance == e->inheritance && n->advice == e->advice &&
	    n->wired_count == e->wired_count;
}

static void
uvm_obj_drop_ref(struct vm_map_entry *e)
{
	struct uvm_object *uobj = e->object.uvm_obj;
	if (UVM_ET_ISOBJ(e) && uobj != nullptr && uobj->pgops->pgo_detach != nullptr)
		uobj->pgops->pgo_detach(uobj);
}

// Tries to absorb the next entry and then the previous one, returning how many were absorbed.
// entry itself survives and the neighbours are freed, so pointers to them go stale. An entry that
// has its own amap is left alone. With UVM_JOIN_COPYING, the neighbour's amap is stretched over
// entry's range instead of making a new one.
int
uvm_mapent_trymerge(struct vm_map *map, struct vm_map_entry *entry, int flags)
{
	bool copying = (flags & UVM_JOIN_COPYING) != 0;
	int merged = 0;

	if (entry->aref.ar_amap != nullptr || (entry->flags & UVM_MAP_NOJOIN))
		return 0;
	int etype = entry->etype;
	// A neighbour with a usable amap no longer needs a copy, so entry is compared as if its own
	// copy were done.
	if (copying)
		etype &= ~UVM_ET_NEEDSCOPY;
	vsize_t size = entry->end - entry->start;
	bool hasobj = UVM_ET_ISOBJ(entry) && entry->object.uvm_obj != nullptr;

	struct vm_map_entry *next = entry->next;
	if (next != &map->header && next->start == entry->end &&
	    uvm_mapent_isjoinable(entry, next, etype) &&
	    (!hasobj || entry->offset + (voff_t)size == next->offset)) {
		bool ok;
		// amap_extend stands last because it changes the neighbour's amap; it must not run unless
		// the amap is unshared. If it fails, the entries simply stay apart.
		if (copying)
			ok = next->aref.ar_amap != nullptr &&
			    amap_refs(next->aref.ar_amap) == 1 &&
			    amap_extend(next, size, AMAP_EXTEND_NOWAIT | AMAP_EXTEND_BACKWARDS) == 0;
		else
			ok = next->aref.ar_amap == nullptr;
		if (ok) {
			// Both entries held a reference to the object, and the merged one needs a single
			// reference.
			uvm_obj_drop_ref(entry);
			entry->end = next->end;
			if (map->hint == next)
				map->hint = entry;
			if (map->first_free == next)
				map->first_free = entry;
			uvm_map_entry_unlink(map, next);
			entry->gap = uvm_rb_gap(map, entry);
			uvm_rb_fixup(map, entry);
			if (copying) {
				entry->aref = next->aref;
				entry->etype &= ~UVM_ET_NEEDSCOPY;
			}
			uvm_mapent_free(next);
			merged++;
		}
	}

	struct vm_map_entry *prev = entry->prev;
	// entry may have grown in the forward merge, so its size is taken again.
	size = entry->end - entry->start;
	if (prev != &map->header && prev->end == entry->start &&
	    uvm_mapent_isjoinable(entry, prev, etype) &&
	    (!hasobj || prev->offset + (voff_t)(prev->end - prev->start) == entry->offset)) {
		bool ok;
		// After a forward merge in copying mode entry already has an amap, and it cannot take over
		// a second.
		if (copying)
			ok = merged == 0 && prev->aref.ar_amap != nullptr &&
			    amap_refs(prev->aref.ar_amap) == 1 &&
			    amap_extend(prev, size, AMAP_EXTEND_NOWAIT | AMAP_EXTEND_FORWARDS) == 0;
		else
			ok = prev->aref.ar_amap == nullptr;
		if (ok) {
			uvm_obj_drop_ref(entry);
			if (hasobj)
				entry->offset = prev->offset;
			// Must come before the unlink, which measures the gap of the entry before prev up to
			// entry->start. With the old start, the range just absorbed would count as free.
			entry->start = prev->start;
			if (map->hint == prev)
				map->hint = entry;
			if (map->first_free == prev)
				map->first_free = entry;
			// The entry's start moves down: its tree position is
			// unchanged relative to the others once prev is gone.
			uvm_map_entry_unlink(map, prev);
			if (copying) {
				entry->aref = prev->aref;
				entry->etype &= ~UVM_ET_NEEDSCOPY;
			}
			uvm_mapent_free(prev);
			merged++;
		}
	}
	return merged;
}

// ---- Clipping ----

static void
uvm_mapent_splitadj(struct vm_map_entry *e1, struct vm_map_entry *e2, vaddr_t at)
{
	// e1 keeps the part below at and e2 gets the rest. Splitting 0x1000-0x5000 at 0x3000 gives adj
	// 0x2000, so e2's object offset moves up by 0x2000. The object or submap is now named by two
	// entries and gains a reference.
	vsize_t adj = at - e1->start;
	e2->start = at;
	e1->end = at;
	if (e1->aref.ar_amap != nullptr)
		amap_splitref(&e1->aref, &e2->aref, adj);
	if (UVM_ET_ISSUBMAP(e1))
		uvm_map_reference(e1->object.sub_map);
	else if (UVM_ET_ISOBJ(e1) && e1->object.uvm_obj != nullptr) {
		e2->offset += adj;
		struct uvm_object *uobj = e1->object.uvm_obj;
		if (uobj->pgops->pgo_reference != nullptr)
			uobj->pgops->pgo_reference(uobj);
	}
}

// entry keeps the upper part, so the caller's pointer now begins exactly at start. start must lie
// strictly inside, or one half would be empty. The allocation may sleep.
void
uvm_map_clip_start(struct vm_map *map, struct vm_map_entry *entry, vaddr_t start)
{
	KASSERT(entry->start < start && start < entry->end);
	struct vm_map_entry *ne = uvm_mapent_alloc(map, 0);
	uvm_mapent_copy(entry, ne);
	uvm_mapent_splitadj(ne, entry, start);
	// entry's start moved up; the new lower part goes before it. The
	// tree orders by start, and ne takes entry's old place in the order.
	uvm_map_entry_link(map, entry->prev, ne);
}

// The mirror case: entry keeps the lower part. Linking sets its gap to zero and gives ne the free
// space that followed.
void
uvm_map_clip_end(struct vm_map *map, struct vm_map_entry *entry, vaddr_t end)
{
	KASSERT(entry->start < end && end < entry->end);
	struct vm_map_entry *ne = uvm_mapent_alloc(map, 0);
	uvm_mapent_copy(entry, ne);
	uvm_mapent_splitadj(entry, ne, end);
	uvm_map_entry_link(map, entry, ne);
}

// ---- Sanity ----

int
_uvm_map_sanity(struct vm_map *map)
{
	// Walks the ring once from the header. first_free must turn up no later than the first entry
	// with free space behind it, and hint must be somewhere in the ring; otherwise it points at an
	// entry that is gone.
	bool first_free_found = false;
	bool hint_found = false;
	const struct vm_map_entry *e = &map->header;
	for (;;) {
		if (e == map->first_free)
			first_free_found = true;
		else if (!first_free_found && e->next->start > e->end) {
			printf("first_free %p should be %p\n", map->first_free, e);
			return -1;
		}
		if (e == map->hint)
			hint_found = true;
		e = e->next;
		if (e == &map->header)
			break;
	}
	if (!first_free_found) {
		printf("stale first_free\n");
		return -1;
	}
	if (!hint_found) {
		printf("stale hint\n");
		return -1;
	}
	return 0;
}

static vsize_t
uvm_tree_sanity_maxgap(struct vm_map_entry *e)
{
	return uvm_rb_maxgap(e);
}

int
_uvm_tree_sanity(struct vm_map *map)
{
	struct vm_map_entry *tmp, *trtmp;
	int n = 0, i = 1;

	for (tmp = map->header.next; tmp != &map->header; tmp = tmp->next) {
		if (tmp->gap != uvm_rb_gap(map, tmp)) {
			printf("%d/%d gap %lx != %lx %s\n", n + 1, map->nentries,
			    (unsigned long)tmp->gap,
			    (unsigned long)uvm_rb_gap(map, tmp),
			    tmp->next == &map->header ? "(last)" : "");
			return -1;
		}
		// Gaps are unsigned, so an entry reaching past the end of the map gives a huge value: an
		// end of 0x5000 in a map ending at 0x4000 wraps around and is caught here.
		if (tmp->gap >= vm_map_max(map) - vm_map_min(map) + 1) {
			printf("too large gap %zu\n", (size_t)tmp->gap);
			return -1;
		}
		if (tmp->start >= tmp->end) {
			printf("corrupt: 0x%lxx >= 0x%lxx\n",
			    (unsigned long)tmp->start, (unsigned long)tmp->end);
			return -1;
		}
		// Touching entries are fine; only an overlap fails.
		if (tmp->next != &map->header && tmp->end > tmp->next->start) {
			printf("corrupt: 0x%lxx >= 0x%lxx\n",
			    (unsigned long)tmp->end, (unsigned long)tmp->next->start);
			return -1;
		}
		n++;
	}
	if (n != map->nentries) {
		printf("nentries: %d vs %d\n", n, map->nentries);
		return -1;
	}
	trtmp = nullptr;
	for (tmp = map->header.next; tmp != &map->header; tmp = tmp->next) {
		// Each entry is checked against its direct children only. As every entry is visited, that
		// is enough to prove the maximum for whole subtrees.
		if (tmp->maxgap != uvm_tree_sanity_maxgap(tmp)) {
			printf("maxgap %lx != %lx\n", (unsigned long)tmp->maxgap,
			    (unsigned long)uvm_tree_sanity_maxgap(tmp));
			return -1;
		}
		if (trtmp != nullptr && trtmp->start >= tmp->start) {
			printf("corrupt: 0x%lxx >= 0x%lxx\n",
			    (unsigned long)trtmp->start, (unsigned long)tmp->start);
			return -1;
		}
		trtmp = tmp;
	}
	// Walks ring and tree side by side: both must give the same entries in the same order, and
	// neither may end early.
	tmp = map->header.next;
	RB_TREE_FOREACH(trtmp, &map->rb_tree) {
		if (tmp == &map->header || tmp != trtmp) {
			printf("lookup: %d: %p - %p: %p\n", i, tmp, trtmp,
			    (void *)nullptr);
			return -1;
		}
		if (tmp->prev->next != tmp) {
			printf("lookup: %d: %p->prev=%p: %p\n", i, tmp, tmp->prev,
			    tmp->prev->next);
			return -1;
		}
		if (tmp->next->prev != tmp) {
			printf("lookup: %d: %p->next=%p: %p\n", i, tmp, tmp->next,
			    tmp->next->prev);
			return -1;
		}
		tmp = tmp->next;
		i++;
	}
	if (tmp != &map->header) {
		printf("lookup: %d: %p - %p: %p\n", i, tmp, (void *)nullptr,
		    (void *)nullptr);
		return -1;
	}
	// Entries' shape: objects, submaps, offsets.
	for (tmp = map->header.next; tmp != &map->header; tmp = tmp->next) {
		if (UVM_ET_ISOBJ(tmp) && tmp->object.uvm_obj == nullptr && !UVM_ET_ISSUBMAP(tmp)) {
			printf("lookup: %d: %p - %p: %p\n", i, tmp, tmp, (void *)nullptr);
			return -1;
		}
		// Entries with neither object nor submap must have offset zero, which is why merging and
		// splitting adjust offsets only for objects.
		if (!UVM_ET_ISOBJ(tmp) && !UVM_ET_ISSUBMAP(tmp) &&
		    (tmp->offset != 0 || tmp->object.uvm_obj != nullptr)) {
			printf("lookup: %d: %p - %p: %p\n", i, tmp, tmp, tmp->object.uvm_obj);
			return -1;
		}
	}
	return 0;
}
