// Disk quotas on a mounted fast file system: writes of an ordinary user
// charge the blocks the allocator takes, stop at the hard limit with
// EDQUOT and one message, and leave a file system our checker accepts.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/quotactl.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {

char ttybuf[512];
size_t ttylen;
int fake_tty;

} // namespace

// The terminal layer's character output: the test's capture.
int
tputchar(int c, int, struct tty *)
{
	if (ttylen < sizeof(ttybuf) - 1)
		ttybuf[ttylen++] = (char)c;
	return 0;
}

namespace {

constexpr ino_t HELLO = 3;
constexpr int BSIZE = 4096;
constexpr uid_t USER = 1000;

} // namespace

KTEST(ufs_quota_ffs, writes_stop_at_the_hard_limit_with_one_message)
{
	ffs_env_boot();
	long n = ffs_host_mkimage("ufs1", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(n > 0);
	ffs_env_disklen = (uint64_t)n;
	struct mount *mp;
	KT_ASSERT(ffs_env_mount(true, &mp) == 0);
	struct proc *p = curlwp->l_proc;
	p->p_lflag |= PL_CONTROLT;
	p->p_pgrp->pg_session->s_ttyvp = rootvnode;
	p->p_pgrp->pg_session->s_ttyp = (struct tty *)&fake_tty;

	struct kauth_cred *cred = kauth_cred_alloc();
	kauth_cred_setuid(cred, USER);
	kauth_cred_seteuid(cred, USER);
	struct vnode *vp;
	KT_ASSERT(ffs_vget(mp, HELLO, &vp) == 0);
	struct inode *ip = VTOI(vp);
	KT_ASSERT(ffs_truncate(vp, 0, 0, curlwp->l_cred) == 0);
	ufs_set_owner(ip, USER, 0);
	KT_EXPECT_EQ(ufs_blocks(ip), 0);
	VOP_UNLOCK(vp);

	// 100 blocks of 512 bytes: usage up to 99.
	testfs_mknode(vfs_rootnode(), "quota.user", VREG, "");
	KT_ASSERT(vfs_quotactl_quotaon(mp, USRQUOTA, "/quota.user") == 0);
	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)USER, QUOTA_OBJTYPE_BLOCKS};
	const struct quotaval lim = {99, QV_UNLIMITED, 0, 0, QV_NOGRACE};
	KT_ASSERT(vfs_quotactl_put(mp, &key, &lim) == 0);

	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	static uint8_t buf[12 * BSIZE];
	memset(buf, 'q', sizeof(buf));
	// Twelve direct blocks: 96.
	KT_EXPECT_EQ(ffs_env_write(vp, 0, buf, sizeof(buf), cred), 0);
	KT_EXPECT_EQ(ufs_blocks(ip), 96);
	KT_EXPECT_EQ(ttylen, 0u);
	// The next block needs an indirect block as well: refused.
	KT_EXPECT_EQ(ffs_env_write(vp, sizeof(buf), buf, BSIZE, cred), EDQUOT);
	KT_EXPECT_EQ(ffs_env_write(vp, sizeof(buf), buf, BSIZE, cred), EDQUOT);
	ttybuf[ttylen] = 0;
	KT_EXPECT_STREQ(ttybuf, "\n/mnt: write failed, user disk limit reached\n");
	KT_EXPECT_EQ(ufs_blocks(ip), 96);
	KT_EXPECT_EQ(ip->i_size, (uint64_t)sizeof(buf));
	// Rewriting what is there takes nothing.
	KT_EXPECT_EQ(ffs_env_write(vp, 0, buf, BSIZE, cred), 0);
	// A snapshot is charged to nobody.
	ip->i_flags |= SF_SNAPSHOT;
	KT_EXPECT_EQ(chkdq(ip, 1000, cred, 0), 0);
	KT_EXPECT_EQ(chkiq(ip, 1000, cred, 0), 0);
	ip->i_flags &= ~SF_SNAPSHOT;
	VOP_UNLOCK(vp);

	struct quotaval qv;
	KT_ASSERT(vfs_quotactl_get(mp, &key, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 96);
	KT_EXPECT_EQ(qv.qv_hard, 99);

	// A new owner takes the usage along.
	struct vattr va;
	vattr_null(&va);
	va.va_uid = 2000;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
	VOP_UNLOCK(vp);
	KT_ASSERT(vfs_quotactl_get(mp, &key, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 0);
	const struct quotakeyrec other = {QUOTA_IDTYPE_USER, 2000, QUOTA_OBJTYPE_BLOCKS};
	KT_ASSERT(vfs_quotactl_get(mp, &other, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 96);
	KT_EXPECT(ip->i_quotarecs[USRQUOTA]->dq_ident == 2000);
	vrele(vp);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(mp, USRQUOTA), 0);
	KT_ASSERT(ffs_env_unmount(mp) == 0);
	static char report[8192];
	int r = ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	KT_EXPECT_EQ(r, 0);
}

// A file made a snapshot gives its inode back to its owner's quota and
// charges none of the snapshot's blocks; removing the snapshot charges
// them again before they are freed, so the owner's usage ends as it was.
KTEST(ufs_quota_ffs, a_snapshot_is_charged_to_nobody_while_it_lives)
{
	ffs_env_boot();
	long n = ffs_host_mkimage("ufs1", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(n > 0);
	ffs_env_disklen = (uint64_t)n;
	struct mount *mp;
	KT_ASSERT(ffs_env_mount(true, &mp) == 0);
	struct vnode *rvp, *vp;
	KT_ASSERT(ffs_vget(mp, UFS_ROOT_INUMBER, &rvp) == 0);
	ufs_set_owner(VTOI(rvp), USER, 0);
	VOP_UNLOCK(rvp);
	KT_ASSERT(ffs_vget(mp, HELLO, &vp) == 0);
	struct inode *ip = VTOI(vp);
	KT_ASSERT(ffs_truncate(vp, 0, 0, curlwp->l_cred) == 0);
	ufs_set_owner(ip, USER, 0);
	VOP_UNLOCK(vp);
	testfs_mknode(vfs_rootnode(), "quota.user", VREG, "");
	KT_ASSERT(vfs_quotactl_quotaon(mp, USRQUOTA, "/quota.user") == 0);
	const struct quotakeyrec bkey = {QUOTA_IDTYPE_USER, (int32_t)USER, QUOTA_OBJTYPE_BLOCKS};
	const struct quotakeyrec ikey = {QUOTA_IDTYPE_USER, (int32_t)USER, QUOTA_OBJTYPE_FILES};
	// What the user's two files were charged when they were made.
	vn_lock(rvp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(chkdq(VTOI(rvp), 40, NOCRED, FORCE), 0);
	KT_EXPECT_EQ(chkiq(VTOI(rvp), 1, NOCRED, FORCE), 0);
	VOP_UNLOCK(rvp);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(chkiq(ip, 1, NOCRED, FORCE), 0);
	static uint8_t buf[BSIZE];
	memset(buf, 's', sizeof(buf));
	struct kauth_cred *cred = kauth_cred_alloc();
	kauth_cred_setuid(cred, USER);
	kauth_cred_seteuid(cred, USER);
	KT_EXPECT_EQ(ffs_env_write(vp, 0, buf, sizeof(buf), cred), 0);
	struct quotaval qv;
	KT_ASSERT(vfs_quotactl_get(mp, &bkey, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 48);

	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	KT_EXPECT(ufs_blocks(ip) > 0);
	KT_ASSERT(vfs_quotactl_get(mp, &bkey, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 40);
	KT_ASSERT(vfs_quotactl_get(mp, &ikey, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 1);

	// Its last name gone, then the truncation of its inactivation.
	ffs_snapgone(ip);
	KT_EXPECT_EQ(ffs_truncate(vp, 0, 0, curlwp->l_cred), 0);
	KT_EXPECT_EQ(ip->i_flags & SF_SNAPSHOT, 0u);
	KT_ASSERT(vfs_quotactl_get(mp, &bkey, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 40);
	KT_ASSERT(vfs_quotactl_get(mp, &ikey, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 2);
	vput(vp);
	vrele(rvp);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(mp, USRQUOTA), 0);
	KT_ASSERT(ffs_env_unmount(mp) == 0);
	kauth_cred_free(cred);
}

KTEST(ufs_quota_ffs, a_quota_file_on_the_file_system_itself_holds_the_records)
{
	constexpr ino_t BIG = 4;
	ffs_env_boot();
	long n = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(n > 0);
	ffs_env_disklen = (uint64_t)n;
	struct mount *mp;
	KT_ASSERT(ffs_env_mount(true, &mp) == 0);
	// The mount on /mnt of the root file system, so a path reaches it.
	struct tnode *dir = testfs_mknode(vfs_rootnode(), "mnt", VDIR, nullptr);
	struct vnode *dvp;
	KT_ASSERT(testfs_vget(vfs_rootmount, dir, &dvp) == 0);
	VOP_UNLOCK(dvp);
	dvp->v_mountedhere = mp;
	mp->mnt_vnodecovered = dvp;

	struct vnode *qvp;
	KT_ASSERT(ffs_vget(mp, BIG, &qvp) == 0);
	KT_ASSERT(ffs_truncate(qvp, 0, 0, curlwp->l_cred) == 0);
	vput(qvp);
	KT_ASSERT(vfs_quotactl_quotaon(mp, USRQUOTA, "/mnt/big.bin") == 0);
	KT_EXPECT(VFSTOUFS(mp)->um_quotas[USRQUOTA] == qvp);

	struct kauth_cred *cred = kauth_cred_alloc();
	kauth_cred_setuid(cred, USER);
	kauth_cred_seteuid(cred, USER);
	struct vnode *vp;
	KT_ASSERT(ffs_vget(mp, HELLO, &vp) == 0);
	// The image's owner of the file (1000 + its inode number) gets its
	// block back.
	KT_ASSERT(ffs_truncate(vp, 0, 0, curlwp->l_cred) == 0);
	ufs_set_owner(VTOI(vp), USER, 0);
	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)USER, QUOTA_OBJTYPE_BLOCKS};
	const struct quotaval lim = {99, 49, 0, 0, QV_NOGRACE};
	VOP_UNLOCK(vp);
	KT_ASSERT(vfs_quotactl_put(mp, &key, &lim) == 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	static uint8_t buf[12 * BSIZE];
	memset(buf, 'q', sizeof(buf));
	time_second = 5000000;
	KT_EXPECT_EQ(ffs_env_write(vp, 0, buf, sizeof(buf), cred), 0);
	KT_EXPECT_EQ(ffs_env_write(vp, sizeof(buf), buf, BSIZE, cred), EDQUOT);
	vput(vp);
	// The quota file itself is charged to nobody.
	KT_EXPECT(VTOI(qvp)->i_quotarecs[USRQUOTA] == NODQUOT);
	// The unmount turns quotas off, writing the records back.
	dvp->v_mountedhere = nullptr;
	mp->mnt_vnodecovered = nullptr;
	vrele(dvp);
	KT_ASSERT(ffs_env_unmount(mp) == 0);

	// The record as The Sleuth Kit reads it from the image.
	static char out[64 * 1024];
	long len = ffs_host_tsk(ffs_env_disk, (size_t)ffs_env_disklen, "icat", "4", out, sizeof(out));
	KT_ASSERT_EQ(len, (long)((1000 + HELLO + 1) * sizeof(struct dqblk)));
	struct dqblk b;
	memcpy(&b, out + (1000 + HELLO) * sizeof(struct dqblk), sizeof(b));
	KT_EXPECT_EQ(b.dqb_bused, 0u);
	KT_EXPECT_EQ(b.dqb_bhard, 0u);
	memcpy(&b, out + USER * sizeof(struct dqblk), sizeof(b));
	KT_EXPECT_EQ(b.dqb_bhard, 100u);
	KT_EXPECT_EQ(b.dqb_bsoft, 50u);
	KT_EXPECT_EQ(b.dqb_bused, 96u);
	KT_EXPECT_EQ(b.dqb_ihard, 0u);
	KT_EXPECT_EQ(b.dqb_bdeadline, 5000000u + 604800u);
	static char report[8192];
	int r = ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	KT_EXPECT_EQ(r, 0);
}

namespace {

// A new name in the locked directory, made for cred as the name calls
// make it: the error.
int
make_as(struct vnode *dvp, const char *name, bool dir, struct kauth_cred *cred)
{
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = CREATE;
	cn.cn_flags = ISLASTCN | LOCKPARENT | LOCKLEAF;
	cn.cn_cred = cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	struct vnode *vp;
	int error = VOP_LOOKUP(dvp, &vp, &cn);
	if (error == 0)
		vput(vp);
	if (error != EJUSTRETURN)
		return error == 0 ? EEXIST : error;
	struct vattr va;
	vattr_null(&va);
	va.va_type = dir ? VDIR : VREG;
	va.va_mode = dir ? 0755 : 0644;
	vref(dvp);
	error = dir ? VOP_MKDIR(dvp, &vp, &cn, &va) : VOP_CREATE(dvp, &vp, &cn, &va);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	if (error == 0)
		vput(vp);
	return error;
}

} // namespace

// The inode hard limit admits the user's files and directories up to it;
// one more of either is EDQUOT and leaves neither a name nor a charge.
KTEST(ufs_quota_ffs, names_past_the_inode_hard_limit_are_refused)
{
	ffs_env_boot();
	long n = ffs_host_mkimage("ufs1", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(n > 0);
	ffs_env_disklen = (uint64_t)n;
	struct mount *mp;
	KT_ASSERT(ffs_env_mount(true, &mp) == 0);
	testfs_mknode(vfs_rootnode(), "quota.user", VREG, "");
	KT_ASSERT(vfs_quotactl_quotaon(mp, USRQUOTA, "/quota.user") == 0);
	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)USER, QUOTA_OBJTYPE_FILES};
	const struct quotaval lim = {2, QV_UNLIMITED, 0, 0, QV_NOGRACE};
	KT_ASSERT(vfs_quotactl_put(mp, &key, &lim) == 0);
	struct kauth_cred *cred = kauth_cred_alloc();
	kauth_cred_setuid(cred, USER);
	kauth_cred_seteuid(cred, USER);
	struct vnode *root, *vp;
	KT_ASSERT(VFS_ROOT(mp, &root) == 0);
	ufs_set_owner(VTOI(root), USER, 0);
	KT_EXPECT_EQ(make_as(root, "f1", false, cred), 0);
	KT_EXPECT_EQ(make_as(root, "d1", true, cred), 0);
	KT_EXPECT_EQ(make_as(root, "f2", false, cred), EDQUOT);
	KT_EXPECT_EQ(make_as(root, "d2", true, cred), EDQUOT);
	static const char *const refused[] = {"f2", "d2"};
	for (const char *name : refused) {
		int error = ffs_env_lookup(root, name, &vp);
		KT_EXPECT_EQ(error, ENOENT);
		if (error == 0)
			vput(vp);
	}
	vput(root);
	struct quotaval qv;
	KT_ASSERT(vfs_quotactl_get(mp, &key, &qv) == 0);
	KT_EXPECT_EQ(qv.qv_used, 2);
	KT_EXPECT_EQ(vfs_quotactl_quotaoff(mp, USRQUOTA), 0);
	KT_ASSERT(ffs_env_unmount(mp) == 0);
	static char report[8192];
	int r = ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	KT_EXPECT_EQ(r, 0);
	kauth_cred_free(cred);
}
