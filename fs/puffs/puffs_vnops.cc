// puffs vnode operations: every kernel operation becomes one request to the
// server (several for large transfers), waited for and checked. Regular
// files keep their data in the page cache unless the mount says not to;
// pages move to and from the server through the strategy routine.

#include "fs/puffs/puffs_vnops.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lockf.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/buf.h"
#include "sys/vnode.h"
#include "sys/poll.h"
#include "sys/lwp.h"
#include "sys/timevar.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "lib/libkern/libkern.h"
#include "sys/pool.h"

// Turns vnode operations into messages for the server and folds the answers back into kernel
// state. Operations enter through one vector; its entries run directly or pass a dispatcher that
// answers for what the server lacks and otherwise calls the same slot of a second vector, whose
// routines build the messages. A sender allocates a parked request, fills it, sets operation and
// cookie, queues it, waits, checks the result and releases the park. Vnodes are found or made by
// cookie. The pnode behind a vnode holds the shared state: size and pending times are worked on
// under pn_sizemtx, the parent link under pn_mtx.
vop_t *puffs_vnodeop_p;
// Nothing here assigns this pointer or the one above; both are passed by address in the opv
// descriptors at the end. puffs_vnop_checkop indexes this vector by vdesc_offset, so it must be
// set up before the first dispatched operation.
vop_t *puffs_msgop_p;

bool
puffs_implements(const puffs_mount *pmp, int code)
{
	// An every-operation mount answers true before the range test, even for a code outside the
	// mask. Otherwise the bounds are tested before the mask is indexed, so a negative or too large
	// code reads as not implemented.
	const puffs_mntargs *pa = pmp->pmp_args;
	if (pa->pa_flags & PUFFS_KFLAG_EVERYOP)
		return true;
	return code >= 0 && code < PUFFS_VN_MAX && pa->pa_vnopmask[code] != 0;
}

void
puffs_credcvt(puffs_wirecred *pc, kauth_cred_t cred)
{
	memset(pc, 0, sizeof(*pc));
	// NOCRED and FSCRED are marker values and not real credentials, so they are named by type and
	// must not reach the kauth accessors below.
	if (cred == NOCRED || cred == FSCRED) {
		pc->pkcr_type = PUFFCRED_TYPE_INTERNAL;
		pc->pkcr_internal = cred == NOCRED ? PUFFCRED_CRED_NOCRED : PUFFCRED_CRED_FSCRED;
		return;
	}
	pc->pkcr_type = PUFFCRED_TYPE_UUC;
	// The credential is laid out as 32-bit words: user in word 1, group in word 2, group count in
	// word 3, the groups from word 4. Sixteen groups at most fill words 4 to 19, exactly the
	// array's end; a credential with 20 groups is sent with n = 16 and its last four are dropped.
	uint32_t w[20] = {};
	w[1] = kauth_cred_geteuid(cred);
	w[2] = kauth_cred_getegid(cred);
	u_int n = MIN(kauth_cred_ngroups(cred), 16u);
	w[3] = n;
	for (u_int i = 0; i < n; i++)
		w[4 + i] = kauth_cred_group(cred, i);
	memcpy(pc->pkcr_uuc, w, sizeof(pc->pkcr_uuc));
}

// With a full path the name carries the rest of the path from this
// component on; the length is still the component's.
void
puffs_makecn(puffs_wirecn *wcn, puffs_wirecred *wcred, const componentname *cnp,
    bool fullpath)
{
	wcn->wcn_nameiop = (uint32_t)cnp->cn_nameiop;
	wcn->wcn_flags = (uint32_t)cnp->cn_flags;
	const size_t n = MIN(cnp->cn_namelen, (size_t)PUFFS_NAMELEN - 1);
	// MAX keeps at least the component itself, and both lengths stop at PUFFS_NAMELEN - 1, which
	// leaves room for the terminator. For the name pointer at "usr/lib" with cn_namelen 3, a
	// full-path mount copies 7 characters while wcn_namelen stays 3.
	const size_t copy = fullpath ? MAX(n, strnlen(cnp->cn_nameptr, PUFFS_NAMELEN - 1)) : n;
	memcpy(wcn->wcn_name, cnp->cn_nameptr, copy);
	wcn->wcn_name[copy] = '\0';
	wcn->wcn_namelen = (uint32_t)n;
	wcn->wcn_consume = 0;
	puffs_credcvt(wcred, cnp->cn_cred);
}

namespace {

inline puffs_mount *
MPTOPUFFSMP(const mount *mp)
{
	return (puffs_mount *)mp->mnt_data;
}

inline puffs_pnode *
VPTOPP(const vnode *vp)
{
	return (puffs_pnode *)vp->v_data;
}

inline uint32_t
VPTOCOOKIE(const vnode *vp)
{
	return VPTOPP(vp)->pn_cookie;
}

inline bool
fullpath(const puffs_mount *pmp)
{
	return (pmp->pmp_args->pa_flags & PUFFS_KFLAG_FULLPATH) != 0;
}

inline bool
keepparent(const puffs_mount *pmp)
{
	return (pmp->pmp_args->pa_flags & PUFFS_KFLAG_KEEPPARENT) != 0;
}

// The node now lives in dvp: it keeps a reference to it. The old
// parent's reference goes through the deferred release, since a release
// may inactivate it while its child is locked.
void
set_parent(vnode *vp, vnode *dvp)
{
	puffs_pnode *pn = VPTOPP(vp);
	// The root's ".." leaves the mount; a parent for it would be a loop.
	if (vp == dvp || (vp->v_vflag & VV_ROOT))
		return;
	// pn_mtx covers the swap, so two callers cannot both take the same old parent and release it
	// twice. The new reference is taken before the pointer is stored, and the old one is dropped
	// only after the mutex is left.
	mutex_enter(&pn->pn_mtx);
	vnode *old = pn->pn_parent;
	if (old == dvp) {
		mutex_exit(&pn->pn_mtx);
		return;
	}
	vref(dvp);
	pn->pn_parent = dvp;
	mutex_exit(&pn->pn_mtx);
	if (old != nullptr)
		vrele_async(old);
}

// The reply bits name nodes the server is done with.
void
apply_setbacks(puffs_mount *pmp, const puffs_req *preq, vnode *vp1, vnode *vp2)
{
	// Bits for N1 apply to vp1 and bits for N2 to vp2, so callers must pass the vnodes in the
	// order of the request's nodes. A null vnode, or one already stripped of its pnode, is
	// skipped. The marks are acted on later, in puffs_vnop_inactive.
	const uint32_t sb = preq->preq_setbacks;
	vnode *vps[2] = {vp1, vp2};
	const uint32_t inact[2] = {PUFFS_SETBACK_INACT_N1, PUFFS_SETBACK_INACT_N2};
	const uint32_t noref[2] = {PUFFS_SETBACK_NOREF_N1, PUFFS_SETBACK_NOREF_N2};
	(void)pmp;
	for (int i = 0; i < 2; i++) {
		if (vps[i] == nullptr || vps[i]->v_data == nullptr)
			continue;
		puffs_pnode *pn = VPTOPP(vps[i]);
		mutex_enter(&pn->pn_mtx);
		if (sb & inact[i])
			pn->pn_stat |= PN_DOINACT;
		if (sb & noref[i])
			pn->pn_stat |= PN_NOREFS;
		mutex_exit(&pn->pn_mtx);
	}
}

int
wait2(puffs_mount *pmp, puffs_msgpark *park, vnode *vp1, vnode *vp2)
{
	// After ENXIO or EINTR the reply's setback bits are not looked at; after any other result,
	// server errors included, they are applied. The value returned is still raw and has to go
	// through check before a caller sees it.
	int rv = puffs_msg_wait(pmp, park);
	if (rv != ENXIO && rv != EINTR)
		apply_setbacks(pmp, park->park_preq, vp1, vp2);
	return rv;
}

int
check(puffs_mount *pmp, int rv, const char *routine, uint32_t cookie)
{
	return puffs_checkerr(pmp, rv, routine, cookie);
}

template <typename T>
T *
msg_alloc(size_t extra, puffs_msgpark **park)
{
	// The T returned is the request. After a wait, callers fetch the reply from park->park_preq
	// again instead of trusting this pointer. The caller owns the park and must give it back with
	// puffs_msgmem_release on every path.
	void *mem = nullptr;
	puffs_msgmem_alloc(sizeof(T) + extra, park, &mem, true);
	return (T *)mem;
}

int
vnode_get_existing(puffs_mount *pmp, uint32_t cookie, vnode **vpp)
{
	for (;;) {
		// The vnode's interlock is taken before pmp_lock is dropped, so the vnode cannot go away
		// between the cookie lookup and vget. vget consumes the interlock, which is why no path
		// here releases it. On success the vnode comes back referenced and exclusively locked.
		mutex_enter(&pmp->pmp_lock);
		puffs_pnode *pn = puffs_cookie2pnode(pmp, cookie);
		if (pn == nullptr || pn->pn_vp == nullptr) {
			mutex_exit(&pmp->pmp_lock);
			return PUFFS_NOSUCHCOOKIE;
		}
		vnode *vp = pn->pn_vp;
		mutex_enter(vp->v_interlock);
		mutex_exit(&pmp->pmp_lock);
		int error = vget(vp, LK_EXCLUSIVE);
		if (error == ENOENT)
			continue;	// being torn down: look again
		if (error == 0)
			*vpp = vp;
		return error;
	}
}

} // namespace

// The server places the data: no blocks to allocate, the end of the file
// is its size.
void
puffs_gop_size(vnode *, off_t size, off_t *eobp, int)
{
	*eobp = size;
}

int
puffs_gop_alloc(vnode *, off_t, off_t, int, kauth_cred_t)
{
	return 0;
}

// Stores through a mapping change the file's times.
void
puffs_gop_markupdate(vnode *vp, int flags)
{
	int upd = 0;
	if (flags & GOP_UPDATE_ACCESSED)
		upd |= PN_UPD_ATIME;
	if (flags & GOP_UPDATE_MODIFIED)
		upd |= PN_UPD_MTIME | PN_UPD_CTIME;
	puffs_updatenode(VPTOPP(vp), upd, 0);
}

// The genfs hooks of every puffs vnode: the generic page code asks these for size rounding,
// allocation, writing and time marks. Writing stays generic and ends in puffs_vnop_strategy.
const genfsops puffs_genfsops = {
	.gop_size = puffs_gop_size,
	.gop_alloc = puffs_gop_alloc,
	.gop_write = genfs_gop_write,
	.gop_markupdate = puffs_gop_markupdate,
};

bool
pagecached(const vnode *vp)
{
	// False for anything but a regular file, whatever the mount flags say. Read, write and
	// truncation all choose their path by this test, so they must keep agreeing or data in pages
	// and data at the server would diverge.
	return vp->v_type == VREG &&
	    !(MPTOPUFFSMP(vp->v_mount)->pmp_args->pa_flags & PUFFS_KFLAG_NOPAGECACHE);
}

// Cached pages past a new end go with the size.
void
set_size(vnode *vp, off_t size)
{
	// Regular files go through UVM, which also discards pages beyond a smaller size. Other types
	// just record the number, with both sizes kept equal.
	if (vp->v_type == VREG)
		uvm_vnp_setsize(vp, size);
	else
		vp->v_size = vp->v_writesize = size;
}

// A fresh vnode for a cookie the kernel does not know; locked. The caller
// holds pmp_getvnode_mtx so that one cookie never gets two vnodes.
int
puffs_getvnode(mount *mp, uint32_t cookie, int type, uint64_t size, dev_t rdev,
    vnode **vpp)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	// The type arrives from the server as a plain integer, so it is range-checked before it is
	// used to pick a vector or cast to vtype. A bad value is reported to the server and the caller
	// gets EPROTO.
	if (type <= VNON || type >= VBAD) {
		puffs_senderr(pmp, PUFFS_ERR_MAKENODE, EINVAL, "bad node type", cookie);
		return EPROTO;
	}
	if (size == ~(uint64_t)0) {
		puffs_senderr(pmp, PUFFS_ERR_MAKENODE, EINVAL, "VSIZENOTSET is not a valid size",
		    cookie);
		return EPROTO;
	}
	// The vector is fixed when the vnode is made: fifos and devices need their own, the rest share
	// the one defined here.
	vop_t *ops = type == VFIFO ? puffs_fifoop_p :
	    type == VBLK || type == VCHR ? puffs_specop_p : puffs_vnodeop_p;
	vnode *vp;
	int error = getnewvnode(VT_PUFFS, mp, ops, nullptr, &vp);
	if (error)
		return error;
	// Locked before the pnode and type are filled in, so nobody who takes the vnode lock sees it
	// half built. It is returned still locked.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Checked above: the server's word is a node type.
	vp->v_type = (enum vtype)type;
	if (type == VBLK || type == VCHR)
		spec_node_init(vp, rdev);
	puffs_pnode *pn = puffs_pnode_make(pmp, cookie, size);
	pn->pn_vp = vp;
	vp->v_data = pn;
	genfs_node_init(vp, &puffs_genfsops);
	// Only regular files take the server's size.
	set_size(vp, type == VREG ? (off_t)size : 0);
	// The root is recognised by its cookie alone. pmp_root is a plain pointer without a reference
	// of its own, and puffs_vnop_reclaim clears it.
	if (cookie == pmp->pmp_root_cookie) {
		vp->v_vflag |= VV_ROOT;
		pmp->pmp_root = vp;
	}
	*vpp = vp;
	return 0;
}

// The vnode of a cookie, made from (type, size, device) if unknown; locked.
int
puffs_cookie2vnode(mount *mp, uint32_t cookie, int type, uint64_t size, dev_t rdev,
    vnode **vpp)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	// The first look is made without pmp_getvnode_mtx, the common case. On a miss the look is
	// repeated under the mutex, since another thread may have made the vnode meanwhile; only then
	// is one created. Errors other than the missing cookie are returned as they are.
	int error = vnode_get_existing(pmp, cookie, vpp);
	if (error != PUFFS_NOSUCHCOOKIE)
		return error;
	mutex_enter(&pmp->pmp_getvnode_mtx);
	error = vnode_get_existing(pmp, cookie, vpp);
	if (error == PUFFS_NOSUCHCOOKIE)
		error = puffs_getvnode(mp, cookie, type, size, rdev, vpp);
	mutex_exit(&pmp->pmp_getvnode_mtx);
	return error;
}

// A node a creating operation made: its cookie must be new.
static int
puffs_newnode(mount *mp, vnode *dvp, vnode **vpp, uint32_t cookie, int type, dev_t rdev)
{
	puffs_mount *pmp = MPTOPUFFSMP(mp);
	// A new node cannot be its own directory. This is tested before the cookie is claimed, so
	// make_node can tell the case apart and has nothing to undo.
	if (cookie == VPTOCOOKIE(dvp)) {
		puffs_senderr(pmp, PUFFS_ERR_MAKENODE, EINVAL, "cookie exists", cookie);
		return EPROTO;
	}
	mutex_enter(&pmp->pmp_getvnode_mtx);
	// The claim reserves the cookie before the vnode exists and fails if it is already in use. If
	// making the vnode then fails, the claim is dropped so that the server can use the cookie
	// again. The new node starts at size 0.
	int error = puffs_newcookie_claim(pmp, cookie);
	if (error == 0) {
		error = puffs_getvnode(mp, cookie, type, 0, rdev, vpp);
		if (error)
			puffs_newcookie_drop(pmp, cookie);
	}
	mutex_exit(&pmp->pmp_getvnode_mtx);
	return error;
}

// The server made a node the kernel could not take: it must forget it.
// A cookie the kernel already has a node for is not the server's to
// forget: only the name it made is undone.
static void
abort_newnode(puffs_mount *pmp, vnode *dvp, componentname *cnp, uint32_t cookie, bool dir)
{
	// Whether the kernel knows the cookie is sampled before any message goes out; this decides
	// below if a RECLAIM follows. The name is undone first and waited for, and only then is the
	// node itself given up.
	mutex_enter(&pmp->pmp_lock);
	const bool known = cookie == pmp->pmp_root_cookie ||
	    puffs_cookie2pnode(pmp, cookie) != nullptr;
	mutex_exit(&pmp->pmp_lock);
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_remove>(0, &park);
	if (m == nullptr)
		return;
	puffs_makecn(&m->pvnr_cn, &m->pvnr_cn_cred, cnp, fullpath(pmp));
	m->pvnr_cookie_targ = cookie;
	puffs_msg_setinfo(park, PUFFSOP_VN, dir ? PUFFS_VN_RMDIR : PUFFS_VN_REMOVE, VPTOCOOKIE(dvp));
	puffs_msg_enqueue(pmp, park);
	(void)puffs_msg_wait(pmp, park);
	puffs_msgmem_release(park);
	if (!known && puffs_implements(pmp, PUFFS_VN_RECLAIM)) {
		auto *r = msg_alloc<puffs_vnmsg_reclaim>(0, &park);
		if (r == nullptr)
			return;
		// The one lookup accounted for here is the creating reply, the same count make_node gives
		// a node that succeeds.
		r->pvnr_nlookup = 1;
		puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_RECLAIM, cookie);
		puffs_msg_setfaf(park);
		puffs_msg_enqueue(pmp, park);
		puffs_msgmem_release(park);
	}
}

// Time-to-live mounts: the server says how long attributes and names hold.
static bool
fsttl(const puffs_mount *pmp)
{
	return (pmp->pmp_args->pa_flags & PUFFS_KFLAG_FSTTL) != 0;
}

// Bounded so that a deadline stays ahead of the tick counter.
static uint32_t
ttl_ticks(const puffs_wirets *ts)
{
	// A time-to-live that is positive but converts to 0 ticks becomes 1, because apply_ttl treats
	// 0 as no time-to-live at all.
	const uint64_t t = puffs_ttl_ticks(ts->tv_sec, ts->tv_nsec, hz);
	if (t == 0 && ts->tv_sec >= 0 && ts->tv_nsec > 0)
		return 1;
	return (uint32_t)MIN(t, (uint64_t)0x3fffffff);
}

static bool
tick_passed(uint32_t deadline)
{
	return puffs_ticks_passed((uint32_t)hardclock_ticks, deadline);
}

// Applies a reply's time-to-live values: the name holds until now + the
// name TTL, the server's attributes until now + the attribute TTL.
static void
apply_ttl(puffs_mount *pmp, puffs_pnode *pn, const puffs_wirevattr *wva,
    const puffs_wirets *va_ttl, const puffs_wirets *cn_ttl)
{
	if (!fsttl(pmp))
		return;
	// One reading of the clock serves both deadlines. A name TTL of 0 leaves the old name deadline
	// standing, and callers that carry no name, such as getattr, pass null for it.
	const uint32_t now = (uint32_t)hardclock_ticks;
	if (cn_ttl != nullptr) {
		const uint32_t t = ttl_ticks(cn_ttl);
		if (t != 0) {
			pn->pn_cn_timeout = now + t;
			// Grace never ends before the name does. The signed difference copes with the tick
			// counter wrapping: grace 0xfffffff0 against a timeout of 0x10 gives -32, so grace
			// counts as earlier and is moved up.
			if ((int32_t)(pn->pn_cn_grace - pn->pn_cn_timeout) < 0)
				pn->pn_cn_grace = pn->pn_cn_timeout;
		}
	}
	const uint32_t t = ttl_ticks(va_ttl);
	if (t != 0 && wva != nullptr) {
		// The attribute buffer is allocated at the first use and then reused; drop_vacache clears
		// the valid flag and keeps the memory. pn_vavalid is set last, after the contents and the
		// deadline.
		if (pn->pn_vacache == nullptr)
			pn->pn_vacache = (struct vattr *)pool_get(&puffs_vapool, PR_WAITOK);
		puffs_vattr_from_wire(wva, pn->pn_vacache);
		pn->pn_va_timeout = now + t;
		pn->pn_vavalid = true;
	}
}

static void
drop_vacache(puffs_pnode *pn)
{
	pn->pn_vavalid = false;
}

// A positive name-cache entry past its time-to-live: the node found is
// kept, locked with its size mutex held, while the server is asked again.
static void
reval_release(vnode *reval)
{
	if (reval == nullptr)
		return;
	// Undoes what lookup set up for a revalidated node, in reverse: first the size mutex, then the
	// lock and the reference. Null is accepted so that lookup's error paths can call it
	// unconditionally.
	mutex_exit(&VPTOPP(reval)->pn_sizemtx);
	vput(reval);
}

int
puffs_vnop_lookup(void *v)
{
	auto *ap = (vop_lookup_args *)v;
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	puffs_mount *pmp = MPTOPUFFSMP(dvp->v_mount);
	const bool lastcn = (cnp->cn_flags & ISLASTCN) != 0;
	const bool nocache = (pmp->pmp_args->pa_flags & PUFFS_KFLAG_NONAMECACHE) != 0;
	const bool dotdot = (cnp->cn_flags & ISDOTDOT) != 0;
	*ap->a_vpp = nullptr;

	// Refused before the cache or the server is asked, since the last component of a delete or
	// rename on a read-only mount cannot succeed.
	if (lastcn && (dvp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME))
		return EROFS;
	if (dotdot && keepparent(pmp)) {
		puffs_pnode *dpn = VPTOPP(dvp);
		// The reference is taken under pn_mtx, so set_parent or reclaim cannot release the parent
		// between reading the pointer and using it.
		mutex_enter(&dpn->pn_mtx);
		vnode *pvp = dpn->pn_parent;
		if (pvp != nullptr)
			vref(pvp);
		mutex_exit(&dpn->pn_mtx);
		// A directory met without a lookup (the root, a file handle's)
		// has no parent kept: the server is asked.
		if (pvp != nullptr) {
			// Locks are taken parent before child, so the directory is let go before its parent is
			// locked and then taken back. It is relocked even when locking the parent failed,
			// because the caller expects dvp locked on return.
			VOP_UNLOCK(dvp);
			int error = vn_lock(pvp, LK_EXCLUSIVE);
			vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
			if (error) {
				vrele(pvp);
				return error;
			}
			*ap->a_vpp = pvp;
			return 0;
		}
	}
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		// "." cannot be renamed. For other operations the directory itself is the answer, with one
		// more reference and no second lock, as it is already held.
		if (lastcn && cnp->cn_nameiop == RENAME)
			return EISDIR;
		vref(dvp);
		*ap->a_vpp = dvp;
		return 0;
	}
	vnode *reval = nullptr;
	if (!nocache) {
		// A result of -1 means the cache has no answer; 0 is a hit and a positive value an error,
		// and both of these are returned as they stand unless the time-to-live rules below turn
		// them into a miss.
		int cerr = cache_lookup(dvp, ap->a_vpp, cnp);
		if (cerr == 0 && fsttl(pmp) && tick_passed(VPTOPP(*ap->a_vpp)->pn_cn_timeout)) {
			// The name outlived its time-to-live: ask the server again.
			vnode *old = *ap->a_vpp;
			*ap->a_vpp = nullptr;
			cache_purge1(dvp, cnp, 0);
			// If the entry named the directory itself, only the reference is dropped, since its
			// lock belongs to the caller. Any other node stays locked with its size mutex held
			// until the server's answer is known.
			if (old == dvp) {
				vrele(old);
			} else {
				reval = old;
				mutex_enter(&VPTOPP(reval)->pn_sizemtx);
			}
			cerr = -1;
		} else if (cerr == ENOENT && fsttl(pmp)) {
			// On a time-to-live mount a cached "does not exist" is not believed and the server is
			// asked. Such entries are not added below either.
			cerr = -1;
		}
		if (cerr >= 0)
			return cerr;
	}

	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_lookup>(0, &park);
	if (m == nullptr) {
		reval_release(reval);
		return ENOMEM;
	}
	puffs_makecn(&m->pvnr_cn, &m->pvnr_cn_cred, cnp, fullpath(pmp));
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_LOOKUP, VPTOCOOKIE(dvp));
	puffs_msg_enqueue(pmp, park);
	// For ".." the directory is unlocked during the wait and retaken afterwards, in keeping with
	// the parent-before-child order. Other lookups hold it throughout.
	if (dotdot)
		VOP_UNLOCK(dvp);
	int error = wait2(pmp, park, dvp, nullptr);
	if (dotdot)
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	m = (puffs_vnmsg_lookup *)park->park_preq;
	error = check(pmp, error, "puffs_vnop_lookup", VPTOCOOKIE(dvp));
	if (error) {
		reval_release(reval);
		if (error == ENOENT) {
			// A missing last component is what create and rename hope for: EJUSTRETURN tells namei
			// to go on with no vnode, or EROFS if the mount cannot take a new name. For other
			// operations the absence may be cached, provided namei asked for an entry.
			if (lastcn && (cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME)) {
				error = (dvp->v_mount->mnt_flag & MNT_RDONLY) ? (int)EROFS : (int)EJUSTRETURN;
			} else if (!nocache && !fsttl(pmp) && (cnp->cn_flags & MAKEENTRY)) {
				cache_enter(dvp, nullptr, cnp);
			}
		}
		puffs_msgmem_release(park);
		return error;
	}
	const uint32_t cookie = m->pvnr_newnode;
	// A directory cannot contain itself, and accepting the cookie would mean locking dvp a second
	// time.
	if (cookie == VPTOCOOKIE(dvp)) {
		reval_release(reval);
		puffs_senderr(pmp, PUFFS_ERR_LOOKUP, EINVAL, "lookup produced parent cookie", cookie);
		puffs_msgmem_release(park);
		return EPROTO;
	}
	vnode *vp = nullptr;
	if (reval != nullptr && VPTOCOOKIE(reval) == cookie) {
		// Still the server's node: it is the answer, and may be
		// revalidated for a while yet.
		vp = reval;
		reval = nullptr;
		puffs_pnode *pn = VPTOPP(vp);
		// Renewing the grace period keeps puffs_vnop_inactive from recycling a node the server has
		// just confirmed. The size mutex is then released, but the lock and reference pass to the
		// caller as the result.
		pn->pn_cn_grace = (uint32_t)hardclock_ticks + 10 * (uint32_t)puffs_sopreq_expire_timeout;
		mutex_exit(&pn->pn_sizemtx);
	} else {
		// The name now leads to another node, so the old one is let go before a different vnode is
		// locked.
		reval_release(reval);
		reval = nullptr;
		if (dotdot)
			VOP_UNLOCK(dvp);	// the parent is locked before its child
		error = puffs_cookie2vnode(dvp->v_mount, cookie, m->pvnr_vtype,
		    m->pvnr_size, (dev_t)m->pvnr_rdev, &vp);
		if (dotdot)
			vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		if (error) {
			if (error == EPROTO || error == EINVAL)
				abort_newnode(pmp, dvp, cnp, cookie, false);
			puffs_msgmem_release(park);
			return error;
		}
	}
	// Deadlines are set before the name is entered in the cache, so a hit does not find a stale
	// timeout and go to the server again at once.
	apply_ttl(pmp, VPTOPP(vp), &m->pvnr_va, &m->pvnr_va_ttl, &m->pvnr_cn_ttl);
	if (!nocache && (cnp->cn_flags & MAKEENTRY))
		cache_enter(dvp, vp, cnp);
	// The server can lift the demand that the result be a directory by returning the name's flags
	// without REQUIREDIR; it cannot add the demand.
	if (!(m->pvnr_cn.wcn_flags & REQUIREDIR))
		cnp->cn_flags &= ~REQUIREDIR;
	// The server may claim more of the path than this component. Slashes are skipped first, then
	// the count is capped: with "//b/c" left and a claim of 10, rest is "b/c" and cn_consume
	// becomes 3.
	if (m->pvnr_cn.wcn_consume != 0) {
		// Never past the end of the path.
		const char *rest = cnp->cn_nameptr + cnp->cn_namelen;
		while (*rest == '/')
			rest++;
		cnp->cn_consume = MIN((size_t)m->pvnr_cn.wcn_consume, strlen(rest));
	}
	puffs_pnode *pn = VPTOPP(vp);
	mutex_enter(&pn->pn_mtx);
	// Counts the answers that named this node. puffs_vnop_reclaim hands the total back, so the
	// server can match it against its own; hits answered from the name cache do not pass here and
	// are not counted.
	pn->pn_lookupcount++;
	mutex_exit(&pn->pn_mtx);
	// What ".." found is the directory's parent, not its child.
	if (keepparent(pmp) && !dotdot)
		set_parent(vp, dvp);
	*ap->a_vpp = vp;
	puffs_msgmem_release(park);
	return 0;
}

// create, mknod, mkdir and symlink share the request's head.
static int
make_node(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap, const char *target,
    int code, int type)
{
	puffs_mount *pmp = MPTOPUFFSMP(dvp->v_mount);
	puffs_msgpark *park;
	uint32_t *newnode;
	int error;
	*vpp = nullptr;
	if (code == PUFFS_VN_SYMLINK) {
		// Checked before a message exists, so only the directory has to be released. On every path
		// out of this routine dvp is unlocked and its reference dropped.
		if (strlen(target) >= PUFFS_NAMELEN) {
			vput(dvp);
			return ENAMETOOLONG;
		}
		auto *m = msg_alloc<puffs_vnmsg_symlink>(0, &park);
		puffs_makecn(&m->pvnr_cn, &m->pvnr_cn_cred, cnp, fullpath(pmp));
		puffs_vattr_to_wire(vap, &m->pvnr_va);
		strlcpy(m->pvnr_link, target, sizeof(m->pvnr_link));
	} else {
		// create, mknod and mkdir use the same message layout and differ only in the operation
		// code; symlink has its own because it carries the target text.
		auto *m = msg_alloc<puffs_vnmsg_create>(0, &park);
		puffs_makecn(&m->pvnr_cn, &m->pvnr_cn_cred, cnp, fullpath(pmp));
		puffs_vattr_to_wire(vap, &m->pvnr_va);
	}
	puffs_msg_setinfo(park, PUFFSOP_VN, code, VPTOCOOKIE(dvp));
	puffs_msg_enqueue(pmp, park);
	error = wait2(pmp, park, dvp, nullptr);
	static const char *const names[] = {"puffs_vnop_create", "puffs_vnop_mknod",
	    "puffs_vnop_mkdir", "puffs_vnop_symlink"};
	const char *name = names[code == PUFFS_VN_CREATE ? 0 : code == PUFFS_VN_MKNOD ? 1 :
	    code == PUFFS_VN_MKDIR ? 2 : 3];
	error = check(pmp, error, name, VPTOCOOKIE(dvp));
	if (error == 0) {
		if (code == PUFFS_VN_SYMLINK)
			newnode = &((puffs_vnmsg_symlink *)park->park_preq)->pvnr_newnode;
		else
			newnode = &((puffs_vnmsg_create *)park->park_preq)->pvnr_newnode;
		const uint32_t cookie = *newnode;
		// Only mknod has a device number to pass on. Success means a new locked vnode in *vpp,
		// which the caller then owns.
		error = puffs_newnode(dvp->v_mount, dvp, vpp, cookie, type,
		    code == PUFFS_VN_MKNOD ? vap->va_rdev : NODEV);
		if (error) {
			// When the server returned the directory's own cookie nothing is undone, since an undo
			// request would name the directory as its target. Other failures tell the server to
			// remove the name again, as a directory if it was mkdir.
			if (error != EPROTO || cookie != VPTOCOOKIE(dvp))
				abort_newnode(pmp, dvp, cnp, cookie, code == PUFFS_VN_MKDIR);
		} else {
			// The creating reply counts as the first lookup of the node, as puffs_vnop_reclaim
			// later reports it.
			VPTOPP(*vpp)->pn_lookupcount = 1;
			if (keepparent(pmp))
				set_parent(*vpp, dvp);
			if (code == PUFFS_VN_SYMLINK) {
				auto *r = (puffs_vnmsg_symlink *)park->park_preq;
				apply_ttl(pmp, VPTOPP(*vpp), &r->pvnr_va, &r->pvnr_va_ttl,
				    &r->pvnr_cn_ttl);
			} else {
				auto *r = (puffs_vnmsg_create *)park->park_preq;
				apply_ttl(pmp, VPTOPP(*vpp), &r->pvnr_va, &r->pvnr_va_ttl,
				    &r->pvnr_cn_ttl);
			}
		}
	}
	puffs_msgmem_release(park);
	vput(dvp);
	return error;
}

int
puffs_vnop_create(void *v)
{
	auto *ap = (vop_create_args *)v;
	return make_node(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, nullptr, PUFFS_VN_CREATE,
	    ap->a_vap->va_type);
}

int
puffs_vnop_mknod(void *v)
{
	auto *ap = (vop_mknod_args *)v;
	return make_node(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, nullptr, PUFFS_VN_MKNOD,
	    ap->a_vap->va_type);
}

int
puffs_vnop_mkdir(void *v)
{
	auto *ap = (vop_mkdir_args *)v;
	return make_node(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, nullptr, PUFFS_VN_MKDIR, VDIR);
}

int
puffs_vnop_symlink(void *v)
{
	auto *ap = (vop_symlink_args *)v;
	return make_node(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, ap->a_target,
	    PUFFS_VN_SYMLINK, VLNK);
}

// OPEN, CLOSE and ACCESS: mode and credential.
static int
send_modecred(vnode *vp, int code, int mode, kauth_cred_t cred, bool oneway, const char *name)
{
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_msgpark *park;
	// The three operations share the open message, whose mode field takes the open mode, the close
	// flags or the access bits. With oneway set the request is queued and forgotten, so the result
	// is 0 even if the server fails; without it the checked reply is returned.
	auto *m = msg_alloc<puffs_vnmsg_open>(0, &park);
	if (m == nullptr)
		return ENOMEM;
	m->pvnr_mode = mode;
	puffs_credcvt(&m->pvnr_cred, cred);
	puffs_msg_setinfo(park, PUFFSOP_VN, code, VPTOCOOKIE(vp));
	int error = 0;
	if (oneway) {
		puffs_msg_setfaf(park);
		puffs_msg_enqueue(pmp, park);
	} else {
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, vp, nullptr), name, VPTOCOOKIE(vp));
	}
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_open(void *v)
{
	auto *ap = (vop_open_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	// A regular file cannot be opened for writing on a server without WRITE, so the failure comes
	// at open and not at the first write. A server without OPEN lets every other open succeed.
	if (vp->v_type == VREG && (ap->a_mode & FWRITE) && !puffs_implements(pmp, PUFFS_VN_WRITE))
		return EROFS;
	if (!puffs_implements(pmp, PUFFS_VN_OPEN))
		return 0;
	return send_modecred(vp, PUFFS_VN_OPEN, ap->a_mode, ap->a_cred, false, "puffs_vnop_open");
}

int
puffs_vnop_close(void *v)
{
	auto *ap = (vop_close_args *)v;
	(void)send_modecred(ap->a_vp, PUFFS_VN_CLOSE, ap->a_fflag, ap->a_cred, true, nullptr);
	// Close neither waits nor reports failure.
	return 0;
}

int
puffs_vnop_access(void *v)
{
	auto *ap = (vop_access_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	// Writing to devices and fifos does not change this file system, so only regular files,
	// directories and links are refused on a read-only mount or when the server has no WRITE. With
	// no ACCESS operation everything else is allowed.
	if ((ap->a_mode & VWRITE) && (vp->v_type == VREG || vp->v_type == VDIR ||
	    vp->v_type == VLNK) && ((vp->v_mount->mnt_flag & MNT_RDONLY) ||
	    !puffs_implements(pmp, PUFFS_VN_WRITE)))
		return EROFS;
	if (!puffs_implements(pmp, PUFFS_VN_ACCESS))
		return 0;
	return send_modecred(vp, PUFFS_VN_ACCESS, ap->a_mode, ap->a_cred, false,
	    "puffs_vnop_access");
}

int
puffs_vnop_getattr(void *v)
{
	auto *ap = (vop_getattr_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	// Held across the wait, so that no write or truncation changes the size between the server's
	// answer and its use below.
	mutex_enter(&pn->pn_sizemtx);
	puffs_msgpark *park = nullptr;
	int error = 0;
	// Attributes within their time-to-live are answered without a message; park then stays null,
	// which the end of the routine relies on.
	if (fsttl(pmp) && pn->pn_vavalid && !tick_passed(pn->pn_va_timeout)) {
		*ap->a_vap = *pn->pn_vacache;
	} else {
		auto *m = msg_alloc<puffs_vnmsg_getattr>(0, &park);
		if (m == nullptr) {
			mutex_exit(&pn->pn_sizemtx);
			return ENOMEM;
		}
		vattr va;
		// The request carries attributes that are all unset, so no stack contents travel to the
		// server in that field.
		vattr_null(&va);
		puffs_vattr_to_wire(&va, &m->pvnr_va);
		puffs_credcvt(&m->pvnr_cred, ap->a_cred);
		puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_GETATTR, pn->pn_cookie);
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_getattr",
		    pn->pn_cookie);
		if (error == 0) {
			m = (puffs_vnmsg_getattr *)park->park_preq;
			puffs_vattr_from_wire(&m->pvnr_va, ap->a_vap);
			apply_ttl(pmp, pn, &m->pvnr_va, &m->pvnr_va_ttl, nullptr);
		}
	}
	if (error == 0) {
		// The file system id comes from the mount, replacing whatever the server or the cached
		// copy holds.
		ap->a_vap->va_fsid = (dev_t)(int64_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
		if (vp->v_type == VBLK || vp->v_type == VCHR) {
			// A device's size and block size are the kernel's, not the server's.
			ap->a_vap->va_size = (uint64_t)vp->v_size;
			ap->a_vap->va_blocksize = vp->v_type == VBLK ? 2048 : 65536;
		} else if (pn->pn_stat & PN_LOCAL_SIZE)
			ap->a_vap->va_size = pn->pn_mc_size;
		else if (vp->v_type == VREG && ap->a_vap->va_size != (uint64_t)VNOVAL) {
			// The server's size is taken over only for a regular file with no local size pending;
			// a pending one is newer than anything the server can report. If the server says 100
			// and the vnode says 300, the vnode shrinks to 100 and its pages past that go.
			if ((off_t)ap->a_vap->va_size != vp->v_size)
				set_size(vp, (off_t)ap->a_vap->va_size);
			pn->pn_serversize = ap->a_vap->va_size;
		}
		// Times changed here but not yet sent win over the server's.
		if (pn->pn_stat & PN_LOCAL_ATIME)
			ap->a_vap->va_atime = pn->pn_mc_atime;
		if (pn->pn_stat & PN_LOCAL_MTIME)
			ap->a_vap->va_mtime = pn->pn_mc_mtime;
		if (pn->pn_stat & PN_LOCAL_CTIME)
			ap->a_vap->va_ctime = pn->pn_mc_ctime;
	}
	mutex_exit(&pn->pn_sizemtx);
	if (park != nullptr)
		puffs_msgmem_release(park);
	return error;
}

// SETATTR_CHSIZE also applies the new size to the vnode; SETATTR_NOWAIT sends the request without
// waiting for an answer.
enum : int { SETATTR_CHSIZE = 0x1, SETATTR_NOWAIT = 0x2 };

// The setattr procedure: pending local times and size fill what the
// caller leaves unset. Called with pn_sizemtx held.
int
dosetattr(vnode *vp, const vattr *vap, kauth_cred_t cred, int flags)
{
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	// VNOVAL marks a field the caller leaves alone, so only an actual change is refused. A size is
	// held against regular files only.
	if ((vp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL ||
	    vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	    vap->va_mode != (mode_t)VNOVAL ||
	    (vp->v_type == VREG && vap->va_size != (uint64_t)VNOVAL)))
		return EROFS;
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_getattr>(0, &park);
	if (m == nullptr)
		return ENOMEM;
	vattr va = *vap;
	// A value the caller sets wins over the pending one. With a local mtime pending and a chmod
	// coming in, a single message carries both the new mode and that mtime.
	if ((pn->pn_stat & PN_LOCAL_ATIME) && va.va_atime.tv_sec == VNOVAL)
		va.va_atime = pn->pn_mc_atime;
	if ((pn->pn_stat & PN_LOCAL_MTIME) && va.va_mtime.tv_sec == VNOVAL)
		va.va_mtime = pn->pn_mc_mtime;
	if ((pn->pn_stat & PN_LOCAL_CTIME) && va.va_ctime.tv_sec == VNOVAL)
		va.va_ctime = pn->pn_mc_ctime;
	if ((pn->pn_stat & PN_LOCAL_SIZE) && va.va_size == (uint64_t)VNOVAL)
		va.va_size = pn->pn_mc_size;
	// Cleared once the values are in va, since this request now carries them. The cached
	// attributes are dropped too, as they describe the state before the change.
	pn->pn_stat &= ~(PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME | PN_LOCAL_SIZE);
	drop_vacache(pn);
	puffs_vattr_to_wire(&va, &m->pvnr_va);
	puffs_credcvt(&m->pvnr_cred, cred);
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_SETATTR, pn->pn_cookie);
	int error = 0;
	// Without a wait there is no reply to check, so error stays 0 and the size below is recorded
	// as the server's on trust.
	if (flags & SETATTR_NOWAIT) {
		puffs_msg_setfaf(park);
		puffs_msg_enqueue(pmp, park);
	} else {
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_setattr",
		    pn->pn_cookie);
		if (error == 0) {
			m = (puffs_vnmsg_getattr *)park->park_preq;
			apply_ttl(pmp, pn, &m->pvnr_va, &m->pvnr_va_ttl, nullptr);
		}
	}
	if (error == 0 && va.va_size != (uint64_t)VNOVAL) {
		// pn_serversize is what puffs_vnop_getpages compares page offsets with, so it must follow
		// each size sent.
		pn->pn_serversize = va.va_size;
		if (flags & SETATTR_CHSIZE) {
			// With 4096-byte pages, cutting a 20000-byte file to 5000 zeroes 3192 bytes, from 5000
			// to 8192; cutting a 6000-byte file to 5000 zeroes 1000, up to the old end. The
			// zeroing must come before set_size, while that range still lies inside the file.
			const off_t nsize = (off_t)va.va_size;
			// The cut page's tail must not come back if the file grows.
			if (pagecached(vp) && nsize < vp->v_size && (nsize & PAGE_MASK) != 0)
				ubc_zerorange(&vp->v_uobj, nsize,
				    (size_t)(MIN((off_t)round_page(nsize), vp->v_size) - nsize),
				    (vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0);
			set_size(vp, nsize);
		}
	}
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_setattr(void *v)
{
	auto *ap = (vop_setattr_args *)v;
	puffs_pnode *pn = VPTOPP(ap->a_vp);
	// dosetattr expects the size mutex held and does not take it itself.
	mutex_enter(&pn->pn_sizemtx);
	const int error = dosetattr(ap->a_vp, ap->a_vap, ap->a_cred, SETATTR_CHSIZE);
	mutex_exit(&pn->pn_sizemtx);
	return error;
}

int
puffs_vnop_read(void *v)
{
	auto *ap = (vop_read_args *)v;
	vnode *vp = ap->a_vp;
	uio *uio = ap->a_uio;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	if (vp->v_type == VDIR)
		return EISDIR;
	if (pagecached(vp)) {
		if (uio->uio_offset < 0)
			return EINVAL;
		int error = 0;
		// The size is read again on each turn, and a request past the end copies nothing and
		// returns 0. Pages not in memory are brought in from the server by way of
		// puffs_vnop_getpages.
		while (error == 0 && uio->uio_resid > 0 && uio->uio_offset < vp->v_size) {
			const off_t bytes = MIN((off_t)uio->uio_resid, vp->v_size - uio->uio_offset);
			error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)bytes,
			    ap->a_ioflag & IO_ADV_MASK,
			    UBC_READ | UBC_PARTIALOK | ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0));
		}
		if ((vp->v_mount->mnt_flag & MNT_NOATIME) == 0)
			puffs_updatenode(VPTOPP(vp), PN_UPD_ATIME, 0);
		return error;
	}
	if (uio->uio_offset < 0)
		return EFBIG;
	// An uncached read goes in pieces of at most one message's data. With room for 60000, a read
	// of 100000 asks for 60000 and then 40000; if the second reply leaves a residue of 10000,
	// 30000 bytes are copied and the loop stops.
	const size_t room = puffs_msg_dataroom(pmp->pmp_msg_maxsize);
	int error = 0;
	while (uio->uio_resid > 0 && error == 0) {
		const size_t tomove = MIN((size_t)uio->uio_resid, room);
		puffs_msgpark *park;
		auto *m = msg_alloc<puffs_vnmsg_rw>(tomove, &park);
		if (m == nullptr)
			return ENOMEM;
		puffs_credcvt(&m->pvnr_cred, ap->a_cred);
		m->pvnr_offset = uio->uio_offset;
		m->pvnr_resid = (uint32_t)tomove;
		m->pvnr_ioflag = ap->a_ioflag;
		puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_READ, VPTOCOOKIE(vp));
		puffs_msg_setdelta(park, tomove);
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_read",
		    VPTOCOOKIE(vp));
		m = (puffs_vnmsg_rw *)park->park_preq;
		size_t left = 0;
		// The residue is the server's number and must not exceed what was asked, or tomove - left
		// would wrap and copy far past the message.
		if (error == 0 && m->pvnr_resid > tomove) {
			puffs_senderr(pmp, PUFFS_ERR_READ, E2BIG, "resid grew", VPTOCOOKIE(vp));
			error = EPROTO;
		} else if (error == 0) {
			left = m->pvnr_resid;
			error = uiomove(m->pvnr_data, tomove - left, uio);
		}
		puffs_msgmem_release(park);
		if (left != 0 || tomove == 0)
			break;	// end of file
	}
	if (error == 0)
		puffs_updatenode(VPTOPP(vp), PN_UPD_ATIME, 0);
	return error;
}

// A write through the page cache; pn_sizemtx held. Finished 64 KiB
// blocks go to the server before the call returns.
static int
write_cached(vnode *vp, uio *uio, int ioflag)
{
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	constexpr off_t push = 65536;
	// Appending reads the size here, under the size mutex, so two appending writers cannot choose
	// the same offset.
	if (ioflag & IO_APPEND)
		uio->uio_offset = vp->v_size;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	const off_t origoff = uio->uio_offset;
	int error = 0, upd = PN_UPD_MTIME | PN_UPD_CTIME;
	if (vp->v_mount->mnt_flag & MNT_RELATIME)
		upd |= PN_UPD_ATIME;
	// Chunks end at 64 KiB boundaries. Writing 100000 bytes at 60000 copies 5536, 65536 and 28928
	// bytes; the first two complete blocks 0 and 1 and are pushed, while the last stays in block 2
	// as dirty pages.
	while (uio->uio_resid > 0) {
		const off_t oldoff = uio->uio_offset;
		const off_t len = MIN((off_t)uio->uio_resid, push - (oldoff & (push - 1)));
		const bool grow = oldoff + len > vp->v_size;
		// The write size is raised before the copy so that UVM accepts pages beyond the current
		// end, and it is put back if the copy fails. The real size moves only after the data is in
		// place, so readers do not see the gap.
		if (grow)
			uvm_vnp_setwritesize(vp, oldoff + len);
		error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)len, UVM_ADV_RANDOM,
		    UBC_WRITE | UBC_PARTIALOK | ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0));
		if (error != 0) {
			if (grow)
				uvm_vnp_setwritesize(vp, vp->v_size);
			break;
		}
		if (uio->uio_offset > vp->v_size) {
			uvm_vnp_setsize(vp, uio->uio_offset);
			upd |= PN_UPD_SIZE;
		}
		if (oldoff / push != uio->uio_offset / push) {
			// VOP_PUTPAGES is entered with the interlock held and releases it, so there is no
			// matching exit. The same holds for the other calls below.
			mutex_enter(vp->v_interlock);
			error = VOP_PUTPAGES(vp, oldoff & ~(push - 1), uio->uio_offset & ~(push - 1),
			    PGO_CLEANIT | PGO_SYNCIO);
			if (error != 0)
				break;
		}
	}
	// IO_SYNC consists of more than one bit, so it is compared whole: a data-only sync flag does
	// not take this branch. A synchronous write waits for the pages; a write-through mount only
	// starts them.
	if (error == 0 && (ioflag & IO_SYNC) == IO_SYNC) {
		mutex_enter(vp->v_interlock);
		error = VOP_PUTPAGES(vp, trunc_page(origoff), round_page(uio->uio_offset),
		    PGO_CLEANIT | PGO_SYNCIO);
	} else if (error == 0 && (pmp->pmp_args->pa_flags & PUFFS_KFLAG_WRITETHROUGH)) {
		mutex_enter(vp->v_interlock);
		error = VOP_PUTPAGES(vp, trunc_page(origoff), round_page(uio->uio_offset),
		    PGO_CLEANIT);
	}
	// Reached after failures too, since earlier chunks may already be in the file. The size is
	// passed along, but PN_UPD_SIZE is set only if the file grew.
	puffs_updatenode(pn, upd, (uint64_t)vp->v_size);
	return error;
}

int
puffs_vnop_write(void *v)
{
	auto *ap = (vop_write_args *)v;
	vnode *vp = ap->a_vp;
	uio *uio = ap->a_uio;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	const size_t room = puffs_msg_dataroom(pmp->pmp_msg_maxsize);
	int error = 0;
	mutex_enter(&pn->pn_sizemtx);
	// A write changes size and times, so cached attributes are invalid from here on, whichever
	// path is taken.
	drop_vacache(pn);
	if (pagecached(vp)) {
		error = write_cached(vp, uio, ap->a_ioflag);
		mutex_exit(&pn->pn_sizemtx);
		return error;
	}
	if (ap->a_ioflag & IO_APPEND)
		uio->uio_offset = vp->v_size;
	if (uio->uio_offset < 0) {
		mutex_exit(&pn->pn_sizemtx);
		return EFBIG;
	}
	while (uio->uio_resid > 0 && error == 0) {
		const size_t tomove = MIN((size_t)uio->uio_resid, room);
		puffs_msgpark *park;
		auto *m = msg_alloc<puffs_vnmsg_rw>(tomove, &park);
		if (m == nullptr) {
			error = ENOMEM;
			break;
		}
		puffs_credcvt(&m->pvnr_cred, ap->a_cred);
		m->pvnr_offset = uio->uio_offset;
		m->pvnr_resid = (uint32_t)tomove;
		m->pvnr_ioflag = ap->a_ioflag;
		// Copying in advances the uio before the server has accepted anything; the adjustment
		// after the reply takes back what was refused.
		error = uiomove(m->pvnr_data, tomove, uio);
		if (error) {
			puffs_msgmem_release(park);
			break;
		}
		puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_WRITE, pn->pn_cookie);
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_write",
		    pn->pn_cookie);
		m = (puffs_vnmsg_rw *)park->park_preq;
		size_t left = 0;
		// As in read, a residue larger than the request would wind the uio back too far, so it is
		// treated as a protocol error.
		if (error == 0 && m->pvnr_resid > tomove) {
			puffs_senderr(pmp, PUFFS_ERR_WRITE, E2BIG, "resid grew", pn->pn_cookie);
			error = EPROTO;
		} else if (error == 0) {
			left = m->pvnr_resid;
		}
		puffs_msgmem_release(park);
		// What the server did not take is not counted as written.
		uio->uio_resid += (ssize_t)left;
		// If 1000 bytes were sent and the reply leaves 300, the offset ends 700 further on and 300
		// bytes are again outstanding. A short count also ends the loop, and the caller sees a
		// partial write.
		uio->uio_offset -= (off_t)left;
		if (uio->uio_offset > vp->v_size) {
			set_size(vp, uio->uio_offset);
			pn->pn_serversize = (uint64_t)uio->uio_offset;
		}
		if (left != 0)
			break;
	}
	mutex_exit(&pn->pn_sizemtx);
	if (error == 0)
		puffs_updatenode(pn, PN_UPD_MTIME | PN_UPD_CTIME, 0);
	return error;
}

// Pending times and size go to the server, then the range's dirty pages;
// pn_sizemtx held.
static int
push_local(vnode *vp, off_t lo, off_t hi, bool wait)
{
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	int error = 0;
	// An all-unset vattr is enough: dosetattr fills in whatever is pending. FSCRED is used because
	// the values stem from earlier operations and not from the present caller. A dying node, or a
	// server without SETATTR, skips this step.
	if ((pn->pn_stat & (PN_LOCAL_ATIME | PN_LOCAL_CTIME | PN_LOCAL_MTIME | PN_LOCAL_SIZE)) &&
	    !(pn->pn_stat & PN_DYING) && puffs_implements(pmp, PUFFS_VN_SETATTR)) {
		vattr va;
		vattr_null(&va);
		error = dosetattr(vp, &va, FSCRED, SETATTR_CHSIZE | (wait ? 0 : SETATTR_NOWAIT));
	}
	mutex_enter(vp->v_interlock);
	// An end of 0 means the whole file from lo on and must stay 0, not be rounded. Pages are
	// pushed even if the attributes failed, and a page error is the one reported when both fail.
	const int perror = VOP_PUTPAGES(vp, trunc_page(lo), hi == 0 ? 0 : round_page(hi),
	    PGO_CLEANIT | (wait ? PGO_SYNCIO : 0));
	return perror != 0 ? perror : error;
}

int
puffs_vnop_fsync(void *v)
{
	auto *ap = (vop_fsync_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	const bool wait = (ap->a_flags & FSYNC_WAIT) != 0;
	// Reclaiming: the pages were put just before, the server hears of
	// the node's end by RECLAIM.
	if (ap->a_flags & FSYNC_RECLAIM)
		return 0;
	// A caller that does not want to wait must not block on the size mutex either and gets EAGAIN
	// when another operation has it.
	if (wait)
		mutex_enter(&pn->pn_sizemtx);
	else if (!mutex_tryenter(&pn->pn_sizemtx))
		return EAGAIN;
	int error = push_local(vp, ap->a_offlo, ap->a_offhi, wait);
	// The FSYNC request comes last, after attributes and pages have gone, so the server has
	// everything it is asked to commit. Servers without FSYNC are done at this point.
	if (error != 0 || !puffs_implements(pmp, PUFFS_VN_FSYNC) || (pn->pn_stat & PN_DYING)) {
		mutex_exit(&pn->pn_sizemtx);
		return error;
	}
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_fsync>(0, &park);
	if (m == nullptr) {
		mutex_exit(&pn->pn_sizemtx);
		return ENOMEM;
	}
	puffs_credcvt(&m->pvnr_cred, ap->a_cred);
	m->pvnr_flags = ap->a_flags;
	m->pvnr_offlo = ap->a_offlo;
	m->pvnr_offhi = ap->a_offhi;
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_FSYNC, pn->pn_cookie);
	// A vnode already being cleaned out is not waited for, even when the caller asked to wait; its
	// request goes one way and the result is 0.
	if (wait && !(vp->v_iflag & VI_XLOCK)) {
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_fsync", pn->pn_cookie);
	} else {
		puffs_msg_setfaf(park);
		puffs_msg_enqueue(pmp, park);
	}
	mutex_exit(&pn->pn_sizemtx);
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_seek(void *v)
{
	auto *ap = (vop_seek_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_seek>(0, &park);
	if (m == nullptr)
		return ENOMEM;
	m->pvnr_oldoff = ap->a_oldoff;
	m->pvnr_newoff = ap->a_newoff;
	puffs_credcvt(&m->pvnr_cred, ap->a_cred);
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_SEEK, VPTOCOOKIE(vp));
	puffs_msg_enqueue(pmp, park);
	// The server can refuse the new offset, and its error becomes the result of the seek.
	int error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_seek", VPTOCOOKIE(vp));
	puffs_msgmem_release(park);
	return error;
}

// REMOVE, RMDIR and LINK: the vnodes are unlocked for the wait, the nodes
// kept alive by the caller's references, since the server may call back
// into the mount. The caller releases them afterwards with vrele.
static int
send_remove(vnode *dvp, vnode *vp, bool vp_locked, componentname *cnp, int code,
    const char *name)
{
	// Unlocking happens before anything can fail, so both vnodes are unlocked on every return,
	// out-of-memory included. When vp is dvp there is a single lock, released once.
	VOP_UNLOCK(dvp);
	if (vp_locked && vp != dvp)
		VOP_UNLOCK(vp);
	puffs_mount *pmp = MPTOPUFFSMP(dvp->v_mount);
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_remove>(0, &park);
	if (m == nullptr)
		return ENOMEM;
	puffs_makecn(&m->pvnr_cn, &m->pvnr_cn_cred, cnp, fullpath(pmp));
	m->pvnr_cookie_targ = VPTOCOOKIE(vp);
	puffs_msg_setinfo(park, PUFFSOP_VN, code, VPTOCOOKIE(dvp));
	puffs_msg_enqueue(pmp, park);
	// Here both vnodes are handed over, so the reply's N1 bits mark the directory and its N2 bits
	// the target.
	int error = check(pmp, wait2(pmp, park, dvp, vp), name, VPTOCOOKIE(dvp));
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_remove(void *v)
{
	auto *ap = (vop_remove_args *)v;
	vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	// Refused before send_remove has unlocked anything, so locks are dropped along with the
	// references. If both names are one vnode, it is locked once but referenced twice: one vput,
	// one vrele.
	if (vp->v_type == VDIR) {
		vput(vp);
		if (dvp == vp)
			vrele(dvp);
		else
			vput(dvp);
		return EPERM;
	}
	int error = send_remove(dvp, vp, true, ap->a_cnp, PUFFS_VN_REMOVE, "puffs_vnop_remove");
	// Names leading to the removed file must leave the cache, or a later lookup would still find
	// it. vp is still referenced here and is released only afterwards.
	if (error == 0 && !(MPTOPUFFSMP(dvp->v_mount)->pmp_args->pa_flags &
	    PUFFS_KFLAG_NONAMECACHE))
		cache_purge(vp);
	vrele(vp);
	vrele(dvp);
	return error;
}

int
puffs_vnop_rmdir(void *v)
{
	auto *ap = (vop_rmdir_args *)v;
	vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	// Checked as every reply: kernel-internal values never reach the caller.
	int error = send_remove(dvp, vp, true, ap->a_cnp, PUFFS_VN_RMDIR, "puffs_vnop_rmdir");
	if (error == 0)
		cache_purge(vp);
	vrele(vp);
	vrele(dvp);
	return error;
}

int
puffs_vnop_link(void *v)
{
	auto *ap = (vop_link_args *)v;
	vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	// A link cannot cross mounts. Only dvp is released; vp stays the caller's in both outcomes,
	// which is why it is passed to send_remove as not locked.
	if (dvp->v_mount != vp->v_mount) {
		vput(dvp);
		return EXDEV;
	}
	int error = send_remove(dvp, vp, false, ap->a_cnp, PUFFS_VN_LINK, "puffs_vnop_link");
	// The link count changed, so the change time is marked locally and goes to the server with the
	// next attribute push.
	if (error == 0)
		puffs_updatenode(VPTOPP(vp), PN_UPD_CTIME, 0);
	vrele(dvp);
	return error;
}

int
puffs_vnop_rename(void *v)
{
	auto *ap = (vop_rename_args *)v;
	vnode *fdvp = ap->a_fdvp, *fvp = ap->a_fvp, *tdvp = ap->a_tdvp, *tvp = ap->a_tvp;
	puffs_mount *pmp = MPTOPUFFSMP(fdvp->v_mount);
	int error;
	// All the vnodes must belong to one mount, since cookies mean nothing to another server.
	if (tdvp->v_mount != fdvp->v_mount || (tvp != nullptr && tvp->v_mount != fdvp->v_mount) ||
	    fvp->v_mount != fdvp->v_mount) {
		error = EXDEV;
		goto out;
	}
	// The target may not be its own directory, nor may a directory be moved into itself.
	if (tvp == tdvp || fvp == tdvp) {
		error = EINVAL;
		goto out;
	}
	{
		// The braces around this part let the goto statements above reach the label without
		// jumping past initialised variables, which C++ forbids.
		puffs_msgpark *park;
		auto *m = msg_alloc<puffs_vnmsg_rename>(0, &park);
		puffs_makecn(&m->pvnr_cn_src, &m->pvnr_cn_src_cred, ap->a_fcnp, fullpath(pmp));
		puffs_makecn(&m->pvnr_cn_targ, &m->pvnr_cn_targ_cred, ap->a_tcnp, fullpath(pmp));
		m->pvnr_cookie_src = VPTOCOOKIE(fvp);
		m->pvnr_cookie_targdir = VPTOCOOKIE(tdvp);
		// Cookie 0 stands for no existing target in this message.
		m->pvnr_cookie_targ = tvp != nullptr ? VPTOCOOKIE(tvp) : 0;
		puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_RENAME, VPTOCOOKIE(fdvp));
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, fdvp, nullptr), "puffs_vnop_rename",
		    VPTOCOOKIE(fdvp));
		puffs_msgmem_release(park);
	}
	if (error == 0) {
		puffs_updatenode(VPTOPP(fvp), PN_UPD_CTIME, 0);
		if (keepparent(pmp))
			set_parent(fvp, tdvp);
		// Cached names still describe the old place, so those of the moved node and of a replaced
		// target go. When a directory moves, the old parent's entries are purged as well.
		cache_purge(fvp);
		if (tvp != nullptr)
			cache_purge(tvp);
		if (fvp->v_type == VDIR)
			cache_purge(fdvp);
	}
out:
	// The target side arrives locked, the source side only referenced. If tvp is tdvp its one lock
	// is released by the vput of tdvp, so here it loses just a reference.
	if (tvp != nullptr && tvp != tdvp)
		vput(tvp);
	else if (tvp != nullptr)
		vrele(tvp);
	vput(tdvp);
	vrele(fdvp);
	vrele(fvp);
	return error;
}

int
puffs_vnop_readdir(void *v)
{
	auto *ap = (vop_readdir_args *)v;
	vnode *vp = ap->a_vp;
	uio *uio = ap->a_uio;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	if (vp->v_type != VDIR)
		return ENOTDIR;
	const bool wantcookies = ap->a_cookies != nullptr && ap->a_ncookies != nullptr;
	// Directory cookies are refused on a mount whose file handle size is 0.
	if (wantcookies && pmp->pmp_args->pa_fhsize == 0)
		return EOPNOTSUPP;
	const size_t room = MIN((size_t)uio->uio_resid, puffs_msg_dataroom(pmp->pmp_msg_maxsize));
	// The data area holds the cookies first and the entries after them. With room 8192 there are
	// 256 slots of 8 bytes, so entries start at 2048 and may take 4096, ending at 6144; without
	// cookies, entries get the whole room from offset 0.
	const size_t nslots = wantcookies ? room / 32 : 0;
	const size_t dentroom = wantcookies ? room / 2 : room;
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_readdir>(room, &park);
	if (m == nullptr)
		return ENOMEM;
	puffs_credcvt(&m->pvnr_cred, ap->a_cred);
	m->pvnr_offset = uio->uio_offset;
	m->pvnr_resid = (uint32_t)dentroom;
	m->pvnr_ncookies = (uint32_t)nslots;
	m->pvnr_eofflag = 0;
	m->pvnr_dentoff = (uint32_t)(nslots * sizeof(off_t));
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_READDIR, VPTOCOOKIE(vp));
	puffs_msg_setdelta(park, room);
	puffs_msg_enqueue(pmp, park);
	int error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_readdir",
	    VPTOCOOKIE(vp));
	m = (puffs_vnmsg_readdir *)park->park_preq;
	// Residue, cookie count and entry offset all come back from the server, and each is used below
	// as a length or a position in the message. They are therefore held to the limits sent; any
	// excess is reported and becomes EPROTO.
	if (error == 0 && m->pvnr_resid > dentroom) {
		puffs_senderr(pmp, PUFFS_ERR_READDIR, E2BIG, "resid grew", VPTOCOOKIE(vp));
		error = EPROTO;
	} else if (error == 0 && m->pvnr_ncookies > nslots) {
		puffs_senderr(pmp, PUFFS_ERR_READDIR, E2BIG, "too many cookies", VPTOCOOKIE(vp));
		error = EPROTO;
	} else if (error == 0 && (size_t)m->pvnr_dentoff + dentroom > room) {
		puffs_senderr(pmp, PUFFS_ERR_READDIR, EINVAL, "bad entry offset", VPTOCOOKIE(vp));
		error = EPROTO;
	}
	if (error == 0) {
		const size_t got = dentroom - m->pvnr_resid;
		if (m->pvnr_eofflag && ap->a_eofflag != nullptr)
			*ap->a_eofflag = 1;
		// A reply with no entries counts as the end of the directory even if the server did not
		// set its flag.
		if (got == 0) {
			if (ap->a_eofflag != nullptr)
				*ap->a_eofflag = 1;
		} else {
			error = uiomove(m->pvnr_data + m->pvnr_dentoff, got, uio);
			if (error == 0 && wantcookies) {
				const size_t n = m->pvnr_ncookies;
				// The array passes to the caller, who must free it. It is allocated only after the
				// entries were copied out, so a failed copy leaves nothing behind; zero cookies
				// give a null pointer and a count of 0.
				off_t *ck = n ? (off_t *)kmem_alloc(n * sizeof(off_t), KM_SLEEP) : nullptr;
				if (n)
					memcpy(ck, m->pvnr_data, n * sizeof(off_t));
				*ap->a_cookies = ck;
				*ap->a_ncookies = (int)n;
			}
			// The copy moved the offset by bytes, but directory positions are the server's own, so
			// its value replaces that one.
			if (error == 0)
				uio->uio_offset = m->pvnr_offset;
		}
	}
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_readlink(void *v)
{
	auto *ap = (vop_readlink_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_readlink>(0, &park);
	if (m == nullptr)
		return ENOMEM;
	puffs_credcvt(&m->pvnr_cred, ap->a_cred);
	// Sent as the size of the space available and returned as the length of the link, which is
	// checked against the same limit before copying. No terminator is added.
	m->pvnr_linklen = PUFFS_NAMELEN;
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_READLINK, VPTOCOOKIE(vp));
	puffs_msg_enqueue(pmp, park);
	int error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_readlink",
	    VPTOCOOKIE(vp));
	m = (puffs_vnmsg_readlink *)park->park_preq;
	if (error == 0 && m->pvnr_linklen > PUFFS_NAMELEN) {
		puffs_senderr(pmp, PUFFS_ERR_READLINK, EINVAL, "linklen too big", VPTOCOOKIE(vp));
		error = EPROTO;
	}
	if (error == 0)
		error = uiomove(m->pvnr_link, m->pvnr_linklen, ap->a_uio);
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_pathconf(void *v)
{
	auto *ap = (vop_pathconf_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_pathconf>(0, &park);
	if (m == nullptr)
		return ENOMEM;
	m->pvnr_name = ap->a_name;
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_PATHCONF, VPTOCOOKIE(vp));
	puffs_msg_enqueue(pmp, park);
	int error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_pathconf",
	    VPTOCOOKIE(vp));
	// The caller's value is written only on success.
	if (error == 0)
		*ap->a_retval = ((puffs_vnmsg_pathconf *)park->park_preq)->pvnr_retval;
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_abortop(void *v)
{
	auto *ap = (vop_abortop_args *)v;
	puffs_mount *pmp = MPTOPUFFSMP(ap->a_dvp->v_mount);
	// The server is told without waiting, and lack of memory just skips the notice. The generic
	// routine runs in every case and provides the return value.
	if (puffs_implements(pmp, PUFFS_VN_ABORTOP)) {
		puffs_msgpark *park;
		auto *m = msg_alloc<puffs_vnmsg_abortop>(0, &park);
		if (m != nullptr) {
			puffs_makecn(&m->pvnr_cn, &m->pvnr_cn_cred, ap->a_cnp, fullpath(pmp));
			puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_ABORTOP, VPTOCOOKIE(ap->a_dvp));
			puffs_msg_setfaf(park);
			puffs_msg_enqueue(pmp, park);
			puffs_msgmem_release(park);
		}
	}
	return genfs_abortop(v);
}

int
puffs_vnop_inactive(void *v)
{
	auto *ap = (vop_inactive_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	const uint32_t kf = pmp->pmp_args->pa_flags;
	// With INACTDEMAND the server is asked only for nodes it marked through an inactivation
	// setback, unless the mount wants every operation. Without that flag each inactivation is
	// sent, provided the operation is implemented.
	const bool want = puffs_implements(pmp, PUFFS_VN_INACTIVE) &&
	    (!(kf & PUFFS_KFLAG_INACTDEMAND) || (pn->pn_stat & PN_DOINACT) ||
	    (kf & PUFFS_KFLAG_EVERYOP));
	mutex_enter(&pn->pn_sizemtx);
	if (want) {
		(void)push_local(vp, 0, 0, false);
		puffs_msgpark *park;
		void *mem = nullptr;
		// The request has no fields beyond the common header. It is waited for because the reply
		// may set PN_NOREFS, which is examined just below.
		if (puffs_msgmem_alloc(sizeof(puffs_req), &park, &mem, true) == 0) {
			puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_INACTIVE, pn->pn_cookie);
			puffs_msg_enqueue(pmp, park);
			(void)wait2(pmp, park, vp, nullptr);
			puffs_msgmem_release(park);
		}
	}
	mutex_enter(&pn->pn_mtx);
	// The demand is used up by this pass, so a later inactivation needs a fresh one. PN_DYING is
	// set together with the decision to recycle, and push_local, fsync and strategy then stop
	// sending for this node.
	pn->pn_stat &= ~PN_DOINACT;
	bool recycle = (pn->pn_stat & PN_NOREFS) != 0;
	if (recycle)
		pn->pn_stat |= PN_DYING;
	mutex_exit(&pn->pn_mtx);
	// A node whose name the server let expire is no use kept: recycle it
	// once its name and grace have run out, look again when they will.
	if (!recycle && fsttl(pmp) && vp != pmp->pmp_root && puffs_expire_node(pmp, pn))
		recycle = true;
	// A dead server cannot keep nodes for us.
	if (pmp->pmp_status == PUFFSTAT_DYING)
		recycle = true;
	*ap->a_recycle = recycle;
	// The size mutex is released before the vnode lock. The vnode is unlocked on return, as
	// inactive must leave it.
	mutex_exit(&pn->pn_sizemtx);
	VOP_UNLOCK(vp);
	return 0;
}

int
puffs_vnop_reclaim(void *v)
{
	auto *ap = (vop_reclaim_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	// The server gets no RECLAIM for the root. For other nodes the message carries the lookup
	// count, taken before the node is torn down, and is not waited for.
	if (vp == pmp->pmp_root) {
		pmp->pmp_root = nullptr;
	} else if (puffs_implements(pmp, PUFFS_VN_RECLAIM)) {
		puffs_msgpark *park;
		auto *m = msg_alloc<puffs_vnmsg_reclaim>(0, &park);
		if (m != nullptr) {
			m->pvnr_nlookup = pn->pn_lookupcount;
			puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_RECLAIM, pn->pn_cookie);
			puffs_msg_setfaf(park);
			puffs_msg_enqueue(pmp, park);
			puffs_msgmem_release(park);
		}
	}
	// Out of the hash first, so that no cookie lookup can find the node while it loses its vnode.
	puffs_pnode_unhash(pmp, pn);
	if (!(pmp->pmp_args->pa_flags & PUFFS_KFLAG_NONAMECACHE))
		cache_purge(vp);
	// The parent pointer is taken out under the mutex and released after it, so the reference is
	// dropped exactly once.
	mutex_enter(&pn->pn_mtx);
	pn->pn_vp = nullptr;
	vnode *parent = pn->pn_parent;
	pn->pn_parent = nullptr;
	mutex_exit(&pn->pn_mtx);
	// Deferred, since a parent must not be inactivated under its child's
	// lock; but not past an unmount, which must see the parent unused.
	if (parent != nullptr && (vp->v_mount->mnt_iflag & IMNT_UNMOUNT))
		vrele(parent);
	else if (parent != nullptr)
		vrele_async(parent);
	genfs_node_destroy(vp);
	vp->v_data = nullptr;
	// Drops the vnode's hold on the node, not necessarily the last one: an outstanding poll keeps
	// its own reference until its answer arrives.
	puffs_releasenode(pn);
	return 0;
}

int
puffs_vnop_print(void *v)
{
	auto *ap = (vop_print_args *)v;
	vnode *vp = ap->a_vp;
	puffs_pnode *pn = VPTOPP(vp);
	printf("tag VT_PUFFS, vnode %p, puffs node: %p,\n\tuserspace cookie: %p", vp, pn,
	    pn != nullptr ? (void *)(uintptr_t)pn->pn_cookie : nullptr);
	if (vp->v_type == VFIFO)
		(void)fifo_print(v);
	printf("\n");
	puffs_mount *pmp = vp->v_mount != nullptr ? MPTOPUFFSMP(vp->v_mount) : nullptr;
	// Printing must work on a half-built or dead vnode, so a missing pnode or mount ends it before
	// a message is tried.
	if (pn == nullptr || pmp == nullptr || !puffs_implements(pmp, PUFFS_VN_PRINT))
		return 0;
	puffs_msgpark *park;
	void *mem = nullptr;
	if (puffs_msgmem_alloc(sizeof(puffs_req), &park, &mem, true) != 0)
		return 0;
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_PRINT, pn->pn_cookie);
	puffs_msg_enqueue(pmp, park);
	(void)wait2(pmp, park, vp, nullptr);
	puffs_msgmem_release(park);
	return 0;
}

// Extended attributes through the server: the caller's transfer must fit
// one message's data room; names are cut to 254 characters.
static int
extattr_room(puffs_mount *pmp, const uio *uio, size_t *n)
{
	*n = uio != nullptr ? (size_t)uio->uio_resid : 0;
	// A null uio counts as 0 bytes, which suits callers that only ask for a size. Attribute data
	// is not split over several messages, so more than one data room is refused.
	return *n > puffs_msg_dataroom(pmp->pmp_msg_maxsize) ? E2BIG : 0;
}

// An extended-attribute request of type T for vp (the operation op, its
// name what), with the fields every such request carries and n bytes of
// data room; null when there is no memory.
template <typename T>
static T *
extattr_msg(puffs_msgpark **park, size_t n, int attrnamespace, const char *name,
    kauth_cred_t cred)
{
	auto *m = msg_alloc<T>(n, park);
	if (m == nullptr)
		return nullptr;
	m->pvnr_attrnamespace = attrnamespace;
	// Decided at compile time by whether T has a name field. A list request has none, and its null
	// name is then never read.
	if constexpr (requires { m->pvnr_attrname; })
		strlcpy(m->pvnr_attrname, name, 255);
	puffs_credcvt(&m->pvnr_cred, cred);
	return m;
}

// Sends the request parked in park for vp and waits for its answer; the
// answer (of type T) in *mp.
template <typename T>
static int
extattr_call(puffs_mount *pmp, puffs_msgpark *park, vnode *vp, int op, const char *what,
    size_t delta, T **mp)
{
	puffs_msg_setinfo(park, PUFFSOP_VN, op, VPTOCOOKIE(vp));
	if (delta != 0)
		puffs_msg_setdelta(park, delta);
	puffs_msg_enqueue(pmp, park);
	// The pointer in *mp is set again even after an error, because the request pointer is not
	// relied on past the wait. The park stays the caller's to release.
	const int error = check(pmp, wait2(pmp, park, vp, nullptr), what, VPTOCOOKIE(vp));
	*mp = (T *)park->park_preq;
	return error;
}

// A get or list request: the data the server returned (n bytes were
// offered) into uio, their size into *size.
template <typename T>
static int
extattr_fetch(vnode *vp, int op, int errcode, const char *what, int attrnamespace,
    const char *name, int flag, kauth_cred_t cred, uio *uio, size_t *size)
{
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	if (!puffs_implements(pmp, op))
		return EOPNOTSUPP;
	size_t n;
	int error = extattr_room(pmp, uio, &n);
	if (error)
		return error;
	puffs_msgpark *park;
	auto *m = extattr_msg<T>(&park, n, attrnamespace, name, cred);
	if (m == nullptr)
		return ENOMEM;
	// On the way out this field is a flag saying that the caller wants the size; in the reply it
	// is the size itself.
	m->pvnr_datasize = size != nullptr ? 1 : 0;
	m->pvnr_resid = (uint32_t)n;
	if constexpr (requires { m->pvnr_flag; })
		m->pvnr_flag = flag;
	error = extattr_call(pmp, park, vp, op, what, n, &m);
	// n - pvnr_resid is the length copied out, so a residue above n has to be caught before the
	// subtraction.
	if (error == 0 && m->pvnr_resid > n) {
		puffs_senderr(pmp, errcode, E2BIG, "resid grew", VPTOCOOKIE(vp));
		error = EPROTO;
	} else if (error == 0) {
		if (size != nullptr)
			*size = m->pvnr_datasize;
		if (uio != nullptr)
			error = uiomove(m->pvnr_data, n - m->pvnr_resid, uio);
	}
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_getextattr(void *v)
{
	auto *ap = (vop_getextattr_args *)v;
	return extattr_fetch<puffs_vnmsg_getextattr>(ap->a_vp, PUFFS_VN_GETEXTATTR,
	    PUFFS_ERR_GETEXTATTR, "puffs_vnop_getextattr", ap->a_attrnamespace, ap->a_name, 0,
	    ap->a_cred, ap->a_uio, ap->a_size);
}

int
puffs_vnop_listextattr(void *v)
{
	auto *ap = (vop_listextattr_args *)v;
	return extattr_fetch<puffs_vnmsg_listextattr>(ap->a_vp, PUFFS_VN_LISTEXTATTR,
	    PUFFS_ERR_LISTEXTATTR, "puffs_vnop_listextattr", ap->a_attrnamespace, nullptr,
	    ap->a_flag, ap->a_cred, ap->a_uio, ap->a_size);
}

int
puffs_vnop_setextattr(void *v)
{
	auto *ap = (vop_setextattr_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	if (!puffs_implements(pmp, PUFFS_VN_SETEXTATTR))
		return EOPNOTSUPP;
	size_t n;
	int error = extattr_room(pmp, ap->a_uio, &n);
	if (error)
		return error;
	puffs_msgpark *park;
	auto *m = extattr_msg<puffs_vnmsg_setextattr>(&park, n, ap->a_attrnamespace, ap->a_name,
	    ap->a_cred);
	if (m == nullptr)
		return ENOMEM;
	m->pvnr_resid = (uint32_t)n;
	// If copying in the value fails, no request is sent and just the memory is released.
	if (ap->a_uio != nullptr)
		error = uiomove(m->pvnr_data, n, ap->a_uio);
	if (error == 0) {
		error = extattr_call(pmp, park, vp, PUFFS_VN_SETEXTATTR, "puffs_vnop_setextattr", 0,
		    &m);
		// An attribute is stored whole or not at all as far as the caller is concerned, so any
		// residue becomes EIO.
		if (error == 0 && m->pvnr_resid != 0)
			error = EIO;
	}
	puffs_msgmem_release(park);
	return error;
}

int
puffs_vnop_deleteextattr(void *v)
{
	auto *ap = (vop_deleteextattr_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	if (!puffs_implements(pmp, PUFFS_VN_DELETEEXTATTR))
		return EOPNOTSUPP;
	puffs_msgpark *park;
	auto *m = extattr_msg<puffs_vnmsg_deleteextattr>(&park, 0, ap->a_attrnamespace, ap->a_name,
	    ap->a_cred);
	if (m == nullptr)
		return ENOMEM;
	const int error = extattr_call(pmp, park, vp, PUFFS_VN_DELETEEXTATTR,
	    "puffs_vnop_deleteextattr", 0, &m);
	puffs_msgmem_release(park);
	return error;
}

// The server's answer to a poll arrives later: its events are kept in the
// node for the next poll and the waiters woken.
static void
puffs_parkdone_poll(puffs_mount *, puffs_req *preq, void *arg)
{
	puffs_pnode *pn = (puffs_pnode *)arg;
	// A failed request is reported as POLLERR, so the waiter wakes and learns of it instead of
	// sleeping on.
	const int revents = preq->preq_rv == 0 ? ((puffs_vnmsg_poll *)preq)->pvnr_events : POLLERR;
	mutex_enter(&pn->pn_mtx);
	pn->pn_revents |= (uint16_t)revents;
	mutex_exit(&pn->pn_mtx);
	selnotify(&pn->pn_sel, revents, 0);
	// Gives back the reference puffs_vnop_poll took. It must be the last use of pn, since the
	// vnode may have been reclaimed and this may be the final reference.
	puffs_releasenode(pn);
}

static int
puffs_vnop_poll(void *v)
{
	auto *ap = (vop_poll_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	if (!puffs_implements(pmp, PUFFS_VN_POLL))
		return genfs_poll(v);
	mutex_enter(&pn->pn_mtx);
	// Events left by an earlier answer are used up when reported, and others stay. With POLLIN and
	// POLLOUT stored, a poll for POLLIN returns it and keeps POLLOUT; a poll finding nothing
	// stored asks the server and returns 0 for now.
	const int ready = ap->a_events & pn->pn_revents;
	if (ready != 0) {
		pn->pn_revents &= (uint16_t)~ready;
		mutex_exit(&pn->pn_mtx);
		return ready;
	}
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_poll>(0, &park);
	if (m == nullptr) {
		mutex_exit(&pn->pn_mtx);
		return POLLERR;
	}
	puffs_referencenode(pn);
	// Recorded before the request goes, so an answer at once still wakes us.
	selrecord(curlwp, &pn->pn_sel);
	mutex_exit(&pn->pn_mtx);
	m->pvnr_events = ap->a_events;
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_POLL, VPTOCOOKIE(vp));
	// The callback runs when the answer arrives, possibly long after this returns, so it is given
	// the referenced pnode and not the vnode.
	puffs_msg_setcall(park, puffs_parkdone_poll, pn);
	puffs_msg_enqueue(pmp, park);
	puffs_msgmem_release(park);
	return 0;
}

int
puffs_vnop_advlock(void *v)
{
	auto *ap = (vop_advlock_args *)v;
	puffs_pnode *pn = VPTOPP(ap->a_vp);
	// Byte-range locks are kept in the kernel on the pnode; the server is not told of them. The
	// current size serves for locks taken relative to the end of the file.
	return lf_advlock(ap, &pn->pn_lockf, ap->a_vp->v_size);
}

int
puffs_vnop_mmap(void *v)
{
	auto *ap = (vop_mmap_args *)v;
	vnode *vp = ap->a_vp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	if (pmp->pmp_args->pa_flags & PUFFS_KFLAG_NOPAGECACHE)
		return EOPNOTSUPP;	// nothing of a file lives in pages
	if (!puffs_implements(pmp, PUFFS_VN_MMAP))
		return genfs_mmap(v);
	puffs_msgpark *park;
	auto *m = msg_alloc<puffs_vnmsg_mmap>(0, &park);
	if (m == nullptr)
		return ENOMEM;
	m->pvnr_prot = (int32_t)ap->a_prot;
	puffs_credcvt(&m->pvnr_cred, ap->a_cred);
	puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_MMAP, VPTOCOOKIE(vp));
	puffs_msg_enqueue(pmp, park);
	const int error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_mmap",
	    VPTOCOOKIE(vp));
	puffs_msgmem_release(park);
	return error;
}

// A page-in past the size the server knows tells it the size first.
static int
puffs_vnop_getpages(void *v)
{
	auto *ap = (vop_getpages_args *)v;
	vnode *vp = ap->a_vp;
	puffs_pnode *pn = VPTOPP(vp);
	bool unknown = false;
	// Any requested page inside the file but at or past the server's size triggers the message.
	// With a server size of 4096 and a file of 12288, a fault at 8192 does; one at 12288 does not,
	// being past the end.
	for (int i = 0; i < *ap->a_count && !unknown; i++) {
		const off_t off = ap->a_offset + (off_t)ptoa((size_t)i);
		unknown = (uint64_t)off >= pn->pn_serversize && off < vp->v_size;
	}
	if (vp->v_type == VREG && unknown) {
		// PGO_LOCKED callers hold the interlock and cannot sleep for a message, so they get EBUSY
		// and must come back without the flag.
		if (ap->a_flags & PGO_LOCKED)
			return EBUSY;
		// The size is read before the interlock is dropped for the wait, and the interlock is
		// retaken on both branches because genfs_getpages expects it. Afterwards the server size
		// is only raised, so a larger value recorded meanwhile survives.
		const off_t size = vp->v_size;
		mutex_exit(vp->v_interlock);
		puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
		puffs_msgpark *park;
		auto *m = msg_alloc<puffs_vnmsg_getattr>(0, &park);
		if (m == nullptr) {
			mutex_enter(vp->v_interlock);
		} else {
			vattr va;
			vattr_null(&va);
			va.va_size = (uint64_t)size;
			puffs_vattr_to_wire(&va, &m->pvnr_va);
			puffs_credcvt(&m->pvnr_cred, FSCRED);
			puffs_msg_setinfo(park, PUFFSOP_VN, PUFFS_VN_SETATTR, pn->pn_cookie);
			puffs_msg_enqueue(pmp, park);
			const int error = check(pmp, wait2(pmp, park, vp, nullptr),
			    "puffs_vnop_getpages", pn->pn_cookie);
			puffs_msgmem_release(park);
			mutex_enter(vp->v_interlock);
			if (error == 0 && (uint64_t)size > pn->pn_serversize)
				pn->pn_serversize = (uint64_t)size;
		}
	}
	return genfs_getpages(v);
}

namespace {

// One buffer's transfer: what the message moves of it.
size_t
bio_len(puffs_mount *pmp, const buf *bp)
{
	// Submission and completion both work out the length here, so the number the residue is
	// compared with is the number that was asked.
	return MIN((size_t)bp->b_bcount, puffs_msg_dataroom(pmp->pmp_msg_maxsize));
}

// A read's data and residue into its buffer; the buffer's error.
int
bio_read_done(puffs_mount *pmp, buf *bp, const puffs_vnmsg_rw *m, int error)
{
	const size_t asked = bio_len(pmp, bp);
	if (error == 0 && m->pvnr_resid > asked) {
		puffs_senderr(pmp, PUFFS_ERR_READ, E2BIG, "resid grew", m->pvn_pr.preq_cookie);
		return EPROTO;
	}
	if (error != 0)
		return error;
	// With a buffer of 65536, room for 60000 and a residue of 1000, 59000 bytes are copied, the
	// other 6536 are zeroed and b_resid is 6536. A short read is thus a success with a zero-filled
	// tail.
	const size_t moved = asked - m->pvnr_resid;
	memcpy(bp->b_data, m->pvnr_data, moved);
	// What the server did not send is no stale memory.
	memset((char *)bp->b_data + moved, 0, (size_t)bp->b_bcount - moved);
	bp->b_resid = bp->b_bcount - (int)moved;
	return 0;
}

int
bio_write_done(puffs_mount *pmp, buf *bp, const puffs_vnmsg_rw *m, int error)
{
	const size_t asked = bio_len(pmp, bp);
	if (error == 0 && m->pvnr_resid > asked) {
		puffs_senderr(pmp, PUFFS_ERR_WRITE, E2BIG, "resid grew", m->pvn_pr.preq_cookie);
		return EPROTO;
	}
	if (error != 0)
		return error;
	// Unlike a read, a short write is an error: the bytes not taken exist only in the page, and
	// success would let it be marked as stored.
	const size_t moved = asked - m->pvnr_resid;
	bp->b_resid = bp->b_bcount - (int)moved;
	return bp->b_resid != 0 ? EIO : 0;
}

void
bio_finish(buf *bp, int error)
{
	bp->b_error = error;
	// On error nothing counts as transferred. biodone hands the buffer back, so it must not be
	// touched afterwards, and each buffer must come here exactly once.
	if (error != 0)
		bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// The server's answer to an asynchronous buffer: a grown count is E2BIG.
void
puffs_parkdone_asyncbioread(puffs_mount *pmp, puffs_req *preq, void *arg)
{
	buf *bp = (buf *)arg;
	int error = puffs_checkerr(pmp, preq->preq_rv, "puffs_vnop_strategy", preq->preq_cookie);
	error = bio_read_done(pmp, bp, (const puffs_vnmsg_rw *)preq, error);
	// EPROTO together with a request result of 0 can only come from the grown residue, as the
	// server itself reported success; that case is given to the buffer as E2BIG.
	bio_finish(bp, error == EPROTO && preq->preq_rv == 0 ? E2BIG : error);
}

void
puffs_parkdone_asyncbiowrite(puffs_mount *pmp, puffs_req *preq, void *arg)
{
	buf *bp = (buf *)arg;
	int error = puffs_checkerr(pmp, preq->preq_rv, "puffs_vnop_strategy", preq->preq_cookie);
	error = bio_write_done(pmp, bp, (const puffs_vnmsg_rw *)preq, error);
	bio_finish(bp, error == EPROTO && preq->preq_rv == 0 ? E2BIG : error);
}

} // namespace

// Buffer I/O of cached pages: a READ or WRITE at the buffer's offset.
static int
puffs_vnop_strategy(void *v)
{
	auto *ap = (vop_strategy_args *)v;
	vnode *vp = ap->a_vp;
	buf *bp = ap->a_bp;
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	puffs_pnode *pn = VPTOPP(vp);
	const bool reading = (bp->b_flags & B_READ) != 0;
	// The buffer is completed even when nothing is sent, or whoever waits for it would sleep
	// forever.
	if (!puffs_implements(pmp, reading ? PUFFS_VN_READ : PUFFS_VN_WRITE)) {
		bio_finish(bp, EOPNOTSUPP);
		return EOPNOTSUPP;
	}
	// A dying node has nothing left to say to the server, so the buffer is completed without a
	// message.
	if (pn == nullptr || (pn->pn_stat & PN_DYING)) {
		bp->b_resid = 0;
		bio_finish(bp, 0);
		return 0;
	}
	// Writes on a vnode being cleaned out, or marked PN_FAFSYNC, do not wait for an answer. Reads
	// always need theirs. One-way takes precedence over asynchronous, so no callback is set for
	// such writes.
	const bool oneway = !reading &&
	    ((pn->pn_stat & PN_FAFSYNC) || (vp->v_iflag & VI_XLOCK));
	const bool async = !oneway && (bp->b_flags & B_ASYNC) != 0;
	const bool pagedaemon = uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
	const size_t tomove = bio_len(pmp, bp);
	puffs_msgpark *park;
	void *mem = nullptr;
	// The page daemon must not sleep for memory, since it is the one that frees it. It and one-way
	// writes take ENOMEM instead, and the buffer ends with that error.
	if (puffs_msgmem_alloc(sizeof(puffs_vnmsg_rw) + tomove, &park, &mem,
	    !pagedaemon && !oneway) != 0) {
		bio_finish(bp, ENOMEM);
		return ENOMEM;
	}
	auto *m = (puffs_vnmsg_rw *)mem;
	puffs_credcvt(&m->pvnr_cred, FSCRED);
	// b_blkno counts DEV_BSIZE units; the widening before the multiplication keeps large offsets
	// from overflowing. With 512-byte units, block 16 is offset 8192.
	m->pvnr_offset = (int64_t)bp->b_blkno * DEV_BSIZE;
	m->pvnr_resid = (uint32_t)tomove;
	m->pvnr_ioflag = 0;
	puffs_msg_setinfo(park, PUFFSOP_VN, reading ? PUFFS_VN_READ : PUFFS_VN_WRITE,
	    pn->pn_cookie);
	if (reading)
		puffs_msg_setdelta(park, tomove);
	else
		memcpy(m->pvnr_data, bp->b_data, tomove);
	int error = 0;
	// From here the buffer belongs to the completion routine, which may run before this function
	// returns. The result is 0 even if queueing failed; the error is then in the buffer.
	if (async) {
		puffs_msg_setcall(park, reading ? puffs_parkdone_asyncbioread :
		    puffs_parkdone_asyncbiowrite, bp);
		puffs_msg_enqueue(pmp, park);
		// Not queued: the routine is not called, the buffer ends here.
		if (park->park_flags & PARKFLAG_HASERROR)
			bio_finish(bp, park->park_preq->preq_rv);
		puffs_msgmem_release(park);
		return 0;
	}
	if (oneway) {
		puffs_msg_setfaf(park);
		puffs_msg_enqueue(pmp, park);
		// With no answer to come, the data sent counts as written; only a buffer larger than one
		// message gives EIO.
		bp->b_resid = bp->b_bcount - (int)tomove;
		error = bp->b_resid != 0 ? EIO : 0;
	} else {
		puffs_msg_enqueue(pmp, park);
		error = check(pmp, wait2(pmp, park, vp, nullptr), "puffs_vnop_strategy",
		    pn->pn_cookie);
		m = (puffs_vnmsg_rw *)park->park_preq;
		// A synchronous write takes the server's answer: fsync must see a loss.
		error = reading ? bio_read_done(pmp, bp, m, error) : bio_write_done(pmp, bp, m, error);
	}
	puffs_msgmem_release(park);
	bio_finish(bp, error);
	return error;
}

// Every block is the vnode's own: one message's worth in a run.
static int
puffs_vnop_bmap(void *v)
{
	auto *ap = (vop_bmap_args *)v;
	puffs_mount *pmp = MPTOPUFFSMP(ap->a_vp->v_mount);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	// The run is the number of further blocks after the first, hence the minus one. With 65536
	// bytes of data room and 512-byte blocks it is 127, so clustered I/O stays within one message.
	if (ap->a_runp != nullptr)
		*ap->a_runp = (int)(puffs_msg_dataroom(pmp->pmp_msg_maxsize) / DEV_BSIZE) - 1;
	return 0;
}

namespace {

// Pairs a vnode operation with the server code that must be implemented for it.
struct checkop_rule {
	const vnodeop_desc *desc;
	int	code;
};

// Getpages is listed under READ, as paging in needs nothing else from the server. An operation
// routed to puffs_vnop_checkop without a rule here panics at its first use.
const checkop_rule checkop_rules[] = {
	{&vop_create_desc, PUFFS_VN_CREATE}, {&vop_mknod_desc, PUFFS_VN_MKNOD},
	{&vop_close_desc, PUFFS_VN_CLOSE}, {&vop_access_desc, PUFFS_VN_ACCESS},
	{&vop_getattr_desc, PUFFS_VN_GETATTR},
	{&vop_setattr_desc, PUFFS_VN_SETATTR}, {&vop_read_desc, PUFFS_VN_READ},
	{&vop_write_desc, PUFFS_VN_WRITE}, {&vop_seek_desc, PUFFS_VN_SEEK},
	{&vop_remove_desc, PUFFS_VN_REMOVE}, {&vop_link_desc, PUFFS_VN_LINK},
	{&vop_rename_desc, PUFFS_VN_RENAME}, {&vop_mkdir_desc, PUFFS_VN_MKDIR},
	{&vop_rmdir_desc, PUFFS_VN_RMDIR}, {&vop_symlink_desc, PUFFS_VN_SYMLINK},
	{&vop_readdir_desc, PUFFS_VN_READDIR}, {&vop_readlink_desc, PUFFS_VN_READLINK},
	{&vop_pathconf_desc, PUFFS_VN_PATHCONF}, {&vop_fsync_desc, PUFFS_VN_FSYNC},
	{&vop_getpages_desc, PUFFS_VN_READ},
};

} // namespace

// What the server does not implement is answered here; the rest goes to
// the routine that sends the message.
int
puffs_vnop_checkop(void *v)
{
	// Each argument structure begins with a pointer to its descriptor, and the descriptor tells
	// where in the structure the first vnode lies. This lets one routine serve operations with
	// different arguments.
	const vnodeop_desc *desc = *(const vnodeop_desc **)v;
	vnode *vp = *(vnode **)((char *)v + desc->vdesc_vp_offsets[0]);
	puffs_mount *pmp = MPTOPUFFSMP(vp->v_mount);
	int code = -1;
	for (const checkop_rule &r : checkop_rules)
		if (r.desc == desc)
			code = r.code;
	if (code < 0)
		panic("puffs_checkop: unhandled vnop %d", desc->vdesc_offset);
	if (!puffs_implements(pmp, code)) {
		// These four are optional: without them the caller sees success, not an error.
		if (code == PUFFS_VN_CLOSE || code == PUFFS_VN_ACCESS || code == PUFFS_VN_SEEK ||
		    code == PUFFS_VN_FSYNC)
			return 0;
		if (desc == &vop_getpages_desc) {
			// Called with the interlock held: it goes unless the caller keeps it.
			auto *ap = (vop_getpages_args *)v;
			if (!(ap->a_flags & PGO_LOCKED))
				mutex_exit(ap->a_vp->v_interlock);
			return EOPNOTSUPP;
		}
		return genfs_eopnotsupp(v);
	}
	// The same slot in the message vector. A read, for example, comes in through the main vector,
	// finds the READ rule and continues in puffs_vnop_read.
	return puffs_msgop_p[desc->vdesc_offset](v);
}

namespace {

// Entries naming puffs_vnop_checkop need both a rule above and a routine in the message table
// below. Lookup, open, access, poll, mmap, fsync and the extended attributes go straight to their
// routines, which make their own checks where they need them.
const vnodeopv_entry_desc puffs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, puffs_vnop_lookup},
	{&vop_create_desc, puffs_vnop_checkop},
	{&vop_mknod_desc, puffs_vnop_checkop},
	{&vop_open_desc, puffs_vnop_open},
	{&vop_close_desc, puffs_vnop_checkop},
	{&vop_access_desc, puffs_vnop_access},
	{&vop_getattr_desc, puffs_vnop_checkop},
	{&vop_setattr_desc, puffs_vnop_checkop},
	{&vop_read_desc, puffs_vnop_checkop},
	{&vop_write_desc, puffs_vnop_checkop},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, puffs_vnop_poll},
	{&vop_kqfilter_desc, genfs_eopnotsupp},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, puffs_vnop_mmap},
	{&vop_fsync_desc, puffs_vnop_fsync},
	{&vop_seek_desc, puffs_vnop_checkop},
	{&vop_remove_desc, puffs_vnop_checkop},
	{&vop_link_desc, puffs_vnop_checkop},
	{&vop_rename_desc, puffs_vnop_checkop},
	{&vop_mkdir_desc, puffs_vnop_checkop},
	{&vop_rmdir_desc, puffs_vnop_checkop},
	{&vop_symlink_desc, puffs_vnop_checkop},
	{&vop_readdir_desc, puffs_vnop_checkop},
	{&vop_readlink_desc, puffs_vnop_checkop},
	{&vop_abortop_desc, puffs_vnop_abortop},
	{&vop_inactive_desc, puffs_vnop_inactive},
	{&vop_reclaim_desc, puffs_vnop_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, puffs_vnop_bmap},
	{&vop_strategy_desc, puffs_vnop_strategy},
	{&vop_print_desc, puffs_vnop_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, puffs_vnop_checkop},
	{&vop_advlock_desc, puffs_vnop_advlock},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_getpages_desc, puffs_vnop_checkop},
	{&vop_putpages_desc, genfs_putpages},
	{&vop_getextattr_desc, puffs_vnop_getextattr},
	{&vop_setextattr_desc, puffs_vnop_setextattr},
	{&vop_listextattr_desc, puffs_vnop_listextattr},
	{&vop_deleteextattr_desc, puffs_vnop_deleteextattr},
	{nullptr, nullptr},
};

// Holds the routines the dispatcher may call, so puffs_vnop_checkop must not appear here, or it
// would call itself without end. Slots not listed fall to the default error entry.
const vnodeopv_entry_desc puffs_msgop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_create_desc, puffs_vnop_create},
	{&vop_mknod_desc, puffs_vnop_mknod},
	{&vop_open_desc, puffs_vnop_open},
	{&vop_close_desc, puffs_vnop_close},
	{&vop_access_desc, puffs_vnop_access},
	{&vop_getattr_desc, puffs_vnop_getattr},
	{&vop_setattr_desc, puffs_vnop_setattr},
	{&vop_read_desc, puffs_vnop_read},
	{&vop_write_desc, puffs_vnop_write},
	{&vop_fsync_desc, puffs_vnop_fsync},
	{&vop_seek_desc, puffs_vnop_seek},
	{&vop_remove_desc, puffs_vnop_remove},
	{&vop_link_desc, puffs_vnop_link},
	{&vop_rename_desc, puffs_vnop_rename},
	{&vop_mkdir_desc, puffs_vnop_mkdir},
	{&vop_rmdir_desc, puffs_vnop_rmdir},
	{&vop_symlink_desc, puffs_vnop_symlink},
	{&vop_readdir_desc, puffs_vnop_readdir},
	{&vop_readlink_desc, puffs_vnop_readlink},
	{&vop_print_desc, puffs_vnop_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, puffs_vnop_pathconf},
	{&vop_getpages_desc, puffs_vnop_getpages},
	{nullptr, nullptr},
};

// Ties each table to the pointer that receives the finished vector.
const vnodeopv_desc puffs_vnodeop_opv_desc = {&puffs_vnodeop_p, puffs_vnodeop_entries};
const vnodeopv_desc puffs_msgop_opv_desc = {&puffs_msgop_p, puffs_msgop_entries};

} // namespace

// The null-terminated list of all vectors, which includes the device and fifo ones that
// puffs_getvnode chooses by node type.
const vnodeopv_desc *const puffs_vnodeopv_descs[] = {
	&puffs_vnodeop_opv_desc,
	&puffs_specop_opv_desc,
	&puffs_fifoop_opv_desc,
	&puffs_msgop_opv_desc,
	nullptr,
};
