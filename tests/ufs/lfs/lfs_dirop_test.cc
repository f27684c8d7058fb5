// Directory-operation accounting on a bare in-core record: marking holds
// a vnode until the segment writer lets it go, and once the marked
// vnodes of all volumes pass desiredvnodes/4 + desiredvnodes/8 a new
// change waits for them.
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

namespace {

constexpr int NV = 380;

struct fixture {
	struct lfs *fs;
	struct ufs_mountdata ump;
	struct inode ino[NV];
	struct vnode *vp[NV];
	void *saved[NV];
};

fixture *
make_fixture(void)
{
	bio_boot_nodevice(8192);
	lfs_lock_init();
	fixture *f = (fixture *)kmem_zalloc(sizeof(*f), KM_SLEEP);
	struct lfs *fs = (struct lfs *)kmem_zalloc(sizeof(*fs), KM_SLEEP);
	struct lfs_superblock *sb = &fs->lfs_sb;
	sb->lfs_version = 2;
	sb->lfs_bsize = 4096;
	sb->lfs_fsize = 1024;
	sb->lfs_bshift = 12;
	sb->lfs_ffshift = 10;
	sb->lfs_sumsize = 1024;
	sb->lfs_inopb = 32;
	sb->lfs_segtabsz = 1;
	sb->lfs_avail = 100000;
	// Room for far more marked vnodes than the global bound.
	sb->lfs_ssize = 1 << 20;
	sb->lfs_nclean = 100;
	rw_init(&fs->lfs_fraglock);
	lfs_seg_init(fs);
	f->fs = fs;
	f->ump.um_fs = fs;
	for (int i = 0; i < NV; i++) {
		f->vp[i] = bio_vnode();
		f->saved[i] = f->vp[i]->v_data;
		f->ino[i].i_vnode = f->vp[i];
		f->ino[i].i_ump = &f->ump;
		f->ino[i].i_fs = fs;
		f->ino[i].i_number = (ino_t)(10 + i);
		f->vp[i]->v_data = &f->ino[i];
	}
	return f;
}

void
drop_fixture(fixture *f)
{
	for (int i = 0; i < NV; i++)
		f->vp[i]->v_data = f->saved[i];
	lfs_seg_destroy(f->fs);
	rw_destroy(&f->fs->lfs_fraglock);
	kmem_free(f->fs, sizeof(*f->fs));
	kmem_free(f, sizeof(*f));
}

// What the segment writer does with marks once it has written them.
void
written(struct lfs *fs)
{
	lfs_dirops_writing(fs);
	lfs_release_dirops(fs);
}

struct changer {
	struct vnode *dvp;
	int error;
	volatile bool begun, done;
	struct lwp *l;
};

void
changer_main(void *arg)
{
	struct changer *c = (struct changer *)arg;
	c->error = lfs_set_dirop(c->dvp, nullptr);
	c->begun = true;
	if (c->error == 0)
		lfs_end_dirop("create", c->dvp, nullptr, nullptr, nullptr);
	c->done = true;
	kthread_exit(0);
}

} // namespace

KTEST(lfs_dirop, a_marked_vnode_is_held_until_written_and_counted_once)
{
	fixture *f = make_fixture();
	struct lfs *fs = f->fs;
	struct vnode *dvp = f->vp[0], *vp = f->vp[1];
	const int base = lfs_dirvcount_all;
	const int uses = vp->v_usecount;
	KT_ASSERT_EQ(lfs_set_dirop(dvp, vp), 0);
	// Nine blocks' worth of fragments held for the change.
	KT_EXPECT_EQ(fs->lfs_ravail, 36);
	KT_EXPECT_EQ(fs->lfs_dirops, 1);
	KT_EXPECT_EQ(fs->lfs_nadirop, 2);
	KT_EXPECT_EQ(fs->lfs_dirvcount, 2);
	KT_EXPECT_EQ(lfs_dirvcount_all, base + 2);
	KT_EXPECT(vp->v_uflag & VU_DIROP);
	KT_EXPECT(f->ino[1].i_flag & IN_ADIROP);
	// Marked again inside the change: nothing more.
	lfs_mark_vnode(vp);
	KT_EXPECT_EQ(fs->lfs_nadirop, 2);
	KT_EXPECT_EQ(fs->lfs_dirvcount, 2);
	// A write while the change runs leaves its vnodes alone.
	written(fs);
	KT_EXPECT_EQ(fs->lfs_dirvcount, 2);
	lfs_end_dirop("remove", dvp, vp, nullptr, nullptr);
	KT_EXPECT_EQ(fs->lfs_ravail, 0);
	KT_EXPECT_EQ(fs->lfs_dirops, 0);
	KT_EXPECT_EQ(fs->lfs_nadirop, 0);
	KT_EXPECT(!(f->ino[1].i_flag & IN_ADIROP));
	// Ended but not yet written: still held.
	KT_EXPECT_EQ(fs->lfs_dirvcount, 2);
	KT_EXPECT(vp->v_uflag & VU_DIROP);
	KT_EXPECT_EQ(vp->v_usecount, uses + 1);
	written(fs);
	KT_EXPECT_EQ(fs->lfs_dirvcount, 0);
	KT_EXPECT_EQ(lfs_dirvcount_all, base);
	KT_EXPECT(!(vp->v_uflag & VU_DIROP));
	KT_EXPECT(!(f->ino[1].i_flag & IN_CDIROP));
	KT_EXPECT_EQ(vp->v_usecount, uses);
	KT_EXPECT(TAILQ_EMPTY(&fs->lfs_dchainhd));
	// A reclaimed vnode leaves the chain at once.
	lfs_mark_vnode(vp);
	(void)lfs_unmark_vnode(vp);
	KT_EXPECT_EQ(fs->lfs_dirvcount, 1);
	lfs_dirop_forget(vp);
	KT_EXPECT_EQ(fs->lfs_dirvcount, 0);
	KT_EXPECT_EQ(lfs_dirvcount_all, base);
	KT_EXPECT(TAILQ_EMPTY(&fs->lfs_dchainhd));
	vrele(vp);	// the hold a reclaim leaves to its caller
	drop_fixture(f);
}

KTEST(lfs_dirop, with_1000_desired_vnodes_the_376th_marked_vnode_holds_the_next_change)
{
	fixture *f = make_fixture();
	struct lfs *fs = f->fs;
	const int saved_desired = desiredvnodes;
	desiredvnodes = 1000;
	KT_EXPECT_EQ(lfs_max_dirop(), 375);
	KT_ASSERT_EQ(lfs_dirvcount_all, 0);
	// 374 ended changes, each leaving its directory held.
	for (int i = 0; i < 374; i++) {
		KT_ASSERT_EQ(lfs_set_dirop(f->vp[i], nullptr), 0);
		lfs_end_dirop("mkdir", f->vp[i], nullptr, nullptr, nullptr);
	}
	KT_EXPECT_EQ(lfs_dirvcount_all, 374);
	// A change in progress: the 375th.
	KT_ASSERT_EQ(lfs_set_dirop(f->vp[374], nullptr), 0);
	KT_EXPECT_EQ(lfs_dirvcount_all, 375);
	// At the bound a change still goes: it marks the 376th.
	struct changer a = {f->vp[375], -1, false, false, nullptr};
	KT_ASSERT(kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE, nullptr, changer_main, &a, &a.l,
	    "dirop375") == 0);
	for (int i = 0; i < 100 && !a.done; i++)
		thread_sleep(1);
	KT_ASSERT(a.done);
	KT_EXPECT_EQ(a.error, 0);
	KT_EXPECT_EQ(lfs_dirvcount_all, 376);
	// Past it the next one waits for the writer.
	struct changer b = {f->vp[376], -1, false, false, nullptr};
	KT_ASSERT(kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE, nullptr, changer_main, &b, &b.l,
	    "dirop376") == 0);
	thread_sleep(3);
	KT_EXPECT(!b.begun);
	KT_EXPECT_EQ(lfs_dirvcount_all, 376);
	mutex_enter(&lfs_lock);
	const char *wmesg = b.begun ? nullptr : b.l->l_wmesg;
	mutex_exit(&lfs_lock);
	KT_EXPECT(wmesg != nullptr && strcmp(wmesg, "lfs_maxdirop") == 0);
	// The writer lets the ended changes' vnodes go: it goes on.
	written(fs);
	for (int i = 0; i < 100 && !b.done; i++)
		thread_sleep(1);
	KT_ASSERT(b.done);
	KT_EXPECT_EQ(b.error, 0);
	// Held: the running change's directory and the new one's.
	KT_EXPECT_EQ(lfs_dirvcount_all, 2);
	lfs_end_dirop("mkdir", f->vp[374], nullptr, nullptr, nullptr);
	KT_EXPECT_EQ(fs->lfs_nadirop, 0);
	written(fs);
	KT_EXPECT_EQ(lfs_dirvcount_all, 0);
	desiredvnodes = saved_desired;
	drop_fixture(f);
}

// The per-volume bound counts segment bytes for both versions: version 1
// keeps its segment size in blocks.
KTEST(lfs_dirop, the_volume_bound_is_the_same_for_both_versions_of_one_geometry)
{
	fixture *f = make_fixture();
	struct lfs_superblock *sb = &f->fs->lfs_sb;
	sb->lfs_nclean = 12;
	sb->lfs_resvseg = 2;
	sb->lfs_ssize = 64 * 4096;
	const uint32_t v2 = lfs_max_fsdirop(f->fs);
	KT_EXPECT_EQ(v2, (uint32_t)(10 * 64 * 4096 / (4 * (4096 + 128))));
	sb->lfs_version = 1;
	sb->lfs_ssize = 64;
	KT_EXPECT_EQ(lfs_max_fsdirop(f->fs), v2);
	sb->lfs_nclean = 2;
	KT_EXPECT_EQ(lfs_max_fsdirop(f->fs), 0u);
	drop_fixture(f);
}
