// Disk quotas on UFS inodes of an ext2 mount (mke2fs's image), with the
// classic quota files on the test file system at the root: limits, grace
// periods on the kernel's clock, the messages on the owner's terminal, the
// quota-control requests and the bytes of the quota file.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/quotactl.h"
#include "sys/syscallargs.h"
#include "kern/vfs_syscalls.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"
#include "tests/runner/ktest.h"

namespace {

// What uprintf wrote on the process's terminal.
char ttybuf[1024];
size_t ttylen;
int fake_tty;

const char *
tty_take(void)
{
	static char out[sizeof(ttybuf) + 1];
	memcpy(out, ttybuf, ttylen);
	out[ttylen] = 0;
	ttylen = 0;
	return out;
}

} // namespace

// The terminal layer's character output: the test's capture.
int
tputchar(int c, int, struct tty *)
{
	if (ttylen < sizeof(ttybuf))
		ttybuf[ttylen++] = (char)c;
	return 0;
}

namespace {

constexpr uid_t USER = 1000;
constexpr gid_t GROUP = 50;

struct qenv {
	struct mount *mp;
	struct ufs_mountdata *ump;
	struct tnode *qfile[2];
	struct kauth_cred *cred;	// an ordinary user's
	struct vnode *vp[2];		// inodes 2 and 11, referenced, unlocked
};

struct dqblk
rec(uint32_t bhard, uint32_t bsoft, uint32_t bused, uint32_t ihard = 0, uint32_t isoft = 0,
    uint32_t iused = 0, uint32_t bdl = 0, uint32_t idl = 0)
{
	return {bhard, bsoft, bused, ihard, isoft, iused, bdl, idl};
}

// Stores a record of the quota file at its id, growing the file.
void
file_put(struct tnode *tn, uint32_t id, const struct dqblk &b)
{
	const size_t end = (id + 1) * sizeof(struct dqblk);
	if (tn->tn_cap < end) {
		char *n = (char *)kmem_zalloc(end, KM_SLEEP);
		if (tn->tn_data != nullptr) {
			memcpy(n, tn->tn_data, tn->tn_size);
			kmem_free(tn->tn_data, tn->tn_cap);
		}
		tn->tn_data = n;
		tn->tn_cap = end;
	}
	if (tn->tn_size < end)
		tn->tn_size = end;
	memcpy(tn->tn_data + id * sizeof(struct dqblk), &b, sizeof(b));
	if (tn->tn_vp != nullptr)
		tn->tn_vp->v_size = tn->tn_vp->v_writesize = (off_t)tn->tn_size;
}

struct dqblk
file_get(struct tnode *tn, uint32_t id)
{
	struct dqblk b = {};
	if ((id + 1) * sizeof(struct dqblk) <= tn->tn_size)
		memcpy(&b, tn->tn_data + id * sizeof(struct dqblk), sizeof(b));
	return b;
}

void
boot(struct qenv *e)
{
	ext2_env_boot();
	KT_ASSERT(ext2_env_mkimage("-q -b 1024", false) == 0);
	KT_ASSERT(ext2_env_mount(false, &e->mp) == 0);
	e->ump = VFSTOUFS(e->mp);
	e->qfile[0] = testfs_mknode(vfs_rootnode(), "quota.user", VREG, "");
	e->qfile[1] = testfs_mknode(vfs_rootnode(), "quota.group", VREG, "");
	e->cred = kauth_cred_alloc();
	kauth_cred_setuid(e->cred, USER);
	kauth_cred_seteuid(e->cred, USER);
	kauth_cred_setgid(e->cred, GROUP);
	kauth_cred_setegid(e->cred, GROUP);
	const ino_t inos[2] = {2, 11};
	for (int i = 0; i < 2; i++) {
		KT_ASSERT(e->mp->mnt_op->vfs_vget(e->mp, inos[i], &e->vp[i]) == 0);
		VOP_UNLOCK(e->vp[i]);
		VTOI(e->vp[i])->i_owner = USER;
		VTOI(e->vp[i])->i_group = GROUP;
	}
	// The process's controlling terminal, for uprintf.
	struct proc *p = curlwp->l_proc;
	p->p_lflag |= PL_CONTROLT;
	p->p_pgrp->pg_session->s_ttyvp = rootvnode;
	p->p_pgrp->pg_session->s_ttyp = (struct tty *)&fake_tty;
	time_second = 1000000;
}

struct inode *
ino(struct qenv *e, int i)
{
	return VTOI(e->vp[i]);
}

int
quotaon(struct qenv *e, int type)
{
	return vfs_quotactl_quotaon(e->mp, type, type == 0 ? "/quota.user" : "/quota.group");
}

int
get(struct qenv *e, int kind, int32_t id, int objtype, struct quotaval *qv)
{
	const struct quotakeyrec key = {kind, id, objtype};
	memset(qv, 0, sizeof(*qv));
	return vfs_quotactl_get(e->mp, &key, qv);
}

int
put(struct qenv *e, int kind, int32_t id, int objtype, int64_t hard, int64_t soft,
    int64_t grace = QV_NOGRACE)
{
	const struct quotakeyrec key = {kind, id, objtype};
	const struct quotaval qv = {hard, soft, 0, 0, grace};
	return vfs_quotactl_put(e->mp, &key, &qv);
}

// The test body's own credential for the requests, for a while.
struct kauth_cred *
become(struct kauth_cred *cred)
{
	struct kauth_cred *old = curlwp->l_cred;
	curlwp->l_cred = cred;
	return old;
}

} // namespace

KTEST(ufs_quota, hard_limit_admits_usage_below_it_and_warns_once)
{
	struct qenv e;
	boot(&e);
	file_put(e.qfile[0], USER, rec(100, 0, 0));
	KT_ASSERT(quotaon(&e, USRQUOTA) == 0);
	KT_EXPECT((e.mp->mnt_flag & MNT_QUOTA) != 0);
	struct inode *ip = ino(&e, 0);

	KT_EXPECT_EQ(chkdq(ip, 99, e.cred, 0), 0);
	KT_EXPECT_STREQ(tty_take(), "");
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(), "\n/mnt: write failed, user disk limit reached\n");
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(), "");	// once, until the usage falls
	struct quotaval qv;
	KT_ASSERT(get(&e, QUOTA_IDTYPE_USER, USER, QUOTA_OBJTYPE_BLOCKS, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_hard, 99);
	KT_EXPECT_EQ(qv.qv_used, 99);

	// Another user's charge against the limit fails silently.
	ino(&e, 1)->i_owner = 2000;
	KT_EXPECT_EQ(chkdq(ino(&e, 1), 1, e.cred, 0), 0);	// user 2000 has no limit
	KT_EXPECT_EQ(chkdq(ip, -1, e.cred, 0), 0);
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), 0);
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(), "\n/mnt: write failed, user disk limit reached\n");

	// The forced charge and the superuser's go past the limit.
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, FORCE), 0);
	KT_EXPECT_EQ(chkdq(ip, 1, kauth_cred_get(), 0), 0);
	KT_EXPECT_STREQ(tty_take(), "");

	// Freeing more than is charged leaves 0; sync writes the record.
	KT_EXPECT_EQ(chkdq(ip, -1000, e.cred, 0), 0);
	KT_EXPECT_EQ(qsync(e.mp), 0);
	struct dqblk b = file_get(e.qfile[0], USER);
	KT_EXPECT_EQ(b.dqb_bhard, 100u);
	KT_EXPECT_EQ(b.dqb_bused, 0u);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), 0);
	KT_EXPECT(ip->i_quotarecs[USRQUOTA] == NODQUOT);
	KT_EXPECT((e.mp->mnt_flag & MNT_QUOTA) == 0);
}

KTEST(ufs_quota, soft_limit_starts_the_grace_period_on_the_kernels_clock)
{
	struct qenv e;
	boot(&e);
	// Record 0 holds the file system's grace: an hour for blocks, the
	// default week for inodes.
	file_put(e.qfile[0], 0, rec(0, 0, 0, 0, 0, 0, 3600, 0));
	file_put(e.qfile[0], USER, rec(0, 10, 0, 0, 3, 0));
	KT_ASSERT(quotaon(&e, USRQUOTA) == 0);
	KT_EXPECT_EQ(e.ump->um_bgrace[USRQUOTA], 3600);
	KT_EXPECT_EQ(e.ump->um_igrace[USRQUOTA], 604800);
	struct inode *ip = ino(&e, 0);
	const time_t t0 = time_second;

	KT_EXPECT_EQ(chkdq(ip, 9, e.cred, 0), 0);
	KT_EXPECT_STREQ(tty_take(), "");
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), 0);
	KT_EXPECT_STREQ(tty_take(), "\n/mnt: warning, user disk quota exceeded\n");
	struct quotaval qv;
	KT_ASSERT(get(&e, QUOTA_IDTYPE_USER, USER, QUOTA_OBJTYPE_BLOCKS, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_deadline, t0 + 3600);
	time_second = t0 + 3600;
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), 0);
	time_second = t0 + 3601;
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(), "\n/mnt: write failed, user disk quota exceeded for too long\n");
	KT_EXPECT_EQ(chkdq(ip, 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(), "");

	// Inodes, with the default grace of seven days.
	KT_EXPECT_EQ(chkiq(ip, 2, e.cred, 0), 0);
	KT_EXPECT_EQ(chkiq(ip, 1, e.cred, 0), 0);
	KT_EXPECT_STREQ(tty_take(), "\n/mnt: warning, user inode quota exceeded\n");
	time_second = time_second + 604800;
	KT_EXPECT_EQ(chkiq(ip, 1, e.cred, 0), 0);
	time_second = time_second + 1;
	KT_EXPECT_EQ(chkiq(ip, 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(),
	    "\n/mnt: write failed, user inode quota exceeded for too long\n");
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), 0);
	// The turn-off wrote the usage back.
	struct dqblk b = file_get(e.qfile[0], USER);
	KT_EXPECT_EQ(b.dqb_bused, 11u);
	KT_EXPECT_EQ(b.dqb_iused, 4u);
	KT_EXPECT_EQ(b.dqb_bdeadline, (uint32_t)(t0 + 3600));
}

KTEST(ufs_quota, put_and_get_round_trip_exactly)
{
	struct qenv e;
	boot(&e);
	KT_ASSERT(quotaon(&e, USRQUOTA) == 0);
	struct quotaval qv;
	// A file whose record 0 has no times reports the default grace.
	for (int obj = 0; obj < 2; obj++) {
		KT_ASSERT(get(&e, QUOTA_IDTYPE_USER, QUOTA_DEFAULTS_ID, obj, &qv) == 0);
		KT_EXPECT_EQ(qv.qv_graceperiod, 604800);
		KT_EXPECT_EQ(qv.qv_hard, QV_UNLIMITED);
	}
	static const struct {
		int64_t put, got;	// the limit put, and read back
		uint32_t stored;	// in the quota file
	} cases[] = {
		{100, 100, 101},
		{0, 0, 1},
		{QV_UNLIMITED, QV_UNLIMITED, 0},
		{0xfffffffe, 0xfffffffe, 0xffffffff},
		{0xffffffff, QV_UNLIMITED, 0},
		{(int64_t)1 << 40, QV_UNLIMITED, 0},
	};
	for (const auto &c : cases) {
		for (int obj = 0; obj < 2; obj++) {
			KT_ASSERT(put(&e, QUOTA_IDTYPE_USER, USER, obj, c.put, c.put) == 0);
			KT_ASSERT(get(&e, QUOTA_IDTYPE_USER, USER, obj, &qv) == 0);
			KT_EXPECT_EQ(qv.qv_hard, c.got);
			KT_EXPECT_EQ(qv.qv_soft, c.got);
			KT_EXPECT_EQ(qv.qv_graceperiod, 0);
		}
		struct dqblk b = file_get(e.qfile[0], USER);
		KT_EXPECT_EQ(b.dqb_bhard, c.stored);
		KT_EXPECT_EQ(b.dqb_isoft, c.stored);
	}
	// Put of hard 100 leaves the other kind as it was.
	KT_ASSERT(put(&e, QUOTA_IDTYPE_USER, USER, QUOTA_OBJTYPE_FILES, 7, 5) == 0);
	KT_ASSERT(put(&e, QUOTA_IDTYPE_USER, USER, QUOTA_OBJTYPE_BLOCKS, 100, 50) == 0);
	KT_ASSERT(get(&e, QUOTA_IDTYPE_USER, USER, QUOTA_OBJTYPE_FILES, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_hard, 7);
	KT_EXPECT_EQ(qv.qv_soft, 5);
	// The limit put is the usage allowed.
	KT_EXPECT_EQ(chkdq(ino(&e, 0), 100, e.cred, 0), 0);
	KT_EXPECT_EQ(chkdq(ino(&e, 0), 1, e.cred, 0), EDQUOT);

	// The defaults' grace: in record 0 and the mount, not touched by a
	// soft limit put on id 0.
	KT_ASSERT(put(&e, QUOTA_IDTYPE_USER, QUOTA_DEFAULTS_ID, QUOTA_OBJTYPE_BLOCKS, 0, 0, 86400)
	    == 0);
	KT_EXPECT_EQ(e.ump->um_bgrace[USRQUOTA], 86400);
	ino(&e, 1)->i_owner = 0;
	KT_EXPECT_EQ(chkdq(ino(&e, 1), 10, e.cred, FORCE), 0);
	KT_ASSERT(put(&e, QUOTA_IDTYPE_USER, 0, QUOTA_OBJTYPE_BLOCKS, QV_UNLIMITED, 4) == 0);
	KT_ASSERT(get(&e, QUOTA_IDTYPE_USER, QUOTA_DEFAULTS_ID, QUOTA_OBJTYPE_BLOCKS, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_graceperiod, 86400);
	KT_ASSERT(get(&e, QUOTA_IDTYPE_USER, QUOTA_DEFAULTS_ID, QUOTA_OBJTYPE_FILES, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_graceperiod, 604800);
	KT_EXPECT_EQ(file_get(e.qfile[0], 0).dqb_bdeadline, 86400u);

	// Bad keys.
	KT_EXPECT_EQ(put(&e, 2, USER, 0, 1, 1), EINVAL);
	KT_EXPECT_EQ(put(&e, 0, USER, 2, 1, 1), EINVAL);
	KT_EXPECT_EQ(get(&e, 0, USER, 2, &qv), EINVAL);
	KT_EXPECT_EQ(get(&e, QUOTA_IDTYPE_GROUP, USER, 0, &qv), ENODEV);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), 0);
}

KTEST(ufs_quota, records_follow_the_owner_and_quotas_off_attach_nothing)
{
	struct qenv e;
	boot(&e);
	struct inode *ip = ino(&e, 0);
	KT_EXPECT_EQ(chkdq(ip, 5, e.cred, 0), 0);
	KT_EXPECT_EQ(chkiq(ip, 1, e.cred, 0), 0);
	KT_EXPECT(ip->i_quotarecs[0] == NODQUOT && ip->i_quotarecs[1] == NODQUOT);

	file_put(e.qfile[1], GROUP, rec(0, 0, 0, 5, 0, 0));
	KT_ASSERT(quotaon(&e, USRQUOTA) == 0);
	KT_ASSERT(quotaon(&e, GRPQUOTA) == 0);
	KT_EXPECT_EQ(getinoquota(ip), 0);
	struct dquot *u = ip->i_quotarecs[USRQUOTA];
	KT_ASSERT(u != NODQUOT && ip->i_quotarecs[GRPQUOTA] != NODQUOT);
	KT_EXPECT_EQ(u->dq_ident, USER);
	KT_EXPECT_EQ(ip->i_quotarecs[GRPQUOTA]->dq_ident, GROUP);

	// Two inodes of one owner share one record.
	KT_EXPECT_EQ(getinoquota(ino(&e, 1)), 0);
	KT_EXPECT(ino(&e, 1)->i_quotarecs[USRQUOTA] == u);
	KT_EXPECT_EQ(u->dq_cnt, 2u);
	struct dquot *dq;
	KT_EXPECT_EQ(dqget(nullptr, USER, e.ump, USRQUOTA, &dq), 0);
	KT_EXPECT(dq == u);
	dqrele(nullptr, dq);
	// A new table for another vnode target keeps every record findable.
	desiredvnodes *= 4;
	dqreinit();
	KT_EXPECT_EQ(dqget(nullptr, USER, e.ump, USRQUOTA, &dq), 0);
	KT_EXPECT(dq == u);
	dqrele(nullptr, dq);
	KT_EXPECT_EQ(dqget(nullptr, GROUP, e.ump, GRPQUOTA, &dq), 0);
	KT_EXPECT(dq == ip->i_quotarecs[GRPQUOTA]);
	dqrele(nullptr, dq);

	// A group limit stops another user's files too, without a message.
	ino(&e, 1)->i_owner = 2000;
	KT_EXPECT_EQ(chkiq(ino(&e, 1), 4, e.cred, 0), 0);
	KT_EXPECT(ino(&e, 1)->i_quotarecs[USRQUOTA]->dq_ident == 2000);
	KT_EXPECT_EQ(u->dq_cnt, 1u);
	KT_EXPECT_EQ(chkiq(ino(&e, 1), 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(), "");
	KT_EXPECT_EQ(chkiq(ip, 1, e.cred, 0), EDQUOT);
	KT_EXPECT_STREQ(tty_take(), "\n/mnt: write failed, group inode limit reached\n");

	// Turning the user type off stops every charge; the group file stays
	// open until unmount.
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), 0);
	KT_EXPECT(ip->i_quotarecs[USRQUOTA] == NODQUOT);
	KT_EXPECT_EQ(chkiq(ip, 1, e.cred, 0), 0);
	KT_EXPECT((e.mp->mnt_flag & MNT_QUOTA) != 0);
	struct vnode *gvp = e.ump->um_quotas[GRPQUOTA];
	KT_ASSERT(gvp != nullptr);
	// As reclaim does.
	for (int i = 0; i < 2; i++) {
		ufsquota_free(ino(&e, i));
		vrele(e.vp[i]);
	}
	KT_EXPECT_EQ(quota1_umount(e.mp, 0), 0);
	KT_EXPECT(e.ump->um_quotas[GRPQUOTA] == nullptr);
	KT_EXPECT((gvp->v_vflag & VV_SYSTEM) == 0);
	KT_EXPECT_EQ(gvp->v_writecount, 0);
	KT_EXPECT((e.mp->mnt_flag & MNT_QUOTA) == 0);
	KT_EXPECT_EQ(file_get(e.qfile[1], GROUP).dqb_iused, 4u);
}

KTEST(ufs_quota, quota_control_requests_check_their_rights)
{
	struct qenv e;
	boot(&e);
	struct quotastat qs;
	KT_EXPECT_EQ(vfs_quotactl_stat(e.mp, &qs), EOPNOTSUPP);
	// A directory, a missing file, a bad type, a journaled mount.
	KT_EXPECT_EQ(vfs_quotactl_quotaon(e.mp, USRQUOTA, "/"), EISDIR);
	KT_EXPECT_EQ(vfs_quotactl_quotaon(e.mp, USRQUOTA, "/nothing"), ENOENT);
	KT_EXPECT_EQ(vfs_quotactl_quotaon(e.mp, 2, "/quota.user"), EINVAL);
	e.mp->mnt_flag |= MNT_LOG;
	KT_EXPECT_EQ(quotaon(&e, USRQUOTA), EOPNOTSUPP);
	e.mp->mnt_flag &= ~MNT_LOG;
	KT_EXPECT(e.ump->um_quotas[USRQUOTA] == nullptr);

	KT_ASSERT(quotaon(&e, USRQUOTA) == 0);
	KT_ASSERT(vfs_quotactl_stat(e.mp, &qs) == 0);
	KT_EXPECT_STREQ(qs.qs_implname, "ufs/ffs quota v1");
	KT_EXPECT_EQ(qs.qs_numidtypes, 2);
	KT_EXPECT_EQ(qs.qs_numobjtypes, 2);
	KT_EXPECT_EQ(qs.qs_restrictions, 7u);
	struct quotaidtypestat is;
	struct quotaobjtypestat os;
	KT_ASSERT(vfs_quotactl_idtypestat(e.mp, 1, &is) == 0);
	KT_EXPECT_STREQ(is.qis_name, "group");
	KT_EXPECT_EQ(vfs_quotactl_idtypestat(e.mp, 2, &is), EINVAL);
	KT_ASSERT(vfs_quotactl_objtypestat(e.mp, 0, &os) == 0);
	KT_EXPECT_STREQ(os.qos_name, "block");
	KT_EXPECT_EQ(os.qos_isbytes, 1);
	KT_ASSERT(vfs_quotactl_objtypestat(e.mp, 1, &os) == 0);
	KT_EXPECT_STREQ(os.qos_name, "file");
	KT_EXPECT_EQ(os.qos_isbytes, 0);

	// As an ordinary user: its own records only, no changes, no cursors.
	struct kauth_cred *root = become(e.cred);
	struct quotaval qv;
	struct quotakcursor cur;
	KT_EXPECT_EQ(get(&e, QUOTA_IDTYPE_USER, USER, 0, &qv), 0);
	KT_EXPECT_EQ(get(&e, QUOTA_IDTYPE_USER, USER + 1, 0, &qv), EPERM);
	KT_EXPECT_EQ(put(&e, QUOTA_IDTYPE_USER, USER, 0, 1, 1), EPERM);
	KT_EXPECT_EQ(vfs_quotactl_cursorskipidtype(e.mp, &cur, 0), EOPNOTSUPP);
	KT_EXPECT_EQ(vfs_quotactl_cursoropen(e.mp, &cur), EPERM);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), EPERM);
	become(root);
	KT_EXPECT_EQ(vfs_quotactl_cursoropen(e.mp, &cur), EOPNOTSUPP);
	KT_EXPECT_EQ(vfs_quotactl_delete(e.mp, nullptr), EOPNOTSUPP);
	// A mount on its way out answers with the error of marking it busy.
	e.mp->mnt_iflag |= IMNT_GONE;
	KT_EXPECT_EQ(vfs_quotactl_stat(e.mp, &qs), ENOENT);
	e.mp->mnt_iflag &= ~IMNT_GONE;

	// Turning a type on again replaces its file.
	KT_EXPECT_EQ(vfs_quotactl_quotaon(e.mp, USRQUOTA, "/quota.group"), 0);
	KT_EXPECT(e.ump->um_quotas[USRQUOTA] == e.qfile[1]->tn_vp);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), 0);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), 0);
	KT_EXPECT_EQ(vfs_quotactl_stat(e.mp, &qs), EOPNOTSUPP);
}

namespace {

// The system call from user memory: the result, as the entry point gives it.
int
uquotactl(const char *path, int op, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
    uint32_t a3 = 0, uint32_t a4 = 0)
{
	constexpr vaddr_t UARGS = UBUF + 0x1000;
	const struct quotactl_args32 args = {op, {a0, a1, a2, a3, a4}};
	memcpy(ukva(UARGS), &args, sizeof(args));
	const struct sys___quotactl_args uap = {ustr(path), (uint32_t)UARGS};
	register_t rv[2] = {0, 0};
	return sys___quotactl(curlwp, &uap, rv);
}

} // namespace

KTEST(ufs_quota, the_system_call_moves_the_records_of_the_paths_mount)
{
	struct qenv e;
	boot(&e);
	// The ext2 mount on /mnt of the root file system.
	struct tnode *dir = testfs_mknode(vfs_rootnode(), "mnt", VDIR, nullptr);
	struct vnode *dvp;
	KT_ASSERT(testfs_vget(vfs_rootmount, dir, &dvp) == 0);
	VOP_UNLOCK(dvp);
	dvp->v_mountedhere = e.mp;
	e.mp->mnt_vnodecovered = dvp;

	KT_EXPECT_EQ(uquotactl("/mnt", QUOTACTL_STAT, UBUF), EOPNOTSUPP);
	KT_EXPECT_EQ(uquotactl("/mnt", 14), EINVAL);
	KT_EXPECT_EQ(uquotactl("/nothing", QUOTACTL_STAT, UBUF), ENOENT);
	KT_EXPECT_EQ(uquotactl("/quota.user", QUOTACTL_STAT, UBUF), EOPNOTSUPP);	// testfs
	KT_ASSERT(uquotactl("/mnt", QUOTACTL_QUOTAON, USRQUOTA, ustr("/quota.user")) == 0);
	KT_ASSERT(uquotactl("/mnt/lost+found", QUOTACTL_STAT, UBUF) == 0);
	KT_EXPECT_STREQ((const char *)ukva(UBUF), "ufs/ffs quota v1");
	KT_EXPECT_EQ(((struct quotastat *)ukva(UBUF))->qs_restrictions, 7u);

	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)USER, QUOTA_OBJTYPE_BLOCKS};
	const struct quotaval val = {100, 80, 0, 0, QV_NOGRACE};
	memcpy(ukva(UBUF), &key, sizeof(key));
	memcpy(ukva(UBUF + 0x100), &val, sizeof(val));
	KT_ASSERT(uquotactl("/mnt", QUOTACTL_PUT, UBUF, UBUF + 0x100) == 0);
	KT_EXPECT_EQ(file_get(e.qfile[0], USER).dqb_bhard, 101u);
	KT_EXPECT_EQ(file_get(e.qfile[0], USER).dqb_bsoft, 81u);
	memset(ukva(UBUF + 0x200), 0xee, sizeof(struct quotaval));
	KT_ASSERT(uquotactl("/mnt", QUOTACTL_GET, UBUF, UBUF + 0x200) == 0);
	const struct quotaval *got = (const struct quotaval *)ukva(UBUF + 0x200);
	KT_EXPECT_EQ(got->qv_hard, 100);
	KT_EXPECT_EQ(got->qv_soft, 80);
	KT_EXPECT_EQ(got->qv_used, 0);
	KT_EXPECT_EQ(got->qv_graceperiod, 0);
	KT_EXPECT_EQ(uquotactl("/mnt", QUOTACTL_GET, UBUF, 0x100), EFAULT);
	KT_EXPECT_EQ(uquotactl("/mnt", QUOTACTL_CURSORGET, UBUF, UBUF, UBUF, 1000, UBUF),
	    EOPNOTSUPP);
	KT_EXPECT_EQ(uquotactl("/mnt", QUOTACTL_QUOTAOFF, USRQUOTA), 0);
	KT_EXPECT(e.ump->um_quotas[USRQUOTA] == nullptr);
	dvp->v_mountedhere = nullptr;
	e.mp->mnt_vnodecovered = nullptr;
	vrele(dvp);
}

namespace {

struct loader {
	struct ufs_mountdata *ump;
	struct dquot *dq;
	int	error;
	volatile bool done;
};

void
loader_body(void *v)
{
	struct loader *ld = (struct loader *)v;
	ld->error = dqget(nullptr, USER, ld->ump, USRQUOTA, &ld->dq);
	ld->done = true;
	kthread_exit(0);
}

} // namespace

KTEST(ufs_quota, two_threads_loading_one_id_share_one_record)
{
	struct qenv e;
	boot(&e);
	file_put(e.qfile[0], USER, rec(100, 0, 7));
	KT_ASSERT(quotaon(&e, USRQUOTA) == 0);
	// The first loader waits for the quota file while its record is
	// already in the cache; the second finds it there.
	struct vnode *qvp = e.ump->um_quotas[USRQUOTA];
	vn_lock(qvp, LK_EXCLUSIVE | LK_RETRY);
	static struct loader a, b;
	a.ump = b.ump = e.ump;
	KT_ASSERT(kthread_create(PRI_KTHREAD, 0, nullptr, loader_body, &a, nullptr, "qa") == 0);
	thread_sleep(2);
	KT_ASSERT(kthread_create(PRI_KTHREAD, 0, nullptr, loader_body, &b, nullptr, "qb") == 0);
	thread_sleep(2);
	KT_EXPECT(!a.done);
	KT_ASSERT(b.done);
	KT_EXPECT_EQ(b.error, 0);
	KT_EXPECT_EQ(b.dq->dq_cnt, 2u);
	VOP_UNLOCK(qvp);
	thread_sleep(2);
	KT_ASSERT(a.done);
	KT_EXPECT_EQ(a.error, 0);
	KT_EXPECT(a.dq == b.dq);
	// Who reads it waits for the load through the interlock.
	mutex_enter(&b.dq->dq_interlock);
	KT_EXPECT_EQ(b.dq->dq_bused, 7u);
	mutex_exit(&b.dq->dq_interlock);
	dqrele(nullptr, a.dq);
	dqrele(nullptr, b.dq);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(e.mp, USRQUOTA), 0);
}
