// Classic quota files: limit enforcement with grace periods, reading and
// writing records, turning quota files on and off, get and put.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"

namespace {

// The two kinds of charge, blocks and inodes, differ only in the fields
// they touch and the words of their messages.
struct quota1_kind {
	// Pointers to members: applied to a record's dqblk they pick the block or the inode field, so
	// one routine serves both kinds.
	uint32_t dqblk::*hard;
	uint32_t dqblk::*soft;
	uint32_t dqblk::*used;
	uint32_t dqblk::*deadline;
	// Yields the address of the mount's grace period for a type, not its value, so that a put can
	// also store through it.
	int64_t *(*grace)(struct ufs_mountdata *, int);
	// The flag in dq_flags that limits refusal messages to one until usage shrinks or falls below
	// the soft limit in a put.
	uint16_t warned;
	int objtype;
	const char *limit_msg;		// "\n%s: write failed, %s <limit_msg>\n"
	const char *exceeded;
	const char *too_long;
};

int64_t *
bgrace(struct ufs_mountdata *ump, int type)
{
	return &ump->um_bgrace[type];
}

int64_t *
igrace(struct ufs_mountdata *ump, int type)
{
	return &ump->um_igrace[type];
}

const struct quota1_kind kind_blocks = {
	&dqblk::dqb_bhard, &dqblk::dqb_bsoft, &dqblk::dqb_bused, &dqblk::dqb_bdeadline,
	bgrace, DQ_BWARNED, QUOTA_OBJTYPE_BLOCKS,
	"\n%s: write failed, %s disk limit reached\n",
	"disk quota exceeded", "disk quota exceeded for too long",
};

const struct quota1_kind kind_inodes = {
	&dqblk::dqb_ihard, &dqblk::dqb_isoft, &dqblk::dqb_iused, &dqblk::dqb_ideadline,
	igrace, DQ_IWARNED, QUOTA_OBJTYPE_FILES,
	"\n%s: write failed, %s inode limit reached\n",
	"inode quota exceeded", "inode quota exceeded for too long",
};

// Under the record's interlock: may the usage grow by change?
int
chkq1change(struct inode *ip, struct dquot *dq, const struct quota1_kind *k, int64_t change,
    struct kauth_cred *cred)
{
	// Callers pass only positive changes, so the sum below cannot go negative. Nothing is charged
	// here; apart from messages, only the deadline and the warned flag may change.
	KASSERT(mutex_owned(&dq->dq_interlock));
	struct dqblk *b = &dq->dq_un;
	const uint64_t used = b->*k->used;
	const uint64_t n = used + (uint64_t)change;
	const bool owner = ip->i_owner == kauth_cred_geteuid(cred);
	const char *mp = quota_mntname(dq->dq_ump);
	const char *type = quotatypes[dq->dq_type];

	// A limit of 0 means none, and reaching the limit already counts as over it. With a hard limit
	// of 120 and usage 110, a change of 9 passes this test and a change of 10 is refused. Only the
	// file's owner is told, on the terminal.
	if (b->*k->hard != 0 && n >= b->*k->hard) {
		if ((dq->dq_flags & k->warned) == 0 && owner) {
			uprintf(k->limit_msg, mp, type);
			dq->dq_flags |= k->warned;
		}
		return EDQUOT;
	}
	if (b->*k->soft != 0 && n >= b->*k->soft) {
		const int64_t now = quota_now();
		// This charge is the one that crosses the soft limit, so it starts the grace period and is
		// allowed. With a soft limit of 100, usage 95 and a change of 10, the deadline becomes now
		// plus the grace period. Later charges find usage at 105 and leave that deadline alone.
		if (used < b->*k->soft) {
			b->*k->deadline = (uint32_t)(now + *k->grace(dq->dq_ump, dq->dq_type));
			if (owner)
				uprintf("\n%s: warning, %s %s\n", mp, type, k->exceeded);
			return 0;
		}
		// The deadline second itself still passes: with a deadline of 1000, a charge at 1000 is
		// allowed and one at 1001 is refused.
		if (now > (int64_t)(b->*k->deadline)) {
			if ((dq->dq_flags & k->warned) == 0 && owner) {
				uprintf("\n%s: write failed, %s %s\n", mp, type, k->too_long);
				dq->dq_flags |= k->warned;
			}
			return EDQUOT;
		}
	}
	return 0;
}

// Works in two passes: first every type's limits are checked, then every type is charged. A
// refusal by the group therefore leaves the user's usage untouched.
int
chkq1(struct inode *ip, int64_t change, struct kauth_cred *cred, int flags,
    const struct quota1_kind *k)
{
	int error = getinoquota(ip);
	if (error != 0)
		return error;
	// A change of 0 still attaches the records above, so it can be used just for that.
	if (change == 0)
		return 0;
	if (change < 0) {
		for (int i = 0; i < MAXQUOTAS; i++) {
			struct dquot *dq = ip->i_quotarecs[i];
			if (dq == NODQUOT)
				continue;
			mutex_enter(&dq->dq_interlock);
			// Giving back more than was counted stops at zero: usage 5 with a change of -8 becomes
			// 0, not a huge unsigned number. Shrinking also re-arms the refusal message.
			const int64_t n = (int64_t)(dq->dq_un.*k->used) + change;
			dq->dq_un.*k->used = n >= 0 ? (uint32_t)n : 0;
			dq->dq_flags &= (uint16_t)~k->warned;
			dq->dq_flags |= DQ_MOD;
			mutex_exit(&dq->dq_interlock);
		}
		return 0;
	}
	// FORCE skips the limits but not the accounting; the second pass still adds the change.
	if ((flags & FORCE) == 0) {
		for (int i = 0; i < MAXQUOTAS; i++) {
			struct dquot *dq = ip->i_quotarecs[i];
			if (dq == NODQUOT)
				continue;
			// A credential with the no-limit right skips the check for this type only, and its
			// usage is counted all the same.
			if (kauth_authorize_system(cred, KAUTH_SYSTEM_FS_QUOTA,
			    KAUTH_REQ_SYSTEM_FS_QUOTA_NOLIMIT, ip->i_ump->um_mount, (void *)(intptr_t)i,
			    (void *)(intptr_t)k->objtype) == 0)
				continue;
			mutex_enter(&dq->dq_interlock);
			error = chkq1change(ip, dq, k, change, cred);
			mutex_exit(&dq->dq_interlock);
			if (error != 0)
				return error;
		}
	}
	for (int i = 0; i < MAXQUOTAS; i++) {
		struct dquot *dq = ip->i_quotarecs[i];
		if (dq == NODQUOT)
			continue;
		mutex_enter(&dq->dq_interlock);
		// Usage is a 32-bit count: it saturates rather than wraps.
		const uint64_t n = (uint64_t)(dq->dq_un.*k->used) + (uint64_t)change;
		// For example, 4294967290 plus 10 is above 4294967295, so the count stays at that maximum.
		dq->dq_un.*k->used = n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
		dq->dq_flags |= DQ_MOD;
		mutex_exit(&dq->dq_interlock);
	}
	return 0;
}

} // namespace

int
chkdq1(struct inode *ip, int64_t change, struct kauth_cred *cred, int flags)
{
	return chkq1(ip, change, cred, flags, &kind_blocks);
}

int
chkiq1(struct inode *ip, int32_t change, struct kauth_cred *cred, int flags)
{
	return chkq1(ip, change, cred, flags, &kind_inodes);
}

// Fills a new record from its slot in the quota file, at id times the record size. dqget calls it
// with the interlock held, which keeps other users of the record waiting until it is complete.
int
dq1get(struct vnode *, u_long id, struct ufs_mountdata *ump, int type, struct dquot *dq)
{
	KASSERT(mutex_owned(&dq->dq_interlock));
	struct vnode *qvp = ump->um_quotas[type];
	vn_lock(qvp, LK_EXCLUSIVE | LK_RETRY);
	size_t resid = 0;
	memset(&dq->dq_un, 0, sizeof(dq->dq_un));
	int error = vn_rdwr(UIO_READ, qvp, &dq->dq_un, sizeof(struct dqblk),
	    (off_t)(id * sizeof(struct dqblk)), UIO_SYSSPACE, IO_NODELOCKED, ump->um_qcred[type],
	    &resid, curlwp);
	// Nothing was read, so the id has no slot yet: it starts with no limits and no usage.
	if (resid == sizeof(struct dqblk))
		memset(&dq->dq_un, 0, sizeof(dq->dq_un));	// beyond the end of the file
	VOP_UNLOCK(qvp);
	if (error != 0)
		return error;
	struct dqblk *b = &dq->dq_un;
	if (b->dqb_bhard == 0 && b->dqb_bsoft == 0 && b->dqb_ihard == 0 && b->dqb_isoft == 0)
		dq->dq_flags |= DQ_NOLIMITS;
	if (id != 0) {
		// Record 0 holds the grace periods themselves.
		const int64_t now = quota_now();
		// A zero deadline would lie in the past, and a user already over the soft limit would be
		// refused at once. Such a record gets a full grace period from now. DQ_MOD is not set, so
		// this alone causes no write.
		if (b->dqb_bdeadline == 0)
			b->dqb_bdeadline = (uint32_t)(now + ump->um_bgrace[type]);
		if (b->dqb_ideadline == 0)
			b->dqb_ideadline = (uint32_t)(now + ump->um_igrace[type]);
	}
	return 0;
}

// Writes a changed record to its slot. The caller holds the interlock and makes sure the quota
// file is open; a missing file is a panic, not an error.
int
dq1sync(struct vnode *, struct dquot *dq)
{
	if (dq == NODQUOT)
		panic("dq1sync: dquot");
	KASSERT(mutex_owned(&dq->dq_interlock));
	struct ufs_mountdata *ump = dq->dq_ump;
	struct vnode *qvp = ump->um_quotas[dq->dq_type];
	if (qvp == nullptr)
		panic("dq1sync: file");
	if ((dq->dq_flags & DQ_MOD) == 0)
		return 0;
	vn_lock(qvp, LK_EXCLUSIVE | LK_RETRY);
	size_t resid = 0;
	int error = vn_rdwr(UIO_WRITE, qvp, &dq->dq_un, sizeof(struct dqblk),
	    (off_t)((uint64_t)dq->dq_ident * sizeof(struct dqblk)), UIO_SYSSPACE, IO_NODELOCKED,
	    ump->um_qcred[dq->dq_type], &resid, curlwp);
	// A short write without an error is reported as EIO.
	if (error == 0 && resid != 0)
		error = EIO;
	// Cleared even when the write failed, which lets the loop in dqrele end. The record is written
	// again only after another change.
	dq->dq_flags &= (uint16_t)~DQ_MOD;
	VOP_UNLOCK(qvp);
	return error;
}

namespace {

// How a walk over a mount's vnodes treats each one.
enum walk_mode {
	WALK_SYNC,	// skip busy vnodes, restart when one is cleaned meanwhile
	WALK_WRITERS,	// only vnodes open for writing; restart on any failure
	WALK_ALL,	// every vnode; restart on any failure
};

// Calls fn on every vnode of the mount with an inode, locked exclusively
// and referenced; stops at fn's first error.
int
quota1_walk(struct mount *mp, enum walk_mode mode, int (*fn)(struct vnode *, void *), void *arg)
{
	// The marker holds the walk's place in the list while mntvnode_lock is dropped, when the
	// current vnode may leave the list.
	struct vnode *mvp = vnalloc(mp);
	int error = 0;
	mutex_enter(&mntvnode_lock);
again:
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr && error == 0;
	     vp = vunmark(mvp)) {
		vmark(mvp, vp);
		if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER) != 0)
			continue;
		// Taken while the list is still locked and kept until vget, so the vnode cannot be
		// reclaimed between the tests and the reference.
		mutex_enter(vp->v_interlock);
		if (VTOI(vp) == nullptr || vp->v_type == VNON ||
		    (vp->v_iflag & (VI_XLOCK | VI_CLEAN)) != 0 ||
		    (mode == WALK_WRITERS && vp->v_writecount == 0)) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		mutex_exit(&mntvnode_lock);
		int gerr = vget(vp, mode == WALK_SYNC ? LK_EXCLUSIVE | LK_NOWAIT : LK_EXCLUSIVE);
		if (gerr != 0) {
			mutex_enter(&mntvnode_lock);
			// Starting over means that fn may see a vnode twice, so the callbacks must bear
			// repetition. These do: a clean record is not written, a matching one stays attached,
			// and an empty slot is skipped.
			if (mode != WALK_SYNC || gerr == ENOENT) {
				(void)vunmark(mvp);
				goto again;
			}
			continue;
		}
		error = fn(vp, arg);
		vput(vp);
		mutex_enter(&mntvnode_lock);
	}
	// The loop's last step took the marker out.
	mutex_exit(&mntvnode_lock);
	vnfree(mvp);
	return error;
}

int
sync_records(struct vnode *vp, void *)
{
	struct inode *ip = VTOI(vp);
	for (int i = 0; i < MAXQUOTAS; i++) {
		struct dquot *dq = ip->i_quotarecs[i];
		if (dq == NODQUOT)
			continue;
		mutex_enter(&dq->dq_interlock);
		if ((dq->dq_flags & DQ_MOD) != 0)
			(void)dq1sync(vp, dq);
		mutex_exit(&dq->dq_interlock);
	}
	return 0;
}

int
attach_records(struct vnode *vp, void *)
{
	return getinoquota(VTOI(vp));
}

// Detaches the type's record from the inode. Its changes are written
// while the quota file is still open, so a turn-off loses no usage.
int
detach_records(struct vnode *vp, void *arg)
{
	const int type = *(const int *)arg;
	struct inode *ip = VTOI(vp);
	struct dquot *dq = ip->i_quotarecs[type];
	if (dq == NODQUOT)
		return 0;
	// The slot is emptied first, so the inode cannot use the record once its reference is dropped
	// below.
	ip->i_quotarecs[type] = NODQUOT;
	mutex_enter(&dq->dq_interlock);
	if ((dq->dq_flags & DQ_MOD) != 0)
		(void)dq1sync(vp, dq);
	mutex_exit(&dq->dq_interlock);
	dqrele(vp, dq);
	return 0;
}

bool
quota1_anyopen(const struct ufs_mountdata *ump)
{
	for (int i = 0; i < MAXQUOTAS; i++) {
		if (ump->um_quotas[i] != nullptr)
			return true;
	}
	return false;
}

} // namespace

int
q1sync(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	// Asks for open files rather than for UMF_QUOTA1, since one type's file may still be open
	// after the other's turn-off cleared the flag.
	if (!quota1_anyopen(ump))
		return 0;
	(void)quota1_walk(mp, WALK_SYNC, sync_records, nullptr);
	return 0;
}

// Opens the quota file, puts it in service, loads the grace periods and attaches records to files
// open for writing. Other inodes get theirs on their next charge. If attaching fails, the type is
// turned off again.
int
quota1_handle_cmd_quotaon(struct lwp *l, struct ufs_mountdata *ump, int type,
    const char *fname)
{
	struct mount *mp = ump->um_mount;
	if ((ump->um_ufsflags & UMF_QUOTA2) != 0) {
		uprintf("%s: quotas v2 already enabled\n", quota_mntname(ump));
		return EBUSY;
	}
	if ((mp->mnt_flag & MNT_LOG) != 0) {
		printf("%s: quota v1 cannot be used with -o log\n", quota_mntname(ump));
		return EOPNOTSUPP;
	}

	struct pathbuf *pb = pathbuf_create(fname);
	if (pb == nullptr)
		return ENOMEM;
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, pb);
	int error = vn_open(&nd, FREAD | FWRITE, 0);
	pathbuf_destroy(pb);
	if (error != 0)
		return error;
	struct vnode *vp = nd.ni_vp;
	VOP_UNLOCK(vp);
	if (vp->v_type != VREG) {
		(void)vn_close(vp, FREAD | FWRITE, l->l_cred);
		return EACCES;
	}

	// A file already serving this type is turned off first, which writes its records back and
	// closes it.
	if (ump->um_quotas[type] != nullptr)
		(void)quota1_handle_cmd_quotaoff(l, ump, type);

	mutex_enter(&dqlock);
	while ((ump->um_qstate[type] & (QSTATE_OPENING | QSTATE_CLOSING)) != 0)
		cv_wait(&dqcv, &dqlock);
	// Makes other turn-ons and turn-offs of this type wait until the attach walk is over.
	ump->um_qstate[type] |= QSTATE_OPENING;
	mutex_exit(&dqlock);

	mp->mnt_flag |= MNT_QUOTA;
	vp->v_vflag |= VV_SYSTEM;	// flushes leave the quota file alone
	// The mount keeps this reference in um_qcred for reading and writing the quota file; turn-off
	// releases it.
	kauth_cred_hold(l->l_cred);
	mutex_enter(&dqlock);
	ump->um_quotas[type] = vp;
	ump->um_qcred[type] = l->l_cred;
	ump->um_bgrace[type] = QUOTA1_DEFAULT_GRACE;
	ump->um_igrace[type] = QUOTA1_DEFAULT_GRACE;
	ump->um_ufsflags |= UMF_QUOTA1;
	mutex_exit(&dqlock);

	struct dquot *dq;
	// Record 0 carries the grace periods in its deadline fields. It can be loaded only now,
	// because dqget refuses until the file and UMF_QUOTA1 are set. A value that is not positive as
	// a signed number keeps the default.
	if (dqget(nullptr, 0, ump, type, &dq) == 0) {
		if ((int32_t)dq->dq_bdeadline > 0)
			ump->um_bgrace[type] = dq->dq_bdeadline;
		if ((int32_t)dq->dq_ideadline > 0)
			ump->um_igrace[type] = dq->dq_ideadline;
		dqrele(nullptr, dq);
	}

	error = quota1_walk(mp, WALK_WRITERS, attach_records, nullptr);

	// QSTATE_OPENING has to go before the turn-off below, which waits for it to clear and would
	// otherwise sleep forever.
	mutex_enter(&dqlock);
	ump->um_qstate[type] &= (uint8_t)~QSTATE_OPENING;
	cv_broadcast(&dqcv);
	mutex_exit(&dqlock);
	if (error != 0)
		(void)quota1_handle_cmd_quotaoff(l, ump, type);
	return error;
}

// Detaches every inode's record of this type, then closes the file. A type that is already off
// gives 0, so a repeated call does no harm.
int
quota1_handle_cmd_quotaoff(struct lwp *l, struct ufs_mountdata *ump, int type)
{
	struct mount *mp = ump->um_mount;
	mutex_enter(&dqlock);
	while ((ump->um_qstate[type] & (QSTATE_OPENING | QSTATE_CLOSING)) != 0)
		cv_wait(&dqcv, &dqlock);
	struct vnode *qvp = ump->um_quotas[type];
	if (qvp == nullptr) {
		mutex_exit(&dqlock);
		return 0;
	}
	ump->um_qstate[type] |= QSTATE_CLOSING;
	// The flag is shared by both types, so first-format charging stops for the whole mount, even
	// if the other type's file remains open.
	ump->um_ufsflags &= ~UMF_QUOTA1;
	mutex_exit(&dqlock);

	// um_quotas still names the file during this walk, because writing back detached records goes
	// through it. It is cleared only after the close.
	int t = type;
	(void)quota1_walk(mp, WALK_ALL, detach_records, &t);

	qvp->v_vflag &= ~VV_SYSTEM;
	int error = vn_close(qvp, FREAD | FWRITE, l->l_cred);

	mutex_enter(&dqlock);
	ump->um_quotas[type] = nullptr;
	struct kauth_cred *cred = ump->um_qcred[type];
	ump->um_qcred[type] = NOCRED;
	ump->um_qstate[type] &= (uint8_t)~QSTATE_CLOSING;
	cv_broadcast(&dqcv);
	const bool anyopen = quota1_anyopen(ump);
	mutex_exit(&dqlock);
	// Gives back the reference taken at turn-on, outside dqlock.
	if (cred != NOCRED && cred != nullptr)
		kauth_cred_free(cred);
	if (!anyopen)
		mp->mnt_flag &= ~MNT_QUOTA;
	return error;
}

// Also when one type was turned off earlier (which clears UMF_QUOTA1): the
// other type's file is still open and must be closed before the mount goes.
int
quota1_umount(struct mount *mp, int flags)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	if ((ump->um_ufsflags & UMF_QUOTA1) == 0 && !quota1_anyopen(ump))
		return 0;
	// The quota files are marked VV_SYSTEM and so survive this flush, which lets records of the
	// inodes being reclaimed still be written. Only afterwards are the files closed. If the flush
	// fails, quotas stay as they were.
	int error = vflush(mp, nullptr, SKIPSYSTEM | flags);
	if (error != 0)
		return error;
	for (int i = 0; i < MAXQUOTAS; i++) {
		if (ump->um_quotas[i] != nullptr)
			(void)quota1_handle_cmd_quotaoff(curlwp, ump, i);
	}
	return 0;
}

int
quota1_handle_cmd_get(struct ufs_mountdata *ump, const struct quotakeyrec *key,
    struct quotaval *qv)
{
	const int type = key->qk_kind;
	if (type < 0 || type >= MAXQUOTAS)
		return EINVAL;
	if (ump->um_quotas[type] == nullptr)
		return ENODEV;
	const bool defaults = key->qk_id == QUOTA_DEFAULTS_ID;
	struct dquot *dq;
	int error = dqget(nullptr, defaults ? 0 : (uint32_t)key->qk_id, ump, type, &dq);
	if (error != 0)
		return error;
	struct quotaval blocks, files;
	// Limits and usage are copied out under the interlock, so they belong to the same moment and
	// the record can be released before they are used.
	mutex_enter(&dq->dq_interlock);
	dqblk_to_quotavals(&dq->dq_un, &blocks, &files);
	mutex_exit(&dq->dq_interlock);
	dqrele(nullptr, dq);
	if (defaults) {
		// For the defaults, record 0's deadline fields are durations and are reported as the grace
		// period. For any other key the period is given as 0.
		blocks.qv_graceperiod = blocks.qv_deadline > 0 ? blocks.qv_deadline :
		    QUOTA1_DEFAULT_GRACE;
		files.qv_graceperiod = files.qv_deadline > 0 ? files.qv_deadline :
		    QUOTA1_DEFAULT_GRACE;
	} else {
		blocks.qv_graceperiod = 0;
		files.qv_graceperiod = 0;
	}
	if (key->qk_objtype == QUOTA_OBJTYPE_BLOCKS)
		*qv = blocks;
	else if (key->qk_objtype == QUOTA_OBJTYPE_FILES)
		*qv = files;
	else
		return EINVAL;
	return 0;
}

int
quota1_handle_cmd_put(struct ufs_mountdata *ump, const struct quotakeyrec *key,
    const struct quotaval *qv)
{
	const int type = key->qk_kind;
	const int objtype = key->qk_objtype;
	if (type < 0 || type >= MAXQUOTAS || objtype < 0 || objtype > QUOTA_OBJTYPE_FILES)
		return EINVAL;
	if (ump->um_quotas[type] == nullptr)
		return ENODEV;
	const struct quota1_kind *k = objtype == QUOTA_OBJTYPE_BLOCKS ? &kind_blocks : &kind_inodes;
	// A negative grace period means that the caller leaves it unchanged.
	const bool grace_given = qv->qv_graceperiod >= 0;
	struct dquot *dq;
	int error;

	if (key->qk_id == QUOTA_DEFAULTS_ID) {
		if ((error = dqget(nullptr, 0, ump, type, &dq)) != 0)
			return error;
		mutex_enter(&dq->dq_interlock);
		if (grace_given) {
			// Stored twice: in record 0 for the next turn-on, and in the mount so that it applies
			// from now on. Limits given with the defaults key are ignored.
			dq->dq_un.*k->deadline = (uint32_t)qv->qv_graceperiod;
			*k->grace(ump, type) = dq->dq_un.*k->deadline;
		}
		dq->dq_flags |= DQ_MOD;
		mutex_exit(&dq->dq_interlock);
		dqrele(nullptr, dq);
		return 0;
	}

	const uint32_t id = (uint32_t)key->qk_id;
	if ((error = dqget(nullptr, id, ump, type, &dq)) != 0)
		return error;
	mutex_enter(&dq->dq_interlock);
	// The interlock stays held until the copy is stored back, so no charge made in between can be
	// lost. Usage is carried over; the caller's usage value is not applied.
	struct dqblk b = dq->dq_un;
	const uint32_t oldsoft = b.*k->soft;
	b.*k->soft = quotaval_to_limit(qv->qv_soft);
	b.*k->hard = quotaval_to_limit(qv->qv_hard);
	if (id == 0) {
		if (grace_given) {
			b.*k->deadline = (uint32_t)qv->qv_graceperiod;
			*k->grace(ump, type) = b.*k->deadline;
		}
	} else if (b.*k->soft != 0 && b.*k->used >= b.*k->soft &&
	    (oldsoft == 0 || b.*k->used < oldsoft)) {
		// Record 0's deadline fields are the grace periods: never a time.
		b.*k->deadline = (uint32_t)(quota_now() + *k->grace(ump, type));
	}
	// Once usage is below the soft limit, the next refusal may be announced again.
	if (b.dqb_bsoft != 0 && b.dqb_bused < b.dqb_bsoft)
		dq->dq_flags &= (uint16_t)~DQ_BWARNED;
	if (b.dqb_isoft != 0 && b.dqb_iused < b.dqb_isoft)
		dq->dq_flags &= (uint16_t)~DQ_IWARNED;
	dq->dq_un = b;
	// Computed from both kinds of limit, since this put changed only one of them and the other may
	// still be set.
	if (b.dqb_bhard == 0 && b.dqb_bsoft == 0 && b.dqb_ihard == 0 && b.dqb_isoft == 0)
		dq->dq_flags |= DQ_NOLIMITS;
	else
		dq->dq_flags &= (uint16_t)~DQ_NOLIMITS;
	dq->dq_flags |= DQ_MOD;
	mutex_exit(&dq->dq_interlock);
	dqrele(nullptr, dq);
	return 0;
}
