// Generic vnode operations: the traditional permission decisions, the
// standard vnode lock against a suspending file system, and the
// not-supported routine that releases its arguments.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/fstrans.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/event.h"
#include "sys/file.h"
#include "miscfs/genfs/genfs.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/bio/bio_env.h"

namespace {

kauth_cred_t
cred(uid_t uid, gid_t gid, gid_t extra = (gid_t)-1)
{
	kauth_cred_t c = kauth_cred_alloc();
	kauth_cred_setuid(c, uid);
	kauth_cred_seteuid(c, uid);
	kauth_cred_setsvuid(c, uid);
	kauth_cred_setgid(c, gid);
	kauth_cred_setegid(c, gid);
	kauth_cred_setsvgid(c, gid);
	if (extra != (gid_t)-1)
		KT_EXPECT_EQ(kauth_cred_setgroups(c, &extra, 1, (uid_t)-1, UIO_SYSSPACE), 0);
	return c;
}

} // namespace

KTEST(genfs, access_follows_owner_group_and_other_bits)
{
	bio_boot(8192);
	kauth_cred_t root = cred(0, 0), owner = cred(100, 100), member = cred(200, 300, 100),
	    other = cred(300, 300);
	struct {
		kauth_cred_t who;
		int type;
		mode_t mode;
		mode_t want;
		int error;
	} const cases[] = {
		{root, VREG, 0000, VREAD | VWRITE, 0},
		{root, VREG, 0644, VEXEC, EACCES},
		{root, VDIR, 0644, VEXEC, 0},
		{root, VREG, 0100, VEXEC, 0},
		{owner, VREG, 0600, VREAD | VWRITE, 0},
		{owner, VREG, 0077, VREAD, EACCES},
		// A member of the group gets the group bits, not the other bits.
		{member, VREG, 0604, VREAD, EACCES},
		{member, VREG, 0640, VREAD, 0},
		{other, VREG, 0604, VREAD, 0},
		{other, VREG, 0640, VREAD, EACCES},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(genfs_can_access(c.type, c.mode, 100, 100, c.want, c.who), c.error);

	struct vnode *vp = bio_vnode();
	KT_EXPECT_EQ(genfs_can_chmod(vp, owner, 100, 100, 01644), EFTYPE);
	KT_EXPECT_EQ(genfs_can_chmod(vp, other, 100, 100, 0644), EPERM);
	KT_EXPECT_EQ(genfs_can_chmod(vp, owner, 100, 300, 02644), EPERM);
	KT_EXPECT_EQ(genfs_can_chmod(vp, root, 100, 100, 07777), 0);
	KT_EXPECT_EQ(genfs_can_chown(vp, owner, 100, 100, 100, 555), EPERM);
	KT_EXPECT_EQ(genfs_can_chown(vp, owner, 100, 100, 101, 100), EPERM);
	KT_EXPECT_EQ(genfs_can_chown(vp, member, 200, 300, 200, 100), 0);
	KT_EXPECT_EQ(genfs_can_chtimes(vp, 0, 100, other), EPERM);
	KT_EXPECT_EQ(genfs_can_chtimes(vp, 0, 100, owner), 0);
}

namespace {

struct vfsops s_vfsops;
struct mount s_mount;

struct nolock_try {
	struct vnode *vp;
	volatile int error, done;
};

void
try_lock(void *arg)
{
	struct nolock_try *t = (struct nolock_try *)arg;
	struct vop_lock_args a = {&vop_lock_desc, t->vp, LK_SHARED | LK_NOWAIT};
	t->error = genfs_lock(&a);
	if (t->error == 0) {
		struct vop_unlock_args u = {&vop_unlock_desc, t->vp};
		genfs_unlock(&u);
	}
	t->done = 1;
	kthread_exit(0);
}

} // namespace

KTEST(genfs, a_lock_that_may_not_wait_fails_while_the_file_system_suspends)
{
	bio_boot(8192);
	s_mount.mnt_op = &s_vfsops;
	KT_ASSERT(fstrans_mount(&s_mount) == 0);
	struct vnode *vp = bio_vnode();
	vp->v_mount = &s_mount;

	struct vop_lock_args a = {&vop_lock_desc, vp, LK_EXCLUSIVE};
	KT_EXPECT_EQ(genfs_lock(&a), 0);
	struct vop_islocked_args q = {&vop_islocked_desc, vp};
	KT_EXPECT_EQ(genfs_islocked(&q), LK_EXCLUSIVE);
	struct vop_unlock_args u = {&vop_unlock_desc, vp};
	KT_EXPECT_EQ(genfs_unlock(&u), 0);
	KT_EXPECT_EQ(genfs_islocked(&q), 0);

	fstrans_setstate(&s_mount, FSTRANS_SUSPENDING);
	struct nolock_try t = {vp, -1, 0};
	KT_ASSERT(kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE, nullptr, try_lock, &t, nullptr,
	    "trylock") == 0);
	thread_sleep(2);
	KT_EXPECT(t.done);
	KT_EXPECT_EQ(t.error, EBUSY);
	fstrans_setstate(&s_mount, FSTRANS_NORMAL);
	vp->v_mount = nullptr;
}

KTEST(genfs, trivial_operations_answer_as_documented)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	struct vop_poll_args p = {&vop_poll_desc, vp, 0x1 | 0x2 | 0x4 | 0x40};
	KT_EXPECT_EQ(genfs_poll(&p), 0x1 | 0x4 | 0x40);
	struct vop_seek_args s = {&vop_seek_desc, vp, 0, -1, nullptr};
	KT_EXPECT_EQ(genfs_seek(&s), EINVAL);
	s.a_newoff = 10;
	KT_EXPECT_EQ(genfs_seek(&s), 0);
	struct vop_fcntl_args f = {&vop_fcntl_desc, vp, 4, nullptr, 0, nullptr};
	KT_EXPECT_EQ(genfs_fcntl(&f), 0);
	f.a_command = 3;
	KT_EXPECT_EQ(genfs_fcntl(&f), EOPNOTSUPP);
	KT_EXPECT_EQ(genfs_enoioctl(nullptr), EPASSTHROUGH);
	KT_EXPECT_EQ(genfs_ebadf(nullptr), EBADF);
}

KTEST(genfs, not_supported_releases_a_directory_once_and_aborts_the_name)
{
	bio_boot(8192);
	struct vnode *dvp = bio_vnode();
	vref(dvp);
	const u_int before = dvp->v_usecount & VC_MASK;
	struct componentname cn = {};
	struct vnode *result = nullptr;
	struct vop_mkdir_args a = {&vop_mkdir_desc, dvp, &result, &cn, nullptr};
	KT_EXPECT_EQ(genfs_eopnotsupp(&a), EOPNOTSUPP);
	KT_EXPECT_EQ(dvp->v_usecount & VC_MASK, before - 1);

	// remove: directory and node, the same vnode passed twice, put once
	// and released once.
	vref(dvp);
	vref(dvp);
	const u_int before2 = dvp->v_usecount & VC_MASK;
	struct vop_remove_args r = {&vop_remove_desc, dvp, dvp, &cn};
	KT_EXPECT_EQ(genfs_eopnotsupp(&r), EOPNOTSUPP);
	KT_EXPECT_EQ(dvp->v_usecount & VC_MASK, before2 - 2);
}

// The generic event filters of a vnode: a read filter reports the bytes
// past the file's offset and fires while there are any, ends once at a
// revoke; a vnode filter collects the notes it asked for only, reports
// a revoke as the end (and as a note when asked); other filters are
// refused; detaching takes the note off the vnode.
KTEST(genfs, the_event_filters_report_bytes_past_the_offset_and_the_asked_notes)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	struct file fp;
	memset(&fp, 0, sizeof(fp));
	struct knote rk, vk, wk;
	memset(&rk, 0, sizeof(rk));
	memset(&vk, 0, sizeof(vk));
	memset(&wk, 0, sizeof(wk));
	rk.kn_filter = EVFILT_READ;
	rk.kn_obj = &fp;
	vk.kn_filter = EVFILT_VNODE;
	vk.kn_sfflags = NOTE_WRITE | NOTE_DELETE;
	wk.kn_filter = EVFILT_WRITE;
	struct vop_kqfilter_args a = {&vop_kqfilter_desc, vp, &wk};
	KT_EXPECT_EQ(genfs_kqfilter(&a), EINVAL);
	KT_EXPECT(SLIST_EMPTY(&vp->v_klist));
	a.a_kn = &rk;
	KT_ASSERT_EQ(genfs_kqfilter(&a), 0);
	a.a_kn = &vk;
	KT_ASSERT_EQ(genfs_kqfilter(&a), 0);
	KT_EXPECT(SLIST_FIRST(&vp->v_klist) == &vk);
	KT_EXPECT(rk.kn_hook == vp && vk.kn_hook == vp);
	KT_ASSERT(rk.kn_fop != nullptr && vk.kn_fop != nullptr && rk.kn_fop != vk.kn_fop);

	struct {
		off_t size, offset;
		int64_t data;
		int ready;
	} const reads[] = {{100, 0, 100, 1}, {100, 99, 1, 1}, {100, 100, 0, 0}, {0, 0, 0, 0}};
	for (const auto &r : reads) {
		vp->v_size = r.size;
		fp.f_offset = r.offset;
		KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), r.ready);
		KT_EXPECT_EQ(rk.kn_data, r.data);
	}
	// A note other than a revoke from VN_KNOTE (interlock held) counts too.
	vp->v_size = 10;
	fp.f_offset = 4;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, NOTE_WRITE), 1);
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(rk.kn_data, 6);
	KT_EXPECT_EQ(rk.kn_flags & (EV_EOF | EV_ONESHOT), 0);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, NOTE_REVOKE), 1);
	KT_EXPECT_EQ(rk.kn_flags & (EV_EOF | EV_ONESHOT), EV_EOF | EV_ONESHOT);

	KT_EXPECT_EQ(vk.kn_fop->f_event(&vk, 0), 0);
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(vk.kn_fop->f_event(&vk, NOTE_ATTRIB), 0);
	KT_EXPECT_EQ(vk.kn_fflags, 0u);
	KT_EXPECT_EQ(vk.kn_fop->f_event(&vk, NOTE_WRITE | NOTE_ATTRIB), 1);
	KT_EXPECT_EQ(vk.kn_fflags, (uint32_t)NOTE_WRITE);
	KT_EXPECT_EQ(vk.kn_fop->f_event(&vk, NOTE_DELETE), 1);
	KT_EXPECT_EQ(vk.kn_fflags, (uint32_t)(NOTE_WRITE | NOTE_DELETE));
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(vk.kn_fop->f_event(&vk, 0), 1);
	KT_EXPECT_EQ(vk.kn_flags & EV_EOF, 0);
	KT_EXPECT_EQ(vk.kn_fop->f_event(&vk, NOTE_REVOKE), 1);
	KT_EXPECT((vk.kn_flags & EV_EOF) != 0);
	KT_EXPECT_EQ(vk.kn_fflags & NOTE_REVOKE, 0u);
	vk.kn_sfflags |= NOTE_REVOKE;
	KT_EXPECT_EQ(vk.kn_fop->f_event(&vk, NOTE_REVOKE), 1);
	KT_EXPECT((vk.kn_fflags & NOTE_REVOKE) != 0);

	vk.kn_fop->f_detach(&vk);
	KT_EXPECT(SLIST_FIRST(&vp->v_klist) == &rk);
	rk.kn_fop->f_detach(&rk);
	KT_EXPECT(SLIST_EMPTY(&vp->v_klist));
}

// The permission decisions at each bit: the superuser's execute needs one
// of the three execute bits of a file, never a directory's; the owner
// gets the owner bits only, a member of the file's group (by its
// effective group or a supplementary one) the group bits, anyone else
// the other bits. A mode change by the owner keeps set-group-id only
// with the file's group among its supplementary groups (its effective
// group alone is not enough) and sticky only on a directory; an
// owner may give a file to a group of its own only; times are changed
// by the owner, or set to now by any writer.
KTEST(genfs, each_permission_decision_at_its_bits)
{
	bio_boot(8192);
	kauth_cred_t root = cred(0, 0), owner = cred(100, 100), egroup = cred(200, 100),
	    member = cred(200, 300, 100), other = cred(300, 300), ownerm = cred(100, 300, 100);
	struct {
		kauth_cred_t who;
		int type;
		mode_t mode;
		mode_t want;
		int error;
	} const access[] = {
		{root, VREG, 0001, VEXEC, 0}, {root, VREG, 0010, VEXEC, 0},
		{root, VREG, 0100, VEXEC, 0}, {root, VREG, 0666, VEXEC, EACCES},
		{root, VREG, 0000, VREAD | VEXEC, EACCES}, {root, VDIR, 0000, VEXEC, 0},
		{root, VLNK, 0000, VREAD | VWRITE, 0},
		{owner, VREG, 0400, VREAD, 0}, {owner, VREG, 0200, VWRITE, 0},
		{owner, VREG, 0100, VEXEC, 0}, {owner, VREG, 0500, VREAD | VWRITE, EACCES},
		{owner, VREG, 0077, VEXEC, EACCES}, {owner, VREG, 0700, VREAD | VWRITE | VEXEC, 0},
		{egroup, VREG, 0040, VREAD, 0}, {egroup, VREG, 0020, VWRITE, 0},
		{egroup, VREG, 0010, VEXEC, 0}, {egroup, VREG, 0407, VREAD, EACCES},
		{member, VREG, 0050, VREAD | VEXEC, 0}, {member, VREG, 0050, VWRITE, EACCES},
		{other, VREG, 0004, VREAD, 0}, {other, VREG, 0002, VWRITE, 0},
		{other, VREG, 0001, VEXEC, 0}, {other, VREG, 0770, VREAD, EACCES},
		{other, VREG, 0006, VREAD | VWRITE, 0}, {other, VREG, 0005, VREAD | VWRITE, EACCES},
	};
	int i = 0;
	for (const auto &c : access) {
		const int e = genfs_can_access(c.type, c.mode, 100, 100, c.want, c.who);
		if (e != c.error)
			ktest_fail_values(__FILE__, __LINE__, "access case", i, e);
		i++;
	}
	struct vnode *file = bio_vnode(), *dir = bio_vnode();
	dir->v_type = VDIR;
	struct {
		struct vnode *vp;
		kauth_cred_t who;
		gid_t gid;
		mode_t mode;
		int error;
	} const chmod[] = {
		{file, owner, 100, 0644, 0}, {file, owner, 100, 01644, EFTYPE},
		{dir, owner, 100, 01755, 0}, {file, ownerm, 100, 02644, 0},
		{file, ownerm, 300, 02644, EPERM}, {file, owner, 300, 02644, EPERM},
		{file, owner, 300, 04644, 0},
		{file, owner, 300, 00001, 0}, {file, member, 100, 0644, EPERM},
		{file, member, 100, 02644, EPERM}, {file, root, 300, 07777, 0},
		{dir, owner, 300, 03755, EPERM},
	};
	i = 0;
	for (const auto &c : chmod) {
		const int e = genfs_can_chmod(c.vp, c.who, 100, c.gid, c.mode);
		if (e != c.error)
			ktest_fail_values(__FILE__, __LINE__, "chmod case", i, e);
		i++;
	}
	// member (uid 200) owns the file in these.
	struct { kauth_cred_t who; uid_t nuid; gid_t ngid; int error; } const chown[] = {
		{member, 200, 300, 0}, {member, 200, 100, 0}, {member, 200, 555, EPERM},
		{member, 201, 300, EPERM}, {member, 200, 200, EPERM}, {other, 200, 300, EPERM},
		{root, 1, 2, 0}, {egroup, 200, 100, 0}, {egroup, 200, 300, 0},
	};
	i = 0;
	for (const auto &c : chown) {
		const int e = genfs_can_chown(file, c.who, 200, 300, c.nuid, c.ngid);
		if (e != c.error)
			ktest_fail_values(__FILE__, __LINE__, "chown case", i, e);
		i++;
	}
	KT_EXPECT_EQ(genfs_can_chtimes(file, 0, 100, root), 0);
	KT_EXPECT_EQ(genfs_can_chtimes(file, 0, 100, owner), 0);
	KT_EXPECT_EQ(genfs_can_chtimes(file, 0, 100, other), EPERM);
	KT_EXPECT_EQ(genfs_can_mount(file, VREAD, root), 0);
	kauth_cred_free(root);
	kauth_cred_free(owner);
	kauth_cred_free(egroup);
	kauth_cred_free(member);
	kauth_cred_free(other);
	kauth_cred_free(ownerm);
}
