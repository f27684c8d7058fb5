// The NFS client's asynchronous I/O: a pool of "nfsio" kernel threads
// that carry out the read-ahead and write-behind buffers queued on their
// mounts, so that the threads causing them (and the page daemon) do not
// wait for the server. Without a thread free for a mount the caller does
// the I/O itself.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/queue.h"
#include "uvm/uvm_page.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"

namespace {

struct nfs_iodthread {
	kmutex_t nid_mtx;
	kcondvar_t nid_wakecv;
	TAILQ_ENTRY(nfs_iodthread) nid_idle;
	struct nfsmount *nid_mount;
	bool	nid_exiting;
	TAILQ_ENTRY(nfs_iodthread) nid_all;
};

TAILQ_HEAD(nfs_iodlist, nfs_iodthread);

kmutex_t nfs_iodlist_lock;
struct nfs_iodlist nfs_iodlist_idle = TAILQ_HEAD_INITIALIZER(nfs_iodlist_idle);
struct nfs_iodlist nfs_iodlist_all = TAILQ_HEAD_INITIALIZER(nfs_iodlist_all);
kcondvar_t nfs_iodlist_cv;	// "nfsiorm": a new thread registered
bool nfs_iodlist_ready;
constexpr int NFS_MAXASYNCDAEMON = 128;

// Serves one mount until its queue is empty.
void
serve(struct nfsmount *nmp)
{
	mutex_enter(&nmp->nm_lock);
	struct buf *bp;
	while ((bp = TAILQ_FIRST(&nmp->nm_iodqueue)) != nullptr) {
		TAILQ_REMOVE(&nmp->nm_iodqueue, bp, b_actq);
		KASSERT(nmp->nm_iodqlen > 0);
		nmp->nm_iodqlen--;
		if (nmp->nm_iodqlen < 2 * nmp->nm_bufqiods)
			cv_broadcast(&nmp->nm_iodqcv);
		mutex_exit(&nmp->nm_lock);
		(void)nfs_doio(bp);
		mutex_enter(&nmp->nm_lock);
	}
	KASSERT(nmp->nm_bufqiods > 0);
	nmp->nm_bufqiods--;
	// An unmount waits for every thread to have left the mount.
	cv_broadcast(&nmp->nm_iodqcv);
	mutex_exit(&nmp->nm_lock);
}

[[noreturn]] void
nfssvc_iod(void *)
{
	struct nfs_iodthread *myiod =
	    (struct nfs_iodthread *)kmem_zalloc(sizeof(*myiod), KM_SLEEP);
	mutex_init(&myiod->nid_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&myiod->nid_wakecv, "nfsiod");
	mutex_enter(&nfs_iodlist_lock);
	TAILQ_INSERT_HEAD(&nfs_iodlist_all, myiod, nid_all);
	cv_broadcast(&nfs_iodlist_cv);
	mutex_exit(&nfs_iodlist_lock);
	for (;;) {
		mutex_enter(&nfs_iodlist_lock);
		TAILQ_INSERT_HEAD(&nfs_iodlist_idle, myiod, nid_idle);
		mutex_exit(&nfs_iodlist_lock);
		mutex_enter(&myiod->nid_mtx);
		struct nfsmount *nmp;
		for (;;) {
			nmp = myiod->nid_mount;
			if (nmp != nullptr) {
				myiod->nid_mount = nullptr;
				break;
			}
			if (myiod->nid_exiting) {
				// The list lock comes first: a producer may be
				// handing this thread a mount right now.
				mutex_exit(&myiod->nid_mtx);
				mutex_enter(&nfs_iodlist_lock);
				mutex_enter(&myiod->nid_mtx);
				nmp = myiod->nid_mount;
				if (nmp != nullptr) {
					myiod->nid_mount = nullptr;
					mutex_exit(&nfs_iodlist_lock);
					break;
				}
				TAILQ_REMOVE(&nfs_iodlist_idle, myiod, nid_idle);
				mutex_exit(&myiod->nid_mtx);
				mutex_exit(&nfs_iodlist_lock);
				cv_destroy(&myiod->nid_wakecv);
				mutex_destroy(&myiod->nid_mtx);
				kmem_free(myiod, sizeof(*myiod));
				kthread_exit(0);
			}
			cv_wait(&myiod->nid_wakecv, &myiod->nid_mtx);
		}
		mutex_exit(&myiod->nid_mtx);
		serve(nmp);
	}
}

} // namespace

int nfs_numasync;

void
nfs_iodinit(void)
{
	if (nfs_iodlist_ready)
		return;
	mutex_init(&nfs_iodlist_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&nfs_iodlist_cv, "nfsiorm");
	TAILQ_INIT(&nfs_iodlist_idle);
	TAILQ_INIT(&nfs_iodlist_all);
	nfs_iodlist_ready = true;
}

void
nfs_iodfini(void)
{
	if (!nfs_iodlist_ready)
		return;
	(void)nfs_set_niothreads(0);
}

int
nfs_set_niothreads(int newval)
{
	nfs_iodinit();
	int error = 0;
	mutex_enter(&nfs_iodlist_lock);
	// Unsigned: a negative request asks for the most.
	nfs_niothreads = (u_int)newval > NFS_MAXASYNCDAEMON ? NFS_MAXASYNCDAEMON : newval;
	while (nfs_numasync != nfs_niothreads && error == 0) {
		while (nfs_numasync < nfs_niothreads) {
			// Not across the creation: it may wait for the page
			// daemon, which may wait for these threads.
			nfs_numasync++;
			mutex_exit(&nfs_iodlist_lock);
			error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, nfssvc_iod, nullptr,
			    nullptr, "nfsio");
			mutex_enter(&nfs_iodlist_lock);
			if (error != 0) {
				nfs_numasync--;
				nfs_niothreads = nfs_numasync;
				break;
			}
		}
		while (nfs_numasync > nfs_niothreads) {
			struct nfs_iodthread *nid = TAILQ_FIRST(&nfs_iodlist_all);
			if (nid == nullptr) {
				// A new thread has not registered yet.
				(void)cv_timedwait(&nfs_iodlist_cv, &nfs_iodlist_lock, hz);
				continue;
			}
			TAILQ_REMOVE(&nfs_iodlist_all, nid, nid_all);
			mutex_enter(&nid->nid_mtx);
			nid->nid_exiting = true;
			cv_signal(&nid->nid_wakecv);
			mutex_exit(&nid->nid_mtx);
			nfs_numasync--;
		}
	}
	mutex_exit(&nfs_iodlist_lock);
	return error;
}

int
nfs_asyncio(struct buf *bp)
{
	if (nfs_numasync == 0 || !nfs_iodlist_ready)
		return EIO;
	struct nfsmount *nmp = VFSTONFS(bp->b_vp->v_mount);
	const bool pagedaemon = uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
	bool catch_sig = (nmp->nm_flag & NFSMNT_INT) != 0;
	int slptimeo = 0;
again:
	mutex_enter(&nfs_iodlist_lock);
	struct nfs_iodthread *iod = TAILQ_FIRST(&nfs_iodlist_idle);
	if (iod != nullptr) {
		TAILQ_REMOVE(&nfs_iodlist_idle, iod, nid_idle);
		mutex_enter(&iod->nid_mtx);
		mutex_exit(&nfs_iodlist_lock);
		KASSERT(iod->nid_mount == nullptr);
		iod->nid_mount = nmp;
		cv_signal(&iod->nid_wakecv);
		mutex_enter(&nmp->nm_lock);
		mutex_exit(&iod->nid_mtx);
		nmp->nm_bufqiods++;
		if (nmp->nm_iodqlen < 2 * nmp->nm_bufqiods)
			cv_broadcast(&nmp->nm_iodqcv);
	} else {
		mutex_exit(&nfs_iodlist_lock);
		mutex_enter(&nmp->nm_lock);
	}
	KASSERT(mutex_owned(&nmp->nm_lock));
	if (nmp->nm_bufqiods == 0) {
		mutex_exit(&nmp->nm_lock);
		return EIO;
	}
	if (!pagedaemon) {
		// A short queue: producers wait for room.
		while (nmp->nm_iodqlen >= 2 * nmp->nm_bufqiods) {
			int error = catch_sig ? cv_timedwait_sig(&nmp->nm_iodqcv, &nmp->nm_lock,
			    slptimeo) : cv_timedwait(&nmp->nm_iodqcv, &nmp->nm_lock, slptimeo);
			if (error != 0) {
				if (nfs_sigintr(nmp, nullptr, curlwp) != 0) {
					mutex_exit(&nmp->nm_lock);
					return EINTR;
				}
				if (catch_sig) {
					catch_sig = false;
					slptimeo = 2 * hz;
				}
			}
			if (nmp->nm_bufqiods == 0) {
				mutex_exit(&nmp->nm_lock);
				goto again;
			}
		}
	}
	TAILQ_INSERT_TAIL(&nmp->nm_iodqueue, bp, b_actq);
	nmp->nm_iodqlen++;
	mutex_exit(&nmp->nm_lock);
	return 0;
}
