// Writing and truncating files of a mounted file system: the truncation
// cases (nothing freed, one fragment freed, whole indirect trees freed),
// lengthening that leaves holes, writes that grow fragments and allocate
// indirect blocks, a full file system cutting a write back, the unwinding
// of a half-done block map, and inode numbers coming and going. After
// each workload the image is unmounted and read by our checker and The
// Sleuth Kit.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {

constexpr ino_t HELLO = 3, BIG = 4, SPARSE = 5;
constexpr int BSIZE = 4096, FSIZE = 1024;

struct mount *mp;
char report[8192];
char *tsk;
constexpr size_t TSKLEN = 1 << 20;

bool booted;

// The machine boots once per test; each kind gets a fresh image.
bool
setup(const char *kind)
{
	if (!booted) {
		ffs_env_boot();
		booted = true;
	}
	long n = ffs_host_mkimage(kind, 3, true, ffs_env_disk, FFS_ENV_DISK);
	if (n <= 0)
		return false;
	ffs_env_disklen = (uint64_t)n;
	if (tsk == nullptr)
		tsk = (char *)kmem_alloc(TSKLEN, KM_SLEEP);
	return ffs_env_mount(true, &mp) == 0;
}

struct vnode *
vget(ino_t ino)
{
	struct vnode *vp;
	return ffs_vget(mp, ino, &vp) == 0 ? vp : nullptr;
}

int
write_at(struct vnode *vp, off_t off, const void *buf, size_t len, int ioflag = 0,
    kauth_cred_t cred = nullptr, size_t *resid = nullptr)
{
	struct iovec iov = {(void *)buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	int error = VOP_WRITE(vp, &uio, ioflag, cred != nullptr ? cred : curlwp->l_cred);
	if (resid != nullptr)
		*resid = (size_t)uio.uio_resid;
	return error;
}

int
truncate(struct vnode *vp, off_t len)
{
	return ffs_truncate(vp, len, 0, curlwp->l_cred);
}

// Unmounts and runs our checker and fsstat over the image.
bool
finish()
{
	if (ffs_env_unmount(mp) != 0)
		return false;
	int r = ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	return r == 0;
}

// icat of inode ino (through a filter when given); its output's length.
long
icat(ino_t ino, const char *filter = "")
{
	char arg[64];
	snprintf(arg, sizeof(arg), "%llu %s", (unsigned long long)ino, filter);
	return ffs_host_tsk(ffs_env_disk, (size_t)ffs_env_disklen, "icat", arg, tsk, TSKLEN);
}

void
pattern(uint8_t *p, size_t n, int seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (uint8_t)(i * 7 + (size_t)seed + (i >> 10));
}

struct ufs_mountdata *
ump()
{
	return VFSTOUFS(mp);
}

int64_t
free_frags()
{
	struct ffs_superblock *fs = ffs_ump_fs(ump());
	return fs->fs_sumtotal[1] * fs->fs_frag + fs->fs_sumtotal[3];
}

const char *const kinds[] = {"ufs1", "ufs2"};

}	// namespace

KTEST(ffs_write, truncation_frees_what_lies_beyond_the_new_end)
{
	static uint8_t buf[3000];
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		// 100 -> 50 bytes: one fragment kept, nothing freed, the tail zeroed.
		struct vnode *vp = vget(HELLO);
		KT_ASSERT(vp != nullptr);
		struct inode *ip = VTOI(vp);
		memset(buf, 'a', 100);
		KT_ASSERT_EQ(write_at(vp, 0, buf, 100), 0);
		int64_t before = free_frags();
		KT_ASSERT_EQ(truncate(vp, 50), 0);
		KT_EXPECT_EQ(free_frags(), before);
		KT_EXPECT_EQ(ufs_blocks(ip), FSIZE / 512);
		int64_t frag = ffs_dip_direct(ip, 0);
		vput(vp);

		// 3000 -> 1500 bytes: one fragment of three goes.
		vp = vget(HELLO + 6);	// dir/f00, one fragment
		KT_ASSERT(vp != nullptr);
		ip = VTOI(vp);
		pattern(buf, sizeof(buf), 3);
		KT_ASSERT_EQ(write_at(vp, 0, buf, 3000), 0);
		KT_EXPECT_EQ(ufs_blocks(ip), 3 * FSIZE / 512);
		before = free_frags();
		KT_ASSERT_EQ(truncate(vp, 1500), 0);
		KT_EXPECT_EQ(free_frags(), before + 1);
		KT_EXPECT_EQ(ufs_blocks(ip), 2 * FSIZE / 512);
		vput(vp);

		// A file with a double indirect block cut to 12 blocks: both
		// trees go, the direct blocks stay.
		vp = vget(SPARSE);
		KT_ASSERT(vp != nullptr);
		ip = VTOI(vp);
		KT_ASSERT(ffs_dip_indirect(ip, 1) != 0);
		KT_ASSERT_EQ(truncate(vp, 12 * BSIZE), 0);
		KT_EXPECT_EQ(ffs_dip_indirect(ip, 0), 0);
		KT_EXPECT_EQ(ffs_dip_indirect(ip, 1), 0);
		KT_EXPECT_EQ(ufs_blocks(ip), BSIZE / 512);
		vput(vp);
		vp = vget(BIG);
		KT_ASSERT(vp != nullptr);
		KT_ASSERT_EQ(truncate(vp, 12 * BSIZE), 0);
		KT_EXPECT_EQ(ffs_dip_indirect(VTOI(vp), 0), 0);
		KT_EXPECT_EQ(ufs_blocks(VTOI(vp)), 12 * BSIZE / 512);
		vput(vp);
		KT_ASSERT(finish());

		// The disk: the 50 bytes, then zeroes to the fragment's end.
		KT_EXPECT_EQ(icat(HELLO), 50);
		const uint8_t *d = ffs_env_disk + frag * FSIZE;
		KT_EXPECT_EQ(d[49], 'a');
		bool zero = true;
		for (int i = 50; i < FSIZE; i++)
			zero = zero && d[i] == 0;
		KT_EXPECT(zero);
		KT_EXPECT_EQ(icat(HELLO + 6), 1500);
		KT_EXPECT_EQ(memcmp(tsk, buf, 1500), 0);
		KT_EXPECT_EQ(icat(SPARSE), 12 * BSIZE);
		KT_EXPECT_EQ(icat(BIG), 12 * BSIZE);
	}
}

KTEST(ffs_write, lengthening_grows_the_last_fragment_and_leaves_holes)
{
	static uint8_t buf[BSIZE + BSIZE / 2];
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		struct vnode *vp = vget(HELLO);
		KT_ASSERT(vp != nullptr);
		struct inode *ip = VTOI(vp);
		pattern(buf, sizeof(buf), 1);
		KT_ASSERT_EQ(write_at(vp, 0, buf, sizeof(buf)), 0);
		KT_EXPECT_EQ(ufs_blocks(ip), (BSIZE + 2 * FSIZE) / 512);
		KT_ASSERT_EQ(truncate(vp, 10 * BSIZE), 0);
		KT_EXPECT_EQ(ip->i_size, (uint64_t)10 * BSIZE);
		KT_EXPECT_EQ(ufs_blocks(ip), 3 * BSIZE / 512);
		for (int i = 2; i < 9; i++)
			KT_EXPECT_EQ(ffs_dip_direct(ip, i), 0);
		KT_EXPECT_NE(ffs_dip_direct(ip, 9), 0);
		vput(vp);
		KT_ASSERT(finish());
		KT_ASSERT_EQ(icat(HELLO), 10 * BSIZE);
		KT_EXPECT_EQ(memcmp(tsk, buf, sizeof(buf)), 0);
		bool zero = true;
		for (int i = (int)sizeof(buf); i < 10 * BSIZE; i++)
			zero = zero && tsk[i] == 0;
		KT_EXPECT(zero);
	}
}

KTEST(ffs_write, writes_allocate_fragments_blocks_and_indirect_blocks)
{
	constexpr size_t N = 60 * BSIZE + 777;
	static uint8_t buf[N];
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		// A small file grown in small steps: its fragments grow in place
		// or move, then it passes 12 blocks into the single indirect.
		struct vnode *vp = vget(HELLO + 7);	// dir/f01
		KT_ASSERT(vp != nullptr);
		pattern(buf, N, 5);
		for (size_t off = 0; off < N;) {
			size_t n = off < 5 * BSIZE ? 1000 : 3 * BSIZE + 11;
			if (n > N - off)
				n = N - off;
			KT_ASSERT_EQ(write_at(vp, (off_t)off, buf + off, n), 0);
			off += n;
		}
		KT_EXPECT_EQ(VTOI(vp)->i_size, (uint64_t)N);
		KT_EXPECT_NE(ffs_dip_indirect(VTOI(vp), 0), 0);
		vput(vp);
		// A hole under the double indirect block gets a new leaf.
		vp = vget(SPARSE);
		KT_ASSERT(vp != nullptr);
		struct ffs_superblock *fs = ffs_ump_fs(ump());
		off_t far = (off_t)(12 + 2 * fs->fs_ptrsperblk + 5) * BSIZE;
		KT_ASSERT_EQ(write_at(vp, far, buf, 2 * BSIZE), 0);
		vput(vp);
		KT_ASSERT(finish());
		KT_ASSERT_EQ(icat(HELLO + 7), (long)N);
		KT_EXPECT_EQ(memcmp(tsk, buf, N), 0);
		KT_EXPECT_GT(icat(SPARSE, "| wc -c"), 0);
		off_t len = 0;
		for (const char *c = tsk; *c >= '0' && *c <= '9'; c++)
			len = len * 10 + (*c - '0');
		KT_EXPECT_EQ(len, far + 2 * BSIZE);
		KT_ASSERT_EQ(icat(SPARSE, "| tail -c 8192"), 2 * BSIZE);
		KT_EXPECT_EQ(memcmp(tsk, buf, 2 * BSIZE), 0);
	}
}

KTEST(ffs_write, a_full_file_system_cuts_the_write_back)
{
	static uint8_t buf[64 * BSIZE];
	KT_ASSERT(setup("ufs2"));
	struct vnode *vp = vget(BIG);
	KT_ASSERT(vp != nullptr);
	struct inode *ip = VTOI(vp);
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	pattern(buf, sizeof(buf), 9);
	uint64_t size = ip->i_size;
	int error = 0;
	size_t resid = 0;
	// Append until the reserve stops an ordinary user.
	for (int i = 0; i < 200 && error == 0; i++) {
		error = write_at(vp, (off_t)size, buf, sizeof(buf), 0, user, &resid);
		if (error == 0)
			size += sizeof(buf);
	}
	KT_EXPECT_EQ(error, ENOSPC);
	KT_EXPECT_EQ(resid, sizeof(buf));
	KT_EXPECT_EQ(ip->i_size, size);
	// The superuser still writes into the reserve.
	KT_EXPECT_EQ(write_at(vp, (off_t)size, buf, BSIZE), 0);
	size += BSIZE;
	vput(vp);
	kauth_cred_free(user);
	KT_ASSERT(finish());
	KT_EXPECT_GT(icat(BIG), 0);
}

KTEST(ffs_write, a_failed_block_map_gives_back_what_it_took)
{
	KT_ASSERT(setup("ufs1"));
	// A file of exactly 12 blocks: nothing to grow before block 12.
	struct vnode *vp = vget(BIG);
	KT_ASSERT(vp != nullptr);
	struct inode *ip = VTOI(vp);
	KT_ASSERT_EQ(truncate(vp, 12 * BSIZE), 0);
	struct ufs_mountdata *u = ump();
	struct ffs_superblock *fs = ffs_ump_fs(u);
	// Take every whole block but one, and every fragment.
	static int64_t taken[8192];
	int ntaken = 0;
	int64_t orig = ufs_blocks(ip);
	for (;;) {
		int64_t b = 0, pref = 0;
		int size = fs->fs_bsize;
		if (fs->fs_sumtotal[1] <= 1) {
			if (fs->fs_sumtotal[3] == 0)
				break;
			// Fragments from a group that has some, so no block splits.
			size = fs->fs_fragsize;
			for (int g = 0; g < fs->fs_ncgs; g++)
				if (u->um_fsload->fl_sumarray[g].gs_freefrags > 0)
					pref = (int64_t)g * fs->fs_fragspercg + 1;
		}
		mutex_enter(&u->um_lock);
		if (ffs_alloc(ip, 0, pref, size, 0, FSCRED, &b) != 0)
			break;
		taken[ntaken++] = b * 8 + (size == fs->fs_bsize ? 1 : 0);
	}
	KT_ASSERT_EQ(fs->fs_sumtotal[1], 1);
	int64_t blocks = ufs_blocks(ip);
	// Block 12 needs the single indirect block and a data block: the
	// indirect takes the last block, the data block fails.
	struct buf *bp;
	KT_EXPECT_EQ(ffs_balloc(vp, 12 * (off_t)BSIZE, BSIZE, FSCRED, 0, &bp), ENOSPC);
	KT_EXPECT_EQ(ffs_dip_indirect(ip, 0), 0);
	KT_EXPECT_EQ(ufs_blocks(ip), blocks);
	KT_EXPECT_EQ(fs->fs_sumtotal[1], 1);
	for (int i = 0; i < ntaken; i++)
		KT_EXPECT_EQ(ffs_blkfree(u, taken[i] / 8, (taken[i] & 1) ? fs->fs_bsize :
		    fs->fs_fragsize, ip->i_number), 0);
	ufs_add_blocks(ip, orig - ufs_blocks(ip));
	vput(vp);
	KT_ASSERT(finish());
}

KTEST(ffs_write, inode_numbers_are_handed_out_and_taken_back)
{
	KT_ASSERT(setup("ufs2"));
	struct vnode *root = vget(UFS_ROOT_INUMBER);
	KT_ASSERT(root != nullptr);
	struct ffs_superblock *fs = ffs_ump_fs(ump());
	int64_t freeinos = fs->fs_sumtotal[2];
	struct vnode *vp;
	KT_ASSERT_EQ(ffs_valloc(root, 0x8000 | 0644, curlwp->l_cred, &vp), 0);
	struct inode *ip = VTOI(vp);
	KT_EXPECT_EQ(ip->i_filemode, 0);
	KT_EXPECT_EQ(fs->fs_sumtotal[2], freeinos - 1);
	ino_t ino = ip->i_number;
	KT_EXPECT_EQ(ino / (ino_t)fs->fs_inospercg, 0u);
	// A file that is written and then loses its last link gives its
	// blocks and its number back.
	ufs_set_mode(ip, 0x8000 | 0644);
	vp->v_type = VREG;
	static uint8_t buf[3 * BSIZE];
	KT_EXPECT_EQ(write_at(vp, 0, buf, sizeof(buf)), 0);
	ufs_set_nlink(ip, 0);
	vput(vp);
	vput(root);
	KT_ASSERT(finish());
}

KTEST(ffs_write, rewrites_inside_allocated_space_allocate_nothing)
{
	static uint8_t buf[BSIZE];
	KT_ASSERT(setup("ufs2"));
	// Inside the one fragment of a short file.
	struct vnode *vp = vget(HELLO);
	KT_ASSERT(vp != nullptr);
	int64_t before = free_frags(), blocks = ufs_blocks(VTOI(vp));
	pattern(buf, sizeof(buf), 4);
	KT_EXPECT_EQ(write_at(vp, 3, buf, 500), 0);
	KT_EXPECT_EQ(free_frags(), before);
	KT_EXPECT_EQ(ufs_blocks(VTOI(vp)), blocks);
	vput(vp);
	// The indirect block over an existing data block, asked alone.
	vp = vget(BIG);
	KT_ASSERT(vp != nullptr);
	struct buf *bp;
	KT_ASSERT_EQ(ffs_balloc(vp, 13 * (off_t)BSIZE, BSIZE, FSCRED, BALLOC_METAONLY, &bp), 0);
	KT_EXPECT_EQ(bp->b_lblkno, -UFS_NDADDR);
	KT_EXPECT_EQ(bp->b_blkno, ffs_fsbtodb(ffs_ump_fs(ump()), ffs_dip_indirect(VTOI(vp), 0)));
	brelse(bp, 0);
	KT_EXPECT_EQ(free_frags(), before);
	vput(vp);
	KT_ASSERT(finish());
	KT_ASSERT_EQ(icat(HELLO), 503);
	KT_EXPECT_EQ(memcmp(tsk, "hel", 3), 0);
	KT_EXPECT_EQ(memcmp(tsk + 3, buf, 500), 0);
}

KTEST(ffs_write, an_inode_map_that_frees_a_used_inode_fails_creation_with_eio)
{
	KT_ASSERT(setup("ufs2"));
	constexpr ino_t DIR = 50;
	struct ufs_mountdata *u = ump();
	struct ffs_superblock *fs = ffs_ump_fs(u);
	// Group 0's map says the directory's own inode is free.
	struct buf *bp;
	KT_ASSERT_EQ(bread(u->um_devvp, ffs_fsbtodb(fs, ffs_cgtod(fs, 2, 0)), fs->fs_cgbytes,
	    NOCRED, B_MODIFY, &bp), 0);
	clrbit(ffs_cg_inosused((uint8_t *)bp->b_data), DIR);
	bdwrite(bp);
	struct vnode *dvp = vget(DIR);
	KT_ASSERT(dvp != nullptr);
	VOP_UNLOCK(dvp);
	struct vnode *vp = nullptr;
	// A file prefers its directory's inode number: taken, found in use.
	KT_EXPECT_EQ(ffs_valloc(dvp, 0x8000 | 0644, curlwp->l_cred, &vp), EIO);
	KT_EXPECT(vp == nullptr);
	KT_EXPECT_EQ(fs->fs_ronly, 1);
	KT_EXPECT(mp->mnt_flag & MNT_RDONLY);
	vrele(dvp);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ffs_write, a_range_fsync_writes_the_range_and_the_inode)
{
	static uint8_t buf[BSIZE];
	KT_ASSERT(setup("ufs2"));
	struct vnode *vp = vget(BIG);
	KT_ASSERT(vp != nullptr);
	pattern(buf, sizeof(buf), 8);
	// Three partial-block writes stay delayed in the cache.
	for (int b = 0; b < 3; b++)
		KT_ASSERT_EQ(write_at(vp, (off_t)b * BSIZE + 10, buf, 100), 0);
	int before = ffs_env_writes;
	KT_ASSERT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, BSIZE, 2 * BSIZE), 0);
	// Block 1 and the inode block.
	KT_EXPECT_EQ(ffs_env_writes - before, 2);
	before = ffs_env_writes;
	KT_ASSERT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	KT_EXPECT_EQ(ffs_env_writes - before, 2);
	vput(vp);
	KT_ASSERT(finish());
}

KTEST(ffs_write, inodes_are_checked_free_through_the_device)
{
	KT_ASSERT(setup("ufs1"));
	struct ufs_mountdata *u = ump();
	struct ffs_superblock *fs = ffs_ump_fs(u);
	static const struct {
		ino_t ino;
		int free;
	} cases[] = {{HELLO, 0}, {UFS_ROOT_INUMBER, 0}, {60, 1}, {100, 1}, {1u << 20, 1}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(ffs_checkfreefile(fs, 1, u->um_devvp, c.ino), c.free);
	KT_ASSERT(finish());
}
