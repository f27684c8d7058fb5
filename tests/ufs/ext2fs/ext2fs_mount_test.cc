// Mounting: revisions and features, crafted geometry refused, the clean
// state kept on disk, file handles, sizes that need the large-file
// feature, and damaged directories failing with EIO.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"
#include "tests/support/tsup_fs.h"

namespace {

// Shared by the e2fsck and debugfs calls. Each call overwrites the last output, so text must be
// searched before the next request.
char outbuf[16384];

// The descriptors fill the block after the superblock's block. With 1 KiB blocks the first data
// block is 1, so group 0's descriptor lies at (1 + 1) * 1024 = byte 2048. The sum reads the
// superblock on the disk, so its block size must still be intact when this is called.
struct ext2_groupdesc *
disk_group0(void)
{
	const struct ext2_superblock *sb = ext2_env_sb();
	uint32_t bsize = 1024u << sb->e2sb_log_block_size;
	return (struct ext2_groupdesc *)(ext2_env_disk + (sb->e2sb_first_data_block + 1) * bsize);
}

// A mount that succeeds is undone at once, so the next attempt finds the device free. The caller
// gets only the error of the mount; a failing unmount is reported here.
int
try_mount(bool rw)
{
	struct mount *mp;
	int error = ext2_env_mount(rw, &mp);
	if (error == 0)
		KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	return error;
}

// The offset is a copy, so the position reached is lost to the caller, who learns only how much
// room was left: 8 bytes offered and none filled gives a resid of 8.
int
readdir_at(struct vnode *vp, off_t off, char *buf, int len, int *resid)
{
	size_t got;
	const int error = tsup_readdir(vp, buf, (size_t)len, &off, &got, nullptr);
	*resid = len - (int)got;
	return error;
}

} // namespace

KTEST(ext2fs_mount, revisions_and_feature_bits_decide_whether_and_how_a_volume_mounts)
{
	ext2_env_boot();
	// The masks are ORed into what mke2fs wrote; ro and rw are the errors expected from the two
	// kinds of mount. Incompat bit 0x40 stops both with EINVAL, rocompat bit 0x100 stops only the
	// writer with EROFS, and compat bit 0x4000 stops neither.
	struct {
		const char *opts;
		uint32_t rev_set;	// 0: leave
		uint32_t incompat, rocompat, compat;
		int ro, rw;
	} cases[] = {
		// Revision 0 ignores its feature fields.
		{"-r 0 -b 1024", 0, 0x80, 0x80, 0x80, 0, 0},
		{"-b 1024", 0, 0, 0, 0, 0, 0},
		{"-b 1024", 0, 0x40, 0, 0, EINVAL, EINVAL},
		{"-b 1024", 0, 0, 0x100, 0, 0, EROFS},
		{"-b 1024", 0, 0, 0, 0x4000, 0, 0},
	};
	for (auto &c : cases) {
		// A new image for each case, or the bits ORed in earlier would still be set.
		KT_ASSERT_EQ(ext2_env_mkimage(c.opts, false), 0);
		struct ext2_superblock *sb = ext2_env_sb();
		sb->e2sb_features_incompat |= c.incompat;
		sb->e2sb_features_rocompat |= c.rocompat;
		sb->e2sb_features_compat |= c.compat;
		KT_EXPECT_EQ(try_mount(false), c.ro);
		KT_EXPECT_EQ(try_mount(true), c.rw);
	}
	// From here one field is changed on an otherwise good image, so EINVAL can come only from that
	// field.
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	ext2_env_sb()->e2sb_revision = 2;
	KT_EXPECT_EQ(try_mount(false), EINVAL);
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	ext2_env_sb()->e2sb_first_inode = 12;
	KT_EXPECT_EQ(try_mount(false), EINVAL);
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	// A shift of 3 means 1024 << 3 = 8192-byte blocks.
	ext2_env_sb()->e2sb_log_block_size = 3;
	KT_EXPECT_EQ(try_mount(false), EINVAL);
}

KTEST(ext2fs_mount, crafted_superblocks_and_groups_are_refused_without_a_crash)
{
	ext2_env_boot();
	// FPG_BIG writes the same field as FPG. Its value is one more than the 8 * 1024 bits of a
	// one-block bitmap, so the last fragment would have no bit. The inode table at 0xfffffff0 is
	// close enough to the top of 32 bits that adding 16 blocks wraps to 0.
	enum { IPG, BPG, FPG, ISIZE, FPG_BIG, ITABLE, BBITMAP, ICOUNT };
	struct {
		int what;
		uint32_t value;
	} cases[] = {
		{IPG, 0}, {BPG, 0}, {FPG, 0}, {ISIZE, 0}, {ISIZE, 64}, {ISIZE, 2048},
		{FPG_BIG, 8 * 1024 + 1}, {ITABLE, 0xfffffff0u}, {BBITMAP, 0}, {ICOUNT, 0xffffffffu},
	};
	for (auto &c : cases) {
		KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
		struct ext2_superblock *sb = ext2_env_sb();
		switch (c.what) {
		case IPG: sb->e2sb_inodes_per_group = c.value; break;
		case BPG: sb->e2sb_blocks_per_group = c.value; break;
		case FPG: sb->e2sb_frags_per_group = c.value; break;
		// The on-disk field is 16 bits wide; 0, 64 and 2048 all fit, so the cast loses nothing. 64
		// is less than the 128 bytes of the smallest ext2 inode, 2048 more than the block.
		case ISIZE: sb->e2sb_inode_size = (uint16_t)c.value; break;
		case FPG_BIG: sb->e2sb_frags_per_group = c.value; break;
		case ITABLE: disk_group0()->gd_inode_table = c.value; break;
		case BBITMAP: disk_group0()->gd_block_bitmap = c.value; break;
		case ICOUNT: sb->e2sb_inode_count = c.value; break;
		}
		KT_EXPECT_EQ(try_mount(false), EINVAL);
	}
}

KTEST(ext2fs_mount, a_clean_read_write_mount_and_unmount_leaves_state_1_and_the_mount_point)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	// While mounted the disk says not clean.
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, 0);
	// The state is compared on the disk itself, so the unmount must have written the superblock
	// out by the time it returns.
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, E2ST_CLEAN);
	KT_EXPECT_STREQ(ext2_env_sb()->e2sb_last_mounted, "/mnt");
	KT_EXPECT_EQ(ext2_env_fsck(outbuf, sizeof(outbuf)), 0);
	KT_EXPECT_EQ(ext2_env_debugfs("stats", outbuf, sizeof(outbuf)), 0);
	KT_EXPECT(strstr(outbuf, "Last mounted on:          /mnt") != nullptr);
	KT_EXPECT(strstr(outbuf, "Filesystem state:         clean") != nullptr);

	// A volume with errors keeps its mark.
	ext2_env_sb()->e2sb_state = E2ST_ERRORS;
	// The mark was put on the disk while nothing was mounted, so this mount reads it. Unlike the
	// clean volume above, the state must not drop to 0 while mounted, nor become clean at unmount.
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, E2ST_ERRORS);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, E2ST_ERRORS);
}

KTEST(ext2fs_mount, file_handles_name_live_inodes_of_the_right_generation)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_lookup(root, "hello.txt", &vp), 0);

	struct ext2_fhandle fh;
	// The size goes in as the room available and comes back as the room needed. With 10 the call
	// fails and leaves 12 there, which lets the same call succeed next, and serves for the root's
	// handle too.
	size_t size = 10;
	KT_EXPECT_EQ(ext2fs_vptofh(vp, &fh, &size), E2BIG);
	KT_EXPECT_EQ(size, 12u);
	KT_EXPECT_EQ(ext2fs_vptofh(vp, &fh, &size), 0);
	KT_EXPECT_EQ(fh.fh_len, 12);
	KT_EXPECT_EQ(fh.fh_ino, VTOI(vp)->i_number);
	struct ext2_fhandle rootfh;
	KT_EXPECT_EQ(ext2fs_vptofh(root, &rootfh, &size), 0);
	// Both vnodes are released before the handles are used, so a handle has to lead back to its
	// inode without help from the caller's references.
	vput(vp);
	vput(root);

	struct vnode *nvp;
	KT_EXPECT_EQ(ext2fs_fhtovp(mp, &rootfh, &nvp), 0);
	KT_EXPECT_EQ(VTOI(nvp)->i_number, UFS_ROOT_INUMBER);
	vput(nvp);
	KT_EXPECT_EQ(ext2fs_fhtovp(mp, &fh, &nvp), 0);
	vput(nvp);
	// Each bad handle starts again from the good one, so a single field is wrong at a time. A
	// wrong inode or generation is ESTALE, a wrong length EINVAL. No vnode comes back from these
	// calls, so there is nothing to release.
	struct ext2_fhandle bad = fh;
	// Inode 5 is one of the numbers below 11 that ext2 reserves. The root, also reserved, is
	// accepted above.
	bad.fh_ino = 5;
	KT_EXPECT_EQ(ext2fs_fhtovp(mp, &bad, &nvp), ESTALE);
	bad = fh;
	bad.fh_gen++;
	KT_EXPECT_EQ(ext2fs_fhtovp(mp, &bad, &nvp), ESTALE);
	bad = fh;
	bad.fh_ino = 200;	// free
	KT_EXPECT_EQ(ext2fs_fhtovp(mp, &bad, &nvp), ESTALE);
	bad = fh;
	bad.fh_len = 8;
	KT_EXPECT_EQ(ext2fs_fhtovp(mp, &bad, &nvp), EINVAL);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
}

KTEST(ext2fs_mount, a_size_of_2_to_the_31_needs_revision_1_and_turns_on_large_files_once)
{
	ext2_env_boot();
	const char *opts[] = {"-r 0 -b 1024", "-b 1024 -O ^large_file"};
	// The index doubles as the revision: opts[0] makes revision 0, opts[1] revision 1 with the
	// large-file feature left off.
	for (int rev = 0; rev < 2; rev++) {
		KT_ASSERT_EQ(ext2_env_mkimage(opts[rev], true), 0);
		struct mount *mp;
		KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
		struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_ASSERT_EQ(ext2_env_lookup(root, "hello.txt", &vp), 0);
		KT_EXPECT_EQ(fs->e2_sb.e2sb_features_rocompat & E2F_ROCOMPAT_LARGEFILE, 0u);
		// 2^31 is one more than a signed 32-bit size can hold. The call goes straight to the size
		// routine, so the read-only mount does not stand in the way.
		int error = ext2fs_setsize(VTOI(vp), 1ull << 31);
		if (rev == 0) {
			KT_EXPECT_EQ(error, EFBIG);
			KT_EXPECT_EQ(ext2fs_size(VTOI(vp)), 12u);
		} else {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT_EQ(ext2fs_size(VTOI(vp)), 1ull << 31);
			KT_EXPECT(fs->e2_sb.e2sb_features_rocompat & E2F_ROCOMPAT_LARGEFILE);
			KT_EXPECT_EQ(fs->e2_fmod, 1);
			// The modified mark is cleared by hand to see whether the next large size sets it
			// again. The feature is already on by then, so it must stay 0.
			fs->e2_fmod = 0;
			KT_EXPECT_EQ(ext2fs_setsize(VTOI(vp), (1ull << 31) + 1), 0);
			KT_EXPECT_EQ(fs->e2_fmod, 0);
			// The 12 bytes hello.txt really has are put back before the vnode is released.
			KT_EXPECT_EQ(ext2fs_setsize(VTOI(vp), 12), 0);
		}
		// Directories never grow that large.
		KT_EXPECT_EQ(ext2fs_setsize(VTOI(root), 1ull << 31), EFBIG);
		vput(vp);
		vput(root);
		KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	}
}

KTEST(ext2fs_mount, damaged_directory_entries_fail_lookup_and_readdir_with_eio)
{
	ext2_env_boot();
	// Record lengths that are not a multiple of 4, too short, or past
	// the block.
	const uint16_t bad[] = {13, 4, 2000};
	for (uint16_t reclen : bad) {
		KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
		struct mount *mp;
		// Read-write, since the checks below watch the damage turn the mount read-only and leave
		// its mark on the disk.
		KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		// The block number comes in DEV_BSIZE units, hence the multiplication below. The record
		// length follows the entry's 4-byte inode number, so it is at 12 + 4 = byte 16 of the
		// block. The disk is changed before the first lookup, as a directory block already cached
		// would hide the damage.
		daddr_t bn;
		KT_ASSERT_EQ(VOP_BMAP(root, 0, nullptr, &bn, nullptr), 0);
		// The ".." entry follows the 12-byte ".".
		memcpy(ext2_env_disk + bn * DEV_BSIZE + 12 + 4, &reclen, 2);
		KT_EXPECT_EQ(ext2_env_lookup(root, "hello.txt", &vp), EIO);
		char buf[1024];
		int resid;
		KT_EXPECT_EQ(readdir_at(root, 0, buf, sizeof(buf), &resid), EIO);
		// The damage made the mount read-only.
		KT_EXPECT(mp->mnt_flag & MNT_RDONLY);
		vput(root);
		KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
		// And the volume stays marked for the checker.
		KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, E2ST_ERRORS);
	}
}

KTEST(ext2fs_mount, readdir_from_an_offset_inside_an_entry_with_a_small_buffer_stays_in_bounds)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	char buf[1024];
	int resid;
	// 20 bytes from offset 100: one short-named entry at most.
	int error = readdir_at(root, 100, buf, 20, &resid);
	// Offset 100 need not be the start of an entry, so either answer will do; what counts is that
	// the space left stays between 0 and 20.
	KT_EXPECT(error == 0 || error == EINVAL);
	KT_EXPECT(resid >= 0 && resid <= 20);
	// A buffer too small for the next entry returns nothing and stays.
	KT_EXPECT_EQ(readdir_at(root, 24, buf, 8, &resid), 0);
	KT_EXPECT_EQ(resid, 8);
	// Entries in order, each once, across calls of one entry's room.
	int n = 0;
	off_t off = 0;
	for (;;) {
		// Built anew each round, because a transfer moves the iovec and the uio along.
		struct iovec iov = {buf, 48};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = 48;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		int eof = 0;
		KT_ASSERT_EQ(VOP_READDIR(root, &uio, curlwp->l_cred, &eof, nullptr, nullptr), 0);
		// Nothing was transferred: the end of the directory, even if eof was not raised.
		if (uio.uio_resid == 48)
			break;
		// The records vary in length, so each one's d_reclen leads to the next, up to the bytes
		// actually filled.
		for (int p = 0; p < 48 - uio.uio_resid; p += ((struct dirent *)(buf + p))->d_reclen)
			n++;
		// The position is taken from the uio, not counted from the bytes returned: a dirent need
		// not be as long as its entry on the disk.
		off = uio.uio_offset;
		if (eof)
			break;
	}
	// ., .., lost+found and the six names of the tree's top.
	KT_EXPECT_EQ(n, 9);
	vput(root);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
}

KTEST(ext2fs_mount, statistics_match_the_free_counts_of_the_superblock)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct statvfs st;
	memset(&st, 0, sizeof(st));
	KT_EXPECT_EQ(ext2fs_statvfs(mp, &st), 0);
	// The mount is read-only, so the counts on the disk can stand for those in memory. The block
	// total leaves out file system overhead and so is below the superblock's count, while the
	// files of the tree keep it above the free count.
	const struct ext2_superblock *sb = ext2_env_sb();
	KT_EXPECT_EQ(st.f_bsize, 1024u);
	KT_EXPECT_EQ(st.f_bfree, sb->e2sb_free_blocks);
	KT_EXPECT_EQ(st.f_ffree, sb->e2sb_free_inodes);
	KT_EXPECT_EQ(st.f_files, sb->e2sb_inode_count);
	KT_EXPECT(st.f_blocks < sb->e2sb_block_count && st.f_blocks > st.f_bfree);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
}

KTEST(ext2fs_mount, lookup_answers_dot_dotdot_missing_names_and_the_intent_of_the_last_component)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *root, *many, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_lookup(root, "many", &many), 0);
	// A name in the directory's last blocks.
	KT_EXPECT_EQ(ext2_env_lookup(many, "file-with-a-longish-name-79", &vp), 0);
	if (vp != nullptr)
		vput(vp);
	KT_EXPECT_EQ(ext2_env_lookup(many, "file-with-a-longish-name-80", &vp), ENOENT);
	// The answer is the directory the caller already holds locked, with one more reference. So
	// vrele gives it back; vput would also drop the lock still needed on it.
	KT_EXPECT_EQ(ext2_env_lookup(many, ".", &vp), 0);
	KT_EXPECT_EQ(vp, many);
	vrele(vp);
	// ".." comes back locked: the caller holds only the child.
	VOP_UNLOCK(root);
	KT_EXPECT_EQ(ext2_env_lookup(many, "..", &vp), 0);
	KT_EXPECT_EQ(vp, root);
	// Only the lock and the reference this lookup gave are dropped. The reference from VFS_ROOT
	// remains, and the root is locked again for the lookups that follow.
	VOP_UNLOCK(vp);
	vrele(vp);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	struct vnode *file;
	KT_ASSERT_EQ(ext2_env_lookup(root, "hello.txt", &file), 0);
	KT_EXPECT_EQ(ext2_env_lookup(file, "x", &vp), ENOTDIR);
	vput(file);

	// Removing or creating on a read-only mount.
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = DELETE;
	cn.cn_flags = ISLASTCN;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = "hello.txt";
	cn.cn_namelen = 9;
	KT_EXPECT_EQ(VOP_LOOKUP(root, &vp, &cn), EROFS);
	cn.cn_nameiop = CREATE;
	cn.cn_nameptr = "newname";
	cn.cn_namelen = 7;
	KT_EXPECT_EQ(VOP_LOOKUP(root, &vp, &cn), EROFS);
	vput(many);
	vput(root);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);

	// Read-write: a missing last component may be created there.
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	// The component still asks to create "newname". EJUSTRETURN means the name is absent and may
	// be made; no vnode comes back and nothing is created.
	KT_EXPECT_EQ(VOP_LOOKUP(root, &vp, &cn), EJUSTRETURN);
	vput(root);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT_EQ(ext2_env_fsck(), 0);
}

KTEST(ext2fs_mount, a_mounted_device_and_its_aliases_are_busy_and_a_second_mount_is_refused)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct vnode *devvp = VFSTOUFS(mp)->um_devvp;
	const dev_t dev = v_rdev(devvp);
	// The alias names the same block device, chr has the same number as a character device, and
	// other is the next minor number. Busy must follow the device number, not the vnode the mount
	// happens to use.
	struct vnode *alias, *chr, *other;
	KT_ASSERT_EQ(bdevvp(dev, &alias), 0);
	KT_ASSERT_EQ(cdevvp(dev, &chr), 0);
	KT_ASSERT_EQ(bdevvp(makedev(major(dev), minor(dev) + 1), &other), 0);
	const struct { struct vnode *vp; int error; } cases[] = {
		{devvp, EBUSY}, {alias, EBUSY}, {chr, ENOTBLK}, {other, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(vfs_mountedon(c.vp), c.error);
	struct mount *second;
	KT_EXPECT_EQ(ext2_env_mount(false, &second), EBUSY);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	// Asked of the alias, which has its own reference; devvp was borrowed from the mount and is
	// left alone after the unmount.
	KT_EXPECT_EQ(vfs_mountedon(alias), 0);
	vrele(alias);
	vrele(chr);
	vrele(other);
}

namespace {
// Not reset anywhere, so the test compares running totals: 1, 2, 2, 3, 3.
int dtor_runs;
void *dtor_last;
void
count_dtor(void *v)
{
	dtor_runs++;
	dtor_last = v;
}
// A mount without operations or a covered vnode, enough to carry values under a key.
struct mount *
bare_mount(void)
{
	return vfs_mountalloc(nullptr, nullptr);
}
void
bare_unmount(struct mount *mp)
{
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}
} // namespace

KTEST(ext2fs_mount, mount_specific_values_live_per_mount_until_unmount_or_key_deletion)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	specificdata_key_t key;
	KT_ASSERT_EQ(mount_specific_key_create(&key, count_dtor), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	struct mount *a = bare_mount(), *b = bare_mount();
	// Only the addresses matter, to tell which value reached the destructor.
	static int v1, v2, v3;
	mount_setspecific(mp, key, &v1);
	mount_setspecific(a, key, &v2);
	KT_EXPECT(mount_getspecific(mp, key) == &v1);
	KT_EXPECT(mount_getspecific(a, key) == &v2);
	KT_EXPECT(mount_getspecific(b, key) == nullptr);

	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT_EQ(dtor_runs, 1);
	KT_EXPECT(dtor_last == &v1);
	bare_unmount(a);
	KT_EXPECT_EQ(dtor_runs, 2);
	KT_EXPECT(dtor_last == &v2);
	// No value was stored here, so the destructor must not run and the total stays at 2.
	bare_unmount(b);
	KT_EXPECT_EQ(dtor_runs, 2);

	struct mount *c = bare_mount();
	mount_setspecific(c, key, &v3);
	// Deleting the key runs the destructor for the value c still holds. The later end of c must
	// not run it a second time.
	mount_specific_key_delete(key);
	KT_EXPECT_EQ(dtor_runs, 3);
	KT_EXPECT(mount_getspecific(c, key) == nullptr);
	bare_unmount(c);
	KT_EXPECT_EQ(dtor_runs, 3);
}
