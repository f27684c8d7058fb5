// Directories of the shared UFS layer over a small file system in memory:
// entry checks, lookup slots, entering and removing names, readdir and
// pathconf, and the namespace operations with the disk bytes checked.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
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
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ufs/memufs.h"

namespace {

[[maybe_unused]] int urmdir(const char *);
[[maybe_unused]] int ulink(const char *, const char *);
[[maybe_unused]] int nlink_of(const char *);

struct vnode *
root_locked(void)
{
	struct vnode *vp;
	KASSERT(VFS_ROOT(memufs_mount, &vp) == 0);
	return vp;
}

// The directory block of the root, as the disk has it.
uint8_t *
rootblk(void)
{
	return memufs_block(UFS_ROOT_INUMBER, 0);
}

// Writes one entry into a directory block buffer.
int
put(uint8_t *blk, int off, uint32_t ino, int reclen, const char *name, int type = DT_REG)
{
	struct ufs_direntry *ep = (struct ufs_direntry *)(blk + off);
	ep->d_inum = ino;
	ep->d_reclen = (uint16_t)reclen;
	ep->d_type = (uint8_t)type;
	ep->d_namlen = (uint8_t)strlen(name);
	memcpy(ep->d_name, name, strlen(name) + 1);
	return off + reclen;
}

// Entries whose records are exactly as long as their names need, from off
// to end; the last one slack bytes longer.
void
fill(uint8_t *blk, int off, int end, int slack)
{
	char name[256];
	for (int k = 0; off < end - slack; k++) {
		const int left = end - slack - off;
		const int r = left <= 264 ? left : (left - 264 >= 12 ? 264 : 252);
		const int len = r == 12 ? 1 : r - 12;
		memset(name, 'q', (size_t)len);
		name[0] = (char)('a' + k % 26);
		name[len] = '\0';
		put(blk, off, 3, off + r == end - slack ? r + slack : r, name);
		off += r;
	}
}

// A root directory of exactly these entries after "." and "..", in one
// or more 512-byte blocks; the blocks are given as the end of the last
// entry of each.
void
craft_root(int nblocks)
{
	uint8_t *blk = rootblk();
	memset(blk, 0, MEMUFS_BSIZE);
	put(blk, 0, 2, 12, ".", DT_DIR);
	put(blk, 12, 2, UFS_DIRBLKSIZ - 12, "..", DT_DIR);
	for (int i = 1; i < nblocks; i++)
		put(blk, i * UFS_DIRBLKSIZ, 0, UFS_DIRBLKSIZ, "");
	memufs_inodes[UFS_ROOT_INUMBER].dn_size = (uint64_t)nblocks * UFS_DIRBLKSIZ;
	struct vnode *vp = root_locked();
	VTOI(vp)->i_size = (uint64_t)nblocks * UFS_DIRBLKSIZ;
	vp->v_size = vp->v_writesize = (off_t)VTOI(vp)->i_size;
	(void)vinvalbuf(vp, 0, FSCRED, curlwp, false, 0);
	vput(vp);
}

void
cn_init(struct componentname *cn, enum nameiop op, const char *name)
{
	memset(cn, 0, sizeof(*cn));
	cn->cn_nameiop = op;
	cn->cn_flags = ISLASTCN | LOCKPARENT;
	cn->cn_cred = curlwp->l_cred;
	cn->cn_nameptr = name;
	cn->cn_namelen = strlen(name);
}

// A lookup in the locked root; its result and the slot it left.
int
root_lookup(enum nameiop op, const char *name, struct ufs_dirslot *ds, int *flags = nullptr)
{
	struct vnode *dvp = root_locked(), *vp = nullptr;
	struct componentname cn;
	cn_init(&cn, op, name);
	VTOI(dvp)->i_dirslot = {};
	int error = VOP_LOOKUP(dvp, &vp, &cn);
	*ds = VTOI(dvp)->i_dirslot;
	if (flags != nullptr)
		*flags = cn.cn_flags;
	if (vp != nullptr) {
		if (vp == dvp)
			vrele(vp);
		else
			vput(vp);
	}
	vput(dvp);
	return error;
}

int
mkfile(const char *path, int mode = 0644)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_EXCL | O_RDWR, mode, &fd);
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

int
nlink_of(const char *path)
{
	ino_t ino = memufs_ino(path);
	return ino == 0 ? -1 : memufs_inodes[ino].dn_nlink;
}

// readdir of the root at offset with a buffer of count bytes.
int
readdir_at(off_t off, size_t count, char *out, size_t *got, off_t *next = nullptr)
{
	struct vnode *vp = root_locked();
	struct iovec iov = {out, count};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = count;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int eof = 0;
	int error = VOP_READDIR(vp, &uio, curlwp->l_cred, &eof, nullptr, nullptr);
	*got = count - uio.uio_resid;
	if (next != nullptr)
		*next = uio.uio_offset;
	vput(vp);
	return error;
}

// The names of the records in a readdir result, space-separated.
void
names(const char *buf, size_t len, char *out, size_t outlen)
{
	out[0] = '\0';
	for (size_t pos = 0; pos < len;) {
		const struct dirent *dp = (const struct dirent *)(buf + pos);
		if (dp->d_reclen == 0)
			break;
		if (out[0] != '\0')
			strlcat(out, " ", outlen);
		strlcat(out, dp->d_name, outlen);
		pos += dp->d_reclen;
	}
}

} // namespace

KTEST(ufs_dir, readdir_reads_only_whole_directory_blocks)
{
	memufs_boot();
	// ".", "..", names up to 500, and "z" in the last 12 bytes.
	craft_root(1);
	uint8_t *blk = rootblk();
	const int off = put(blk, 12, 2, 12, "..", DT_DIR);
	fill(blk, off, 500, 0);
	put(blk, 500, 3, 12, "z");
	static const struct {
		off_t off;
		size_t count;
		int error;
		const char *first;
	} cases[] = {
		{0, 511, EINVAL, ""},
		{0, 512, 0, "."},
		{500, 16, 0, ""},	// accepted, but no record and 16 more fit
		{500, 32, 0, "z"},
		{500, 15, EINVAL, ""},
		{100, 20, EINVAL, ""},
		{4, 508, EINVAL, ""},	// inside the entry of "."
		{12, 500, 0, ".."},
	};
	char buf[1024], got[1024];
	for (const auto &c : cases) {
		size_t n = 0;
		memset(buf, 0, sizeof(buf));
		KT_EXPECT_EQ(readdir_at(c.off, c.count, buf, &n), c.error);
		names(buf, n, got, sizeof(got));
		char *sp = strchr(got, ' ');
		if (sp != nullptr)
			*sp = '\0';
		KT_EXPECT_STREQ(got, c.first);
	}
	// The records: 8-byte aligned, types, the offset after the last.
	size_t n;
	off_t next;
	KT_ASSERT_EQ(readdir_at(0, 1024, buf, &n, &next), 0);
	const struct dirent *dp = (const struct dirent *)buf;
	KT_EXPECT_EQ(dp->d_fileno, 2u);
	KT_EXPECT_EQ(dp->d_reclen, 16);
	KT_EXPECT_EQ(dp->d_type, DT_DIR);
	KT_EXPECT_EQ(next, 512);
	names(buf, n, got, sizeof(got));
	KT_EXPECT_STREQ(strrchr(got, ' '), " z");
}

KTEST(ufs_dir, pathconf_answers_the_ufs_limits)
{
	memufs_boot();
	static const struct {
		int name;
		register_t value;
		int error;
	} cases[] = {
		{1, 32767, 0}, {4, 255, 0}, {5, 1024, 0}, {6, 512, 0}, {7, 1, 0}, {8, 1, 0},
		{9, 0, EINVAL}, {10, 1, 0}, {11, 42, 0}, {12, 1024, 0}, {13, 1, 0}, {14, 0, EINVAL},
	};
	struct vnode *vp = root_locked();
	for (const auto &c : cases) {
		register_t v = 0;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, c.name, &v), c.error);
		KT_EXPECT_EQ(v, c.value);
	}
	vput(vp);
}

KTEST(ufs_dir, free_space_is_gathered_within_one_directory_block_only)
{
	// "x1" and "x2" leave 8 bytes each: together enough for "abc" (12).
	memufs_boot();
	craft_root(1);
	uint8_t *blk = rootblk();
	int off = put(blk, 12, 2, 12, "..", DT_DIR);
	off = put(blk, off, 3, 20, "x1");
	off = put(blk, off, 3, 20, "x2");
	fill(blk, off, UFS_DIRBLKSIZ, 0);
	struct ufs_dirslot ds;
	KT_EXPECT_EQ(root_lookup(CREATE, "abc", &ds), EJUSTRETURN);
	KT_EXPECT_EQ(ds.ds_offset, 24);
	KT_EXPECT_EQ(ds.ds_count, 40);		// both entries
	KT_EXPECT_EQ(ds.ds_endoff, 512);
	KT_ASSERT_EQ(mkfile("abc"), 0);
	const struct ufs_direntry *e = (const struct ufs_direntry *)(blk + 24);
	KT_EXPECT_EQ(e->d_reclen, 12);		// x1 shortened
	e = (const struct ufs_direntry *)(blk + 36);
	KT_EXPECT_STREQ(e->d_name, "x2");
	KT_EXPECT_EQ(e->d_reclen, 12);
	e = (const struct ufs_direntry *)(blk + 48);
	KT_EXPECT_STREQ(e->d_name, "abc");
	KT_EXPECT_EQ(e->d_reclen, 16);		// the rest of the region
	KT_EXPECT_NE(memufs_ino("abc"), 0u);
	KT_EXPECT_NE(memufs_ino("x2"), 0u);
}

// The same free space split across two directory blocks: a block is
// appended at the old size.
KTEST(ufs_dir, free_space_split_across_blocks_appends_a_block)
{
	memufs_boot();
	craft_root(2);
	uint8_t *blk = rootblk();
	struct ufs_dirslot ds;
	int off = put(blk, 12, 2, 12, "..", DT_DIR);
	fill(blk, off, UFS_DIRBLKSIZ, 8);
	off = put(blk, UFS_DIRBLKSIZ, 3, 20, "y");
	fill(blk, off, 2 * UFS_DIRBLKSIZ, 0);
	KT_EXPECT_EQ(root_lookup(CREATE, "abc", &ds), EJUSTRETURN);
	KT_EXPECT_EQ(ds.ds_count, 0);
	KT_EXPECT_EQ(ds.ds_offset, 1024);
	KT_ASSERT_EQ(mkfile("abc"), 0);
	const struct ufs_direntry *e = (const struct ufs_direntry *)(blk + 1024);
	KT_EXPECT_STREQ(e->d_name, "abc");
	KT_EXPECT_EQ(e->d_reclen, 512);
	KT_EXPECT_EQ(memufs_inodes[UFS_ROOT_INUMBER].dn_size, 1536u);
}
