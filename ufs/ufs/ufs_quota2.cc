// The engine behind the second quota format: finding and allocating an
// id's entry, charging and releasing usage, get, put and delete, the
// iteration cursor and the close at unmount. Every change is written when
// made, through the buffer cache in blocks of the quota file.
//
// A quota file comes from the disk: a damaged one (short, wrong header,
// offsets outside the file or off the entry grid, chains longer than the
// file has entries) takes the mount's quotas out of service with EIO
// rather than crashing or hanging the system.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/quotactl.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_vnode.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/quota2.h"
#include "ufs/ufs/ufs_wapbl.h"

// True while the format is in use and undamaged. Both bits are masked and compared at once, so a
// mount with UMF_QUOTA2_DAMAGED set reads as off although UMF_QUOTA2 stays set; quota2_umount
// relies on that bit to still close the files.
bool
quota2_on(const struct ufs_mountdata *ump)
{
	return (ump->um_ufsflags & (UMF_QUOTA2 | UMF_QUOTA2_DAMAGED)) == UMF_QUOTA2;
}

namespace {

// A walk callback's "stop, all is well". It has to differ from any errno a callback or bread can
// return, and quota2_walk_list turns it into 0 before its caller sees it.
constexpr int Q2WL_ABORT = 0x10000000;
constexpr uint64_t Q2E_SIZE = sizeof(struct quota2_entry);
const char *const limnames[N_QL] = {"block", "file"};

// Reports the damage once and takes the mount's quotas out of service.
int
quota2_damaged(struct ufs_mountdata *ump, const char *fmt, int type)
{
	// fmt must hold exactly one %s, filled with the name of the quota type. Returning EIO lets
	// callers write "return quota2_damaged(...)" once they have released their buffer.
	printf(fmt, quotatypes[type]);
	if ((ump->um_ufsflags & UMF_QUOTA2_DAMAGED) == 0)
		printf("%s: quotas turned off\n", quota_mntname(ump));
	ump->um_ufsflags |= UMF_QUOTA2_DAMAGED;
	return EIO;
}

inline uint64_t
quota2_filesize(const struct ufs_mountdata *ump, int type)
{
	return VTOI(ump->um_quotas[type])->i_size;
}

// How many entries the file can hold: no chain is longer.
uint64_t
quota2_nentries(const struct ufs_mountdata *ump, int type, const struct quota2_header *q2h)
{
	// Needs a file of at least one block and a hash table that fits block 0, both checked by
	// getq2h; otherwise the unsigned subtractions would wrap. If block 0 had room for 90 entries
	// and other blocks for 100, a three-block file would give 90 + 2 * 100 = 290.
	const uint64_t bsize = ump->umq2_bsize;
	const uint64_t nblk = quota2_filesize(ump, type) / bsize;
	const uint64_t n0 = (bsize - quota2_blk0_first(q2h->q2h_hash_shift)) / Q2E_SIZE;
	return n0 + (nblk - 1) * (bsize / Q2E_SIZE);
}

// An entry's place must lie inside the file, inside one block and, in
// block 0, past the hash table.
bool
quota2_offset_ok(const struct ufs_mountdata *ump, int type, uint64_t off, uint64_t first0)
{
	// With 8192-byte blocks, offset 8200 is byte 8 of block 1: it is 8-aligned and past block 0,
	// so first0 does not matter. Offset 8 in block 0 would fall below first0 and be refused.
	const uint64_t blkoff = off & ump->umq2_bmask;
	if (off >= quota2_filesize(ump, type) || (off & 7) != 0 ||
	    blkoff + Q2E_SIZE > ump->umq2_bsize)
		return false;
	return off >= ump->umq2_bsize || blkoff >= first0;
}

// Gives up the buffer either way. A synchronous mount waits for the write and reports its error;
// otherwise the write is delayed and 0 is returned.
int
quota2_bwrite(struct mount *mp, struct buf *bp)
{
	if ((mp->mnt_flag & MNT_SYNCHRONOUS) != 0)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

// Under dqlock: block 0 of the type's quota file, checked.
int
getq2h(struct ufs_mountdata *ump, int type, struct buf **bpp, struct quota2_header **q2hp,
    int flags)
{
	// On success the caller owns the returned buffer and must end with brelse or a write; *q2hp
	// points into it and dies with it. On failure no buffer is handed out.
	KASSERT(mutex_owned(&dqlock));
	const uint64_t bsize = ump->umq2_bsize;
	struct buf *bp;
	int error = bread(ump->um_quotas[type], 0, (int)bsize, ump->um_qcred[type], flags, &bp);
	if (error != 0)
		return error;
	// A whole number of blocks, at least one, is what the entry count and the offset checks build
	// on.
	if (bp->b_resid != 0 || quota2_filesize(ump, type) < bsize ||
	    quota2_filesize(ump, type) % bsize != 0) {
		brelse(bp, 0);
		return quota2_damaged(ump, "dq2get: %s quota file truncated\n", type);
	}
	struct quota2_header *q2h = (struct quota2_header *)bp->b_data;
	// The order matters: the shift is bounded before it is used in 1u << shift. The size must be
	// that power of two because quota2_slot masks with size - 1, and the table must end within the
	// block so that the room left for entries cannot go negative.
	if (q2h->q2h_magic_number != Q2_HEAD_MAGIC || q2h->q2h_type != type ||
	    q2h->q2h_hash_shift > 15 || q2h->q2h_hash_size != (1u << q2h->q2h_hash_shift) ||
	    quota2_blk0_first(q2h->q2h_hash_shift) > bsize) {
		brelse(bp, 0);
		return quota2_damaged(ump, "dq2get: corrupted %s quota header\n", type);
	}
	*bpp = bp;
	*q2hp = q2h;
	return 0;
}

// The entry at (block, offset), which the caller's walk or allocation
// found and checked.
int
getq2e(struct ufs_mountdata *ump, int type, int64_t lblkno, uint32_t blkoff, struct buf **bpp,
    struct quota2_entry **q2ep, int flags)
{
	// Rebuilds the file offset from the cached place. In block 0 it is held just to the end of the
	// header struct, because the hash size is not at hand here; the walk and the allocation have
	// applied the stricter bound past the hash table.
	const uint64_t off = (uint64_t)lblkno * ump->umq2_bsize + blkoff;
	if (!quota2_offset_ok(ump, type, off, sizeof(struct quota2_header)))
		return quota2_damaged(ump, "dq2get: %s quota file corrupted\n", type);
	struct buf *bp;
	int error = bread(ump->um_quotas[type], lblkno, (int)ump->umq2_bsize, ump->um_qcred[type],
	    flags, &bp);
	if (error != 0)
		return error;
	if (bp->b_resid != 0) {
		brelse(bp, 0);
		return quota2_damaged(ump, "dq2get: %s quota file corrupted\n", type);
	}
	*bpp = bp;
	*q2ep = (struct quota2_entry *)((uint8_t *)bp->b_data + blkoff);
	return 0;
}

// Callback contract: 0 goes on to the next entry, Q2WL_ABORT ends the walk with success, any other
// value ends it and is returned as the error. off is the entry's place in the file, equal to *link
// on entry.
typedef int (*q2walk_fn)(struct ufs_mountdata *, uint64_t *link, struct quota2_entry *,
    uint64_t off, void *arg);

// Ends the use of a block read by a walk. Under B_MODIFY it is written whether or not a callback
// changed it, and the result of that write is dropped.
void
quota2_release(struct buf *bp, int flags)
{
	if ((flags & B_MODIFY) != 0)
		(void)bwrite(bp);
	else
		brelse(bp, 0);
}

// Under dqlock: calls fn on every entry of the chain whose head is *link
// (a hash slot or the free head, inside the header buffer hbp). fn may
// unlink the entry by changing *link.
int
quota2_walk_list(struct ufs_mountdata *ump, struct buf *hbp, int type, uint64_t *link, int flags,
    void *arg, q2walk_fn fn)
{
	// The walk holds up to two blocks besides the header: the one containing *link and the one
	// containing the entry. A callback can therefore rewrite the link and the entry together. hbp
	// stays with the caller throughout.
	KASSERT(mutex_owned(&dqlock));
	const struct quota2_header *q2h = (const struct quota2_header *)hbp->b_data;
	const uint64_t first0 = quota2_blk0_first(q2h->q2h_hash_shift);
	const uint64_t limit = quota2_nentries(ump, type, q2h);
	const uint64_t bsize = ump->umq2_bsize;
	struct buf *linkbp = hbp;	// holds *link
	uint64_t steps = 0;
	int ret = 0;
	while (*link != 0) {
		const uint64_t off = *link;
		// The step count ends a chain that loops. With A -> B -> A and room for 290 entries, step
		// 291 reports damage instead of spinning under dqlock.
		if (++steps > limit || !quota2_offset_ok(ump, type, off, first0)) {
			ret = quota2_damaged(ump, "quota2_walk_list: %s quota file corrupted\n", type);
			break;
		}
		const int64_t lblkno = (int64_t)(off / bsize);
		struct buf *bp;
		// Blocks already held are reused. Their buffers are busy, so a second bread of the same
		// block would wait for ourselves.
		if (lblkno == 0) {
			bp = hbp;
		} else if (linkbp != hbp && linkbp->b_lblkno == lblkno) {
			bp = linkbp;
		} else {
			ret = bread(ump->um_quotas[type], lblkno, (int)bsize, ump->um_qcred[type], flags,
			    &bp);
			if (ret != 0)
				break;
			if (bp->b_resid != 0) {
				brelse(bp, 0);
				ret = quota2_damaged(ump, "quota2_walk_list: %s quota file corrupted\n",
				    type);
				break;
			}
		}
		struct quota2_entry *q2e =
		    (struct quota2_entry *)((uint8_t *)bp->b_data + (off & ump->umq2_bmask));
		ret = fn(ump, link, q2e, off, arg);
		// The entry is still linked: its block now holds the next link, so the former link block
		// can go unless it is the same one. If the callback changed *link instead, link stays
		// where it is and the loop continues with the successor, while the unlinked entry's block
		// is written.
		if (*link == off) {
			if (linkbp != hbp && linkbp != bp)
				quota2_release(linkbp, flags);
			linkbp = bp;
			link = &q2e->q2e_next;
		} else if (bp != hbp && bp != linkbp) {
			(void)bwrite(bp);
		}
		if (ret != 0)
			break;
	}
	// The last link block is still held here, on normal ends and on errors alike.
	if (linkbp != hbp)
		quota2_release(linkbp, flags);
	return ret == Q2WL_ABORT ? 0 : ret;
}

// The head of the id's chain, inside the header buffer. With a hash size of 16, id 1000 lands in
// slot 1000 & 15 = 8.
inline uint64_t *
quota2_slot(struct quota2_header *q2h, u_long id)
{
	return &quota2_heads(q2h)[id & (q2h->q2h_hash_size - 1u)];
}

// Under the dquot's interlock and dqlock: takes an entry off the free list
// (growing the file by a block when it is empty) for the id.
int
quota2_q2ealloc(struct ufs_mountdata *ump, int type, u_long id, struct dquot *dq)
{
	// On success the entry is linked into its hash chain and the dquot knows its place. The header
	// buffer is held from the first look at the free list to the end, so the free head and the
	// slot change together.
	KASSERT(mutex_owned(&dq->dq_interlock));
	KASSERT(mutex_owned(&dqlock));
	struct buf *hbp;
	struct quota2_header *q2h;
	int error = getq2h(ump, type, &hbp, &q2h, B_MODIFY);
	if (error != 0)
		return error;
	const uint64_t bsize = ump->umq2_bsize;
	struct vnode *vp = ump->um_quotas[type];
	// The free list is empty: append one block at the old end of the file and thread its entries
	// onto the list. The old size is block-aligned, so it is also the offset of the new block.
	if (q2h->q2h_free == 0) {
		struct inode *ip = VTOI(vp);
		const uint64_t size = ip->i_size;
		KASSERT((ip->i_size % ump->umq2_bsize) == 0);
		struct buf *bp;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		error = ump->um_ops->uo_balloc(vp, (off_t)size, (int)bsize, ump->um_qcred[type],
		    BALLOC_CLEAR, &bp);
		if (error == 0) {
			// The size has to grow before the new entries are used, as quota2_offset_ok refuses
			// any offset at or beyond i_size.
			ufs_set_size(ip, size + bsize);
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			uvm_vnp_setsize(vp, (off_t)ip->i_size);
			(void)quota2_addfreeq2e(q2h, bp->b_data, size, bsize, 0);
			// The new block is written ahead of the header whose free head will lead into it. The
			// inode update runs even if this write fails, and the first error is the one returned.
			error = bwrite(bp);
			const int uerror = ump->um_ops->uo_update(vp, nullptr, nullptr, UPDATE_WAIT);
			if (error == 0)
				error = uerror;
		}
		VOP_UNLOCK(vp);
		if (error != 0) {
			brelse(hbp, 0);
			return error;
		}
	}
	const uint64_t off = q2h->q2h_free;
	KASSERT(off != 0);
	// The free head may come straight from disk, so it gets the full check, including the bound
	// past the hash table.
	if (!quota2_offset_ok(ump, type, off, quota2_blk0_first(q2h->q2h_hash_shift))) {
		brelse(hbp, 0);
		return quota2_damaged(ump, "dq2get: %s quota file corrupted\n", type);
	}
	const int64_t lblkno = (int64_t)(off / bsize);
	const uint32_t blkoff = (uint32_t)(off & ump->umq2_bmask);
	// For an entry in block 0 bp is the header buffer itself; the later test against hbp keeps it
	// from being written twice.
	struct buf *bp = hbp;
	struct quota2_entry *q2e;
	if (lblkno == 0) {
		q2e = (struct quota2_entry *)((uint8_t *)hbp->b_data + blkoff);
	} else if ((error = getq2e(ump, type, lblkno, blkoff, &bp, &q2e, B_MODIFY)) != 0) {
		brelse(hbp, 0);
		return error;
	}
	// The free link must be read before the entry is filled from the defaults, since q2e_next is
	// then reused for the hash chain.
	q2h->q2h_free = q2e->q2e_next;
	quota2_ufs_rwq2e(&q2h->q2h_defentry, q2e, 0);
	q2e->q2e_uid = (uint32_t)id;
	// Pushes the entry at the head of its chain: with slot -> A, the new entry N gives slot -> N
	// -> A.
	uint64_t *slot = quota2_slot(q2h, id);
	q2e->q2e_next = *slot;
	*slot = off;
	dq->dq2_lblkno = lblkno;
	dq->dq2_blkoff = blkoff;
	if (bp != hbp)
		error = bwrite(bp);
	const int herror = bwrite(hbp);
	return error != 0 ? error : herror;
}

// Block 0, offset 0 is where the header lies, so that pair can stand for "no entry".
inline bool
dq2_hasentry(const struct dquot *dq)
{
	return dq->dq2_lblkno != 0 || dq->dq2_blkoff != 0;
}

// Records the place of the matching entry and stops. With 8192-byte blocks, offset 16448 becomes
// block 2, offset 64.
int
dq2get_callback(struct ufs_mountdata *ump, uint64_t *, struct quota2_entry *q2e, uint64_t off,
    void *arg)
{
	struct dquot *dq = (struct dquot *)arg;
	if (q2e->q2e_uid != dq->dq_ident)
		return 0;
	dq->dq2_lblkno = (int64_t)(off / ump->umq2_bsize);
	dq->dq2_blkoff = (uint32_t)(off & ump->umq2_bmask);
	return Q2WL_ABORT;
}

// The charge of change objects of type vtype to the inode's owners.
int
quota2_check(struct inode *ip, int vtype, int64_t change, struct kauth_cred *cred, int flags)
{
	// Works in two passes so that a charge is all or nothing: first the entries of all owners are
	// found, then the limits are tested, and usage is added once no owner has refused. If the user
	// has room but the group does not, neither is charged. A negative change releases usage and
	// skips the limits; zero just checks that the entries can be read.
	struct ufs_mountdata *ump = ip->i_ump;
	struct mount *mp = ump->um_mount;
	int error = getinoquota(ip);
	if (error != 0)
		return error;
	struct dquot *dqs[MAXQUOTAS];
	struct buf *bp[MAXQUOTAS] = {};
	struct quota2_entry *q2e[MAXQUOTAS] = {};
	// The interlocks are taken in quota type order and held until the usage is settled, so no
	// other change slips in between test and charge.
	for (int i = 0; i < MAXQUOTAS; i++) {
		dqs[i] = ip->i_quotarecs[i];
		if (dqs[i] != NODQUOT)
			mutex_enter(&dqs[i]->dq_interlock);
	}
	for (int i = 0; i < MAXQUOTAS; i++) {
		struct dquot *dq = dqs[i];
		if (dq == NODQUOT)
			continue;
		// Quotas of this type are no longer on: the inode's reference is dropped, after the
		// interlock is let go, and the type is skipped from here on.
		if (ump->um_quotas[i] == nullptr) {
			mutex_exit(&dq->dq_interlock);
			dqs[i] = NODQUOT;
			ip->i_quotarecs[i] = NODQUOT;
			dqrele(ITOV(ip), dq);
			continue;
		}
		if (!dq2_hasentry(dq)) {
			// Without an entry there is no usage to lower. q2e[i] and bp[i] stay null, which the
			// release and zero branches test for.
			if (change <= 0)
				continue;
			mutex_enter(&dqlock);
			error = quota2_q2ealloc(ump, i, dq->dq_ident, dq);
			mutex_exit(&dqlock);
			if (error != 0)
				goto fail;
		}
		error = getq2e(ump, i, dq->dq2_lblkno, dq->dq2_blkoff, &bp[i], &q2e[i],
		    change != 0 ? B_MODIFY : 0);
		if (error != 0)
			goto fail;
	}

	if (change == 0) {
		for (int i = 0; i < MAXQUOTAS; i++) {
			if (bp[i] != nullptr)
				brelse(bp[i], 0);
			if (dqs[i] != NODQUOT)
				mutex_exit(&dqs[i]->dq_interlock);
		}
		return 0;
	}
	if (change < 0) {
		for (int i = 0; i < MAXQUOTAS; i++) {
			if (q2e[i] != nullptr) {
				struct quota2_val *q2v = &q2e[i]->q2e_val[vtype];
				// Usage stops at 0 instead of wrapping: 5 less 8 gives 0. Otherwise adding the
				// negative change modulo 2^64 subtracts it, so 10 less 8 gives 2.
				q2v->q2v_cur = q2v->q2v_cur < (uint64_t)-change ? 0 :
				    q2v->q2v_cur + (uint64_t)change;
				(void)quota2_bwrite(mp, bp[i]);
			}
			if (dqs[i] != NODQUOT)
				mutex_exit(&dqs[i]->dq_interlock);
		}
		return 0;
	}

	{
		// One clock reading serves all owners, so their grace periods are judged at the same
		// moment.
		const int64_t now = quota_now();
		bool timeset[MAXQUOTAS] = {};
		// Ends at the first refusal; later owners are then neither tested nor warned.
		for (int i = 0; i < MAXQUOTAS && error == 0; i++) {
			struct dquot *dq = dqs[i];
			if (dq == NODQUOT)
				continue;
			KASSERT(q2e[i] != nullptr);
			struct quota2_val *q2v = &q2e[i]->q2e_val[vtype];
			const int r = quota_check_limit(q2v->q2v_cur, (uint64_t)change,
			    q2v->q2v_softlimit, q2v->q2v_hardlimit, q2v->q2v_time, now);
			// A separate bit per object type: a message about blocks does not silence the one
			// about files.
			const uint16_t warned = (uint16_t)(0x10 << vtype);
			// A limit binds when the caller did not pass FORCE and kauth denies the exemption. The
			// status is ignored for everyone else, but their usage still counts and may still
			// start the grace period below.
			if ((flags & FORCE) == 0 &&
			    kauth_authorize_system(cred, KAUTH_SYSTEM_FS_QUOTA,
			    KAUTH_REQ_SYSTEM_FS_QUOTA_NOLIMIT, mp, (void *)(intptr_t)i,
			    (void *)(intptr_t)vtype) != 0) {
				switch (QL_STATUS(r)) {
				case QL_S_DENY_HARD:
				case QL_S_DENY_GRACE:
					if ((dq->dq_flags & warned) == 0) {
						uprintf("\n%s: write failed, %s %s limit reached\n",
						    quota_mntname(ump), quotatypes[i], limnames[vtype]);
						dq->dq_flags |= warned;
					}
					error = EDQUOT;
					break;
				case QL_S_ALLOW_SOFT:
					if ((dq->dq_flags & warned) == 0) {
						uprintf("\n%s: warning, %s %s quota exceeded\n",
						    quota_mntname(ump), quotatypes[i], limnames[vtype]);
						dq->dq_flags |= warned;
					}
					break;
				}
			}
			// Crossing the soft limit starts the clock: at time 1000 with a grace of 600 the
			// deadline becomes 1600.
			if ((r & QL_F_CROSS) != 0) {
				q2v->q2v_time = now + q2v->q2v_grace;
				timeset[i] = true;
			}
		}
		// Each buffer is finished exactly once here: written if its entry changed, released if
		// not.
		for (int i = 0; i < MAXQUOTAS; i++) {
			if (dqs[i] == NODQUOT)
				continue;
			if (error == 0) {
				q2e[i]->q2e_val[vtype].q2v_cur += (uint64_t)change;
				(void)quota2_bwrite(mp, bp[i]);
			} else if (timeset[i]) {
				// The grace period started even though this change failed.
				(void)quota2_bwrite(mp, bp[i]);
			} else {
				brelse(bp[i], 0);
			}
			mutex_exit(&dqs[i]->dq_interlock);
		}
		return error;
	}

// Reached from the first pass alone, before any usage or deadline was touched, so plain releases
// are enough. An entry allocated on the way stays allocated and is found again next time.
fail:
	for (int i = 0; i < MAXQUOTAS; i++) {
		if (bp[i] != nullptr)
			brelse(bp[i], 0);
		if (dqs[i] != NODQUOT)
			mutex_exit(&dqs[i]->dq_interlock);
	}
	return error;
}

// This format stores limits as the highest allowed usage, so they are copied without the shift by
// one of the classic record.
inline void
q2val_to_quotaval(const struct quota2_val *q2v, struct quotaval *qv)
{
	qv->qv_hard = (int64_t)q2v->q2v_hardlimit;
	qv->qv_soft = (int64_t)q2v->q2v_softlimit;
	qv->qv_used = (int64_t)q2v->q2v_cur;
	qv->qv_deadline = q2v->q2v_time;
	qv->qv_graceperiod = q2v->q2v_grace;
}

// Usage and deadline in qv are ignored, so a put cannot change what an id is charged with.
inline void
quotaval_to_q2limits(const struct quotaval *qv, struct quota2_val *q2v)
{
	q2v->q2v_hardlimit = (uint64_t)qv->qv_hard;
	q2v->q2v_softlimit = (uint64_t)qv->qv_soft;
	q2v->q2v_grace = qv->qv_graceperiod;
}

// Kind and object type index arrays in the callers, so this must come before any use of them. The
// id is not judged here.
inline bool
quota2_key_ok(const struct quotakeyrec *key)
{
	return key->qk_kind >= 0 && key->qk_kind < MAXQUOTAS && key->qk_objtype >= 0 &&
	    key->qk_objtype < N_QL;
}

// Under dqlock: the header's default entry.
int
quota2_defentry(struct ufs_mountdata *ump, int type, struct quota2_entry *out)
{
	// Hands out a copy, so the header buffer does not stay busy while the caller goes on to read
	// entries.
	struct buf *hbp;
	struct quota2_header *q2h;
	int error = getq2h(ump, type, &hbp, &q2h, 0);
	if (error != 0)
		return error;
	*out = q2h->q2h_defentry;
	brelse(hbp, 0);
	return 0;
}

} // namespace

int
chkdq2(struct inode *ip, int64_t change, struct kauth_cred *cred, int flags)
{
	return quota2_check(ip, QL_BLOCK, change, cred, flags);
}

int
chkiq2(struct inode *ip, int32_t change, struct kauth_cred *cred, int flags)
{
	return quota2_check(ip, QL_FILE, change, cred, flags);
}

int
dq2get(struct vnode *, u_long id, struct ufs_mountdata *ump, int type, struct dquot *dq)
{
	// Finding no entry is success with the place left at 0, 0. The entry is then made by the first
	// positive charge or by a put, so ids that are merely looked up take no room in the file.
	KASSERT(mutex_owned(&dq->dq_interlock));
	mutex_enter(&dqlock);
	struct buf *hbp;
	struct quota2_header *q2h;
	int error = getq2h(ump, type, &hbp, &q2h, 0);
	if (error == 0) {
		dq->dq2_lblkno = 0;
		dq->dq2_blkoff = 0;
		error = quota2_walk_list(ump, hbp, type, quota2_slot(q2h, id), 0, dq,
		    dq2get_callback);
		// A callback may have set the place before the walk ended; a failed lookup must not leave
		// one behind.
		if (error != 0) {
			dq->dq2_lblkno = 0;
			dq->dq2_blkoff = 0;
		}
		brelse(hbp, 0);
	}
	mutex_exit(&dqlock);
	return error;
}

// The dquot caches the place of an entry, not its usage or limits, so it has nothing to flush.
int
dq2sync(struct vnode *, struct dquot *)
{
	return 0;
}

int
q2sync(struct mount *)
{
	return 0;
}

int
quota2_umount(struct mount *mp, int)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	// Tests UMF_QUOTA2 alone instead of quota2_on, so the files of a damaged mount are closed too.
	if ((ump->um_ufsflags & UMF_QUOTA2) == 0)
		return 0;
	for (int i = 0; i < MAXQUOTAS; i++) {
		struct vnode *vp = ump->um_quotas[i];
		if (vp == nullptr)
			continue;
		// On failure the vnode stays in um_quotas while types closed earlier are already cleared,
		// so another call resumes with the one that failed.
		int error = vn_close(vp, FREAD | FWRITE, ump->um_qcred[i]);
		if (error != 0) {
			printf("quota2_umount failed: close(%p) %d\n", (void *)vp, error);
			return error;
		}
		ump->um_quotas[i] = nullptr;
		// NOCRED and FSCRED are shared constants, not references held by the mount, and must not
		// be freed.
		if (ump->um_qcred[i] != NOCRED && ump->um_qcred[i] != FSCRED &&
		    ump->um_qcred[i] != nullptr)
			kauth_cred_free(ump->um_qcred[i]);
		ump->um_qcred[i] = NOCRED;
	}
	return 0;
}

int
quota2_handle_cmd_get(struct ufs_mountdata *ump, const struct quotakeyrec *key,
    struct quotaval *qv)
{
	if (!quota2_key_ok(key))
		return EINVAL;
	const int type = key->qk_kind;
	if (ump->um_quotas[type] == nullptr)
		return ENODEV;
	struct quota2_entry q2e = {};
	int error;
	// The defaults live in the header and have no dquot, so they are read under dqlock instead of
	// an interlock.
	if (key->qk_id == QUOTA_DEFAULTS_ID) {
		mutex_enter(&dqlock);
		error = quota2_defentry(ump, type, &q2e);
		mutex_exit(&dqlock);
		if (error != 0)
			return error;
	} else {
		struct dquot *dq;
		if ((error = dqget(nullptr, (uint32_t)key->qk_id, ump, type, &dq)) != 0)
			return error;
		mutex_enter(&dq->dq_interlock);
		// getq2e sets bp on success alone, so a null bp afterwards means there is nothing to
		// release.
		struct buf *bp = nullptr;
		struct quota2_entry *e;
		if (!dq2_hasentry(dq))
			error = ENOENT;
		else if ((error = getq2e(ump, type, dq->dq2_lblkno, dq->dq2_blkoff, &bp, &e, 0)) == 0)
			q2e = *e;
		if (bp != nullptr)
			brelse(bp, 0);
		mutex_exit(&dq->dq_interlock);
		dqrele(nullptr, dq);
		if (error != 0)
			return error;
		KASSERT(q2e.q2e_uid == (uint32_t)key->qk_id);
	}
	q2val_to_quotaval(&q2e.q2e_val[key->qk_objtype], qv);
	return 0;
}

int
quota2_handle_cmd_put(struct ufs_mountdata *ump, const struct quotakeyrec *key,
    const struct quotaval *qv)
{
	if (!quota2_key_ok(key))
		return EINVAL;
	const int type = key->qk_kind;
	if (ump->um_quotas[type] == nullptr)
		return ENODEV;
	struct mount *mp = ump->um_mount;
	// One transaction covers a possible allocation and the new limits; every path after it has to
	// reach UFS_WAPBL_END.
	int error = UFS_WAPBL_BEGIN(mp);
	if (error != 0)
		return error;
	if (key->qk_id == QUOTA_DEFAULTS_ID) {
		mutex_enter(&dqlock);
		struct buf *hbp;
		struct quota2_header *q2h;
		error = getq2h(ump, type, &hbp, &q2h, B_MODIFY);
		if (error == 0) {
			quotaval_to_q2limits(qv, &q2h->q2h_defentry.q2e_val[key->qk_objtype]);
			error = quota2_bwrite(mp, hbp);
		}
		mutex_exit(&dqlock);
	} else {
		struct dquot *dq;
		error = dqget(nullptr, (uint32_t)key->qk_id, ump, type, &dq);
		if (error == 0) {
			mutex_enter(&dq->dq_interlock);
			// A new entry starts from the defaults and one object type is then overwritten, so
			// setting a block limit leaves the file limits at their defaults.
			if (!dq2_hasentry(dq)) {
				mutex_enter(&dqlock);
				error = quota2_q2ealloc(ump, type, (uint32_t)key->qk_id, dq);
				mutex_exit(&dqlock);
			}
			struct buf *bp;
			struct quota2_entry *q2e;
			if (error == 0)
				error = getq2e(ump, type, dq->dq2_lblkno, dq->dq2_blkoff, &bp, &q2e,
				    B_MODIFY);
			if (error == 0) {
				quotaval_to_q2limits(qv, &q2e->q2e_val[key->qk_objtype]);
				error = quota2_bwrite(mp, bp);
			}
			mutex_exit(&dq->dq_interlock);
			dqrele(nullptr, dq);
		}
	}
	UFS_WAPBL_END(mp);
	return error;
}

namespace {

// Passed through the walk to dq2clear_callback; q2h points into the header buffer the walk's
// caller holds, which is why the free head can be changed there.
struct dq2clear_arg {
	struct dquot *dq;
	struct quota2_header *q2h;
};

// Unlinks the id's entry onto the free list.
int
dq2clear_callback(struct ufs_mountdata *, uint64_t *link, struct quota2_entry *q2e,
    uint64_t off, void *arg)
{
	struct dq2clear_arg *a = (struct dq2clear_arg *)arg;
	if (q2e->q2e_uid != a->dq->dq_ident)
		return 0;
	// The dquot forgets the place first of all, so dq2_hasentry turns false and a later charge
	// allocates anew instead of writing to a freed entry.
	a->dq->dq2_lblkno = 0;
	a->dq->dq2_blkoff = 0;
	*link = q2e->q2e_next;
	// Comes after *link took the old successor, which this overwrites. With slot -> A -> B and
	// free -> C, removing A gives slot -> B and free -> A -> C.
	q2e->q2e_next = a->q2h->q2h_free;
	a->q2h->q2h_free = off;
	return Q2WL_ABORT;
}

// The deadline is not compared: with no usage it carries nothing worth keeping the entry for.
inline bool
q2val_isdefault(const struct quota2_val *v, const struct quota2_val *d)
{
	return v->q2v_cur == 0 && v->q2v_hardlimit == d->q2v_hardlimit &&
	    v->q2v_softlimit == d->q2v_softlimit && v->q2v_grace == d->q2v_grace;
}

} // namespace

int
quota2_handle_cmd_delete(struct ufs_mountdata *ump, const struct quotakeyrec *key)
{
	if (!quota2_key_ok(key))
		return EINVAL;
	const int type = key->qk_kind;
	if (ump->um_quotas[type] == nullptr)
		return ENODEV;
	// The default entry is part of the header and cannot be unlinked.
	if (key->qk_id == QUOTA_DEFAULTS_ID)
		return EOPNOTSUPP;
	struct mount *mp = ump->um_mount;
	struct quota2_entry def;
	// The defaults are copied and dqlock dropped before the interlock is taken, since elsewhere
	// dqlock is taken while an interlock is held.
	mutex_enter(&dqlock);
	int error = quota2_defentry(ump, type, &def);
	mutex_exit(&dqlock);
	if (error != 0)
		return error;
	struct dquot *dq;
	if ((error = dqget(nullptr, (uint32_t)key->qk_id, ump, type, &dq)) != 0)
		return error;
	mutex_enter(&dq->dq_interlock);
	if (!dq2_hasentry(dq)) {
		mutex_exit(&dq->dq_interlock);
		dqrele(nullptr, dq);
		return ENOENT;
	}
	if ((error = UFS_WAPBL_BEGIN(mp)) != 0) {
		mutex_exit(&dq->dq_interlock);
		dqrele(nullptr, dq);
		return error;
	}
	struct buf *bp;
	struct quota2_entry *q2e;
	error = getq2e(ump, type, dq->dq2_lblkno, dq->dq2_blkoff, &bp, &q2e, B_MODIFY);
	if (error == 0) {
		// Resets one object type to the defaults and leaves its usage alone, so an id that still
		// owns blocks or files keeps its entry.
		struct quota2_val *v = &q2e->q2e_val[key->qk_objtype];
		const struct quota2_val *d = &def.q2e_val[key->qk_objtype];
		v->q2v_hardlimit = d->q2v_hardlimit;
		v->q2v_softlimit = d->q2v_softlimit;
		v->q2v_grace = d->q2v_grace;
		v->q2v_time = 0;
		// The entry is freed once both object types have no usage and default limits. Deleting the
		// block key of an id with its own file limit therefore just rewrites the entry.
		bool unused = true;
		for (int i = 0; i < N_QL; i++)
			unused = unused && q2val_isdefault(&q2e->q2e_val[i], &def.q2e_val[i]);
		if (!unused) {
			error = quota2_bwrite(mp, bp);
		} else {
			// Written first: the entry's block may be reread by the walk.
			error = bwrite(bp);
			// The place cached in the dquot does not tell which link leads to the entry, so
			// unlinking walks the id's chain from its slot.
			mutex_enter(&dqlock);
			struct buf *hbp;
			struct quota2_header *q2h;
			if (error == 0)
				error = getq2h(ump, type, &hbp, &q2h, B_MODIFY);
			if (error == 0) {
				struct dq2clear_arg a = {dq, q2h};
				error = quota2_walk_list(ump, hbp, type, quota2_slot(q2h, dq->dq_ident),
				    B_MODIFY, &a, dq2clear_callback);
				// The header holds the free head and possibly the changed slot, so it is written
				// even when the walk failed; the walk's error takes precedence.
				const int herror = bwrite(hbp);
				if (error == 0)
					error = herror;
			}
			mutex_exit(&dqlock);
		}
	}
	UFS_WAPBL_END(mp);
	mutex_exit(&dq->dq_interlock);
	dqrele(nullptr, dq);
	return error;
}

// The iteration cursor.

namespace {

constexpr uint32_t Q2C_MAGIC = 0xBEEBE111;

// The whole state of an iteration, kept in the caller's cursor space between calls; nothing is
// held in the kernel. Each operation but open therefore validates it first.
struct q2cursor {
	uint32_t q2c_magic;
	// Hash size seen when the current id type was begun; 0 means that type has not been started.
	int32_t	q2c_hashsize;
	int32_t	q2c_users_done;
	int32_t	q2c_groups_done;
	int32_t	q2c_defaults_done;
	// The next slot to scan, and in q2c_uidpos how many entries at the start of that slot's chain
	// were already returned.
	int32_t	q2c_hashpos;
	int32_t	q2c_uidpos;
	// Set when the last call ended between the two keys of an id, so the next call begins with
	// that id's files key.
	int32_t	q2c_blocks_done;
};
// Eight 4-byte fields without padding; the second assert keeps the cursor within the space the
// caller provides.
static_assert(sizeof(struct q2cursor) == 32);
static_assert(sizeof(struct q2cursor) <= sizeof(struct quotakcursor));

inline struct q2cursor *
Q2CURSOR(struct quotakcursor *qkc)
{
	return (struct q2cursor *)(void *)qkc->u.qkc_space;
}

inline bool
q2c_flag_ok(int32_t v)
{
	return v == 0 || v == 1;
}

int
q2cursor_check(const struct q2cursor *c)
{
	// No upper bound is needed for q2c_hashpos: a value beyond the table makes the scan loop in
	// cursorget end at once.
	if (c->q2c_magic != Q2C_MAGIC || c->q2c_hashsize < 0 || !q2c_flag_ok(c->q2c_users_done) ||
	    !q2c_flag_ok(c->q2c_groups_done) || !q2c_flag_ok(c->q2c_defaults_done) ||
	    c->q2c_hashpos < 0 || c->q2c_uidpos < 0 || !q2c_flag_ok(c->q2c_blocks_done))
		return EINVAL;
	return 0;
}

// The ids one cursor step collects; the first may owe only its files key
// and the last may get only its blocks key.
struct q2cursor_ids {
	int32_t	*ids;
	unsigned nids;
	unsigned keys;		// keys the collected ids produce
	unsigned maxkeys;
	bool	skipfirst;	// the first id's blocks key went out last time
	int32_t	skip;		// entries of the slot already returned
	int32_t	seen;
};

// Two keys, blocks and files, except for a first id whose blocks key is already out.
inline unsigned
q2ids_keys_of_next(const struct q2cursor_ids *a)
{
	return a->nids == 0 && a->skipfirst ? 1 : 2;
}

inline void
q2ids_add(struct q2cursor_ids *a, int32_t id)
{
	// Must precede the increment of nids, because the count for this id depends on nids still
	// being 0 for the first one.
	a->keys += q2ids_keys_of_next(a);
	a->ids[a->nids++] = id;
}

int
q2cursor_getids_callback(struct ufs_mountdata *, uint64_t *, struct quota2_entry *q2e,
    uint64_t, void *arg)
{
	struct q2cursor_ids *a = (struct q2cursor_ids *)arg;
	// seen counts skipped and collected entries alike, so after the walk it is a position in the
	// chain.
	if (a->seen++ < a->skip)
		return 0;
	q2ids_add(a, (int32_t)q2e->q2e_uid);
	// Stops as soon as the keys suffice. As an id brings up to two keys, the sum can exceed
	// maxkeys by one, which cursorget takes as "split the last id".
	return a->keys >= a->maxkeys ? Q2WL_ABORT : 0;
}

} // namespace

int
quota2_handle_cmd_cursoropen(struct ufs_mountdata *, struct quotakcursor *qkc)
{
	struct q2cursor *c = Q2CURSOR(qkc);
	memset(c, 0, sizeof(*c));
	c->q2c_magic = Q2C_MAGIC;
	return 0;
}

int
quota2_handle_cmd_cursorclose(struct ufs_mountdata *, struct quotakcursor *qkc)
{
	// There is nothing to free; closing just confirms that the cursor is valid.
	return q2cursor_check(Q2CURSOR(qkc));
}

int
quota2_handle_cmd_cursorskipidtype(struct ufs_mountdata *, struct quotakcursor *qkc, int idtype)
{
	struct q2cursor *c = Q2CURSOR(qkc);
	int error = q2cursor_check(c);
	if (error != 0)
		return error;
	if (idtype == QUOTA_IDTYPE_USER)
		c->q2c_users_done = 1;
	else if (idtype == QUOTA_IDTYPE_GROUP)
		c->q2c_groups_done = 1;
	else
		return EINVAL;
	return 0;
}

int
quota2_handle_cmd_cursoratend(struct ufs_mountdata *, struct quotakcursor *qkc, int *ret)
{
	struct q2cursor *c = Q2CURSOR(qkc);
	int error = q2cursor_check(c);
	if (error != 0)
		return error;
	*ret = c->q2c_users_done && c->q2c_groups_done;
	return 0;
}

int
quota2_handle_cmd_cursorrewind(struct ufs_mountdata *, struct quotakcursor *qkc)
{
	struct q2cursor *c = Q2CURSOR(qkc);
	int error = q2cursor_check(c);
	if (error != 0)
		return error;
	// Also forgets types skipped through cursorskipidtype, so they are visited again.
	memset(c, 0, sizeof(*c));
	c->q2c_magic = Q2C_MAGIC;
	return 0;
}

namespace {

// The values of one collected id, default or entry.
int
q2cursor_values(struct ufs_mountdata *ump, int idtype, int32_t id,
    const struct quota2_entry *def, struct quota2_entry *out)
{
	if (id == QUOTA_DEFAULTS_ID) {
		*out = *def;
		return 0;
	}
	struct dquot *dq;
	int error = dqget(nullptr, (uint32_t)id, ump, idtype, &dq);
	if (error != 0)
		return error;
	mutex_enter(&dq->dq_interlock);
	struct buf *bp = nullptr;
	struct quota2_entry *e;
	// The id was collected from a chain, so a missing entry means it was deleted meanwhile.
	// EDEADLK reports that the iteration was overtaken by a change.
	if (!dq2_hasentry(dq))
		error = EDEADLK;
	else if ((error = getq2e(ump, idtype, dq->dq2_lblkno, dq->dq2_blkoff, &bp, &e, 0)) == 0)
		*out = *e;
	if (bp != nullptr)
		brelse(bp, 0);
	mutex_exit(&dq->dq_interlock);
	dqrele(nullptr, dq);
	// The entry went away or changed hands since the ids were collected.
	if (error == ENOENT || (error == 0 && out->q2e_uid != (uint32_t)id))
		error = EDEADLK;
	return error;
}

} // namespace

int
quota2_handle_cmd_cursorget(struct ufs_mountdata *ump, struct quotakcursor *qkc,
    struct quotakeyrec *keys, struct quotaval *vals, unsigned maxreturn, unsigned *ret)
{
	// Each round handles one id type: collect ids under dqlock, read their values without it, then
	// move the cursor. A call returns keys of a single type, so it can return fewer than maxreturn
	// before the end; the end is told by cursoratend.
	struct q2cursor *c = Q2CURSOR(qkc);
	int error = q2cursor_check(c);
	if (error != 0)
		return error;
	*ret = 0;
	if (maxreturn == 0)
		return 0;
	// A type without a quota file counts as finished, which also lets cursoratend become true.
	if (ump->um_quotas[USRQUOTA] == nullptr)
		c->q2c_users_done = 1;
	if (ump->um_quotas[GRPQUOTA] == nullptr)
		c->q2c_groups_done = 1;
	// One id more than the keys need, for a first id owing one key.
	const unsigned maxids = maxreturn / 2 + 2;
	// Allocated before dqlock is taken, as KM_SLEEP may wait. Every exit from the loop below leads
	// to the kmem_free.
	int32_t *ids = (int32_t *)kmem_alloc(maxids * sizeof(int32_t), KM_SLEEP);
	for (;;) {
		if (c->q2c_users_done && c->q2c_groups_done)
			break;
		const int idtype = c->q2c_users_done ? GRPQUOTA : USRQUOTA;
		KASSERT(ump->um_quotas[idtype] != nullptr);

		struct q2cursor_ids a = {ids, 0, 0, maxreturn, c->q2c_blocks_done != 0, 0, 0};
		// Changes go to a copy and reach *c after all values were read, so a failure in this round
		// leaves the position where it was.
		struct q2cursor nc = *c;
		struct quota2_entry def;
		bool room_full = false;
		mutex_enter(&dqlock);
		struct buf *hbp;
		struct quota2_header *q2h;
		error = getq2h(ump, idtype, &hbp, &q2h, 0);
		if (error != 0) {
			mutex_exit(&dqlock);
			break;
		}
		// Slot numbers mean something else under another hash size, so the old position cannot be
		// continued.
		if (c->q2c_hashsize != 0 && c->q2c_hashsize != q2h->q2h_hash_size) {
			brelse(hbp, 0);
			mutex_exit(&dqlock);
			error = EDEADLK;
			break;
		}
		nc.q2c_hashsize = q2h->q2h_hash_size;
		def = q2h->q2h_defentry;
		if (!c->q2c_defaults_done) {
			// The defaults come first for each type. With maxreturn 1 they yield 2 keys: the
			// blocks key goes out now, q2c_defaults_done stays 0, and the next call adds them
			// again for the files key.
			q2ids_add(&a, QUOTA_DEFAULTS_ID);
			room_full = a.keys >= maxreturn;
			// Done unless only its blocks key fits.
			nc.q2c_defaults_done = a.keys <= maxreturn ? 1 : 0;
		}
		int32_t pos = c->q2c_hashpos;
		int32_t uidpos = room_full ? c->q2c_uidpos : 0;
		for (; !room_full && pos < q2h->q2h_hash_size; pos++) {
			// The stored chain position applies to the slot where the last call stopped; later
			// slots start from their head.
			a.skip = c->q2c_hashpos == pos ? c->q2c_uidpos : 0;
			a.seen = 0;
			error = quota2_walk_list(ump, hbp, idtype, &quota2_heads(q2h)[pos], 0, &a,
			    q2cursor_getids_callback);
			KASSERT(error != Q2WL_ABORT);
			if (error != 0)
				break;
			if (a.keys >= maxreturn) {
				room_full = true;
				uidpos = a.seen;
				// The last id gets just its blocks key, so the position steps back to visit it
				// again. With maxreturn 3, the defaults and id A make 4 keys: seen is 1, uidpos
				// becomes 0, and the next call starts with A's files key.
				if (a.keys > maxreturn) {
					KASSERT(uidpos > 0);
					uidpos--;
				}
				break;
			}
		}
		// Both are given up before the values are read, because q2cursor_values takes interlocks
		// and may read block 0 again.
		brelse(hbp, 0);
		mutex_exit(&dqlock);
		if (error != 0)
			break;

		// The keys and their values.
		unsigned n = 0;
		// The test of n against maxreturn cuts off the files key of a split last id and keeps the
		// writes within the caller's arrays.
		for (unsigned k = 0; k < a.nids && error == 0; k++) {
			struct quota2_entry e = {};
			error = q2cursor_values(ump, idtype, ids[k], &def, &e);
			for (int obj = (k == 0 && a.skipfirst) ? QL_FILE : QL_BLOCK;
			     error == 0 && obj < N_QL && n < maxreturn; obj++) {
				keys[n].qk_kind = idtype;
				keys[n].qk_id = ids[k];
				keys[n].qk_objtype = obj;
				q2val_to_quotaval(&e.q2e_val[obj], &vals[n]);
				n++;
			}
		}
		if (error != 0)
			break;

		if (room_full) {
			nc.q2c_hashpos = pos;
			nc.q2c_uidpos = uidpos;
			nc.q2c_blocks_done = a.keys > maxreturn ? 1 : 0;
			*c = nc;
		} else {
			// This type is exhausted: the position is cleared so that the next type starts with
			// its own defaults and hash size.
			if (idtype == USRQUOTA)
				c->q2c_users_done = 1;
			else
				c->q2c_groups_done = 1;
			c->q2c_hashsize = 0;
			c->q2c_defaults_done = 0;
			c->q2c_hashpos = 0;
			c->q2c_uidpos = 0;
			c->q2c_blocks_done = 0;
		}
		// With no keys from this type, for instance when the last call ended exactly on its final
		// entry, the loop goes on to the next type instead of returning an empty result early.
		if (n > 0) {
			*ret = n;
			break;
		}
	}
	kmem_free(ids, maxids * sizeof(int32_t));
	return error;
}
