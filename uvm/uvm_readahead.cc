// Read-ahead: each sequential request moves the window on and widens it;
// once enough lies ahead of what was already started, the pager is asked
// to begin reading it without waiting.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/pool.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_readahead.h"

namespace {

constexpr size_t RA_WINSIZE_INIT = 0x10000;
constexpr size_t RA_WINSIZE_MAX = 0x80000;
constexpr size_t RA_MINSIZE = 0x20000;
constexpr off_t RA_IOCHUNK = 0x10000;

pool_cache_t ractx_cache;

// Starts asynchronous page-ins of [off, off + size) in chunks that end on
// chunk boundaries; the offset reached.
off_t
ra_startio(struct uvm_object *uobj, off_t off, size_t size)
{
	const off_t endoff = off + (off_t)size;
	off = off & ~(off_t)PAGE_MASK;
	// Objects that fault their own pages (devices) have nothing to read.
	if (uobj->pgops->pgo_get == nullptr)
		return endoff;
	while (off < endoff) {
		const off_t chunkend = (off + RA_IOCHUNK) & ~(RA_IOCHUNK - 1);
		const off_t len = MIN(chunkend, endoff) - off;
		int npages = (int)((len + PAGE_MASK) >> PAGE_SHIFT);
		mutex_enter(uobj->vmobjlock);
		// Random advice, so that the request starts no read-ahead itself.
		const int error = uobj->pgops->pgo_get(uobj, (voff_t)off, nullptr, &npages, 0,
		    VM_PROT_READ, UVM_ADV_RANDOM, 0);
		if (error != 0 && error != EBUSY)
			break;
		off += len;
	}
	return off;
}

} // namespace

void
uvm_ra_init(void)
{
	ractx_cache = pool_cache_init(sizeof(struct uvm_ractx), 0, 0, 0, "ractx", nullptr,
	    IPL_NONE, nullptr, nullptr, nullptr);
}

struct uvm_ractx *
uvm_ra_allocctx(void)
{
	if (ractx_cache == nullptr)
		return nullptr;
	struct uvm_ractx *ra = (struct uvm_ractx *)pool_cache_get(ractx_cache, PR_NOWAIT);
	if (ra != nullptr)
		ra->ra_flags = 0;
	return ra;
}

void
uvm_ra_freectx(struct uvm_ractx *ra)
{
	pool_cache_put(ractx_cache, ra);
}

void
uvm_ra_request(struct uvm_ractx *ra, int advice, struct uvm_object *uobj, off_t reqoff,
    size_t reqsize)
{
	KASSERT(mutex_owned(uobj->vmobjlock));
	if (ra == nullptr || advice == UVM_ADV_RANDOM)
		return;
	if (advice == UVM_ADV_SEQUENTIAL) {
		if ((ra->ra_flags & RA_VALID) == 0) {
			ra->ra_winstart = ra->ra_next = 0;
			ra->ra_flags |= RA_VALID;
		}
		if (reqoff < ra->ra_winstart)
			ra->ra_next = reqoff;
		ra->ra_winsize = RA_WINSIZE_MAX;
	} else {
		const bool valid = (ra->ra_flags & RA_VALID) != 0;
		const bool inwin = valid && reqoff >= ra->ra_winstart &&
		    reqoff <= ra->ra_winstart + (off_t)ra->ra_winsize;
		if (!inwin) {
			// The same chunk again, just before the window: keep it.
			if (valid && reqoff + (off_t)reqsize == ra->ra_winstart)
				return;
			ra->ra_winstart = ra->ra_next = reqoff + (off_t)reqsize;
			ra->ra_winsize = RA_WINSIZE_INIT;
			ra->ra_flags |= RA_VALID;
			return;
		}
	}

	ra->ra_next = MAX(ra->ra_next, reqoff);
	if (reqoff + (off_t)ra->ra_winsize > ra->ra_next) {
		const off_t raoff = MAX(reqoff, ra->ra_next);
		const size_t rasize = (size_t)(reqoff + (off_t)ra->ra_winsize - ra->ra_next);
		if (rasize >= RA_MINSIZE) {
			mutex_exit(uobj->vmobjlock);
			const off_t next = ra_startio(uobj, raoff, rasize);
			mutex_enter(uobj->vmobjlock);
			ra->ra_next = next;
		}
	}
	ra->ra_winstart = reqoff + (off_t)reqsize;
	ra->ra_winsize = MIN(RA_WINSIZE_MAX, ra->ra_winsize + reqsize);
}

int
uvm_readahead(struct uvm_object *uobj, off_t off, off_t size)
{
	if (size > (off_t)RA_WINSIZE_MAX)
		size = (off_t)RA_WINSIZE_MAX;
	(void)ra_startio(uobj, off, (size_t)size);
	return 0;
}
