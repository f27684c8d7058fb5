// A create/extend/truncate/rename/rmdir/unlink/fsync workload through the
// file-system calls on a mounted FFS, then unmount: our checker finds the
// image consistent and The Sleuth Kit lists and reads what was written.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {

// Drives path-level system calls against a freshly built FFS image and judges the result from
// outside the kernel. The first test mounts each image, makes its root the working directory so
// that relative paths resolve inside it, runs the workload and unmounts; only then do the checker
// and the Sleuth Kit tools read the raw disk bytes. The second test watches the in-memory
// per-group directory counts while mounted. Tool output lands in one shared buffer, so each run
// overwrites the last.
char report[8192];
char *out;
constexpr size_t OUTLEN = 1 << 20;

// Multiplying by 13 repeats every 256 bytes, so the shift adds one per 512 bytes to tell sectors
// apart. With seed 1, byte 0 is 1 and byte 512 is 2, so a misplaced sector shows up in a
// comparison.
void
pattern(uint8_t *p, size_t n, int seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (uint8_t)(i * 13 + (size_t)seed + (i >> 9));
}

// Creates (or opens) path and writes len bytes of buf at off.
int
put(const char *path, off_t off, const uint8_t *buf, size_t len)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_RDWR, 0644, &fd);
	if (error)
		return error;
	// The file reference can go at once because the open descriptor keeps the vnode alive until
	// uclose.
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	fd_putfile((unsigned)fd);
	size_t resid;
	error = vn_rdwr(UIO_WRITE, vp, (void *)buf, (int)len, off, UIO_SYSSPACE, 0,
	    curlwp->l_cred, &resid, curlwp);
	// A short write without an error is turned into EIO, so 0 means that every byte was taken.
	if (error == 0 && resid != 0)
		error = EIO;
	(void)uclose(fd);
	return error;
}

// Opens path, and with the vnode locked sets its size or flushes it.
int
with_vnode(const char *path, off_t size, bool sync)
{
	int fd;
	int error = fd_open(path, O_RDWR, 0, &fd);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	fd_putfile((unsigned)fd);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// A negative size leaves the length alone.
	if (size >= 0) {
		struct vattr va;
		// Clears every attribute to "no value" first, so that the call changes the size only.
		vattr_null(&va);
		va.va_size = (uint64_t)size;
		error = VOP_SETATTR(vp, &va, curlwp->l_cred);
	}
	if (error == 0 && sync)
		error = VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0);
	VOP_UNLOCK(vp);
	(void)uclose(fd);
	return error;
}

int
rmdir(const char *path)
{
	struct sys_rmdir_args a = {ustr(path)};
	register_t rv[2];
	return sys_rmdir(curlwp, &a, rv);
}

// Returns 0 when the open fails.
ino_t
ino_of(const char *path)
{
	int fd;
	if (fd_open(path, O_RDONLY, 0, &fd) != 0)
		return 0;
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	ino_t ino = VTOI(vp)->i_number;
	fd_putfile((unsigned)fd);
	(void)uclose(fd);
	return ino;
}

struct vnode *
enter_root(struct mount *mp)
{
	struct vnode *root;
	KASSERT(VFS_ROOT(mp, &root) == 0);
	// VFS_ROOT hands the root back locked and referenced. Only the lock is dropped: the reference
	// now belongs to the working directory, and leave_root releases it.
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *old = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
	return old;
}

// Must run before the unmount, since the working directory's reference would keep the file system
// busy.
void
leave_root(struct vnode *old)
{
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *root = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = old;
	vrele(root);
}

// Returns the length of the tool's output, left in out, which must already be allocated.
long
tsk(const char *tool, const char *args)
{
	return ffs_host_tsk(ffs_env_disk, (size_t)ffs_env_disklen, tool, args, out, OUTLEN);
}

}	// namespace

KTEST(ffs_workload, namespace_and_data_changes_leave_a_consistent_image)
{
	static const char *const kinds[] = {"ufs1", "ufs2"};
	static uint8_t a[10000], b[70000];
	pattern(a, sizeof(a), 1);
	pattern(b, sizeof(b), 2);
	ffs_env_boot();
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	for (const char *kind : kinds) {
		long n = ffs_host_mkimage(kind, 3, true, ffs_env_disk, FFS_ENV_DISK);
		KT_ASSERT(n > 0);
		ffs_env_disklen = (uint64_t)n;
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		struct vnode *old = enter_root(mp);

		KT_EXPECT_EQ(do_sys_mkdir("work", 0755, UIO_SYSSPACE), 0);
		KT_EXPECT_EQ(do_sys_mkdir("work/sub", 0755, UIO_SYSSPACE), 0);
		KT_EXPECT_EQ(put("work/a", 0, a, sizeof(a)), 0);
		KT_EXPECT_EQ(put("work/b", 0, b, sizeof(b)), 0);
		// Extended past its fragments, then cut back into the first block.
		KT_EXPECT_EQ(put("work/a", sizeof(a), b, 5000), 0);
		KT_EXPECT_EQ(with_vnode("work/a", 6000, false), 0);
		// With 4096-byte blocks, 70000 bytes reach past the 12 direct blocks (49152), so this cut
		// has an indirect block to free as well.
		KT_EXPECT_EQ(with_vnode("work/b", 5000, true), 0);
		KT_EXPECT_EQ(do_sys_rename("work/a", "dir/a2", UIO_SYSSPACE, 0), 0);
		// Moving a directory to a new parent also changes its ".." entry and both parents' link
		// counts, which the checker can verify later.
		KT_EXPECT_EQ(do_sys_rename("work/sub", "dir/sub/moved", UIO_SYSSPACE, 0), 0);
		KT_EXPECT_EQ(rmdir("dir/sub/moved"), 0);
		KT_EXPECT_EQ(do_sys_unlink("hello.txt", UIO_SYSSPACE), 0);
		KT_EXPECT_EQ(do_sys_unlink("big.bin", UIO_SYSSPACE), 0);
		// work/b is still there, so the removal has to be refused.
		KT_EXPECT_EQ(rmdir("work"), ENOTEMPTY);

		leave_root(old);
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
		int r = ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report,
		    sizeof(report));
		if (r != 0)
			printf("%s", report);
		KT_EXPECT_EQ(r, 0);

		KT_ASSERT(tsk("fls", "-r -p -u") > 0);
		// The tab and newline anchor the whole path, so a longer path ending in the same name
		// cannot match.
		KT_EXPECT(strstr(out, "\twork/b\n") != nullptr);
		KT_EXPECT(strstr(out, "\tdir/a2\n") != nullptr);
		KT_EXPECT(strstr(out, "\twork/a\n") == nullptr);
		KT_EXPECT(strstr(out, "\thello.txt\n") == nullptr);
		KT_EXPECT(strstr(out, "\tbig.bin\n") == nullptr);
		KT_EXPECT(strstr(out, "moved") == nullptr);
		// Contents by inode number as fls names them.
		static const struct {
			const char *name;
			const uint8_t *data;
			long len;
		} files[] = {
			{"\twork/b\n", b, 5000},
			{"\tdir/a2\n", a, 6000},
		};
		static char listing[65536];
		// The icat runs below overwrite out, so the listing is searched in a copy.
		strlcpy(listing, out, sizeof(listing));
		// dir/a2 has to stay last, because the check after the loop reads what its icat left in
		// out.
		for (const auto &f : files) {
			const char *line = strstr(listing, f.name);
			KT_ASSERT(line != nullptr);
			const char *p = line;
			// Steps back from the tab to just after the preceding space: in "r/r 57:\twork/b" p
			// stops at the 5, and the digit loop ends at the colon with "57".
			while (p > listing && p[-1] != ' ')
				p--;
			char ino[16];
			size_t k = 0;
			while (p[k] >= '0' && p[k] <= '9' && k < sizeof(ino) - 1) {
				ino[k] = p[k];
				k++;
			}
			ino[k] = 0;
			KT_ASSERT_EQ(tsk("icat", ino), f.len);
			KT_EXPECT_EQ(memcmp(out, f.data, 5000), 0);
		}
		// dir/a2 is work/a's first 6000 bytes.
		KT_EXPECT_EQ(memcmp(out + 5000, a + 5000, 1000), 0);
	}
	kmem_free(out, OUTLEN);
}

KTEST(ffs_workload, directories_in_a_row_raise_the_groups_directory_run)
{
	ffs_env_boot();
	long n = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(n > 0);
	ffs_env_disklen = (uint64_t)n;
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *old = enter_root(mp);
	const uint8_t *cgdirs = VFSTOUFS(mp)->um_fsload->fl_cgdirs;
	uint8_t before[3];
	// cgdirs points at the live counts, so the starting values need a copy.
	memcpy(before, cgdirs, 3);
	// Each new directory counts in the run of the group it went to.
	char name[32];
	int placed[3] = {0, 0, 0};
	const int ipg = ffs_ump_fs(VFSTOUFS(mp))->fs_inospercg;
	for (int i = 0; i < 10; i++) {
		snprintf(name, sizeof(name), "dir/d%d", i);
		KT_ASSERT_EQ(do_sys_mkdir(name, 0755, UIO_SYSSPACE), 0);
		// Dividing the inode number by the inodes per group gives the group the directory landed
		// in.
		placed[ino_of(name) / ipg]++;
	}
	for (int g = 0; g < 3; g++)
		KT_EXPECT_EQ(cgdirs[g], before[g] + placed[g]);
	// A file lowers the run of its group by one.
	KT_EXPECT_EQ(put("dir/d0/f", 0, (const uint8_t *)"x", 1), 0);
	int g = (int)(ino_of("dir/d0/f") / ipg);
	// If the group began at 2 and took 4 new directories, it stood at 6 and must now read 5.
	KT_EXPECT_EQ(cgdirs[g], before[g] + placed[g] - 1);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	KT_EXPECT_EQ(ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report, sizeof(report)),
	    0);
}
