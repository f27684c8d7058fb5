// Snapshots of a mounted FFS: the image a snapshot file presents is read
// back and checked by our checker and The Sleuth Kit, after the live file
// system overwrote, truncated and removed files of it, across a remount,
// and the live file system is consistent once the snapshot is removed.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "kern/subr_prf.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/ffs_wapbl.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {

constexpr size_t OUTLEN = 1 << 20;
char *out;
char report[8192];
long fslen;

int
put(const char *path, const char *text, size_t len)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_RDWR | O_TRUNC, 0644, &fd);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	fd_putfile((unsigned)fd);
	size_t resid;
	error = vn_rdwr(UIO_WRITE, vp, (void *)text, (int)len, 0, UIO_SYSSPACE, 0,
	    curlwp->l_cred, &resid, curlwp);
	(void)uclose(fd);
	return error;
}

int
puts_(const char *path, const char *text)
{
	return put(path, text, strlen(text));
}

// The named file of the root, locked, with only our reference.
int
lookup(struct mount *mp, const char *name, struct vnode **vpp)
{
	struct vnode *root;
	KASSERT(VFS_ROOT(mp, &root) == 0);
	int error = ffs_env_lookup(root, name, vpp);
	vput(root);
	return error;
}

struct vnode *
enter_root(struct mount *mp)
{
	struct vnode *root;
	KASSERT(VFS_ROOT(mp, &root) == 0);
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *old = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
	return old;
}

void
leave_root(struct vnode *old)
{
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *root = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = old;
	vrele(root);
}

uint8_t *img;
size_t imglen;

// The image the snapshot presents, checked by our checker and TSK.
void
read_image(struct mount *mp, const char *name)
{
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, name, &vp), 0);
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	imglen = (size_t)fs->fs_size << fs->fs_fragbshift;
	size_t resid;
	KT_EXPECT_EQ(vn_rdwr(UIO_READ, vp, img, (int)imglen, 0, UIO_SYSSPACE, IO_NODELOCKED,
	    curlwp->l_cred, &resid, curlwp), 0);
	KT_EXPECT_EQ(resid, 0u);
	vput(vp);
	int r = ffs_host_check(img, imglen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
}

long
tsk_img(const char *tool, const char *args)
{
	return ffs_host_tsk(img, imglen, tool, args, out, OUTLEN);
}

char big[200000];

// The inode as The Sleuth Kit reads it from the image: unallocated, empty
// and without blocks.
void
expect_cleared_inode(uint32_t ino)
{
	char num[16];
	snprintf(num, sizeof(num), "%u", ino);
	KT_ASSERT(tsk_img("istat", num) > 0);
	KT_EXPECT(strstr(out, "Not Allocated\n") != nullptr);
	KT_EXPECT(strstr(out, "\nsize: 0\n") != nullptr);
	KT_EXPECT(strstr(out, "num of links: 0\n") != nullptr);
	const char *db = strstr(out, "Direct Blocks:\n");
	KT_ASSERT(db != nullptr);
	// Nothing listed after the heading.
	db += strlen("Direct Blocks:\n");
	while (*db == ' ' || *db == '\n')
		db++;
	if (*db != '\0')
		printf("istat %u:\n%s", ino, out);
	KT_EXPECT(*db == '\0');
}

} // namespace

KTEST(ffs_snapshot, the_image_stays_as_it_was_while_the_file_system_changes)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	memset(big, 'g', sizeof(big));
	KT_EXPECT_EQ(puts_("keep", "before\n"), 0);
	KT_EXPECT_EQ(put("gone", big, sizeof(big)), 0);
	KT_EXPECT_EQ(puts_("snap", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "keep", &vp), 0);
	const ino_t keepino = VTOI(vp)->i_number;
	vput(vp);

	// A file open for writing elsewhere is refused and left alone.
	int fd;
	KT_ASSERT_EQ(fd_open("keep", O_RDWR, 0, &fd), 0);
	KT_ASSERT_EQ(lookup(mp, "keep", &vp), 0);
	struct timespec ts;
	memset(&ts, 0, sizeof(ts));
	KT_EXPECT_EQ(ffs_snapshot(mp, vp, &ts), EBUSY);
	KT_EXPECT(!(VTOI(vp)->i_flags & SF_SNAPSHOT));
	vput(vp);
	(void)uclose(fd);

	KT_ASSERT_EQ(lookup(mp, "snap", &vp), 0);
	// Even the file's owner may not snapshot the whole file system.
	{
		struct vattr va;
		vattr_null(&va);
		va.va_uid = 1000;
		KT_ASSERT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		KT_ASSERT_EQ(VTOI(vp)->i_owner, 1000u);
		kauth_cred_t root = curlwp->l_cred, user = kauth_cred_dup(root);
		kauth_cred_seteuid(user, 1000);
		curlwp->l_cred = user;
		KT_EXPECT_EQ(ffs_snapshot(mp, vp, &ts), EACCES);
		curlwp->l_cred = root;
		kauth_cred_free(user);
		KT_EXPECT(!(VTOI(vp)->i_flags & SF_SNAPSHOT));
	}
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, &ts), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_flags & (SF_SNAPSHOT | SF_SNAPBROKEN), SF_SNAPSHOT);
	// Asked again, a snapshot answers its creation time.
	struct timespec again;
	memset(&again, 0, sizeof(again));
	KT_EXPECT_EQ(ffs_snapshot(mp, vp, &again), 0);
	KT_EXPECT_EQ(again.tv_sec, ts.tv_sec);
	// After the image's blocks the block list, word 0 its count, ends the
	// file.
	{
		struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
		const uint64_t at = (uint64_t)((fs->fs_size + fs->fs_frag - 1) / fs->fs_frag)
		    << fs->fs_bshift;
		int64_t count = 0;
		size_t resid;
		KT_EXPECT_EQ(vn_rdwr(UIO_READ, vp, &count, 8, (off_t)at, UIO_SYSSPACE,
		    IO_NODELOCKED | FFS_SNAP_OWNSIZE, curlwp->l_cred, &resid, curlwp), 0);
		KT_EXPECT_EQ(resid, 0u);
		KT_EXPECT(count > 1);
		KT_EXPECT_EQ(VTOI(vp)->i_size, at + (uint64_t)count * 8);
	}
	vput(vp);

	// The live file system moves on: a fragment rewritten, whole blocks
	// freed, a new file.
	KT_EXPECT_EQ(puts_("keep", "after, and longer\n"), 0);
	KT_EXPECT_EQ(do_sys_unlink("gone", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(puts_("new", "new\n"), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);

	char ino[24];
	snprintf(ino, sizeof(ino), "%llu", (unsigned long long)keepino);
	for (int pass = 0; pass < 2; pass++) {
		read_image(mp, "snap");
		KT_ASSERT(tsk_img("fls", "-r -p") > 0);
		KT_EXPECT(strstr(out, "\tkeep\n") != nullptr);
		KT_EXPECT(strstr(out, "\tgone\n") != nullptr);
		KT_EXPECT(strstr(out, "\tnew\n") == nullptr);
		KT_EXPECT_EQ(tsk_img("icat", ino), 7);
		KT_EXPECT(memcmp(out, "before\n", 7) == 0);
		KT_ASSERT(tsk_img("fls", "-p") > 0);
		const char *g = strstr(out, "\tgone\n");
		KT_ASSERT(g != nullptr);
		const char *colon = g;
		while (colon > out && colon[-1] != ' ')
			colon--;
		char gino[24];
		size_t k = 0;
		while (k + 1 < sizeof(gino) && colon[k] >= '0' && colon[k] <= '9') {
			gino[k] = colon[k];
			k++;
		}
		gino[k] = 0;
		KT_EXPECT_EQ(tsk_img("icat", gino), (long)sizeof(big));
		KT_EXPECT(out[0] == 'g' && out[sizeof(big) - 1] == 'g');
		if (pass == 1)
			break;
		// Across a remount the snapshot is linked again and still kept.
		leave_root(old);
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		old = enter_root(mp);
		KT_EXPECT_EQ(puts_("keep", "third\n"), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	}

	// Removed, the snapshot gives its blocks back: the live file system
	// is consistent.
	KT_EXPECT_EQ(do_sys_unlink("snap", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	KT_ASSERT(ffs_host_tsk(ffs_env_disk, (size_t)fslen, "fls", "-r -p -u", out, OUTLEN) > 0);
	KT_EXPECT(strstr(out, "\tsnap\n") == nullptr);
	KT_EXPECT(strstr(out, "\tnew\n") != nullptr);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_snapshot, open_unlinked_files_show_free_and_the_slots_are_kept_in_order)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs1", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	struct vnode *old = enter_root(mp);
	memset(big, 'o', sizeof(big));
	// Whole blocks, an indirect block and a fragment tail.
	KT_EXPECT_EQ(put("open", big, sizeof(big) - 100), 0);
	KT_EXPECT_EQ(puts_("plain", "plain\n"), 0);
	KT_EXPECT_EQ(puts_("s1", ""), 0);
	int fd;
	KT_ASSERT_EQ(fd_open("open", O_RDONLY, 0, &fd), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "open", &vp), 0);
	const uint32_t openino = (uint32_t)VTOI(vp)->i_number;
	vput(vp);
	KT_EXPECT_EQ(do_sys_unlink("open", UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(lookup(mp, "plain", &vp), 0);
	const int32_t plainino = (int32_t)VTOI(vp)->i_number;
	vput(vp);

	// Every slot taken: no more snapshots.
	int32_t saved[FFS_SNAPSLOTS];
	memcpy(saved, fs->fs_snapinos, sizeof(saved));
	for (int i = 0; i < FFS_SNAPSLOTS; i++)
		fs->fs_snapinos[i] = 1000 + i;
	KT_ASSERT_EQ(lookup(mp, "s1", &vp), 0);
	KT_EXPECT_EQ(ffs_snapshot(mp, vp, nullptr), ENOSPC);
	memcpy(fs->fs_snapinos, saved, sizeof(saved));
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	const int32_t s1ino = (int32_t)VTOI(vp)->i_number;
	vput(vp);
	KT_EXPECT_EQ(fs->fs_snapinos[0], s1ino);
	(void)uclose(fd);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);

	read_image(mp, "s1");
	KT_ASSERT(tsk_img("fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tplain\n") != nullptr);
	KT_EXPECT(strstr(out, "\topen\n") == nullptr);
	expect_cleared_inode(openino);

	// A slot naming an ordinary file is dropped at mount; the later ones
	// move down.
	fs->fs_snapinos[0] = plainino;
	fs->fs_snapinos[1] = s1ino;
	fs->fs_modified = 1;
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	fs = ffs_ump_fs(VFSTOUFS(mp));
	KT_EXPECT_EQ(fs->fs_snapinos[0], s1ino);
	KT_EXPECT_EQ(fs->fs_snapinos[1], 0);
	old = enter_root(mp);
	KT_EXPECT_EQ(puts_("plain", "changed\n"), 0);
	read_image(mp, "s1");
	KT_EXPECT_EQ(do_sys_unlink("s1", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(fs->fs_snapinos[0], 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

// The same on the newer format: an open unlinked file is a free, empty
// inode in the image, and its blocks are free there.
KTEST(ffs_snapshot, an_open_unlinked_file_is_a_cleared_inode_in_a_ufs2_image)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	memset(big, 'u', sizeof(big));
	KT_EXPECT_EQ(put("open", big, sizeof(big) - 300), 0);
	KT_EXPECT_EQ(puts_("s2", ""), 0);
	int fd;
	KT_ASSERT_EQ(fd_open("open", O_RDONLY, 0, &fd), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "open", &vp), 0);
	const uint32_t openino = (uint32_t)VTOI(vp)->i_number;
	vput(vp);
	KT_EXPECT_EQ(do_sys_unlink("open", UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(lookup(mp, "s2", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	vput(vp);
	(void)uclose(fd);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	read_image(mp, "s2");
	expect_cleared_inode(openino);
	KT_EXPECT_EQ(do_sys_unlink("s2", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

// A block that cannot be read while the snapshot is made fails it with
// EIO and leaves no snapshot: here the first indirect block under the
// double indirect one of a file open but unlinked, which the snapshot
// must read to show that file's blocks free.
KTEST(ffs_snapshot, an_unreadable_block_under_a_double_indirect_fails_the_snapshot)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs1", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	struct vnode *old = enter_root(mp);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "sparse.bin", &vp), 0);
	const int64_t dbl = ffs_dip_indirect(VTOI(vp), 1);
	vput(vp);
	KT_ASSERT(dbl > 0);
	const int32_t *top = (const int32_t *)(ffs_env_disk + dbl * fs->fs_fragsize);
	int64_t under = 0;
	for (int i = 0; i < fs->fs_ptrsperblk && under == 0; i++)
		under = top[i];
	KT_ASSERT(under > 0);
	int fd;
	KT_ASSERT_EQ(fd_open("sparse.bin", O_RDONLY, 0, &fd), 0);
	KT_EXPECT_EQ(do_sys_unlink("sparse.bin", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(puts_("s1", ""), 0);
	KT_ASSERT_EQ(lookup(mp, "s1", &vp), 0);
	ffs_env_bad_read = ffs_fsbtodb(fs, under);
	KT_EXPECT_EQ(ffs_snapshot(mp, vp, nullptr), EIO);
	ffs_env_bad_read = -1;
	KT_EXPECT_EQ(VTOI(vp)->i_size, 0u);
	KT_EXPECT_EQ(VTOI(vp)->i_flags & SF_SNAPSHOT, 0u);
	vput(vp);
	KT_EXPECT_EQ(fs->fs_snapinos[0], 0);
	(void)uclose(fd);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
}

// With every slot but the last taken, a snapshot goes into the last one,
// its image is whole, and removing it empties that slot.
KTEST(ffs_snapshot, the_last_free_slot_takes_a_snapshot_and_gives_it_back)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs1", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(puts_("plain", "plain\n"), 0);
	KT_EXPECT_EQ(puts_("s1", ""), 0);
	int32_t saved[FFS_SNAPSLOTS];
	memcpy(saved, fs->fs_snapinos, sizeof(saved));
	for (int i = 0; i < FFS_SNAPSLOTS - 1; i++)
		fs->fs_snapinos[i] = 1000 + i;
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "s1", &vp), 0);
	KT_EXPECT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	const int32_t s1ino = (int32_t)VTOI(vp)->i_number;
	vput(vp);
	KT_EXPECT_EQ(fs->fs_snapinos[FFS_SNAPSLOTS - 1], s1ino);
	KT_EXPECT_EQ(fs->fs_snapinos[FFS_SNAPSLOTS - 2], 1000 + FFS_SNAPSLOTS - 2);
	read_image(mp, "s1");
	KT_ASSERT(tsk_img("fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tplain\n") != nullptr);
	KT_EXPECT_EQ(do_sys_unlink("s1", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(fs->fs_snapinos[FFS_SNAPSLOTS - 1], 0);
	KT_EXPECT_EQ(fs->fs_snapinos[FFS_SNAPSLOTS - 2], 1000 + FFS_SNAPSLOTS - 2);
	memcpy(fs->fs_snapinos, saved, sizeof(saved));
	fs->fs_modified = 1;
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_snapshot, a_slot_repeating_another_is_dropped_at_mount)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs1", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(puts_("plain", "plain\n"), 0);
	KT_EXPECT_EQ(puts_("s1", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "s1", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	const int32_t s1ino = (int32_t)VTOI(vp)->i_number;
	vput(vp);
	fs->fs_snapinos[1] = s1ino;
	fs->fs_modified = 1;
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	fs = ffs_ump_fs(VFSTOUFS(mp));
	KT_EXPECT_EQ(fs->fs_snapinos[0], s1ino);
	KT_EXPECT_EQ(fs->fs_snapinos[1], 0);
	old = enter_root(mp);
	KT_EXPECT_EQ(puts_("plain", "changed\n"), 0);
	read_image(mp, "s1");
	KT_ASSERT(tsk_img("fls", "-r -p") > 0);
	KT_EXPECT(strstr(out, "\tplain\n") != nullptr);
	KT_EXPECT_EQ(do_sys_unlink("s1", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(fs->fs_snapinos[0], 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

// The first blocks of the device (boot area, label) are copied into the
// snapshot when it is made: a write that passes the file system by (the
// raw device) leaves the image alone.
KTEST(ffs_snapshot, the_first_blocks_are_copied_when_the_snapshot_is_made)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	static uint8_t label[1024];
	memcpy(label, ffs_env_disk, sizeof(label));
	KT_EXPECT_EQ(puts_("snap", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "snap", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	vput(vp);
	memset(ffs_env_disk, 0xa5, sizeof(label));
	read_image(mp, "snap");
	KT_EXPECT(memcmp(img, label, sizeof(label)) == 0);
	KT_EXPECT_EQ(do_sys_unlink("snap", UIO_SYSSPACE), 0);
	// A file with contents becomes a snapshot too: emptied first, one
	// byte or several blocks of it, so that none of it shows in the image.
	static const size_t lens[] = {1, 3 * 4096 + 7};
	for (size_t len : lens) {
		memset(big, 'q', sizeof(big));
		KT_EXPECT_EQ(put("full", big, len), 0);
		KT_ASSERT_EQ(lookup(mp, "full", &vp), 0);
		memcpy(label, ffs_env_disk, sizeof(label));
		KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
		vput(vp);
		memset(ffs_env_disk, (int)len, sizeof(label));
		read_image(mp, "full");
		KT_EXPECT(memcmp(img, label, sizeof(label)) == 0);
		KT_EXPECT_EQ(do_sys_unlink("full", UIO_SYSSPACE), 0);
	}
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

// The snapshot's superblock block holds the superblock copy alone: what
// lies beside it on the device (the rest of the superblock area) reads as
// zeroes in the image.
KTEST(ffs_snapshot, the_superblock_copy_stands_alone_in_its_block)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	const size_t sbbytes = (size_t)fs->fs_sbbytes;
	const size_t sbloc = (size_t)fs->fs_sbloc;
	KT_ASSERT(sbbytes < 8192);
	// Bytes past the copy, as a tool that wrote the area might leave them.
	const size_t z = MIN((size_t)fs->fs_bsize, (size_t)8192) - sbbytes;
	memset(ffs_env_disk + sbloc + sbbytes, 0x5a, z);
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(puts_("snap", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "snap", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	vput(vp);
	read_image(mp, "snap");
	static uint8_t zero[8192];
	KT_EXPECT(memcmp(img + sbloc + sbbytes, zero, z) == 0);
	KT_EXPECT(memcmp(img + sbloc, ffs_env_disk + sbloc, 8) == 0);
	KT_EXPECT_EQ(do_sys_unlink("snap", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_snapshot, a_journaled_file_system_takes_and_keeps_a_snapshot)
{
	ffs_env_boot();
	static struct disk ffd_disk;
	disk_init(&ffd_disk, "ffd0", nullptr);
	disk_attach(&ffd_disk);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen + 1048576;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	KT_ASSERT(mp->mnt_wapbl != nullptr);
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(puts_("keep", "before\n"), 0);
	KT_EXPECT_EQ(puts_("snap", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "snap", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	vput(vp);
	KT_EXPECT_EQ(puts_("keep", "after\n"), 0);
	KT_EXPECT_EQ(puts_("new", "new\n"), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	read_image(mp, "snap");
	KT_ASSERT(tsk_img("fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tkeep\n") != nullptr);
	KT_EXPECT(strstr(out, "\tnew\n") == nullptr);
	KT_EXPECT_EQ(do_sys_unlink("snap", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

namespace {

// Blocks of the log the snapshot holds a private copy of.
int
log_copies(struct mount *mp, const char *name, int64_t first, int64_t end)
{
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	struct vnode *vp;
	if (lookup(mp, name, &vp) != 0)
		return -1;
	int n = 0;
	const int64_t per = fs->fs_bsize / 512;
	for (int64_t d = first; d < end; d += per) {
		daddr_t blk;
		if (VOP_BMAP(vp, d / per, nullptr, &blk, nullptr) != 0)
			n++;
		else if (blk != -1 && blk != ffs_fsbtodb(fs, FFS_SNAPNOCOPY) &&
		    blk != ffs_fsbtodb(fs, FFS_SNAPBLK))
			n++;
	}
	vput(vp);
	return n;
}

} // namespace

// The log file is no part of the image: its inode and blocks show free
// there, and journal writes into it are never copied.
KTEST(ffs_snapshot, a_journal_log_file_shows_free_in_the_image_and_is_never_copied)
{
	ffs_env_boot();
	static struct disk ffd_disk;
	disk_init(&ffd_disk, "ffd0", nullptr);
	disk_attach(&ffd_disk);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	// No room after the file system: the log is a file inside it.
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	KT_ASSERT(mp->mnt_wapbl != nullptr);
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	KT_ASSERT_EQ(fs->fs_jlocation, FFS_WAPBL_LOC_FILE);
	const int64_t logino = fs->fs_jlocs[3];
	const int64_t log_first = fs->fs_jlocs[0] * fs->fs_jlocs[2] / 512;
	const int64_t log_end = log_first + fs->fs_jlocs[1] * fs->fs_jlocs[2] / 512;
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(puts_("keep", "before\n"), 0);
	KT_EXPECT_EQ(puts_("snap", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "snap", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	vput(vp);
	for (int i = 0; i < 8; i++) {
		char name[16];
		snprintf(name, sizeof(name), "n%d", i);
		KT_EXPECT_EQ(puts_(name, "new\n"), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	}
	KT_EXPECT_EQ(log_copies(mp, "snap", log_first, log_end), 0);
	read_image(mp, "snap");
	char arg[64];
	snprintf(arg, sizeof(arg), "%lld", (long long)logino);
	KT_ASSERT(tsk_img("istat", arg) > 0);
	KT_EXPECT(strstr(out, "Not Allocated") != nullptr);
	snprintf(arg, sizeof(arg), "%lld", (long long)(log_first / (fs->fs_fragsize / 512)));
	KT_ASSERT(tsk_img("blkstat", arg) > 0);
	KT_EXPECT(strstr(out, "Not Allocated") != nullptr);
	KT_EXPECT_EQ(do_sys_unlink("snap", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

namespace {

struct mount *between_mp;

// Runs inside the creation, after pass 1 copied every group header.
void
write_between(struct mount *mp)
{
	between_mp = mp;
	memset(big, 'b', 50000);
	KT_EXPECT_EQ(put("between", big, 50000), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
}

ino_t
ino_of(struct mount *mp, const char *name)
{
	struct vnode *vp;
	KASSERT(lookup(mp, name, &vp) == 0);
	ino_t ino = VTOI(vp)->i_number;
	vput(vp);
	return ino;
}

int
snap(struct mount *mp, const char *name)
{
	struct vnode *vp;
	KASSERT(puts_(name, "") == 0);
	KASSERT(lookup(mp, name, &vp) == 0);
	int error = ffs_snapshot(mp, vp, nullptr);
	vput(vp);
	return error;
}

// Device writes seen while recording.
int64_t written[256];
int nwritten;

bool
record_write(int64_t blkno, int)
{
	if (nwritten < (int)(sizeof(written) / sizeof(written[0])))
		written[nwritten++] = blkno;
	return true;
}

int
times_written(int64_t blkno)
{
	int n = 0;
	for (int i = 0; i < nwritten; i++)
		n += written[i] == blkno;
	return n;
}

} // namespace

KTEST(ffs_snapshot, only_groups_changed_after_the_first_pass_are_copied_again)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	const int ncgs = ffs_ump_fs(VFSTOUFS(mp))->fs_ncgs;
	KT_ASSERT(ncgs >= 3);

	// Nothing changes between the passes: nothing is copied again.
	ffs_snapshot_recopied = -1;
	KT_ASSERT_EQ(snap(mp, "quiet"), 0);
	KT_EXPECT_EQ(ffs_snapshot_recopied, 0);

	// A file made after pass 1 but before the instant: its group (and
	// only a few) are copied again, and the image shows the file whole.
	ffs_snapshot_between_passes = write_between;
	ffs_snapshot_recopied = -1;
	KT_ASSERT_EQ(snap(mp, "snap"), 0);
	ffs_snapshot_between_passes = nullptr;
	KT_EXPECT(ffs_snapshot_recopied >= 1);
	KT_EXPECT(ffs_snapshot_recopied < ncgs);
	KT_EXPECT_EQ(between_mp, mp);
	char ino[24];
	snprintf(ino, sizeof(ino), "%llu", (unsigned long long)ino_of(mp, "between"));
	KT_EXPECT_EQ(do_sys_unlink("between", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	read_image(mp, "snap");
	KT_ASSERT(tsk_img("fls", "-r -p") > 0);
	KT_EXPECT(strstr(out, "\tbetween\n") != nullptr);
	KT_EXPECT_EQ(tsk_img("icat", ino), 50000);
	bool same = true;
	for (int i = 0; i < 50000; i++)
		same &= out[i] == 'b';
	KT_EXPECT(same);
	// The older snapshot never saw it.
	read_image(mp, "quiet");
	KT_ASSERT(tsk_img("fls", "-r -p") > 0);
	KT_EXPECT(strstr(out, "\tbetween\n") == nullptr);

	KT_EXPECT_EQ(do_sys_unlink("snap", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(do_sys_unlink("quiet", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_snapshot, a_copy_reads_the_device_at_most_once_and_writes_once_per_snapshot)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	const int bsize = fs->fs_bsize;
	KT_ASSERT(3 * (size_t)bsize <= sizeof(big));
	memset(big, 'g', sizeof(big));
	KT_ASSERT_EQ(put("cow", big, 3 * (size_t)bsize), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	daddr_t dblk[3];
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "cow", &vp), 0);
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(VOP_BMAP(vp, i, nullptr, &dblk[i], nullptr), 0);
	const ino_t cowino = VTOI(vp)->i_number;
	vput(vp);
	static const char *const snaps[] = {"s1", "s2", "s3"};
	constexpr int K = 3;
	for (const char *s : snaps)
		KT_ASSERT_EQ(snap(mp, s), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	struct vnode *devvp = ump->um_devvp;
	const int64_t perfsb = (int64_t)fs->fs_frag << (fs->fs_fragbshift - 9);
	// Each snapshot's copy of fs block b, or -1 while it has none.
	auto copies = [&](daddr_t d, daddr_t out_[K]) {
		for (int k = 0; k < K; k++) {
			struct vnode *svp;
			KASSERT(lookup(mp, snaps[k], &svp) == 0);
			daddr_t c = -1;
			KASSERT(VOP_BMAP(svp, d / perfsb, nullptr, &c, nullptr) == 0);
			out_[k] = c;
			vput(svp);
		}
	};
	daddr_t c[K];
	// A read of the file's last block, cut short at the end of the file,
	// copies nothing into the snapshots: their maps have no block there.
	KT_ASSERT_EQ(lookup(mp, "cow", &vp), 0);
	KT_EXPECT_EQ(ffs_env_read(vp, 2 * (off_t)bsize, out, 2 * (size_t)bsize), (long)bsize);
	vput(vp);
	copies(dblk[2], c);
	for (int k = 0; k < K; k++)
		KT_EXPECT_EQ(c[k], (daddr_t)-1);

	// Valid data in a whole-block buffer (read for modification): the
	// copies come from it, no device read.
	struct buf *bp;
	KT_ASSERT_EQ(bread(devvp, dblk[0], bsize, NOCRED, 0, &bp), 0);
	brelse(bp, 0);
	nwritten = 0;
	ffs_env_write_filter = record_write;
	int reads = ffs_env_reads;
	KT_ASSERT_EQ(bread(devvp, dblk[0], bsize, NOCRED, B_MODIFY, &bp), 0);
	KT_EXPECT_EQ(ffs_env_reads - reads, 0);
	brelse(bp, BC_INVAL);
	ffs_env_write_filter = nullptr;
	copies(dblk[0], c);
	for (int k = 0; k < K; k++) {
		KT_EXPECT(c[k] > 0 && c[k] != dblk[0]);
		KT_EXPECT_EQ(times_written(c[k]), 1);
	}

	// A plain write of the device (no valid data for the hook): one
	// read for all three snapshots, each copy written once.
	nwritten = 0;
	ffs_env_write_filter = record_write;
	reads = ffs_env_reads;
	bp = getblk(devvp, dblk[1], bsize, 0, 0);
	memset(bp->b_data, 'X', (size_t)bsize);
	KT_EXPECT_EQ(bwrite(bp), 0);
	KT_EXPECT_EQ(ffs_env_reads - reads, 1);
	ffs_env_write_filter = nullptr;
	copies(dblk[1], c);
	for (int k = 0; k < K; k++) {
		KT_EXPECT(c[k] > 0 && c[k] != dblk[1]);
		KT_EXPECT_EQ(times_written(c[k]), 1);
	}
	KT_EXPECT_EQ(times_written(dblk[1]), 1);

	// The same block again: every snapshot has it, nothing is copied.
	nwritten = 0;
	ffs_env_write_filter = record_write;
	reads = ffs_env_reads;
	bp = getblk(devvp, dblk[1], bsize, 0, 0);
	memset(bp->b_data, 'Y', (size_t)bsize);
	bp->b_flags &= ~B_COWDONE;
	KT_EXPECT_EQ(bwrite(bp), 0);
	ffs_env_write_filter = nullptr;
	KT_EXPECT_EQ(ffs_env_reads - reads, 0);
	KT_EXPECT_EQ(nwritten, 1);

	// Every snapshot still shows the file as it was.
	char ino[24];
	snprintf(ino, sizeof(ino), "%llu", (unsigned long long)cowino);
	for (const char *s : snaps) {
		read_image(mp, s);
		KT_ASSERT_EQ(tsk_img("icat", ino), 3L * bsize);
		bool same = true;
		for (int i = 0; i < 3 * bsize; i++)
			same &= out[i] == 'g';
		KT_EXPECT(same);
	}
	for (const char *s : snaps)
		KT_EXPECT_EQ(do_sys_unlink(s, UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

namespace {

// Writes counted from the snapshot on; from the crash_at-th on none
// reaches the disk.
int writes_seen, crash_at;

bool
crash_filter(int64_t, int)
{
	return writes_seen++ < crash_at;
}

} // namespace

KTEST(ffs_snapshot, a_crash_at_any_instant_after_the_snapshot_leaves_its_image_whole)
{
	ffs_env_boot();
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	int total = 0;
	static const int eighths[] = {-1, 1, 3, 6};
	for (int e : eighths) {
		memset(ffs_env_disk, 0, FFS_ENV_DISK);
		fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
		KT_ASSERT(fslen > 0);
		ffs_env_disklen = (uint64_t)fslen;
		if (img == nullptr)
			img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		struct vnode *old = enter_root(mp);
		memset(big, 'a', sizeof(big));
		KT_EXPECT_EQ(put("a", big, 60000), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
		const ino_t aino = ino_of(mp, "a");
		KT_ASSERT_EQ(snap(mp, "snap"), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);

		// Overwritten, grown over, removed: copies and claims.
		writes_seen = 0;
		crash_at = e < 0 ? INT32_MAX : total * e / 8;
		ffs_env_write_filter = crash_filter;
		memset(big, 'z', sizeof(big));
		KT_EXPECT_EQ(put("a", big, 60000), 0);
		KT_EXPECT_EQ(put("n1", big, 100000), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
		KT_EXPECT_EQ(do_sys_unlink("a", UIO_SYSSPACE), 0);
		KT_EXPECT_EQ(put("n2", big, 100000), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
		leave_root(old);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		ffs_env_write_filter = nullptr;
		if (e < 0) {
			total = writes_seen;
			KT_ASSERT(total > 16);
		}

		// After the crash the snapshot still shows the file as it was.
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		read_image(mp, "snap");
		char ino[24];
		snprintf(ino, sizeof(ino), "%llu", (unsigned long long)aino);
		KT_ASSERT_EQ(tsk_img("icat", ino), 60000);
		bool same = true;
		for (int i = 0; i < 60000; i++)
			same &= out[i] == 'a';
		KT_EXPECT(same);
		KT_ASSERT(tsk_img("fls", "-r -p") > 0);
		KT_EXPECT(strstr(out, "\tn1\n") == nullptr);
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	}
	kmem_free(img, (size_t)fslen);
	img = nullptr;
	kmem_free(out, OUTLEN);
}

namespace {

char snapcons[2048];
size_t nsnapcons;

void
snapcons_putc(int c)
{
	if (nsnapcons < sizeof(snapcons) - 1)
		snapcons[nsnapcons++] = (char)c;
	snapcons[nsnapcons] = '\0';
}

} // namespace

// A fragment of a block freed while two snapshots hold it: a newer
// snapshot that calls it a snapshot's block gives up its mark when no
// older one needed a copy; when an older one did, the maps disagree and
// the block stays allocated with a message.
KTEST(ffs_snapshot, freeing_a_snapshot_block_an_older_snapshot_shares_keeps_it)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	KT_ASSERT_EQ(snap(mp, "s1"), 0);
	KT_ASSERT_EQ(snap(mp, "s2"), 0);
	struct vnode *v1, *v2;
	KT_ASSERT_EQ(lookup(mp, "s1", &v1), 0);
	KT_ASSERT_EQ(lookup(mp, "s2", &v2), 0);
	VOP_UNLOCK(v1);
	VOP_UNLOCK(v2);
	struct inode *i1 = VTOI(v1), *i2 = VTOI(v2);
	// Block 1 of the device was copied into both when they were made.
	constexpr int L = 1;
	const int64_t e1 = ffs_dip_direct(i1, L), e2 = ffs_dip_direct(i2, L);
	KT_ASSERT(e1 > FFS_SNAPBLK && e2 > FFS_SNAPBLK);
	const int64_t bno = (int64_t)L << fs->fs_fragshift;

	struct {
		int64_t older;	// s1's entry before
		bool kept;	// the caller must not free the fragment
		int64_t newer;	// s2's entry after
		bool message;
	} cases[] = {
		{FFS_SNAPNOCOPY, false, FFS_SNAPNOCOPY, false},
		{0, true, FFS_SNAPBLK, true},
	};
	void (*oldputc)(int) = v_putc;
	for (const auto &c : cases) {
		ffs_dip_set_direct(i1, L, c.older);
		ffs_dip_set_direct(i2, L, FFS_SNAPBLK);
		nsnapcons = 0;
		snapcons[0] = '\0';
		v_putc = snapcons_putc;
		const int kept = ffs_snapblkfree(ump, bno, fs->fs_fragsize, 2);
		v_putc = oldputc;
		KT_EXPECT_EQ(kept != 0, c.kept);
		KT_EXPECT_EQ(ffs_dip_direct(i2, L), c.newer);
		KT_EXPECT_EQ(strstr(snapcons, "snapblkfree: inconsistent block type\n") != nullptr,
		    c.message);
	}
	// The older snapshot took its copy before the disagreement showed.
	const int64_t copy = ffs_dip_direct(i1, L);
	KT_EXPECT(copy > FFS_SNAPBLK && copy != e1);

	// Put the maps back: the stray copy is freed (both snapshots were
	// made before it existed, so neither claims it).
	ffs_dip_set_direct(i1, L, e1);
	ffs_dip_set_direct(i2, L, e2);
	if (copy > FFS_SNAPBLK && copy != e1) {
		KT_EXPECT_EQ(ffs_blkfree(ump, copy, fs->fs_bsize, i1->i_number), 0);
		ufs_add_blocks(i1, -(fs->fs_bsize / 512));
	}
	i1->i_flag |= IN_CHANGE | IN_UPDATE;
	i2->i_flag |= IN_CHANGE | IN_UPDATE;
	vrele(v1);
	vrele(v2);
	KT_EXPECT_EQ(do_sys_unlink("s1", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(do_sys_unlink("s2", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
}

namespace {

char mcons[4096];
size_t nmcons;

void
mcons_putc(int c)
{
	if (nmcons < sizeof(mcons) - 1)
		mcons[nmcons++] = (char)c;
	mcons[nmcons] = 0;
}

} // namespace

// The block list a mount reads back from the snapshot file: its count is
// taken from one entry up to what the file holds; any other count is a
// failed read, said on the console. The count is changed on the disk
// while nothing is mounted.
KTEST(ffs_snapshot, the_block_list_count_read_at_mount_is_bounded_by_the_file)
{
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(puts_("plain", "plain\n"), 0);
	KT_EXPECT_EQ(puts_("s1", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "plain", &vp), 0);
	char plainino[24];
	snprintf(plainino, sizeof(plainino), "%llu", (unsigned long long)VTOI(vp)->i_number);
	vput(vp);
	KT_ASSERT_EQ(lookup(mp, "s1", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	// Where word 0 of the list (its count) lies on the device.
	struct ffs_superblock *fs = ffs_ump_fs(VFSTOUFS(mp));
	const uint64_t at = (uint64_t)((fs->fs_size + fs->fs_frag - 1) / fs->fs_frag)
	    << fs->fs_bshift;
	daddr_t blk = -1;
	KT_ASSERT_EQ(VOP_BMAP(vp, (daddr_t)(at >> fs->fs_bshift), nullptr, &blk, nullptr), 0);
	KT_ASSERT(blk > 0);
	const uint64_t countat = (uint64_t)blk * DEV_BSIZE + (at & (uint64_t)(fs->fs_bsize - 1));
	const uint64_t size = VTOI(vp)->i_size;
	vput(vp);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int64_t count;
	memcpy(&count, ffs_env_disk + countat, 8);
	KT_ASSERT(count > 1);
	KT_EXPECT_EQ(size, at + (uint64_t)count * 8);
	static const struct {
		int64_t delta;		// from the count written, or an absolute value
		int64_t value;
		bool ok;
	} cases[] = {
		{1, 0, false},		// one past the file's end
		{0, 0x7fffffff, false},
		{0, 1 << 24, false},
		{0, -1, false},
		{-1, 0, true},		// one entry short still fits
		{0, 0, true},
	};
	int round = 0;
	for (const auto &c : cases) {
		const int64_t want = c.value != 0 ? c.value : count + c.delta;
		memcpy(ffs_env_disk + countat, &want, 8);
		void (*oldputc)(int) = v_putc;
		nmcons = 0;
		mcons[0] = 0;
		v_putc = mcons_putc;
		const int error = ffs_env_mount(true, &mp);
		v_putc = oldputc;
		KT_ASSERT_EQ(error, 0);
		const bool failed = strstr(mcons, "ffs_snapshot_mount: read_1 failed 5\n") != nullptr;
		if (failed == c.ok)
			printf("count %lld: %s", (long long)want, mcons);
		KT_EXPECT_EQ(failed, !c.ok);
		if (c.ok) {
			// In use: the image keeps the old contents.
			old = enter_root(mp);
			char text[32];
			snprintf(text, sizeof(text), "changed %d\n", round++);
			KT_EXPECT_EQ(puts_("plain", text), 0);
			KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
			read_image(mp, "s1");
			KT_ASSERT(tsk_img("fls", "-r -p") > 0);
			KT_EXPECT(strstr(out, "\tplain\n") != nullptr);
			KT_EXPECT_EQ(tsk_img("icat", plainino), 6);
			KT_EXPECT(memcmp(out, "plain\n", 6) == 0);
			leave_root(old);
		}
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	}
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	old = enter_root(mp);
	KT_EXPECT_EQ(do_sys_unlink("s1", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}

// Files open but unlinked at the instant, ending in fragments: one
// fragment, three, a block and a fragment, a whole block. The image shows
// each one's fragments free and its inode cleared, and its maps and counts
// agree (our checker).
KTEST(ffs_snapshot, open_unlinked_files_ending_in_fragments_show_their_fragments_free)
{
	static const size_t sizes[] = {900, 2500, 5000, 4096, 11 * 4096 + 1};
	ffs_env_boot();
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	memset(big, 'f', sizeof(big));
	int fds[5];
	uint32_t inos[5];
	for (int i = 0; i < 5; i++) {
		char name[16];
		snprintf(name, sizeof(name), "tail%d", i);
		KT_EXPECT_EQ(put(name, big, sizes[i]), 0);
		KT_ASSERT_EQ(fd_open(name, O_RDONLY, 0, &fds[i]), 0);
		struct vnode *vp;
		KT_ASSERT_EQ(lookup(mp, name, &vp), 0);
		inos[i] = (uint32_t)VTOI(vp)->i_number;
		vput(vp);
		KT_EXPECT_EQ(do_sys_unlink(name, UIO_SYSSPACE), 0);
	}
	KT_EXPECT_EQ(puts_("s", ""), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(lookup(mp, "s", &vp), 0);
	KT_ASSERT_EQ(ffs_snapshot(mp, vp, nullptr), 0);
	vput(vp);
	for (int i = 0; i < 5; i++)
		(void)uclose(fds[i]);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	read_image(mp, "s");
	for (int i = 0; i < 5; i++)
		expect_cleared_inode(inos[i]);
	KT_EXPECT_EQ(do_sys_unlink("s", UIO_SYSSPACE), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(out, OUTLEN);
}
