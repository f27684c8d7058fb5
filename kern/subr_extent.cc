// Extents: allocated sub-ranges of a numeric range as a sorted list of
// region descriptors, with first-fit or best-fit search under alignment,
// skew and boundary constraints.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/extent.h"

namespace {

// Hands out sub-ranges of a numeric range and records each one in a list sorted by start, without
// overlaps. An allocation first obtains a region descriptor, then takes ex_lock, searches the list
// and links or merges the new range through extent_insert_and_optimize. extent_free shrinks,
// splits or removes a region and wakes sleepers. Descriptors come from the shared pool, or for a
// fixed extent first from a free list in the caller's storage. One condition variable serves both
// waits for space and waits for descriptors, so a woken thread has to check again.
struct pool expool;

// Rounds x up to the next value that lies skew past a multiple of align, which must be a power of
// two for the mask to work. With align 0x1000 and skew 4, 0x1005 becomes 0x2000 + 4 = 0x2004. Near
// the top of the range the sum can wrap to a small value, which callers detect by comparing the
// result.
inline u_long
EXTENT_ALIGN(u_long x, u_long align, u_long skew)
{
	return ((x - skew + align - 1) & ~(align - 1)) + skew;
}

// a + len does not wrap and is at most b.
inline bool
LE_OV(u_long a, u_long len, u_long b)
{
	return a + len >= a && a + len <= b;
}

// The cast relies on fex_extent being at the start of struct extent_fixed; use it only when
// EXF_FIXED is set.
inline struct extent_fixed *
fixed_of(struct extent *ex)
{
	return (struct extent_fixed *)ex;
}

// Takes ex_lock itself and may sleep, so callers must not hold the lock and must fetch the
// descriptor before they search. An interrupted wait and a lack of memory both come back as null,
// which callers report as ENOMEM.
struct extent_region *
extent_alloc_region_descriptor(struct extent *ex, int flags)
{
	if (ex->ex_flags & EXF_FIXED) {
		struct extent_fixed *fex = fixed_of(ex);
		mutex_enter(&ex->ex_lock);
		for (;;) {
			struct extent_region *rp = LIST_FIRST(&fex->fex_freelist);
			if (rp != nullptr) {
				LIST_REMOVE(rp, er_link);
				mutex_exit(&ex->ex_lock);
				return rp;
			}
			// With EX_MALLOCOK an empty free list falls through to the pool instead of waiting.
			if (flags & EX_MALLOCOK) {
				mutex_exit(&ex->ex_lock);
				break;
			}
			if ((flags & EX_WAITOK) == 0) {
				mutex_exit(&ex->ex_lock);
				return nullptr;
			}
			// Set again on each pass, because extent_free_region_descriptor clears it at every
			// release and another thread may take the descriptor first.
			ex->ex_flags |= EXF_FLWANTED;
			if (flags & EX_CATCH) {
				if (cv_wait_sig(&ex->ex_cv, &ex->ex_lock) != 0) {
					mutex_exit(&ex->ex_lock);
					return nullptr;
				}
			} else {
				cv_wait(&ex->ex_cv, &ex->ex_lock);
			}
		}
	}
	struct extent_region *rp = (struct extent_region *)pool_get(&expool,
	    (flags & EX_WAITOK) ? PR_WAITOK : PR_NOWAIT);
	if (rp != nullptr)
		rp->er_flags = ER_ALLOC;
	return rp;
}

// ex_lock held.
void
extent_free_region_descriptor(struct extent *ex, struct extent_region *rp)
{
	if ((ex->ex_flags & EXF_FIXED) == 0) {
		pool_put(&expool, rp);
		return;
	}
	struct extent_fixed *fex = fixed_of(ex);
	if (rp->er_flags & ER_ALLOC) {
		// A waiter for a descriptor gets this one rather than the pool.
		if (ex->ex_flags & EXF_FLWANTED)
			LIST_INSERT_HEAD(&fex->fex_freelist, rp, er_link);
		else
			pool_put(&expool, rp);
	} else {
		rp->er_flags = 0;
		LIST_INSERT_HEAD(&fex->fex_freelist, rp, er_link);
	}
	ex->ex_flags &= ~EXF_FLWANTED;
	// Wakes all sleepers, since some may be waiting for space rather than for a descriptor.
	cv_broadcast(&ex->ex_cv);
}

// Puts [start, start + size - 1] after the region "after" (none: at the
// head), merging with its neighbours where it touches them; ex_lock held.
void
extent_insert_and_optimize(struct extent *ex, u_long start, u_long size,
    struct extent_region *after, struct extent_region *rp)
{
	// rp is always consumed: either linked as a new region or released after a merge. The caller
	// must not use it afterwards.
	if ((ex->ex_flags & EXF_NOCOALESCE) == 0) {
		if (after == nullptr) {
			struct extent_region *first = LIST_FIRST(&ex->ex_regions);
			if (first != nullptr && first->er_start == start + size) {
				first->er_start = start;
				extent_free_region_descriptor(ex, rp);
				return;
			}
		} else {
			bool appended = false;
			if (after->er_end + 1 == start) {
				after->er_end += size;
				appended = true;
			}
			struct extent_region *next = LIST_NEXT(after, er_link);
			// When the new range closes the gap exactly, three pieces become one. With [0, 9] and
			// [20, 29], adding start 10 and size 10 first grows the left region to 19, then 10 +
			// 10 = 20 meets the right one, so the left ends at 29 and two descriptors are
			// released.
			if (next != nullptr && start + size == next->er_start) {
				if (appended) {
					after->er_end = next->er_end;
					LIST_REMOVE(next, er_link);
					extent_free_region_descriptor(ex, next);
				} else {
					next->er_start = start;
				}
				extent_free_region_descriptor(ex, rp);
				return;
			}
			if (appended) {
				extent_free_region_descriptor(ex, rp);
				return;
			}
		}
	}
	rp->er_start = start;
	rp->er_end = start + size - 1;
	if (after == nullptr)
		LIST_INSERT_HEAD(&ex->ex_regions, rp, er_link);
	else
		LIST_INSERT_AFTER(after, rp, er_link);
}

// Waits for a free; ex_lock held. Returns the signal error of an
// interrupted wait.
int
extent_wait(struct extent *ex, int flags)
{
	if (flags & EX_CATCH)
		return cv_wait_sig(&ex->ex_cv, &ex->ex_lock);
	cv_wait(&ex->ex_cv, &ex->ex_lock);
	return 0;
}

} // namespace

void
extent_init(void)
{
	pool_init(&expool, sizeof(struct extent_region), 0, 0, 0, "extent",
	    nullptr, IPL_VM);
}
INIT_STEP(extent_init);

// With storage, the extent and its descriptors live in the caller's memory, which must stay valid
// until extent_destroy and is not freed there. Without it, the extent is allocated and null may be
// returned when EX_WAITOK is absent. The name is kept by pointer in both cases.
struct extent *
extent_create(const char *name, u_long start, u_long end, void *storage,
    size_t storagesize, int flags)
{
	KASSERTMSG(name != nullptr, "extent_create: name == NULL");
	KASSERTMSG(end >= start, "extent_create: extent `%s', start 0x%lx, end 0x%lx",
	    name, start, end);

	struct extent *ex;
	if (storage != nullptr) {
		KASSERT(storagesize >= sizeof(struct extent_fixed));
		struct extent_fixed *fex = (struct extent_fixed *)storage;
		memset(fex, 0, sizeof(*fex));
		ex = &fex->fex_extent;
		ex->ex_flags = EXF_FIXED;
		LIST_INIT(&fex->fex_freelist);
		fex->fex_storage = storage;
		fex->fex_storagesize = storagesize;
		// Descriptors start at the next 8-byte boundary after the header, so 0x1064 becomes
		// 0x1068. Whatever is left at the end that cannot hold a whole descriptor is unused.
		uintptr_t cp = ((uintptr_t)storage + sizeof(*fex) + 7) & ~(uintptr_t)7;
		uintptr_t limit = (uintptr_t)storage + storagesize;
		while (cp + sizeof(struct extent_region) <= limit) {
			struct extent_region *rp = (struct extent_region *)cp;
			rp->er_flags = 0;
			LIST_INSERT_HEAD(&fex->fex_freelist, rp, er_link);
			cp += sizeof(struct extent_region);
		}
	} else {
		ex = (struct extent *)kmem_alloc(sizeof(*ex),
		    (flags & EX_WAITOK) ? KM_SLEEP : KM_NOSLEEP);
		if (ex == nullptr)
			return nullptr;
		ex->ex_flags = 0;
	}
	mutex_init(&ex->ex_lock, MUTEX_DEFAULT, IPL_VM);
	cv_init(&ex->ex_cv, "extent");
	LIST_INIT(&ex->ex_regions);
	ex->ex_name = name;
	ex->ex_start = start;
	ex->ex_end = end;
	if (flags & EX_NOCOALESCE)
		ex->ex_flags |= EXF_NOCOALESCE;
	return ex;
}

// Drops every region still allocated. No other thread may be using or sleeping on the extent, as
// its lock and condition variable go away too.
void
extent_destroy(struct extent *ex)
{
	KASSERTMSG(ex != nullptr, "extent_destroy: NULL extent");
	mutex_enter(&ex->ex_lock);
	struct extent_region *rp;
	while ((rp = LIST_FIRST(&ex->ex_regions)) != nullptr) {
		LIST_REMOVE(rp, er_link);
		extent_free_region_descriptor(ex, rp);
	}
	mutex_exit(&ex->ex_lock);
	cv_destroy(&ex->ex_cv);
	mutex_destroy(&ex->ex_lock);
	if ((ex->ex_flags & EXF_FIXED) == 0)
		kmem_free(ex, sizeof(*ex));
}

// Claims exactly the given range. An overlap gives EAGAIN, or a sleep until something is freed
// when EX_WAITSPACE is set.
int
extent_alloc_region(struct extent *ex, u_long start, u_long size, int flags)
{
	KASSERTMSG(size != 0, "extent_alloc_region: bad size");
	u_long end = start + size - 1;
	// The last test catches a start + size that wrapped past the top of u_long.
	if (start < ex->ex_start || end > ex->ex_end || end < start)
		return EINVAL;

	struct extent_region *myrp = extent_alloc_region_descriptor(ex, flags);
	if (myrp == nullptr)
		return ENOMEM;

	mutex_enter(&ex->ex_lock);
	int error = 0;
	struct extent_region *rp, *last;
alloc_start:
	last = nullptr;
	LIST_FOREACH(rp, &ex->ex_regions, er_link) {
		// The list is sorted, so no later region can overlap; last is then the neighbour to insert
		// after.
		if (rp->er_start > end)
			break;
		if (rp->er_end >= start) {
			if (flags & EX_WAITSPACE) {
				error = extent_wait(ex, flags);
				// The lock was released during the sleep, so rp and last may be stale and the scan
				// has to begin again.
				if (error == 0)
					goto alloc_start;
			} else {
				error = EAGAIN;
			}
			extent_free_region_descriptor(ex, myrp);
			mutex_exit(&ex->ex_lock);
			return error;
		}
		last = rp;
	}
	extent_insert_and_optimize(ex, start, size, last, myrp);
	mutex_exit(&ex->ex_lock);
	return 0;
}

// Walks the gaps between regions in order, moving newstart to the first aligned value in each.
// EX_FAST takes the first gap that fits; otherwise the gap with the least space left behind the
// allocation wins, and an exact fit ends the search at once. The start goes to *result only on
// success.
int
extent_alloc_subregion1(struct extent *ex, u_long substart, u_long subend,
    u_long size, u_long alignment, u_long skew, u_long boundary, int flags,
    u_long *result)
{
	KASSERTMSG(size != 0, "extent_alloc_subregion: bad size");
	KASSERTMSG(alignment != 0, "extent_alloc_subregion: bad alignment");
	KASSERTMSG(substart <= subend, "extent_alloc_subregion: bad subregion");
	KASSERTMSG(boundary == 0 || boundary >= size,
	    "extent_alloc_subregion: boundary below size");

	struct extent_region *myrp = extent_alloc_region_descriptor(ex, flags);
	if (myrp == nullptr)
		return ENOMEM;

	mutex_enter(&ex->ex_lock);
	for (;;) {
		u_long newstart = EXTENT_ALIGN(substart, alignment, skew);
		if (newstart < ex->ex_start) {
			extent_free_region_descriptor(ex, myrp);
			mutex_exit(&ex->ex_lock);
			return EINVAL;
		}

		bool havebest = false;
		u_long bestovh = 0, beststart = 0;
		struct extent_region *bestlast = nullptr;
		u_long exend = ex->ex_end;
		u_long dontcross;
		// Boundary lines are counted from the extent's start, or from zero with EX_BOUNDZERO.
		u_long dcbase = (flags & EX_BOUNDZERO) ? 0 : ex->ex_start;
		struct extent_region *rp, *last = nullptr;
		bool failed = false, found = false, finalgap = true;

		// Skips regions that begin before newstart; the last of them may still cover it, in which
		// case the search moves past its end.
		LIST_FOREACH(rp, &ex->ex_regions, er_link) {
			if (rp->er_start >= newstart)
				break;
			last = rp;
		}
		if (last != nullptr && last->er_end >= newstart) {
			newstart = EXTENT_ALIGN(last->er_end + 1, alignment, skew);
			if (newstart < last->er_end)
				failed = true;
		}

		for (; rp != nullptr && !failed && !found; rp = LIST_NEXT(rp, er_link)) {
			// This gap reaches beyond subend, so the final test below, which checks against
			// subend, has to judge it.
			if (rp->er_start > subend) {
				exend = rp->er_start;
				break;
			}
			if (LE_OV(newstart, size, rp->er_start)) {
				bool skip = false;
				if (boundary != 0) {
					// The last value before the next boundary line. With boundary 0x1000, base 0
					// and newstart 0x1f00 it is 0x1fff; a size of 0x200 would end at 0x20ff, so
					// newstart moves to 0x2000 and the limit to 0x2fff. The + 1 lets a start
					// already on a line use the whole block after it.
					dontcross = EXTENT_ALIGN(newstart + 1, boundary, dcbase) - 1;
					if (dontcross < ex->ex_start) {
						dontcross = ex->ex_end;
					} else if (newstart + size - 1 > dontcross) {
						newstart = dontcross + 1;
						dontcross += boundary;
						if (!LE_OV(newstart, size, rp->er_start))
							skip = true;
					}
					if (!skip && (newstart + size - 1 > ex->ex_end ||
					    dontcross < newstart)) {
						failed = true;
						break;
					}
				}
				if (!skip) {
					u_long ovh = rp->er_start - newstart - size;
					if ((flags & EX_FAST) || ovh == 0) {
						found = true;
						break;
					}
					if (!havebest || ovh < bestovh) {
						havebest = true;
						bestovh = ovh;
						beststart = newstart;
						// The region before the gap is kept with the start, because the insertion
						// needs its place in the list.
						bestlast = last;
					}
				}
			}
			newstart = EXTENT_ALIGN(rp->er_end + 1, alignment, skew);
			// Wrapped: no aligned value is left above this region. An earlier best gap can still
			// be used.
			if (newstart < rp->er_end) {
				failed = true;
				break;
			}
			last = rp;
		}
		if (found || failed)
			finalgap = false;

		// subend is itself usable, so the last value, newstart + size - 1, is compared. In the
		// loop the limit is the next region's start, which is taken, so the full size is used.
		if (finalgap && LE_OV(newstart, size - 1, subend)) {
			bool ok = true;
			if (boundary != 0) {
				dontcross = EXTENT_ALIGN(newstart + 1, boundary, dcbase) - 1;
				if (dontcross < ex->ex_start) {
					dontcross = ex->ex_end;
				} else if (newstart + size - 1 > dontcross) {
					newstart = dontcross + 1;
					dontcross += boundary;
					if (!LE_OV(newstart, size - 1, subend))
						ok = false;
				}
				if (ok && (newstart + size - 1 > ex->ex_end ||
				    dontcross < newstart))
					ok = false;
			}
			if (ok) {
				u_long ovh = exend - newstart - (size - 1);
				if ((flags & EX_FAST) || ovh == 0) {
					found = true;
				} else if (!havebest || ovh < bestovh) {
					havebest = true;
					bestovh = ovh;
					beststart = newstart;
					bestlast = last;
				}
			}
		}

		if (!found && (flags & EX_FAST) == 0 && havebest) {
			newstart = beststart;
			last = bestlast;
			found = true;
		}
		if (found) {
			extent_insert_and_optimize(ex, newstart, size, last, myrp);
			mutex_exit(&ex->ex_lock);
			*result = newstart;
			return 0;
		}
		if ((flags & EX_WAITSPACE) == 0) {
			extent_free_region_descriptor(ex, myrp);
			mutex_exit(&ex->ex_lock);
			return EAGAIN;
		}
		// The descriptor is kept across the sleep, and the next pass recomputes everything from
		// substart.
		int error = extent_wait(ex, flags);
		if (error != 0) {
			extent_free_region_descriptor(ex, myrp);
			mutex_exit(&ex->ex_lock);
			return error;
		}
	}
}

int
extent_alloc_subregion(struct extent *ex, u_long start, u_long end, u_long size,
    u_long alignment, u_long boundary, int flags, u_long *result)
{
	return extent_alloc_subregion1(ex, start, end, size, alignment, 0,
	    boundary, flags, result);
}

int
extent_alloc(struct extent *ex, u_long size, u_long alignment, u_long boundary,
    int flags, u_long *result)
{
	return extent_alloc_subregion1(ex, ex->ex_start, ex->ex_end, size,
	    alignment, 0, boundary, flags, result);
}

int
extent_alloc1(struct extent *ex, u_long size, u_long alignment, u_long skew,
    u_long boundary, int flags, u_long *result)
{
	return extent_alloc_subregion1(ex, ex->ex_start, ex->ex_end, size,
	    alignment, skew, boundary, flags, result);
}

// The range must lie within a single region; with EXF_NOCOALESCE it must match one exactly.
// Anything else panics.
int
extent_free(struct extent *ex, u_long start, u_long size, int flags)
{
	u_long end = start + size - 1;
	KASSERTMSG(start >= ex->ex_start && end <= ex->ex_end,
	    "extent_free: extent `%s', region not within extent", ex->ex_name);

	struct extent_region *nrp = nullptr;
	if ((ex->ex_flags & EXF_NOCOALESCE) == 0) {
		// Freeing the middle of a region needs a second descriptor, fetched now because the helper
		// takes ex_lock. So even a free can sleep or fail with ENOMEM.
		nrp = extent_alloc_region_descriptor(ex, flags);
		if (nrp == nullptr)
			return ENOMEM;
	}

	mutex_enter(&ex->ex_lock);
	struct extent_region *rp;
	LIST_FOREACH(rp, &ex->ex_regions, er_link) {
		if (rp->er_end < start)
			continue;
		if (rp->er_start > end)
			break;
		if (rp->er_start == start && rp->er_end == end) {
			LIST_REMOVE(rp, er_link);
			extent_free_region_descriptor(ex, rp);
			goto done;
		}
		if (ex->ex_flags & EXF_NOCOALESCE)
			continue;
		if (rp->er_start == start && rp->er_end > end) {
			rp->er_start = end + 1;
			goto done;
		}
		if (rp->er_start < start && rp->er_end == end) {
			rp->er_end = start - 1;
			goto done;
		}
		// Freeing [10, 19] out of [0, 29] leaves [0, 9] in rp and [20, 29] in nrp. Clearing nrp
		// afterwards keeps the release at done from taking back a linked descriptor.
		if (rp->er_start < start && rp->er_end > end) {
			nrp->er_start = end + 1;
			nrp->er_end = rp->er_end;
			rp->er_end = start - 1;
			LIST_INSERT_AFTER(rp, nrp, er_link);
			nrp = nullptr;
			goto done;
		}
	}
	// extent_print takes ex_lock itself.
	mutex_exit(&ex->ex_lock);
	extent_print(ex);
	printf("extent_free: start 0x%lx, end 0x%lx\n", start, end);
	panic("extent_free: region not found");

done:
	if (nrp != nullptr)
		extent_free_region_descriptor(ex, nrp);
	// Needed for space waiters even when a region only shrank or no descriptor was released.
	cv_broadcast(&ex->ex_cv);
	mutex_exit(&ex->ex_lock);
	return 0;
}

void
extent_print(struct extent *ex)
{
	if (ex == nullptr)
		panic("extent_print: NULL extent");
	mutex_enter(&ex->ex_lock);
	printf("extent `%s' (0x%lx - 0x%lx), flags = 0x%x\n", ex->ex_name,
	    ex->ex_start, ex->ex_end, ex->ex_flags);
	struct extent_region *rp;
	LIST_FOREACH(rp, &ex->ex_regions, er_link)
		printf("     0x%lx - 0x%lx\n", rp->er_start, rp->er_end);
	mutex_exit(&ex->ex_lock);
}
