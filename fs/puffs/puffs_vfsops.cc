// puffs as a mountable file-system type: mounting over a server's putter
// descriptor, start, unmount, the root, statistics, sync, file handles and
// the operations thread that runs the server's own requests.

#include "fs/puffs/puffs_vnops.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/timevar.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/genfs/genfs.h"
#include "lib/libkern/libkern.h"
#include "sys/module.h"

namespace {

// Connects the kernel's mount operations to a user-level server. Mounting builds the puffs_mount,
// attaches it to the server's putter descriptor and starts one operations thread; unmounting
// undoes this in an order that keeps the memory valid until its last user has gone. Calls that
// need the server share one path: allocate a message, fill it, queue it, wait, check the error and
// release it. The thread serves two queues under pmp_sopmtx, one for the server's requests and one
// for node expiries sorted by due time, while pmp_lock covers the mount's status and the lookup of
// nodes by cookie.
inline puffs_mount *
MPTOPUFFSMP(const mount *mp)
{
	return (puffs_mount *)mp->mnt_data;
}

// The server's statistics record (the programs' layout) into the kernel's.
void
statvfs_from_wire(const uint8_t *buf, statvfs *sb)
{
	// The record is copied into a local struct first, so the buffer needs no particular alignment.
	// The assertion stops the build if the struct and the wire size drift apart.
	statvfs32 s;
	static_assert(sizeof(s) == PUFFS_STATVFS_SIZE);
	memcpy(&s, buf, sizeof(s));
	sb->f_bsize = s.f_bsize;
	sb->f_frsize = s.f_frsize;
	sb->f_iosize = s.f_iosize;
	sb->f_blocks = s.f_blocks;
	sb->f_bfree = s.f_bfree;
	sb->f_bavail = s.f_bavail;
	sb->f_bresvd = s.f_bresvd;
	sb->f_files = s.f_files;
	sb->f_ffree = s.f_ffree;
	sb->f_favail = s.f_favail;
	sb->f_fresvd = s.f_fresvd;
	sb->f_namemax = s.f_namemax;
}

// Makes a name fit to show: it forces a terminator into the last byte, then turns bytes outside
// 0x20 to 0x7e into dots, so "a", newline, "b" becomes "a.b". The length must be at least 1.
void
printable_name(char *s, size_t len)
{
	s[len - 1] = '\0';
	for (size_t i = 0; i < len - 1 && s[i] != '\0'; i++)
		if ((unsigned char)s[i] < 0x20 || (unsigned char)s[i] > 0x7e)
			s[i] = '.';
}

// Releases what mounting built, for a mount that failed as well as for a finished unmount. The
// putter must be detached and the thread gone or never started, since the locks and the structure
// vanish here. The argument copy belongs to the mount and goes with it.
void
free_mount(puffs_mount *pmp)
{
	puffs_nodehash_fini(pmp);
	mutex_destroy(&pmp->pmp_getvnode_mtx);
	puffs_mount_msgfini(pmp);
	kmem_free(pmp->pmp_args, sizeof(*pmp->pmp_args));
	kmem_free(pmp, sizeof(*pmp));
}

void
flushop(puffs_mount *pmp, const puffs_flush *pf)
{
	int rv = 0;
	vnode *vp = nullptr;
	// An unknown operation is answered with EINVAL before any node is looked up.
	switch (pf->pf_op) {
	case PUFFS_FLUSH_DIRNAMES:
	case PUFFS_FLUSH_ALLNAMES:
	case PUFFS_FLUSH_DROPPAGES:
	case PUFFS_FLUSH_WRITEPAGES:
		break;
	default:
		rv = EINVAL;
		break;
	}
	if (rv == 0) {
		// Only a node the kernel knows has anything to drop.
		mutex_enter(&pmp->pmp_lock);
		puffs_pnode *pn = puffs_cookie2pnode(pmp, pf->pf_cookie);
		vnode *cand = pn != nullptr ? pn->pn_vp : nullptr;
		// The vnode's interlock is taken before pmp_lock is dropped, so the vnode cannot be freed
		// between the lookup and vget, which expects to be entered with the interlock held.
		if (cand != nullptr)
			mutex_enter(cand->v_interlock);
		mutex_exit(&pmp->pmp_lock);
		if (cand != nullptr && vget(cand, 0) == 0)
			vp = cand;
	}
	if (vp != nullptr) {
		if (pf->pf_op == PUFFS_FLUSH_DIRNAMES)
			cache_purge1(vp, nullptr, PURGE_CHILDREN);
		else if (pf->pf_op == PUFFS_FLUSH_ALLNAMES)
			cache_purge(vp);
		// No pages are kept: dropping or writing them has nothing to do.
		vrele(vp);
	} else if (rv == 0) {
		// Reached when the cookie has no node, the node has no vnode, or vget could not get hold
		// of it.
		rv = ENOENT;
	}
	// Each path ends here, so the server gets one answer per flush request, errors included.
	puffs_msg_sendresp(pmp, &pf->pf_req, rv);
}

// Lets the node go when the thread finds it again: its release inactivates
// it once more, and that recycles it if its name has run out by then.
void
expire(puffs_mount *pmp, uint32_t cookie)
{
	mutex_enter(&pmp->pmp_lock);
	puffs_pnode *pn = puffs_cookie2pnode(pmp, cookie);
	vnode *cand = pn != nullptr ? pn->pn_vp : nullptr;
	if (cand != nullptr)
		mutex_enter(cand->v_interlock);
	mutex_exit(&pmp->pmp_lock);
	// The node may have gone since the item was queued; then there is nothing left to expire.
	if (cand == nullptr || vget(cand, 0) != 0)
		return;
	// Read again from the vnode, because pmp_lock was dropped after the lookup and only the
	// reference now held keeps the node in place.
	pn = (puffs_pnode *)cand->v_data;
	mutex_enter(&pn->pn_mtx);
	// Must be cleared before vrele: the release can lead back into puffs_expire_node, which
	// neither recycles a node nor queues a new item while this flag is set.
	pn->pn_stat &= ~PN_EXPIRE_QUEUED;
	mutex_exit(&pn->pn_mtx);
	vrele(cand);
}

// Empties both queues; call it with pmp_sopmtx held. With answer set, requests from the server are
// refused with ENXIO, except a quit item, which the unmount made itself and nobody waits on.
// Expiry items have no one waiting either and are just freed.
void
free_sopq(puffs_mount *pmp, bool answer)
{
	puffs_sopreq *q;
	while ((q = TAILQ_FIRST(&pmp->pmp_sopfastreqs)) != nullptr) {
		TAILQ_REMOVE(&pmp->pmp_sopfastreqs, q, psopr_entries);
		if (answer && q->psopr_sopreq != PUFFS_SOPREQ_QUIT)
			puffs_msg_sendresp(pmp, &q->psopr_u.preq, ENXIO);
		kmem_free(q, sizeof(*q));
	}
	while ((q = TAILQ_FIRST(&pmp->pmp_sopnodereqs)) != nullptr) {
		TAILQ_REMOVE(&pmp->pmp_sopnodereqs, q, psopr_entries);
		kmem_free(q, sizeof(*q));
	}
}

void
puffs_sop_thread(void *arg)
{
	puffs_mount *pmp = (puffs_mount *)arg;
	mount *mp = pmp->pmp_mp;
	const bool ttl = (pmp->pmp_args->pa_flags & PUFFS_KFLAG_FSTTL) != 0;
	mutex_enter(&pmp->pmp_sopmtx);
	for (;;) {
		// Server requests go first; an expiry is taken only when the queue of requests is empty
		// and the head of the sorted queue is due. If the head is not due yet, psopr still points
		// at it and serves below to work out the sleep.
		puffs_sopreq *psopr = TAILQ_FIRST(&pmp->pmp_sopfastreqs);
		if (psopr != nullptr) {
			TAILQ_REMOVE(&pmp->pmp_sopfastreqs, psopr, psopr_entries);
		} else if ((psopr = TAILQ_FIRST(&pmp->pmp_sopnodereqs)) != nullptr &&
		    puffs_ticks_passed((uint32_t)hardclock_ticks, psopr->psopr_at)) {
			TAILQ_REMOVE(&pmp->pmp_sopnodereqs, psopr, psopr_entries);
		} else if (ttl) {
			// Wake for the first expiry due, or look again in a while.
			int wait = puffs_sopreq_expire_timeout;
			if (psopr != nullptr) {
				// The signed difference stays right when the tick counter wraps. With now at 5000
				// and the head due at 5300 the thread sleeps 300 ticks, while a head due at 9000
				// leaves the limit of 1000. Zero must not be passed on, since cv_timedwait takes
				// it as no time limit.
				const int left = (int)(psopr->psopr_at - (uint32_t)hardclock_ticks);
				if (left > 0 && left < wait)
					wait = left;
			}
			(void)cv_timedwait(&pmp->pmp_sopcv, &pmp->pmp_sopmtx, wait);
			continue;
		} else {
			cv_wait(&pmp->pmp_sopcv, &pmp->pmp_sopmtx);
			continue;
		}
		const int what = psopr->psopr_sopreq;
		// Leaves the loop with pmp_sopmtx still held, as the cleanup after the loop needs it.
		if (what == PUFFS_SOPREQ_QUIT) {
			kmem_free(psopr, sizeof(*psopr));
			break;
		}
		// The handlers run without the queue lock: they can sleep, and releasing a vnode can enter
		// puffs_expire_node, which takes this same lock.
		mutex_exit(&pmp->pmp_sopmtx);
		if (what == PUFFS_SOPREQ_FLUSHOP) {
			flushop(pmp, &psopr->psopr_u.pf);
			kmem_free(psopr, sizeof(*psopr));
		} else if (what == PUFFS_SOPREQ_UMOUNT) {
			// The answer goes out before the unmount starts, because the unmount detaches the
			// putter and no reply could reach the server afterwards. If the unmount succeeds, pmp
			// is freed memory, so the thread exits without touching it; if it fails, the thread
			// goes on serving.
			puffs_msg_sendresp(pmp, &psopr->psopr_u.preq, 0);
			kmem_free(psopr, sizeof(*psopr));
			// The unmount frees the mount and sees that this thread is ours.
			if (dounmount(mp, MNT_FORCE, curlwp) == 0)
				kthread_exit(0);
		} else if (what == PUFFS_SOPREQ_EXPIRE) {
			uint32_t cookie;
			// puffs_expire_node stored only a cookie in the union, not a pointer, so a node that
			// disappears in the meantime is simply not found.
			memcpy(&cookie, &psopr->psopr_u, sizeof(cookie));
			kmem_free(psopr, sizeof(*psopr));
			expire(pmp, cookie);
		} else {
			kmem_free(psopr, sizeof(*psopr));
		}
		mutex_enter(&pmp->pmp_sopmtx);
	}
	free_sopq(pmp, true);
	// The zero count and the broadcast release an unmount waiting for this thread. It wakes only
	// once the mutex is free, and may then free the mount, so pmp is not used after the unlock.
	pmp->pmp_sopthrcount = 0;
	cv_broadcast(&pmp->pmp_sopcv);
	mutex_exit(&pmp->pmp_sopmtx);
	kthread_exit(0);
}

} // namespace

// Longest sleep of the operations thread, in clock ticks, on mounts with name expiry; at 100 ticks
// a second it is ten seconds.
int puffs_sopreq_expire_timeout = 1000;

// Called as an unused node goes inactive (locked): true when its name and
// the grace after it have run out and nothing is queued for it, so it is
// recycled; while either lies ahead, one expiry item is queued to look
// again when the later one ends.
bool
puffs_expire_node(puffs_mount *pmp, puffs_pnode *pn)
{
	// Allocated before the locks because the allocation may sleep. It is freed at the end unless
	// it went into the queue.
	puffs_sopreq *item = (puffs_sopreq *)kmem_zalloc(sizeof(*item), KM_SLEEP);
	const uint32_t now = (uint32_t)hardclock_ticks;
	bool recycle = false;
	// The queue lock is taken before the node's, and both are held over the test and the
	// insertion, so the flag and the queue change together.
	mutex_enter(&pmp->pmp_sopmtx);
	mutex_enter(&pn->pn_mtx);
	if (pn->pn_stat & PN_NOREFS) {
		// The server holds nothing: the caller has decided already.
	} else if (!puffs_ticks_passed(now, pn->pn_cn_timeout) ||
	    !puffs_ticks_passed(now, pn->pn_cn_grace)) {
		// The flag limits a node to one queued item, and without a running thread nothing would
		// ever take the item out.
		if (!(pn->pn_stat & PN_EXPIRE_QUEUED) && pmp->pmp_sopthrcount > 0) {
			// Picks the later of the two times by signed difference, which survives a wrap of the
			// counter. Timeout 500 and grace 700 give 200, so 700 is used; timeout 0xfffffff0 and
			// grace 0x10 give 32, so grace is again the later one.
			const uint32_t at = (int32_t)(pn->pn_cn_grace - pn->pn_cn_timeout) > 0 ?
			    pn->pn_cn_grace : pn->pn_cn_timeout;
			memcpy(&item->psopr_u, &pn->pn_cookie, sizeof(pn->pn_cookie));
			item->psopr_sopreq = PUFFS_SOPREQ_EXPIRE;
			item->psopr_at = at;
			// Kept in order of due time: the thread looks at the head.
			puffs_sopreq *q;
			// Stops at the first item due strictly later, so equal times keep their order of
			// arrival: with 100, 200 and 300 queued, a new 200 goes just before 300.
			TAILQ_FOREACH(q, &pmp->pmp_sopnodereqs, psopr_entries)
				if ((int32_t)(q->psopr_at - at) > 0)
					break;
			if (q != nullptr)
				TAILQ_INSERT_BEFORE(q, item, psopr_entries);
			else
				TAILQ_INSERT_TAIL(&pmp->pmp_sopnodereqs, item, psopr_entries);
			// The queue owns the item now; clearing the pointer keeps it from being freed below.
			item = nullptr;
			pn->pn_stat |= PN_EXPIRE_QUEUED;
			cv_signal(&pmp->pmp_sopcv);
		}
	} else if (!(pn->pn_stat & PN_EXPIRE_QUEUED)) {
		// Set under the node's lock in the same step as the decision, so whoever takes that lock
		// next sees that the node is on its way out.
		pn->pn_stat |= PN_DYING;
		recycle = true;
	}
	mutex_exit(&pn->pn_mtx);
	mutex_exit(&pmp->pmp_sopmtx);
	if (item != nullptr)
		kmem_free(item, sizeof(*item));
	return recycle;
}

int
puffs_vfsop_mount(mount *mp, const char *path, void *data, size_t *data_len)
{
	puffs_mntargs *args = (puffs_mntargs *)data;
	if (args == nullptr || *data_len < sizeof(puffs_mntargs))
		return EINVAL;
	// A query for the arguments returns the stored copy, with names already cleaned, and changes
	// nothing on the mount.
	if (mp->mnt_flag & MNT_GETARGS) {
		puffs_mount *pmp = MPTOPUFFSMP(mp);
		if (pmp == nullptr)
			return EIO;
		memcpy(args, pmp->pmp_args, sizeof(*args));
		*data_len = sizeof(*args);
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;

	// The mount keeps its own copy, and the check runs on that copy, so what was checked is what
	// is used later. Until the puffs_mount takes it over, each error path has to free it.
	puffs_mntargs *pa = (puffs_mntargs *)kmem_alloc(sizeof(*pa), KM_SLEEP);
	memcpy(pa, args, sizeof(*pa));
	int error = puffs_mntargs_check(pa);
	if (error) {
		kmem_free(pa, sizeof(*pa));
		return error;
	}
	printable_name(pa->pa_typename, sizeof(pa->pa_typename));
	printable_name(pa->pa_mntfromname, sizeof(pa->pa_mntfromname));
	// The type name is built in a separate buffer because pa, where it ends up, is also the source
	// it is made from.
	char shown[PUFFS_TYPELEN];
	puffs_mntargs_typename(pa, shown, sizeof(shown));
	memcpy(pa->pa_typename, shown, sizeof(shown));

	statvfs *sfs = &mp->mnt_stat;
	memset(sfs->f_mntonname, 0, sizeof(sfs->f_mntonname));
	// One byte less than the field is offered, and the field was zeroed, so the path stays
	// terminated.
	error = copyinstr(path, sfs->f_mntonname, sizeof(sfs->f_mntonname) - 1, nullptr);
	if (error) {
		kmem_free(pa, sizeof(*pa));
		return error;
	}
	memset(sfs->f_mntfromname, 0, sizeof(sfs->f_mntfromname));
	strlcpy(sfs->f_mntfromname, pa->pa_mntfromname, sizeof(sfs->f_mntfromname));
	memset(sfs->f_fstypename, 0, sizeof(sfs->f_fstypename));
	strlcpy(sfs->f_fstypename, pa->pa_typename, sizeof(sfs->f_fstypename));
	statvfs_from_wire(pa->pa_svfsbuf, sfs);
	mp->mnt_fs_bshift = DEV_BSHIFT;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_flag &= ~MNT_LOCAL;

	puffs_mount *pmp = (puffs_mount *)kmem_zalloc(sizeof(*pmp), KM_SLEEP);
	puffs_mount_msginit(pmp);
	mutex_init(&pmp->pmp_getvnode_mtx, MUTEX_DEFAULT, IPL_NONE);
	pmp->pmp_args = pa;
	pmp->pmp_msg_maxsize = pa->pa_maxmsglen;
	pmp->pmp_mp = mp;
	pmp->pmp_root_cookie = pa->pa_root_cookie;
	pmp->pmp_docompat = pa->pa_oldlayout != 0;
	puffs_nodehash_init(pmp, pa->pa_nhashbuckets);

	// Attaching hands pmp to the putter, which may call back with it, so the message state, limits
	// and node table are set up before. On failure free_mount also frees pa.
	pmp->pmp_pi = putter_attach(curproc->p_pid, pa->pa_fd, pmp, &puffs_putter);
	if (pmp->pmp_pi == nullptr) {
		free_mount(pmp);
		return ENOENT;
	}
	mp->mnt_data = pmp;
	error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, puffs_sop_thread, pmp,
	    &pmp->pmp_sopthr, "puffsop");
	// Undone in reverse order: the putter lets go of pmp before the memory is freed.
	if (error) {
		putter_detach(pmp->pmp_pi);
		mp->mnt_data = nullptr;
		free_mount(pmp);
		return error;
	}
	pmp->pmp_sopthrcount = 1;
	vfs_getnewfsid(mp);
	return 0;
}

int
puffs_vfsop_start(mount *mp, int)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	mutex_enter(&pmp->pmp_lock);
	// Only a mount still being set up starts to run; one whose server has died meanwhile keeps its
	// state.
	if (pmp->pmp_status == PUFFSTAT_MOUNTING)
		pmp->pmp_status = PUFFSTAT_RUNNING;
	mutex_exit(&pmp->pmp_lock);
	return 0;
}

namespace {

// Counts vnodes that are neither list markers nor already cleaned. The caller compares two counts
// to see whether a flush got anywhere, so the figure need not stay exact once the locks are
// dropped.
u_int
live_vnodes(mount *mp)
{
	u_int n = 0;
	mutex_enter(&mntvnode_lock);
	vnode *vp;
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes) {
		mutex_enter(vp->v_interlock);
		if (!(vp->v_iflag & (VI_MARKER | VI_CLEAN)))
			n++;
		mutex_exit(vp->v_interlock);
	}
	mutex_exit(&mntvnode_lock);
	return n;
}

// Nodes keeping their parents hold them in use: each pass frees the
// unused nodes, and with them the references to the level above, so
// passes go on while they free something.
int
flush_vnodes(mount *mp, int flags, bool keepparent)
{
	int error = vflush(mp, nullptr, flags);
	while (error == EBUSY && keepparent) {
		const u_int before = live_vnodes(mp);
		error = vflush(mp, nullptr, flags);
		// Ends the loop when a pass freed nothing: 10 vnodes before and 7 after earn another pass,
		// 7 and 7 return EBUSY.
		if (error == EBUSY && live_vnodes(mp) >= before)
			break;
	}
	return error;
}

} // namespace

int
puffs_vfsop_unmount(mount *mp, int mntflags)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	const bool force = (mntflags & MNT_FORCE) != 0;
	// Vnodes go first, while the server is still attached and the node table exists, since their
	// inactive and reclaim handlers work on both. Without force, a vnode in use ends the unmount
	// here with the mount intact.
	int error = flush_vnodes(mp, force ? FORCECLOSE : 0,
	    (pmp->pmp_args->pa_flags & PUFFS_KFLAG_KEEPPARENT) != 0);
	if (error)
		return error;

	mutex_enter(&pmp->pmp_lock);
	// A server already marked dead is not asked; the unmount goes straight to the teardown.
	if (pmp->pmp_status != PUFFSTAT_DYING) {
		pmp->pmp_unmounting = true;
		mutex_exit(&pmp->pmp_lock);
		puffs_msgpark *park;
		void *mem = nullptr;
		puffs_msgmem_alloc(sizeof(puffs_vfsmsg_unmount), &park, &mem, true);
		((puffs_vfsmsg_unmount *)mem)->pvfsr_flags = mntflags;
		puffs_msg_setinfo(park, PUFFSOP_VFS, PUFFS_VFS_UNMOUNT, 0);
		puffs_msg_enqueue(pmp, park);
		error = puffs_checkerr(pmp, puffs_msg_wait(pmp, park), "puffs_vfsop_unmount", 0);
		puffs_msgmem_release(park);
		mutex_enter(&pmp->pmp_lock);
		pmp->pmp_unmounting = false;
		cv_broadcast(&pmp->pmp_unmounting_cv);
		// The server may refuse an ordinary unmount, and the mount then stays as it was. A forced
		// one goes on whatever the answer.
		if (error && !force) {
			mutex_exit(&pmp->pmp_lock);
			return error;
		}
	}
	puffs_userdead(pmp);
	mutex_exit(&pmp->pmp_lock);
	putter_detach(pmp->pmp_pi);
	mutex_enter(&pmp->pmp_lock);
	// Others may still hold references to pmp after the detach; freeing waits until the last is
	// dropped.
	while (pmp->pmp_refcount > 0)
		cv_wait(&pmp->pmp_refcount_cv, &pmp->pmp_lock);
	mutex_exit(&pmp->pmp_lock);

	mutex_enter(&pmp->pmp_sopmtx);
	// The thread cannot wait for its own end, so it only clears the count here and exits after
	// dounmount returns.
	if (curlwp == pmp->pmp_sopthr) {
		// The server asked for this unmount: the thread ends on return.
		pmp->pmp_sopthrcount = 0;
	} else if (pmp->pmp_sopthrcount > 0) {
		puffs_sopreq *q = (puffs_sopreq *)kmem_zalloc(sizeof(*q), KM_SLEEP);
		q->psopr_sopreq = PUFFS_SOPREQ_QUIT;
		// Put at the head so that the thread quits before starting on older requests; it empties
		// the queues itself on the way out.
		TAILQ_INSERT_HEAD(&pmp->pmp_sopfastreqs, q, psopr_entries);
		cv_signal(&pmp->pmp_sopcv);
		while (pmp->pmp_sopthrcount > 0)
			cv_wait(&pmp->pmp_sopcv, &pmp->pmp_sopmtx);
	}
	// Has work to do mainly when the thread itself is unmounting, as its cleanup after the loop is
	// then not run. No answers are sent, because the putter is already detached.
	free_sopq(pmp, false);
	mutex_exit(&pmp->pmp_sopmtx);
	mp->mnt_data = nullptr;
	free_mount(pmp);
	return 0;
}

int
puffs_vfsop_root(mount *mp, vnode **vpp)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	const puffs_mntargs *pa = pmp->pmp_args;
	// The root's cookie, type, size and device number came with the mount arguments, so no message
	// is sent from here to find it.
	return puffs_cookie2vnode(mp, pmp->pmp_root_cookie, pa->pa_root_vtype,
	    (uint32_t)pa->pa_root_vsize, (dev_t)pa->pa_root_rdev, vpp);
}

int
puffs_vfsop_statvfs(mount *mp, statvfs *sbp)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	mutex_enter(&pmp->pmp_lock);
	const int status = pmp->pmp_status;
	mutex_exit(&pmp->pmp_lock);
	// Before the start there is no point in queueing a message and waiting; the caller gets an
	// error at once.
	if (status == PUFFSTAT_MOUNTING)
		return EINPROGRESS;
	puffs_msgpark *park;
	void *mem = nullptr;
	puffs_msgmem_alloc(sizeof(puffs_vfsmsg_statvfs), &park, &mem, true);
	puffs_msg_setinfo(park, PUFFSOP_VFS, PUFFS_VFS_STATVFS, 0);
	puffs_msg_enqueue(pmp, park);
	int error = puffs_checkerr(pmp, puffs_msg_wait(pmp, park), "puffs_vfsop_statvfs", 0);
	if (error == 0) {
		statvfs_from_wire(((puffs_vfsmsg_statvfs *)park->park_preq)->pvfsr_sb, sbp);
		// The server's own I/O size is overridden with the device block size.
		sbp->f_iosize = DEV_BSIZE;
	}
	puffs_msgmem_release(park);
	copy_statvfs_info(sbp, mp);
	return error;
}

int
puffs_vfsop_sync(mount *mp, int waitfor, kauth_cred_t cred)
{
	// Nothing is cached in pages: only the server has anything to write.
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	puffs_msgpark *park;
	void *mem = nullptr;
	puffs_msgmem_alloc(sizeof(puffs_vfsmsg_sync), &park, &mem, true);
	puffs_vfsmsg_sync *m = (puffs_vfsmsg_sync *)mem;
	puffs_credcvt(&m->pvfsr_cred, cred);
	m->pvfsr_waitfor = waitfor;
	puffs_msg_setinfo(park, PUFFSOP_VFS, PUFFS_VFS_SYNC, 0);
	puffs_msg_enqueue(pmp, park);
	int error = puffs_checkerr(pmp, puffs_msg_wait(pmp, park), "puffs_vfsop_sync", 0);
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vfsop_vptofh(vnode *vp, void *fhp, size_t *fh_size)
{
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	const puffs_mntargs *pa = pmp->pmp_args;
	if (pa->pa_fhsize == 0)
		return EOPNOTSUPP;
	const bool raw = (pa->pa_fhflags & PUFFS_FHFLAG_RAWFID) != 0;
	const bool var = (pa->pa_fhflags & PUFFS_FHFLAG_VARSIZE) != 0;
	const size_t hdr = offsetof(fid, fid_data);
	// Bytes of the caller's buffer left for the server's part of the handle. Unless handles are
	// raw, the fid header comes off first, and a buffer smaller than the header counts as no room
	// rather than wrapping below zero.
	const size_t room = raw ? *fh_size : (*fh_size > hdr ? *fh_size - hdr : 0);
	// With fixed-size handles the needed size is known already, so a short buffer is refused
	// without asking the server.
	if (!var && !raw && room < pa->pa_fhsize) {
		*fh_size = pa->pa_fhsize + hdr;
		return E2BIG;
	}
	const size_t ask = MIN(room, (size_t)FHANDLE_SIZE_MAX);
	puffs_msgpark *park;
	void *mem = nullptr;
	puffs_msgmem_alloc(sizeof(puffs_vfsmsg_nodetofh) + ask, &park, &mem, true);
	puffs_vfsmsg_nodetofh *m = (puffs_vfsmsg_nodetofh *)mem;
	m->pvfsr_fhcookie = ((puffs_pnode *)vp->v_data)->pn_cookie;
	m->pvfsr_dsize = (uint32_t)ask;
	puffs_msg_setinfo(park, PUFFSOP_VFS, PUFFS_VFS_VPTOFH, 0);
	puffs_msg_enqueue(pmp, park);
	int error = puffs_checkerr(pmp, puffs_msg_wait(pmp, park), "puffs_vfsop_vptofh", 0);
	m = (puffs_vfsmsg_nodetofh *)park->park_preq;
	const size_t dsize = m->pvfsr_dsize;
	// Total size of the finished handle. For 12 bytes from the server and a 4-byte header, a raw
	// handle needs 12 and a variable one 16; a fixed one takes pa_fhsize plus 4, whatever length
	// the server reports.
	const size_t need = raw ? dsize : (var ? dsize : pa->pa_fhsize) + hdr;
	if (error == E2BIG) {
		*fh_size = need;
	} else if (error == 0) {
		// A length above what was asked for would make the copy below run past the message, so it
		// is reported to the server and becomes EPROTO for the caller.
		if (need > FHANDLE_SIZE_MAX || dsize > ask) {
			puffs_senderr(pmp, PUFFS_ERR_VPTOFH, E2BIG, "file handle too big", 0);
			error = EPROTO;
		} else if (need > *fh_size) {
			*fh_size = need;
			// The needed size goes back with E2BIG, so the caller can come again with a larger
			// buffer.
			error = E2BIG;
		} else {
			*fh_size = need;
			if (fhp != nullptr) {
				if (raw) {
					memcpy(fhp, m->pvfsr_data, dsize);
				} else {
					fid *f = (fid *)fhp;
					f->fid_len = (uint16_t)need;
					f->fid_reserved = 0;
					// For a fixed handle this copies pa_fhsize bytes, which the earlier checks on
					// room and need keep within the space asked for.
					memcpy(f->fid_data, m->pvfsr_data, need - hdr);
				}
			}
		}
	}
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vfsop_fhtovp(mount *mp, void *fhp, vnode **vpp)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	const puffs_mntargs *pa = pmp->pmp_args;
	if (pa->pa_fhsize == 0)
		return EOPNOTSUPP;
	const bool raw = (pa->pa_fhflags & PUFFS_FHFLAG_RAWFID) != 0;
	const fid *f = (const fid *)fhp;
	const size_t hdr = offsetof(fid, fid_data);
	size_t dlen = raw ? f->fid_len : (f->fid_len == 0 ? 0 : f->fid_len - hdr);
	// Comes before any use of dlen, because a length below the header makes the subtraction above
	// wrap to a huge value. A length of 0 is let through as an empty handle.
	if (!raw && f->fid_len != 0 && f->fid_len < hdr)
		return EINVAL;
	// Variable handles may be shorter than pa_fhsize, fixed ones must match it: with 16 bytes and
	// a 4-byte header, fid_len 20 passes and 19 fails.
	if (pa->pa_fhflags & PUFFS_FHFLAG_VARSIZE) {
		if (dlen > pa->pa_fhsize)
			return EINVAL;
	} else if (dlen != pa->pa_fhsize) {
		return EINVAL;
	}
	puffs_msgpark *park;
	void *mem = nullptr;
	puffs_msgmem_alloc(sizeof(puffs_vfsmsg_fhtonode) + dlen, &park, &mem, true);
	puffs_vfsmsg_fhtonode *m = (puffs_vfsmsg_fhtonode *)mem;
	m->pvfsr_dsize = (uint32_t)dlen;
	// A raw handle is sent from its first byte, the length field included; otherwise only the
	// bytes after the header go.
	memcpy(m->pvfsr_data, raw ? (const void *)f : (const void *)f->fid_data, dlen);
	puffs_msg_setinfo(park, PUFFSOP_VFS, PUFFS_VFS_FHTOVP, 0);
	puffs_msg_enqueue(pmp, park);
	int error = puffs_checkerr(pmp, puffs_msg_wait(pmp, park), "puffs_vfsop_fhtovp", 0);
	if (error == 0) {
		m = (puffs_vfsmsg_fhtonode *)park->park_preq;
		error = puffs_cookie2vnode(mp, m->pvfsr_fhcookie, m->pvfsr_fhvtype,
		    m->pvfsr_fhsize, (dev_t)m->pvfsr_fhrdev, vpp);
	}
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vfsop_extattrctl(mount *mp, int cmd, vnode *vp, int ns, const char *name)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	// The cookie means something only to this mount's server, so a vnode of another mount is
	// refused.
	if (vp != nullptr && vp->v_mount != mp)
		return EXDEV;
	puffs_msgpark *park;
	void *mem = nullptr;
	puffs_msgmem_alloc(sizeof(puffs_vfsmsg_extattrctl), &park, &mem, true);
	puffs_vfsmsg_extattrctl *m = (puffs_vfsmsg_extattrctl *)mem;
	m->pvfsr_cmd = cmd;
	m->pvfsr_attrnamespace = ns;
	if (name != nullptr) {
		// Tells the server that a name was passed with the command.
		m->pvfsr_flags = 1;
		strlcpy(m->pvfsr_attrname, name, sizeof(m->pvfsr_attrname));
	}
	const uint32_t cookie = vp != nullptr ? ((puffs_pnode *)vp->v_data)->pn_cookie : 0;
	puffs_msg_setinfo(park, PUFFSOP_VFS, PUFFS_VFS_EXTATTRCTL, cookie);
	puffs_msg_enqueue(pmp, park);
	// The message already carries the cookie, so the vnode's lock is dropped before the wait and
	// is not held for as long as the server takes.
	if (vp != nullptr)
		VOP_UNLOCK(vp);
	int error = puffs_checkerr(pmp, puffs_msg_wait(pmp, park), "puffs_vfsop_extattrctl",
	    cookie);
	puffs_msgmem_release(park);
	return error;
}

namespace {

// These stubs give the table below a function to call for operations puffs does not offer, so
// callers get a plain error.
int puffs_vfsop_snapshot(mount *, vnode *, void *) { return EOPNOTSUPP; }
int puffs_eopnotsupp_quotactl(mount *, void *) { return EOPNOTSUPP; }
int puffs_eopnotsupp_vget(mount *, ino_t, vnode **) { return EOPNOTSUPP; }
int puffs_eopnotsupp_suspendctl(mount *, int) { return EOPNOTSUPP; }
int puffs_eopnotsupp_fsync(vnode *, int) { return EOPNOTSUPP; }
// The pools belong to the file-system type and not to a single mount, so they are made once at its
// start and freed at its end.
void puffs_vfsop_init(void) { puffs_pools_init(); }
void puffs_vfsop_done(void) { puffs_pools_fini(); }

} // namespace

struct vfsops puffs_vfsops = {
	.vfs_name = "puffs",
	.vfs_min_mount_data = sizeof(struct puffs_mntargs),
	.vfs_mount = puffs_vfsop_mount,
	.vfs_start = puffs_vfsop_start,
	.vfs_unmount = puffs_vfsop_unmount,
	.vfs_root = puffs_vfsop_root,
	.vfs_quotactl = puffs_eopnotsupp_quotactl,
	.vfs_statvfs = puffs_vfsop_statvfs,
	.vfs_sync = puffs_vfsop_sync,
	.vfs_vget = puffs_eopnotsupp_vget,
	.vfs_fhtovp = puffs_vfsop_fhtovp,
	.vfs_vptofh = puffs_vfsop_vptofh,
	.vfs_init = puffs_vfsop_init,
	.vfs_reinit = nullptr,
	.vfs_done = puffs_vfsop_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = puffs_vfsop_snapshot,
	.vfs_extattrctl = puffs_vfsop_extattrctl,
	.vfs_suspendctl = puffs_eopnotsupp_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = puffs_eopnotsupp_fsync,
	.vfs_opv_descs = puffs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS(puffs, "puffs", puffs_vfsops, "putter");

// The putter code comes with the file system that uses it; its module
// answers only its start, so it is never unloaded.
static int
putter_builtin_modcmd(int cmd, void *)
{
	return cmd == MODULE_CMD_INIT ? 0 : ENOTTY;
}
BUILTIN_MODULE(putter, MODULE_CLASS_DRIVER, "putter", putter_builtin_modcmd, nullptr, nullptr,
    nullptr);
