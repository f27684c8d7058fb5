// Pipes: two open files whose pipe records point at each other and share
// one lock. Writers fill the peer's buffer; readers drain their own.
// Data move with the lock released under the record's long-term lock.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/pool.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/signal.h"
#include "sys/initstep.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "uvm/uvm_extern.h"
#include "sys/syscallvar.h"

// Implements pipe(2) with a single data buffer, held by the read end's record. pipe1 builds both
// records, gives each a reference on the shared mutex and links them; pipe_write then reaches the
// buffer through pipe_peer, and poll, kevent and ioctl follow the same link for questions about
// writing. A transfer raises pipe_busy, takes the long-term lock with pipelock, and only then
// drops the mutex to copy. pipeclose sets PIPE_EOF, waits for pipe_busy to fall to zero, unlinks
// the peer and returns the record to its pool cache.
constexpr size_t PIPE_SIZE = 16384, BIG_PIPE_SIZE = 65536, PIPE_BUF = 512,
    MINPIPESIZE = PIPE_SIZE / 3;

// Bits of pipe_state, changed under pipe_lock while the ends are linked. PIPE_LOCKFL is the
// long-term lock itself and PIPE_LWANT says someone sleeps for it. PIPE_SIGNALR, set when a write
// finishes, makes the next read that leaves PIPE_BUF bytes free notify pollers even if it moved
// nothing.
enum : int {
	PIPE_ASYNC = 0x1, PIPE_EOF = 0x10, PIPE_SIGNALR = 0x20, PIPE_LOCKFL = 0x100,
	PIPE_LWANT = 0x200, PIPE_RESTART = 0x400,
};

// A ring. cnt tells full from empty, since in equals out in both cases. With a buffer attached, in
// and out stay below size and wrap to 0.
struct pipebuf {
	size_t cnt, in, out, size;
	char *buffer;
};

// A direct-transfer mapping, always empty here.
struct pipemapping {
	vaddr_t kva;
	size_t cnt, pos;
	int npages;
	void *pgs;
	u_int egen;
};

// Readers and writers of this record's buffer sleep on pipe_rcv and pipe_wcv, waiters for
// PIPE_LOCKFL on pipe_lkcv, and pipeclose on pipe_draincv. pipe_kmem is the PIPE_SIZE area
// attached by the read cache's constructor; it outlives a single pipe and tells pipeclose which
// cache the record came from.
struct pipe {
	kmutex_t *pipe_lock;
	kcondvar_t pipe_rcv, pipe_wcv, pipe_draincv, pipe_lkcv;
	struct pipebuf pipe_buffer;
	struct pipemapping pipe_map;
	struct selinfo pipe_sel;
	struct timespec pipe_atime, pipe_mtime, pipe_btime;
	pid_t pipe_pgid;
	struct pipe *pipe_peer;
	u_int pipe_state;
	int pipe_busy;
	vaddr_t pipe_kmem;
};

int maxpipekva = 8388608, limitpipekva = 16777216, maxbigpipes = 32;
// Changed with atomic operations, because each pipe has its own mutex and none of them covers
// these totals.
volatile u_int nbigpipe, amountpipekva;

namespace {

pool_cache_t pipe_wr_cache, pipe_rd_cache;

int pipe_read(struct file *, off_t *, struct uio *, kauth_cred_t, int);
int pipe_write(struct file *, off_t *, struct uio *, kauth_cred_t, int);
int pipe_ioctl(struct file *, u_long, void *);
int pipe_poll(struct file *, int);
int pipe_stat(struct file *, struct stat *);
int pipe_close(struct file *);
int pipe_kqfilter(struct file *, struct knote *);
void pipe_restart(struct file *);

const struct fileops pipeops = {
	pipe_read, pipe_write, pipe_ioctl, fnullop_fcntl, pipe_poll, pipe_stat, pipe_close,
	pipe_kqfilter, pipe_restart, nullptr, nullptr,
};

// Runs when the cache builds an object, not on each pipe_create, so pipeclose has to restore what
// is set here before it caches a record again. A non-null arg, passed for the read cache alone,
// asks for the permanent buffer, which spares later pipes a mapping call.
int
pipe_ctor(void *arg, void *obj, int)
{
	struct pipe *p = (struct pipe *)obj;
	memset(p, 0, sizeof(*p));
	if (arg != nullptr) {
		p->pipe_kmem = uvm_km_alloc(kernel_map, PIPE_SIZE, 0,
		    UVM_KMF_PAGEABLE | UVM_KMF_WAITVA);
		atomic_add_int(&amountpipekva, PIPE_SIZE);
	}
	cv_init(&p->pipe_rcv, "pipe_rd");
	cv_init(&p->pipe_wcv, "pipe_wr");
	cv_init(&p->pipe_draincv, "pipe_drn");
	cv_init(&p->pipe_lkcv, "pipe_lk");
	selinit(&p->pipe_sel);
	p->pipe_state = PIPE_SIGNALR;
	return 0;
}

// The permanent buffer is freed here and nowhere else; pipe_free_kmem leaves it alone for that
// reason.
void
pipe_dtor(void *arg, void *obj)
{
	struct pipe *p = (struct pipe *)obj;
	cv_destroy(&p->pipe_rcv);
	cv_destroy(&p->pipe_wcv);
	cv_destroy(&p->pipe_draincv);
	cv_destroy(&p->pipe_lkcv);
	seldestroy(&p->pipe_sel);
	if (arg != nullptr && p->pipe_kmem != 0) {
		uvm_km_free(kernel_map, p->pipe_kmem, PIPE_SIZE, UVM_KMF_PAGEABLE);
		atomic_add_int(&amountpipekva, -(int)PIPE_SIZE);
	}
}

void
pipe_free_kmem(struct pipe *p)
{
	struct pipebuf *b = &p->pipe_buffer;
	if (b->buffer == nullptr)
		return;
	// pipe_write adds to nbigpipe after growing a pipe, so a buffer larger than PIPE_SIZE carries
	// one count to give back. This relies on size still describing the old buffer, so pipespace
	// stores the new size afterwards.
	if (b->size > PIPE_SIZE)
		atomic_dec_uint(&nbigpipe);
	if ((vaddr_t)b->buffer != p->pipe_kmem) {
		uvm_km_free(kernel_map, (vaddr_t)b->buffer, b->size, UVM_KMF_PAGEABLE);
		atomic_add_int(&amountpipekva, -(int)b->size);
	}
	b->buffer = nullptr;
}

// Gives the record an empty buffer of the given size. The new one is obtained before the old one
// goes, so ENOMEM leaves the old buffer and its contents in place. On success unread bytes are
// lost, so a caller replacing a live buffer must hold the long-term lock and know that cnt is 0.
int
pipespace(struct pipe *p, size_t size)
{
	char *buffer;
	if (size == PIPE_SIZE && p->pipe_kmem != 0) {
		buffer = (char *)p->pipe_kmem;
	} else {
		buffer = (char *)uvm_km_alloc(kernel_map, round_page(size), 0, UVM_KMF_PAGEABLE);
		if (buffer == nullptr)
			return ENOMEM;
		atomic_add_int(&amountpipekva, (int)size);
	}
	pipe_free_kmem(p);
	p->pipe_buffer.buffer = buffer;
	p->pipe_buffer.size = size;
	p->pipe_buffer.in = p->pipe_buffer.out = p->pipe_buffer.cnt = 0;
	return 0;
}

struct pipe *
pipe_create(pool_cache_t cache)
{
	struct pipe *p = (struct pipe *)pool_cache_get(cache, PR_WAITOK);
	if (p == nullptr)
		return nullptr;
	getnanotime(&p->pipe_btime);
	p->pipe_atime = p->pipe_mtime = p->pipe_btime;
	// Stays null until pipe1 stores the mutex; pipeclose takes null to mean the record was never
	// linked.
	p->pipe_lock = nullptr;
	if (cache == pipe_rd_cache) {
		if (pipespace(p, PIPE_SIZE) != 0) {
			pool_cache_put(cache, p);
			return nullptr;
		}
	} else {
		// The write end never holds data. Its zero size and cnt make FIONREAD answer 0 there and
		// send pipe_stat to the peer for a block size.
		memset(&p->pipe_buffer, 0, sizeof(p->pipe_buffer));
	}
	return p;
}

// Takes the long-term lock, a flag that can stay held while the mutex is released for a copy. The
// caller holds pipe_lock, which the waits release and retake. With catch_sig a signal ends the
// wait with an error and without the lock, so the caller must not run pipeunlock then; without
// catch_sig the call returns only once it has the lock.
int
pipelock(struct pipe *p, bool catch_sig)
{
	// pipeunlock wakes all the sleepers but one alone can take the flag, so the others test again
	// and set PIPE_LWANT anew.
	while (p->pipe_state & PIPE_LOCKFL) {
		p->pipe_state |= PIPE_LWANT;
		if (catch_sig) {
			int error = cv_wait_sig(&p->pipe_lkcv, p->pipe_lock);
			if (error != 0)
				return error;
		} else {
			cv_wait(&p->pipe_lkcv, p->pipe_lock);
		}
	}
	p->pipe_state |= PIPE_LOCKFL;
	return 0;
}

void
pipeunlock(struct pipe *p)
{
	p->pipe_state &= ~PIPE_LOCKFL;
	if (p->pipe_state & PIPE_LWANT) {
		p->pipe_state &= ~PIPE_LWANT;
		cv_broadcast(&p->pipe_lkcv);
	}
}

// Signal codes, not poll masks: POLL_IN and POLLIN are different things, and pipeselwakeup maps
// the one to the other.
enum : int { POLL_IN = 1, POLL_OUT = 2, POLL_ERR = 4, POLL_HUP = 6 };

// Notifies pollers and knotes on selp, and sends SIGIO for sigp if that end set FIOASYNC. The two
// records differ when a read frees space: waiting writers are recorded on the read end's pipe_sel,
// while their async flag is in the write end's own record. pipe_lock must be held, because
// NOTE_SUBMIT tells the filters not to take it.
void
pipeselwakeup(struct pipe *selp, struct pipe *sigp, int code)
{
	int band;
	switch (code) {
	case POLL_IN: band = POLLIN | POLLRDNORM; break;
	case POLL_OUT: band = POLLOUT; break;
	case POLL_ERR: band = POLLERR; break;
	case POLL_HUP: band = POLLHUP; break;
	default:
		band = 0;
#ifdef DIAGNOSTIC
		printf("bad siginfo code %d in pipe notification.\n", code);
#endif
		break;
	}
	selnotify(&selp->pipe_sel, band, NOTE_SUBMIT);
	if (sigp != nullptr && (sigp->pipe_state & PIPE_ASYNC))
		fownsignal(sigp->pipe_pgid, SIGIO, code, band, selp);
}

// The busy count's end of a call: let a closer proceed, wake writers.
void
pipe_unbusy(struct pipe *p)
{
	// PIPE_RESTART lasts until the last call in progress leaves, so a sleeper woken by
	// pipe_restart still finds it set. The caller keeps the mutex, so a closer woken here cannot
	// take the record apart until the caller has finished with it.
	if (--p->pipe_busy == 0) {
		p->pipe_state &= ~PIPE_RESTART;
		cv_broadcast(&p->pipe_draincv);
	}
}

// Returns as soon as the buffer runs dry after some bytes were copied, and sleeps only if none
// were. End of file is a return of 0 with uio_resid untouched; cnt is tested before PIPE_EOF, so
// bytes written before the close are still delivered.
int
pipe_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	struct pipe *r = (struct pipe *)fp->f_data;
	struct pipebuf *bp = &r->pipe_buffer;
	kmutex_t *lock = r->pipe_lock;
	int error = 0;
	size_t nread = 0;
	u_int wakeup_state = 0;

	mutex_enter(lock);
	r->pipe_busy++;
	size_t ocnt = bp->cnt;
again:
	error = pipelock(r, true);
	if (error != 0)
		goto unlocked_error;
	while (uio->uio_resid > 0) {
		if (bp->cnt > 0) {
			// One unbroken run per pass. With size 16384, out 16000 and cnt 1000, the first pass
			// copies 384 bytes and wraps out to 0, and the next copies the other 616.
			size_t size = bp->size - bp->out;
			if (size > bp->cnt)
				size = bp->cnt;
			if (size > (size_t)uio->uio_resid)
				size = (size_t)uio->uio_resid;
			// uiomove may fault on a user page and sleep, so the mutex is dropped while
			// PIPE_LOCKFL keeps other readers and writers off the buffer. out and cnt move only
			// after success, so a failed copy leaves its bytes in the pipe.
			mutex_exit(lock);
			error = uiomove(&bp->buffer[bp->out], size, uio);
			mutex_enter(lock);
			if (error != 0)
				break;
			bp->out += size;
			if (bp->out >= bp->size)
				bp->out = 0;
			bp->cnt -= size;
			if (bp->cnt == 0)
				bp->in = bp->out = 0;
			nread += size;
			continue;
		}
		if (nread > 0 || (r->pipe_state & PIPE_EOF))
			break;
		if (fp->f_flag & FNONBLOCK) {
			error = EAGAIN;
			break;
		}
		// The long-term lock has to go before the sleep, or no writer could get in to supply the
		// data.
		pipeunlock(r);
		pipeselwakeup(r, r->pipe_peer, POLL_OUT);
		cv_broadcast(&r->pipe_wcv);
		// wakeup_state is nonzero only after a sleep, so a call that has just begun is not turned
		// away. The test is reached only with the buffer still empty, so data that arrived
		// meanwhile win over the restart.
		if (wakeup_state & PIPE_RESTART) {
			error = ERESTART;
			goto unlocked_error;
		}
		error = cv_wait_sig(&r->pipe_rcv, lock);
		if (error != 0)
			goto unlocked_error;
		wakeup_state = r->pipe_state;
		goto again;
	}
	if (error == 0)
		getnanotime(&r->pipe_atime);
	pipeunlock(r);
unlocked_error:
	// Each path to this point has already released the long-term lock or never got it, so
	// pipeunlock must not be called from here on.
	pipe_unbusy(r);
	// The threshold is 16384 / 3 = 5461 bytes, so small reads from a nearly full pipe do not wake
	// blocked writers each time.
	if (bp->cnt < MINPIPESIZE)
		cv_broadcast(&r->pipe_wcv);
	// PIPE_BUF free bytes is also what pipe_poll and filt_pipewrite call writable; an earlier
	// notice would find them still not ready.
	if (bp->size - bp->cnt >= PIPE_BUF && (ocnt != bp->cnt || (r->pipe_state & PIPE_SIGNALR))) {
		pipeselwakeup(r, r->pipe_peer, POLL_OUT);
		r->pipe_state &= ~PIPE_SIGNALR;
	}
	mutex_exit(lock);
	return error;
}

// Unless an error ends it, the call returns only when the whole request is in the buffer. The
// buffer, busy count, long-term lock and sleeps all belong to w, the read end's record; the
// writer's own record supplies the mutex and the link.
int
pipe_write(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	struct pipe *self = (struct pipe *)fp->f_data;
	kmutex_t *lock = self->pipe_lock;
	struct pipe *w;
	int error = 0;
	u_int wakeup_state = 0;

	mutex_enter(lock);
	w = self->pipe_peer;
	if (w == nullptr || (w->pipe_state & PIPE_EOF)) {
		mutex_exit(lock);
		return EPIPE;
	}
	// Holds w in place: its pipeclose waits for this count, so w stays valid through the copies
	// and sleeps below.
	w->pipe_busy++;
	error = pipelock(w, true);
	if (error != 0) {
		pipe_unbusy(w);
		mutex_exit(lock);
		return error;
	}
	struct pipebuf *bp = &w->pipe_buffer;
	// A request above 16384 bytes that meets an empty small buffer moves the pipe to 65536. It
	// must be empty because pipespace discards contents. bp points into the record and so sees the
	// new buffer; if allocation fails, the write goes on with the small one.
	if ((size_t)uio->uio_resid > PIPE_SIZE && nbigpipe < (u_int)maxbigpipes &&
	    bp->size <= PIPE_SIZE && bp->cnt == 0) {
		if (pipespace(w, BIG_PIPE_SIZE) == 0)
			atomic_inc_uint(&nbigpipe);
	}
	while (uio->uio_resid > 0) {
		size_t space = bp->size - bp->cnt;
		size_t resid = (size_t)uio->uio_resid;
		// Keeps small writes whole. With 300 bytes free, a remainder of 400 waits until all of it
		// fits, whereas a remainder of 2000 puts in 300 now.
		if (space < resid && resid <= PIPE_BUF)
			space = 0;
		if (space > 0) {
			size_t size = space < resid ? space : resid;
			// The free area may wrap. With size 16384, in 16000 and 1000 bytes to store, 384 go to
			// the end and 616 to the start, and in becomes 17000 - 16384 = 616. in and cnt change
			// only after both copies succeed, so readers never see a partial one.
			size_t segsize = bp->size - bp->in;
			if (segsize > size)
				segsize = size;
			mutex_exit(lock);
			error = uiomove(&bp->buffer[bp->in], segsize, uio);
			if (error == 0 && segsize < size)
				error = uiomove(&bp->buffer[0], size - segsize, uio);
			mutex_enter(lock);
			if (error != 0)
				break;
			bp->in += size;
			if (bp->in >= bp->size)
				bp->in -= bp->size;
			bp->cnt += size;
			wakeup_state = 0;
			continue;
		}
		// Readers are the ones who make room, so they are woken before this call sleeps or gives
		// up.
		cv_broadcast(&w->pipe_rcv);
		if (fp->f_flag & FNONBLOCK) {
			error = EAGAIN;
			break;
		}
		if (bp->cnt > 0)
			pipeselwakeup(w, w, POLL_IN);
		if (wakeup_state & PIPE_RESTART) {
			error = ERESTART;
			break;
		}
		pipeunlock(w);
		error = cv_wait_sig(&w->pipe_wcv, lock);
		(void)pipelock(w, false);
		// The lock was retaken before this test because the common exit below calls pipeunlock, on
		// errors too. That wait ignores signals, so it cannot fail.
		if (error != 0)
			break;
		if (w->pipe_state & PIPE_EOF) {
			error = EPIPE;
			break;
		}
		wakeup_state = w->pipe_state;
	}
	pipe_unbusy(w);
	if (bp->cnt > 0)
		cv_broadcast(&w->pipe_rcv);
	if (error == EPIPE && bp->cnt == 0 && uio->uio_resid == 0)
		error = 0;
	if (error == 0)
		getnanotime(&w->pipe_mtime);
	if (bp->cnt > 0)
		pipeselwakeup(w, w, POLL_IN);
	w->pipe_state |= PIPE_SIGNALR;
	pipeunlock(w);
	mutex_exit(lock);
	return error;
}

int
pipe_ioctl(struct file *fp, u_long cmd, void *data)
{
	struct pipe *p = (struct pipe *)fp->f_data;
	kmutex_t *lock = p->pipe_lock;
	switch (cmd) {
	// Nothing to record: pipe_read and pipe_write look at FNONBLOCK in f_flag at the moment they
	// would sleep.
	case FIONBIO:
		return 0;
	case FIOASYNC:
		mutex_enter(lock);
		if (*(int *)data)
			p->pipe_state |= PIPE_ASYNC;
		else
			p->pipe_state &= ~PIPE_ASYNC;
		mutex_exit(lock);
		return 0;
	case FIONREAD:
		mutex_enter(lock);
		*(int *)data = (int)p->pipe_buffer.cnt;
		mutex_exit(lock);
		return 0;
	case FIONWRITE:
	// Both ask about the buffer this file writes to. With 1000 bytes in a 16384-byte buffer they
	// give 1000 and 15384; with the peer gone, or on the read end, they give 0.
	case FIONSPACE: {
		mutex_enter(lock);
		struct pipe *w = p->pipe_peer;
		int v = 0;
		if (w != nullptr)
			v = (int)(cmd == FIONWRITE ? w->pipe_buffer.cnt
			    : w->pipe_buffer.size - w->pipe_buffer.cnt);
		*(int *)data = v;
		mutex_exit(lock);
		return 0;
	}
	case TIOCSPGRP:
	case FIOSETOWN:
		return fsetown(&p->pipe_pgid, cmd, data);
	case TIOCGPGRP:
	case FIOGETOWN:
		return fgetown(p->pipe_pgid, cmd, data);
	}
	return EPASSTHROUGH;
}

int
pipe_poll(struct file *fp, int events)
{
	struct pipe *r = (struct pipe *)fp->f_data;
	int revents = 0;
	mutex_enter(r->pipe_lock);
	struct pipe *w = r->pipe_peer;
	if (events & (POLLIN | POLLRDNORM))
		if (r->pipe_buffer.cnt > 0 || (r->pipe_state & PIPE_EOF))
			revents |= events & (POLLIN | POLLRDNORM);
	// A vanished reader counts as writable, since a write would then return EPIPE at once instead
	// of blocking.
	if (events & (POLLOUT | POLLWRNORM))
		if (w == nullptr || (w->pipe_state & PIPE_EOF) ||
		    w->pipe_buffer.size - w->pipe_buffer.cnt >= PIPE_BUF)
			revents |= events & (POLLOUT | POLLWRNORM);
	if (w == nullptr || (r->pipe_state & PIPE_EOF) || (w->pipe_state & PIPE_EOF))
		revents |= POLLHUP;
	// A null w has already set POLLHUP, so w can be used here without a test. Write waiters go on
	// w's pipe_sel because that is the one pipe_read notifies.
	if (revents == 0) {
		if (events & (POLLIN | POLLRDNORM))
			selrecord(curlwp, &r->pipe_sel);
		if (events & (POLLOUT | POLLWRNORM))
			selrecord(curlwp, &w->pipe_sel);
	}
	mutex_exit(r->pipe_lock);
	return revents;
}

int
pipe_stat(struct file *fp, struct stat *ub)
{
	struct pipe *p = (struct pipe *)fp->f_data;
	mutex_enter(p->pipe_lock);
	memset(ub, 0, sizeof(*ub));
	ub->st_mode = S_IFIFO | 0600;
	ub->st_blksize = (uint32_t)p->pipe_buffer.size;
	if (ub->st_blksize == 0 && p->pipe_peer != nullptr)
		ub->st_blksize = (uint32_t)p->pipe_peer->pipe_buffer.size;
	ub->st_size = (int64_t)p->pipe_buffer.cnt;
	ub->st_blocks = ub->st_size != 0 ? 1 : 0;
	ub->st_atimespec = {p->pipe_atime.tv_sec, p->pipe_atime.tv_nsec};
	ub->st_mtimespec = {p->pipe_mtime.tv_sec, p->pipe_mtime.tv_nsec};
	ub->st_ctimespec = {p->pipe_btime.tv_sec, p->pipe_btime.tv_nsec};
	ub->st_birthtimespec = ub->st_ctimespec;
	ub->st_uid = kauth_cred_geteuid(fp->f_cred);
	ub->st_gid = kauth_cred_getegid(fp->f_cred);
	mutex_exit(p->pipe_lock);
	return 0;
}

void
pipeclose(struct pipe *p)
{
	if (p == nullptr)
		return;
	kmutex_t *lock = p->pipe_lock;
	// pipe1 failed before the ends got a mutex. No file refers to the record, so there is no one
	// to notify or wait for.
	if (lock == nullptr) {
		pipe_free_kmem(p);
		pool_cache_put(p->pipe_kmem != 0 ? pipe_rd_cache : pipe_wr_cache, p);
		return;
	}
	mutex_enter(lock);
	// The end first: the peer's write notes hang on this record and
	// this is the last time they are told anything.
	p->pipe_state |= PIPE_EOF;
	pipeselwakeup(p, p, POLL_HUP);
	// pipe_busy counts calls working on this record's buffer, the peer's writers included.
	// Sleeping writers are woken to see PIPE_EOF and leave, and the broadcast is repeated each
	// time this loop wakes with calls still inside.
	while (p->pipe_busy) {
		cv_broadcast(&p->pipe_wcv);
		cv_wait(&p->pipe_draincv, lock);
	}
	struct pipe *peer = p->pipe_peer;
	if (peer != nullptr) {
		pipeselwakeup(peer, peer, POLL_HUP);
		peer->pipe_state |= PIPE_EOF;
		cv_broadcast(&peer->pipe_rcv);
		peer->pipe_peer = nullptr;
	}
	// What is left belongs to the peer's writers, whose detach finds the
	// peer gone through their own file.
	SLIST_INIT(&p->pipe_sel.sel_klist);
	mutex_exit(lock);
	// Gives up this end's reference; the mutex lives on until the other end closes as well.
	mutex_obj_free(lock);
	seldestroy(&p->pipe_sel);
	p->pipe_pgid = 0;
	// The constructor does not run again for a cached record, so the fields it set up are put back
	// by hand.
	p->pipe_state = PIPE_SIGNALR;
	p->pipe_peer = nullptr;
	p->pipe_lock = nullptr;
	p->pipe_busy = 0;
	// A grown buffer is freed, while the permanent one stays in pipe_kmem. Clearing buffer
	// afterwards makes the next pipespace skip the release of an old buffer, whatever size still
	// says.
	if (p->pipe_buffer.buffer != nullptr && (vaddr_t)p->pipe_buffer.buffer != p->pipe_kmem)
		pipe_free_kmem(p);
	p->pipe_buffer.buffer = nullptr;
	pool_cache_put(p->pipe_kmem != 0 ? pipe_rd_cache : pipe_wr_cache, p);
}

int
pipe_close(struct file *fp)
{
	struct pipe *p = (struct pipe *)fp->f_data;
	// Cleared first, so a knote detached from this file later finds no record and filt_pipedetach
	// has nothing to do.
	fp->f_data = nullptr;
	pipeclose(p);
	return 0;
}

// Gets readers asleep on this record out of the kernel: they wake, find the bit set and the buffer
// still empty, and return ERESTART.
void
pipe_restart(struct file *fp)
{
	struct pipe *p = (struct pipe *)fp->f_data;
	mutex_enter(p->pipe_lock);
	p->pipe_state |= PIPE_RESTART;
	cv_broadcast(&p->pipe_rcv);
	cv_broadcast(&p->pipe_wcv);
	mutex_exit(p->pipe_lock);
}

void
filt_pipedetach(struct knote *kn)
{
	struct file *fp = (struct file *)kn->kn_obj;
	struct pipe *self = (struct pipe *)fp->f_data;
	if (self == nullptr)
		return;
	kmutex_t *lock = self->pipe_lock;
	mutex_enter(lock);
	// Mirrors pipe_kqfilter, which puts write notes on the peer's list and read notes on the
	// file's own.
	struct pipe *p = kn->kn_filter == EVFILT_WRITE ? self->pipe_peer : self;
	// A write note whose peer closed hangs on nothing any more.
	if (p != nullptr)
		SLIST_REMOVE(&p->pipe_sel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(lock);
}

int
filt_piperead(struct knote *kn, long hint)
{
	struct file *fp = (struct file *)kn->kn_obj;
	struct pipe *r = (struct pipe *)fp->f_data;
	// NOTE_SUBMIT marks a call from pipeselwakeup, whose caller holds this mutex already; taking
	// it again would deadlock.
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_enter(r->pipe_lock);
	struct pipe *w = r->pipe_peer;
	kn->kn_data = (int64_t)r->pipe_buffer.cnt;
	int active;
	// Still reports the unread count in kn_data, so a listener can see at EOF that bytes remain to
	// be drained.
	if ((r->pipe_state & PIPE_EOF) || w == nullptr || (w->pipe_state & PIPE_EOF)) {
		kn->kn_flags |= EV_EOF;
		active = 1;
	} else {
		active = kn->kn_data > 0;
	}
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_exit(r->pipe_lock);
	return active;
}

int
filt_pipewrite(struct knote *kn, long hint)
{
	struct file *fp = (struct file *)kn->kn_obj;
	struct pipe *self = (struct pipe *)fp->f_data;
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_enter(self->pipe_lock);
	struct pipe *w = self->pipe_peer;
	int active;
	if (w == nullptr || (w->pipe_state & PIPE_EOF)) {
		kn->kn_data = 0;
		kn->kn_flags |= EV_EOF;
		active = 1;
	} else {
		kn->kn_data = (int64_t)(w->pipe_buffer.size - w->pipe_buffer.cnt);
		// The same 512-byte limit as in pipe_poll: with 16384 bytes of buffer, the note is active
		// while cnt is at most 15872.
		active = kn->kn_data >= (int64_t)PIPE_BUF;
	}
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_exit(self->pipe_lock);
	return active;
}

const struct filterops pipe_rfiltops = {1, nullptr, filt_pipedetach, filt_piperead};
const struct filterops pipe_wfiltops = {1, nullptr, filt_pipedetach, filt_pipewrite};

int
pipe_kqfilter(struct file *fp, struct knote *kn)
{
	struct pipe *p = (struct pipe *)fp->f_data;
	mutex_enter(p->pipe_lock);
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &pipe_rfiltops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &pipe_wfiltops;
		// Space is freed by reads from the peer, and pipe_read notifies the peer's pipe_sel, so
		// the note must hang there. Both records share one mutex, so unlocking through the new p
		// releases the one taken above.
		p = p->pipe_peer;
		if (p == nullptr) {
			mutex_exit(((struct pipe *)fp->f_data)->pipe_lock);
			return EBADF;
		}
		break;
	default:
		mutex_exit(p->pipe_lock);
		return EINVAL;
	}
	kn->kn_hook = p;
	SLIST_INSERT_HEAD(&p->pipe_sel.sel_klist, kn, kn_selnext);
	mutex_exit(p->pipe_lock);
	return 0;
}

} // namespace

// Builds both ends and leaves the descriptors in fildes, read end first. The files are filled in
// and the records linked before fd_affix makes either descriptor usable, so other threads cannot
// reach a half-built pipe.
int
pipe1(struct lwp *l, int *fildes, int flags)
{
	if (flags & ~(O_CLOEXEC | O_NONBLOCK | O_NOSIGPIPE))
		return EINVAL;
	struct proc *p = l->l_proc;
	struct pipe *rpipe = pipe_create(pipe_rd_cache);
	struct pipe *wpipe = rpipe != nullptr ? pipe_create(pipe_wr_cache) : nullptr;
	if (wpipe == nullptr) {
		pipeclose(rpipe);
		return ENOMEM;
	}
	kmutex_t *mutex = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	rpipe->pipe_lock = mutex;
	// A second reference, one for each end, matched by the mutex_obj_free in each pipeclose.
	mutex_obj_hold(mutex);
	wpipe->pipe_lock = mutex;

	struct file *rf, *wf;
	int fd, error;
	error = fd_allocfile(&rf, &fd);
	if (error != 0)
		goto free2;
	fildes[0] = fd;
	error = fd_allocfile(&wf, &fd);
	if (error != 0)
		goto free3;
	fildes[1] = fd;
	rf->f_flag = FREAD | (flags & (O_NONBLOCK | O_NOSIGPIPE));
	rf->f_type = DTYPE_PIPE;
	rf->f_ops = &pipeops;
	rf->f_data = rpipe;
	wf->f_flag = FWRITE | (flags & (O_NONBLOCK | O_NOSIGPIPE));
	wf->f_type = DTYPE_PIPE;
	wf->f_ops = &pipeops;
	wf->f_data = wpipe;
	fd_set_exclose(l, fildes[0], (flags & O_CLOEXEC) != 0);
	fd_set_exclose(l, fildes[1], (flags & O_CLOEXEC) != 0);
	rpipe->pipe_peer = wpipe;
	wpipe->pipe_peer = rpipe;
	fd_affix(p, rf, (unsigned)fildes[0]);
	fd_affix(p, wf, (unsigned)fildes[1]);
	return 0;
free3:
	fd_abort(p, rf, (unsigned)fildes[0]);
free2:
	// The ends are not linked yet on this path, so each close sees a null peer and takes down its
	// own record alone.
	pipeclose(wpipe);
	pipeclose(rpipe);
	return error;
}

void
pipe_init(void)
{
	pipe_wr_cache = pool_cache_init(sizeof(struct pipe), 0, 0, 0, "pipewr", nullptr, IPL_NONE,
	    pipe_ctor, pipe_dtor, nullptr);
	// The argument is only a non-null mark that makes pipe_ctor and pipe_dtor manage the permanent
	// buffer.
	pipe_rd_cache = pool_cache_init(sizeof(struct pipe), 0, 0, 0, "piperd", nullptr, IPL_NONE,
	    pipe_ctor, pipe_dtor, (void *)1);
}
INIT_STEP(pipe_init);

SYSCTL_SETUP(sysctl_kern_pipe_setup, "kern.pipe")
{
	const struct sysctlnode *node = nullptr;
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "pipe", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, 56, CTL_EOL);
	if (node == nullptr)
		return;
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "maxkvasz", nullptr, nullptr, 0, &maxpipekva, sizeof(int), 1, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "maxloankvasz", nullptr, nullptr, 0, &limitpipekva, sizeof(int), 2, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "maxbigpipes", nullptr, nullptr, 0, &maxbigpipes, sizeof(int), 3, CTL_EOL);
	// This node and the next lack CTLFLAG_READWRITE: they show running totals kept by the pipe
	// code, which are not for setting.
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "nbigpipes",
	    nullptr, nullptr, 0, (void *)&nbigpipe, sizeof(int), 4, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "kvasize",
	    nullptr, nullptr, 0, (void *)&amountpipekva, sizeof(int), 5, CTL_EOL);
}

int
sys_pipe(struct lwp *l, const void *, register_t *retval)
{
	int fd[2];
	int error = pipe1(l, fd, 0);
	if (error != 0)
		return error;
	retval[0] = fd[0];
	retval[1] = fd[1];
	return 0;
}

int
sys_pipe2(struct lwp *l, const struct sys_pipe2_args *uap, register_t *retval)
{
	int fd[2];
	int error = pipe1(l, fd, uap->flags);
	if (error != 0)
		return error;
	error = copyout(fd, syscallarg_uptr(uap->fildes), sizeof(fd));
	// The descriptors are already live, so they must be closed again or the process would keep two
	// it was never told about. Another thread may have closed one meanwhile, so each is looked up
	// first.
	if (error != 0) {
		for (int i = 0; i < 2; i++)
			if (fd_getfile((unsigned)fd[i]) != nullptr)
				fd_close((unsigned)fd[i]);
		return error;
	}
	*retval = 0;
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_pipe, sys_pipe, const void *);
SYSCALL_RECORD(SYS_pipe2, sys_pipe2, const struct sys_pipe2_args *);
