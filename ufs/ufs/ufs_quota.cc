// The format-independent quota core: the record cache, attaching records
// to inodes, the charge entry points and the quota-control dispatcher.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hash.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/pool.h"
#include "sys/quotactl.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/quota2.h"

// The second quota format, where the kernel has it: only a mount that
// found its quota files turns it on, so nothing calls in without it.
#pragma weak quota2_on
#pragma weak chkdq2
#pragma weak chkiq2
#pragma weak dq2get
#pragma weak q2sync
#pragma weak quota2_handle_cmd_get
#pragma weak quota2_handle_cmd_put
#pragma weak quota2_handle_cmd_delete
#pragma weak quota2_handle_cmd_cursoropen
#pragma weak quota2_handle_cmd_cursorclose
#pragma weak quota2_handle_cmd_cursorskipidtype
#pragma weak quota2_handle_cmd_cursoratend
#pragma weak quota2_handle_cmd_cursorrewind
#pragma weak quota2_handle_cmd_cursorget

kmutex_t dqlock;
// Waited on under dqlock by a turn-on or turn-off until another change of the same quota type has
// cleared its QSTATE_OPENING or QSTATE_CLOSING bit.
kcondvar_t dqcv;
// Indexed by quota type, for messages and for the names handed out by the id type request, so the
// order must match the type numbers.
const char *const quotatypes[MAXQUOTAS] = {"user", "group"};

namespace {

LIST_HEAD(dqhashhead, dquot);
struct dqhashhead *dqhashtbl;		// dqlock
// The mask that hashinit filled in, not a count: walks over the table run from 0 up to and
// including it. It changes together with dqhashtbl, under dqlock.
u_long dqhash;
pool_cache_t dquot_cache;

// Adds the id to the quota file's address, less its low eight bits, and masks the sum. With mask
// 255, id 1000 and a vnode at 0x12300, 291 + 1000 = 1291 falls in bucket 11. Insertion and lookup
// must pass the same vnode, or the record will not be found.
inline struct dqhashhead *
dqhashbucket(struct dqhashhead *tbl, u_long mask, struct vnode *qvp, u_long id)
{
	return &tbl[(id + ((uintptr_t)qvp >> 8)) & mask];
}

// Under dqlock: the cached record of (quota file, id).
struct dquot *
dqlookup(struct vnode *qvp, struct ufs_mountdata *ump, int type, u_long id)
{
	struct dquot *dq;
	// The vnode only selects the bucket. Chains mix ids, types and mounts, so all three are
	// compared before a record counts as a match.
	LIST_FOREACH(dq, dqhashbucket(dqhashtbl, dqhash, qvp, id), dq_chain) {
		if (dq->dq_ident == id && dq->dq_ump == ump && dq->dq_type == type)
			return dq;
	}
	return nullptr;
}

// A record off its chain (never entered, or taken out after a failed
// load) has a null back link.
inline bool
dq_onchain(const struct dquot *dq)
{
	return dq->dq_chain.le_prev != nullptr;
}

// Second-format quotas in service on the mount.
inline bool
q2on(const struct ufs_mountdata *ump)
{
	// The weak symbol is null in a kernel without the second format, so its address is tested
	// before the call. The mount flag alone does not mean that quotas are in service; quota2_on
	// decides that.
	return (ump->um_ufsflags & UMF_QUOTA2) != 0 && quota2_on != nullptr && quota2_on(ump);
}

} // namespace

int64_t
quota_now(void)
{
	// The clock, in seconds, that grace deadlines are both set from and compared with.
	return time_second;
}

const char *
quota_mntname(const struct ufs_mountdata *ump)
{
	return ump->um_mount->mnt_stat.f_mntonname;
}

void
dqinit(void)
{
	mutex_init(&dqlock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&dqcv, "quota");
	dqhashtbl = (struct dqhashhead *)hashinit((u_int)desiredvnodes, HASH_LIST, true, &dqhash);
	dquot_cache = pool_cache_init(sizeof(struct dquot), 0, 0, 0, "ufsdq", nullptr, IPL_NONE,
	    nullptr, nullptr, nullptr);
}

// Moves the cached records into a table sized for the current desiredvnodes. Records keep their
// addresses, so references held by inodes stay valid.
void
dqreinit(void)
{
	u_long mask;
	// Allocated before dqlock is taken, because hashinit may sleep when told to wait for memory.
	struct dqhashhead *tbl =
	    (struct dqhashhead *)hashinit((u_int)desiredvnodes, HASH_LIST, true, &mask);
	mutex_enter(&dqlock);
	struct dqhashhead *old = dqhashtbl;
	const u_long oldmask = dqhash;
	for (u_long i = 0; i <= oldmask; i++) {
		struct dquot *dq;
		// Each removal changes the head, so the chain is drained from the front rather than
		// iterated. The bucket is worked out afresh from the type's quota file, the same vnode
		// that dqget hashes with.
		while ((dq = LIST_FIRST(&old[i])) != nullptr) {
			LIST_REMOVE(dq, dq_chain);
			struct vnode *qvp = dq->dq_ump->um_quotas[dq->dq_type];
			LIST_INSERT_HEAD(dqhashbucket(tbl, mask, qvp, dq->dq_ident), dq, dq_chain);
		}
	}
	dqhashtbl = tbl;
	dqhash = mask;
	mutex_exit(&dqlock);
	// Lookups read table and mask under dqlock, so once both are replaced nobody can still reach
	// the old table and it can be freed unlocked.
	hashdone(old, HASH_LIST, oldmask);
}

// Needs every record to have been released first: the pool is destroyed without looking through
// the chains.
void
dqdone(void)
{
	pool_cache_destroy(dquot_cache);
	hashdone(dqhashtbl, HASH_LIST, dqhash);
	cv_destroy(&dqcv);
	mutex_destroy(&dqlock);
}

// Returns a referenced record for (type, id), from the cache or loaded from the quota file. On
// failure *dqp is NODQUOT, and the caller owes a dqrele only on success. ENODEV means that the
// type has no quotas in service, which getinoquota does not treat as an error.
int
dqget(struct vnode *vp, u_long id, struct ufs_mountdata *ump, int type, struct dquot **dqp)
{
	*dqp = NODQUOT;
	mutex_enter(&dqlock);
	// Refuses when neither format is on or the type has no quota file. In the first format a type
	// being turned off is refused too, so the walk that detaches records is not undone by new
	// ones. QSTATE_OPENING is let through because turn-on itself loads records.
	if (((ump->um_ufsflags & UMF_QUOTA1) == 0 && !q2on(ump)) ||
	    (q2on(ump) && ump->um_quotas[type] == nullptr) ||
	    ((ump->um_ufsflags & UMF_QUOTA1) != 0 &&
	     (ump->um_quotas[type] == nullptr || (ump->um_qstate[type] & QSTATE_CLOSING) != 0))) {
		mutex_exit(&dqlock);
		return ENODEV;
	}
	struct vnode *qvp = ump->um_quotas[type];
	struct dquot *dq = dqlookup(qvp, ump, type, id);
	if (dq != nullptr) {
		dqref(dq);
		mutex_exit(&dqlock);
		*dqp = dq;
		return 0;
	}
	mutex_exit(&dqlock);

	// The allocation may sleep, so it is done without dqlock. That leaves a window for another
	// thread to enter the same record, hence the second lookup below.
	struct dquot *ndq = (struct dquot *)pool_cache_get(dquot_cache, PR_WAITOK);
	memset(ndq, 0, sizeof(*ndq));
	ndq->dq_type = (uint16_t)type;
	ndq->dq_ident = (uint32_t)id;
	ndq->dq_ump = ump;
	mutex_init(&ndq->dq_interlock, MUTEX_DEFAULT, IPL_NONE);

	mutex_enter(&dqlock);
	if ((dq = dqlookup(qvp, ump, type, id)) != nullptr) {
		// Entered by another thread meanwhile.
		dqref(dq);
		mutex_exit(&dqlock);
		mutex_destroy(&ndq->dq_interlock);
		pool_cache_put(dquot_cache, ndq);
		*dqp = dq;
		return 0;
	}
	dq = ndq;
	LIST_INSERT_HEAD(dqhashbucket(dqhashtbl, dqhash, qvp, id), dq, dq_chain);
	dq->dq_cnt = 1;
	// Taken before dqlock is dropped, so a thread that finds the record in the cache blocks on its
	// interlock until the load is over. Elsewhere the interlock comes before dqlock; the reverse
	// cannot deadlock here, since nobody else has seen this record yet.
	mutex_enter(&dq->dq_interlock);
	mutex_exit(&dqlock);

	int error = 0;
	if ((ump->um_ufsflags & UMF_QUOTA1) != 0)
		error = dq1get(vp, id, ump, type, dq);
	else if (q2on(ump))
		error = dq2get(vp, id, ump, type, dq);
	if (error != 0) {
		// A failed load leaves the cache, so the next dqget tries the file again. The null back
		// link tells dqrele not to unlink the record a second time, and the interlock is let go
		// first because dqrele takes it itself.
		mutex_enter(&dqlock);
		LIST_REMOVE(dq, dq_chain);
		dq->dq_chain.le_prev = nullptr;
		mutex_exit(&dqlock);
		mutex_exit(&dq->dq_interlock);
		dqrele(vp, dq);
		return error;
	}
	mutex_exit(&dq->dq_interlock);
	*dqp = dq;
	return 0;
}

void
dqref(struct dquot *dq)
{
	// Holding dqlock keeps the count from falling to zero in dqrele between finding the record and
	// referencing it.
	KASSERT(mutex_owned(&dqlock));
	dq->dq_cnt++;
	KASSERT(dq->dq_cnt > 0);
}

// A changed record losing its last reference is written back through
// its quota file while that is open (quotas may be off for the mount
// already, during a turn-off or after the other type's); once the file is
// closed the change has nowhere to go and is dropped.
namespace {
void
dq_writeback(struct vnode *vp, struct dquot *dq)
{
	KASSERT(mutex_owned(&dq->dq_interlock));
	struct ufs_mountdata *ump = dq->dq_ump;
	mutex_enter(&dqlock);
	struct vnode *qvp = ump->um_quotas[dq->dq_type];
	// DQ_MOD is cleared even though nothing is written: dqrele loops until the flag is gone and
	// would otherwise never finish.
	if (qvp == nullptr || (ump->um_ufsflags & UMF_QUOTA2) != 0) {
		mutex_exit(&dqlock);
		dq->dq_flags &= (uint16_t)~DQ_MOD;
		return;
	}
	// The extra reference keeps the vnode from being recycled while dq1sync writes without dqlock.
	vref(qvp);
	mutex_exit(&dqlock);
	(void)dq1sync(vp, dq);
	vrele(qvp);
}
} // namespace

// A check only, despite its name: it asserts that no cached record still belongs to the given
// quota file, and it writes and frees nothing.
void
dqflush(struct vnode *vp)
{
	mutex_enter(&dqlock);
	for (u_long i = 0; i <= dqhash; i++) {
		struct dquot *dq;
		LIST_FOREACH(dq, &dqhashtbl[i], dq_chain)
			KASSERT(dq->dq_ump->um_quotas[dq->dq_type] != vp);
	}
	mutex_exit(&dqlock);
}

// Drops one reference, and frees the record with the last one after writing back its changes.
// NODQUOT is accepted, so callers can pass an empty slot. The vnode is only passed along, and
// callers without one give null.
void
dqrele(struct vnode *vp, struct dquot *dq)
{
	if (dq == NODQUOT)
		return;
	mutex_enter(&dq->dq_interlock);
	for (;;) {
		mutex_enter(&dqlock);
		if (dq->dq_cnt > 1) {
			dq->dq_cnt--;
			mutex_exit(&dqlock);
			mutex_exit(&dq->dq_interlock);
			return;
		}
		if ((dq->dq_flags & DQ_MOD) == 0)
			break;
		// The write may sleep, so dqlock is dropped for it. Meanwhile dqget may have handed out a
		// new reference, so the loop reads the count again instead of going straight on to free
		// the record.
		mutex_exit(&dqlock);
		dq_writeback(vp, dq);
	}
	KASSERT(dq->dq_cnt == 1);
	dq->dq_cnt = 0;
	// The count reached zero and the record leaves its chain under one hold of dqlock, so no
	// lookup can revive it before it is freed.
	if (dq_onchain(dq))
		LIST_REMOVE(dq, dq_chain);
	mutex_exit(&dqlock);
	mutex_exit(&dq->dq_interlock);
	mutex_destroy(&dq->dq_interlock);
	pool_cache_put(dquot_cache, dq);
}

// Makes the inode's record slots match its present owner and group. It is cheap to repeat: slots
// that already match are left alone. A type that is not in service keeps NODQUOT, which the charge
// code skips.
int
getinoquota(struct inode *ip)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct vnode *vp = ITOV(ip);
	// Quota files get no records of their own. Writing a record holds its interlock, and charging
	// the quota file for that write could need the same interlock again.
	for (int i = 0; i < MAXQUOTAS; i++) {
		if (ump->um_quotas[i] == vp)
			return 0;
	}
	for (int i = 0; i < MAXQUOTAS; i++) {
		const u_long id = i == USRQUOTA ? ip->i_owner : ip->i_group;
		struct dquot *dq = ip->i_quotarecs[i];
		if (dq != NODQUOT && dq->dq_ident != id) {
			// The owner changed since the record was attached.
			ip->i_quotarecs[i] = NODQUOT;
			dqrele(vp, dq);
		}
		if (ip->i_quotarecs[i] == NODQUOT) {
			int error = dqget(vp, id, ump, i, &ip->i_quotarecs[i]);
			if (error != 0 && error != ENODEV)
				return error;
		}
	}
	return 0;
}

namespace {
// Snapshots hold copies of other files' blocks: nobody is charged for them.
inline bool
quota_exempt(const struct inode *ip)
{
	return (ip->i_flags & SF_SNAPSHOT) != 0;
}
} // namespace

// Charges blocks, or gives them back when change is negative, using whichever format is on. With
// quotas off it succeeds without counting. chkiq does the same for inodes.
int
chkdq(struct inode *ip, int64_t change, struct kauth_cred *cred, int flags)
{
	if (quota_exempt(ip))
		return 0;
	if ((ip->i_ump->um_ufsflags & UMF_QUOTA1) != 0)
		return chkdq1(ip, change, cred, flags);
	if (q2on(ip->i_ump))
		return chkdq2(ip, change, cred, flags);
	return 0;
}

int
chkiq(struct inode *ip, int32_t change, struct kauth_cred *cred, int flags)
{
	if (quota_exempt(ip))
		return 0;
	if ((ip->i_ump->um_ufsflags & UMF_QUOTA1) != 0)
		return chkiq1(ip, change, cred, flags);
	if (q2on(ip->i_ump))
		return chkiq2(ip, change, cred, flags);
	return 0;
}

int
qsync(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	if ((ump->um_ufsflags & UMF_QUOTA1) != 0)
		return q1sync(mp);
	if (q2on(ump))
		return q2sync(mp);
	return 0;
}

// Must run before the first getinoquota or ufsquota_free on the inode, since both treat whatever
// is in the slots as record pointers.
void
ufsquota_init(struct inode *ip)
{
	for (int i = 0; i < MAXQUOTAS; i++)
		ip->i_quotarecs[i] = NODQUOT;
}

void
ufsquota_free(struct inode *ip)
{
	for (int i = 0; i < MAXQUOTAS; i++) {
		struct dquot *dq = ip->i_quotarecs[i];
		// The slot is emptied before the release, so the inode never points at a record that
		// dqrele may have freed.
		ip->i_quotarecs[i] = NODQUOT;
		dqrele(ITOV(ip), dq);
	}
}

// The quota-control requests.

namespace {

// Returns 0 when the request is allowed and an error to hand back otherwise. The id travels as a
// pointer-sized argument.
inline int
quota_authorize(struct lwp *l, int req, struct mount *mp, intptr_t id)
{
	return kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_FS_QUOTA, req, mp, (void *)id,
	    nullptr);
}

int
quota_handle_cmd_stat(struct ufs_mountdata *ump, struct quotastat *qs)
{
	memset(qs, 0, sizeof(*qs));
	qs->qs_numidtypes = MAXQUOTAS;
	qs->qs_numobjtypes = 2;
	if (q2on(ump)) {
		strlcpy(qs->qs_implname, "ufs/ffs quota v2", sizeof(qs->qs_implname));
		return 0;
	}
	if ((ump->um_ufsflags & UMF_QUOTA1) == 0)
		return EOPNOTSUPP;
	strlcpy(qs->qs_implname, "ufs/ffs quota v1", sizeof(qs->qs_implname));
	qs->qs_restrictions =
	    QUOTA_RESTR_NOREMOVE | QUOTA_RESTR_UNIFORMGRACE | QUOTA_RESTR_READONLYUSAGE;
	return 0;
}

int
quota_handle_cmd_idtypestat(int idtype, struct quotaidtypestat *st)
{
	// The id type is used as an index into quotatypes, so it is checked first.
	if (idtype != QUOTA_IDTYPE_USER && idtype != QUOTA_IDTYPE_GROUP)
		return EINVAL;
	strlcpy(st->qis_name, quotatypes[idtype], sizeof(st->qis_name));
	return 0;
}

int
quota_handle_cmd_objtypestat(int objtype, struct quotaobjtypestat *st)
{
	if (objtype == QUOTA_OBJTYPE_BLOCKS) {
		strlcpy(st->qos_name, "block", sizeof(st->qos_name));
		st->qos_isbytes = 1;
	} else if (objtype == QUOTA_OBJTYPE_FILES) {
		strlcpy(st->qos_name, "file", sizeof(st->qos_name));
		st->qos_isbytes = 0;
	} else {
		return EINVAL;
	}
	return 0;
}

// May the caller read the key's limits without the get right? Its own
// user record, and the records of the groups it is a member of.
bool
quota_own_key(struct lwp *l, const struct quotakeyrec *key)
{
	if (key->qk_kind == QUOTA_IDTYPE_USER)
		return (uid_t)key->qk_id == kauth_cred_geteuid(l->l_cred);
	if (key->qk_kind == QUOTA_IDTYPE_GROUP && key->qk_id != QUOTA_DEFAULTS_ID) {
		int member = 0;
		// A failed membership lookup counts as not being a member, which sends the caller on to
		// the ordinary authorization.
		return kauth_cred_ismember_gid(l->l_cred, (gid_t)key->qk_id, &member) == 0 &&
		    member != 0;
	}
	return false;
}

} // namespace

int
quota_handle_cmd(struct mount *mp, struct lwp *l, struct quotactl_args *args)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	const bool v2 = q2on(ump);
	const bool on = (ump->um_ufsflags & UMF_QUOTA1) != 0 || v2;
	int error;

	switch (args->qc_op) {
	case QUOTACTL_STAT:
		return on ? quota_handle_cmd_stat(ump, args->u.stat.qc_info) : EOPNOTSUPP;
	case QUOTACTL_IDTYPESTAT:
		if (!on)
			return EOPNOTSUPP;
		return quota_handle_cmd_idtypestat(args->u.idtypestat.qc_idtype,
		    args->u.idtypestat.qc_info);
	case QUOTACTL_OBJTYPESTAT:
		if (!on)
			return EOPNOTSUPP;
		return quota_handle_cmd_objtypestat(args->u.objtypestat.qc_objtype,
		    args->u.objtypestat.qc_info);
	case QUOTACTL_GET: {
		if (!on)
			return EOPNOTSUPP;
		const struct quotakeyrec *key = args->u.get.qc_key;
		if (!quota_own_key(l, key)) {
			error = quota_authorize(l, KAUTH_REQ_SYSTEM_FS_QUOTA_GET, mp, key->qk_id);
			if (error != 0)
				return error;
		}
		if (v2)
			return quota2_handle_cmd_get(ump, key, args->u.get.qc_val);
		return quota1_handle_cmd_get(ump, key, args->u.get.qc_val);
	}
	case QUOTACTL_PUT: {
		if (!on)
			return EOPNOTSUPP;
		const struct quotakeyrec *key = args->u.put.qc_key;
		// The defaults key is authorized as id 0, the record in which the first format keeps its
		// defaults.
		const intptr_t id = key->qk_id == QUOTA_DEFAULTS_ID ? 0 : key->qk_id;
		error = quota_authorize(l, KAUTH_REQ_SYSTEM_FS_QUOTA_MANAGE, mp, id);
		if (error != 0)
			return error;
		if (v2)
			return quota2_handle_cmd_put(ump, key, args->u.put.qc_val);
		error = quota1_handle_cmd_put(ump, key, args->u.put.qc_val);
		return error == ENOENT ? 0 : error;
	}
	// Only the second format has deletion and cursors.
	case QUOTACTL_DELETE: {
		if (!v2)
			return EOPNOTSUPP;
		const struct quotakeyrec *key = args->u.del.qc_key;
		error = quota_authorize(l, KAUTH_REQ_SYSTEM_FS_QUOTA_MANAGE, mp, key->qk_id);
		if (error != 0)
			return error;
		return quota2_handle_cmd_delete(ump, key);
	}
	case QUOTACTL_CURSORGET:
		if (!v2)
			return EOPNOTSUPP;
		return quota2_handle_cmd_cursorget(ump, args->u.cursorget.qc_cursor,
		    args->u.cursorget.qc_keys, args->u.cursorget.qc_vals,
		    args->u.cursorget.qc_maxnum, args->u.cursorget.qc_ret);
	case QUOTACTL_CURSOROPEN:
		error = quota_authorize(l, KAUTH_REQ_SYSTEM_FS_QUOTA_GET, mp, 0);
		if (error != 0)
			return error;
		return v2 ? quota2_handle_cmd_cursoropen(ump, args->u.cursoropen.qc_cursor) :
		    EOPNOTSUPP;
	case QUOTACTL_CURSORCLOSE:
		error = quota_authorize(l, KAUTH_REQ_SYSTEM_FS_QUOTA_GET, mp, 0);
		if (error != 0)
			return error;
		return v2 ? quota2_handle_cmd_cursorclose(ump, args->u.cursorclose.qc_cursor) :
		    EOPNOTSUPP;
	case QUOTACTL_CURSORSKIPIDTYPE:
		if (!v2)
			return EOPNOTSUPP;
		return quota2_handle_cmd_cursorskipidtype(ump, args->u.cursorskipidtype.qc_cursor,
		    args->u.cursorskipidtype.qc_idtype);
	case QUOTACTL_CURSORATEND:
		if (!v2)
			return EOPNOTSUPP;
		return quota2_handle_cmd_cursoratend(ump, args->u.cursoratend.qc_cursor,
		    args->u.cursoratend.qc_ret);
	case QUOTACTL_CURSORREWIND:
		if (!v2)
			return EOPNOTSUPP;
		return quota2_handle_cmd_cursorrewind(ump, args->u.cursorrewind.qc_cursor);
	case QUOTACTL_QUOTAON: {
		// Covers second-format quotas in service. A mount that has the files but not the service
		// gets past this test and is refused in quota1_handle_cmd_quotaon.
		if (v2)
			return EBUSY;
		error = quota_authorize(l, KAUTH_REQ_SYSTEM_FS_QUOTA_ONOFF, mp, 0);
		if (error != 0)
			return error;
		const int type = args->u.quotaon.qc_idtype;
		// The type indexes the per-mount arrays in the handler, which does not check it again.
		if (type < 0 || type >= MAXQUOTAS)
			return EINVAL;
		return quota1_handle_cmd_quotaon(l, ump, type, args->u.quotaon.qc_quotafile);
	}
	case QUOTACTL_QUOTAOFF: {
		// Second-format files stay open while mounted, in service or not.
		if ((ump->um_ufsflags & UMF_QUOTA2) != 0)
			return EOPNOTSUPP;
		error = quota_authorize(l, KAUTH_REQ_SYSTEM_FS_QUOTA_ONOFF, mp, 0);
		if (error != 0)
			return error;
		const int type = args->u.quotaoff.qc_idtype;
		if (type < 0 || type >= MAXQUOTAS)
			return EINVAL;
		return quota1_handle_cmd_quotaoff(l, ump, type);
	}
	default:
		panic("Invalid quotactl operation %d\n", args->qc_op);
	}
}
