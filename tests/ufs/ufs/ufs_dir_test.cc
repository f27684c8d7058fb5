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
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/pool.h"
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
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ufs/memufs.h"
#include "tests/support/tsup_fs.h"

namespace {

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
	const int error = tsup_readdir(vp, out, count, &off, got, nullptr);
	if (next != nullptr)
		*next = off;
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

KTEST(ufs_dir, removal_frees_the_first_entry_of_a_block_and_merges_the_others)
{
	memufs_boot();
	KT_ASSERT_EQ(mkfile("a"), 0);
	KT_ASSERT_EQ(mkfile("b"), 0);
	uint8_t *blk = rootblk();
	// ".." was cut to 12; "a" at 24 (12), "b" at 36 to the block end.
	const struct ufs_direntry *a = (const struct ufs_direntry *)(blk + 24);
	const struct ufs_direntry *b = (const struct ufs_direntry *)(blk + 36);
	KT_EXPECT_STREQ(b->d_name, "b");
	KT_EXPECT_EQ(b->d_reclen, 512 - 36);
	KT_ASSERT_EQ(do_sys_unlink("b", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(a->d_reclen, 512 - 24);	// swallowed by "a"
	KT_EXPECT_EQ(memufs_ino("b"), 0u);
	KT_EXPECT_EQ(memufs_inodes_used(), 1);

	// First in its block: only the inode number goes.
	craft_root(2);
	int off = put(blk, 12, 2, UFS_DIRBLKSIZ - 12, "..", DT_DIR);
	(void)off;
	KT_ASSERT_EQ(mkfile("c"), 0);		// goes into the free second block
	const struct ufs_direntry *c = (const struct ufs_direntry *)(blk + 512);
	KT_ASSERT_EQ(c->d_reclen, 512);
	KT_ASSERT_EQ(do_sys_unlink("c", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(c->d_inum, 0u);
	KT_EXPECT_EQ(c->d_reclen, 512);
}

KTEST(ufs_dir, damaged_entries_fail_with_eio_and_make_the_mount_read_only)
{
	static const struct {
		int reclen;		// of the entry after ".."
		int namlen;
	} cases[] = {
		{0, 1},			// no length
		{13, 1},		// not a multiple of 4
		{512, 1},		// past the directory block
		{12, 9},		// name longer than the record
	};
	memufs_boot();
	for (const auto &c : cases) {
		craft_root(1);
		uint8_t *blk = rootblk();
		put(blk, 12, 2, 12, "..", DT_DIR);
		struct ufs_direntry *ep = (struct ufs_direntry *)(blk + 24);
		ep->d_inum = 3;
		ep->d_reclen = (uint16_t)c.reclen;
		ep->d_type = DT_REG;
		ep->d_namlen = (uint8_t)c.namlen;
		memset(ep->d_name, 'x', (size_t)c.namlen);
		struct ufs_dirslot ds;
		KT_EXPECT_EQ(root_lookup(LOOKUP, "nothere", &ds), EIO);
		KT_EXPECT(memufs_mount->mnt_flag & MNT_RDONLY);
		char buf[1024];
		size_t n;
		KT_EXPECT_EQ(readdir_at(0, 1024, buf, &n), EIO);
		memufs_mount->mnt_flag &= ~MNT_RDONLY;
	}
}

KTEST(ufs_dir, old_format_names_take_their_length_from_byte_6)
{
	memufs_boot(true);
	KT_ASSERT_EQ(mkfile("name"), 0);
	const struct ufs_direntry *ep = (const struct ufs_direntry *)(rootblk() + 24);
	KT_EXPECT_EQ(ep->d_type, 4);		// the length's low byte
	KT_EXPECT_EQ(ep->d_namlen, 0);
	KT_EXPECT_NE(memufs_ino("name"), 0u);
	char buf[512], got[64];
	size_t n;
	KT_ASSERT_EQ(readdir_at(0, 512, buf, &n), 0);
	names(buf, n, got, sizeof(got));
	KT_EXPECT_STREQ(got, ". .. name");
	KT_EXPECT_EQ(((const struct dirent *)buf)->d_type, DT_UNKNOWN);
	// A new directory's template in the old layout.
	KT_ASSERT_EQ(do_sys_mkdir("d", 0755, UIO_SYSSPACE), 0);
	const uint8_t *t = memufs_block(memufs_ino("d"), 0);
	KT_EXPECT_EQ(t[6], 1);
	KT_EXPECT_EQ(t[7], 0);
	KT_EXPECT_EQ(t[18], 2);
	KT_EXPECT_EQ(t[19], 0);
	KT_EXPECT_EQ(memufs_ino("d/.."), (ino_t)UFS_ROOT_INUMBER);
	// No whiteouts without types.
	struct vnode *dvp = root_locked();
	struct componentname cn;
	cn_init(&cn, LOOKUP, "w");
	KT_EXPECT_EQ(VOP_WHITEOUT(dvp, &cn, LOOKUP), EOPNOTSUPP);
	vput(dvp);
}

KTEST(ufs_dir, a_whiteout_is_the_slot_of_a_new_entry_of_its_name)
{
	memufs_boot();
	craft_root(1);
	uint8_t *blk = rootblk();
	int off = put(blk, 12, 2, 12, "..", DT_DIR);
	off = put(blk, off, UFS_WHITEOUT_INUMBER, 20, "w", DT_WHT);
	fill(blk, off, UFS_DIRBLKSIZ, 0);
	struct ufs_dirslot ds;
	int flags = 0;
	KT_EXPECT_EQ(root_lookup(CREATE, "w", &ds, &flags), EJUSTRETURN);
	KT_EXPECT(flags & ISWHITEOUT);
	KT_EXPECT_EQ(ds.ds_offset, 24);
	KT_EXPECT_EQ(ds.ds_count, 20);
	KT_ASSERT_EQ(do_sys_mkdir("w", 0755, UIO_SYSSPACE), 0);
	const struct ufs_direntry *ep = (const struct ufs_direntry *)(blk + 24);
	KT_EXPECT_EQ(ep->d_reclen, 20);		// the whiteout's record
	KT_EXPECT_EQ(ep->d_type, DT_DIR);
	const ino_t ino = memufs_ino("w");
	KT_EXPECT_EQ(ep->d_inum, (uint32_t)ino);
	KT_EXPECT(memufs_inodes[ino].dn_flags & FLAG_OPAQUE_DIR);
}

KTEST(ufs_dir, rmdir_needs_an_empty_directory_whiteouts_allowed)
{
	memufs_boot();
	KT_ASSERT_EQ(do_sys_mkdir("d", 0755, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(nlink_of("."), 3);
	const ino_t d = memufs_ino("d");
	uint8_t *blk = memufs_block(d, 0);
	// ".." now ends at 24; a whiteout after it.
	struct ufs_direntry *dd = (struct ufs_direntry *)(blk + 12);
	KT_EXPECT_EQ(dd->d_inum, (uint32_t)UFS_ROOT_INUMBER);
	dd->d_reclen = 12;
	put(blk, 24, UFS_WHITEOUT_INUMBER, 512 - 24, "gone", DT_WHT);
	KT_ASSERT_EQ(mkfile("d/f"), 0);
	KT_EXPECT_EQ(urmdir("d"), ENOTEMPTY);
	KT_ASSERT_EQ(do_sys_unlink("d/f", UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(urmdir("d"), 0);
	KT_EXPECT_EQ(memufs_ino("d"), 0u);
	KT_EXPECT_EQ(nlink_of("."), 2);
	KT_EXPECT_EQ(memufs_inodes_used(), 0);
	KT_EXPECT_EQ(memufs_blocks_used(), 2);	// block 0 and the root's
}

KTEST(ufs_dir, mkdir_refuses_a_parent_at_the_link_limit)
{
	memufs_boot();
	struct vnode *vp = root_locked();
	ufs_set_nlink(VTOI(vp), UFS_LINK_MAX);
	vput(vp);
	KT_EXPECT_EQ(do_sys_mkdir("d", 0755, UIO_SYSSPACE), EMLINK);
	KT_EXPECT_EQ(memufs_inodes_used(), 0);
	vp = root_locked();
	ufs_set_nlink(VTOI(vp), UFS_LINK_MAX - 1);
	vput(vp);
	KT_EXPECT_EQ(do_sys_mkdir("d", 0755, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(nlink_of("."), UFS_LINK_MAX);
	// A file at the limit gets no more names.
	KT_ASSERT_EQ(mkfile("f"), 0);
	vp = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("f", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	ufs_set_nlink(VTOI(vp), UFS_LINK_MAX);
	vput(vp);
	KT_EXPECT_EQ(ulink("f", "g"), EMLINK);
}

KTEST(ufs_dir, rename_matrix)
{
	memufs_boot();
	KT_ASSERT_EQ(do_sys_mkdir("a", 0755, UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(do_sys_mkdir("b", 0755, UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(do_sys_mkdir("a/c", 0755, UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(mkfile("a/c/f"), 0);
	// Into its own subdirectory.
	KT_EXPECT_EQ(do_sys_rename("a", "a/c/a", UIO_SYSSPACE, 0), EINVAL);
	// A name inside a onto a's own name in its parent.
	KT_EXPECT_EQ(do_sys_rename("a/c", "a", UIO_SYSSPACE, 0), ENOTEMPTY);
	// A directory to a new parent: link counts and "..".
	KT_ASSERT_EQ(do_sys_rename("a/c", "b/c", UIO_SYSSPACE, 0), 0);
	KT_EXPECT_EQ(nlink_of("a"), 2);
	KT_EXPECT_EQ(nlink_of("b"), 3);
	KT_EXPECT_EQ(nlink_of("b/c"), 2);
	const ino_t c = memufs_ino("b/c");
	const struct ufs_direntry *dd = (const struct ufs_direntry *)(memufs_block(c, 0) + 12);
	KT_EXPECT_EQ(dd->d_inum, (uint32_t)memufs_ino("b"));
	KT_EXPECT_EQ(memufs_ino("b/c/.."), memufs_ino("b"));
	KT_EXPECT_NE(memufs_ino("b/c/f"), 0u);
	// Onto an empty directory; onto a full one.
	KT_ASSERT_EQ(do_sys_mkdir("e", 0755, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(do_sys_rename("e", "b", UIO_SYSSPACE, 0), ENOTEMPTY);
	KT_EXPECT_EQ(do_sys_rename("b", "e", UIO_SYSSPACE, 0), 0);
	KT_EXPECT_EQ(memufs_ino("b"), 0u);
	KT_EXPECT_EQ(nlink_of("e"), 3);
	KT_EXPECT_EQ(nlink_of("."), 4);		// ".", "..", a, e
	// A directory renamed within its parent: no link moves.
	KT_ASSERT_EQ(do_sys_rename("a", "z", UIO_SYSSPACE, 0), 0);
	KT_EXPECT_EQ(nlink_of("."), 4);
	KT_EXPECT_EQ(nlink_of("z"), 2);
	KT_EXPECT_EQ(memufs_ino("z/.."), (ino_t)UFS_ROOT_INUMBER);
	KT_EXPECT_EQ(do_sys_rename("z", "a", UIO_SYSSPACE, 0), 0);	// not left moving
	// A file onto another name of itself: the source name goes.
	KT_ASSERT_EQ(mkfile("f"), 0);
	KT_ASSERT_EQ(ulink("f", "g"), 0);
	KT_EXPECT_EQ(nlink_of("f"), 2);
	KT_EXPECT_EQ(do_sys_rename("f", "g", UIO_SYSSPACE, 0), 0);
	KT_EXPECT_EQ(memufs_ino("f"), 0u);
	KT_EXPECT_EQ(nlink_of("g"), 1);
	// A file replacing another: the old one is freed.
	KT_ASSERT_EQ(mkfile("h"), 0);
	const int used = memufs_inodes_used();
	KT_EXPECT_EQ(do_sys_rename("h", "g", UIO_SYSSPACE, 0), 0);
	KT_EXPECT_EQ(memufs_inodes_used(), used - 1);
	KT_EXPECT_EQ(memufs_ino("h"), 0u);
}

KTEST(ufs_dir, rename_in_one_directory_finds_a_source_moved_by_compaction)
{
	memufs_boot();
	KT_ASSERT_EQ(mkfile("pad"), 0);
	KT_ASSERT_EQ(mkfile("src"), 0);
	const ino_t pad = memufs_ino("pad"), src = memufs_ino("src");
	// "pad" and "src" leave 8 bytes each: the target "tgt" (12) takes the
	// region of both, and compaction moves "src" down.
	craft_root(1);
	uint8_t *blk = rootblk();
	int off = put(blk, 12, 2, 12, "..", DT_DIR);
	off = put(blk, off, (uint32_t)pad, 20, "pad");
	off = put(blk, off, (uint32_t)src, 20, "src");
	fill(blk, off, UFS_DIRBLKSIZ, 0);
	KT_ASSERT_EQ(do_sys_rename("src", "tgt", UIO_SYSSPACE, 0), 0);
	const struct ufs_direntry *p = (const struct ufs_direntry *)(blk + 24);
	KT_EXPECT_STREQ(p->d_name, "pad");
	KT_EXPECT_EQ(p->d_reclen, 24);		// swallowed the moved "src"
	const struct ufs_direntry *t = (const struct ufs_direntry *)(blk + 48);
	KT_EXPECT_STREQ(t->d_name, "tgt");
	KT_EXPECT_EQ(t->d_inum, (uint32_t)src);
	KT_EXPECT_EQ(t->d_reclen, 16);
	KT_EXPECT_EQ(memufs_ino("src"), 0u);
	KT_EXPECT_EQ(memufs_ino("tgt"), src);
	KT_EXPECT_EQ(nlink_of("tgt"), 1);
	KT_EXPECT_EQ(memufs_ino("pad"), pad);
}

namespace {

// Runs the rest of a test as a user of uid 100 in group 100 only.
void
become_user(void)
{
	kauth_cred_t cred = kauth_cred_dup(curlwp->l_cred);
	kauth_cred_setuid(cred, 100);
	kauth_cred_seteuid(cred, 100);
	kauth_cred_setgid(cred, 100);
	kauth_cred_setegid(cred, 100);
	curlwp->l_cred = cred;
}

mode_t
mode_of(const char *path)
{
	return memufs_inodes[memufs_ino(path)].dn_mode;
}

} // namespace

KTEST(ufs_dir, set_group_id_survives_only_for_group_members)
{
	memufs_boot();
	KT_ASSERT_EQ(do_sys_mkdir("d", 0777, UIO_SYSSPACE), 0);
	// The superuser keeps it in any group.
	KT_ASSERT_EQ(mkfile("d/root", 02755), 0);
	KT_EXPECT_EQ(mode_of("d/root") & 07777, 02755u);
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("d", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	ufs_set_owner(VTOI(vp), 0, 5);		// a group the user is not in
	vput(vp);
	become_user();
	KT_ASSERT_EQ(mkfile("d/user", 02755), 0);
	KT_EXPECT_EQ(mode_of("d/user") & 07777, 0755u);
	KT_EXPECT_EQ(memufs_inodes[memufs_ino("d/user")].dn_gid, 5u);
	KT_EXPECT_EQ(memufs_inodes[memufs_ino("d/user")].dn_uid, 100u);
}

KTEST(ufs_dir, a_sticky_directory_keeps_others_files)
{
	memufs_boot();
	// mkdir keeps only the permission bits: the sticky bit comes by chmod.
	KT_ASSERT_EQ(do_sys_mkdir("t", 01777, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(mode_of("t") & 07777, 0777u);
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("t", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	struct vattr va;
	vattr_null(&va);
	va.va_mode = 01777;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
	vput(vp);
	KT_ASSERT_EQ(mkfile("t/roots"), 0);
	become_user();
	KT_ASSERT_EQ(mkfile("t/mine"), 0);
	KT_EXPECT_EQ(do_sys_unlink("t/roots", UIO_SYSSPACE), EPERM);
	KT_EXPECT_NE(memufs_ino("t/roots"), 0u);
	KT_EXPECT_EQ(do_sys_unlink("t/mine", UIO_SYSSPACE), 0);
}

KTEST(ufs_dir, short_links_live_in_the_inode_up_to_one_byte_below_the_limit)
{
	memufs_boot();
	char target[64];
	static const int lens[] = {59, 60};
	for (int len : lens) {
		memset(target, 'a' + len % 26, (size_t)len);
		target[len] = '\0';
		char name[8];
		snprintf(name, sizeof(name), "l%d", len);
		KT_ASSERT_EQ(do_sys_symlink(target, name, UIO_SYSSPACE), 0);
		const struct ffs_dinode1 *d = &memufs_inodes[memufs_ino(name)];
		KT_EXPECT_EQ(d->dn_size, (uint64_t)len);
		if (len < 60) {
			KT_EXPECT_EQ(d->dn_blocks, 0);
			KT_EXPECT_EQ(memcmp(d->dn_direct, target, (size_t)len), 0);
		} else {
			KT_EXPECT_GT(d->dn_blocks, 0);
		}
		struct vnode *vp;
		KT_ASSERT_EQ(namei_simple_kernel(name, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
		char got[128];
		struct iovec iov = {got, sizeof(got)};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = sizeof(got);
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		vn_lock(vp, LK_SHARED | LK_RETRY);
		KT_EXPECT_EQ(VOP_READLINK(vp, &uio, curlwp->l_cred), 0);
		vput(vp);
		KT_EXPECT_EQ(sizeof(got) - uio.uio_resid, (size_t)len);
		KT_EXPECT_EQ(memcmp(got, target, (size_t)len), 0);
	}
}

KTEST(ufs_dir, setattr_of_an_immutable_flag_changes_nothing_else)
{
	memufs_boot();
	KT_ASSERT_EQ(mkfile("f", 0644), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("f", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	struct vattr va;
	vattr_null(&va);
	va.va_flags = FLAG_USER_IMMUTABLE;
	va.va_mode = 0600;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_flags, FLAG_USER_IMMUTABLE);
	KT_EXPECT_EQ(VTOI(vp)->i_filemode & 07777, 0644);
	vattr_null(&va);
	va.va_mode = 0600;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), EPERM);
	KT_EXPECT_EQ(VOP_ACCESS(vp, VWRITE, curlwp->l_cred), EPERM);
	vattr_null(&va);
	va.va_nlink = 3;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), EINVAL);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_flags, (u_long)FLAG_USER_IMMUTABLE);
	KT_EXPECT_EQ(va.va_nlink, 1u);
	KT_EXPECT_EQ(va.va_type, VREG);
	vput(vp);
	KT_EXPECT_EQ(do_sys_unlink("f", UIO_SYSSPACE), EPERM);
}

KTEST(ufs_dir, a_file_handle_of_a_reused_inode_is_stale)
{
	memufs_boot();
	KT_ASSERT_EQ(mkfile("f"), 0);
	const ino_t ino = memufs_ino("f");
	const uint32_t gen = (uint32_t)memufs_inodes[ino].dn_gen;
	struct vnode *vp;
	KT_ASSERT_EQ(ufs_fhtovp(memufs_mount, ino, gen, &vp), 0);
	vput(vp);
	KT_ASSERT_EQ(do_sys_unlink("f", UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(mkfile("g"), 0);
	KT_ASSERT_EQ(memufs_ino("g"), ino);	// the same number, a new generation
	KT_EXPECT_EQ(ufs_fhtovp(memufs_mount, ino, gen, &vp), ESTALE);
	KT_EXPECT_EQ(vp, nullptr);
}

KTEST(ufs_dir, dot_and_dotdot_of_the_root_are_the_root)
{
	memufs_boot();
	static const char *const names[] = {".", ".."};
	for (const char *name : names) {
		struct vnode *dvp = root_locked(), *vp = nullptr;
		struct componentname cn;
		cn_init(&cn, LOOKUP, name);
		if (name[1] == '.')
			cn.cn_flags |= ISDOTDOT;
		KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
		KT_EXPECT_EQ(vp, dvp);
		if (vp != nullptr)
			vrele(vp);
		// Removing "." finds the directory itself, referenced again.
		cn_init(&cn, DELETE, ".");
		vp = nullptr;
		KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
		KT_EXPECT_EQ(vp, dvp);
		if (vp != nullptr)
			vrele(vp);
		vput(dvp);
	}
}

KTEST(ufs_dir, the_shared_tables_live_while_any_file_system_uses_them)
{
	memufs_boot();		// one user: memufs
	extern pool_cache_t ufs_direct_cache;
	pool_cache_t pc = ufs_direct_cache;
	KT_ASSERT(pc != nullptr);
	ufs_init();		// a second file system
	KT_EXPECT_EQ(ufs_direct_cache, pc);
	ufs_done();
	KT_EXPECT_EQ(ufs_direct_cache, pc);
	KT_ASSERT_EQ(mkfile("still-works"), 0);
}

KTEST(ufs_dir, mknod_loads_the_new_node_afresh_as_a_device)
{
	memufs_boot();
	register_t rv[2];
	KT_ASSERT_EQ(do_sys_mknod(curlwp, "tty9", S_IFCHR | 0620, makedev(12, 34), rv,
	    UIO_SYSSPACE), 0);
	const ino_t ino = memufs_ino("tty9");
	KT_ASSERT_NE(ino, 0u);
	KT_EXPECT_EQ(memufs_inodes[ino].dn_mode, S_IFCHR | 0620);
	KT_EXPECT_EQ((dev_t)(uint32_t)memufs_inodes[ino].dn_direct[0], makedev(12, 34));
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("tty9", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT_EQ(vp->v_type, VCHR);
	vn_lock(vp, LK_SHARED | LK_RETRY);
	struct vattr va;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_rdev, makedev(12, 34));
	KT_EXPECT_EQ(va.va_blocksize, 65536);
	vput(vp);
}

// Random damage to a directory block, then every kind of scan and change:
// errors are fine, a crash or a stop of the system is not.
KTEST(ufs_dir, damaged_directory_blocks_are_survived)
{
	memufs_boot();
	char name[16];
	ino_t inos[8];
	for (int i = 0; i < 8; i++) {
		snprintf(name, sizeof(name), "f%d", i);
		KT_ASSERT_EQ(mkfile(name), 0);
		inos[i] = memufs_ino(name);
	}
	uint32_t seed = 12345;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int round = 0; round < 300; round++) {
		craft_root(2);
		uint8_t *blk = rootblk();
		int off = put(blk, 12, 2, 12, "..", DT_DIR);
		for (int i = 0; i < 8; i++) {
			snprintf(name, sizeof(name), "f%d", i);
			off = put(blk, off, (uint32_t)inos[i], i == 7 ? UFS_DIRBLKSIZ - off : 20, name);
		}
		const int flips = 1 + (int)(rnd() % 4);
		for (int k = 0; k < flips; k++)
			blk[rnd() % 1024] ^= (uint8_t)(1u << (rnd() % 8));
		struct ufs_dirslot ds;
		(void)root_lookup(LOOKUP, "f3", &ds);
		char buf[1024];
		size_t n;
		(void)readdir_at(0, 1024, buf, &n);
		(void)readdir_at((off_t)(rnd() % 512) & ~3, 512, buf, &n);
		memufs_mount->mnt_flag &= ~MNT_RDONLY;
		(void)mkfile("new");
		memufs_mount->mnt_flag &= ~MNT_RDONLY;
		(void)do_sys_unlink("f5", UIO_SYSSPACE);
		memufs_mount->mnt_flag &= ~MNT_RDONLY;
		(void)do_sys_rename("f1", "f2", UIO_SYSSPACE, 0);
		memufs_mount->mnt_flag &= ~MNT_RDONLY;
		(void)do_sys_mkdir("d", 0755, UIO_SYSSPACE);
		(void)urmdir("d");
		memufs_mount->mnt_flag &= ~MNT_RDONLY;
		// Names the damage created may hold links of their own: put the
		// crafted files' counts back for the next round.
		for (int i = 0; i < 8; i++) {
			memufs_inodes[inos[i]].dn_mode = S_IFREG | 0644;
			memufs_inodes[inos[i]].dn_nlink = 1;
		}
		cache_purgevfs(memufs_mount);
	}
	KT_EXPECT(true);
}

// A plain lookup starts in the block where the last one found its name,
// and wraps around to find names before it.
KTEST(ufs_dir, lookups_resume_where_the_last_name_was_found)
{
	memufs_boot();
	char name[64];
	for (int i = 0; i < 40; i++) {
		snprintf(name, sizeof(name), "a-file-name-long-enough-to-fill-blocks-%02d", i);
		KT_ASSERT_EQ(mkfile(name), 0);
	}
	KT_ASSERT(memufs_inodes[UFS_ROOT_INUMBER].dn_size > 1024u);
	struct ufs_dirslot ds;
	cache_purgevfs(memufs_mount);
	KT_ASSERT_EQ(root_lookup(LOOKUP, "a-file-name-long-enough-to-fill-blocks-30", &ds), 0);
	KT_EXPECT_GT(ds.ds_diroff, 0);
	KT_EXPECT_EQ(ds.ds_diroff & 511, 0);
	const uint64_t twopass = nchstats.ncs_2passes, pass2 = nchstats.ncs_pass2;
	// root_lookup clears the slot: put the resume point back.
	struct vnode *dvp = root_locked();
	VTOI(dvp)->i_dirslot.ds_diroff = ds.ds_diroff;
	struct componentname cn;
	cn_init(&cn, LOOKUP, "a-file-name-long-enough-to-fill-blocks-35");
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
	if (vp != nullptr)
		vput(vp);
	KT_EXPECT_EQ(nchstats.ncs_2passes, twopass + 1);
	KT_EXPECT_EQ(nchstats.ncs_pass2, pass2 + 1);	// found in the first pass
	cn_init(&cn, LOOKUP, "a-file-name-long-enough-to-fill-blocks-01");
	vp = nullptr;
	KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);	// found in the second pass
	if (vp != nullptr)
		vput(vp);
	KT_EXPECT_EQ(nchstats.ncs_2passes, twopass + 2);
	KT_EXPECT_EQ(nchstats.ncs_pass2, pass2 + 1);
	KT_EXPECT_EQ(VTOI(dvp)->i_dirslot.ds_diroff, 0);
	vput(dvp);
}

// Trailing directory blocks that hold no names go when a name is entered.
KTEST(ufs_dir, entering_a_name_cuts_empty_trailing_blocks)
{
	memufs_boot();
	char name[64];
	int n = 0;
	while (memufs_inodes[UFS_ROOT_INUMBER].dn_size < 1536) {
		snprintf(name, sizeof(name), "a-file-name-long-enough-to-fill-blocks-%02d", n++);
		KT_ASSERT_EQ(mkfile(name), 0);
	}
	// Everything after the first name in the last block, then that one too.
	const ino_t last = memufs_ino(name);
	KT_ASSERT_NE(last, 0u);
	for (int i = n - 1; i >= 0; i--) {
		snprintf(name, sizeof(name), "a-file-name-long-enough-to-fill-blocks-%02d", i);
		const struct ufs_direntry *first =
		    (const struct ufs_direntry *)(rootblk() + 1024);
		if (first->d_inum == 0)
			break;
		KT_ASSERT_EQ(do_sys_unlink(name, UIO_SYSSPACE), 0);
	}
	KT_EXPECT_EQ(memufs_inodes[UFS_ROOT_INUMBER].dn_size, 1536u);
	KT_ASSERT_EQ(mkfile("x"), 0);
	KT_EXPECT_EQ(memufs_inodes[UFS_ROOT_INUMBER].dn_size, 1024u);
	KT_EXPECT_NE(memufs_ino("x"), 0u);
}

// Removing with DOWHITEOUT leaves a whiteout: listed by readdir, not found
// by lookup, taken again by a create of its name; the whiteout operation
// makes and removes them directly.
KTEST(ufs_dir, whiteouts_are_left_listed_and_reused)
{
	memufs_boot();
	KT_ASSERT_EQ(mkfile("f"), 0);
	struct vnode *dvp = root_locked(), *vp = nullptr;
	struct componentname cn;
	cn_init(&cn, DELETE, "f");
	cn.cn_flags |= DOWHITEOUT | LOCKLEAF;
	KT_ASSERT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
	KT_ASSERT_EQ(VOP_REMOVE(dvp, vp, &cn), 0);	// releases both
	const struct ufs_direntry *ep = (const struct ufs_direntry *)(rootblk() + 24);
	KT_EXPECT_EQ(ep->d_inum, (uint32_t)UFS_WHITEOUT_INUMBER);
	KT_EXPECT_EQ(ep->d_type, DT_WHT);
	KT_EXPECT_EQ(memufs_inodes_used(), 0);
	char buf[512], got[64];
	size_t n;
	KT_ASSERT_EQ(readdir_at(0, 512, buf, &n), 0);
	names(buf, n, got, sizeof(got));
	KT_EXPECT_STREQ(got, ". .. f");
	struct ufs_dirslot ds;
	KT_EXPECT_EQ(root_lookup(LOOKUP, "f", &ds), ENOENT);
	// The whiteout is removed through its own operation.
	dvp = root_locked();
	int flags = 0;
	cn_init(&cn, DELETE, "f");
	cn.cn_flags |= DOWHITEOUT;
	VTOI(dvp)->i_dirslot = {};
	KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), EJUSTRETURN);
	flags = cn.cn_flags;
	KT_EXPECT(flags & ISWHITEOUT);
	KT_EXPECT_EQ(VOP_WHITEOUT(dvp, &cn, DELETE), 0);
	const struct ufs_direntry *dd = (const struct ufs_direntry *)(rootblk() + 12);
	KT_EXPECT_EQ(dd->d_reclen, 500);	// ".." took the whiteout's space
	// And made again by it.
	cn_init(&cn, CREATE, "w");
	KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), EJUSTRETURN);
	KT_EXPECT_EQ(VOP_WHITEOUT(dvp, &cn, CREATE), 0);
	vput(dvp);
	ep = (const struct ufs_direntry *)(rootblk() + 24);
	KT_EXPECT_EQ(ep->d_inum, (uint32_t)UFS_WHITEOUT_INUMBER);
	KT_EXPECT_STREQ(ep->d_name, "w");
	KT_ASSERT_EQ(mkfile("w"), 0);
	KT_EXPECT_EQ(ep->d_inum, (uint32_t)memufs_ino("w"));
}

// getdents through its entry point: the records reach user memory, and
// the descriptor's offset carries the next call on.
KTEST(ufs_dir, getdents_reads_the_directory_piece_by_piece)
{
	memufs_boot();
	char name[64];
	for (int i = 0; i < 30; i++) {
		snprintf(name, sizeof(name), "a-file-name-long-enough-to-fill-blocks-%02d", i);
		KT_ASSERT_EQ(mkfile(name), 0);
	}
	int fd;
	KT_ASSERT_EQ(fd_open(".", O_RDONLY, 0, &fd), 0);
	int seen = 0, calls = 0;
	for (;;) {
		struct sys___getdents30_args a = {fd, (uint32_t)UBUF, 512};
		register_t rv[2] = {0, 0};
		KT_ASSERT_EQ(sys___getdents30(curlwp, &a, rv), 0);
		if (rv[0] == 0)
			break;
		calls++;
		const char *buf = (const char *)ukva(UBUF);
		for (long pos = 0; pos < rv[0];) {
			const struct dirent *dp = (const struct dirent *)(buf + pos);
			KT_ASSERT(dp->d_reclen > 0);
			if (strncmp(dp->d_name, "a-file-name", 11) == 0)
				seen++;
			pos += dp->d_reclen;
		}
		KT_ASSERT(calls < 100);
	}
	KT_EXPECT_EQ(seen, 30);
	KT_EXPECT_GT(calls, 1);
	uclose(fd);
}

// Each cookie is the directory offset after its record.
KTEST(ufs_dir, readdir_cookies_are_the_offsets_after_each_entry)
{
	memufs_boot();
	KT_ASSERT_EQ(mkfile("a"), 0);
	KT_ASSERT_EQ(mkfile("bb"), 0);
	struct vnode *vp = root_locked();
	char buf[512];
	struct iovec iov = {buf, sizeof(buf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(buf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int eof = 0, ncookies = 0;
	off_t *cookies = nullptr;
	KT_ASSERT_EQ(VOP_READDIR(vp, &uio, curlwp->l_cred, &eof, &cookies, &ncookies), 0);
	vput(vp);
	KT_EXPECT(eof);
	KT_ASSERT_EQ(ncookies, 4);
	static const off_t want[] = {12, 24, 36, 512};	// ".", "..", "a", "bb"
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(cookies[i], want[i]);
	kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
}
