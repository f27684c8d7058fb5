// The UFS directory and namespace operations on FFS images made by the
// image writer: the tree as lookup and readdir list it against The Sleuth
// Kit's fls, and a namespace workload checked afterwards by fls and by
// our consistency checker (link counts equal to directory references).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_image.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {

// Checks the FFS directory code against an outside reader. One listing is parsed from fls output
// into theirs, the other is gathered in mine by walk, which reads the mounted tree through
// VOP_READDIR and VOP_LOOKUP, and compare matches them by path. The workload case instead runs
// path-based calls with the mount's root as current directory, unmounts, and then examines the
// image in ffs_env_disk from the host. The arrays and nmine are shared, so nmine must be zeroed
// before a top-level walk, and leave must follow enter before the unmount.
struct entry {
	char	type;
	uint64_t ino;
	char	path[256];
};

// Test trees must stay below this many names: parse_fls stops here, and walk neither records nor
// descends into what comes later.
constexpr int MAXENT = 256;
struct entry theirs[MAXENT], mine[MAXENT];
int nmine;
char listing[32768];

// `fls -r -p` lines: "r/r 5:<TAB>path" (deleted names marked with '*').
int
parse_fls(const char *text, struct entry *out, int max)
{
	int n = 0;
	for (const char *p = text; *p != 0 && n < max;) {
		const char *eol = strchr(p, '\n');
		if (eol == nullptr)
			eol = p + strlen(p);
		const char *tab = (const char *)memchr(p, '\t', (size_t)(eol - p));
		// In "r/r 5:" the slash is at index 1, the type at 2, the space at 3 and the first digit
		// at 4; a deleted name has its '*' at 4 and is dropped.
		if (tab != nullptr && p[1] == '/' && p[3] == ' ' && p[4] != '*') {
			struct entry *e = &out[n];
			e->type = p[2];
			e->ino = 0;
			for (const char *q = p + 4; *q >= '0' && *q <= '9'; q++)
				e->ino = e->ino * 10 + (uint64_t)(*q - '0');
			size_t len = MIN((size_t)(eol - tab - 1), sizeof(e->path) - 1);
			memcpy(e->path, tab + 1, len);
			e->path[len] = 0;
			// $Orphan is a directory The Sleuth Kit makes up, so readdir cannot return it. Leaving
			// n alone lets the next line overwrite the slot.
			if (strncmp(e->path, "$Orphan", 7) != 0)
				n++;
		}
		// A last line without a newline has eol on the terminating zero, where p must stay for the
		// loop to end.
		p = *eol != 0 ? eol + 1 : eol;
	}
	return n;
}

char
type_char(enum vtype t)
{
	switch (t) {
	case VREG: return 'r';
	case VDIR: return 'd';
	case VLNK: return 'l';
	case VCHR: return 'c';
	case VBLK: return 'b';
	case VFIFO: return 'p';
	case VSOCK: return 'h';
	default: return '?';
	}
}

// Calls VOP_LOOKUP without namei, so the flags, credential and length are filled in here. dvp must
// be locked; the vnode found comes back referenced and locked, and walk releases it with vput.
int
lookup_in(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = LOOKUP;
	cn.cn_flags = ISLASTCN | (strcmp(name, "..") == 0 ? ISDOTDOT : 0);
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	return VOP_LOOKUP(dvp, vpp, &cn);
}

// Every name under the locked directory, by readdir in small pieces (so
// offsets carry from call to call) and by lookup.
void
walk(struct vnode *dvp, const char *prefix)
{
	// Kernel stacks are small: the buffers of each level are allocated.
	constexpr size_t BUFLEN = 600;
	char *buf = (char *)kmem_alloc(BUFLEN, KM_SLEEP);
	char *names = (char *)kmem_alloc(BUFLEN, KM_SLEEP);
	char *sub = (char *)kmem_alloc(256, KM_SLEEP);
	off_t off = 0;
	int eof = 0;
	while (!eof) {
		struct iovec iov = {buf, BUFLEN};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = BUFLEN;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		int error = VOP_READDIR(dvp, &uio, curlwp->l_cred, &eof, nullptr, nullptr);
		KT_EXPECT_EQ(error, 0);
		const size_t got = BUFLEN - uio.uio_resid;
		// No bytes and no end of file would repeat the same call forever.
		if (error != 0 || (got == 0 && !eof))
			break;
		off = uio.uio_offset;
		memcpy(names, buf, got);
		for (size_t pos = 0; pos < got;) {
			const struct dirent *dp = (const struct dirent *)(names + pos);
			pos += dp->d_reclen;
			// A zero inode number marks an unused slot. Skipping "." and ".." keeps the recursion
			// from running in circles.
			if (dp->d_fileno == 0 || dp->d_type == DT_WHT || strcmp(dp->d_name, ".") == 0 ||
			    strcmp(dp->d_name, "..") == 0)
				continue;
			struct vnode *vp;
			KT_EXPECT_EQ(lookup_in(dvp, dp->d_name, &vp), 0);
			if (vp == nullptr)
				continue;
			KT_EXPECT_EQ(VTOI(vp)->i_number, dp->d_fileno);
			if (nmine == MAXENT) {
				vput(vp);
				continue;
			}
			struct entry *e = &mine[nmine++];
			e->type = type_char(vp->v_type);
			e->ino = dp->d_fileno;
			snprintf(e->path, sizeof(e->path), "%s%s", prefix, dp->d_name);
			// A directory format without type bytes gives DT_UNKNOWN, which is no mismatch.
			if (dp->d_type != DT_UNKNOWN)
				KT_EXPECT_EQ(dp->d_type, vtype2dt(vp->v_type));
			if (vp->v_type == VDIR) {
				snprintf(sub, 256, "%s/", e->path);
				// ".." leads back here (locked by the lookup).
				struct vnode *up = nullptr;
				// The ".." lookup returns dvp locked, so keeping its lock here would make the
				// thread wait for itself. The caller's reference keeps dvp alive meanwhile.
				VOP_UNLOCK(dvp);
				KT_EXPECT_EQ(lookup_in(vp, "..", &up), 0);
				KT_EXPECT_EQ(up, dvp);
				if (up != nullptr)
					vput(up);
				vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
				walk(vp, sub);
			}
			vput(vp);
		}
	}
	kmem_free(buf, BUFLEN);
	kmem_free(names, BUFLEN);
	kmem_free(sub, 256);
}

// Both listings name the same files with the same inodes and types.
void
compare(int ntheirs)
{
	// With equal counts and distinct paths, finding each fls path in mine also proves that readdir
	// gave no extra name, so no search in the other direction is needed.
	KT_EXPECT_EQ(nmine, ntheirs);
	for (int i = 0; i < ntheirs; i++) {
		const struct entry *t = &theirs[i];
		bool found = false;
		for (int j = 0; j < nmine; j++) {
			if (strcmp(mine[j].path, t->path) != 0)
				continue;
			found = true;
			KT_EXPECT_EQ(mine[j].ino, t->ino);
			KT_EXPECT_EQ(mine[j].type, t->type);
		}
		if (!found)
			ktest_fail_strings(__FILE__, __LINE__, "not listed by readdir:", t->path, "");
	}
}

struct vnode *oldcwd;

// The mount's root becomes the current directory of the test process.
void
enter(struct mount *mp)
{
	struct vnode *root;
	KASSERT(VFS_ROOT(mp, &root) == 0);
	// Only the lock is given up; the reference from VFS_ROOT passes to cwdi_cdir, and leave drops
	// it. oldcwd is a single slot, so enter calls must not nest.
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	oldcwd = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
}

void
leave(void)
{
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	vrele(cwdi->cwdi_cdir);
	cwdi->cwdi_cdir = oldcwd;
}

int
mkfile(const char *path)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_EXCL | O_RDWR, 0644, &fd);
	if (error == 0)
		uclose(fd);
	return error;
}

int
urmdir(const char *path)
{
	struct sys_rmdir_args a = {ustr(path)};
	register_t rv[2];
	return sys_rmdir(curlwp, &a, rv);
}

int
ulink(const char *from, const char *to)
{
	register_t rv[2];
	return do_sys_link(curlwp, (const char *)(uintptr_t)ustr(from),
	    (const char *)(uintptr_t)ustr(to), 0, rv);
}

const struct entry *
find(const struct entry *list, int n, const char *path)
{
	for (int i = 0; i < n; i++)
		if (strcmp(list[i].path, path) == 0)
			return &list[i];
	return nullptr;
}

} // namespace

KTEST(ufs_ffs, lookup_and_readdir_list_the_tree_as_fls_does)
{
	ffs_env_boot();
	static const char *const kinds[] = {"ufs1", "ufs1old", "ufs2"};
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		KT_ASSERT(ffs_host_fls(kind, listing, sizeof(listing)) > 0);
		const int n = parse_fls(listing, theirs, MAXENT);
		// Two empty listings would compare equal, so a floor on the count shows that fls output
		// was really parsed.
		KT_EXPECT_GT(n, 40);
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		nmine = 0;
		walk(root, "");
		vput(root);
		compare(n);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	}
}

KTEST(ffs_namespace, a_workload_leaves_what_fls_and_the_checker_expect)
{
	ffs_env_boot();
	static char report[8192];
	static const char *const kinds[] = {"ufs1", "ufs2"};
	for (const char *kind : kinds) {
		long len = ffs_host_mkimage(kind, 3, true, ffs_env_disk, FFS_ENV_DISK);
		KT_ASSERT(len > 0);
		ffs_env_disklen = (uint64_t)len;
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		enter(mp);
		KT_ASSERT_EQ(do_sys_mkdir("w", 0755, UIO_SYSSPACE), 0);
		KT_ASSERT_EQ(do_sys_mkdir("w/a", 0755, UIO_SYSSPACE), 0);
		KT_ASSERT_EQ(do_sys_mkdir("w/b", 0755, UIO_SYSSPACE), 0);
		KT_ASSERT_EQ(do_sys_mkdir("w/a/sub", 0755, UIO_SYSSPACE), 0);
		// Enough names to need more directory blocks than one.
		char name[64];
		// An entry takes 8 bytes of header, 33 of name and a terminator, rounded up to 44, so 60
		// names need 2640 bytes against the 512 of a directory block.
		for (int i = 0; i < 60; i++) {
			snprintf(name, sizeof(name), "w/a/a-rather-long-file-name-number-%02d", i);
			KT_ASSERT_EQ(mkfile(name), 0);
		}
		// Removing the even numbers leaves holes between live entries: 00 goes, 01 and 59 stay.
		for (int i = 0; i < 60; i += 2) {
			snprintf(name, sizeof(name), "w/a/a-rather-long-file-name-number-%02d", i);
			KT_ASSERT_EQ(do_sys_unlink(name, UIO_SYSSPACE), 0);
		}
		KT_ASSERT_EQ(ulink("w/a/a-rather-long-file-name-number-01", "w/b/linked"), 0);
		// Moving a directory to another parent must also redirect its ".." and shift one link from
		// w/a to w/b, which the checker's link counts cover.
		KT_ASSERT_EQ(do_sys_rename("w/a/sub", "w/b/moved", UIO_SYSSPACE, 0), 0);
		KT_ASSERT_EQ(do_sys_rename("w/a/a-rather-long-file-name-number-03", "w/b/renamed",
		    UIO_SYSSPACE, 0), 0);
		KT_ASSERT_EQ(do_sys_symlink("short", "w/b/sl", UIO_SYSSPACE), 0);
		char target[200];
		// 199 characters are too long to be kept inside the inode, unlike "short", so this target
		// needs a data block.
		memset(target, 't', sizeof(target) - 1);
		target[sizeof(target) - 1] = '\0';
		KT_ASSERT_EQ(do_sys_symlink(target, "w/b/ll", UIO_SYSSPACE), 0);
		KT_ASSERT_EQ(do_sys_mkdir("w/gone", 0755, UIO_SYSSPACE), 0);
		KT_ASSERT_EQ(urmdir("w/gone"), 0);
		KT_EXPECT_EQ(urmdir("w/b"), ENOTEMPTY);
		// Moving w below its own descendant would detach it from the root as a loop, so it must be
		// refused.
		KT_EXPECT_EQ(do_sys_rename("w", "w/b/moved/w", UIO_SYSSPACE, 0), EINVAL);
		leave();
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);

		// The image is complete only after the unmount has written everything back.
		int r = ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report, sizeof(report));
		if (r != 0)
			printf("%s", report);
		KT_EXPECT_EQ(r, 0);
		KT_ASSERT(ffs_host_tsk(ffs_env_disk, (size_t)ffs_env_disklen, "fls", "-r -p", listing,
		    sizeof(listing)) > 0);
		const int n = parse_fls(listing, theirs, MAXENT);
		static const char *const present[] = {"w/a", "w/b", "w/b/moved", "w/b/linked",
		    "w/b/renamed", "w/b/sl", "w/b/ll", "w/a/a-rather-long-file-name-number-59"};
		for (const char *p : present)
			if (find(theirs, n, p) == nullptr)
				ktest_fail_strings(__FILE__, __LINE__, "fls misses", kind, p);
		static const char *const absent[] = {"w/a/sub", "w/gone",
		    "w/a/a-rather-long-file-name-number-00", "w/a/a-rather-long-file-name-number-03"};
		for (const char *p : absent)
			if (find(theirs, n, p) != nullptr)
				ktest_fail_strings(__FILE__, __LINE__, "fls still lists", kind, p);
		const struct entry *l = find(theirs, n, "w/b/linked");
		const struct entry *o = find(theirs, n, "w/a/a-rather-long-file-name-number-01");
		KT_EXPECT(l != nullptr && o != nullptr && l->ino == o->ino);
		// The long link's target as icat reads it.
		const struct entry *ll = find(theirs, n, "w/b/ll");
		KT_ASSERT(ll != nullptr);
		char arg[32];
		snprintf(arg, sizeof(arg), "%llu", (unsigned long long)ll->ino);
		static char data[4096];
		KT_EXPECT_EQ(ffs_host_tsk(ffs_env_disk, (size_t)ffs_env_disklen, "icat", arg, data,
		    sizeof(data)), (long)strlen(target));
		KT_EXPECT_EQ(memcmp(data, target, strlen(target)), 0);
	}
}

// A damaged directory on a writable FFS mount: the scan fails with EIO and
// the file system turns read-only instead of the system stopping.
KTEST(ufs_ffs, a_damaged_directory_makes_the_mount_read_only)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs2"));
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	// The fragment number of the root directory's first block; times the fragment size it is a
	// byte offset into the disk image.
	const int64_t frag = ffs_dip_direct(VTOI(root), 0);
	const int64_t fsize = ((const struct ffs_superblock *)VFSTOUFS(mp)->um_fs)->fs_fragsize;
	// ".." of the root gets a record length that is no multiple of 4.
	uint8_t *dotdot = ffs_env_disk + frag * fsize + 12;
	// The "." entry fills 12 bytes, so ".." starts at offset 12, and in the root it names the root
	// inode. Checking this first proves that the bytes changed below belong to the right entry.
	KT_ASSERT_EQ(*(uint32_t *)dotdot, (uint32_t)UFS_ROOT_INUMBER);
	// Bytes 4 and 5 hold the record length, low byte first, so it becomes 13. This has to precede
	// the first lookup, which must read the damaged block.
	dotdot[4] = 13;
	dotdot[5] = 0;
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(lookup_in(root, "hello.txt", &vp), EIO);
	KT_EXPECT(mp->mnt_flag & MNT_RDONLY);
	// The damaged block keeps failing, reading it writes nothing, and
	// writing access is refused from now on.
	const int writes = ffs_env_writes;
	KT_EXPECT_EQ(lookup_in(root, "hello.txt", &vp), EIO);
	KT_EXPECT_EQ(ffs_env_writes, writes);
	KT_EXPECT_EQ(VOP_ACCESS(root, VWRITE, curlwp->l_cred), EROFS);
	vput(root);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}
