// Raw device I/O: a request is cut into transfers of at most the driver's
// limit, each with the user pages wired and mapped, up to 15 in flight;
// the request ends where its earliest failed transfer ended.

#include "kern/kern_physio.h"
#include "sys/buf.h"
#include "sys/condvar.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "sys/workqueue.h"
#include "machine/cpu.h"
#include "machine/param.h"
#include "uvm/uvm_extern.h"

namespace {

// Runs unbuffered I/O between user memory and a device. physio walks the caller's iovecs, readies
// a buf for each piece and passes it to strategy; physio_biodone then queues the finished buf to
// the physiod workqueue, where physio_done unmaps and unwires the pages and records failures. The
// submitting thread and the workers share one physio_request under ps_lock, and physio waits for
// ps_running to reach zero before it frees that request.
constexpr int physio_concurrency = 16;

struct physio_request {
	int	ps_running;
	int	ps_error;
	int	ps_failed;
	// Device offset in bytes where the earliest failed transfer stopped, or -1 while none has
	// failed.
	off_t	ps_endoffset;
	struct buf *ps_orig_bp;
	kmutex_t ps_lock;
	kcondvar_t ps_cv;
};

struct workqueue *physio_workqueue;

void
physio_done(struct work *wk, void *)
{
	// The cast holds only while b_work is the first member of struct buf, since physio_biodone
	// queues the address of b_work.
	struct buf *bp = (struct buf *)wk;
	struct physio_request *ps = (struct physio_request *)bp->b_private;
	size_t todo = (size_t)bp->b_bufsize;
	size_t done = (size_t)(bp->b_bcount - bp->b_resid);
	vunmapbuf(bp, todo);
	uvm_vsunlock(bp->b_proc->p_vmspace, bp->b_data, todo);

	mutex_enter(&ps->ps_lock);
	if (done != todo) {
		// Transfers can finish in any order, so the lowest end wins and brings its own error. One
		// that starts at block 128 and moves 16384 bytes ends at 65536 + 16384 = 81920.
		off_t endoffset = bp->b_blkno * 512 + (off_t)done;
		if (ps->ps_endoffset == -1 || endoffset < ps->ps_endoffset) {
			ps->ps_endoffset = endoffset;
			ps->ps_error = bp->b_error;
		}
		ps->ps_failed++;
	}
	ps->ps_running--;
	cv_signal(&ps->ps_cv);
	mutex_exit(&ps->ps_lock);
	if (bp != ps->ps_orig_bp)
		putiobuf(bp);
}

void
physio_biodone(struct buf *bp)
{
	workqueue_enqueue(physio_workqueue, (struct work *)&bp->b_work, nullptr);
}

void
physio_wait(struct physio_request *ps, int n)
{
	while (ps->ps_running > n)
		cv_wait(&ps->ps_cv, &ps->ps_lock);
}

int
physio_init(void)
{
	if (physio_workqueue != nullptr)
		return 0;
	return workqueue_create(&physio_workqueue, "physiod", physio_done, nullptr, PRI_BIO,
	    IPL_BIO, WQ_MPSAFE);
}

} // namespace

void
minphys(struct buf *bp)
{
	if (bp->b_bcount > MAXPHYS)
		bp->b_bcount = MAXPHYS;
}

int
physio(void (*strategy)(struct buf *), struct buf *obp, dev_t dev, int flags,
    void (*min_phys)(struct buf *), struct uio *uio)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = uio->uio_vmspace;
	int error = physio_init();
	if (error)
		return error;
	struct physio_request *ps = (struct physio_request *)kmem_zalloc(sizeof(*ps), KM_SLEEP);
	if (ps == nullptr)
		return ENOMEM;
	mutex_init(&ps->ps_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&ps->ps_cv, "physio");
	ps->ps_endoffset = -1;
	ps->ps_orig_bp = obp;

	int concurrency;
	if (obp != nullptr) {
		mutex_enter(&bufcache_lock);
		while (bbusy(obp, false, 0, nullptr) == EPASSTHROUGH)
			;
		mutex_exit(&bufcache_lock);
		concurrency = 0;
	} else
		concurrency = physio_concurrency - 1;

	struct buf *bp = nullptr;
	for (int i = 0; i < uio->uio_iovcnt && error == 0; i++) {
		struct iovec *iovp = &uio->uio_iov[i];
		bool sync = true;
		while (iovp->iov_len > 0) {
			mutex_enter(&ps->ps_lock);
			if (ps->ps_failed != 0) {
				mutex_exit(&ps->ps_lock);
				goto done;
			}
			// With concurrency 15 the wait ends at 15 running, and the transfer started next makes
			// 16. After a transfer that ended inside a page the wait is for zero, so the shared
			// page is unwired before it is wired again.
			physio_wait(ps, sync ? 0 : concurrency);
			mutex_exit(&ps->ps_lock);

			if (obp != nullptr)
				bp = obp;
			else {
				bp = getiobuf(nullptr, true);
				bp->b_cflags |= BC_BUSY;
			}
			bp->b_dev = dev;
			bp->b_proc = l->l_proc;
			bp->b_private = ps;
			bp->b_oflags = 0;
			bp->b_cflags |= BC_BUSY;
			bp->b_flags = (flags & B_READ) | B_PHYS | B_RAW;
			bp->b_iodone = physio_biodone;

			if ((uio->uio_offset & 511) != 0) {
				error = EINVAL;
				goto done;
			}
			bp->b_blkno = uio->uio_offset / 512;
			bp->b_bcount = (int)(iovp->iov_len < (size_t)MAXPHYS ? iovp->iov_len : MAXPHYS);
			bp->b_data = iovp->iov_base;
			(*min_phys)(bp);
			size_t todo = (size_t)bp->b_bcount;
			bp->b_bufsize = (int)todo;
			KASSERTMSG(todo <= (size_t)MAXPHYS, "todo(%zu) > MAXPHYS; minphys broken", todo);
			// A transfer that ends inside a page shares it with the next.
			sync = (((vaddr_t)bp->b_data + todo) & PAGE_MASK) != 0;

			// A device read stores into user memory, so the pages need write access; a device
			// write only reads them.
			error = uvm_vslock(vm, bp->b_data, todo,
			    (flags & B_READ) ? VM_PROT_WRITE : VM_PROT_READ);
			if (error)
				goto done;
			error = vmapbuf(bp, todo);
			if (error) {
				uvm_vsunlock(vm, bp->b_data, todo);
				goto done;
			}
			bp->b_prio = 2;
			mutex_enter(&ps->ps_lock);
			// Counted before strategy is called, since the transfer may complete before that call
			// returns.
			ps->ps_running++;
			mutex_exit(&ps->ps_lock);
			(*strategy)(bp);
			// From here physio_done disposes of the buf; clearing bp keeps the exit path from
			// returning it a second time.
			bp = nullptr;

			iovp->iov_len -= todo;
			iovp->iov_base = (char *)iovp->iov_base + todo;
			uio->uio_offset += (off_t)todo;
			uio->uio_resid -= (int)todo;
		}
	}

done:
	mutex_enter(&ps->ps_lock);
	physio_wait(ps, 0);
	mutex_exit(&ps->ps_lock);
	if (ps->ps_failed != 0) {
		// Gives back to uio_resid what lies past the earliest failure. For 192K from offset 0 that
		// stopped at 80K, delta is 112K, so 80K counts as done; uio_offset itself is not wound
		// back.
		off_t delta = uio->uio_offset - ps->ps_endoffset;
		uio->uio_resid += (int)delta;
	}
	if (bp != nullptr && bp != obp)
		putiobuf(bp);
	if (error == 0)
		error = ps->ps_error;
	cv_destroy(&ps->ps_cv);
	mutex_destroy(&ps->ps_lock);
	kmem_free(ps, sizeof(*ps));

	if (obp != nullptr) {
		mutex_enter(&bufcache_lock);
		obp->b_cflags &= ~(BC_BUSY | BC_WANTED);
		obp->b_flags &= ~(B_PHYS | B_RAW);
		obp->b_iodone = nullptr;
		cv_broadcast(&obp->b_busy);
		mutex_exit(&bufcache_lock);
	}
	return error;
}
