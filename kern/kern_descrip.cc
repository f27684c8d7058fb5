// Descriptor tables and open files: slot lookup without the table lock,
// allocation of the lowest free descriptor with two-level bitmaps, growth,
// the closing protocol, duplication, and tables across fork and exec.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"

// The kqueue layer, when the image has it, drops a closing slot's notes.

extern int hz;

// Holds every constructed file, including those idle in file_cache, and nfiles counts the same
// set. filelist_lock guards both.
struct filelist filehead;
kmutex_t filelist_lock;
u_int nfiles;
struct filedesc filedesc0;

static pool_cache_t file_cache;
static pool_cache_t fdfile_cache;
static pool_cache_t filedesc_cache;
static bool fd_inited;
extern struct cwdinfo cwdi0;

namespace {

int
file_ctor(void *, void *obj, int)
{
	struct file *fp = (struct file *)obj;

	memset(fp, 0, sizeof(*fp));
	mutex_enter(&filelist_lock);
	// The limit applies to constructed objects, not to open ones. Failing here leaves nothing to
	// undo, since the list entry, the lock and the credential hold all come later.
	if (nfiles >= (u_int)maxfiles) {
		mutex_exit(&filelist_lock);
		printf("file: table is full - increase kern.maxfiles or MAXFILES\n");
		return ENFILE;
	}
	nfiles++;
	LIST_INSERT_HEAD(&filehead, fp, f_list);
	mutex_init(&fp->f_lock, MUTEX_DEFAULT, IPL_NONE);
	// This hold belongs to the constructed object and outlives its trips through the cache.
	// fd_allocfile swaps it when the next opener has a different credential.
	fp->f_cred = curlwp->l_cred;
	kauth_cred_hold(fp->f_cred);
	mutex_exit(&filelist_lock);
	return 0;
}

void
file_dtor(void *, void *obj)
{
	struct file *fp = (struct file *)obj;

	mutex_enter(&filelist_lock);
	nfiles--;
	LIST_REMOVE(fp, f_list);
	mutex_exit(&filelist_lock);
	kauth_cred_free(fp->f_cred);
	mutex_destroy(&fp->f_lock);
}

void
fdfile_init(struct fdfile *ff)
{
	memset(ff, 0, sizeof(*ff));
	cv_init(&ff->ff_closewait, "fdclose");
}

int
fdfile_ctor(void *, void *obj, int)
{
	fdfile_init((struct fdfile *)obj);
	return 0;
}

void
fdfile_dtor(void *, void *obj)
{
	cv_destroy(&((struct fdfile *)obj)->ff_closewait);
}

// Produces the empty table that the cache hands out and that fd_free must restore before putting
// one back: built-in slot array and bitmaps, no last descriptor. The first NDFDFILE slots use
// fdfile records embedded in the table; higher slots get theirs from fdfile_cache on first use.
void
filedesc_init(struct filedesc *fdp)
{
	memset(fdp, 0, sizeof(*fdp));
	mutex_init(&fdp->fd_lock, MUTEX_DEFAULT, IPL_NONE);
	fdp->fd_lastfile = -1;
	fdp->fd_lastkqfile = -1;
	fdp->fd_dt = &fdp->fd_dtbuiltin;
	fdp->fd_dtbuiltin.dt_nfiles = NDFILE;
	fdp->fd_dtbuiltin.dt_ff = fdp->fd_dtbuiltin_ff;
	fdp->fd_himap = fdp->fd_dhimap;
	fdp->fd_lomap = fdp->fd_dlomap;
	for (int i = 0; i < NDFDFILE; i++) {
		fdfile_init(&fdp->fd_dfdfile[i]);
		fdp->fd_dtbuiltin.dt_ff[i] = &fdp->fd_dfdfile[i];
	}
}

int
filedesc_ctor(void *, void *obj, int)
{
	filedesc_init((struct filedesc *)obj);
	return 0;
}

void
filedesc_dtor(void *, void *obj)
{
	struct filedesc *fdp = (struct filedesc *)obj;

	for (int i = 0; i < NDFDFILE; i++)
		cv_destroy(&fdp->fd_dfdfile[i].ff_closewait);
	mutex_destroy(&fdp->fd_lock);
}

// Words in the upper bitmap, one bit for each lower word, rounding up twice. With 32-bit words, 50
// descriptors need 2 lower words and 1 upper; 1600 need 50 lower and 2 upper.
inline size_t
nhimap(u_int n)
{
	return ((n + NDENTRIES - 1) / NDENTRIES + NDENTRIES - 1) / NDENTRIES;
}

inline size_t
nlomap(u_int n)
{
	return (n + NDENTRIES - 1) / NDENTRIES;
}

// The pointer array follows the header in the same allocation and starts uninitialised, so callers
// must fill or clear all n entries. fd_dtab_free recomputes the size from dt_nfiles, which
// therefore must not change.
struct fdtab *
fd_dtab_alloc(u_int n)
{
	size_t sz = sizeof(struct fdtab) + n * sizeof(struct fdfile *);
	struct fdtab *dt = (struct fdtab *)kmem_alloc(sz, KM_SLEEP);
	dt->dt_ff = (struct fdfile **)(dt + 1);
	dt->dt_nfiles = n;
	dt->dt_link = nullptr;
	return dt;
}

void
fd_dtab_free(struct fdtab *dt)
{
	kmem_free(dt, sizeof(struct fdtab) + dt->dt_nfiles * sizeof(struct fdfile *));
}

// Lomap words followed by himap words, in one allocation.
uint32_t *
fd_map_alloc(u_int n)
{
	return (uint32_t *)kmem_alloc((nlomap(n) + nhimap(n)) * sizeof(uint32_t), KM_SLEEP);
}

void
fd_map_free(u_int n, uint32_t *lo)
{
	kmem_free(lo, (nlomap(n) + nhimap(n)) * sizeof(uint32_t));
}

bool
fd_isused(struct filedesc *fdp, unsigned fd)
{
	return (fdp->fd_lomap[fd >> NDENTRYSHIFT] & (1u << (fd & NDENTRYMASK))) != 0;
}

// Finds the first clear bit at or after want, or -1. Whole words are examined, so the result can
// lie past bits when the last word is partial, and fd_alloc checks for that.
int
fd_next_zero(const uint32_t *bitmap, int want, u_int bits)
{
	if (want > (int)bits)
		return -1;
	int off = want >> NDENTRYSHIFT;
	const int maxoff = (int)((bits + NDENTRIES - 1) >> NDENTRYSHIFT);
	int i = want & NDENTRYMASK;
	if (i != 0 && off < maxoff) {
		// Bits below want are treated as taken. With want 5 and a word of 0x3f, the mask 0x1f
		// changes nothing and the lowest clear bit is 6.
		uint32_t sub = bitmap[off] | ((1u << i) - 1);
		if (sub != ~0u)
			return (off << NDENTRYSHIFT) + __builtin_ctz(~sub);
		off++;
	}
	for (; off < maxoff; off++) {
		uint32_t sub = bitmap[off];
		if (sub != ~0u)
			return (off << NDENTRYSHIFT) + __builtin_ctz(~sub);
	}
	return -1;
}

void
fd_used(struct filedesc *fdp, unsigned fd)
{
	KASSERT(mutex_owned(&fdp->fd_lock));
	const u_int off = fd >> NDENTRYSHIFT;
	struct fdfile *ff = fdp->fd_dt->dt_ff[fd];
	KASSERT(!fd_isused(fdp, fd));
	fdp->fd_lomap[off] |= 1u << (fd & NDENTRYMASK);
	// An upper bit is set only when its lower word is completely full, which lets a search skip 32
	// used descriptors at a time.
	if (fdp->fd_lomap[off] == ~0u)
		fdp->fd_himap[off >> NDENTRYSHIFT] |= 1u << (off & NDENTRYMASK);
	ff->ff_allocated = true;
	if ((int)fd > fdp->fd_lastfile)
		fdp->fd_lastfile = (int)fd;
}

// Returns a slot to the free pool. The caller holds fd_lock and has already cleared ff_file.
// fd_freefile moves down if needed, so that the next search cannot start above this slot.
void
fd_unused(struct filedesc *fdp, unsigned fd)
{
	KASSERT(mutex_owned(&fdp->fd_lock));
	const u_int off = fd >> NDENTRYSHIFT;
	struct fdfile *ff = fdp->fd_dt->dt_ff[fd];
	KASSERT(ff->ff_file == nullptr);
	if ((int)fd < fdp->fd_freefile)
		fdp->fd_freefile = (int)fd;
	// Test for a full word before clearing the bit below; afterwards the word can no longer show
	// that its upper bit was set.
	if (fdp->fd_lomap[off] == ~0u)
		fdp->fd_himap[off >> NDENTRYSHIFT] &= ~(1u << (off & NDENTRYMASK));
	fdp->fd_lomap[off] &= ~(1u << (fd & NDENTRYMASK));
	ff->ff_allocated = false;
	if ((int)fd != fdp->fd_lastfile)
		return;
	// The new last descriptor: highest non-empty lomap word, then its slots.
	int w = (int)off;
	while (w >= 0 && fdp->fd_lomap[w] == 0)
		w--;
	if (w < 0) {
		fdp->fd_lastfile = -1;
		return;
	}
	int i = w * NDENTRIES + NDENTRIES - 1;
	if (i > (int)fd - 1)
		i = (int)fd - 1;
	// Slot 0 needs no test: the word found is not empty, so if no higher slot is allocated, slot 0
	// must be the one in use.
	for (; i > 0; i--) {
		struct fdfile *f = fdp->fd_dt->dt_ff[i];
		if (f != nullptr && f->ff_allocated)
			break;
	}
	fdp->fd_lastfile = i > 0 ? i : 0;
}

u_int
fd_limit(struct proc *p)
{
	rlim_t lim = p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	if (lim > (rlim_t)maxfiles)
		lim = (rlim_t)maxfiles;
	return (u_int)lim;
}

} // namespace

// Caches the process's table in the LWP on first use. Code that replaces p_fd must also update
// l_fd, as fd_closeexec does, or the LWP keeps using the old table.
struct filedesc *
lwp_fd(struct lwp *l)
{
	if (l->l_fd == nullptr)
		l->l_fd = l->l_proc->p_fd;
	return l->l_fd;
}

// Looks up a descriptor without fd_lock and returns its file with a reference on the slot, not on
// the file. A non-null result must be paired with fd_putfile, or with fd_close, which consumes the
// reference.
struct file *
fd_getfile(unsigned fd)
{
	struct filedesc *fdp = lwp_fd(curlwp);
	struct fdtab *dt = fdp->fd_dt;

	if (fd >= dt->dt_nfiles)
		return nullptr;
	struct fdfile *ff = dt->dt_ff[fd];
	if (ff == nullptr)
		return nullptr;
	// With a single table user nobody else changes the count, so a plain increment replaces the
	// atomic operation.
	if (fdp->fd_refcnt == 1) {
		ff->ff_refcnt = ff->ff_refcnt + 1;
	} else {
		atomic_inc_uint(&ff->ff_refcnt);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
	}
	// Read the file only after taking the reference. A racing fd_close clears ff_file before it
	// examines the count, so either it sees this reference and waits, or this read finds null.
	struct file *fp = ff->ff_file;
	if (fp == nullptr) {
		fd_putfile(fd);
		return nullptr;
	}
	return fp;
}

// Drops a reference taken by fd_getfile. If a closer has marked the slot FR_CLOSING, the drop goes
// through fd_close instead, which takes fd_lock and wakes the closer.
void
fd_putfile(unsigned fd)
{
	struct filedesc *fdp = lwp_fd(curlwp);
	struct fdfile *ff = fdp->fd_dt->dt_ff[fd];

	KASSERT((ff->ff_refcnt & FR_MASK) > 0);
	if (fdp->fd_refcnt == 1) {
		if ((ff->ff_refcnt & FR_CLOSING) == 0) {
			ff->ff_refcnt = ff->ff_refcnt - 1;
			return;
		}
	} else {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		// The expected value leaves out FR_CLOSING, so the swap fails whenever a closer has set
		// the bit. A failure without the bit just means another user changed the count, and the
		// loop retries with the value seen.
		u_int u = ff->ff_refcnt & ~FR_CLOSING;
		for (;;) {
			u_int v = atomic_cas_uint(&ff->ff_refcnt, u, u - 1);
			if (v == u)
				return;
			if ((v & FR_CLOSING) != 0)
				break;
			u = v;
		}
	}
	// A closer waits for us: join it.
	(void)fd_close(fd);
}

// On success the slot reference passes to the caller, who releases it with fd_putfile. The error
// paths release it here. A vnode of type VBAD counts as a bad descriptor.
int
fd_getvnode(unsigned fd, struct file **fpp)
{
	struct file *fp = fd_getfile(fd);
	if (fp == nullptr)
		return EBADF;
	if (fp->f_type != DTYPE_VNODE) {
		fd_putfile(fd);
		return EINVAL;
	}
	if (((struct vnode *)fp->f_data)->v_type == VBAD) {
		fd_putfile(fd);
		return EBADF;
	}
	*fpp = fp;
	return 0;
}

int
fd_getsock1(unsigned fd, struct socket **sop, struct file **fpp)
{
	struct file *fp = fd_getfile(fd);
	if (fp == nullptr)
		return EBADF;
	if (fp->f_type != DTYPE_SOCKET) {
		fd_putfile(fd);
		return ENOTSOCK;
	}
	*sop = (struct socket *)fp->f_data;
	if (fpp != nullptr)
		*fpp = fp;
	return 0;
}

int
fd_getsock(unsigned fd, struct socket **sop)
{
	return fd_getsock1(fd, sop, nullptr);
}

// Works on another process's table, where slot references are not used. It raises f_count under
// fd_lock instead, so the caller must release the file with closef rather than fd_putfile.
struct file *
fd_getfile2(struct proc *p, unsigned fd)
{
	struct filedesc *fdp = p->p_fd;
	struct file *fp = nullptr;

	mutex_enter(&fdp->fd_lock);
	struct fdtab *dt = fdp->fd_dt;
	if (fd < dt->dt_nfiles && dt->dt_ff[fd] != nullptr &&
	    (fp = dt->dt_ff[fd]->ff_file) != nullptr) {
		mutex_enter(&fp->f_lock);
		fp->f_count++;
		mutex_exit(&fp->f_lock);
	}
	mutex_exit(&fdp->fd_lock);
	return fp;
}

// Closes a slot on which the caller already holds a reference, and consumes that reference. It is
// also the path by which fd_putfile gives up a reference on a closing slot; that call finds
// ff_file null and returns EBADF.
int
fd_close(unsigned fd)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct filedesc *fdp = lwp_fd(l);
	struct fdfile *ff = fdp->fd_dt->dt_ff[fd];

	if (ff->ff_knlist != nullptr)
		knote_fdclose((int)fd);
	mutex_enter(&fdp->fd_lock);
	struct file *fp = ff->ff_file;
	if (fp == nullptr) {
		// Another LWP is closing it; let that one go on.
		atomic_dec_uint(&ff->ff_refcnt);
		cv_broadcast(&ff->ff_closewait);
		mutex_exit(&fdp->fd_lock);
		return EBADF;
	}
	// From here new lookups fail. This must precede the count check below, or a lookup could gain
	// the file unnoticed.
	ff->ff_file = nullptr;
	ff->ff_exclose = false;
	if (fdp->fd_refcnt == 1) {
		ff->ff_refcnt = ff->ff_refcnt - 1;
	} else {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		atomic_dec_uint(&ff->ff_refcnt);
	}
	// Other users remain. If the count was 3, it is now 2: both users see FR_CLOSING in
	// fd_putfile, come back through fd_close, decrement and broadcast, and the wait ends at zero.
	if ((ff->ff_refcnt & FR_MASK) != 0) {
		atomic_or_uint(&ff->ff_refcnt, FR_CLOSING);
		mutex_exit(&fdp->fd_lock);
		// Blocked users return ERESTART and then find the slot closed.
		if (fp->f_ops->fo_restart != nullptr)
			fp->f_ops->fo_restart(fp);
		mutex_enter(&fdp->fd_lock);
		while ((ff->ff_refcnt & FR_MASK) != 0)
			cv_wait(&ff->ff_closewait, &fdp->fd_lock);
		atomic_and_uint(&ff->ff_refcnt, ~FR_CLOSING);
	}
	// POSIX record locks belong to the process, so closing any descriptor of the vnode drops them
	// all. The zero length covers the whole file. fd_lock can be released because the slot is
	// still marked allocated and cannot be handed out.
	if ((p->p_flag & PK_ADVLOCK) != 0 && fp->f_type == DTYPE_VNODE) {
		mutex_exit(&fdp->fd_lock);
		struct flock lf = {0, 0, 0, F_UNLCK, SEEK_SET};
		(void)VOP_ADVLOCK((struct vnode *)fp->f_data, p, F_UNLCK, &lf, F_POSIX);
		mutex_enter(&fdp->fd_lock);
	}
	// Freed only after the last user has left, so a new open cannot get this number while old
	// references still count on the slot.
	fd_unused(fdp, fd);
	mutex_exit(&fdp->fd_lock);
	return closef(fp);
}

// Drops one f_count reference; the last one releases any flock lock, whose owner is the file
// itself, calls fo_close and returns the object to the cache. The file is gone even when an error
// from fo_close is returned.
int
closef(struct file *fp)
{
	mutex_enter(&fp->f_lock);
	KASSERT(fp->f_count > 0);
	if (--fp->f_count > 0) {
		mutex_exit(&fp->f_lock);
		return 0;
	}
	mutex_exit(&fp->f_lock);
	if ((fp->f_flag & FHASLOCK) != 0 && fp->f_type == DTYPE_VNODE) {
		struct flock lf = {0, 0, 0, F_UNLCK, SEEK_SET};
		(void)VOP_ADVLOCK((struct vnode *)fp->f_data, fp, F_UNLCK, &lf, F_FLOCK);
	}
	int error = 0;
	// A file fresh from fd_allocfile has no operations until its opener sets them, so there may be
	// nothing to close.
	if (fp->f_ops != nullptr)
		error = fp->f_ops->fo_close(fp);
	pool_cache_put(file_cache, fp);
	return error;
}

// Reserves the lowest free descriptor at or above want, with fd_lock held. The slot is marked used
// but has no file until fd_affix; fd_abort undoes the reservation. ENOSPC means the table is full
// but may grow, so callers run fd_tryexpand and retry; EMFILE means the limit is reached.
int
fd_alloc(struct proc *p, int want, int *result)
{
	struct filedesc *fdp = p->p_fd;

	KASSERT(mutex_owned(&fdp->fd_lock));
	const u_int lim = fd_limit(p);
	struct fdtab *dt = fdp->fd_dt;
	const u_int last = dt->dt_nfiles < lim ? dt->dt_nfiles : lim;
	const int minimum = want;
	int i;
	for (;;) {
		i = want > fdp->fd_freefile ? want : fdp->fd_freefile;
		const int off = i >> NDENTRYSHIFT;
		// The upper bitmap picks a lower word with room, then that word picks the slot. For
		// descriptor 70 the search starts at word 2, bit 6.
		const int nw = fd_next_zero(fdp->fd_himap, off, (last + NDENTRIES - 1) >> NDENTRYSHIFT);
		if (nw == -1)
			break;
		const int bit = fd_next_zero(&fdp->fd_lomap[nw], nw > off ? 0 : i & NDENTRYMASK,
		    NDENTRIES);
		// The word has room only below the starting bit, so the search moves to the start of the
		// next word.
		if (bit == -1) {
			want = (nw + 1) << NDENTRYSHIFT;
			continue;
		}
		i = (nw << NDENTRYSHIFT) + bit;
		if ((u_int)i >= last)
			break;
		if (dt->dt_ff[i] == nullptr)
			dt->dt_ff[i] = (struct fdfile *)pool_cache_get(fdfile_cache, PR_WAITOK);
		fd_used(fdp, (unsigned)i);
		// The search began at fd_freefile, so everything below i is in use and later searches can
		// start here. With a higher minimum, free slots below it may have been passed over, and
		// the hint must stay.
		if (minimum <= fdp->fd_freefile)
			fdp->fd_freefile = i;
		*result = i;
		return 0;
	}
	return dt->dt_nfiles >= lim ? EMFILE : ENOSPC;
}

// Grows the table to 50 slots, then by doubling: 50, 100, 200. It must be called without fd_lock,
// since the allocations may sleep. Callers loop, because another LWP may have grown the table
// first.
void
fd_tryexpand(struct proc *p)
{
	struct filedesc *fdp = p->p_fd;
	const u_int old = fdp->fd_dt->dt_nfiles;
	const u_int n = old < 50 ? 50 : 2 * old;
	struct fdtab *newdt = fd_dtab_alloc(n);
	uint32_t *newlo = nullptr;
	// The bitmaps are replaced only when the upper one needs more words. With 32-bit words, going
	// from 50 to 100 slots keeps the present maps, while going from 800 to 1600 raises the upper
	// map from 1 word to 2.
	if (nhimap(n) > nhimap(old))
		newlo = fd_map_alloc(n);

	mutex_enter(&fdp->fd_lock);
	struct fdtab *dt = fdp->fd_dt;
	// The size was read before the lock was taken. If it has changed, someone else expanded the
	// table and this copy is discarded.
	if (dt->dt_nfiles != old) {
		mutex_exit(&fdp->fd_lock);
		fd_dtab_free(newdt);
		if (newlo != nullptr)
			fd_map_free(n, newlo);
		return;
	}
	// Only the slot pointers are copied. The fdfile records stay where they are, so references and
	// waiters on them remain valid across the growth.
	memcpy(newdt->dt_ff, dt->dt_ff, old * sizeof(struct fdfile *));
	memset(newdt->dt_ff + old, 0, (n - old) * sizeof(struct fdfile *));
	if (old > NDFILE) {
		if (fdp->fd_refcnt > 1)
			newdt->dt_link = dt;	// lock-free readers may still use it
		else
			fd_dtab_free(dt);
	}
	if (newlo != nullptr) {
		uint32_t *newhi = newlo + nlomap(n);
		memcpy(newlo, fdp->fd_lomap, nlomap(old) * sizeof(uint32_t));
		memset(newlo + nlomap(old), 0, (nlomap(n) - nlomap(old)) * sizeof(uint32_t));
		memcpy(newhi, fdp->fd_himap, nhimap(old) * sizeof(uint32_t));
		memset(newhi + nhimap(old), 0, (nhimap(n) - nhimap(old)) * sizeof(uint32_t));
		if (nhimap(old) > 1)
			fd_map_free(old, fdp->fd_lomap);
		fdp->fd_lomap = newlo;
		fdp->fd_himap = newhi;
	}
	// The new array must be fully visible before its pointer is, because fd_getfile reads fd_dt
	// without the lock.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	fdp->fd_dt = newdt;
	mutex_exit(&fdp->fd_lock);
}

// Reserves a descriptor and a blank file for an opener. The file has f_count 0 and is not yet
// visible through the slot; the opener finishes with fd_affix or backs out with fd_abort.
int
fd_allocfile(struct file **resultfp, int *resultfd)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct filedesc *fdp = p->p_fd;
	int error;

	for (;;) {
		mutex_enter(&fdp->fd_lock);
		error = fd_alloc(p, 0, resultfd);
		mutex_exit(&fdp->fd_lock);
		if (error != ENOSPC)
			break;
		fd_tryexpand(p);
	}
	if (error != 0)
		return error;
	struct file *fp = (struct file *)pool_cache_get(file_cache, PR_WAITOK);
	if (fp == nullptr) {
		fd_abort(p, nullptr, (unsigned)*resultfd);
		return ENFILE;
	}
	KASSERT(fp->f_count == 0 && fp->f_msgcount == 0 && fp->f_unpcount == 0);
	// Cached files keep the credential of their previous use, so exchange the hold only when it
	// differs.
	if (fp->f_cred != l->l_cred) {
		kauth_cred_free(fp->f_cred);
		fp->f_cred = l->l_cred;
		kauth_cred_hold(fp->f_cred);
	}
	fp->f_offset = 0;
	fp->f_advice = 0;
	fp->f_flag = 0;
	fp->f_ops = nullptr;
	fp->f_data = nullptr;
	*resultfp = fp;
	return 0;
}

// Publishes a file in a reserved slot and adds the slot's own f_count reference. fd_lock is not
// needed, since the reservation keeps others from assigning the slot.
void
fd_affix(struct proc *p, struct file *fp, unsigned fd)
{
	struct filedesc *fdp = p->p_fd;
	struct fdfile *ff = fdp->fd_dt->dt_ff[fd];

	KASSERT(ff->ff_allocated && ff->ff_file == nullptr);
	mutex_enter(&fp->f_lock);
	fp->f_count++;
	mutex_exit(&fp->f_lock);
	// The raised count and the file's contents must be visible before the pointer, since lookups
	// take no lock.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	ff->ff_file = fp;
}

// Undoes a reservation that never reached fd_affix. The file goes straight back to the cache
// without fo_close, so f_count must still be 0; a null file releases only the slot.
void
fd_abort(struct proc *p, struct file *fp, unsigned fd)
{
	struct filedesc *fdp = p->p_fd;

	mutex_enter(&fdp->fd_lock);
	fd_unused(fdp, fd);
	mutex_exit(&fdp->fd_lock);
	if (fp != nullptr) {
		KASSERT(fp->f_count == 0);
		pool_cache_put(file_cache, fp);
	}
}

void
fd_set_exclose(struct lwp *l, int fd, bool exclose)
{
	struct filedesc *fdp = lwp_fd(l);
	fdp->fd_dt->dt_ff[fd]->ff_exclose = exclose;
	// A table-wide hint that lets fd_closeexec skip its scan. It is not cleared here, as other
	// slots may still be marked.
	if (exclose)
		fdp->fd_exclose = true;
}

// Puts another reference to the same file in the lowest free slot from minfd up. The caller's own
// hold on fp is untouched and must last through the call.
int
fd_dup(struct file *fp, int minfd, int *newp, bool exclose)
{
	struct proc *p = curproc;
	struct filedesc *fdp = p->p_fd;
	int error;

	for (;;) {
		mutex_enter(&fdp->fd_lock);
		error = fd_alloc(p, minfd, newp);
		mutex_exit(&fdp->fd_lock);
		if (error != ENOSPC)
			break;
		fd_tryexpand(p);
	}
	if (error != 0)
		return error;
	fd_set_exclose(curlwp, *newp, exclose);
	fd_affix(p, fp, (unsigned)*newp);
	return 0;
}

// Installs fp at exactly newfd, closing whatever is there. The spare record is allocated before
// taking the lock and returned to the cache if the slot already had one.
int
fd_dup2(struct file *fp, unsigned newfd, int flags)
{
	struct proc *p = curproc;
	struct filedesc *fdp = p->p_fd;

	if ((flags & ~(O_CLOEXEC | O_NONBLOCK)) != 0)
		return EINVAL;
	while (newfd >= fdp->fd_dt->dt_nfiles)
		fd_tryexpand(p);
	struct fdfile *spare = (struct fdfile *)pool_cache_get(fdfile_cache, PR_WAITOK);
	mutex_enter(&fdp->fd_lock);
	// The lock is dropped to close the old file, so another LWP may take the slot again; hence the
	// loop rather than a single test.
	while (fd_isused(fdp, newfd)) {
		mutex_exit(&fdp->fd_lock);
		if (fd_getfile(newfd) != nullptr)
			(void)fd_close(newfd);
		else
			(void)kpause("dup2", false, 1, nullptr);	// half-open: wait for the opener
		mutex_enter(&fdp->fd_lock);
	}
	struct fdtab *dt = fdp->fd_dt;
	if (dt->dt_ff[newfd] == nullptr) {
		dt->dt_ff[newfd] = spare;
		spare = nullptr;
	}
	// fd_freefile is left alone: it marks where searches begin, and a used slot there is simply
	// passed over.
	fd_used(fdp, newfd);
	mutex_exit(&fdp->fd_lock);
	fd_set_exclose(curlwp, (int)newfd, (flags & O_CLOEXEC) != 0);
	if ((flags & O_NONBLOCK) != 0)
		atomic_or_uint((volatile u_int *)&fp->f_flag, FNONBLOCK);
	fd_affix(p, fp, newfd);
	if (spare != nullptr)
		pool_cache_put(fdfile_cache, spare);
	return 0;
}

// Lets a device's open routine supply its own file. The descriptor is left in l_dupfd, and EMOVEFD
// is a signal rather than a failure: fd_dupopen then moves the file to the descriptor being
// opened.
int
fd_clone(struct file *fp, unsigned fd, int flag, const struct fileops *fops, void *data)
{
	fp->f_flag = flag;
	fp->f_type = DTYPE_MISC;
	fp->f_ops = fops;
	fp->f_data = data;
	curlwp->l_dupfd = (int)fd;
	fd_affix(curproc, fp, fd);
	return EMOVEFD;
}

int
fd_dupopen(int old, int *newp, int mode, int error)
{
	struct file *fp = fd_getfile((unsigned)old);
	if (fp == nullptr)
		return EBADF;
	struct filedesc *fdp = lwp_fd(curlwp);
	const bool exclose = fdp->fd_dt->dt_ff[old]->ff_exclose;
	switch (error) {
	case EDUPFD:
		// The duplicate may not gain access the original lacks. With mode 3 and a file whose flags
		// hold only bit 1, 3 & ~1 leaves 2 and the result is EACCES.
		if (((mode & 3) & ~fp->f_flag) != 0) {
			error = EACCES;
			break;
		}
		error = fd_dup(fp, 0, newp, exclose);
		break;
	case EMOVEFD:
		error = fd_dup(fp, 0, newp, exclose);
		// fd_close consumes the reference from fd_getfile, so this path returns without the
		// fd_putfile below.
		if (error == 0) {
			(void)fd_close((unsigned)old);
			return 0;
		}
		break;
	default:
		break;
	}
	fd_putfile((unsigned)old);
	return error;
}

struct filedesc *
fd_init(struct filedesc *fdp)
{
	if (fdp == nullptr) {
		fdp = (struct filedesc *)pool_cache_get(filedesc_cache, PR_WAITOK);
	} else {
		KASSERT(fdp == &filedesc0);
		filedesc_init(fdp);
	}
	fdp->fd_refcnt = 1;
	return fdp;
}

// Gives the child the caller's table itself, one reference more. Once the count exceeds 1, lookups
// switch to atomic operations.
void
fd_share(struct proc *p2)
{
	struct filedesc *fdp = lwp_fd(curlwp);
	atomic_inc_uint(&fdp->fd_refcnt);
	p2->p_fd = fdp;
}

void
fd_hold(struct lwp *l)
{
	struct filedesc *fdp = l->l_proc->p_fd;
	atomic_inc_uint(&fdp->fd_refcnt);
	l->l_fd = fdp;
}

// Builds a private copy of the caller's table, sharing the open files through f_count but none of
// the slot references. Slots that are reserved without a file are left out.
struct filedesc *
fd_copy(void)
{
	struct filedesc *fdp = lwp_fd(curlwp);
	struct filedesc *newfdp = (struct filedesc *)pool_cache_get(filedesc_cache, PR_WAITOK);
	newfdp->fd_refcnt = 1;

	for (;;) {
		const int lastfile = fdp->fd_lastfile;
		u_int n = NDFILE;
		if (lastfile >= NDFILE) {
			n = fdp->fd_dt->dt_nfiles;
			// Shrinks the copy to fit. With 200 slots and a last descriptor of 40, n goes to 100
			// and then 50, where halving stops.
			while (n >= 100 && (int)n > 2 * lastfile)
				n /= 2;
		}
		struct fdtab *dt = n > NDFILE ? fd_dtab_alloc(n) : &newfdp->fd_dtbuiltin;
		uint32_t *lo = nhimap(n) > 1 ? fd_map_alloc(n) : nullptr;
		mutex_enter(&fdp->fd_lock);
		// fd_lastfile was first read without the lock, so it is checked again before the sizes are
		// relied on.
		if (fdp->fd_lastfile >= (int)n) {
			// It grew meanwhile; size again.
			mutex_exit(&fdp->fd_lock);
			if (dt != &newfdp->fd_dtbuiltin)
				fd_dtab_free(dt);
			if (lo != nullptr)
				fd_map_free(n, lo);
			continue;
		}
		if (dt != &newfdp->fd_dtbuiltin) {
			for (int i = 0; i < NDFDFILE; i++)
				dt->dt_ff[i] = &newfdp->fd_dfdfile[i];
			memset(dt->dt_ff + NDFDFILE, 0, (n - NDFDFILE) * sizeof(struct fdfile *));
			newfdp->fd_dt = dt;
		}
		if (lo != nullptr) {
			memset(lo, 0, (nlomap(n) + nhimap(n)) * sizeof(uint32_t));
			newfdp->fd_lomap = lo;
			newfdp->fd_himap = lo + nlomap(n);
		}
		newfdp->fd_freefile = fdp->fd_freefile;
		newfdp->fd_exclose = fdp->fd_exclose;
		int newlast = -1;
		struct fdtab *odt = fdp->fd_dt;
		for (int i = 0; i <= fdp->fd_lastfile; i++) {
			struct fdfile *off = odt->dt_ff[i];
			struct file *fp;
			if (off == nullptr || (fp = off->ff_file) == nullptr)
				continue;
			// Kqueues are not inherited. Their slots are free in the copy, so its fd_freefile must
			// drop to the lowest of them.
			if (fp->f_type == DTYPE_KQUEUE) {
				if (i < newfdp->fd_freefile)
					newfdp->fd_freefile = i;
				continue;
			}
			mutex_enter(&fp->f_lock);
			fp->f_count++;
			mutex_exit(&fp->f_lock);
			struct fdfile *nff = i < NDFDFILE ? &newfdp->fd_dfdfile[i]
			    : (struct fdfile *)pool_cache_get(fdfile_cache, PR_NOWAIT);
			KASSERT(nff != nullptr);
			nff->ff_file = fp;
			nff->ff_exclose = off->ff_exclose;
			nff->ff_allocated = true;
			newfdp->fd_dt->dt_ff[i] = nff;
			const u_int w = (u_int)i >> NDENTRYSHIFT;
			newfdp->fd_lomap[w] |= 1u << (i & NDENTRYMASK);
			if (newfdp->fd_lomap[w] == ~0u)
				newfdp->fd_himap[w >> NDENTRYSHIFT] |= 1u << (w & NDENTRYMASK);
			newlast = i;
		}
		newfdp->fd_lastfile = newlast;
		mutex_exit(&fdp->fd_lock);
		return newfdp;
	}
}

// Drops the calling LWP's reference to its table. The last user closes every file and returns the
// table to its constructed state for the cache.
void
fd_free(void)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct filedesc *fdp = lwp_fd(l);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (atomic_dec_uint_nv(&fdp->fd_refcnt) > 0)
		return;
	fdp->fd_refcnt = 1;	// we are its only user now
	for (u_int fd = 0; fd < fdp->fd_dt->dt_nfiles; fd++) {
		struct fdfile *ff = fdp->fd_dt->dt_ff[fd];
		struct file *fp;
		if (ff == nullptr || (fp = ff->ff_file) == nullptr)
			continue;
		// With no slot references and no record locks to drop, the file can be closed directly.
		// The bitmaps are not updated here, as they are reset as a whole below.
		if (ff->ff_refcnt == 0 &&
		    !((p->p_flag & PK_ADVLOCK) != 0 && fp->f_type == DTYPE_VNODE)) {
			ff->ff_file = nullptr;
			ff->ff_exclose = false;
			ff->ff_allocated = false;
			if (ff->ff_knlist != nullptr)
				knote_fdclose((int)fd);
			(void)closef(fp);
		} else {
			// fd_close consumes a slot reference, so one is taken for it first.
			ff->ff_refcnt = ff->ff_refcnt + 1;
			(void)fd_close(fd);
		}
	}
	struct fdtab *dt = fdp->fd_dt;
	// Only slots from NDFDFILE up own cached records; the lower ones are embedded in the table and
	// stay with it.
	for (u_int fd = NDFDFILE; fd < dt->dt_nfiles; fd++) {
		if (dt->dt_ff[fd] != nullptr) {
			pool_cache_put(fdfile_cache, dt->dt_ff[fd]);
			dt->dt_ff[fd] = nullptr;
		}
	}
	if (dt != &fdp->fd_dtbuiltin) {
		while (dt != nullptr && dt != &fdp->fd_dtbuiltin) {
			struct fdtab *next = dt->dt_link;
			fd_dtab_free(dt);
			dt = next;
		}
	}
	if (nhimap(fdp->fd_dt->dt_nfiles) > 1)
		fd_map_free(fdp->fd_dt->dt_nfiles, fdp->fd_lomap);
	fdp->fd_dt = &fdp->fd_dtbuiltin;
	fdp->fd_lastkqfile = -1;
	fdp->fd_lastfile = -1;
	fdp->fd_freefile = 0;
	fdp->fd_exclose = false;
	memset(&fdp->fd_dtbuiltin.dt_ff[NDFDFILE], 0, (NDFILE - NDFDFILE) * sizeof(struct fdfile *));
	memset(fdp->fd_dhimap, 0, sizeof(fdp->fd_dhimap));
	memset(fdp->fd_dlomap, 0, sizeof(fdp->fd_dlomap));
	fdp->fd_himap = fdp->fd_dhimap;
	fdp->fd_lomap = fdp->fd_dlomap;
	l->l_fd = nullptr;
	// filedesc0 is static storage and must never enter the cache.
	if (fdp != &filedesc0)
		pool_cache_put(filedesc_cache, fdp);
}

void
fd_closeexec(void)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct filedesc *fdp = lwp_fd(l);

	// Exec must not close descriptors of others sharing the table, so a private copy is made.
	// fd_copy has to run before fd_free, which may tear the old table down and clears l_fd.
	if (fdp->fd_refcnt > 1) {
		struct filedesc *n = fd_copy();
		fd_free();
		p->p_fd = n;
		l->l_fd = n;
		fdp = n;
	}
	if (!fdp->fd_exclose)
		return;
	fdp->fd_exclose = false;
	for (int fd = 0; fd <= fdp->fd_lastfile; fd++) {
		struct fdfile *ff = fdp->fd_dt->dt_ff[fd];
		if (ff == nullptr || ff->ff_file == nullptr || !ff->ff_exclose)
			continue;
		// Take the reference that fd_close will consume.
		ff->ff_refcnt = ff->ff_refcnt + 1;
		(void)fd_close((unsigned)fd);
	}
}

void
fd_sys_init(void)
{
	if (fd_inited)
		return;
	fd_inited = true;
	rw_init(&cwdi0.cwdi_lock);
	// The static record keeps one reference of its own, so balanced sharing and freeing never
	// brings it to zero in cwdfree.
	cwdi0.cwdi_refcnt = 1;
	mutex_init(&filelist_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&filehead);
	file_cache = pool_cache_init(sizeof(struct file), 64, 0, 0, "file", nullptr, IPL_NONE,
	    file_ctor, file_dtor, nullptr);
	fdfile_cache = pool_cache_init(sizeof(struct fdfile), 64, 0, PR_LARGECACHE, "fdfile",
	    nullptr, IPL_NONE, fdfile_ctor, fdfile_dtor, nullptr);
	filedesc_cache = pool_cache_init(sizeof(struct filedesc), 64, 0, 0, "filedesc", nullptr,
	    IPL_NONE, filedesc_ctor, filedesc_dtor, nullptr);
}
INIT_STEP(fd_sys_init);

// A file outside filehead, nfiles and the cache, zeroed apart from its lock. It must be released
// with fputdummy, not closef, which would put it in file_cache.
struct file *
fgetdummy(void)
{
	struct file *fp = (struct file *)kmem_zalloc(sizeof(*fp), KM_SLEEP);
	mutex_init(&fp->f_lock, MUTEX_DEFAULT, IPL_NONE);
	return fp;
}

void
fputdummy(struct file *fp)
{
	mutex_destroy(&fp->f_lock);
	kmem_free(fp, sizeof(*fp));
}

int fnullop_fcntl(struct file *, u_int cmd, void *) { return cmd == (u_int)F_SETFL ? 0 : EOPNOTSUPP; }
int fnullop_poll(struct file *, int) { return 0; }
int fnullop_kqfilter(struct file *, struct knote *) { return EOPNOTSUPP; }
void fnullop_restart(struct file *) {}
int fbadop_read(struct file *, off_t *, struct uio *, kauth_cred_t, int) { return EOPNOTSUPP; }
int fbadop_write(struct file *, off_t *, struct uio *, kauth_cred_t, int) { return EOPNOTSUPP; }
int fbadop_ioctl(struct file *, u_long, void *) { return EOPNOTSUPP; }
int fbadop_stat(struct file *, struct stat *) { return EOPNOTSUPP; }
int fbadop_close(struct file *) { return EOPNOTSUPP; }

void (*file_psignal_hook)(struct proc *, int);

void
file_psignal(struct proc *p, int sig)
{
	mutex_enter(proc_lock);
	if (file_psignal_hook != nullptr)
		file_psignal_hook(p, sig);
	mutex_exit(proc_lock);
}

struct cwdinfo cwdi0;

// Processes without a record of their own fall back to the static one.
struct cwdinfo *
proc_cwdi(struct proc *p)
{
	return p->p_cwdi != nullptr ? p->p_cwdi : &cwdi0;
}

// Copies the caller's directories and umask into a new record with one reference.
struct cwdinfo *
cwdinit(void)
{
	struct cwdinfo *cwdi = (struct cwdinfo *)kmem_zalloc(sizeof(*cwdi), KM_SLEEP);
	struct cwdinfo *copy = proc_cwdi(curproc);
	rw_init(&cwdi->cwdi_lock);
	rw_enter(&copy->cwdi_lock, RW_READER);
	cwdi->cwdi_cdir = copy->cwdi_cdir;
	cwdi->cwdi_rdir = copy->cwdi_rdir;
	cwdi->cwdi_edir = copy->cwdi_edir;
	cwdi->cwdi_cmask = copy->cwdi_cmask;
	struct vnode *dirs[3] = {cwdi->cwdi_cdir, cwdi->cwdi_rdir, cwdi->cwdi_edir};
	// The vnode references are taken before the source lock is released; otherwise cwdexec could
	// swap out the root directory and release it in between.
	for (struct vnode *vp : dirs)
		if (vp != nullptr)
			vref(vp);
	rw_exit(&copy->cwdi_lock);
	cwdi->cwdi_refcnt = 1;
	return cwdi;
}

void
cwdfree(struct cwdinfo *cwdi)
{
	if (atomic_dec_uint_nv(&cwdi->cwdi_refcnt) > 0)
		return;
	struct vnode *dirs[3] = {cwdi->cwdi_cdir, cwdi->cwdi_rdir, cwdi->cwdi_edir};
	for (struct vnode *vp : dirs)
		if (vp != nullptr)
			vrele(vp);
	rw_destroy(&cwdi->cwdi_lock);
	kmem_free(cwdi, sizeof(*cwdi));
}

void
cwdunshare(struct proc *p)
{
	struct cwdinfo *cwdi = p->p_cwdi;
	if (cwdi == nullptr || cwdi->cwdi_refcnt == 1)
		return;
	KASSERT(p == curproc); // cwdinit copies the caller's record
	// The replacement is in place before the old reference goes, so p_cwdi never points at a freed
	// record.
	p->p_cwdi = cwdinit();
	cwdfree(cwdi);
}

// The new image gets a record of its own and its emulation's root (edir,
// whose reference the record takes; none for a native image).
void
cwdexec(struct proc *p, struct vnode *edir)
{
	cwdunshare(p);
	struct cwdinfo *cwdi = p->p_cwdi;
	if (cwdi == nullptr) {
		if (edir != nullptr)
			vrele(edir);
		return;
	}
	rw_enter(&cwdi->cwdi_lock, RW_WRITER);
	struct vnode *vp = cwdi->cwdi_edir;
	cwdi->cwdi_edir = edir;
	rw_exit(&cwdi->cwdi_lock);
	// The old root is released outside the lock, which then covers only the pointer exchange.
	if (vp != nullptr)
		vrele(vp);
}

void
cwdshare(struct proc *p2)
{
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	atomic_inc_uint(&cwdi->cwdi_refcnt);
	p2->p_cwdi = cwdi;
}

// Stores a signal owner: positive for a process, negative for a group, 0 for none. TIOCSPGRP
// passes a positive group id, so 42 is stored as -42; other commands pass the signed form
// directly. On error *pgid is unchanged.
int
fsetown(pid_t *pgid, u_long cmd, const void *data)
{
	pid_t id = *(const int *)data;
	if (id == 0) {
		*pgid = 0;
		return 0;
	}
	int error = 0;
	if (cmd == TIOCSPGRP) {
		if (id < 0)
			return EINVAL;
		id = -id;	// a process group, stored negated
	} else if (id > 0) {
		mutex_enter(proc_lock);
		if (proc_find(id) == nullptr)
			error = ESRCH;
		mutex_exit(proc_lock);
	} else if (id == INT_MIN) {
		return EINVAL;	// no group has an id that cannot be negated
	}
	// pgid_in_session takes proc_lock itself.
	if (error == 0 && id < 0)
		error = pgid_in_session(curproc, -id);
	if (error == 0)
		*pgid = id;
	return error;
}

// Reverses the sign convention of fsetown: a stored -42 reads as 42 through TIOCGPGRP and as -42
// otherwise.
int
fgetown(pid_t pgid, u_long cmd, void *data)
{
	*(int *)data = cmd == TIOCGPGRP ? -pgid : pgid;
	return 0;
}

// Signal code and band wait for signal delivery; the hook gets the number.
void
fownsignal(pid_t pgid, int signo, int, int, void *)
{
	if (pgid == 0 || file_psignal_hook == nullptr)
		return;
	mutex_enter(proc_lock);
	// proc_lock covers both the lookup and the hook call, so the hook runs with it held and must
	// not take it again. An owner that no longer exists is ignored.
	if (pgid > 0) {
		struct proc *p = proc_find(pgid);
		if (p != nullptr)
			file_psignal_hook(p, signo);
	} else {
		struct pgrp *pg = pgrp_find(-pgid);
		struct proc *p;
		if (pg != nullptr)
			LIST_FOREACH(p, &pg->pg_members, p_pglist)
				file_psignal_hook(p, signo);
	}
	mutex_exit(proc_lock);
}
