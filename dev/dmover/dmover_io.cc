// The data mover's user device: every open clones a private file on which a
// program picks an algorithm, writes request records whose buffers stay in
// its own address space, and reads response records in completion order.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/ttycom.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/pool.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/select.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/workqueue.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "dev/dmover/dmovervar.h"
#include "dev/dmover/dmover_io.h"

namespace {

// Turns request records written by a program into data-mover requests and returns the results as
// response records. dmoverioopen gives each open its own dmio_state, and DMIO_SETFUNC must bind a
// session before a non-empty read or write can succeed. dmio_write copies in records and vector
// arrays, queues a dmio_usrreq_state as pending and submits it; dmio_usrreq_done moves it to the
// complete queue, where dmio_read takes it and copies out the result. ds_lock guards the queues
// and the count that limits outstanding requests. After dmio_close, requests still running are
// cleaned up as they complete.
struct dmio_usrreq_state {
	// The queue link and the work item share storage, so a record must be off its queue before it
	// is handed to the cleaner. The union stays first in the structure because dmio_usrreq_fini1
	// casts the work item back to the record.
	union {
		TAILQ_ENTRY(dmio_usrreq_state) u_q;
		struct work u_work;
	} dus_u;
	struct uio	 dus_uio_out;
	// An array with one entry per input of the algorithm; null when it has none.
	struct uio	*dus_uio_in;
	struct dmover_request *dus_req;
	uint32_t	 dus_id;
	// A counted reference, so the program's address space outlasts the write call that submitted
	// the request.
	struct vmspace	*dus_vmspace;
};

// Single bits combined in ds_flags. SEL and the two WAIT bits record that someone needs a wakeup
// and are cleared when it is sent; LARVAL covers a session being created; DEAD means the file is
// closed.
enum : int {
	DMIO_STATE_SEL = 0x01,
	DMIO_STATE_DEAD = 0x02,
	DMIO_STATE_LARVAL = 0x04,
	DMIO_STATE_READ_WAIT = 0x08,
	DMIO_STATE_WRITE_WAIT = 0x10,
};

struct dmio_state {
	// Null until DMIO_SETFUNC succeeds, and not replaced afterwards.
	struct dmover_session *ds_session;
	TAILQ_HEAD(, dmio_usrreq_state) ds_pending;
	TAILQ_HEAD(, dmio_usrreq_state) ds_complete;
	struct selinfo	 ds_selq;
	int		 ds_flags;
	int		 ds_nreqs;	// written and not yet read
	// Guards the queues, the count, the flags and the session; the
	// completion soft interrupt takes it, so it blocks that level.
	kmutex_t	 ds_lock;
	kcondvar_t	 ds_complete_cv;	// readers
	kcondvar_t	 ds_nreqs_cv;		// writers
	struct timespec	 ds_atime, ds_mtime, ds_btime;
};

pool_cache_t dmio_state_cache;
pool_cache_t dmio_usrreq_state_cache;
struct workqueue *dmio_cleaner;
bool dmio_cleaner_made;
kmutex_t dmio_cleaner_lock;	// making the work queue once; a leaf

// Runs on the work queue. The work item lies inside the record, so returning the record to the
// cache comes last.
void
dmio_usrreq_fini1(struct work *wk, void *)
{
	struct dmio_usrreq_state *dus = (struct dmio_usrreq_state *)wk;
	uvmspace_free(dus->dus_vmspace);
	pool_cache_put(dmio_usrreq_state_cache, dus);
}

// The record's kernel copies go now; the address space is dropped on the
// work queue, never in the completion soft interrupt.
void
dmio_usrreq_fini(struct dmio_state *ds, struct dmio_usrreq_state *dus)
{
	// The session supplies the number of input entries to free, so it must outlive every record.
	struct dmover_session *dses = ds->ds_session;
	struct uio *uio_out = &dus->dus_uio_out;
	if (uio_out->uio_iov != nullptr)
		kmem_free(uio_out->uio_iov, sizeof(struct iovec) * (size_t)uio_out->uio_iovcnt);
	if (dses != nullptr && dses->dses_ninputs != 0 && dus->dus_uio_in != nullptr) {
		for (int i = 0; i < dses->dses_ninputs; i++) {
			struct uio *u = &dus->dus_uio_in[i];
			if (u->uio_iov != nullptr)
				kmem_free(u->uio_iov, sizeof(struct iovec) * (size_t)u->uio_iovcnt);
		}
		kmem_free(dus->dus_uio_in, sizeof(struct uio) * (size_t)dses->dses_ninputs);
	}
	// From here the record belongs to the work queue; callers fetch dus_req beforehand if they
	// still need it.
	workqueue_enqueue(dmio_cleaner, &dus->dus_u.u_work, nullptr);
}

// The lock and condition variables go with the state, so the caller must have released ds_lock. It
// also reads ds_session out first if the session is still to be destroyed.
void
dmio_state_free(struct dmio_state *ds)
{
	seldestroy(&ds->ds_selq);
	cv_destroy(&ds->ds_complete_cv);
	cv_destroy(&ds->ds_nreqs_cv);
	mutex_destroy(&ds->ds_lock);
	pool_cache_put(dmio_state_cache, ds);
}

// A kernel copy of a program's vector array, its total in *total; 22 for
// a negative length or a negative running sum.
int
dmio_copy_iov(uint32_t uaddr, int cnt, struct iovec **iovp, int *total)
{
	// The count must be between 1 and DMIO_NIOV_MAX, which callers check. The program's 32-bit
	// pairs are copied in whole and then widened to kernel vectors.
	struct iovec32 *u = (struct iovec32 *)kmem_alloc(sizeof(*u) * (size_t)cnt, KM_SLEEP);
	int error = copyin((const void *)(uintptr_t)uaddr, u, sizeof(*u) * (size_t)cnt);
	if (error != 0) {
		kmem_free(u, sizeof(*u) * (size_t)cnt);
		return error;
	}
	struct iovec *iov = (struct iovec *)kmem_alloc(sizeof(*iov) * (size_t)cnt, KM_SLEEP);
	int32_t len = 0;
	for (int i = 0; i < cnt; i++) {
		iov[i].iov_base = (void *)(uintptr_t)u[i].iov_base;
		iov[i].iov_len = u[i].iov_len;
		// A negative length is refused even where the sum stays positive.
		len = (int32_t)((uint32_t)len + u[i].iov_len);
		// Lengths 0x7fffffff and 1 sum to 0x80000000, negative as an int32_t, and are refused.
		// Lengths 16 and 0xfffffff0 wrap to a sum of 0, so only the second test catches the -16.
		// On failure the outputs stay unset, and the caller's cleanup sees a null vector pointer.
		if (len < 0 || (int32_t)u[i].iov_len < 0)
			error = EINVAL;
	}
	kmem_free(u, sizeof(*u) * (size_t)cnt);
	if (error != 0) {
		kmem_free(iov, sizeof(*iov) * (size_t)cnt);
		return error;
	}
	*iovp = iov;
	*total = len;
	return 0;
}

// Called for every request; the lock lets only one of several first writers create the queue.
void
make_cleaner()
{
	mutex_enter(&dmio_cleaner_lock);
	if (!dmio_cleaner_made) {
		if (workqueue_create(&dmio_cleaner, "dmioclean", dmio_usrreq_fini1, nullptr, 32,
		    IPL_SOFTCLOCK, 0) == 0)
			dmio_cleaner_made = true;
	}
	mutex_exit(&dmio_cleaner_lock);
}

void dmio_usrreq_done(struct dmover_request *);

// One request record into a data-mover request; on failure everything it
// made is freed.
int
dmio_usrreq_init(struct dmio_state *ds, struct dmio_usrreq_state *dus,
    const struct dmio_usrreq *req, struct dmover_request *dreq)
{
	struct dmover_session *dses = ds->ds_session;
	struct uio *uio_out = &dus->dus_uio_out;
	struct vmspace *vm = curproc->p_vmspace;
	int error = 0;

	make_cleaner();
	// Taken before anything can fail, so the error path can drop the reference unconditionally.
	uvmspace_addref(vm);
	dus->dus_vmspace = vm;
	dus->dus_uio_in = nullptr;
	memset(uio_out, 0, sizeof(*uio_out));
	if (req->req_outbuf_iovcnt == 0) {
		dreq->dreq_outbuf_type = DMOVER_BUF_NONE;
	} else {
		// Checked while still unsigned, before the count sizes an allocation or is cast to int.
		if (req->req_outbuf_iovcnt > DMIO_NIOV_MAX) {
			error = EINVAL;
			goto bad;
		}
		int len = 0;
		error = dmio_copy_iov(req->req_outbuf_iov, (int)req->req_outbuf_iovcnt,
		    &uio_out->uio_iov, &len);
		if (error != 0)
			goto bad;
		uio_out->uio_iovcnt = (int)req->req_outbuf_iovcnt;
		uio_out->uio_resid = len;
		// Directions are as in read and write calls: the output buffer is filled, as by a read,
		// and the inputs below are drained, as by a write.
		uio_out->uio_rw = UIO_READ;
		uio_out->uio_vmspace = vm;
		dreq->dreq_outbuf_type = DMOVER_BUF_UIO;
		dreq->dreq_outbuf.dmbuf_uio = uio_out;
	}
	memcpy(dreq->dreq_immediate, req->req_immediate, sizeof(dreq->dreq_immediate));
	if (dses->dses_ninputs != 0) {
		dreq->dreq_inbuf_type = DMOVER_BUF_UIO;
		// Zeroed so that a failure at one input leaves null vector pointers in the later ones,
		// which the cleanup skips.
		dus->dus_uio_in = (struct uio *)kmem_zalloc(sizeof(struct uio) *
		    (size_t)dses->dses_ninputs, KM_SLEEP);
		for (int i = 0; i < dses->dses_ninputs; i++) {
			struct uio *u = &dus->dus_uio_in[i];
			struct dmio_usrreq_in in;
			// Input records lie 8 bytes apart, the size of dmio_usrreq_in: the third, i = 2, is
			// read from req_inbuf + 16.
			error = copyin((const uint8_t *)(uintptr_t)req->req_inbuf + 8 * i, &in,
			    sizeof(in));
			if (error != 0)
				goto bad;
			if (in.iovcnt == 0 || in.iovcnt > DMIO_NIOV_MAX) {
				error = EINVAL;
				goto bad;
			}
			int len = 0;
			error = dmio_copy_iov(in.iov, (int)in.iovcnt, &u->uio_iov, &len);
			if (error != 0)
				goto bad;
			// Set before the length test, because the error path computes the size to free from
			// it.
			u->uio_iovcnt = (int)in.iovcnt;
			// Each input must total exactly the output's length: a 4096-byte output refuses a
			// 4095-byte input. Without an output buffer there is nothing to compare, and inputs
			// may differ.
			if (dreq->dreq_outbuf_type != DMOVER_BUF_NONE && len != uio_out->uio_resid) {
				error = EINVAL;
				goto bad;
			}
			u->uio_resid = len;
			u->uio_rw = UIO_WRITE;
			u->uio_vmspace = vm;
			// The array was made by dmover_request_alloc, with room for dses_ninputs entries.
			dreq->dreq_inbuf[i].dmbuf_uio = u;
		}
	}
	return 0;
// Frees the vectors copied so far and the address space reference. The request and the record
// itself are left to dmio_write.
bad:
	if (dus->dus_uio_in != nullptr) {
		for (int i = 0; i < dses->dses_ninputs; i++) {
			struct uio *u = &dus->dus_uio_in[i];
			if (u->uio_iov != nullptr)
				kmem_free(u->uio_iov, sizeof(struct iovec) * (size_t)u->uio_iovcnt);
		}
		kmem_free(dus->dus_uio_in, sizeof(struct uio) * (size_t)dses->dses_ninputs);
		dus->dus_uio_in = nullptr;
	}
	if (uio_out->uio_iov != nullptr)
		kmem_free(uio_out->uio_iov, sizeof(struct iovec) * (size_t)uio_out->uio_iovcnt);
	uvmspace_free(vm);
	return error;
}

// Takes whole responses off the complete queue until the buffer is full, sleeping when the queue
// is empty unless the file is non-blocking. The size must be a multiple of the 16-byte response.
int
dmio_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	struct dmio_state *ds = (struct dmio_state *)fp->f_data;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_resid % sizeof(struct dmio_usrresp) != 0)
		return EINVAL;
	if (ds->ds_session == nullptr)
		return ENXIO;
	getnanotime(&ds->ds_atime);
	const int resid0 = uio->uio_resid;
	int error = 0;
	mutex_enter(&ds->ds_lock);
	while (uio->uio_resid != 0) {
		struct dmio_usrreq_state *dus = TAILQ_FIRST(&ds->ds_complete);
		if (dus == nullptr) {
			// With room for two responses and one ready, the first pass leaves 16 of 32 bytes, so
			// this returns 0 and the program gets 16 bytes. Only a call that moved nothing gets
			// EWOULDBLOCK.
			if (fp->f_flag & FNONBLOCK) {
				error = uio->uio_resid == resid0 ? EWOULDBLOCK : 0;
				break;
			}
			ds->ds_flags |= DMIO_STATE_READ_WAIT;
			error = cv_wait_sig(&ds->ds_complete_cv, &ds->ds_lock);
			if (error != 0)
				break;
			// Looks at the queue again, since another reader may have taken the response first.
			continue;
		}
		TAILQ_REMOVE(&ds->ds_complete, dus, dus_u.u_q);
		// Taking a response frees a slot under DMIO_NREQS_MAX, hence the wakeups for blocked
		// writers and for pollers awaiting output.
		ds->ds_nreqs--;
		if (ds->ds_flags & DMIO_STATE_WRITE_WAIT) {
			ds->ds_flags &= ~DMIO_STATE_WRITE_WAIT;
			cv_broadcast(&ds->ds_nreqs_cv);
		}
		if (ds->ds_flags & DMIO_STATE_SEL) {
			ds->ds_flags &= ~DMIO_STATE_SEL;
			selnotify(&ds->ds_selq, POLLOUT | POLLWRNORM, 0);
		}
		struct dmover_request *dreq = dus->dus_req;
		struct dmio_usrresp resp;
		// A failed request returns its error with zeroed immediate bytes; a successful one returns
		// a zero error and the immediate result.
		memset(&resp, 0, sizeof(resp));
		resp.resp_id = dus->dus_id;
		if (dreq->dreq_flags & DMOVER_REQ_ERROR)
			resp.resp_error = dreq->dreq_error;
		else
			memcpy(resp.resp_immediate, dreq->dreq_immediate, sizeof(resp.resp_immediate));
		dmio_usrreq_fini(ds, dus);
		mutex_exit(&ds->ds_lock);
		dmover_request_free(dreq);
		// Copying to the program can fault and sleep, so it is done without the lock, and the
		// failure return has nothing to unlock.
		error = uiomove(&resp, sizeof(resp), uio);
		if (error != 0)
			return error;
		mutex_enter(&ds->ds_lock);
	}
	mutex_exit(&ds->ds_lock);
	return error;
}

// The callback set by dmio_write, run by dmover_complete in the soft interrupt. It finds the
// record through dreq_cookie and the file through the session's cookie.
void
dmio_usrreq_done(struct dmover_request *dreq)
{
	struct dmio_usrreq_state *dus = (struct dmio_usrreq_state *)dreq->dreq_cookie;
	struct dmio_state *ds = (struct dmio_state *)dreq->dreq_session->dses_cookie;
	mutex_enter(&ds->ds_lock);
	TAILQ_REMOVE(&ds->ds_pending, dus, dus_u.u_q);
	// With the file closed nobody will read the response, so the request is freed instead of
	// queued, and the one that brings the count to zero also frees the state and session.
	if (ds->ds_flags & DMIO_STATE_DEAD) {
		const int left = --ds->ds_nreqs;
		mutex_exit(&ds->ds_lock);
		dmio_usrreq_fini(ds, dus);
		dmover_request_free(dreq);
		if (left == 0) {
			struct dmover_session *dses = ds->ds_session;
			dmio_state_free(ds);
			if (dses != nullptr)
				dmover_session_destroy(dses);
		}
		return;
	}
	TAILQ_INSERT_TAIL(&ds->ds_complete, dus, dus_u.u_q);
	if (ds->ds_flags & DMIO_STATE_READ_WAIT) {
		ds->ds_flags &= ~DMIO_STATE_READ_WAIT;
		cv_broadcast(&ds->ds_complete_cv);
	}
	if (ds->ds_flags & DMIO_STATE_SEL) {
		ds->ds_flags &= ~DMIO_STATE_SEL;
		selnotify(&ds->ds_selq, POLLIN | POLLRDNORM, 0);
	}
	mutex_exit(&ds->ds_lock);
}

// Submits whole 24-byte records one at a time, so 72 bytes make three requests. An error at one
// record stops the loop, but those already submitted keep running.
int
dmio_write(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	struct dmio_state *ds = (struct dmio_state *)fp->f_data;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_resid % sizeof(struct dmio_usrreq) != 0)
		return EINVAL;
	if (ds->ds_session == nullptr)
		return ENXIO;
	getnanotime(&ds->ds_mtime);
	const int resid0 = uio->uio_resid;
	int error = 0;
	mutex_enter(&ds->ds_lock);
	while (uio->uio_resid != 0) {
		// Sleeps until dmio_read frees a slot. A non-blocking writer gets EWOULDBLOCK only if no
		// record was taken yet.
		if (ds->ds_nreqs == DMIO_NREQS_MAX) {
			if (fp->f_flag & FNONBLOCK) {
				error = uio->uio_resid == resid0 ? EWOULDBLOCK : 0;
				break;
			}
			ds->ds_flags |= DMIO_STATE_WRITE_WAIT;
			error = cv_wait_sig(&ds->ds_nreqs_cv, &ds->ds_lock);
			if (error != 0)
				break;
			continue;
		}
		// The slot is claimed before the lock is dropped, so concurrent writers cannot pass the
		// limit while this one copies and allocates. Each failure below gives it back.
		ds->ds_nreqs++;
		mutex_exit(&ds->ds_lock);
		struct dmio_usrreq req;
		error = uiomove(&req, sizeof(req), uio);
		if (error != 0) {
			mutex_enter(&ds->ds_lock);
			ds->ds_nreqs--;
			break;
		}
		struct dmover_request *dreq = dmover_request_alloc(ds->ds_session, nullptr);
		if (dreq == nullptr) {
			mutex_enter(&ds->ds_lock);
			ds->ds_nreqs--;
			error = ENOMEM;
			break;
		}
		struct dmio_usrreq_state *dus =
		    (struct dmio_usrreq_state *)pool_cache_get(dmio_usrreq_state_cache, PR_WAITOK);
		memset(dus, 0, sizeof(*dus));
		error = dmio_usrreq_init(ds, dus, &req, dreq);
		if (error != 0) {
			dmover_request_free(dreq);
			pool_cache_put(dmio_usrreq_state_cache, dus);
			mutex_enter(&ds->ds_lock);
			ds->ds_nreqs--;
			break;
		}
		// The request can complete before dmover_process returns, so the callback, cookie and
		// identifier are all in place first.
		dreq->dreq_callback = dmio_usrreq_done;
		dreq->dreq_cookie = dus;
		dus->dus_req = dreq;
		dus->dus_id = req.req_id;
		mutex_enter(&ds->ds_lock);
		// Queued before submission because dmio_usrreq_done removes the record from ds_pending.
		// The lock is then released, since that callback takes it.
		TAILQ_INSERT_TAIL(&ds->ds_pending, dus, dus_u.u_q);
		mutex_exit(&ds->ds_lock);
		dmover_process(dreq);
		mutex_enter(&ds->ds_lock);
	}
	mutex_exit(&ds->ds_lock);
	return error;
}

// Times come from the state: last read, last write, and the open for both change and birth. The
// owner is taken from the file's credentials.
int
dmio_stat(struct file *fp, struct stat *st)
{
	struct dmio_state *ds = (struct dmio_state *)fp->f_data;
	memset(st, 0, sizeof(*st));
	const int major = cdevsw_lookup_major(&dmoverio_cdevsw);
	// The major number goes in above the low 8 bits: major 5 gives 0x500. A failed lookup counts
	// as major 0.
	st->st_dev = (dev_t)((uint32_t)(major < 0 ? 0 : major) & 0xfff) << 8;
	st->st_atimespec = {ds->ds_atime.tv_sec, (int32_t)ds->ds_atime.tv_nsec};
	st->st_mtimespec = {ds->ds_mtime.tv_sec, (int32_t)ds->ds_mtime.tv_nsec};
	st->st_ctimespec = {ds->ds_btime.tv_sec, (int32_t)ds->ds_btime.tv_nsec};
	st->st_birthtimespec = st->st_ctimespec;
	st->st_uid = kauth_cred_geteuid(fp->f_cred);
	st->st_gid = kauth_cred_getegid(fp->f_cred);
	return 0;
}

int
dmio_ioctl(struct file *fp, u_long cmd, void *data)
{
	struct dmio_state *ds = (struct dmio_state *)fp->f_data;
	switch (cmd) {
	case FIONBIO:
	case FIOASYNC:
		return 0;
	case DMIO_SETFUNC: {
		struct dmio_setfunc *dsf = (struct dmio_setfunc *)data;
		mutex_enter(&ds->ds_lock);
		if (ds->ds_session != nullptr || (ds->ds_flags & DMIO_STATE_LARVAL)) {
			mutex_exit(&ds->ds_lock);
			return EBUSY;
		}
		// Reserves the session slot while the lock is dropped for the creation; a second
		// DMIO_SETFUNC meanwhile gets EBUSY.
		ds->ds_flags |= DMIO_STATE_LARVAL;
		mutex_exit(&ds->ds_lock);
		// The name comes from the program and may fill all 64 bytes, so it is terminated before
		// being compared as a string.
		dsf->dsf_name[DMIO_MAX_FUNCNAME - 1] = '\0';
		struct dmover_session *dses = nullptr;
		const int error = dmover_session_create(dsf->dsf_name, &dses);
		mutex_enter(&ds->ds_lock);
		if (error == 0) {
			// The cookie is set before the session is published, because dmio_usrreq_done uses it
			// to find this state.
			dses->dses_cookie = ds;
			ds->ds_session = dses;
		}
		ds->ds_flags &= ~DMIO_STATE_LARVAL;
		mutex_exit(&ds->ds_lock);
		return error;
	}
	default:
		return ENOTTY;
	}
}

// Readable means a response is waiting; writable means fewer than DMIO_NREQS_MAX requests are
// outstanding.
int
dmio_poll(struct file *fp, int events)
{
	struct dmio_state *ds = (struct dmio_state *)fp->f_data;
	const int want = events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
	if (want == 0)
		return 0;
	int revents = 0;
	mutex_enter(&ds->ds_lock);
	if (ds->ds_flags & DMIO_STATE_DEAD) {
		revents = want;
	} else {
		if (!TAILQ_EMPTY(&ds->ds_complete))
			revents |= want & (POLLIN | POLLRDNORM);
		if (ds->ds_nreqs < DMIO_NREQS_MAX)
			revents |= want & (POLLOUT | POLLWRNORM);
		// Recording the poller and setting the flag under ds_lock means a completion cannot fall
		// between the empty check and the registration.
		if (revents == 0) {
			selrecord(curlwp, &ds->ds_selq);
			ds->ds_flags |= DMIO_STATE_SEL;
		}
	}
	mutex_exit(&ds->ds_lock);
	return revents;
}

int
dmio_close(struct file *fp)
{
	struct dmio_state *ds = (struct dmio_state *)fp->f_data;
	mutex_enter(&ds->ds_lock);
	// From here dmio_usrreq_done frees finishing requests rather than queueing them.
	ds->ds_flags |= DMIO_STATE_DEAD;
	struct dmio_usrreq_state *dus;
	// Responses nobody read are discarded here, each lowering the count as a read would.
	while ((dus = TAILQ_FIRST(&ds->ds_complete)) != nullptr) {
		TAILQ_REMOVE(&ds->ds_complete, dus, dus_u.u_q);
		ds->ds_nreqs--;
		mutex_exit(&ds->ds_lock);
		struct dmover_request *dreq = dus->dus_req;
		dmio_usrreq_fini(ds, dus);
		dmover_request_free(dreq);
		mutex_enter(&ds->ds_lock);
	}
	fp->f_data = nullptr;
	if (ds->ds_nreqs == 0) {
		struct dmover_session *dses = ds->ds_session;
		mutex_exit(&ds->ds_lock);
		dmio_state_free(ds);
		if (dses != nullptr)
			dmover_session_destroy(dses);
	} else {
		// The requests still running free the state at their end.
		mutex_exit(&ds->ds_lock);
	}
	return 0;
}

int
dmio_kqfilter(struct file *, struct knote *)
{
	return EOPNOTSUPP;
}

// Entries are positional and follow the member order of struct fileops.
const struct fileops dmio_fileops = {
	dmio_read, dmio_write, dmio_ioctl, fnullop_fcntl, dmio_poll, dmio_stat, dmio_close,
	dmio_kqfilter, fnullop_restart, nullptr, nullptr,
};

// The descriptor is allocated first, so its failure leaves no state to undo. Every open gets a
// fresh state with no session.
int
dmoverioopen(dev_t, int flag, int, struct lwp *)
{
	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0)
		return error;
	struct dmio_state *ds = (struct dmio_state *)pool_cache_get(dmio_state_cache, PR_WAITOK);
	// Cached memory may hold an earlier file's contents; zeroing leaves the session null and the
	// flags and count clear.
	memset(ds, 0, sizeof(*ds));
	getnanotime(&ds->ds_btime);
	ds->ds_atime = ds->ds_mtime = ds->ds_btime;
	// Blocks the soft interrupt level at which dmio_usrreq_done takes this lock.
	mutex_init(&ds->ds_lock, MUTEX_DEFAULT, IPL_SOFTBIO);
	cv_init(&ds->ds_complete_cv, "dmvrrd");
	cv_init(&ds->ds_nreqs_cv, "dmiowr");
	TAILQ_INIT(&ds->ds_pending);
	TAILQ_INIT(&ds->ds_complete);
	selinit(&ds->ds_selq);
	// The file keeps the open's flags: non-blocking reads and writes
	// follow them.
	return fd_clone(fp, (unsigned)fd, flag, &dmio_fileops, ds);
}

// Work on an open file goes through dmio_fileops, so the device switch's own close, read, write
// and ioctl just refuse.
int dmoverio_noclose(dev_t, int, int, struct lwp *) { return EOPNOTSUPP; }
int dmoverio_norw(dev_t, struct uio *, int) { return EOPNOTSUPP; }
int dmoverio_noioctl(dev_t, u_long, void *, int, struct lwp *) { return EOPNOTSUPP; }
void dmoverio_nostop(struct tty *, int) {}
// An all-ones address reports that the page cannot be mapped.
paddr_t dmoverio_nommap(dev_t, off_t, int) { return (paddr_t)-1; }

} // namespace

const struct cdevsw dmoverio_cdevsw = {
	dmoverioopen, dmoverio_noclose, dmoverio_norw, dmoverio_norw, dmoverio_noioctl,
	dmoverio_nostop, nullptr, seltrue, dmoverio_nommap, seltrue_kqfilter, D_OTHER,
};
DEVSW_RECORD(dmoverio, nullptr, &dmoverio_cdevsw);

// Must run before the first open, which draws on the state cache, and before the first write,
// which takes the cleaner lock. The caches use IPL_SOFTBIO, as the last completion after a close
// returns its state from the soft interrupt.
void
dmoverioattach(int)
{
	dmio_state_cache = pool_cache_init(sizeof(struct dmio_state), 0, 0, 0, "dmiostate", nullptr,
	    IPL_SOFTBIO, nullptr, nullptr, nullptr);
	dmio_usrreq_state_cache = pool_cache_init(sizeof(struct dmio_usrreq_state), 0, 0, 0,
	    "dmiourstate", nullptr, IPL_SOFTBIO, nullptr, nullptr, nullptr);
	mutex_init(&dmio_cleaner_lock, MUTEX_DEFAULT, IPL_NONE);
}
PSEUDO_DEVICE(dmoverio);
