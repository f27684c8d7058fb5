// FAT volumes mkfs.fat made, mounted on a memory disk: files and
// directories mtools laid out read back by name, size and bytes; names,
// directories, data, sizes and attributes the kernel makes listed and read
// by mtools afterwards, and accepted by fsck.fat -n.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/msdosfs/msdosfsmount.h"
#include "fs/msdosfs/direntry.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/msdosfs_fh.h"
#include "sys/fstrans.h"
#include "sys/dkio.h"
#include "sys/disklabel.h"
#include "tests/support/tsup_fs.h"
#include "tests/miscfs/genfs/genfs_env.h"
#include "tests/fs/msdosfs/fat_img.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/specfs/specdev.h"
#include "sys/stat.h"
#include "sys/timetc.h"
#include "sys/syscallargs.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

extern struct vfsops msdosfs_vfsops;

namespace {

char out[16384];

// The file flag that says a file has been archived (its archive bit clear).
constexpr u_long ARCHIVED = 0x10000;

int
mkimage(const char *opts)
{
	fat_img_req mk = {opts, genfs_env_disk, GENFS_ENV_DISK, nullptr, 0};
	const int error = (int)hw_test_hook("fat_mkimage", (int64_t)(uintptr_t)&mk);
	// A FAT32 volume this small gets its sector count in the 16-bit
	// field, where FAT32 keeps none: moved to the 32-bit one, in the boot
	// sector and its copy.
	uint8_t *bs = genfs_env_disk;
	if (error == 0 && bs[17] == 0 && bs[18] == 0 && (bs[19] != 0 || bs[20] != 0)) {
		const u_int backup = bs[50] | (u_int)bs[51] << 8;
		const u_int bps = bs[11] | (u_int)bs[12] << 8;
		uint8_t *const copies[] = {bs, bs + (size_t)backup * bps};
		for (uint8_t *b : copies) {
			const uint32_t total = b[19] | (uint32_t)b[20] << 8;
			b[19] = b[20] = 0;
			for (int i = 0; i < 4; i++)
				b[32 + i] = (uint8_t)(total >> (8 * i));
		}
	}
	return error;
}

// The host command's status; its output in out.
int
host(const char *cmd)
{
	fat_img_req r = {cmd, genfs_env_disk, GENFS_ENV_DISK, out, sizeof out};
	return (int)hw_test_hook("fat_shell", (int64_t)(uintptr_t)&r);
}

int
fsck()
{
	fat_img_req r = {"", genfs_env_disk, GENFS_ENV_DISK, out, sizeof out};
	return (int)hw_test_hook("fat_fsck", (int64_t)(uintptr_t)&r);
}

int
mountfs(struct vnode *dev, struct mount *mp, void *arg)
{
	return msdosfs_mountfs(dev, mp, (const struct msdosfs_mount_args *)arg);
}

int
mountv(struct mount **mpp, int mntflag = 0, uint32_t flags = FATMNT_LONGNAMES)
{
	struct msdosfs_mount_args args;
	memset(&args, 0, sizeof args);
	args.fa_mask = 0755;
	args.fa_dirmask = 0755;
	args.fa_version = MSDOSFSMNT_VERSION;
	args.fa_flags = flags;
	const int error = tsup_mount_dev(&msdosfs_vfsops, genfs_env_devvp(),
	    (mntflag & MNT_RDONLY) != 0 ? FREAD : FREAD | FWRITE, mntflag, mountfs, &args, mpp);
	// The masks as the mount request leaves them.
	if (error == 0) {
		VFSTOMSDOS(*mpp)->pm_mask = 0755;
		VFSTOMSDOS(*mpp)->pm_dirmask = 0751;
	}
	return error;
}

int
unmountv(struct mount *mp)
{
	return tsup_unmount_dev(mp, genfs_env_devvp(), msdosfs_vfsops.vfs_unmount);
}

void
cn_for(struct componentname *cn, enum nameiop op, const char *name)
{
	memset(cn, 0, sizeof(*cn));
	cn->cn_nameiop = op;
	cn->cn_flags = ISLASTCN | LOCKPARENT | LOCKLEAF;
	cn->cn_cred = curlwp->l_cred;
	cn->cn_nameptr = name;
	cn->cn_namelen = strlen(name);
}

// A new file or directory in dvp (locked, stays locked), returned locked.
int
make(struct vnode *dvp, const char *name, bool dir, struct vnode **vpp, int mode = 0644)
{
	struct componentname cn;
	cn_for(&cn, CREATE, name);
	struct vnode *vp;
	int error = VOP_LOOKUP(dvp, &vp, &cn);
	if (error == 0) {
		if (vp == dvp)
			vrele(vp);
		else
			vput(vp);
		return EEXIST;
	}
	if (error != EJUSTRETURN)
		return error;
	struct vattr va;
	vattr_null(&va);
	va.va_type = dir ? VDIR : VREG;
	va.va_mode = (mode_t)mode;
	vref(dvp);
	error = dir ? VOP_MKDIR(dvp, vpp, &cn, &va) : VOP_CREATE(dvp, vpp, &cn, &va);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
make_put(struct vnode *dvp, const char *name, bool dir = false)
{
	struct vnode *vp;
	const int error = make(dvp, name, dir, &vp);
	if (error == 0)
		vput(vp);
	return error;
}

int
rm(struct vnode *dvp, const char *name, bool dir)
{
	struct componentname cn;
	cn_for(&cn, DELETE, name);
	struct vnode *vp;
	int error = VOP_LOOKUP(dvp, &vp, &cn);
	if (error != 0)
		return error;
	vref(dvp);
	error = dir ? VOP_RMDIR(dvp, vp, &cn) : VOP_REMOVE(dvp, vp, &cn);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

// from in fdvp to to in tdvp; both directories locked before and after.
int
mv(struct vnode *fdvp, const char *from, struct vnode *tdvp, const char *to)
{
	struct componentname fcn, tcn;
	struct vnode *fvp, *tvp;
	cn_for(&fcn, DELETE, from);
	int error = VOP_LOOKUP(fdvp, &fvp, &fcn);
	if (error != 0)
		return error;
	struct mount *mp = fdvp->v_mount;
	mp->mnt_op->vfs_renamelock_enter(mp);
	VOP_UNLOCK(fvp);
	vref(fdvp);
	vref(tdvp);
	if (fdvp != tdvp)
		VOP_UNLOCK(fdvp);
	cn_for(&tcn, RENAME, to);
	error = VOP_LOOKUP(tdvp, &tvp, &tcn);
	if (error == EJUSTRETURN) {
		tvp = nullptr;
		error = 0;
	}
	if (error == 0 && (fvp == tdvp || fvp == tvp))
		error = EINVAL;
	if (error != 0) {
		if (tvp != nullptr)
			vput(tvp);
		vrele(tdvp);
		vrele(fdvp);
		vrele(fvp);
	} else
		error = VOP_RENAME(fdvp, fvp, &fcn, tdvp, tvp, &tcn);
	mp->mnt_op->vfs_renamelock_exit(mp);
	if (VOP_ISLOCKED(fdvp) != LK_EXCLUSIVE)
		vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
	if (fdvp != tdvp && VOP_ISLOCKED(tdvp) != LK_EXCLUSIVE)
		vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
rdwr(struct vnode *vp, bool write, void *buf, size_t len, off_t off)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = write ? UIO_WRITE : UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = write ? VOP_WRITE(vp, &uio, 0, curlwp->l_cred) :
	    VOP_READ(vp, &uio, 0, curlwp->l_cred);
	return error != 0 ? -error : (int)(len - uio.uio_resid);
}

// What seq 1 n prints, as the host and the kernel both make it.
size_t
seq(char *buf, size_t len, int n)
{
	size_t used = 0;
	for (int i = 1; i <= n; i++)
		used += (size_t)snprintf(buf + used, len - used, "%d\n", i);
	return used;
}

char want[65536], got[65536];

// The names in one directory as readdir gives them, newline-separated
// and sorted, "." and ".." left out; each read len bytes at most.
void
names(struct vnode *dvp, char *list, size_t listlen, size_t len = 4096)
{
	static char buf[8192];
	static char one[256][256];
	int n = 0, eof = 0;
	off_t off = 0;
	while (!eof) {
		size_t got_ = 0;
		KT_ASSERT_EQ(tsup_readdir(dvp, buf, len, &off, &got_, &eof), 0);
		if (got_ == 0)
			break;
		for (size_t p = 0; p < got_;) {
			struct dirent *d = (struct dirent *)(buf + p);
			if (d->d_reclen == 0)
				break;
			if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0 && n < 256)
				strlcpy(one[n++], d->d_name, sizeof one[0]);
			p += d->d_reclen;
		}
	}
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && strcmp(one[j - 1], one[j]) > 0; j--) {
			char t[256];
			strlcpy(t, one[j], sizeof t);
			strlcpy(one[j], one[j - 1], sizeof t);
			strlcpy(one[j - 1], t, sizeof t);
		}
	list[0] = 0;
	for (int i = 0; i < n; i++) {
		strlcat(list, one[i], listlen);
		strlcat(list, "\n", listlen);
	}
}

unsigned long
number(const char *p, char **, int)
{
	unsigned long v = 0;
	while (*p == ' ')
		p++;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (unsigned long)(*p++ - '0');
	return v;
}

struct vattr
attrs(struct vnode *vp)
{
	struct vattr va;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	return va;
}

} // namespace

// Files of many sizes and names, in directories three deep, laid out by
// mtools: each found by its path with its size and bytes, each directory
// listing exactly its names (read whole and a record at a time).
KTEST(msdosfs_vnops, what_mtools_wrote_reads_back_by_path_size_and_bytes)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	static const struct {
		const char *path;	// on the volume
		int n;			// seq 1 n is its data
	} files[] = {
		{"SHORT.TXT", 3},
		{"empty", 0},
		{"A long name, with spaces.txt", 1500},
		{"lower.txt", 1},
		{"dir/ONE", 400},
		{"dir/sub/deep file.data", 3000},
		{"dir/sub/X", 2},
	};
	static const struct {
		const char *opts;
		const char *dirs[3];
		const char *listing[3];
	} vols[] = {
		{"-F 12 -s 4", {"", "dir", "dir/sub"},
		 {"A long name, with spaces.txt\nDIR\nEMPTY\nLOWER.TXT\nSHORT.TXT\n", "ONE\nSUB\n",
		  "X\ndeep file.data\n"}},
		{"-F 16 -s 1", {"", "dir", "dir/sub"},
		 {"A long name, with spaces.txt\nDIR\nEMPTY\nLOWER.TXT\nSHORT.TXT\n", "ONE\nSUB\n",
		  "X\ndeep file.data\n"}},
		// A volume label in the root is no name of it.
		{"-F 16 -s 1 -n VOLNAME", {"", "dir", "dir/sub"},
		 {"A long name, with spaces.txt\nDIR\nEMPTY\nLOWER.TXT\nSHORT.TXT\n", "ONE\nSUB\n",
		  "X\ndeep file.data\n"}},
	};
	for (const auto &v : vols) {
		printf("volume %s\n", v.opts);
		KT_ASSERT_EQ(mkimage(v.opts), 0);
		char cmd[4096];
		snprintf(cmd, sizeof cmd, "mmd -i $IMG ::/dir ::/dir/sub");
		for (const auto &f : files) {
			size_t l = strlen(cmd);
			snprintf(cmd + l, sizeof cmd - l, " && seq 1 %d > $D/f && mcopy -i $IMG $D/f \"::/%s\"",
			    f.n, f.path);
		}
		KT_ASSERT_EQ(host(cmd), 0);
		struct mount *mp;
		KT_ASSERT_EQ(mountv(&mp, MNT_RDONLY), 0);
		for (const auto &f : files) {
			printf("  %s\n", f.path);
			struct vnode *vp;
			KT_ASSERT_EQ(tsup_namei(mp, f.path, &vp), 0);
			const size_t n = f.n == 0 ? 0 : seq(want, sizeof want, f.n);
			struct vattr va = attrs(vp);
			KT_EXPECT_EQ(va.va_type, VREG);
			KT_EXPECT_EQ((uint64_t)va.va_size, (uint64_t)n);
			KT_EXPECT_EQ(va.va_nlink, 1u);
			// Files take the mount's mask.
			KT_EXPECT_EQ(va.va_mode & 0777, 0755u);
			KT_EXPECT_EQ(tsup_readall(vp, got, sizeof got), (long)n);
			KT_EXPECT(memcmp(got, want, n) == 0);
			// Reads from inside the file, across cluster ends.
			const size_t offs[] = {1, 511, 2047, 2049, n / 2};
			for (size_t off : offs) {
				if (off >= n)
					continue;
				KT_EXPECT_EQ(rdwr(vp, false, got, 700, (off_t)off),
				    (int)(n - off < 700 ? n - off : 700));
				KT_EXPECT(memcmp(got, want + off, n - off < 700 ? n - off : 700) == 0);
			}
			KT_EXPECT_EQ(rdwr(vp, false, got, 10, (off_t)n), 0);
			vput(vp);
		}
		for (int i = 0; i < 3; i++) {
			struct vnode *dvp;
			KT_ASSERT_EQ(tsup_namei(mp, v.dirs[i], &dvp), 0);
			KT_EXPECT_EQ(dvp->v_type, VDIR);
			static char list[8192];
			static const size_t lens[] = {4096, 300};
			for (size_t len : lens) {
				names(dvp, list, sizeof list, len);
				KT_EXPECT_STREQ(list, v.listing[i]);
			}
			// ".." leads back to the parent.
			struct vnode *up;
			if (i != 0) {
				KT_ASSERT_EQ(tsup_lookup(dvp, "..", &up), 0);
				VOP_UNLOCK(up);
				VOP_UNLOCK(dvp);
				struct vnode *parent;
				KT_ASSERT_EQ(tsup_namei(mp, v.dirs[i - 1], &parent), 0);
				KT_EXPECT(up == parent);
				vput(parent);
				vrele(up);
				vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
			}
			// A missing name, and a file's name used as a directory.
			KT_EXPECT_EQ(tsup_lookup(dvp, "nothing here", &up), ENOENT);
			KT_EXPECT_EQ(tsup_lookup(dvp, "VOLNAME", &up), ENOENT);
			// "." is the directory itself.
			KT_ASSERT_EQ(tsup_lookup(dvp, ".", &up), 0);
			KT_EXPECT(up == dvp);
			vrele(up);
			vput(dvp);
		}
		struct vnode *vp;
		// Case does not matter to the lookup.
		KT_ASSERT_EQ(tsup_namei(mp, "Dir/SUB/x", &vp), 0);
		KT_EXPECT_EQ((uint64_t)attrs(vp).va_size, 4u);
		vput(vp);
		KT_EXPECT_EQ(unmountv(mp), 0);
	}
}

// What the kernel makes, as mtools lists and reads it: short, lower-case
// and long names, a directory in a directory, data across many clusters,
// sizes cut and grown, names moved and removed; fsck.fat -n accepts it.
KTEST(msdosfs_vnops, what_the_kernel_writes_mtools_lists_and_reads)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	static const char *const volopts[] = {"-F 12 -s 4", "-F 16 -s 1", "-F 32 -s 1"};
	for (const char *opts : volopts) {
		printf("volume %s\n", opts);
		KT_ASSERT_EQ(mkimage(opts), 0);
		struct mount *mp;
		KT_ASSERT_EQ(mountv(&mp), 0);
		struct vnode *root, *vp, *dir, *sub;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(make_put(root, "UPPER.TXT"), 0);
		KT_EXPECT_EQ(make_put(root, "lower.txt"), 0);
		KT_EXPECT_EQ(make_put(root, "Mixed Case Long Name.text"), 0);
		KT_EXPECT_EQ(make_put(root, "upper.txt"), EEXIST);
		KT_EXPECT_EQ(make(root, "Directory", true, &dir), 0);
		KT_EXPECT_EQ(attrs(dir).va_type, VDIR);
		KT_EXPECT_EQ(make(dir, "sub", true, &sub), 0);
		KT_EXPECT_EQ(make(sub, "data.bin", false, &vp), 0);
		// 20000 bytes written in pieces that end inside clusters.
		const size_t n = seq(want, sizeof want, 4000);
		for (size_t off = 0; off < n; off += 1000) {
			const size_t len = n - off < 1000 ? n - off : 1000;
			KT_EXPECT_EQ(rdwr(vp, true, want + off, len, (off_t)off), (int)len);
		}
		KT_EXPECT_EQ((uint64_t)attrs(vp).va_size, (uint64_t)n);
		vput(vp);
		KT_EXPECT_EQ(make(sub, "cut", false, &vp), 0);
		KT_EXPECT_EQ(rdwr(vp, true, want, 5000, 0), 5000);
		struct vattr va;
		vattr_null(&va);
		va.va_size = 100;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ((uint64_t)attrs(vp).va_size, 100u);
		// Grown again: the new bytes read as zeros.
		vattr_null(&va);
		va.va_size = 3000;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(tsup_readall(vp, got, sizeof got), 3000);
		KT_EXPECT(memcmp(got, want, 100) == 0);
		bool zeros = true;
		for (int i = 100; i < 3000; i++)
			zeros = zeros && got[i] == 0;
		KT_EXPECT(zeros);
		vput(vp);
		// Moved: within a directory, to another one, over an existing file.
		KT_EXPECT_EQ(make_put(sub, "gone"), 0);
		KT_EXPECT_EQ(make_put(root, "victim"), 0);
		KT_EXPECT_EQ(mv(sub, "gone", sub, "renamed in place"), 0);
		KT_EXPECT_EQ(mv(root, "lower.txt", sub, "moved.txt"), 0);
		KT_EXPECT_EQ(mv(sub, "renamed in place", root, "victim"), 0);
		KT_EXPECT_EQ(mv(root, "not there", root, "x"), ENOENT);
		// A directory moved under another: its ".." follows.
		KT_EXPECT_EQ(make_put(root, "Moving Dir", true), 0);
		KT_EXPECT_EQ(mv(root, "Moving Dir", dir, "Moved Dir"), 0);
		// Removed: a file, a directory not empty, an empty one, a file
		// as a directory.
		KT_EXPECT_EQ(make_put(dir, "empty dir", true), 0);
		KT_EXPECT_EQ(make_put(root, "REMOVED"), 0);
		KT_EXPECT_EQ(rm(root, "REMOVED", false), 0);
		KT_EXPECT_EQ(rm(dir, "empty dir", true), 0);
		VOP_UNLOCK(dir);
		KT_EXPECT_EQ(rm(root, "Directory", true), ENOTEMPTY);
		KT_EXPECT_EQ(rm(root, "Directory", false), EPERM);
		vn_lock(dir, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(rm(root, "REMOVED", false), ENOENT);
		static char list[8192];
		names(root, list, sizeof list);
		KT_EXPECT_STREQ(list, "Directory\nMixed Case Long Name.text\nUPPER.TXT\nvictim\n");
		names(sub, list, sizeof list, 200);
		KT_EXPECT_STREQ(list, "cut\ndata.bin\nmoved.txt\n");
		vput(sub);
		VOP_UNLOCK(dir);
		VOP_UNLOCK(root);
		struct vnode *up;
		KT_ASSERT_EQ(tsup_namei(mp, "Directory/Moved Dir/..", &up), 0);
		KT_EXPECT(up == dir);
		vput(up);
		vrele(dir);
		vrele(root);
		KT_EXPECT_EQ(unmountv(mp), 0);

		KT_EXPECT_EQ(fsck(), 0);
		if (strstr(opts, "-F 32") != nullptr) {
			// mtools takes a FAT32 volume this small for FAT16: fsck.fat
			// lists the paths it checks instead.
			KT_EXPECT_EQ(host("fsck.fat -n -l $IMG 2>/dev/null | grep ^Checking"), 0);
			KT_EXPECT_STREQ(out,
			    "Checking file /\n"
			    "Checking file /UPPER.TXT\n"
			    "Checking file /Mixed Case Long Name.text (MIXEDC~1.TEX)\n"
			    "Checking file /Directory (DIRECT~1)\n"
			    "Checking file /victim (VICTIM)\n"
			    "Checking file /Directory/sub (SUB)\n"
			    "Checking file /Directory/Moved Dir (MOVEDD~1)\n"
			    "Checking file /Directory/sub/data.bin (DATA.BIN)\n"
			    "Checking file /Directory/sub/cut (CUT)\n"
			    "Checking file /Directory/sub/moved.txt (MOVED.TXT)\n");
			// The bytes, read back by a fresh mount.
			KT_ASSERT_EQ(mountv(&mp, MNT_RDONLY), 0);
			KT_ASSERT_EQ(tsup_namei(mp, "Directory/sub/data.bin", &vp), 0);
			KT_EXPECT_EQ(tsup_readall(vp, got, sizeof got), (long)n);
			KT_EXPECT(memcmp(got, want, n) == 0);
			vput(vp);
			KT_EXPECT_EQ(unmountv(mp), 0);
			continue;
		}
		KT_EXPECT_EQ(host("mdir -/ -b -i $IMG ::"), 0);
		KT_EXPECT_STREQ(out,
		    "::/UPPER.TXT\n"
		    "::/Mixed Case Long Name.text\n"
		    "::/Directory/\n"
		    "::/victim\n"
		    "::/Directory/sub/\n"
		    "::/Directory/Moved Dir/\n"
		    "::/Directory/sub/data.bin\n"
		    "::/Directory/sub/cut\n"
		    "::/Directory/sub/moved.txt\n");
		KT_EXPECT_EQ(host("mtype -i $IMG ::/Directory/sub/data.bin"), 0);
		KT_EXPECT_EQ(strlen(out), n < sizeof out ? n : sizeof out - 1);
		KT_EXPECT(memcmp(out, want, strlen(out)) == 0);
		// The short names the kernel chose, and the entries' sizes.
		KT_EXPECT_EQ(host("mdir -i $IMG ::/Directory/sub | grep -v ^Directory | "
		    "awk \"NF>=3 && \\$1 != \\\".\\\" && \\$1 != \\\"..\\\" {print \\$1, \\$2, \\$3}\""), 0);
		KT_EXPECT(strstr(out, "\nDATA BIN 18893\nCUT 3000 ") != nullptr);
		KT_EXPECT(strstr(out, "\nMOVED TXT 0\n") != nullptr);
	}
}

// The fixed root of FAT12 and FAT16 holds as many entries as the boot
// sector says: its last one taken, one more refused with ENOSPC, also for
// a directory; a freed entry taken again.
KTEST(msdosfs_vnops, the_fixed_root_fills_to_its_last_entry)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	static const char *const volopts[] = {"-F 12 -r 16", "-F 16 -s 1 -r 32"};
	for (const char *opts : volopts) {
		const int entries = strstr(opts, "-r 16") != nullptr ? 16 : 32;
		printf("volume %s\n", opts);
		KT_ASSERT_EQ(mkimage(opts), 0);
		struct mount *mp;
		KT_ASSERT_EQ(mountv(&mp), 0);
		struct statvfs sb;
		KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
		KT_EXPECT_EQ((uint64_t)sb.f_files, (uint64_t)entries);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		char name[16];
		for (int i = 0; i < entries; i++) {
			snprintf(name, sizeof name, "F%d", i);
			KT_EXPECT_EQ(make_put(root, name), 0);
		}
		KT_EXPECT_EQ(make_put(root, "ONEMORE"), ENOSPC);
		KT_EXPECT_EQ(make_put(root, "DIRMORE", true), ENOSPC);
		KT_EXPECT_EQ(rm(root, "F3", false), 0);
		KT_EXPECT_EQ(make_put(root, "AGAIN"), 0);
		KT_EXPECT_EQ(make_put(root, "ONEMORE"), ENOSPC);
		vput(root);
		KT_EXPECT_EQ(unmountv(mp), 0);
		KT_EXPECT_EQ(fsck(), 0);
		KT_EXPECT_EQ(host("mdir -/ -b -i $IMG :: | wc -l"), 0);
		KT_EXPECT_EQ(number(out, nullptr, 10), (unsigned long)entries);
	}
}

// The volume's counts as statvfs gives them against fsck.fat's, before
// and after a file takes clusters; a read-only mount refuses changes.
KTEST(msdosfs_vfsops, statvfs_counts_clusters_and_read_only_refuses_changes)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	static const struct {
		const char *opts;
		uint32_t cluster;
	} vols[] = {{"-F 12 -s 4", 2048}, {"-F 16 -s 1", 512}, {"-F 12 -s 8", 4096}, {"-F 32 -s 1", 512}};
	for (const auto &v : vols) {
		printf("volume %s\n", v.opts);
		KT_ASSERT_EQ(mkimage(v.opts), 0);
		KT_ASSERT_EQ(fsck(), 0);
		const char *p = strstr(out, " files, ");
		KT_ASSERT(p != nullptr);
		unsigned long used = number(p + 8, nullptr, 10);
		unsigned long total = number(strchr(p + 8, '/') + 1, nullptr, 10);
		struct mount *mp;
		KT_ASSERT_EQ(mountv(&mp), 0);
		struct statvfs sb;
		KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
		KT_EXPECT_EQ(sb.f_bsize, (unsigned long)v.cluster);
		KT_EXPECT_EQ(sb.f_frsize, (unsigned long)v.cluster);
		KT_EXPECT_EQ(sb.f_iosize, (unsigned long)v.cluster);
		KT_EXPECT_EQ((uint64_t)sb.f_blocks, (uint64_t)total);
		KT_EXPECT_EQ((uint64_t)sb.f_bfree, (uint64_t)(total - used));
		KT_EXPECT_EQ((uint64_t)sb.f_bavail, (uint64_t)(total - used));
		KT_EXPECT_EQ(mp->mnt_stat.f_namemax, 255ul);
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(make(root, "five clusters", false, &vp), 0);
		KT_EXPECT_EQ(rdwr(vp, true, want, 4 * v.cluster + 1, 0), (int)(4 * v.cluster + 1));
		vput(vp);
		KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
		KT_EXPECT_EQ((uint64_t)sb.f_bfree, (uint64_t)(total - used - 5));
		vput(root);
		KT_EXPECT_EQ(unmountv(mp), 0);
		KT_EXPECT_EQ(fsck(), 0);

		KT_ASSERT_EQ(mountv(&mp, MNT_RDONLY), 0);
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(make_put(root, "new"), EROFS);
		KT_EXPECT_EQ(rm(root, "five clusters", false), EROFS);
		KT_ASSERT_EQ(tsup_lookup(root, "five clusters", &vp), 0);
		KT_EXPECT_EQ(VOP_ACCESS(vp, VWRITE, curlwp->l_cred), EROFS);
		KT_EXPECT_EQ(VOP_ACCESS(vp, VREAD, curlwp->l_cred), 0);
		vput(vp);
		vput(root);
		KT_EXPECT_EQ(unmountv(mp), 0);
	}
}

// Attributes set and read back, and as mtools shows them: the read-only
// and archive bits, modification and access times at their two-second and
// one-day grains; every field FAT cannot keep refused, a directory left
// alone, a read-only mount refusing each change.
KTEST(msdosfs_vnops, attributes_set_read_back_and_as_mtools_shows_them)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 12"), 0);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp), 0);
	struct vnode *root, *vp, *dir;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(make(root, "FILE", false, &vp), 0);
	KT_ASSERT_EQ(make(root, "DIR", true, &dir), 0);
	struct vattr va;
	KT_EXPECT_EQ(attrs(dir).va_mode & 0777, 0751u);
	KT_EXPECT_EQ(attrs(vp).va_mode & 0777, 0755u);
	// A new file is to be archived.
	KT_EXPECT_EQ(attrs(vp).va_flags & ARCHIVED, 0u);

	static const struct {
		const char *what;
		long mode;		// -1: unset
		long flags;
		time_t mtime, atime;
		mode_t mode_after;
		bool archive_after;
		time_t mtime_after, atime_after;
		const char *mattrib;	// mattrib's columns after
	} sets[] = {
		{"read-only", 0444, -1, -1, -1, 0555, true, 0, 0, "  A    R     "},
		{"writable", 0600, -1, -1, -1, 0755, true, 0, 0, "  A          "},
		{"archived", -1, ARCHIVED, -1, -1, 0755, false, 0, 0, "             "},
		{"to archive", -1, 0, -1, -1, 0755, true, 0, 0, "  A          "},
		// Two-second grain; the access date keeps no time of day.
		{"times", -1, -1, 1560594031, 1560594031, 0755, true, 1560594030, 1560556800,
		 "  A          "},
		{"earliest", -1, -1, 315532800, 315532801, 0755, true, 315532800, 315532800,
		 "  A          "},
	};
	for (const auto &s : sets) {
		printf("set %s\n", s.what);
		vattr_null(&va);
		if (s.mode != -1)
			va.va_mode = (mode_t)s.mode;
		if (s.flags != -1)
			va.va_flags = (u_long)s.flags;
		if (s.mtime != -1) {
			va.va_mtime.tv_sec = s.mtime;
			va.va_mtime.tv_nsec = 0;
			va.va_atime.tv_sec = s.atime;
			va.va_atime.tv_nsec = 0;
		}
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		struct vattr got_ = attrs(vp);
		KT_EXPECT_EQ(got_.va_mode & 0777, (unsigned)s.mode_after);
		KT_EXPECT_EQ((got_.va_flags & ARCHIVED) == 0, s.archive_after);
		if (s.mtime != -1) {
			KT_EXPECT_EQ((int64_t)got_.va_mtime.tv_sec, (int64_t)s.mtime_after);
			KT_EXPECT_EQ((int64_t)got_.va_atime.tv_sec, (int64_t)s.atime_after);
		}
		VOP_UNLOCK(vp);
		VOP_UNLOCK(dir);
		VOP_UNLOCK(root);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
		KT_EXPECT_EQ(vinvalbuf(genfs_env_devvp(), V_SAVE, nullptr, nullptr, false, 0), 0);
		KT_EXPECT_EQ(host("mattrib -i $IMG ::/FILE"), 0);
		char line[64];
		snprintf(line, sizeof line, "%s::/FILE\n", s.mattrib);
		KT_EXPECT_STREQ(out, line);
		vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
		vn_lock(dir, LK_EXCLUSIVE | LK_RETRY);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	}
	KT_EXPECT_EQ(host("mdir -i $IMG :: | grep ^FILE"), 0);
	KT_EXPECT(strstr(out, " 1980-01-01   0:00") != nullptr);

	// What FAT cannot keep.
	static const struct {
		const char *what;
		int field;
		int error;
	} refused[] = {
		{"type", 0, EINVAL}, {"links", 1, EINVAL}, {"file system", 2, EINVAL},
		{"file number", 3, EINVAL}, {"block size", 4, EINVAL}, {"device", 5, EINVAL},
		{"bytes", 6, EINVAL}, {"generation", 7, EINVAL}, {"owner", 8, EINVAL},
		{"group", 9, EINVAL}, {"size past 4 GiB", 10, EFBIG},
	};
	for (const auto &r : refused) {
		printf("refused %s\n", r.what);
		vattr_null(&va);
		switch (r.field) {
		case 0: va.va_type = VREG; break;
		case 1: va.va_nlink = 2; break;
		case 2: va.va_fsid = 1; break;
		case 3: va.va_fileid = 1; break;
		case 4: va.va_blocksize = 512; break;
		case 5: va.va_rdev = 1; break;
		case 6: va.va_bytes = 1; break;
		case 7: va.va_gen = 1; break;
		case 8: va.va_uid = 1; break;
		case 9: va.va_gid = 1; break;
		case 10: va.va_size = 0x100000000ull; break;
		}
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), r.error);
	}
	// The mount's own owner and group are no change; the largest size is
	// taken as far as the volume has room.
	vattr_null(&va);
	va.va_uid = 0;
	va.va_gid = 0;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
	vattr_null(&va);
	va.va_size = 0xffffffffull;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), ENOSPC);
	KT_EXPECT_EQ((uint64_t)attrs(vp).va_size, 0u);
	// A directory's entry keeps its attributes.
	vattr_null(&va);
	va.va_mode = 0444;
	KT_EXPECT_EQ(VOP_SETATTR(dir, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(attrs(dir).va_mode & 0777, 0751u);
	vput(vp);
	vput(dir);
	vput(root);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);

	KT_ASSERT_EQ(mountv(&mp, MNT_RDONLY), 0);
	KT_ASSERT_EQ(tsup_namei(mp, "FILE", &vp), 0);
	for (int field = 0; field < 4; field++) {
		printf("read-only %d\n", field);
		vattr_null(&va);
		switch (field) {
		case 0: va.va_size = 0; break;
		case 1: va.va_mtime.tv_sec = 1560594030; va.va_mtime.tv_nsec = 0; break;
		case 2: va.va_mode = 0444; break;
		case 3: va.va_flags = 0; break;
		}
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), EROFS);
	}
	vput(vp);
	KT_EXPECT_EQ(unmountv(mp), 0);
}

// Reads and writes at their edges: past the end, a hole written over, an
// append, the 4 GiB bound, the last free cluster and one more, a
// directory's own bytes; pathconf's answers.
KTEST(msdosfs_vnops, reads_and_writes_at_their_edges)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 12 -s 4"), 0);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp), 0);
	struct vnode *root, *vp, *dir;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(make(root, "FILE", false, &vp), 0);
	const size_t n = seq(want, sizeof want, 2000);

	// A write past the end leaves zeros before it.
	KT_EXPECT_EQ(rdwr(vp, true, want, 100, 5000), 100);
	KT_EXPECT_EQ((uint64_t)attrs(vp).va_size, 5100u);
	KT_EXPECT_EQ(tsup_readall(vp, got, sizeof got), 5100);
	bool zeros = true;
	for (int i = 0; i < 5000; i++)
		zeros = zeros && got[i] == 0;
	KT_EXPECT(zeros);
	KT_EXPECT(memcmp(got + 5000, want, 100) == 0);
	// An append goes to the end whatever the offset.
	{
		struct iovec iov = {want, 10};
		struct uio uio;
		memset(&uio, 0, sizeof uio);
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = 3;
		uio.uio_resid = 10;
		uio.uio_rw = UIO_WRITE;
		uio_setup_sysspace(&uio);
		KT_EXPECT_EQ(VOP_WRITE(vp, &uio, IO_APPEND, curlwp->l_cred), 0);
		KT_EXPECT_EQ((uint64_t)attrs(vp).va_size, 5110u);
		KT_EXPECT_EQ(rdwr(vp, false, got, 20, 0), 20);
		KT_EXPECT_EQ(got[3], 0);
	}
	// Read edges: a negative offset, at the end, nothing asked.
	KT_EXPECT_EQ(rdwr(vp, false, got, 10, -1), -EINVAL);
	KT_EXPECT_EQ(rdwr(vp, false, got, 10, 5110), 0);
	KT_EXPECT_EQ(rdwr(vp, false, got, 10, 5109), 1);
	KT_EXPECT_EQ(rdwr(vp, true, want, 10, -1), -EINVAL);
	KT_EXPECT_EQ(rdwr(vp, true, want, 0, 1), 0);
	// The 4 GiB bound: one past it refused outright, at it no room.
	KT_EXPECT_EQ(rdwr(vp, true, want, 11, 0xfffffff5ll), -EFBIG);
	KT_EXPECT_EQ(rdwr(vp, true, want, 10, 0xfffffff5ll), -ENOSPC);
	KT_EXPECT_EQ((uint64_t)attrs(vp).va_size, 5110u);
	// One byte asked, one given; one byte written, one kept.
	KT_EXPECT_EQ(rdwr(vp, false, got, 1, 5001), 1);
	KT_EXPECT_EQ(got[0], want[1]);
	KT_EXPECT_EQ(rdwr(vp, true, want + 8, 1, 5001), 1);
	KT_EXPECT_EQ(rdwr(vp, false, got, 3, 5000), 3);
	KT_EXPECT(got[0] == want[0] && got[1] == want[8] && got[2] == want[2]);
	KT_EXPECT_NE(want[8], want[1]);
	// Cut to nothing, its three clusters free; grown again, it reads what
	// was written since.
	{
		struct statvfs full, cut;
		KT_EXPECT_EQ(VFS_STATVFS(mp, &full), 0);
		struct vattr va;
		vattr_null(&va);
		va.va_size = 0;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(VFS_STATVFS(mp, &cut), 0);
		KT_EXPECT_EQ(cut.f_bfree, full.f_bfree + 3);
		KT_EXPECT_EQ(VTODE(vp)->de_FirstCluster, 0u);
		KT_EXPECT_EQ(rdwr(vp, true, want + 7, 3000, 0), 3000);
		KT_EXPECT_EQ(tsup_readall(vp, got, sizeof got), 3000);
		KT_EXPECT(memcmp(got, want + 7, 3000) == 0);
		KT_EXPECT_EQ(rdwr(vp, true, want, 100, 5000), 100);
		KT_EXPECT_EQ(rdwr(vp, true, want, 10, 5100), 10);
		KT_EXPECT_EQ(VFS_STATVFS(mp, &cut), 0);
		KT_EXPECT_EQ(cut.f_bfree, full.f_bfree);
	}

	// The volume filled to its last cluster but one, then writes of two
	// clusters (refused, nothing kept) and of one (taken).
	struct statvfs sb;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
	const uint64_t cl = sb.f_bsize, freecl = sb.f_bfree;
	KT_EXPECT_EQ(cl, 2048u);
	struct vnode *big;
	KT_ASSERT_EQ(make(root, "BIG", false, &big), 0);
	struct vattr va;
	vattr_null(&va);
	va.va_size = (freecl - 1) * cl;
	KT_EXPECT_EQ(VOP_SETATTR(big, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
	KT_EXPECT_EQ((uint64_t)sb.f_bfree, 1u);
	KT_EXPECT_EQ(rdwr(big, true, want, 2 * cl, (off_t)((freecl - 1) * cl)), -ENOSPC);
	KT_EXPECT_EQ((uint64_t)attrs(big).va_size, (freecl - 1) * cl);
	KT_EXPECT_EQ(rdwr(big, true, want, cl + 1, (off_t)((freecl - 1) * cl)), -ENOSPC);
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
	KT_EXPECT_EQ((uint64_t)sb.f_bfree, 1u);
	KT_EXPECT_EQ(rdwr(big, true, want, cl, (off_t)((freecl - 1) * cl)), (int)cl);
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
	KT_EXPECT_EQ((uint64_t)sb.f_bfree, 0u);
	// Full: a new directory has no cluster, a grown file no room.
	KT_EXPECT_EQ(make_put(root, "NODIR", true), ENOSPC);
	vattr_null(&va);
	va.va_size = freecl * cl + 1;
	KT_EXPECT_EQ(VOP_SETATTR(big, &va, curlwp->l_cred), ENOSPC);
	KT_EXPECT_EQ((uint64_t)attrs(big).va_size, freecl * cl);
	// The last bytes read back.
	KT_EXPECT_EQ(rdwr(big, false, got, cl, (off_t)((freecl - 1) * cl)), (int)cl);
	KT_EXPECT(memcmp(got, want, cl) == 0);
	vput(big);
	KT_EXPECT_EQ(rm(root, "BIG", false), 0);
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sb), 0);
	KT_EXPECT_EQ((uint64_t)sb.f_bfree, freecl);

	// A directory's own bytes: "." and ".." first; writes refused.
	KT_ASSERT_EQ(make(root, "DIR", true, &dir), 0);
	KT_EXPECT_EQ(rdwr(dir, false, got, 64, 0), 64);
	KT_EXPECT_EQ(rdwr(dir, false, got, 2 * cl, 0), (int)cl);
	KT_EXPECT(memcmp(got, ".          ", 11) == 0);
	KT_EXPECT(memcmp(got + 32, "..         ", 11) == 0);
	KT_EXPECT_EQ(got[11], 0x10);
	KT_EXPECT_EQ(rdwr(dir, false, got + 100, 1, 32), 1);
	KT_EXPECT_EQ(got[100], '.');
	KT_EXPECT_EQ(rdwr(dir, true, want, 10, 0), -EISDIR);

	static const struct {
		int name;
		int error;
		register_t value;
	} conf[] = {
		{1, 0, 1}, {4, 0, 255}, {5, 0, 1024}, {7, 0, 1}, {8, 0, 1}, {10, 0, 1}, {11, 0, 32},
		{2, EINVAL, 0}, {3, EINVAL, 0}, {6, EINVAL, 0}, {9, EINVAL, 0}, {12, EINVAL, 0},
	};
	for (const auto &c : conf) {
		register_t v = 0;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, c.name, &v), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ((long)v, (long)c.value);
	}
	(void)n;
	vput(dir);
	vput(vp);
	vput(root);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);
}

// Names made on long-name and short-name mounts, by their short forms as
// mtools lists them and as readdir gives them back; the short alias of a
// long name found, a taken alias refused, long names compared without
// case, and lookups of "." and ".." at the root.
KTEST(msdosfs_lookup, names_by_their_short_forms_and_back)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	static char n255[256];
	memset(n255, 'a', 255);
	static const struct {
		const char *name;
		int error;		// the create's
		const char *base, *ext;	// the short name mdir lists
		const char *shown;	// readdir's name on a long-name mount
		const char *shownshort;	// and on a short-name mount
	} cases[] = {
		{"a*b", 0, "AB~1", "", "a*b", "ab~1"},
		{"...", EINVAL, nullptr, nullptr, nullptr, nullptr},
		{"trail.", 0, "TRAIL", "", "trail", "trail"},
		{"x.y.z", 0, "XY~1", "Z", "x.y.z", "xy~1.z"},
		{"a+b", 0, "A+B", "", "a+b", "a+b"},
		{"ABCDEFGH.TXT", 0, "ABCDEFGH", "TXT", "ABCDEFGH.TXT", "abcdefgh.txt"},
		{"ABCDEFGHI.TXT", 0, "ABCDEF~1", "TXT", "ABCDEFGHI.TXT", "abcdef~1.txt"},
		{"abc.defg", 0, "ABC~1", "DEF", "abc.defg", "abc~1.def"},
		{"Long name one.txt", 0, "LONGNA~1", "TXT", "Long name one.txt", "longna~1.txt"},
		{"Long name two.txt", 0, "LONGNA~2", "TXT", "Long name two.txt", "longna~2.txt"},
		{n255, 0, "AAAAAA~1", "", n255, "aaaaaa~1"},
		{".dot", 0, "DOT~1", "", ".dot", "dot~1"},
		{"a.b.", 0, "A~1", "B", "a.b", "a~1.b"},
	};
	static const uint32_t flags[] = {FATMNT_LONGNAMES, FATMNT_SHORTNAMES};
	for (uint32_t fl : flags) {
		const bool longnames = fl == FATMNT_LONGNAMES;
		printf("mount %s names\n", longnames ? "long" : "short");
		KT_ASSERT_EQ(mkimage("-F 12"), 0);
		struct mount *mp;
		KT_ASSERT_EQ(mountv(&mp, 0, fl), 0);
		KT_EXPECT_EQ(mp->mnt_stat.f_namemax, longnames ? 255ul : 12ul);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		static char expect[8192];
		static char shown[64][256];
		int nshown = 0;
		for (const auto &n : cases) {
			printf("  %.40s\n", n.name);
			KT_EXPECT_EQ(make_put(root, n.name), n.error);
			if (n.error == 0)
				strlcpy(shown[nshown++], longnames ? n.shown : n.shownshort, sizeof shown[0]);
		}
		// A name with no short form is no name to look for.
		struct vnode *a, *b;
		KT_EXPECT_EQ(tsup_lookup(root, "...", &a), EINVAL);
		KT_EXPECT_EQ(tsup_lookup(root, ". .", &a), EINVAL);
		// The alias of a long name is taken; the long name again, in
		// other case, is there.
		KT_EXPECT_EQ(make_put(root, "LONGNA~1.TXT"), EEXIST);
		// Without long names it is one more numbered alias.
		KT_EXPECT_EQ(make_put(root, "LONG NAME ONE.TXT"), longnames ? EEXIST : 0);
		if (!longnames)
			strlcpy(shown[nshown++], "longna~3.txt", sizeof shown[0]);
		KT_ASSERT_EQ(tsup_lookup(root, "LONGNA~2.TXT", &a), 0);
		VOP_UNLOCK(a);
		KT_ASSERT_EQ(tsup_lookup(root, longnames ? "long name TWO.txt" : "longna~2.txt", &b), 0);
		KT_EXPECT(a == b);
		vput(b);
		vrele(a);
		// "." and ".." of the root are the root; a rename of either is refused.
		static const char *const dots[] = {".", ".."};
		for (const char *d : dots) {
			KT_ASSERT_EQ(tsup_lookup(root, d, &a), 0);
			KT_EXPECT(a == root);
			vrele(a);
			struct componentname cn;
			cn_for(&cn, RENAME, d);
			KT_EXPECT_EQ(VOP_LOOKUP(root, &a, &cn), EINVAL);
		}
		for (int i = 1; i < nshown; i++)
			for (int j = i; j > 0 && strcmp(shown[j - 1], shown[j]) > 0; j--) {
				char t[256];
				strlcpy(t, shown[j], sizeof t);
				strlcpy(shown[j], shown[j - 1], sizeof t);
				strlcpy(shown[j - 1], t, sizeof t);
			}
		expect[0] = 0;
		for (int i = 0; i < nshown; i++) {
			strlcat(expect, shown[i], sizeof expect);
			strlcat(expect, "\n", sizeof expect);
		}
		static char list[8192];
		names(root, list, sizeof list);
		KT_EXPECT_STREQ(list, expect);
		vput(root);
		KT_EXPECT_EQ(unmountv(mp), 0);
		KT_EXPECT_EQ(fsck(), 0);
		KT_EXPECT_EQ(host("mdir -i $IMG ::"), 0);
		static char listing[sizeof out + 2];
		snprintf(listing, sizeof listing, "\n%s", out);
		for (const auto &n : cases) {
			if (n.error != 0)
				continue;
			char line[300];
			// The short name; a long name only where one was written.
			snprintf(line, sizeof line, "\n%-8s %-3s ", n.base, n.ext);
			KT_EXPECT(strstr(listing, line) != nullptr);
			if (!longnames || strcmp(n.name, "ABCDEFGH.TXT") == 0)
				continue;
			snprintf(line, sizeof line, "  %s\n", n.shown);
			KT_EXPECT(strstr(listing, line) != nullptr);
		}
		// A short-name mount writes no long-name slots.
		if (!longnames)
			KT_EXPECT(strstr(listing, "Long name") == nullptr);
	}
}

// The mount's other requests: its arguments read back, a read-only mount
// made writable, handles to nodes and back (wrong length, stale
// generation, a removed file), suspension, an unknown module command, and a
// lazy sync leaving what a waiting one writes.
KTEST(msdosfs_vfsops, arguments_handles_suspension_sync_and_the_module)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(msdosfs_modcmd(2, nullptr), ENOTTY);
	KT_ASSERT_EQ(mkimage("-F 16 -s 1"), 0);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp, MNT_RDONLY), 0);
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	pmp->pm_uid = 1001;
	pmp->pm_gid = 1002;
	pmp->pm_gmtoff = -3600;
	struct msdosfs_mount_args args;
	size_t len = sizeof args - 1;
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_mount(mp, nullptr, &args, &len), EINVAL);
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_mount(mp, nullptr, nullptr, &len), EINVAL);
	len = sizeof args;
	memset(&args, 0xa5, sizeof args);
	mp->mnt_flag |= MNT_GETARGS;
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_mount(mp, nullptr, &args, &len), 0);
	mp->mnt_flag &= ~MNT_GETARGS;
	KT_EXPECT_EQ(len, sizeof args);
	KT_EXPECT_EQ(args.fa_fspec, 0u);
	KT_EXPECT_EQ(args.fa_uid, 1001u);
	KT_EXPECT_EQ(args.fa_gid, 1002u);
	KT_EXPECT_EQ(args.fa_mask, 0755u);
	KT_EXPECT_EQ(args.fa_dirmask, 0751u);
	KT_EXPECT_EQ(args.fa_flags, (uint32_t)(FATMNT_LONGNAMES | FATMNT_MIRROR | FATMNT_RDONLY));
	KT_EXPECT_EQ(args.fa_version, (uint32_t)MSDOSFSMNT_VERSION);
	KT_EXPECT_EQ(args.fa_gmtoff, -3600);
	KT_EXPECT_EQ(args.fa_export[0], 0);
	pmp->pm_uid = 0;
	pmp->pm_gid = 0;
	pmp->pm_gmtoff = 0;
	// An update asking for writing takes it before looking at the
	// device it names (none here).
	memset(&args, 0, sizeof args);
	args.fa_flags = FATMNT_VERSIONED;
	args.fa_version = MSDOSFSMNT_VERSION;
	mp->mnt_flag |= MNT_UPDATE;
	mp->mnt_flag &= ~MNT_RDONLY;
	mp->mnt_iflag |= IMNT_WANTRDWR;
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_mount(mp, nullptr, &args, &len), EINVAL);
	KT_EXPECT_EQ(pmp->pm_flags & FATMNT_RDONLY, 0u);
	KT_EXPECT_EQ(pmp->pm_dirty, 1);
	mp->mnt_flag &= ~MNT_UPDATE;
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	mp->mnt_flag |= MNT_RELOAD | MNT_UPDATE;
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_mount(mp, nullptr, &args, &len), EOPNOTSUPP);
	mp->mnt_flag &= ~(MNT_RELOAD | MNT_UPDATE);

	struct vnode *root, *vp, *vp2;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_vget(mp, 2, &vp), EOPNOTSUPP);
	KT_ASSERT_EQ(make(root, "HANDLE", false, &vp), 0);
	uint8_t fh[32];
	len = 15;
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_vptofh(vp, fh, &len), E2BIG);
	KT_EXPECT_EQ(len, 16u);
	len = 16;
	KT_ASSERT_EQ(msdosfs_vfsops.vfs_vptofh(vp, fh, &len), 0);
	KT_EXPECT_EQ(len, 16u);
	KT_EXPECT_EQ(fh[0] | fh[1] << 8, 16);
	struct defid id;
	memcpy(&id, fh, sizeof id);
	KT_EXPECT_EQ(id.defid_dirclust, VTODE(vp)->de_dirclust);
	KT_EXPECT_EQ(id.defid_dirofs, VTODE(vp)->de_diroffset);
	VOP_UNLOCK(vp);
	KT_ASSERT_EQ(msdosfs_vfsops.vfs_fhtovp(mp, fh, &vp2), 0);
	KT_EXPECT(vp2 == vp);
	vput(vp2);
	static const struct {
		int field;	// 0 length, 1 generation, 2 entry
		int error;
	} bad[] = {{0, EINVAL}, {1, ESTALE}, {2, ESTALE}};
	for (const auto &b : bad) {
		struct defid w = id;
		if (b.field == 0)
			w.defid_len = 15;
		else if (b.field == 1)
			w.defid_gen++;
		else
			w.defid_dirofs += 32;
		vp2 = (struct vnode *)1;
		KT_EXPECT_EQ(msdosfs_vfsops.vfs_fhtovp(mp, &w, &vp2), b.error);
		KT_EXPECT(vp2 == nullptr);
	}
	vrele(vp);
	KT_EXPECT_EQ(rm(root, "HANDLE", false), 0);
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_fhtovp(mp, fh, &vp2), ESTALE);

	// Suspension.
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_suspendctl(mp, 99), EINVAL);
	VOP_UNLOCK(root);
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_suspendctl(mp, SUSPEND_SUSPEND), 0);
	KT_EXPECT_EQ(fstrans_getstate(mp), FSTRANS_SUSPENDED);
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_suspendctl(mp, SUSPEND_RESUME), 0);
	KT_EXPECT_EQ(fstrans_getstate(mp), FSTRANS_NORMAL);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);

	// Written data and its entry: a lazy sync leaves them, a waiting one
	// writes them.
	KT_ASSERT_EQ(make(root, "SYNCED", false, &vp), 0);
	const size_t n = seq(want, sizeof want, 300);
	KT_EXPECT_EQ(rdwr(vp, true, want, n, 0), (int)n);
	VOP_UNLOCK(vp);
	VOP_UNLOCK(root);
	static const struct {
		int waitfor;
		const char *size;
	} syncs[] = {{MNT_LAZY, " 0 "}, {MNT_WAIT, " 1092 "}};
	for (const auto &s : syncs) {
		KT_EXPECT_EQ(VFS_SYNC(mp, s.waitfor, curlwp->l_cred), 0);
		KT_EXPECT_EQ(vinvalbuf(genfs_env_devvp(), V_SAVE, nullptr, nullptr, false, 0), 0);
		KT_EXPECT_EQ(host("mdir -i $IMG ::/SYNCED | grep ^SYNCED | tr -s \" \""), 0);
		KT_EXPECT(strstr(out, s.size) != nullptr);
	}
	KT_EXPECT_EQ(host("mtype -i $IMG ::/SYNCED"), 0);
	KT_EXPECT_EQ(strlen(out), n);
	KT_EXPECT(memcmp(out, want, n) == 0);
	vrele(vp);
	vrele(root);
	KT_EXPECT_EQ(unmountv(mp), 0);
}

namespace {

// The disk's answer to the partition request: its sector size and
// length, or no answer (-1).
long answer_secsize = -1;
uint32_t answer_sectors;
struct disklabel answer_label;
struct partition answer_part;

int
part_ioctl(u_long cmd, void *data)
{
	if (cmd != DIOCGPARTREF || answer_secsize < 0)
		return ENOTTY;
	memset(&answer_label, 0, sizeof answer_label);
	memset(&answer_part, 0, sizeof answer_part);
	answer_label.d_secsize = (uint32_t)answer_secsize;
	answer_part.p_size = answer_sectors;
	struct partinfo *pi = (struct partinfo *)data;
	pi->disklab = &answer_label;
	pi->part = &answer_part;
	return 0;
}

} // namespace

// A mount by the sector size the disk reports: none or 0 taken as 512,
// sizes below 512, above 32768, not a power of two or larger than the
// volume's own sectors refused; the boot sector's geometry as mkfs.fat
// wrote it, 63 sectors a track the most taken.
KTEST(msdosfs_vfsops, the_disks_sector_size_and_the_boot_sectors_geometry)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	genfs_env_ioctl = part_ioctl;
	KT_ASSERT_EQ(mkimage("-F 12 -g 7/35 -h 9"), 0);
	static const struct {
		long secsize;
		int error;
	} sizes[] = {
		{-1, 0}, {0, 0}, {512, 0}, {256, EINVAL}, {511, EINVAL}, {768, EINVAL},
		{1024, EINVAL}, {65536, EINVAL},
	};
	for (const auto &s : sizes) {
		printf("sector size %ld\n", s.secsize);
		answer_secsize = s.secsize;
		answer_sectors = (uint32_t)(GENFS_ENV_DISK / 512);
		struct mount *mp;
		KT_EXPECT_EQ(mountv(&mp, MNT_RDONLY), s.error);
		if (s.error != 0)
			continue;
		const struct msdosfsmount *pmp = VFSTOMSDOS(mp);
		KT_EXPECT_EQ(pmp->pm_bytes_per_sector, 512u);
		KT_EXPECT_EQ(pmp->pm_head_count, 7u);
		KT_EXPECT_EQ(pmp->pm_sectors_per_track, 35u);
		KT_EXPECT_EQ(pmp->pm_hidden_sectors, 9u);
		// mkfs.fat's count in the boot sector (it rounds to whole tracks).
		KT_EXPECT_EQ(pmp->pm_total_sectors,
		    (uint32_t)(genfs_env_disk[19] | genfs_env_disk[20] << 8));
		KT_EXPECT(pmp->pm_total_sectors <= (uint32_t)(GENFS_ENV_DISK / 512));
		KT_EXPECT_EQ(unmountv(mp), 0);
	}
	answer_secsize = -1;
	static const struct {
		const char *opts;
		int error;
		uint16_t heads, sectors;
	} geoms[] = {
		{"-F 12 -g 255/63", 0, 255, 63},
		{"-F 12 -g 1/1", 0, 1, 1},
		{"-F 12 -g 16/64", EINVAL, 0, 0},
	};
	for (const auto &g : geoms) {
		printf("geometry %s\n", g.opts);
		KT_ASSERT_EQ(mkimage(g.opts), 0);
		struct mount *mp;
		KT_EXPECT_EQ(mountv(&mp, MNT_RDONLY), g.error);
		if (g.error != 0)
			continue;
		KT_EXPECT_EQ(VFSTOMSDOS(mp)->pm_head_count, g.heads);
		KT_EXPECT_EQ(VFSTOMSDOS(mp)->pm_sectors_per_track, g.sectors);
		KT_EXPECT_EQ(unmountv(mp), 0);
	}
	genfs_env_ioctl = nullptr;
}

// Renames by what they move and what they replace: a file over a file, a
// file over a directory, a directory over a file, over a full and an empty
// directory, into itself; each result and the names afterwards.
KTEST(msdosfs_vnops, renames_by_what_they_move_and_replace)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	static const char *const volopts[] = {"-F 16 -s 1", "-F 32 -s 1"};
	for (const char *opts : volopts) {
		const bool fat32 = strstr(opts, "-F 32") != nullptr;
		KT_ASSERT_EQ(mkimage(opts), 0);
		struct mount *mp;
		KT_ASSERT_EQ(mountv(&mp), 0);
		struct vnode *root, *full;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(make_put(root, "f1"), 0);
		KT_EXPECT_EQ(make_put(root, "f2"), 0);
		KT_EXPECT_EQ(make_put(root, "empty1", true), 0);
		KT_EXPECT_EQ(make_put(root, "empty2", true), 0);
		KT_EXPECT_EQ(make(root, "full", true, &full), 0);
		KT_EXPECT_EQ(make_put(full, "inside"), 0);
		KT_EXPECT_EQ(make_put(full, "subdir", true), 0);
		VOP_UNLOCK(full);
		static const struct {
			const char *from, *to;
			int error;
		} cases[] = {
			{"f1", "empty1", ENOTDIR},
			{"empty1", "f1", EISDIR},
			{"empty1", "full", ENOTEMPTY},
			{"f1", "f2", 0},
			{"empty1", "empty2", 0},
			{".", "x", EINVAL},
			{"f1", "f3", ENOENT},
		};
		for (const auto &c : cases) {
			printf("rename %s to %s\n", c.from, c.to);
			KT_EXPECT_EQ(mv(root, c.from, root, c.to), c.error);
		}
		// A directory into a directory below itself, one and three
		// levels down; moved three levels down beside itself, and back
		// to the root.
		vn_lock(full, LK_EXCLUSIVE | LK_RETRY);
		struct vnode *sub, *deep, *deeper;
		KT_ASSERT_EQ(tsup_lookup(full, "subdir", &sub), 0);
		VOP_UNLOCK(full);
		KT_EXPECT_EQ(mv(root, "full", sub, "loop"), EINVAL);
		KT_EXPECT_EQ(make(sub, "deep", true, &deep), 0);
		KT_EXPECT_EQ(make(deep, "deeper", true, &deeper), 0);
		VOP_UNLOCK(deep);
		VOP_UNLOCK(sub);
		KT_EXPECT_EQ(mv(root, "full", deeper, "loop"), EINVAL);
		KT_EXPECT_EQ(mv(root, "empty2", deeper, "moved"), 0);
		KT_EXPECT_EQ(mv(deeper, "moved", root, "back"), 0);
		KT_EXPECT_EQ(mv(root, "back", deeper, "again"), 0);
		vput(deeper);
		vrele(deep);
		vrele(sub);
		struct vnode *up;
		VOP_UNLOCK(root);
		KT_ASSERT_EQ(tsup_namei(mp, "full/subdir/deep/deeper/again/..", &up), 0);
		VOP_UNLOCK(up);
		KT_ASSERT_EQ(tsup_namei(mp, "full/subdir/deep/deeper", &deeper), 0);
		KT_EXPECT(up == deeper);
		vput(deeper);
		vrele(up);
		vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
		static char list[8192];
		names(root, list, sizeof list);
		KT_EXPECT_STREQ(list, "f2\nfull\n");
		vn_lock(full, LK_EXCLUSIVE | LK_RETRY);
		names(full, list, sizeof list);
		KT_EXPECT_STREQ(list, "inside\nsubdir\n");
		vput(full);
		vput(root);
		KT_EXPECT_EQ(unmountv(mp), 0);
		KT_EXPECT_EQ(fsck(), 0);
		if (fat32) {
			KT_EXPECT_EQ(host("fsck.fat -n -l $IMG 2>/dev/null | grep ^Checking"), 0);
			KT_EXPECT_STREQ(out,
			    "Checking file /\n"
			    "Checking file /f2 (F2)\n"
			    "Checking file /full (FULL)\n"
			    "Checking file /full/inside (INSIDE)\n"
			    "Checking file /full/subdir (SUBDIR)\n"
			    "Checking file /full/subdir/deep (DEEP)\n"
			    "Checking file /full/subdir/deep/deeper (DEEPER)\n"
			    "Checking file /full/subdir/deep/deeper/again (AGAIN)\n");
			continue;
		}
		KT_EXPECT_EQ(host("mdir -/ -b -i $IMG ::"), 0);
		KT_EXPECT_STREQ(out, "::/f2\n::/full/\n::/full/inside\n::/full/subdir/\n"
		    "::/full/subdir/deep/\n::/full/subdir/deep/deeper/\n"
		    "::/full/subdir/deep/deeper/again/\n");
	}
}

// Directory reads by offset and buffer size: each cookie resumes at the
// next name, a misaligned offset or a buffer below one entry refused, a
// file no directory; the root's "." and ".." carry the root's number.
KTEST(msdosfs_vnops, directory_reads_resume_at_each_cookie)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 16 -s 1"), 0);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp), 0);
	struct vnode *root, *dir, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(make(root, "dir", true, &dir), 0);
	// Enough long names to take several 512-byte clusters.
	char name[64];
	for (int i = 0; i < 40; i++) {
		snprintf(name, sizeof name, "a long entry name number %02d", i);
		KT_EXPECT_EQ(make_put(dir, name), 0);
	}
	KT_EXPECT_EQ(make(dir, "plain", false, &vp), 0);
	static char buf[65536];
	off_t off = 0;
	size_t got_;
	int eof = 0;
	off_t *cookies = nullptr;
	int ncookies = 0;
	KT_ASSERT_EQ(tsup_readdir(dir, buf, sizeof buf, &off, &got_, &eof, &cookies, &ncookies), 0);
	KT_EXPECT(eof != 0);
	// ".", "..", the 40 names and "plain".
	KT_ASSERT_EQ(ncookies, 43);
	static char all[43][64];
	static ino_t fileno[43];
	static uint8_t type[43];
	size_t p = 0;
	for (int i = 0; i < ncookies && p < got_; i++) {
		struct dirent *d = (struct dirent *)(buf + p);
		strlcpy(all[i], d->d_name, sizeof all[0]);
		fileno[i] = d->d_fileno;
		type[i] = d->d_type;
		p += d->d_reclen;
	}
	KT_EXPECT_STREQ(all[0], ".");
	KT_EXPECT_STREQ(all[1], "..");
	KT_EXPECT_STREQ(all[42], "plain");
	static off_t saved[43];
	memcpy(saved, cookies, sizeof saved);
	// Directories by the numbers their attributes give; a file by its
	// entry's place in the directory (the cookie is the next one).
	KT_EXPECT_EQ(fileno[0], attrs(dir).va_fileid);
	KT_EXPECT_EQ(fileno[1], attrs(root).va_fileid);
	KT_EXPECT_EQ(type[0], DT_DIR);
	KT_EXPECT_EQ(type[1], DT_DIR);
	for (int i = 2; i < 43; i++) {
		KT_EXPECT_EQ(type[i], DT_REG);
		KT_EXPECT_EQ(fileno[i], (ino_t)(saved[i] / 32 - 1));
		if (i > 2)
			KT_EXPECT_GT(fileno[i], fileno[i - 1]);
	}
	// The cookie array the read allocated: one per 16 bytes asked for.
	kmem_free(cookies, (sizeof buf / 16) * sizeof(off_t));
	for (int i = 0; i + 1 < 43; i++) {
		off = saved[i];
		KT_ASSERT_EQ(tsup_readdir(dir, buf, 512, &off, &got_, &eof), 0);
		KT_ASSERT(got_ > 0);
		KT_EXPECT_STREQ(((struct dirent *)buf)->d_name, all[i + 1]);
	}
	off = saved[42];
	KT_EXPECT_EQ(tsup_readdir(dir, buf, 512, &off, &got_, &eof), 0);
	KT_EXPECT_EQ(got_, 0u);
	KT_EXPECT(eof != 0);
	static const struct {
		off_t off;
		size_t len;
		int error;
	} bad[] = {{1, 512, EINVAL}, {31, 512, EINVAL}, {33, 512, EINVAL}, {32, 31, EINVAL},
	    {0, 32, 0}, {64, 512, 0}};
	for (const auto &b : bad) {
		off = b.off;
		KT_EXPECT_EQ(tsup_readdir(dir, buf, b.len, &off, &got_, &eof), b.error);
	}
	KT_EXPECT_EQ(tsup_readdir(vp, buf, 512, &off, &got_, &eof), ENOTDIR);
	vput(vp);
	vput(dir);
	// The root's own entries, which FAT does not keep.
	off = 0;
	KT_ASSERT_EQ(tsup_readdir(root, buf, 512, &off, &got_, &eof), 0);
	struct dirent *d = (struct dirent *)buf;
	KT_EXPECT_STREQ(d->d_name, ".");
	const ino_t rootno = d->d_fileno;
	d = (struct dirent *)(buf + d->d_reclen);
	KT_EXPECT_STREQ(d->d_name, "..");
	KT_EXPECT_EQ(d->d_fileno, rootno);
	KT_EXPECT_EQ(attrs(root).va_fileid, rootno);
	vput(root);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);
}

// Where a file's blocks lie and how far they run on; a synchronous write
// puts the entry's new size on the disk before it returns.
KTEST(msdosfs_vnops, block_maps_and_synchronous_writes_reach_the_disk)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 12 -s 4"), 0);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp), 0);
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	KT_EXPECT_EQ(pmp->pm_cluster_bytes, 2048u);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(make(root, "MAPPED", false, &vp), 0);
	const size_t n = seq(want, sizeof want, 1800);
	KT_ASSERT(n >= 3 * 2048u);
	KT_ASSERT_EQ(rdwr(vp, true, want, 3 * 2048, 0), 3 * 2048);
	// A fresh volume gives the three clusters in a row.
	const uint32_t first = VTODE(vp)->de_FirstCluster;
	const daddr_t at = (daddr_t)(pmp->pm_data_start + (first - 2) * 4);
	for (int lbn = 0; lbn < 3; lbn++) {
		struct vnode *devvp = nullptr;
		daddr_t bn = -1;
		int run = -1;
		KT_EXPECT_EQ(VOP_BMAP(vp, lbn, &devvp, &bn, &run), 0);
		KT_EXPECT(devvp == pmp->pm_devvp);
		KT_EXPECT_EQ((long long)bn, (long long)(at + 4 * lbn));
		KT_EXPECT_EQ(run, 2 - lbn);
		daddr_t only = -1;
		KT_EXPECT_EQ(VOP_BMAP(vp, lbn, nullptr, &only, nullptr), 0);
		KT_EXPECT_EQ((long long)only, (long long)bn);
	}
	daddr_t bn;
	int run;
	KT_EXPECT_NE(VOP_BMAP(vp, 3, nullptr, &bn, &run), 0);
	vput(vp);

	// The entry on the disk after a synchronous write: its size and its
	// first cluster, with no sync of the volume.
	KT_ASSERT_EQ(make(root, "SYNCED", false, &vp), 0);
	struct iovec iov = {want, 100};
	struct uio uio;
	memset(&uio, 0, sizeof uio);
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 100;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(VOP_WRITE(vp, &uio, IO_SYNC, curlwp->l_cred), 0);
	const uint8_t *rootdir = genfs_env_disk + (size_t)pmp->pm_rootdir_start * 512;
	const uint8_t *ent = nullptr;
	for (uint32_t i = 0; i < pmp->pm_root_entries && ent == nullptr; i++)
		if (memcmp(rootdir + 32 * i, "SYNCED     ", 11) == 0)
			ent = rootdir + 32 * i;
	KT_ASSERT_NE(ent, nullptr);
	KT_EXPECT_EQ(ent[28] | ent[29] << 8 | ent[30] << 16 | (uint32_t)ent[31] << 24, 100u);
	KT_EXPECT_EQ((uint32_t)(ent[26] | ent[27] << 8), VTODE(vp)->de_FirstCluster);
	KT_EXPECT_NE(VTODE(vp)->de_FirstCluster, 0u);
	vput(vp);
	vput(root);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);
}

namespace {

long
u_mknod(const char *p, uint32_t mode, dev_t dev)
{
	return usys(sys___mknod50, sys___mknod50_args{ustr(p), mode, (int64_t)dev});
}

// A mount through the mount call of the device path (none: null) at /mnt
// with the given arguments in user memory: its result.
long
mount_call(const char *dev, int flags, const struct msdosfs_mount_args &a, uint32_t len = 140)
{
	struct msdosfs_mount_args *u = (struct msdosfs_mount_args *)ukva(UBUF);
	*u = a;
	u->fa_fspec = dev != nullptr ? ustr(dev) : 0;
	return usys(sys___mount50, sys___mount50_args{ustr("msdos"), ustr("/mnt"), flags,
	    (uint32_t)UBUF, len});
}

struct mount *
fat_mounted(void)
{
	struct mount *mp, *found = nullptr;
	mutex_enter(&mountlist_lock);
	TAILQ_FOREACH(mp, &mountlist, mnt_list)
		if (mp->mnt_op == &msdosfs_vfsops)
			found = mp;
	mutex_exit(&mountlist_lock);
	return found;
}

long
unmount_call(void)
{
	return usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0});
}

struct msdosfs_mount_args
fa(uint32_t flags, uint32_t version, uint32_t mask, uint32_t dirmask, int32_t gmtoff)
{
	struct msdosfs_mount_args a;
	memset(&a, 0, sizeof a);
	a.fa_uid = 1001;
	a.fa_gid = 1002;
	a.fa_flags = flags;
	a.fa_version = version;
	a.fa_mask = mask;
	a.fa_dirmask = dirmask;
	a.fa_gmtoff = gmtoff;
	return a;
}

// The mode and owner getattr gives the node at path.
int
mode_of(const char *path, struct vattr *va)
{
	struct vnode *vp;
	int error = namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp);
	if (error != 0)
		return error;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	error = VOP_GETATTR(vp, va, curlwp->l_cred);
	vput(vp);
	return error;
}

} // namespace

// The mount call: the caller's arguments after the version rules, the name
// kind from the options or from the root's entries, the device checks of a
// new mount and an update.
KTEST(msdosfs_vfsops, the_mount_call_takes_its_arguments_by_version_and_its_names_by_the_root)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	const dev_t dev = v_rdev(genfs_env_devvp());
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	KT_ASSERT_EQ(u_mknod("/dev/gmd0", S_IFBLK | 0600, dev), 0);
	KT_ASSERT_EQ(u_mknod("/dev/nodisk", S_IFBLK | 0600, makedev(200, 0)), 0);
	long fd = usys(sys_open, sys_open_args{ustr("/dev/plain"), O_WRONLY | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});

	// Roots: empty, short names only (a label entry and a deleted long
	// name before them), a long name after short ones; FAT32 takes long
	// names without looking.
	enum { EMPTY, SHORT, LONG, FAT32V };
	static const struct {
		int root;
		uint32_t flags, version, mask, dirmask;
		int32_t gmtoff;
		uint32_t pm_flags, pm_mask, pm_dirmask;
		int32_t pm_gmtoff;
		uint32_t namemax;
	} cases[] = {
		// Unversioned: the directory mask is the file mask, no offset.
		{SHORT, 0, 0, 0177777, 0700, 3600, FATMNT_SHORTNAMES, 07777, 07777, 0, 12},
		{LONG, 0, 7, 0644, 0, -60, FATMNT_LONGNAMES, 0644, 0644, 0, 255},
		{EMPTY, 0, 0, 0640, 0, 0, FATMNT_LONGNAMES, 0640, 0640, 0, 255},
		// Versioned: the offset from version 3 on.
		{SHORT, FATMNT_VERSIONED, 3, 0640, 010751, -7200, FATMNT_VERSIONED | FATMNT_SHORTNAMES,
		    0640, 0751, -7200, 12},
		{SHORT, FATMNT_VERSIONED, 2, 0640, 0751, 7200, FATMNT_VERSIONED | FATMNT_SHORTNAMES,
		    0640, 0751, 0, 12},
		{SHORT, FATMNT_VERSIONED, 4, 0640, 0751, 60, FATMNT_VERSIONED | FATMNT_SHORTNAMES,
		    0640, 0751, 60, 12},
		// The options win over the root; no long names means short ones.
		{SHORT, FATMNT_LONGNAMES | FATMNT_VERSIONED, 3, 0755, 0755, 0,
		    FATMNT_LONGNAMES | FATMNT_VERSIONED, 0755, 0755, 0, 255},
		{LONG, FATMNT_SHORTNAMES | FATMNT_VERSIONED, 3, 0755, 0755, 0,
		    FATMNT_SHORTNAMES | FATMNT_VERSIONED, 0755, 0755, 0, 12},
		{LONG, FATMNT_NOWIN95 | FATMNT_VERSIONED, 3, 0755, 0755, 0,
		    FATMNT_NOWIN95 | FATMNT_SHORTNAMES | FATMNT_VERSIONED, 0755, 0755, 0, 12},
		{LONG, FATMNT_NOWIN95 | FATMNT_LONGNAMES | FATMNT_VERSIONED, 3, 0755, 0755, 0,
		    FATMNT_NOWIN95 | FATMNT_SHORTNAMES | FATMNT_LONGNAMES | FATMNT_VERSIONED, 0755,
		    0755, 0, 255},
		// Bits a caller may not give are dropped.
		{FAT32V, FATMNT_RDONLY | FATMNT_SYNCFAT | FATMNT_VERSIONED, 3, 0755, 0755, 0,
		    FATMNT_LONGNAMES | FATMNT_VERSIONED, 0755, 0755, 0, 255},
	};
	static const char *const roots[] = {
		"",
		"printf 'hello\\n' > $D/h && mcopy -i $IMG $D/h ::/A.TXT && "
		    "mcopy -i $IMG $D/h ::/Long_name_gone.txt && mdel -i $IMG ::/Long_name_gone.txt && "
		    "mcopy -i $IMG $D/h ::/HELLO.TXT",
		"printf 'hello\\n' > $D/h && mcopy -i $IMG $D/h ::/HELLO.TXT && "
		    "mcopy -i $IMG $D/h ::/Long_name.txt",
		"",
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(mkimage(c.root == FAT32V ? "-F 32 -s 1" : c.root == SHORT ?
		    "-F 16 -s 1 -n LABEL" : "-F 16 -s 1"), 0);
		if (roots[c.root][0] != 0)
			KT_ASSERT_EQ(host(roots[c.root]), 0);
		const struct msdosfs_mount_args a = fa(c.flags, c.version, c.mask, c.dirmask, c.gmtoff);
		KT_ASSERT_EQ(mount_call("/dev/gmd0", MNT_RDONLY, a), 0);
		struct mount *mp = fat_mounted();
		KT_ASSERT(mp != nullptr);
		struct msdosfsmount *pmp = VFSTOMSDOS(mp);
		KT_EXPECT_EQ(pmp->pm_flags & ~(FATMNT_MIRROR | FATMNT_RDONLY), c.pm_flags);
		KT_EXPECT_EQ(pmp->pm_flags & FATMNT_RDONLY, FATMNT_RDONLY);
		KT_EXPECT_EQ(pmp->pm_mask, c.pm_mask);
		KT_EXPECT_EQ(pmp->pm_dirmask, c.pm_dirmask);
		KT_EXPECT_EQ(pmp->pm_gmtoff, c.pm_gmtoff);
		KT_EXPECT_EQ(pmp->pm_uid, 1001u);
		KT_EXPECT_EQ(pmp->pm_gid, 1002u);
		KT_EXPECT_EQ(mp->mnt_stat.f_namemax, c.namemax);
		KT_EXPECT(strcmp(mp->mnt_stat.f_fstypename, "msdos") == 0);
		KT_EXPECT(strcmp(mp->mnt_stat.f_mntonname, "/mnt") == 0);
		KT_EXPECT(strcmp(mp->mnt_stat.f_mntfromname, "/dev/gmd0") == 0);
		struct vattr va;
		KT_ASSERT_EQ(mode_of("/mnt", &va), 0);
		KT_EXPECT_EQ(va.va_mode & 07777, (mode_t)(c.pm_dirmask & 0777));
		KT_EXPECT_EQ(va.va_uid, 1001u);
		KT_EXPECT_EQ(va.va_gid, 1002u);
		if (c.root == SHORT || c.root == LONG) {
			KT_ASSERT_EQ(mode_of("/mnt/HELLO.TXT", &va), 0);
			KT_EXPECT_EQ(va.va_mode & 07777, (mode_t)(c.pm_mask & 0777));
		}
		KT_EXPECT_EQ(unmount_call(), 0);
		KT_EXPECT(fat_mounted() == nullptr);
	}

	// Refusals, none leaving a mount behind.
	KT_ASSERT_EQ(mkimage("-F 12"), 0);
	const struct msdosfs_mount_args a = fa(FATMNT_VERSIONED, 3, 0755, 0755, 0);
	KT_EXPECT_EQ(mount_call("/dev/plain", MNT_RDONLY, a), -ENOTBLK);
	KT_EXPECT_EQ(mount_call("/dev/nodisk", MNT_RDONLY, a), -ENXIO);
	KT_EXPECT_EQ(mount_call("/dev/missing", MNT_RDONLY, a), -ENOENT);
	KT_EXPECT_EQ(mount_call(nullptr, MNT_RDONLY, a), -EINVAL);
	KT_EXPECT_EQ(mount_call("/dev/gmd0", MNT_RDONLY, a, 139), -EINVAL);
	KT_EXPECT(fat_mounted() == nullptr);
	// A boot sector that is none: refused, the device closed again (a
	// second mount of the good volume opens it afresh).
	genfs_env_disk[510] = 0;
	genfs_env_disk[13] = 3;
	KT_EXPECT(mount_call("/dev/gmd0", MNT_RDONLY, a) < 0);
	KT_EXPECT(fat_mounted() == nullptr);
	KT_ASSERT_EQ(mkimage("-F 12"), 0);

	// Updates: the same device from read-only to read-write and back, not
	// another; the arguments given back.
	KT_ASSERT_EQ(mount_call("/dev/gmd0", MNT_RDONLY, a), 0);
	struct mount *mp = fat_mounted();
	KT_ASSERT(mp != nullptr);
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	KT_EXPECT_EQ(mount_call("/dev/nodisk", MNT_UPDATE | MNT_RDONLY, a), -ENXIO);
	KT_EXPECT_EQ(pmp->pm_flags & FATMNT_RDONLY, FATMNT_RDONLY);
	KT_EXPECT_EQ(u_mknod("/dev/gmd1", S_IFBLK | 0600, makedev(major(dev), 1)), 0);
	KT_EXPECT_EQ(mount_call("/dev/gmd1", MNT_UPDATE | MNT_RDONLY, a), -EINVAL);
	const struct msdosfs_mount_args b = fa(FATMNT_VERSIONED, 3, 0700, 0710, 120);
	KT_EXPECT_EQ(mount_call("/dev/gmd0", MNT_UPDATE, b), 0);
	KT_EXPECT_EQ(pmp->pm_flags & FATMNT_RDONLY, 0u);
	KT_EXPECT_EQ(pmp->pm_mask, 0700u);
	KT_EXPECT_EQ(pmp->pm_dirmask, 0710u);
	KT_EXPECT_EQ(pmp->pm_gmtoff, 120);
	KT_EXPECT(strcmp(mp->mnt_stat.f_mntfromname, "/dev/gmd0") == 0);
	fd = usys(sys_open, sys_open_args{ustr("/mnt/NEW.TXT"), O_WRONLY | O_CREAT, 0600});
	KT_EXPECT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	// A new node table keeps the nodes in use: each is found again, not
	// made twice.
	static struct vnode *held[16];
	for (int i = 0; i < 16; i++) {
		char path[32];
		snprintf(path, sizeof path, "/mnt/F%02d", i);
		fd = usys(sys_open, sys_open_args{ustr(path), O_WRONLY | O_CREAT, 0600});
		KT_EXPECT(fd >= 0);
		(void)usys(sys_close, sys_close_args{(int)fd});
		KT_ASSERT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &held[i]), 0);
	}
	msdosfs_vfsops.vfs_reinit();
	for (int i = 0; i < 16; i++) {
		struct denode *dep;
		KT_ASSERT_EQ(deget(pmp, VTODE(held[i])->de_dirclust, VTODE(held[i])->de_diroffset,
		    &dep), 0);
		KT_EXPECT(DETOV(dep) == held[i]);
		vput(DETOV(dep));
		vrele(held[i]);
	}
	struct msdosfs_mount_args *u = (struct msdosfs_mount_args *)ukva(UBUF);
	memset(u, 0xa5, sizeof *u);
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("msdos"), ustr("/mnt"),
	    MNT_GETARGS, (uint32_t)UBUF, 140}), 140);
	KT_EXPECT_EQ(u->fa_fspec, 0u);
	KT_EXPECT_EQ(u->fa_mask, 0700u);
	KT_EXPECT_EQ(u->fa_dirmask, 0710u);
	KT_EXPECT_EQ(u->fa_gmtoff, 120);
	KT_EXPECT_EQ(u->fa_uid, 1001u);
	KT_EXPECT_EQ(u->fa_version, (uint32_t)MSDOSFSMNT_VERSION);
	KT_EXPECT_EQ(mount_call("/dev/gmd0", MNT_UPDATE | MNT_RDONLY, b), 0);
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_start(mp, 0), 0);
	// No root disk here.
	KT_EXPECT_EQ(msdosfs_vfsops.vfs_mountroot(), ENODEV);
	fd = usys(sys_open, sys_open_args{ustr("/mnt/NEW2.TXT"), O_WRONLY | O_CREAT, 0600});
	KT_EXPECT_EQ(fd, -EROFS);
	KT_EXPECT_EQ(unmount_call(), 0);
	KT_EXPECT(fat_mounted() == nullptr);
	KT_EXPECT_EQ(fsck(), 0);
	KT_EXPECT_EQ(host("mdir -b -i $IMG ::"), 0);
	KT_EXPECT(strstr(out, "NEW.TXT") != nullptr);
	KT_EXPECT(strstr(out, "NEW2.TXT") == nullptr);
}

namespace {

u_int
le16(const uint8_t *p)
{
	return p[0] | (u_int)p[1] << 8;
}

uint32_t
le32(const uint8_t *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void
put16(uint8_t *p, u_int v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

// The entry of an 11-character short name in a FAT12/16 volume's fixed
// root, where the disk holds it.
uint8_t *
root_entry(const char *name11)
{
	const uint8_t *bs = genfs_env_disk;
	const u_int bps = le16(bs + 11), rsvd = le16(bs + 14), nfats = bs[16];
	const u_int rootents = le16(bs + 17), fatsz = le16(bs + 22);
	uint8_t *root = genfs_env_disk + (size_t)(rsvd + nfats * fatsz) * bps;
	for (u_int i = 0; i < rootents; i++)
		if (memcmp(root + 32 * i, name11, 11) == 0)
			return root + 32 * i;
	return nullptr;
}

// Seconds since 1970 of a FAT date and time, by the Gregorian calendar.
int64_t
fat_seconds(u_int dd, u_int dt)
{
	int64_t y = 1980 + (dd >> 9), m = (dd >> 5) & 15, d = dd & 31;
	y -= m <= 2;
	const int64_t era = y / 400, yoe = y - era * 400;
	const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
	return days * 86400 + (dt >> 11) * 3600 + ((dt >> 5) & 63) * 60 + (dt & 31) * 2;
}

int
mount_tz(struct mount **mpp, int32_t gmtoff, uint32_t flags, int mntflag = 0)
{
	struct msdosfs_mount_args args;
	memset(&args, 0, sizeof args);
	args.fa_mask = 0755;
	args.fa_dirmask = 0755;
	args.fa_version = MSDOSFSMNT_VERSION;
	args.fa_flags = flags;
	args.fa_gmtoff = gmtoff;
	const int error = tsup_mount_dev(&msdosfs_vfsops, genfs_env_devvp(),
	    (mntflag & MNT_RDONLY) != 0 ? FREAD : FREAD | FWRITE, mntflag, mountfs, &args, mpp);
	// The masks and offset as the mount request leaves them.
	if (error == 0) {
		VFSTOMSDOS(*mpp)->pm_mask = 0755;
		VFSTOMSDOS(*mpp)->pm_dirmask = 0755;
		VFSTOMSDOS(*mpp)->pm_gmtoff = gmtoff;
	}
	return error;
}

// Everything written down to the disk, nothing kept in the buffer cache.
void
flush(struct mount *mp)
{
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	KT_EXPECT_EQ(vinvalbuf(genfs_env_devvp(), V_SAVE, nullptr, nullptr, false, 0), 0);
}

} // namespace

// Every field of an entry as the disk holds it, read through getattr and
// written by setattr, a read, a new file and its data: the times through
// the mount's offset from UTC (and one a short-name mount does not keep),
// the hundredths of the creation time, a size above 16 bits, the high
// cluster word FAT16 ignores and writes as 0, the attribute bits; a date
// after February 2100 as mtools shows it.
KTEST(msdosfs_vnops, entry_fields_map_to_attributes_and_back_byte_by_byte)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 16 -s 1"), 0);
	KT_ASSERT_EQ(host("seq 1 13000 | head -c 65600 > $D/big && mcopy -i $IMG $D/big ::/BIG.DAT"
	    " && : > $D/e && mcopy -i $IMG $D/e ::/EMPTY.TXT"), 0);
	static char data[65600], back[65600];
	for (int i = 1, n = 0; n < (int)sizeof data; i++) {
		char num[8];
		const int len = snprintf(num, sizeof num, "%d\n", i);
		for (int j = 0; j < len && n < (int)sizeof data; j++)
			data[n++] = num[j];
	}
	uint8_t *big = root_entry("BIG     DAT"), *empty = root_entry("EMPTY   TXT");
	KT_ASSERT(big != nullptr && empty != nullptr);
	KT_ASSERT_EQ(le32(big + 28), 65600u);
	const u_int bigcl = le16(big + 26);
	// 2001-09-09 01:46:41.50, read 2020-02-29, written 2019-06-15 10:20:30;
	// a high cluster word FAT16 has no use for.
	big[11] = ATTR_ARCHIVE | ATTR_READONLY;
	big[13] = 150;
	put16(big + 14, 0x0dd4);
	put16(big + 16, 0x2b29);
	put16(big + 18, 0x505d);
	put16(big + 20, 1);
	put16(big + 22, 0x528f);
	put16(big + 24, 0x4ecf);
	// Archived, written 2107-12-31 23:59:58, read 1980-01-01, no creation
	// date (its time and hundredths then count for nothing).
	empty[11] = 0;
	empty[13] = 199;
	put16(empty + 14, 0xbf7d);
	put16(empty + 16, 0);
	put16(empty + 18, 0x0021);
	put16(empty + 22, 0xbf7d);
	put16(empty + 24, 0xff9f);

	static const struct {
		int32_t gmtoff;
		uint32_t flags;
	} reads[] = {{0, FATMNT_LONGNAMES}, {-3600, FATMNT_LONGNAMES}, {7200, FATMNT_SHORTNAMES}};
	for (const auto &r : reads) {
		printf("read with offset %d flags %#x\n", r.gmtoff, r.flags);
		struct mount *mp;
		KT_ASSERT_EQ(mount_tz(&mp, r.gmtoff, r.flags, MNT_RDONLY), 0);
		const bool keeps = r.flags == FATMNT_LONGNAMES;
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		struct vattr va = attrs(root);
		KT_EXPECT_EQ((int64_t)va.va_mtime.tv_sec, 315532800 - r.gmtoff);
		// Nothing is to be removed or renamed on a read-only mount, there
		// or not.
		static const enum nameiop ops[] = {DELETE, RENAME};
		static const char *const which[] = {"BIG.DAT", "NOSUCH"};
		for (enum nameiop op : ops)
			for (const char *w : which) {
				struct componentname cn;
				cn_for(&cn, op, w);
				KT_EXPECT_EQ(VOP_LOOKUP(root, &vp, &cn), EROFS);
			}
		vput(root);
		KT_ASSERT_EQ(tsup_namei(mp, "BIG.DAT", &vp), 0);
		va = attrs(vp);
		KT_EXPECT_EQ((uint64_t)va.va_size, 65600u);
		const uint64_t cl = va.va_blocksize;
		KT_EXPECT_EQ(cl, (uint64_t)le16(genfs_env_disk + 11) * genfs_env_disk[13]);
		KT_EXPECT_EQ((uint64_t)va.va_bytes, (65600 + cl - 1) / cl * cl);
		KT_EXPECT_EQ(va.va_mode & 07777, 0555u);
		KT_EXPECT_EQ(va.va_flags & ARCHIVED, 0u);
		KT_EXPECT_EQ((int64_t)va.va_mtime.tv_sec, 1560594030 - r.gmtoff);
		KT_EXPECT_EQ(va.va_mtime.tv_nsec, 0);
		KT_EXPECT_EQ((int64_t)va.va_atime.tv_sec, keeps ? 1582934400 - r.gmtoff :
		    1560594030 - r.gmtoff);
		KT_EXPECT_EQ((int64_t)va.va_ctime.tv_sec, keeps ? 1000000001 - r.gmtoff :
		    1560594030 - r.gmtoff);
		KT_EXPECT_EQ(va.va_ctime.tv_nsec, keeps ? 500000000 : 0);
		KT_EXPECT_EQ((int64_t)va.va_birthtime.tv_sec, (int64_t)va.va_ctime.tv_sec);
		KT_EXPECT_EQ(va.va_birthtime.tv_nsec, va.va_ctime.tv_nsec);
		// The high word ignored: the data are the cluster chain's.
		memset(back, 0, sizeof back);
		KT_EXPECT_EQ(rdwr(vp, false, back, sizeof back, 0), 65600);
		KT_EXPECT(memcmp(back, data, sizeof data) == 0);
		vput(vp);
		KT_ASSERT_EQ(tsup_namei(mp, "EMPTY.TXT", &vp), 0);
		va = attrs(vp);
		KT_EXPECT_EQ((uint64_t)va.va_size, 0u);
		KT_EXPECT_EQ((uint64_t)va.va_bytes, 0u);
		KT_EXPECT_EQ(va.va_mode & 07777, 0755u);
		KT_EXPECT_EQ(va.va_flags & ARCHIVED, ARCHIVED);
		KT_EXPECT_EQ((int64_t)va.va_mtime.tv_sec, 4354819198 - r.gmtoff);
		KT_EXPECT_EQ((int64_t)va.va_atime.tv_sec, keeps ? 315532800 - r.gmtoff :
		    4354819198 - r.gmtoff);
		if (keeps) {
			KT_EXPECT_EQ((int64_t)va.va_ctime.tv_sec, 0);
			KT_EXPECT_EQ(va.va_ctime.tv_nsec, 0);
		}
		vput(vp);
		KT_EXPECT_EQ(unmountv(mp), 0);
	}

	// Written an hour west of UTC, on 2024-06-10.
	struct timespec day;
	memset(&day, 0, sizeof day);
	day.tv_sec = 1718000000;
	day.tv_nsec = 250000000;
	tc_setclock(&day);
	struct mount *mp;
	KT_ASSERT_EQ(mount_tz(&mp, -3600, FATMNT_LONGNAMES), 0);
	struct vnode *bvp, *evp, *root, *nvp;
	KT_ASSERT_EQ(tsup_namei(mp, "BIG.DAT", &bvp), 0);
	struct vattr va;
	vattr_null(&va);
	va.va_mtime.tv_sec = 1560594031;
	va.va_mtime.tv_nsec = 500000000;
	va.va_atime.tv_sec = 1582936200;
	va.va_atime.tv_nsec = 0;
	KT_EXPECT_EQ(VOP_SETATTR(bvp, &va, curlwp->l_cred), 0);
	VOP_UNLOCK(bvp);
	KT_ASSERT_EQ(tsup_namei(mp, "EMPTY.TXT", &evp), 0);
	vattr_null(&va);
	va.va_mode = 0444;
	KT_EXPECT_EQ(VOP_SETATTR(evp, &va, curlwp->l_cred), 0);
	vattr_null(&va);
	va.va_flags = 0;
	KT_EXPECT_EQ(VOP_SETATTR(evp, &va, curlwp->l_cred), 0);
	VOP_UNLOCK(evp);
	flush(mp);
	// The times in local time, 09:20:30 and the day before in the
	// evening; the creation fields as they were; FAT16 writes no high word.
	KT_EXPECT_EQ(big[11], ATTR_ARCHIVE | ATTR_READONLY);
	KT_EXPECT_EQ(big[13], 150);
	KT_EXPECT_EQ(le16(big + 14), 0x0dd4u);
	KT_EXPECT_EQ(le16(big + 16), 0x2b29u);
	KT_EXPECT_EQ(le16(big + 18), 0x505cu);
	KT_EXPECT_EQ(le16(big + 20), 0u);
	KT_EXPECT_EQ(le16(big + 22), 0x4a8fu);
	KT_EXPECT_EQ(le16(big + 24), 0x4ecfu);
	KT_EXPECT_EQ(le16(big + 26), bigcl);
	KT_EXPECT_EQ(le32(big + 28), 65600u);
	KT_EXPECT(memcmp(big, "BIG     DAT", 11) == 0);
	KT_EXPECT_EQ(empty[11], ATTR_ARCHIVE | ATTR_READONLY);
	KT_EXPECT_EQ(le16(empty + 24), 0xff9fu);
	KT_EXPECT_EQ(le16(empty + 26), 0u);
	KT_EXPECT_EQ(le32(empty + 28), 0u);
	// Attributes read with nothing pending leave nothing to write.
	const int writes = genfs_env_writes;
	vn_lock(bvp, LK_EXCLUSIVE | LK_RETRY);
	(void)attrs(bvp);
	VOP_UNLOCK(bvp);
	flush(mp);
	KT_EXPECT_EQ(genfs_env_writes, writes);

	// A read marks the access date with today's.
	struct timespec before, after;
	getnanotime(&before);
	vn_lock(bvp, LK_EXCLUSIVE | LK_RETRY);
	char one;
	KT_EXPECT_EQ(rdwr(bvp, false, &one, 1, 65599), 1);
	KT_EXPECT_EQ(one, data[65599]);
	KT_EXPECT_EQ(VOP_FSYNC(bvp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	VOP_UNLOCK(bvp);
	// A new file: its three times from the clock, local.
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(make(root, "NEW.TXT", false, &nvp), 0);
	KT_EXPECT_EQ(rdwr(nvp, true, data, 3, 0), 3);
	KT_EXPECT_EQ(VOP_FSYNC(nvp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	getnanotime(&after);
	VOP_UNLOCK(nvp);
	// Made without the owner's write bit: read-only, whatever else.
	static const struct {
		const char *name, *name11;
		int mode;
		uint8_t attr;
	} modes[] = {
		{"RO.TXT", "RO      TXT", 0001, ATTR_ARCHIVE | ATTR_READONLY},
		{"RW.TXT", "RW      TXT", 0200, ATTR_ARCHIVE},
	};
	for (const auto &m : modes) {
		struct vnode *mvp;
		KT_EXPECT_EQ(make(root, m.name, false, &mvp, m.mode), 0);
		vput(mvp);
	}
	VOP_UNLOCK(root);
	flush(mp);
	const int64_t lo = before.tv_sec - 3600 - 2, hi = after.tv_sec - 3600;
	printf("clock %lld to %lld\n", (long long)before.tv_sec, (long long)after.tv_sec);
	KT_EXPECT_EQ(fat_seconds(le16(big + 18), 0), (lo + 2) / 86400 * 86400);
	for (const auto &m : modes) {
		const uint8_t *me = root_entry(m.name11);
		KT_EXPECT(me != nullptr && me[11] == m.attr);
	}
	uint8_t *ne = root_entry("NEW     TXT");
	KT_ASSERT(ne != nullptr);
	KT_EXPECT_EQ(ne[11], ATTR_ARCHIVE);
	const int64_t crt = fat_seconds(le16(ne + 16), le16(ne + 14)) + ne[13] / 100;
	KT_EXPECT(crt >= lo && crt <= hi);
	KT_EXPECT(ne[13] < 200);
	const int64_t mod = fat_seconds(le16(ne + 24), le16(ne + 22));
	KT_EXPECT(mod >= lo && mod <= hi);
	KT_EXPECT_EQ(fat_seconds(le16(ne + 18), 0), mod / 86400 * 86400);
	KT_EXPECT_EQ(le16(ne + 20), 0u);
	KT_EXPECT_NE(le16(ne + 26), 0u);
	KT_EXPECT_EQ(le32(ne + 28), 3u);
	// 2100 is no leap year: its 1st of March, 11:00 local.
	vn_lock(nvp, LK_EXCLUSIVE | LK_RETRY);
	vattr_null(&va);
	va.va_mtime.tv_sec = 4107585600;
	va.va_mtime.tv_nsec = 0;
	KT_EXPECT_EQ(VOP_SETATTR(nvp, &va, curlwp->l_cred), 0);
	va = attrs(nvp);
	KT_EXPECT_EQ((int64_t)va.va_mtime.tv_sec, 4107585600);
	VOP_UNLOCK(nvp);
	flush(mp);
	KT_EXPECT_EQ(le16(ne + 24), 0xf061u);
	KT_EXPECT_EQ(le16(ne + 22), 0x5800u);
	vrele(nvp);
	vrele(root);
	vrele(evp);
	vrele(bvp);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);
	KT_EXPECT_EQ(host("mdir -i $IMG ::"), 0);
	printf("%s", out);
	KT_EXPECT(strstr(out, "BIG      DAT     65600 2019-06-15   9:20") != nullptr);
	KT_EXPECT(strstr(out, "NEW      TXT         3 2100-03-01  11:00") != nullptr);
	KT_EXPECT(strstr(out, "EMPTY    TXT         0 2107-12-31  23:59") != nullptr);
	KT_EXPECT_EQ(host("mattrib -i $IMG ::/RO.TXT ::/RW.TXT"), 0);
	KT_EXPECT_STREQ(out, "  A    R     ::/RO.TXT\n  A          ::/RW.TXT\n");

	// Without long-name extras the access date is neither set nor
	// marked by a read.
	KT_ASSERT_EQ(mount_tz(&mp, 0, FATMNT_NOWIN95), 0);
	const u_int acc = le16(big + 18);
	KT_ASSERT_EQ(tsup_namei(mp, "BIG.DAT", &bvp), 0);
	vattr_null(&va);
	va.va_atime.tv_sec = 1000000000;
	va.va_atime.tv_nsec = 0;
	KT_EXPECT_EQ(VOP_SETATTR(bvp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(rdwr(bvp, false, &one, 1, 0), 1);
	vput(bvp);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(le16(big + 18), acc);
	KT_EXPECT_EQ(le16(big + 22), 0x4a8fu);
}

// A directory read into a buffer of any size takes the whole records it
// holds after dropping what is less than an entry's size, and gives the
// rest back; a buffer under one entry or an offset inside one is refused.
// A file held open and renamed is the node its new name finds, in the
// same directory and in another.
KTEST(msdosfs_vnops, odd_sized_directory_reads_and_a_held_file_renamed)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 16 -s 1"), 0);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	static const char *const files[] = {"a.txt", "b.txt", "c.txt"};
	for (const char *f : files)
		KT_EXPECT_EQ(make_put(root, f), 0);
	// "." and ".." take 16 bytes each, every name 24.
	static const struct {
		int resid;
		off_t off;
		int error;
		int used;
		const char *last;
	} reads[] = {
		{31, 0, EINVAL, 0, nullptr},
		{32, 0, 0, 32, ".."},
		{63, 0, 0, 32, ".."},
		{100, 0, 0, 80, "b.txt"},
		{104, 0, 0, 80, "b.txt"},
		{128, 0, 0, 104, "c.txt"},
		{100, 16, EINVAL, 0, nullptr},
		{100, 32, 0, 88, "c.txt"},
	};
	for (const auto &r : reads) {
		printf("readdir of %d at %lld\n", r.resid, (long long)r.off);
		static char buf[256];
		memset(buf, 0, sizeof buf);
		struct iovec iov = {buf, (size_t)r.resid};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = r.off;
		uio.uio_resid = r.resid;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		int eof = 0;
		KT_EXPECT_EQ(VOP_READDIR(root, &uio, curlwp->l_cred, &eof, nullptr, nullptr), r.error);
		KT_EXPECT_EQ(r.resid - (int)uio.uio_resid, r.used);
		if (r.last == nullptr)
			continue;
		const char *last = nullptr;
		for (int p = 0; p < r.used;) {
			const struct dirent *d = (const struct dirent *)(buf + p);
			if (d->d_reclen == 0)
				break;
			last = d->d_name;
			p += d->d_reclen;
		}
		KT_EXPECT(last != nullptr && strcmp(last, r.last) == 0);
	}

	struct vnode *vp, *dir, *found;
	KT_ASSERT_EQ(make(root, "held", false, &vp), 0);
	KT_EXPECT_EQ(rdwr(vp, true, (void *)"held", 4, 0), 4);
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(make(root, "sub", true, &dir), 0);
	KT_EXPECT_EQ(mv(root, "held", root, "moved"), 0);
	KT_ASSERT_EQ(tsup_lookup(root, "moved", &found), 0);
	KT_EXPECT(found == vp);
	vput(found);
	KT_EXPECT_EQ(mv(root, "moved", dir, "deeper"), 0);
	KT_ASSERT_EQ(tsup_lookup(dir, "deeper", &found), 0);
	KT_EXPECT(found == vp);
	char four[4];
	KT_EXPECT_EQ(rdwr(found, false, four, 4, 0), 4);
	KT_EXPECT(memcmp(four, "held", 4) == 0);
	vput(found);
	KT_EXPECT_EQ(tsup_lookup(root, "moved", &found), ENOENT);
	vrele(vp);
	vput(dir);
	vput(root);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);
	KT_EXPECT_EQ(host("mtype -i $IMG ::/sub/deeper"), 0);
	KT_EXPECT_STREQ(out, "held");
}

// Directories grown over clusters that still hold a removed file's bytes,
// with clusters of one to eight sectors: every new cluster reads as free
// entries (the names listed are exactly those made), another file keeps
// its bytes, fsck.fat finds nothing to mend and mtools lists the names.
KTEST(msdosfs_vnops, directories_grow_over_old_data_in_clusters_of_each_size)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	static const char *const formats[] = {"-F 12 -s 4", "-F 12 -s 8", "-F 12 -s 2", "-F 16 -s 1"};
	for (const char *fmt : formats) {
		printf("volume %s\n", fmt);
		KT_ASSERT_EQ(mkimage(fmt), 0);
		// The data area full of 'A's, then the file removed; one kept.
		KT_ASSERT_EQ(host("head -c 3000000 /dev/zero | tr \\\\000 A > $D/a && mcopy -i $IMG $D/a ::/A"
		    " && mdel -i $IMG ::/A && seq 1 3000 > $D/k && mcopy -i $IMG $D/k ::/KEEP"), 0);
		struct mount *mp;
		KT_ASSERT_EQ(mountv(&mp), 0);
		struct vnode *root, *dir, *sub;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_ASSERT_EQ(make(root, "dir", true, &dir), 0);
		char name[64];
		static char expect[8192];
		expect[0] = 0;
		for (int i = 0; i < 40; i++) {
			snprintf(name, sizeof name, "entry with a long name %02d", i);
			KT_EXPECT_EQ(make_put(dir, name), 0);
			strlcat(expect, name, sizeof expect);
			strlcat(expect, "\n", sizeof expect);
		}
		KT_ASSERT_EQ(make(dir, "sub", true, &sub), 0);
		strlcat(expect, "sub\n", sizeof expect);
		static char list[8192];
		names(sub, list, sizeof list);
		KT_EXPECT_STREQ(list, "");
		vput(sub);
		names(dir, list, sizeof list);
		KT_EXPECT_STREQ(list, expect);
		vput(dir);
		vput(root);
		KT_EXPECT_EQ(unmountv(mp), 0);
		KT_EXPECT_EQ(fsck(), 0);
		KT_ASSERT_EQ(mountv(&mp, MNT_RDONLY), 0);
		KT_ASSERT_EQ(tsup_namei(mp, "dir", &dir), 0);
		names(dir, list, sizeof list);
		KT_EXPECT_STREQ(list, expect);
		vput(dir);
		KT_EXPECT_EQ(unmountv(mp), 0);
		KT_EXPECT_EQ(host("seq 1 3000 > $D/k && mtype -i $IMG ::/KEEP > $D/m && cmp $D/k $D/m"
		    " && mdir -b -i $IMG ::/dir | wc -l"), 0);
		KT_EXPECT_STREQ(out, "41\n");
	}
}

namespace {

// The checksum of a short name that its long-name slots carry.
uint8_t
short_sum(const uint8_t *name11)
{
	uint8_t s = 0;
	for (int i = 0; i < 11; i++)
		s = (uint8_t)(((s & 1) << 7 | s >> 1) + name11[i]);
	return s;
}

// Whether the long-name slot at e is piece ord (0x40 on the last) of
// name for the short name sn: its attribute, type, cluster and checksum
// bytes, and its 13 characters (a NUL after the name's end, then 0xffff).
bool
lfn_slot(const uint8_t *e, int ord, const char *name, const uint8_t *sn)
{
	static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
	if (e[0] != ord || e[11] != 0x0f || e[12] != 0 || e[13] != short_sum(sn) ||
	    e[26] != 0 || e[27] != 0)
		return false;
	const int len = (int)strlen(name), first = ((ord & 0x3f) - 1) * 13;
	for (int i = 0; i < 13; i++) {
		const int k = first + i;
		const u_int want_ = k < len ? (u_char)name[k] : k == len ? 0 : 0xffff;
		if (le16(e + at[i]) != want_)
			return false;
	}
	return true;
}

} // namespace

// New names go in the first run of free slots that holds all of theirs,
// long-name slots before the short entry, each slot laid out byte by
// byte; a name too long for any run goes after the last entry; a name's
// slots cross a cluster's end; a removed name frees every slot it had.
// fsck.fat and mtools read the result.
KTEST(msdosfs_lookup, new_names_take_the_first_run_of_free_slots_that_fits)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 16 -s 1"), 0);
	// F1 to F8 in slots 0 to 7; a run of two and one of three freed.
	KT_ASSERT_EQ(host("for i in 1 2 3 4 5 6 7 8; do : > $D/F$i; mcopy -i $IMG $D/F$i ::/; done"
	    " && mdel -i $IMG ::/F2 ::/F3 ::/F5 ::/F6 ::/F7"), 0);
	uint8_t *base = root_entry("F1         ");
	KT_ASSERT(base != nullptr);
	KT_ASSERT_EQ(base[32 * 1], 0xe5);
	KT_ASSERT(memcmp(base + 32 * 7, "F8         ", 11) == 0);
	// A never-used slot ends the directory, whatever follows it.
	base[32 * 8 + 1] = 'X';
	memcpy(base + 32 * 9, base + 32 * 7, 32);
	memcpy(base + 32 * 9, "GHOST      ", 11);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(tsup_lookup(root, "GHOST", &vp), ENOENT);
	static char list[4096];
	names(root, list, sizeof list);
	KT_EXPECT_STREQ(list, "F1\nF4\nF8\n");
	// Three slots: not the run of two, the run of three.
	KT_EXPECT_EQ(make_put(root, "abcdefghijklmnop"), 0);
	// Two slots: the run of two.
	KT_EXPECT_EQ(make_put(root, "abcdefghi"), 0);
	// Four slots: after F8.
	KT_EXPECT_EQ(make_put(root, "abcdefghijklmnopqrstuvwxyz0"), 0);
	// One slot, a short name: the first free slot after them all.
	KT_EXPECT_EQ(make_put(root, "SHORT"), 0);
	VOP_UNLOCK(root);
	flush(mp);
	const uint8_t *s3 = base + 32 * 6, *s2 = base + 32 * 2, *s4 = base + 32 * 11;
	KT_EXPECT(memcmp(s3, "ABCDEF~1   ", 11) == 0);
	KT_EXPECT(lfn_slot(base + 32 * 4, 0x42, "abcdefghijklmnop", s3));
	KT_EXPECT(lfn_slot(base + 32 * 5, 0x01, "abcdefghijklmnop", s3));
	KT_EXPECT(memcmp(s2, "ABCDEF~2   ", 11) == 0);
	KT_EXPECT(lfn_slot(base + 32 * 1, 0x41, "abcdefghi", s2));
	KT_EXPECT(memcmp(base + 32 * 3, "F4         ", 11) == 0);
	KT_EXPECT(memcmp(s4, "ABCDEF~3   ", 11) == 0);
	KT_EXPECT(lfn_slot(base + 32 * 8, 0x43, "abcdefghijklmnopqrstuvwxyz0", s4));
	KT_EXPECT(lfn_slot(base + 32 * 9, 0x02, "abcdefghijklmnopqrstuvwxyz0", s4));
	KT_EXPECT(lfn_slot(base + 32 * 10, 0x01, "abcdefghijklmnopqrstuvwxyz0", s4));
	KT_EXPECT(memcmp(base + 32 * 12, "SHORT      ", 11) == 0);
	KT_EXPECT_EQ(base[32 * 13], 0);
	for (int i = 1; i <= 12; i++)
		if (base[32 * i + 11] != 0x0f)
			KT_EXPECT_EQ(base[32 * i + 11], ATTR_ARCHIVE);
	// A name moved over one its short form matches takes that one slot,
	// and no long-name slot before it.
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(mv(root, "SHORT", root, "f8"), 0);
	VOP_UNLOCK(root);
	flush(mp);
	KT_EXPECT(memcmp(base + 32 * 7, "F8         ", 11) == 0);
	KT_EXPECT(memcmp(s3, "ABCDEF~1   ", 11) == 0);
	KT_EXPECT_EQ(base[32 * 12], 0xe5);

	// A removed long name: its slots all deleted, the rest as they were.
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(rm(root, "ABCDEFGHIJKLMNOP", false), 0);
	VOP_UNLOCK(root);
	flush(mp);
	for (int i = 4; i <= 6; i++)
		KT_EXPECT_EQ(base[32 * i], 0xe5);
	KT_EXPECT(memcmp(base + 32 * 3, "F4         ", 11) == 0);
	KT_EXPECT(memcmp(base + 32 * 7, "F8         ", 11) == 0);
	// Thirteen characters fill one slot with no NUL; the freed run takes
	// it, and the alias freed with it.
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(make_put(root, "abcdefghijklm"), 0);
	VOP_UNLOCK(root);
	flush(mp);
	KT_EXPECT(memcmp(base + 32 * 5, "ABCDEF~1   ", 11) == 0);
	KT_EXPECT(lfn_slot(base + 32 * 4, 0x41, "abcdefghijklm", base + 32 * 5));
	KT_EXPECT_EQ(base[32 * 6], 0xe5);

	// In a directory of one-sector clusters (16 entries each): after "."
	// and "..", 13 short names, then a name of three slots from slot 15
	// to 17, over the cluster's end.
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	struct vnode *dir;
	KT_ASSERT_EQ(make(root, "DIR", true, &dir), 0);
	for (int i = 0; i < 13; i++) {
		char n[8];
		snprintf(n, sizeof n, "S%02d", i);
		KT_EXPECT_EQ(make_put(dir, n), 0);
	}
	KT_EXPECT_EQ(make_put(dir, "over the end of one"), 0);
	names(dir, list, sizeof list);
	KT_EXPECT(strstr(list, "S12\nover the end of one\n") != nullptr);
	vput(dir);
	// A name moved over a longer one takes its place.
	KT_EXPECT_EQ(mv(root, "abcdefghi", root, "abcdefghijklmnopqrstuvwxyz0"), 0);
	names(root, list, sizeof list);
	KT_EXPECT_STREQ(list, "DIR\nF1\nF4\nF8\nabcdefghijklm\nabcdefghijklmnopqrstuvwxyz0\n");
	vput(root);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);
	KT_EXPECT_EQ(host("mdir -i $IMG ::/DIR | grep -c over; mdir -i $IMG ::"), 0);
	printf("%s", out);
	KT_EXPECT(strncmp(out, "1\n", 2) == 0);
	KT_EXPECT(strstr(out, " abcdefghi\n") == nullptr);
	KT_EXPECT(strstr(out, " abcdefghijklmnopqrstuvwxyz0\n") != nullptr);
	KT_EXPECT(strstr(out, " abcdefghijklm\n") != nullptr);
	KT_EXPECT(strstr(out, " abcdefghijklmnop\n") == nullptr);
}

// A second module start is refused while the first stands; a volume with
// a file still in use is not unmounted (and works on); a directory is
// removed only once its last entry is gone, a deleted slot and a stray
// long-name slot counting for nothing.
KTEST(msdosfs_vfsops, busy_volumes_stay_mounted_and_full_directories_stay)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(msdosfs_modcmd(0, nullptr), EEXIST);
	KT_ASSERT_EQ(mkimage("-F 12"), 0);
	KT_ASSERT_EQ(host("mmd -i $IMG ::/FULL ::/GONE ::/STRAY && : > $D/f && mcopy -i $IMG $D/f ::/FULL/F"
	    " && mcopy -i $IMG $D/f ::/GONE/G && mdel -i $IMG ::/GONE/G"), 0);
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(rm(root, "FULL", true), ENOTEMPTY);
	KT_EXPECT_EQ(rm(root, "GONE", true), 0);
	// A long-name slot with no entry after it, written in STRAY's third slot.
	KT_ASSERT_EQ(tsup_lookup(root, "STRAY", &vp), 0);
	daddr_t bn;
	KT_ASSERT_EQ(VOP_BMAP(vp, 0, nullptr, &bn, nullptr), 0);
	vput(vp);
	VOP_UNLOCK(root);
	flush(mp);
	uint8_t *slot = genfs_env_disk + (size_t)bn * DEV_BSIZE + 2 * 32;
	KT_ASSERT_EQ(slot[0], 0);
	memset(slot, 0, 32);
	slot[0] = 0x41;
	slot[1] = 'x';
	slot[11] = ATTR_WIN95;
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(rm(root, "STRAY", true), 0);
	// In use: EBUSY, and the volume still answers.
	KT_ASSERT_EQ(tsup_lookup(root, "FULL", &vp), 0);
	VOP_UNLOCK(vp);
	VOP_UNLOCK(root);
	KT_EXPECT_EQ(unmountv(mp), EBUSY);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	static char list[256];
	names(root, list, sizeof list);
	KT_EXPECT_STREQ(list, "FULL\n");
	vput(root);
	vrele(vp);
	KT_EXPECT_EQ(unmountv(mp), 0);
	KT_EXPECT_EQ(fsck(), 0);
	KT_EXPECT_EQ(host("mdir -b -i $IMG ::"), 0);
	KT_EXPECT_STREQ(out, "::/FULL/\n");
}

// A file's buffers, read by their block numbers, come from the clusters
// its chain names, in order across a gap mtools left; a block past the
// chain's end reads as zeros without a device read.
KTEST(msdosfs_vnops, file_buffers_map_through_the_cluster_chain)
{
	genfs_env_boot();
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mkimage("-F 12 -s 4"), 0);
	// A and B take a cluster each; C then takes A's and two after B.
	KT_ASSERT_EQ(host("seq 1 400 > $D/a && cp $D/a $D/b && seq 1 2000 | head -c 6000 > $D/c"
	    " && mcopy -i $IMG $D/a ::/A && mcopy -i $IMG $D/b ::/B && mdel -i $IMG ::/A"
	    " && mcopy -i $IMG $D/c ::/C"), 0);
	static char c[6000];
	for (int i = 1, n = 0; n < (int)sizeof c; i++) {
		char num[8];
		const int len = snprintf(num, sizeof num, "%d\n", i);
		for (int j = 0; j < len && n < (int)sizeof c; j++)
			c[n++] = num[j];
	}
	struct mount *mp;
	KT_ASSERT_EQ(mountv(&mp, MNT_RDONLY), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(tsup_namei(mp, "C", &vp), 0);
	daddr_t bns[3];
	for (int k = 0; k < 3; k++) {
		// The block map counts clusters, a buffer's block number
		// sectors: four to a cluster.
		KT_ASSERT_EQ(VOP_BMAP(vp, k, nullptr, &bns[k], nullptr), 0);
		struct buf *bp;
		KT_ASSERT_EQ(bread(vp, 4 * k, 2048, nullptr, 0, &bp), 0);
		KT_EXPECT_EQ(bp->b_blkno, bns[k]);
		const int n = k < 2 ? 2048 : 6000 - 4096;
		KT_EXPECT(memcmp(bp->b_data, c + 2048 * k, n) == 0);
		brelse(bp, 0);
	}
	KT_EXPECT_NE(bns[1], bns[0] + 4);
	KT_EXPECT_EQ(bns[2], bns[1] + 4);
	const int reads = genfs_env_reads;
	struct buf *bp;
	KT_ASSERT_EQ(bread(vp, 12, 2048, nullptr, 0, &bp), 0);
	KT_EXPECT_EQ(bp->b_blkno, -1);
	int nonzero = 0;
	for (int i = 0; i < 2048; i++)
		nonzero += ((uint8_t *)bp->b_data)[i] != 0;
	KT_EXPECT_EQ(nonzero, 0);
	brelse(bp, BC_INVAL);
	KT_EXPECT_EQ(genfs_env_reads, reads);
	vput(vp);
	KT_EXPECT_EQ(unmountv(mp), 0);
}
