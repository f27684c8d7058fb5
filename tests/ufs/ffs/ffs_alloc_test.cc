// Block and fragment allocation on a loaded file system: the group search
// order, fragment runs, growth in place and by moving, the reserve, and
// damaged maps failing with EIO and a read-only file system instead of
// stopping the system. Every workload ends with the image checked by our
// checker and fsstat.
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "kern/subr_prf.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_alloc_env.h"

namespace {

struct ufs_mountdata ump;
char report[8192];
char console[16384];

size_t nconsole;

void
capture(int c)
{
	if (nconsole < sizeof(console) - 1)
		console[nconsole++] = (char)c;
}

// What the kernel printed and logged since setup.
const char *
console_text()
{
	console[nconsole] = 0;
	return console;
}

bool booted;

// The machine boots once per test; each call loads a fresh image.
bool
setup(const char *kind, int ncg)
{
	if (!booted) {
		falloc_env_boot();
		booted = true;
	}
	nconsole = 0;
	v_putc = capture;
	return falloc_env_mkimage(kind, ncg, false) == 0 && falloc_env_load(&ump) == 0;
}

struct ffs_superblock *
fs()
{
	return ffs_ump_fs(&ump);
}

bool
close_and_check()
{
	if (falloc_env_close(&ump) != 0)
		return false;
	int r = falloc_env_check(report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	return r == 0;
}

// ffs_alloc for the inode: the fragment or 0, the error in *err.
int64_t
alloc(struct inode *ip, int64_t pref, int size, int *err = nullptr, int flags = 0,
    kauth_cred_t cred = FSCRED)
{
	int64_t bno = 0;
	mutex_enter(&ump.um_lock);
	int e = ffs_alloc(ip, 0, pref, size, flags, cred, &bno);
	if (err != nullptr)
		*err = e;
	return e == 0 ? bno : 0;
}

int trace[64], ntrace;

int64_t
failing(struct inode *, int cg, int64_t, int, int)
{
	trace[ntrace++] = cg;
	return 0;
}

}	// namespace

KTEST(ffs_alloc, group_search_order_rehash_then_brute_force)
{
	KT_ASSERT(setup("ufs2", 8));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	ntrace = 0;
	mutex_enter(&ump.um_lock);
	KT_EXPECT_EQ(ffs_hashalloc(&ei.ei_inode, 5, 0, fs()->fs_bsize, 0, failing), 0);
	mutex_exit(&ump.um_lock);
	static const int want[] = {5, 6, 0, 4, 7, 0, 1, 2, 3, 4};
	KT_ASSERT_EQ(ntrace, 10);
	for (int i = 0; i < 10; i++)
		KT_EXPECT_EQ(trace[i], want[i]);
	// A contiguous request tries the preferred group only.
	ntrace = 0;
	mutex_enter(&ump.um_lock);
	KT_EXPECT_EQ(ffs_hashalloc(&ei.ei_inode, 5, 0, fs()->fs_bsize, BALLOC_CONTIG, failing), 0);
	mutex_exit(&ump.um_lock);
	KT_EXPECT_EQ(ntrace, 1);
	KT_EXPECT(close_and_check());
}

KTEST(ffs_alloc, fragment_runs_follow_each_request)
{
    static const char *const kinds[] = {"ufs1", "ufs1old", "ufs2"};
    for (const char *kind : kinds) {
	KT_ASSERT(setup(kind, 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	struct inode *ip = &ei.ei_inode;
	const int fsize = fs()->fs_fragsize, fpg = fs()->fs_fragspercg;
	int32_t blks1 = falloc_env_cg(&ump, 1)->cg_sum.gs_freeblks;

	// Group 1 has no partial run: three fragments split a block and one
	// goes back as a run of 1.
	int64_t a = alloc(ip, (int64_t)fpg + 100, 3 * fsize);
	KT_ASSERT(a / fpg == 1);
	const struct ffs_cylgroup *cg = falloc_env_cg(&ump, 1);
	KT_EXPECT_EQ(cg->cg_fragruns[1], 1);
	KT_EXPECT_EQ(cg->cg_sum.gs_freeblks, blks1 - 1);
	KT_EXPECT_EQ(cg->cg_sum.gs_freefrags, 1);
	// One fragment takes that run exactly.
	int64_t b = alloc(ip, (int64_t)fpg + 100, fsize);
	KT_EXPECT_EQ(b, a + 3);
	cg = falloc_env_cg(&ump, 1);
	KT_EXPECT_EQ(cg->cg_fragruns[1], 0);
	KT_EXPECT_EQ(cg->cg_sum.gs_freefrags, 0);
	KT_EXPECT_EQ(cg->cg_sum.gs_freeblks, blks1 - 1);

	// Group 0 holds the root directory's fragment and a run of 3 after
	// it: two fragments come from that run, leaving a run of 1.
	KT_ASSERT_EQ(falloc_env_cg(&ump, 0)->cg_fragruns[3], 1);
	int64_t c = alloc(ip, 100, 2 * fsize);
	cg = falloc_env_cg(&ump, 0);
	KT_EXPECT_EQ(c / fpg, 0);
	KT_EXPECT_EQ(cg->cg_fragruns[3], 0);
	KT_EXPECT_EQ(cg->cg_fragruns[1], 1);
	KT_EXPECT_EQ(ufs_blocks(ip), 6 * fsize / 512);

	// Freed, the pieces join again.
	KT_EXPECT_EQ(ffs_blkfree(&ump, a, 3 * fsize, 2), 0);
	KT_EXPECT_EQ(ffs_blkfree(&ump, b, fsize, 2), 0);
	KT_EXPECT_EQ(ffs_blkfree(&ump, c, 2 * fsize, 2), 0);
	cg = falloc_env_cg(&ump, 1);
	KT_EXPECT_EQ(cg->cg_sum.gs_freeblks, blks1);
	KT_EXPECT_EQ(cg->cg_fragruns[1], 0);
	KT_EXPECT(close_and_check());
    }
}

KTEST(ffs_alloc, last_fragments_grow_in_place_or_move)
{
	KT_ASSERT(setup("ufs2", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	struct inode *ip = &ei.ei_inode;
	const int fsize = fs()->fs_fragsize, fpg = fs()->fs_fragspercg;

	// Two fragments at the start of a block in group 2, then grown to 3.
	int64_t a = alloc(ip, 2 * (int64_t)fpg + 200, 2 * fsize);
	KT_ASSERT(a / fpg == 2 && a % fs()->fs_frag == 0);
	ffs_dip_set_direct(ip, 0, a);
	KT_EXPECT_EQ(falloc_env_cg(&ump, 2)->cg_fragruns[2], 1);
	int64_t n = 0;
	mutex_enter(&ump.um_lock);
	KT_ASSERT_EQ(ffs_realloccg(ip, 0, a, 2 * fsize, 3 * fsize, FSCRED, nullptr, &n), 0);
	KT_EXPECT_EQ(n, a);
	const struct ffs_cylgroup *cg = falloc_env_cg(&ump, 2);
	KT_EXPECT_EQ(cg->cg_fragruns[2], 0);
	KT_EXPECT_EQ(cg->cg_fragruns[1], 1);
	KT_EXPECT_EQ(ufs_blocks(ip), 3 * fsize / 512);

	// A run at the end of its block cannot grow in place: it moves, and
	// under the time policy into a whole block.
	int64_t tail = alloc(ip, 2 * (int64_t)fpg + 200, fsize);
	KT_ASSERT_EQ(tail, a + 3);
	ffs_dip_set_direct(ip, 1, tail);
	fs()->fs_allocpolicy = 0;
	mutex_enter(&ump.um_lock);
	KT_ASSERT_EQ(ffs_realloccg(ip, 1, tail, fsize, 2 * fsize, FSCRED, nullptr, &n), 0);
	KT_EXPECT_NE(n, tail);
	KT_EXPECT_EQ(n % fs()->fs_frag, 0);
	// The old fragment and the unused half of the new block are free.
	cg = falloc_env_cg(&ump, (int)(n / fpg));
	KT_EXPECT_EQ(ufs_blocks(ip), 5 * fsize / 512);
	KT_EXPECT_EQ(ffs_blkfree(&ump, a, 3 * fsize, 2), 0);
	KT_EXPECT_EQ(ffs_blkfree(&ump, n, 2 * fsize, 2), 0);
	KT_EXPECT(close_and_check());
}

KTEST(ffs_alloc, reserve_refuses_ordinary_users_and_admits_root)
{
	KT_ASSERT(setup("ufs1", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	struct inode *ip = &ei.ei_inode;
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	static int64_t got[8192];
	int ngot = 0, err = 0;
	int64_t reserve = fs()->fs_ndfrags * fs()->fs_minfreepct / 100;
	for (;;) {
		int64_t b = alloc(ip, 0, fs()->fs_bsize, &err, 0, user);
		if (b == 0)
			break;
		got[ngot++] = b;
	}
	KT_EXPECT_EQ(err, ENOSPC);
	int64_t left = fs()->fs_sumtotal[1] * fs()->fs_frag + fs()->fs_sumtotal[3];
	KT_EXPECT_LE(left, reserve);
	KT_EXPECT_GT(left, reserve - fs()->fs_frag);
	const char *text = console_text();
	KT_EXPECT(strstr(text, "uid 1000, pid") != nullptr);
	KT_EXPECT(strstr(text, "on /mnt: file system full") != nullptr);
	// The superuser still gets space from the reserve.
	int64_t b = alloc(ip, 0, fs()->fs_bsize, &err, 0, kauth_cred_get());
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_NE(b, 0);
	got[ngot++] = b;
	for (int i = 0; i < ngot; i++)
		KT_EXPECT_EQ(ffs_blkfree(&ump, got[i], fs()->fs_bsize, 2), 0);
	kauth_cred_free(user);
	KT_EXPECT(close_and_check());
}

KTEST(ffs_alloc, damaged_maps_fail_with_eio_and_force_read_only)
{
	KT_ASSERT(setup("ufs2", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	struct inode *ip = &ei.ei_inode;
	const int fsize = fs()->fs_fragsize;
	// Freeing a free block is refused: the map stays as it was.
	int64_t a = alloc(ip, 0, fs()->fs_bsize);
	KT_ASSERT(a != 0);
	KT_EXPECT_EQ(ffs_blkfree(&ump, a, fs()->fs_bsize, 2), 0);
	int32_t freeblks = falloc_env_cg(&ump, (int)(a / fs()->fs_fragspercg))->cg_sum.gs_freeblks;
	KT_EXPECT_EQ(ffs_blkfree(&ump, a, fs()->fs_bsize, 2), EIO);
	KT_EXPECT_EQ(falloc_env_cg(&ump, (int)(a / fs()->fs_fragspercg))->cg_sum.gs_freeblks,
	    freeblks);
	const char *text = console_text();
	KT_EXPECT(strstr(text, "blkfree: freeing free block") != nullptr);
	KT_EXPECT(strstr(text, "forcing read-only") != nullptr);
	KT_EXPECT_EQ(fs()->fs_ronly, 1);
	int err;
	KT_EXPECT_EQ(alloc(ip, 0, fsize, &err), 0);
	KT_EXPECT_EQ(err, EROFS);
	KT_EXPECT_EQ(falloc_env_close(&ump), 0);
}

KTEST(ffs_alloc, fragment_counts_without_a_run_in_the_map_fail_with_eio)
{
	KT_ASSERT(setup("ufs1", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	// A header that counts a run of 2 its map does not hold.
	struct buf *bp;
	struct ffs_superblock *f = fs();
	KT_ASSERT_EQ(bread(ump.um_devvp, ffs_fsbtodb(f, ffs_cgtod(f, 1, 1)), f->fs_cgbytes, NOCRED,
	    B_MODIFY, &bp), 0);
	((struct ffs_cylgroup *)bp->b_data)->cg_fragruns[2] = 1;
	bdwrite(bp);
	int err;
	KT_EXPECT_EQ(alloc(&ei.ei_inode, (int64_t)f->fs_fragspercg + 50, 2 * f->fs_fragsize, &err),
	    0);
	KT_EXPECT_EQ(err, EIO);
	const char *text = console_text();
	KT_EXPECT(strstr(text, "ffs_alloccg: map corrupted") != nullptr);
	KT_EXPECT_EQ(f->fs_ronly, 1);
	KT_EXPECT_EQ(falloc_env_close(&ump), 0);
}

KTEST(ffs_alloc, marking_an_allocated_range_in_use_is_ebusy)
{
	KT_ASSERT(setup("ufs2", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	const int fsize = fs()->fs_fragsize;
	int64_t a = alloc(&ei.ei_inode, 0, 2 * fsize);
	KT_ASSERT(a != 0);
	KT_EXPECT_EQ(ffs_blkalloc_ump(&ump, a, fsize), EBUSY);
	// A free range is marked: taking a fragment out of a whole block.
	int64_t blk = alloc(&ei.ei_inode, 0, fs()->fs_bsize);
	KT_EXPECT_EQ(ffs_blkfree(&ump, blk, fs()->fs_bsize, 2), 0);
	KT_EXPECT_EQ(ffs_blkalloc_ump(&ump, blk + 1, fsize), 0);
	KT_EXPECT_EQ(ffs_blkfree(&ump, blk + 1, fsize, 2), 0);
	KT_EXPECT_EQ(ffs_blkfree(&ump, a, 2 * fsize, 2), 0);
	KT_EXPECT(close_and_check());
}

KTEST(ffs_alloc, version_2_inode_blocks_are_initialised_when_first_needed)
{
	KT_ASSERT(setup("ufs2", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	struct ffs_superblock *f = fs();
	// Group 1 as a fresh group: no inode block initialised yet.
	struct buf *bp;
	KT_ASSERT_EQ(bread(ump.um_devvp, ffs_fsbtodb(f, ffs_cgtod(f, 2, 1)), f->fs_cgbytes, NOCRED,
	    B_MODIFY, &bp), 0);
	((struct ffs_cylgroup *)bp->b_data)->cg_initediblk = 0;
	bdwrite(bp);
	int64_t ino[3];
	for (int i = 0; i < 3; i++) {
		mutex_enter(&ump.um_lock);
		// Released on success, held on failure.
		ino[i] = ffs_nodealloccg(&ei.ei_inode, 1, 0, 0x8000, 0);
		if (ino[i] == 0)
			mutex_exit(&ump.um_lock);
		KT_ASSERT(ino[i] != 0);
		KT_EXPECT_EQ(ino[i] / f->fs_inospercg, 1);
	}
	// The first allocation initialised one block, the second the next
	// one (fewer than a block of initialised free inodes remained), the
	// third none.
	KT_EXPECT_EQ(falloc_env_cg(&ump, 1)->cg_initediblk, 2 * f->fs_inosperblk);
	// The first inode block: zeroed, every generation number set.
	struct buf *ibp;
	KT_ASSERT_EQ(bread(ump.um_devvp, ffs_fsbtodb(f, ffs_ino_to_fsba(f, 2, (uint32_t)ino[0])),
	    f->fs_bsize, NOCRED, 0, &ibp), 0);
	const struct ffs_dinode2 *d = (const struct ffs_dinode2 *)ibp->b_data;
	bool fresh = true;
	for (int i = 0; i < f->fs_inosperblk; i++)
		fresh = fresh && d[i].dn_mode == 0 && d[i].dn_size == 0 && d[i].dn_gen > 0;
	brelse(ibp, 0);
	KT_EXPECT(fresh);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(ffs_freefile(&ump, (ino_t)ino[i], 0x8000), 0);
	KT_EXPECT(close_and_check());

	// Freeing a free inode is damage: the message, EIO, read-only.
	KT_ASSERT(setup("ufs2", 3));
	KT_EXPECT_EQ(ffs_freefile(&ump, 100, 0x8000), EIO);
	KT_EXPECT(strstr(console_text(), "ifree: freeing free inode") != nullptr);
	KT_EXPECT_EQ(fs()->fs_ronly, 1);
	KT_EXPECT_EQ(falloc_env_close(&ump), 0);
}

KTEST(ffs_alloc, end_of_allocation_by_size_and_extended_attributes_refused)
{
	KT_ASSERT(setup("ufs1", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	struct vnode vn;
	memset(&vn, 0, sizeof(vn));
	vn.v_data = &ei.ei_inode;
	const int b = fs()->fs_bsize, fr = fs()->fs_fragsize;
	struct {
		uint64_t size;
		off_t ask, eob;
	} const cases[] = {
		{2 * (uint64_t)b, 2 * b + b / 2, 2 * b + ((b / 2 + fr - 1) / fr) * fr},
		{2 * (uint64_t)b, 13 * (off_t)b, 13 * (off_t)b},
		{20 * (uint64_t)b, 5 * b + b / 2, 6 * (off_t)b},
	};
	for (const auto &c : cases) {
		ei.ei_inode.i_size = c.size;
		off_t eob = 0;
		ffs_gop_size(&vn, c.ask, &eob, 0);
		KT_EXPECT_EQ(eob, c.eob);
	}
	KT_EXPECT_EQ(ffs_getextattr(nullptr), EOPNOTSUPP);
	KT_EXPECT_EQ(ffs_setextattr(nullptr), EOPNOTSUPP);
	KT_EXPECT_EQ(falloc_env_close(&ump), 0);
}

KTEST(ffs_alloc, contiguous_requests_and_preferences)
{
	KT_ASSERT(setup("ufs2", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	struct inode *ip = &ei.ei_inode;
	const int bsize = fs()->fs_bsize, fpg = fs()->fs_fragspercg;
	// A preference beyond the end is ignored: the inode's group.
	int64_t a = alloc(ip, fs()->fs_size + 100, bsize);
	KT_EXPECT_EQ(a / fpg, 0);
	// The hints name a busy block: a contiguous data request fails at
	// once, silently; an indirect one searches the group.
	ip->i_ffs_first_data_blk = a;
	ip->i_ffs_first_indir_blk = a;
	nconsole = 0;
	int err;
	mutex_enter(&ump.um_lock);
	int64_t pd = ffs_blkpref_ufs2(ip, 0, 0, BALLOC_CONTIG, nullptr);
	int64_t pm = ffs_blkpref_ufs2(ip, 0, 0, BALLOC_CONTIG | BALLOC_METAONLY, nullptr);
	mutex_exit(&ump.um_lock);
	KT_EXPECT_EQ(pd, a);
	KT_EXPECT_EQ(alloc(ip, pd, bsize, &err, BALLOC_CONTIG), 0);
	KT_EXPECT_EQ(err, ENOSPC);
	KT_EXPECT(strstr(console_text(), "file system full") == nullptr);
	int64_t m = alloc(ip, pm, bsize, &err, BALLOC_CONTIG | BALLOC_METAONLY);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(m / fpg, a / fpg);
	KT_EXPECT_EQ(ffs_blkfree(&ump, a, bsize, 2), 0);
	KT_EXPECT_EQ(ffs_blkfree(&ump, m, bsize, 2), 0);
	KT_EXPECT(close_and_check());
}

KTEST(ffs_alloc, the_space_policy_turns_to_time_when_fragments_run_low)
{
	static const struct {
		int minfree, logflag;
		int32_t policy;
		bool logged;
	} cases[] = {
		{4, 1, 1, false},	// below 5 percent it never switches
		{5, 0, 0, false},	// switches, silently
		{5, 1, 0, true},	// switches, logged
	};
	for (const auto &c : cases) {
		KT_ASSERT(setup("ufs1", 3));
		struct falloc_env_ino ei;
		falloc_env_inode(&ei, &ump, 2);
		struct inode *ip = &ei.ei_inode;
		const int fsize = fs()->fs_fragsize;
		fs()->fs_allocpolicy = 1;
		fs()->fs_minfreepct = c.minfree;
		ffs_log_changeopt = c.logflag;
		// Free fragments of the image lie under 2.5 percent of the data.
		KT_ASSERT(fs()->fs_sumtotal[3] <= fs()->fs_ndfrags * 5 / 200);
		// A last fragment at the end of its block must move to grow.
		const int64_t g1 = fs()->fs_fragspercg + 100;
		int64_t f = alloc(ip, g1, 3 * fsize);
		int64_t t = alloc(ip, g1, fsize);
		KT_ASSERT_EQ(f % fs()->fs_frag, 0);
		KT_ASSERT_EQ(t, f + 3);
		ffs_dip_set_direct(ip, 0, t);
		int64_t n;
		nconsole = 0;
		mutex_enter(&ump.um_lock);
		KT_ASSERT_EQ(ffs_realloccg(ip, 0, 0, fsize, 2 * fsize, FSCRED, nullptr, &n), 0);
		KT_EXPECT_EQ(fs()->fs_allocpolicy, c.policy);
		KT_EXPECT_EQ(strstr(console_text(), "optimization changed from SPACE to TIME") !=
		    nullptr, c.logged);
		KT_EXPECT_EQ(ffs_blkfree(&ump, f, 3 * fsize, 2), 0);
		KT_EXPECT_EQ(ffs_blkfree(&ump, n, 2 * fsize, 2), 0);
		KT_EXPECT(close_and_check());
	}
	ffs_log_changeopt = 0;
}

KTEST(ffs_alloc, damaged_pointers_fail_with_eio_instead_of_stopping)
{
	KT_ASSERT(setup("ufs1", 3));
	struct falloc_env_ino ei;
	falloc_env_inode(&ei, &ump, 2);
	const int fsize = fs()->fs_fragsize;
	// A fragment run that crosses its block, as a crafted inode names it.
	int64_t a = alloc(&ei.ei_inode, 0, fs()->fs_bsize);
	KT_EXPECT_EQ(ffs_blkfree(&ump, a + 3, 2 * fsize, 2), EIO);
	KT_EXPECT(strstr(console_text(), "ffs_blkfree: bad size") != nullptr);
	KT_EXPECT_EQ(fs()->fs_ronly, 1);
	KT_EXPECT_EQ(falloc_env_close(&ump), 0);
	// Growing a last block the inode does not have.
	KT_ASSERT(setup("ufs1", 3));
	falloc_env_inode(&ei, &ump, 2);
	int64_t n;
	mutex_enter(&ump.um_lock);
	KT_EXPECT_EQ(ffs_realloccg(&ei.ei_inode, 0, 0, fsize, 2 * fsize, FSCRED, nullptr, &n), EIO);
	KT_EXPECT(strstr(console_text(), "ffs_realloccg: bad bprev") != nullptr);
	KT_EXPECT_EQ(fs()->fs_ronly, 1);
	KT_EXPECT_EQ(falloc_env_close(&ump), 0);
}
