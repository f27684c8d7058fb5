// Mounting the image writer's file systems: every file, directory and
// long link read by inode number as The Sleuth Kit's icat reads it, the
// clean state on disk through a read-write mount, file handles,
// statistics and the argument query.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/fstrans.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_image.h"

namespace {

// Tests that loop over these names load each image into the one shared disk, mount it, compare
// what the mount shows with the bytes on that disk and with The Sleuth Kit's answer, and unmount
// before the next kind is loaded. Disk, write counter and text buffers are globals, so a step out
// of this order would compare against the wrong image.
const char *const kinds[] = {"ufs1", "ufs1old", "ufs2"};

// Goes through the mount's operation table, so the entry the VFS layer would call is what gets
// tested. On success the vnode comes back locked and referenced: callers end with vput, or unlock
// it and keep the reference.
int
vget_ino(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return mp->mnt_op->vfs_vget(mp, ino, vpp);
}

// Holds one fsstat report at a time. Each ffs_host_fsstat call overwrites it, so fsstat_value
// answers for the image read last.
char stat_text[16384];

// The number after "label: " in fsstat's report, or -1.
long long
fsstat_value(const char *label)
{
	// The first match counts, so the label has to be specific enough not to occur earlier in the
	// report.
	const char *p = strstr(stat_text, label);
	if (p == nullptr)
		return -1;
	p += strlen(label);
	long long v = 0;
	while (*p == ' ')
		p++;
	// A label without a number after it gives -1 rather than 0, so a changed report layout is not
	// mistaken for a count of zero. For " 170" the blank is skipped and v goes 1, 17, 170.
	if (*p < '0' || *p > '9')
		return -1;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (*p++ - '0');
	return v;
}

} // namespace

KTEST(ffs_mount, read_only_mounts_read_every_file_as_icat_does)
{
	ffs_env_boot();
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
		// Taken after the mount, so the two comparisons below cover the reads and the unmount.
		int writes = ffs_env_writes;
		ffs_env_expect_icat(mp, kind);
		// A read-only mount writes nothing.
		KT_EXPECT_EQ(ffs_env_writes, writes);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(ffs_env_writes, writes);
	}
}

KTEST(ffs_mount, a_read_write_mount_keeps_the_clean_state_on_disk)
{
	ffs_env_boot();
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		// This is the superblock on the disk, not the mount's copy in memory: 2 while mounted
		// read-write, 1 once unmounted.
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 2);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 1);
		KT_EXPECT_EQ(ffs_host_sleuthkit_same(ffs_env_disk, ffs_env_disklen, kind), 1);
		// The mount point went to the disk with the superblock.
		KT_ASSERT(ffs_host_fsstat(ffs_env_disk, ffs_env_disklen, stat_text,
		    sizeof(stat_text)) > 0);
		KT_EXPECT(strstr(stat_text, "Last Mount Point: /mnt\n") != nullptr);

		// Not clean: mounted with the warnings, left unclean.
		ffs_env_sb(kind)->fs_clean = 0;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		// The 0 has to survive both mount and unmount. Writing 1 at unmount would declare an
		// unchecked file system clean.
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 0);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 0);
	}
}

KTEST(ffs_mount, a_device_shorter_than_the_file_system_is_refused_read_write)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs2"));
	// Only the device length shrinks; the superblock still claims the full size, so its last KiB
	// lies past the end of the device.
	ffs_env_disklen -= 1024;
	struct mount *mp;
	KT_EXPECT_EQ(ffs_env_mount(true, &mp), EINVAL);
	// Nothing was left marked in use.
	KT_EXPECT_EQ(ffs_env_sb("ufs2")->fs_clean, 1);
	// The same short device still mounts read-only, so the refusal depends on the wish to write.
	KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ffs_mount, file_handles_name_inodes_by_number_and_generation)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs1"));
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(vget_ino(mp, 3, &vp), 0);
	uint8_t fh[64];
	// One byte less than a handle needs. The call fails but sets len to 12, so a caller can come
	// back with a large enough buffer; with 64 bytes offered, len comes down to the 12 used.
	size_t len = 11;
	KT_EXPECT_EQ(ffs_vptofh(vp, fh, &len), E2BIG);
	KT_EXPECT_EQ(len, 12u);
	len = sizeof(fh);
	KT_EXPECT_EQ(ffs_vptofh(vp, fh, &len), 0);
	KT_EXPECT_EQ(len, 12u);
	struct ffs_fhandle h;
	memcpy(&h, fh, sizeof(h));
	KT_EXPECT_EQ(h.fh_len, 12);
	KT_EXPECT_EQ(h.fh_ino, 3u);
	KT_EXPECT_EQ(h.fh_gen, 21);		// the writer's generation: 7 × inode
	// The lock has to go first: ffs_fhtovp returns the vnode of this same inode locked, and would
	// wait for a lock this thread still held.
	vput(vp);

	struct vnode *nvp;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &h, &nvp), 0);
	KT_EXPECT_EQ(VTOI(nvp)->i_number, 3u);
	vput(nvp);
	// Each bad handle starts as a copy of the good one and differs in one field, so the error can
	// only come from that field.
	struct ffs_fhandle bad = h;
	// Generation 22 against 21 on disk: the handle of an earlier use of the inode number must not
	// open the file that has it now.
	bad.fh_gen++;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), ESTALE);
	bad = h;
	bad.fh_len = 10;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), EINVAL);
	// Three groups of 64 inodes give the numbers 0 to 191. 0 and 1 lie below the root inode, 2,
	// and 192 is the first past the end.
	static const uint32_t stale[] = {0, 1, 3 * 64};
	for (uint32_t ino : stale) {
		bad = h;
		bad.fh_ino = ino;
		KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), ESTALE);
	}
	// The last inode of the last group is looked at: it is free.
	bad = h;
	bad.fh_ino = 3 * 64 - 1;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), ESTALE);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ffs_mount, statistics_and_the_argument_query)
{
	ffs_env_boot();
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
		struct statvfs sv;
		KT_EXPECT_EQ(ffs_statvfs(mp, &sv), 0);
		const struct ffs_superblock *fs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
		KT_EXPECT_EQ(sv.f_bsize, 4096u);
		// 192 inodes less numbers 0 and 1, which no file can use: 190.
		KT_EXPECT_EQ(sv.f_files, 3u * 64u - 2u);
		KT_EXPECT_EQ(sv.f_ffree, (uint64_t)fs->fs_sumtotal[2]);
		KT_EXPECT_EQ(sv.f_blocks, (uint64_t)fs->fs_ndfrags);
		// Index 1 counts free whole blocks, 2 free inodes and 3 free fragments outside whole
		// blocks. A block is 4 fragments, so 10 blocks and 3 fragments would make 43.
		uint64_t bfree = (uint64_t)fs->fs_sumtotal[1] * 4 + (uint64_t)fs->fs_sumtotal[3];
		KT_EXPECT_EQ(sv.f_bfree, bfree);
		// The free counts as The Sleuth Kit reads them from the same image.
		KT_ASSERT(ffs_host_fsstat(ffs_env_disk, ffs_env_disklen, stat_text,
		    sizeof(stat_text)) > 0);
		KT_EXPECT_EQ((long long)sv.f_ffree, fsstat_value("Num of Avail Inodes:"));
		KT_EXPECT_EQ((long long)sv.f_bfree, fsstat_value("Num of Avail Full Blocks:") * 4 +
		    fsstat_value("Num of Avail Fragments:"));
		// The reserve is 5 percent of the data fragments, multiplied before dividing so that
		// little is lost to rounding: 1050 fragments reserve 52.
		KT_EXPECT_EQ(sv.f_bavail, bfree - (uint64_t)fs->fs_ndfrags * 5 / 100);
		KT_EXPECT(strcmp(sv.f_mntonname, "/mnt") == 0);
		// More reserved than free: nothing available, not a wrapped count.
		struct ffs_superblock *wfs = (struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
		int32_t minfree = wfs->fs_minfreepct;
		// The reserve now exceeds the free count, and the unsigned subtraction would wrap to a
		// huge number if it were not held at 0.
		wfs->fs_minfreepct = 99;
		KT_EXPECT_EQ(ffs_statvfs(mp, &sv), 0);
		KT_EXPECT_EQ(sv.f_bavail, 0u);
		wfs->fs_minfreepct = minfree;
		KT_EXPECT(strcmp(fs->fs_mountpath, "/mnt") == 0);

		// The nonzero value is a marker: finding 0 after the query proves that the call filled the
		// structure in.
		struct ffs_mountargs args = {0x1234};
		// One byte short of the 4-byte structure. With 100 offered below, len comes back as the 4
		// bytes in use.
		size_t len = 3;
		KT_EXPECT_EQ(ffs_mount(mp, "/mnt", &args, &len), EINVAL);
		len = 100;
		mp->mnt_flag |= MNT_GETARGS;
		KT_EXPECT_EQ(ffs_mount(mp, "/mnt", &args, &len), 0);
		mp->mnt_flag &= ~MNT_GETARGS;
		KT_EXPECT_EQ(len, 4u);
		KT_EXPECT_EQ(args.ma_devpath, 0u);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	}
}

namespace {

// Remounts mp in place. Bits are cleared before others are set, so a bit in both set and clear
// ends up set. The zero device path names no new device. The operation flags are dropped whether
// or not ffs_mount succeeds, so a failed update does not leak its request into the next one; other
// changed bits in mnt_flag stay.
int
update(struct mount *mp, int set, int clear, int iflag)
{
	mp->mnt_flag = (mp->mnt_flag & ~clear) | set | MNT_UPDATE;
	mp->mnt_iflag |= iflag;
	struct ffs_mountargs args = {0};
	size_t len = sizeof(args);
	int error = ffs_mount(mp, "/mnt", &args, &len);
	// What the VFS layer does after a file system's update.
	mp->mnt_flag &= ~MNT_OP_FLAGS;
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	return error;
}

// Points into the disk image itself, so a store through it changes the disk without the mount
// knowing. The fragment number times the fragment size gives the byte offset of the block; the
// cast comes before the last addition, so that one counts whole inodes: inode 3 lies 3 × 128 = 384
// bytes into its block. Only for UFS1 images, as UFS2 inodes are larger.
struct ffs_dinode1 *
disk_dinode1(const char *kind, uint32_t ino)
{
	const struct ffs_superblock *fs = ffs_env_sb(kind);
	int64_t frag = ffs_ino_to_fsba(fs, 1, ino);
	return (struct ffs_dinode1 *)(ffs_env_disk + frag * fs->fs_fragsize) +
	    ffs_ino_to_fsbo(fs, ino);
}

} // namespace

KTEST(ffs_mount, updates_between_read_only_and_read_write_keep_the_clean_state)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs1"));
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	const struct ffs_superblock *fs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	KT_EXPECT_EQ(ffs_env_sb("ufs1")->fs_clean, 2);
	KT_EXPECT_EQ(update(mp, MNT_RDONLY, 0, 0), 0);
	KT_EXPECT_EQ(fs->fs_ronly, 1);
	KT_EXPECT_EQ(ffs_env_sb("ufs1")->fs_clean, 1);
	// Counted after the downgrade has written its clean mark, so the increase checked below
	// belongs to the upgrade alone.
	int writes = ffs_env_writes;
	KT_EXPECT_EQ(update(mp, 0, MNT_RDONLY, IMNT_WANTRDWR), 0);
	KT_EXPECT_EQ(fs->fs_ronly, 0);
	KT_EXPECT_EQ(ffs_env_sb("ufs1")->fs_clean, 2);
	KT_EXPECT(ffs_env_writes > writes);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	KT_EXPECT_EQ(ffs_env_sb("ufs1")->fs_clean, 1);
	KT_EXPECT_EQ(ffs_host_sleuthkit_same(ffs_env_disk, ffs_env_disklen, "ufs1"), 1);
}

KTEST(ffs_mount, a_reload_reads_the_superblock_and_every_inode_in_core_again)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs1"));
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(vget_ino(mp, 3, &vp), 0);
	// The reference keeps the inode in core for the reload to find; the lock is given up so that
	// the reload can take it.
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(VTOI(vp)->i_size, 24u);
	// Changed behind the mount's back (as fsck does on a read-only root).
	disk_dinode1("ufs1", 3)->dn_size = 5;
	ffs_env_sb("ufs1")->fs_minfreepct = 8;
	KT_EXPECT_EQ(update(mp, MNT_RELOAD, 0, 0), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_size, 5u);
	// The vnode's size has to follow the inode's, since the VM system takes the end of the file
	// from it.
	KT_EXPECT_EQ(vp->v_size, 5);
	const struct ffs_superblock *fs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	KT_EXPECT_EQ(fs->fs_minfreepct, 8);
	KT_EXPECT_EQ(fs->fs_ronly, 1);
	char buf[32];
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(ffs_env_readall(vp, buf, sizeof(buf)), 5);
	KT_EXPECT(memcmp(buf, "hello", 5) == 0);
	vput(vp);

	// A superblock that would change what the mount allocated is not taken.
	ffs_env_sb("ufs1")->fs_ncgs = 4;
	KT_EXPECT_EQ(update(mp, MNT_RELOAD, 0, 0), EIO);
	// Put back before the magic number is broken, so each refusal has a single cause.
	ffs_env_sb("ufs1")->fs_ncgs = 3;
	ffs_env_sb("ufs1")->fs_magicnum = 0;
	KT_EXPECT_EQ(update(mp, MNT_RELOAD, 0, 0), EIO);
	ffs_env_sb("ufs1")->fs_magicnum = FFS_UFS1_MAGIC;

	// A partition that calls itself Apple UFS is refused: a reload of
	// such a device fails, a new mount is not made.
	strlcpy(ffs_env_ptype, "appleufs", sizeof(ffs_env_ptype));
	KT_EXPECT_EQ(update(mp, MNT_RELOAD, 0, 0), EIO);
	// The failed reloads leave the mount in place, and it still unmounts normally.
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	KT_EXPECT_EQ(ffs_env_mount(false, &mp), EINVAL);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	ffs_env_ptype[0] = '\0';

	// Only read-only mounts reload.
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	// A read-write mount may hold changes newer than the disk, which a reload would throw away.
	KT_EXPECT_EQ(update(mp, MNT_RELOAD, 0, 0), EINVAL);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ffs_mount, sync_writes_the_superblock_only_when_it_changed)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs2"));
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct ffs_superblock *fs = (struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	// Counted after the mount, which has itself written the superblock to mark it in use.
	int writes = ffs_env_writes;
	KT_EXPECT_EQ(ffs_sync(mp, MNT_WAIT, curlwp->l_cred), 0);
	KT_EXPECT_EQ(ffs_env_writes, writes);
	// The flag makes the sync write; the new percentage makes that write visible on the disk. The
	// sync clears the flag again, so an unchanged superblock is not written twice.
	fs->fs_modified = 1;
	fs->fs_minfreepct = 7;
	KT_EXPECT_EQ(ffs_sync(mp, MNT_LAZY, curlwp->l_cred), 0);
	KT_EXPECT_EQ(fs->fs_modified, 0);
	KT_EXPECT_EQ(ffs_env_sb("ufs2")->fs_minfreepct, 7);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}

namespace {

char tree_mine[16384], tree_theirs[16384];

// fls ends with the orphan directory it makes up; the file system has none.
void
drop_orphans(char *text)
{
	char *p = strstr(text, "\t$OrphanFiles\n");
	if (p == nullptr)
		return;
	// The match starts in the middle of a line, at the tab before the name. Walking back to the
	// previous newline, or to the start of the text, removes the inode column too.
	while (p > text && p[-1] != '\n')
		p--;
	*p = 0;
}

// Returns the number of bytes read, or the error negated, so one value carries both. The count is
// what the uio did not leave over: a 9-byte target read into 512 bytes leaves 503. The text is not
// terminated, so callers compare by length.
long
readlink_all(struct vnode *vp, char *buf, size_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int error = VOP_READLINK(vp, &uio, curlwp->l_cred);
	return error != 0 ? -(long)error : (long)(len - (size_t)uio.uio_resid);
}

} // namespace

KTEST(ffs_mount, read_only_mounts_list_the_tree_as_fls_does_and_links_read_as_icat)
{
	ffs_env_boot();
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
		KT_EXPECT_EQ(ffs_env_fls(mp, tree_mine, sizeof(tree_mine)), 0);
		KT_ASSERT(ffs_host_fls(kind, tree_theirs, sizeof(tree_theirs)) > 0);
		drop_orphans(tree_theirs);
		KT_EXPECT_STREQ(tree_mine, tree_theirs);

		// Links by name: the one kept in the inode, the one in a block.
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		char buf[512];
		uint8_t want[512];
		KT_ASSERT_EQ(ffs_env_lookup(root, "link", &vp), 0);
		KT_EXPECT_EQ(readlink_all(vp, buf, sizeof(buf)), 9);
		KT_EXPECT(memcmp(buf, "hello.txt", 9) == 0);
		vput(vp);
		KT_ASSERT_EQ(ffs_env_lookup(root, "longlink", &vp), 0);
		long n = readlink_all(vp, buf, sizeof(buf));
		KT_EXPECT_EQ(n, ffs_host_icat(kind, VTOI(vp)->i_number, want, sizeof(want)));
		// The test for n > 0 comes first because a negated error cast to size_t would make memcmp
		// run far past both buffers.
		KT_EXPECT(n > 0 && memcmp(buf, want, (size_t)n) == 0);
		vput(vp);
		// A file two directories down, by name, as icat reads its inode.
		struct vnode *dir, *sub;
		KT_ASSERT_EQ(ffs_env_lookup(root, "dir", &dir), 0);
		KT_ASSERT_EQ(ffs_env_lookup(dir, "sub", &sub), 0);
		KT_ASSERT_EQ(ffs_env_lookup(sub, "deep.txt", &vp), 0);
		// Static, to keep 8 KiB of buffers off the stack.
		static char deep[4096];
		static uint8_t deep_icat[4096];
		n = ffs_env_readall(vp, deep, sizeof(deep));
		KT_EXPECT_EQ(n, 1500);
		KT_EXPECT_EQ(ffs_host_icat(kind, VTOI(vp)->i_number, deep_icat, sizeof(deep_icat)), n);
		KT_EXPECT(n > 0 && memcmp(deep, deep_icat, (size_t)n) == 0);
		vput(vp);
		KT_EXPECT_EQ(ffs_env_lookup(sub, "missing", &vp), ENOENT);
		// The failed lookup left no vnode to release. The directories are let go before the
		// unmount, which would find the file system busy otherwise.
		vput(sub);
		vput(dir);
		vput(root);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	}
}

// Start-up's root choice, as the board's configuration would make it.
device_t root_device;

KTEST(ffs_mount, the_root_mounts_from_the_root_disk_read_only)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs2"));
	// No disk chosen: not ours to mount.
	KT_EXPECT_EQ(ffs_mountroot(), ENODEV);
	static struct device disk;
	disk.dv_class = DV_DISK;
	root_device = &disk;
	rootvp = ffs_env_devvp();
	vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY);
	// ffs_mountroot is given a device that is already open, so opening it is the caller's part.
	KT_ASSERT_EQ(VOP_OPEN(rootvp, FREAD, FSCRED), 0);
	VOP_UNLOCK(rootvp);
	// Counted before the mount this time, so mounting the root is itself shown to write nothing.
	int writes = ffs_env_writes;
	KT_ASSERT_EQ(ffs_mountroot(), 0);
	KT_EXPECT_EQ(ffs_env_writes, writes);
	struct mount *mp = TAILQ_LAST(&mountlist, mntlist);
	KT_ASSERT(mp != nullptr && mp->mnt_op == &ffs_vfsops);
	KT_EXPECT((mp->mnt_flag & MNT_RDONLY) != 0);
	KT_EXPECT(strcmp(mp->mnt_stat.f_mntonname, "/") == 0);
	KT_EXPECT(strcmp(mp->mnt_stat.f_mntfromname, "root_device") == 0);
	const struct ffs_superblock *fs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	KT_EXPECT(strcmp(fs->fs_mountpath, "/") == 0);
	ffs_env_expect_icat(mp, "ufs2");
	// A disk holding no FFS leaves the vnode with the caller.
	mutex_enter(&mountlist_lock);
	TAILQ_REMOVE(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	// The unmount lets go of the device vnode; this extra reference keeps rootvp valid for the
	// second attempt.
	vref(rootvp);
	KT_ASSERT_EQ(vfs_busy(mp, nullptr), 0);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	// Wipes the standard superblock places at 8 KiB and 64 KiB, so the search finds no file system
	// there.
	memset(ffs_env_disk, 0, 128 * 1024);
	KT_EXPECT_EQ(ffs_mountroot(), EINVAL);
	KT_EXPECT(rootvp->v_usecount > 0);
}


KTEST(ffs_mount, the_module_command_registers_the_type_and_its_sysctl_nodes)
{
	ffs_env_boot();
	KT_EXPECT_EQ(ffs_modcmd(2, nullptr), ENOTTY);
	// The environment attached the type; the module command does it again.
	KT_EXPECT_EQ(ffs_modcmd(1, nullptr), 0);
	KT_EXPECT(vfs_getopsbyname("ffs") == nullptr);
	KT_EXPECT_EQ(ffs_modcmd(0, nullptr), 0);
	struct vfsops *ops = vfs_getopsbyname("ffs");
	KT_EXPECT(ops == &ffs_vfsops);
	// A successful lookup took a reference on the operations, which would keep the type from being
	// detached later.
	if (ops != nullptr)
		vfs_delref(ops);
	// Starts at -1, so reading 0 shows that the node stored a value.
	int v = -1;
	size_t len = sizeof(v);
	int log_changeopt[] = {3, 1, 5};
	KT_EXPECT_EQ(old_sysctl(log_changeopt, 3, &v, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0);
	int cluster[] = {3, 1, 1};
	// len is both input and output, so it is set again before the next call.
	len = sizeof(v);
	KT_EXPECT_EQ(old_sysctl(cluster, 3, &v, &len, nullptr, 0, nullptr), EOPNOTSUPP);
}

KTEST(ffs_mount, suspension_syncs_and_resumes)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs1"));
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct ffs_superblock *fs = (struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	fs->fs_modified = 1;
	fs->fs_minfreepct = 6;
	KT_EXPECT_EQ(ffs_suspendctl(mp, 1), 0);
	KT_EXPECT_EQ(fstrans_getstate(mp), FSTRANS_SUSPENDED);
	// Suspended after a sync: what changed is on the disk.
	KT_EXPECT_EQ(ffs_env_sb("ufs1")->fs_minfreepct, 6);
	// Resumed before the unmount, since a suspended file system holds up operations that start on
	// it. Command 1 suspends, 2 resumes, and 3 is refused.
	KT_EXPECT_EQ(ffs_suspendctl(mp, 2), 0);
	KT_EXPECT_EQ(fstrans_getstate(mp), FSTRANS_NORMAL);
	KT_EXPECT_EQ(ffs_suspendctl(mp, 3), EINVAL);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}
