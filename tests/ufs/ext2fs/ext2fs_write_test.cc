// Writing ext2 volumes: after every workload and an unmount, e2fsck -fn
// must find the volume clean and debugfs must read back what the kernel
// wrote (contents, listings, inode fields).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"

namespace {

constexpr size_t OUTLEN = 1024 * 1024;
char *out;

char *
outbuf(void)
{
	if (out == nullptr)
		out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	return out;
}

// Bytes no two offsets of a file share by accident.
void
pattern(char *buf, size_t len, uint32_t seed)
{
	for (size_t i = 0; i < len; i++)
		buf[i] = (char)('a' + (i * 7 + i / 1000 + seed) % 26);
}

// Does debugfs's answer hold the text (or, with lacks, not hold it)?
bool
debugfs_has(const char *req, const char *what, bool lacks = false)
{
	char *o = outbuf();
	if (ext2_env_debugfs(req, o, OUTLEN) != 0)
		return false;
	bool found = strstr(o, what) != nullptr;
	if (found == lacks)
		ktest_fail_strings(__FILE__, __LINE__, req, what, o);
	return found != lacks;
}

// The file as debugfs reads it equals the bytes.
bool
debugfs_cat_is(const char *path, const char *data, size_t len)
{
	char req[512];
	snprintf(req, sizeof(req), "cat %s", path);
	char *o = outbuf();
	if (ext2_env_debugfs(req, o, OUTLEN) != 0)
		return false;
	bool same = strlen(o) == len && memcmp(o, data, len) == 0;
	if (!same)
		ktest_fail_values(__FILE__, __LINE__, req, (long long)strlen(o), (long long)len);
	return same;
}

bool
fsck_clean(void)
{
	char *o = outbuf();
	int st = ext2_env_fsck(o, OUTLEN);
	if (st != 0)
		ktest_fail_strings(__FILE__, __LINE__, "e2fsck -fn", "clean", o);
	return st == 0;
}

int
write_file(struct vnode *dvp, const char *name, const char *data, size_t len)
{
	struct vnode *vp;
	int error = ext2_env_create(dvp, name, 0644, &vp);
	if (error)
		return error;
	error = ext2_env_rdwr(vp, true, (void *)data, len, 0);
	vput(vp);
	return error;
}

int
truncate_to(struct vnode *vp, off_t size)
{
	struct vattr va;
	vattr_null(&va);
	va.va_size = (uint64_t)size;
	return VOP_SETATTR(vp, &va, curlwp->l_cred);
}

uint32_t
nlink_of(struct vnode *vp)
{
	return VTOI(vp)->i_e2din->ei_nlink;
}

} // namespace

KTEST(ext2fs_write, a_workload_of_every_namespace_operation_leaves_a_clean_volume)
{
	ext2_env_boot();
	const char *opts[] = {"-b 1024", "-r 0 -b 1024", "-b 4096 -I 256", "-b 2048 -O ^filetype"};
	constexpr size_t BIG = 300 * 1024;	// through the double indirect block at 1 KiB
	char *big = (char *)kmem_alloc(BIG, KM_SLEEP);
	pattern(big, BIG, 3);
	for (const char *o : opts) {
		KT_ASSERT_EQ(ext2_env_mkimage(o, true), 0);
		struct mount *mp;
		KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
		struct vnode *root, *d1, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);

		// A large file written in uneven pieces.
		KT_ASSERT_EQ(ext2_env_create(root, "new.txt", 0640, &vp), 0);
		for (size_t off = 0; off < BIG;) {
			size_t n = MIN((size_t)7777, BIG - off);
			KT_ASSERT_EQ(ext2_env_rdwr(vp, true, big + off, n, (off_t)off), 0);
			off += n;
		}
		vput(vp);
		KT_ASSERT_EQ(ext2_env_create(root, "d1", 0755, &d1, true), 0);
		KT_EXPECT_EQ(nlink_of(d1), 2u);
		KT_EXPECT_EQ(write_file(d1, "f", "in d1\n", 6), 0);
		KT_EXPECT_EQ(ext2_env_create(d1, "f", 0644, &vp), EEXIST);
		KT_EXPECT_EQ(ext2_env_create(root, "d2", 0700, &vp, true), 0);
		vput(vp);
		// The short link lives in the inode, the long one in a block.
		char t59[60], t60[61];
		memset(t59, 's', 59);
		t59[59] = 0;
		memset(t60, 'l', 60);
		t60[60] = 0;
		KT_EXPECT_EQ(ext2_env_symlink(root, "s59", t59), 0);
		KT_EXPECT_EQ(ext2_env_symlink(d1, "l60", t60), 0);
		KT_EXPECT_EQ(ext2_env_rename(root, "new.txt", d1, "renamed.txt"), 0);
		KT_EXPECT_EQ(ext2_env_remove(root, "d2", true), 0);
		KT_EXPECT_EQ(ext2_env_remove(root, "hello.txt"), 0);
		KT_EXPECT_EQ(ext2_env_lookup(root, "hello.txt", &vp), ENOENT);
		// A hard link, then the first name goes: the file lives on.
		KT_ASSERT_EQ(ext2_env_lookup(d1, "f", &vp), 0);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ(ext2_env_link(root, vp, "hard"), 0);
		KT_EXPECT_EQ(nlink_of(vp), 2u);
		vrele(vp);
		KT_EXPECT_EQ(ext2_env_remove(d1, "f"), 0);
		// Truncation into the middle of a block and of the file.
		KT_ASSERT_EQ(ext2_env_create(root, "cut", 0600, &vp), 0);
		KT_EXPECT_EQ(ext2_env_rdwr(vp, true, big, 40000, 0), 0);
		KT_EXPECT_EQ(truncate_to(vp, 5000), 0);
		vput(vp);
		// Enough names for a new directory block, then holes in it
		// filled again.
		for (int i = 0; i < 120; i++) {
			char name[64];
			snprintf(name, sizeof(name), "entry-number-%d-with-a-long-name", i);
			KT_ASSERT_EQ(write_file(d1, name, name, strlen(name)), 0);
		}
		for (int i = 0; i < 120; i += 3) {
			char name[64];
			snprintf(name, sizeof(name), "entry-number-%d-with-a-long-name", i);
			KT_ASSERT_EQ(ext2_env_remove(d1, name), 0);
		}
		for (int i = 0; i < 120; i += 6) {
			char name[64];
			snprintf(name, sizeof(name), "again-%d", i);
			KT_ASSERT_EQ(write_file(d1, name, name, strlen(name)), 0);
		}
		// The longest name: a 264-byte entry.
		char longname[256];
		memset(longname, 'n', 255);
		longname[255] = 0;
		KT_EXPECT_EQ(write_file(d1, longname, "long\n", 5), 0);
		KT_ASSERT_EQ(ext2_env_lookup(d1, longname, &vp), 0);
		vput(vp);
		// A lookup after one that ended in the last block wraps around.
		KT_ASSERT_EQ(ext2_env_lookup(d1, "l60", &vp), 0);
		vput(vp);
		KT_EXPECT_EQ(ext2_env_lookup(d1, "none", &vp), ENOENT);
		vput(d1);
		vput(root);
		KT_ASSERT_EQ(ext2_env_unmount(mp), 0);

		KT_EXPECT(fsck_clean());
		char req[300];
		snprintf(req, sizeof(req), "/d1/%s", longname);
		KT_EXPECT(debugfs_cat_is(req, "long\n", 5));
		KT_EXPECT(debugfs_cat_is("/d1/renamed.txt", big, BIG));
		KT_EXPECT(debugfs_cat_is("/hard", "in d1\n", 6));
		KT_EXPECT(debugfs_cat_is("/cut", big, 5000));
		KT_EXPECT(debugfs_cat_is("/d1/entry-number-1-with-a-long-name",
		    "entry-number-1-with-a-long-name", 31));
		KT_EXPECT(debugfs_cat_is("/d1/again-6", "again-6", 7));
		KT_EXPECT(debugfs_has("stat /s59", "Fast link dest: \"sssss"));
		KT_EXPECT(debugfs_has("stat /d1/l60", "Size: 60"));
		KT_EXPECT(debugfs_has("stat /d1/l60", "BLOCKS:"));
		KT_EXPECT(debugfs_has("stat /d1/renamed.txt", "Mode:  0640"));
		KT_EXPECT(debugfs_has("stat /d1", "Links: 2"));
		KT_EXPECT(debugfs_has("stat /hard", "Links: 1"));
		KT_EXPECT(debugfs_has("ls /", "d2", true));
		KT_EXPECT(debugfs_has("ls /d1", "entry-number-3-with", true));
	}
	kmem_free(big, BIG);
}

KTEST(ext2fs_write, rename_matrix)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct vnode *root, *a, *b, *vp, *keep;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_create(root, "a", 0755, &a, true), 0);
	KT_ASSERT_EQ(ext2_env_create(a, "b", 0755, &b, true), 0);
	KT_EXPECT_EQ(nlink_of(a), 3u);
	vput(a);

	// A file over a file: the entry is rewritten, the old target loses
	// its link.
	KT_EXPECT_EQ(write_file(root, "x", "xxx", 3), 0);
	KT_EXPECT_EQ(write_file(root, "y", "yy", 2), 0);
	KT_ASSERT_EQ(ext2_env_lookup(root, "y", &keep), 0);
	VOP_UNLOCK(keep);
	KT_EXPECT_EQ(ext2_env_rename(root, "x", root, "y"), 0);
	KT_EXPECT_EQ(nlink_of(keep), 0u);
	vrele(keep);
	KT_EXPECT_EQ(ext2_env_lookup(root, "x", &vp), ENOENT);

	// A directory into its own descendant.
	KT_EXPECT_EQ(ext2_env_rename(root, "a", b, "inside"), EINVAL);

	// A directory onto an empty directory in another parent.
	KT_ASSERT_EQ(ext2_env_create(root, "vacant", 0755, &vp, true), 0);
	vput(vp);
	KT_EXPECT_EQ(ext2_env_create(b, "moved", 0700, &vp, true), 0);
	KT_EXPECT_EQ(write_file(vp, "inner", "inner\n", 6), 0);
	vput(vp);
	KT_EXPECT_EQ(nlink_of(b), 3u);
	KT_EXPECT_EQ(ext2_env_rename(b, "moved", root, "vacant"), 0);
	KT_EXPECT_EQ(nlink_of(b), 2u);
	vput(b);
	// The moved directory's ".." names its new parent.
	KT_ASSERT_EQ(ext2_env_lookup(root, "vacant", &vp), 0);
	struct vnode *up;
	VOP_UNLOCK(root);
	KT_ASSERT_EQ(ext2_env_lookup(vp, "..", &up), 0);
	KT_EXPECT(up == root);
	vput(up);
	vput(vp);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);

	// rmdir: "." and a directory holding a file.
	KT_ASSERT_EQ(ext2_env_lookup(root, "a", &a), 0);
	KT_EXPECT_EQ(ext2_env_remove(a, ".", true), EINVAL);
	KT_EXPECT_EQ(ext2_env_remove(root, "vacant", true), ENOTEMPTY);
	// A directory over a non-empty one; the file system's answers for a
	// directory over a file and a file over a directory (the system call
	// answers them first, the POSIX way round).
	KT_EXPECT_EQ(ext2_env_rename(a, "b", root, "vacant"), ENOTEMPTY);
	KT_EXPECT_EQ(ext2_env_rename(a, "b", root, "y"), EISDIR);
	KT_EXPECT_EQ(ext2_env_rename(root, "y", a, "b"), ENOTDIR);
	// Within one parent.
	KT_EXPECT_EQ(ext2_env_rename(a, "b", a, "c"), 0);
	KT_EXPECT_EQ(nlink_of(a), 3u);
	vput(a);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);

	KT_EXPECT(fsck_clean());
	KT_EXPECT(debugfs_cat_is("/y", "xxx", 3));
	KT_EXPECT(debugfs_cat_is("/vacant/inner", "inner\n", 6));
	KT_EXPECT(debugfs_has("ls /a", "c"));
	KT_EXPECT(debugfs_has("stat /vacant", "Links: 2"));
}

KTEST(ext2fs_write, full_volume_reserve_and_the_undone_write)
{
	ext2_env_boot();
	// Five percent reserved.
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024 -m 5", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_create(root, "fill", 0666, &vp), 0);
	kauth_cred_t user = kauth_cred_dup(curlwp->l_cred);
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	char block[1024];
	memset(block, 'f', sizeof(block));
	off_t off = 0;
	int error = 0;
	while ((error = ext2_env_rdwr(vp, true, block, sizeof(block), off, 0, user)) == 0)
		off += sizeof(block);
	KT_EXPECT_EQ(error, ENOSPC);
	// The unprivileged writer stops at the reserve; nothing of the
	// failed write stays.
	KT_EXPECT_EQ(fs->e2_sb.e2sb_free_blocks, fs->e2_sb.e2sb_reserved_blocks);
	KT_EXPECT_EQ(vp->v_size, off);
	KT_EXPECT_EQ((off_t)ext2fs_size(VTOI(vp)), off);
	// The superuser may use the reserve, to the last block.
	off_t uoff = off;
	while ((error = ext2_env_rdwr(vp, true, block, sizeof(block), off)) == 0)
		off += sizeof(block);
	KT_EXPECT_EQ(error, ENOSPC);
	KT_EXPECT(off > uoff);
	KT_EXPECT_EQ(fs->e2_sb.e2sb_free_blocks, 0u);
	// A write across the end fails whole.
	char two[2048];
	memset(two, 'z', sizeof(two));
	KT_EXPECT_EQ(truncate_to(vp, off - 1024), 0);
	KT_EXPECT_EQ(ext2_env_rdwr(vp, true, two, sizeof(two) + 0, off - 1024), ENOSPC);
	KT_EXPECT_EQ((off_t)ext2fs_size(VTOI(vp)), off - 1024);
	vput(vp);
	kauth_cred_free(user);
	// Removing the file gives everything back.
	KT_EXPECT_EQ(ext2_env_remove(root, "fill"), 0);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT(fsck_clean());
}

KTEST(ext2fs_write, holes_and_large_files)
{
	ext2_env_boot();
	const char *opts[] = {"-b 1024", "-b 4096"};
	for (const char *o : opts) {
		KT_ASSERT_EQ(ext2_env_mkimage(o, false), 0);
		// mke2fs sets the feature itself; the kernel is to set it.
		ext2_env_sb()->e2sb_features_rocompat &= ~E2F_ROCOMPAT_LARGEFILE;
		struct mount *mp;
		KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
		struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
		const uint32_t free0 = fs->e2_sb.e2sb_free_blocks;
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_ASSERT_EQ(ext2_env_create(root, "sparse", 0644, &vp), 0);
		// One byte far out: everything before it is a hole.
		const off_t far = 3 * 1024 * 1024 + 17;
		KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"!", 1, far), 0);
		daddr_t bn;
		KT_EXPECT_EQ(VOP_BMAP(vp, 100, nullptr, &bn, nullptr), 0);
		KT_EXPECT_EQ(bn, (daddr_t)-1);
		char buf[64];
		memset(buf, 1, sizeof(buf));
		KT_EXPECT_EQ(ext2_env_rdwr(vp, false, buf, sizeof(buf), 200000), 0);
		bool zeros = true;
		for (char c : buf)
			zeros = zeros && c == 0;
		KT_EXPECT(zeros);
		// 2^31 bytes on revision 1 turns on the large-file feature.
		KT_EXPECT_EQ(fs->e2_sb.e2sb_features_rocompat & E2F_ROCOMPAT_LARGEFILE, 0u);
		KT_EXPECT_EQ(truncate_to(vp, (off_t)1 << 31), 0);
		KT_EXPECT(fs->e2_sb.e2sb_features_rocompat & E2F_ROCOMPAT_LARGEFILE);
		KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"end", 3, ((off_t)1 << 31) - 3), 0);
		vput(vp);
		// Blocks for a byte range to be written through pages: whole blocks
		// from the one holding its start, the size to the range's end.
		KT_ASSERT_EQ(ext2_env_create(root, "range", 0644, &vp), 0);
		const off_t bs = fs->e2_bsize;
		KT_EXPECT_EQ(ext2fs_gop_alloc(vp, bs + 476, 3 * bs, 0, curlwp->l_cred), 0);
		KT_EXPECT_EQ((off_t)ext2fs_size(VTOI(vp)), 4 * bs + 476);
		KT_EXPECT_EQ(VOP_BMAP(vp, 0, nullptr, &bn, nullptr), 0);
		KT_EXPECT_EQ(bn, (daddr_t)-1);
		for (int l = 1; l <= 4; l++) {
			KT_EXPECT_EQ(VOP_BMAP(vp, l, nullptr, &bn, nullptr), 0);
			KT_EXPECT_NE(bn, (daddr_t)-1);
		}
		KT_EXPECT_EQ(VOP_BMAP(vp, 5, nullptr, &bn, nullptr), 0);
		KT_EXPECT_EQ(bn, (daddr_t)-1);
		ext2fs_setvmsize(vp, 4 * bs + 476);
		KT_EXPECT_EQ(truncate_to(vp, 0), 0);
		vput(vp);
		KT_EXPECT_EQ(ext2_env_remove(root, "range"), 0);
		KT_ASSERT_EQ(ext2_env_create(root, "cut", 0644, &vp), 0);
		KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"?", 1, far), 0);
		KT_EXPECT_EQ(truncate_to(vp, 0), 0);
		KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_nblock, 0u);
		vput(vp);
		vput(root);
		KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
		KT_EXPECT(fsck_clean());
		KT_EXPECT(debugfs_has("stat /sparse", "Size: 2147483648"));

		// Removing the large file gives back every block.
		KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
		fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(ext2_env_remove(root, "sparse"), 0);
		KT_EXPECT_EQ(ext2_env_remove(root, "cut"), 0);
		vput(root);
		KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
		KT_EXPECT_EQ(ext2_env_sb()->e2sb_free_blocks, free0);
		KT_EXPECT(fsck_clean());
	}
}

// Writes that end one byte before, at and one byte past a block boundary,
// from offset 0 and from inside a block: the size, the blocks debugfs
// counts, the data a fresh mount reads and a read past the end.
KTEST(ext2fs_write, writes_ending_around_a_block_boundary)
{
	ext2_env_boot();
	static char data[8192 + 16], back[8192 + 16];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (char)('a' + i % 23);
	const int bss[] = {1024, 4096};
	for (int bs : bss) {
		char opt[16];
		snprintf(opt, sizeof(opt), "-b %d", bs);
		struct {
			int off, len;
			int blocks; // allocated
		} cases[] = {
		    {0, bs - 1, 1}, {0, bs, 1}, {0, bs + 1, 2},
		    {bs - 1, 2, 2}, {bs + 1, bs - 2, 1}, {bs + 1, bs, 2},
		};
		for (const auto &c : cases) {
			KT_ASSERT_EQ(ext2_env_mkimage(opt, false), 0);
			struct mount *mp;
			KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
			struct vnode *root, *vp;
			KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
			KT_ASSERT_EQ(ext2_env_create(root, "f", 0644, &vp), 0);
			KT_EXPECT_EQ(ext2_env_rdwr(vp, true, data, (size_t)c.len, c.off), 0);
			vput(vp);
			vput(root);
			KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
			KT_EXPECT(fsck_clean());
			char want[48];
			snprintf(want, sizeof(want), "Size: %d\n", c.off + c.len);
			KT_EXPECT(debugfs_has("stat /f", want));
			snprintf(want, sizeof(want), "Blockcount: %d\n", c.blocks * bs / 512);
			KT_EXPECT(debugfs_has("stat /f", want));

			KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
			KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
			KT_ASSERT_EQ(ext2_env_lookup(root, "f", &vp), 0);
			memset(back, 0x5a, sizeof(back));
			KT_EXPECT_EQ(ext2_env_readall(vp, back, sizeof(back)), (long)(c.off + c.len));
			bool hole = true;
			for (int i = 0; i < c.off; i++)
				hole = hole && back[i] == 0;
			KT_EXPECT(hole);
			KT_EXPECT(memcmp(back + c.off, data, (size_t)c.len) == 0);
			KT_EXPECT_EQ(back[c.off + c.len], 0x5a);
			vput(vp);
			vput(root);
			KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
		}
	}
}

KTEST(ext2fs_write, updates_between_read_only_and_read_write_and_a_reload)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(write_file(root, "f", "before\n", 7), 0);
	VOP_UNLOCK(root);

	// Down to read-only: everything is on disk and the volume is clean
	// while still mounted.
	KT_ASSERT_EQ(ext2_env_update(mp, false, false), 0);
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, E2ST_CLEAN);
	KT_EXPECT(fsck_clean());
	KT_EXPECT(debugfs_cat_is("/f", "before\n", 7));
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(ext2_env_create(root, "g", 0644, &vp), EROFS);
	KT_ASSERT_EQ(ext2_env_lookup(root, "f", &vp), 0);
	KT_EXPECT_EQ(VOP_ACCESS(vp, VWRITE, curlwp->l_cred), EROFS);

	// Behind the kernel's back the inode changes; a reload sees it.
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	ino_t ino = VTOI(vp)->i_number;
	struct ext2_disk_inode *di = (struct ext2_disk_inode *)(ext2_env_disk +
	    (uint64_t)ext2_ino_to_fsba(fs, ino) * fs->e2_bsize + ext2_ino_to_fsbo(fs, ino));
	di->ei_mode = (uint16_t)((di->ei_mode & S_IFMT) | 0600);
	VOP_UNLOCK(vp);
	VOP_UNLOCK(root);
	KT_ASSERT_EQ(ext2_env_update(mp, false, true), 0);
	struct vattr va;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_mode, 0600u);
	vput(vp);
	// A reload of a writable mount is refused.
	KT_ASSERT_EQ(ext2_env_update(mp, true, false), 0);
	KT_EXPECT_EQ(ext2_env_update(mp, true, true), EINVAL);

	// Up again: marked in use at once, and writable.
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, 0);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(write_file(root, "g", "after\n", 6), 0);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT_EQ(ext2_env_sb()->e2sb_state, E2ST_CLEAN);
	KT_EXPECT(fsck_clean());
	KT_EXPECT(debugfs_cat_is("/g", "after\n", 6));
	KT_EXPECT(debugfs_has("stat /f", "Mode:  0600"));
}

KTEST(ext2fs_write, placement_generations_device_numbers_and_set_group_id)
{
	ext2_env_boot();
	// Four groups of 1024 blocks.
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024 -g 1024", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	KT_ASSERT_EQ(fs->e2_ncg, 4u);
	struct vnode *root, *vp, *dir;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);

	// A file written in order lies in order, the indirect block between
	// the direct blocks and the rest.
	char block[1024];
	memset(block, 'q', sizeof(block));
	KT_ASSERT_EQ(ext2_env_create(root, "seq", 0644, &vp), 0);
	for (int i = 0; i < 20; i++)
		KT_ASSERT_EQ(ext2_env_rdwr(vp, true, block, sizeof(block), i * 1024), 0);
	daddr_t bn[20];
	for (int i = 0; i < 20; i++)
		KT_ASSERT_EQ(VOP_BMAP(vp, i, nullptr, &bn[i], nullptr), 0);
	for (int i = 1; i < 12; i++)
		KT_EXPECT_EQ(bn[i], bn[i - 1] + 2);
	KT_EXPECT_EQ(bn[12], bn[11] + 4);
	for (int i = 13; i < 20; i++)
		KT_EXPECT_EQ(bn[i], bn[i - 1] + 2);
	uint32_t gen1 = VTOI(vp)->i_e2din->ei_gen;
	vput(vp);

	// A new directory goes to the group with the most free blocks among
	// those with at least the average of free inodes; its files follow it.
	uint32_t avg = fs->e2_sb.e2sb_free_inodes / fs->e2_ncg, want = 0, most = 0;
	for (uint32_t g = 0; g < fs->e2_ncg; g++) {
		const struct ext2_groupdesc *gd = e2_group(fs, g);
		if (gd->gd_free_inodes >= avg && gd->gd_free_blocks > most) {
			want = g;
			most = gd->gd_free_blocks;
		}
	}
	KT_ASSERT_EQ(ext2_env_create(root, "dir", 0755, &dir, true), 0);
	const uint32_t ipg = fs->e2_sb.e2sb_inodes_per_group;
	KT_EXPECT_EQ((VTOI(dir)->i_number - 1) / ipg, want);
	KT_EXPECT_NE(want, 0u);
	KT_ASSERT_EQ(ext2_env_create(dir, "inside", 0644, &vp), 0);
	KT_EXPECT_EQ((VTOI(vp)->i_number - 1) / ipg, want);
	// Generation numbers go up and are never below the present.
	uint32_t gen2 = VTOI(vp)->i_e2din->ei_gen;
	KT_EXPECT_GT(gen2, gen1);
	KT_EXPECT_GE(gen1, 1700000000u);
	vput(vp);

	// A device node keeps all 32 bits of its number.
	KT_ASSERT_EQ(ext2_env_mknod(dir, "dev", S_IFCHR | 0600, (dev_t)0x12345678, &vp), 0);
	ino_t devino = VTOI(vp)->i_number;
	vput(vp);

	// Set-group-id on a new file survives only for a member of its group.
	struct vattr va;
	vattr_null(&va);
	va.va_gid = 77;
	KT_EXPECT_EQ(VOP_SETATTR(dir, &va, curlwp->l_cred), 0);
	vattr_null(&va);
	va.va_mode = 0777;
	KT_EXPECT_EQ(VOP_SETATTR(dir, &va, curlwp->l_cred), 0);
	KT_ASSERT_EQ(ext2_env_create(dir, "byroot", 02755, &vp), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_mode & 02000, 02000);
	KT_EXPECT_EQ(VTOI(vp)->i_group, 77u);
	vput(vp);
	kauth_cred_t root_cred = curlwp->l_cred;
	kauth_cred_t user = kauth_cred_dup(root_cred);
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_setegid(user, 100);
	curlwp->l_cred = user;
	int error = ext2_env_create(dir, "byuser", 02755, &vp);
	curlwp->l_cred = root_cred;
	KT_ASSERT_EQ(error, 0);
	KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_mode & 02000, 0);
	KT_EXPECT_EQ(VTOI(vp)->i_owner, 1000u);
	vput(vp);
	kauth_cred_free(user);
	vput(dir);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT(fsck_clean());
	KT_EXPECT(debugfs_has("stat /dir/byuser", "Mode:  0755"));
	KT_EXPECT(debugfs_has("stat /dir/byroot", "Mode:  02755"));

	KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
	KT_ASSERT_EQ(mp->mnt_op->vfs_vget(mp, devino, &vp), 0);
	KT_EXPECT_EQ(vp->v_type, VCHR);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_rdev, (dev_t)0x12345678);
	vput(vp);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
}

KTEST(ext2fs_write, truncation_through_the_indirect_levels)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_create(root, "tree", 0644, &vp), 0);
	const uint32_t free0 = fs->e2_sb.e2sb_free_blocks;
	// With 256 pointers a block: direct, single, double (twice) and
	// triple indirect data blocks.
	const daddr_t lbns[] = {5, 100, 1000, 30000, 70000};
	for (daddr_t l : lbns)
		KT_ASSERT_EQ(ext2_env_rdwr(vp, true, (void *)"#", 1, l * 1024), 0);
	// 1 + 2 + 3 + 2 + 4 blocks, data and indirect.
	KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_nblock, 12u * 2);
	KT_EXPECT_EQ(free0 - fs->e2_sb.e2sb_free_blocks, 12u);
	// Into the double-indirect range: the single tree stays, the double
	// tree is trimmed, the triple tree goes.
	KT_EXPECT_EQ(truncate_to(vp, 2000 * 1024), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_nblock, 6u * 2);
	KT_EXPECT_EQ(free0 - fs->e2_sb.e2sb_free_blocks, 6u);
	daddr_t bn;
	KT_EXPECT_EQ(VOP_BMAP(vp, 1000, nullptr, &bn, nullptr), 0);
	KT_EXPECT_NE(bn, (daddr_t)-1);
	char c = 0;
	KT_EXPECT_EQ(ext2_env_rdwr(vp, false, &c, 1, 1000 * 1024), 0);
	KT_EXPECT_EQ(c, '#');
	// Into the direct area: every indirect tree goes.
	KT_EXPECT_EQ(truncate_to(vp, 6 * 1024), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_nblock, 1u * 2);
	KT_EXPECT_EQ(free0 - fs->e2_sb.e2sb_free_blocks, 1u);
	vput(vp);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT(fsck_clean());
	KT_EXPECT(debugfs_has("stat /tree", "Size: 6144"));
}

namespace {

// The inode as the disk holds it now.
const struct ext2_disk_inode *
disk_inode(struct mount *mp, ino_t ino)
{
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	return (const struct ext2_disk_inode *)(ext2_env_disk +
	    (uint64_t)ext2_ino_to_fsba(fs, ino) * fs->e2_bsize + ext2_ino_to_fsbo(fs, ino));
}

} // namespace

KTEST(ext2fs_write, append_only_files_and_synchronous_writes)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_create(root, "log", 0644, &vp), 0);
	KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"abc", 3, 0), 0);
	struct vattr va;
	vattr_null(&va);
	va.va_flags = 0x4;	// user append-only
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"xyz", 3, 0), EPERM);
	KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"def", 3, 0, IO_APPEND), 0);
	KT_EXPECT_EQ(vp->v_size, 6);
	KT_EXPECT_EQ(truncate_to(vp, 0), EPERM);
	vattr_null(&va);
	va.va_flags = 0;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"ABC", 3, 0), 0);

	// Both synchronous bits: the inode is on disk when the write returns;
	// the data-only bit leaves the inode for later.
	ino_t ino = VTOI(vp)->i_number;
	KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"ghi", 3, 6, IO_SYNC), 0);
	KT_EXPECT_EQ(disk_inode(mp, ino)->ei_size, 9u);
	KT_EXPECT_EQ(ext2_env_rdwr(vp, true, (void *)"jkl", 3, 9, IO_DSYNC), 0);
	KT_EXPECT_EQ(disk_inode(mp, ino)->ei_size, 9u);
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	KT_EXPECT_EQ(disk_inode(mp, ino)->ei_size, 12u);
	// Asked for, the drive's cache is flushed too.
	KT_EXPECT_EQ(ext2_env_cacheflushes, 0);
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT | FSYNC_CACHE, 0, 0), 0);
	KT_EXPECT_EQ(ext2_env_cacheflushes, 1);
	// A read at the end of the file moves nothing and marks the access.
	char c;
	VTOI(vp)->i_flag &= ~IN_ACCESS;
	KT_EXPECT_EQ(ext2_env_rdwr(vp, false, &c, 1, 12), 0);
	KT_EXPECT(VTOI(vp)->i_flag & IN_ACCESS);
	vput(vp);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT(fsck_clean());
	KT_EXPECT(debugfs_cat_is("/log", "ABCdefghijkl", 12));
}

KTEST(ext2fs_write, running_out_of_inodes)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024 -N 32", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	const uint32_t nfree = fs->e2_sb.e2sb_free_inodes;
	KT_ASSERT(nfree > 0);
	int made = 0, error = 0;
	for (;;) {
		char name[32];
		snprintf(name, sizeof(name), "i%d", made);
		error = ext2_env_create(root, name, 0644, &vp);
		if (error)
			break;
		vput(vp);
		made++;
	}
	KT_EXPECT_EQ(error, ENOSPC);
	KT_EXPECT_EQ((uint32_t)made, nfree);
	KT_EXPECT_EQ(fs->e2_sb.e2sb_free_inodes, 0u);
	// A name freed is an inode to use again.
	KT_EXPECT_EQ(ext2_env_remove(root, "i3"), 0);
	KT_EXPECT_EQ(ext2_env_create(root, "again", 0644, &vp, true), 0);
	vput(vp);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT(fsck_clean());
}

KTEST(ext2fs_write, the_module_command_made_the_sysctl_nodes)
{
	ext2_env_boot();
	// vfs.ext2fs (3.17) is there: another node of its number is refused.
	KT_EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "other", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 17, CTL_EOL), EEXIST);
	KT_EXPECT_EQ(ext2fs_modcmd(7, nullptr), ENOTTY);
	KT_EXPECT_EQ(ext2fs_modcmd(1, nullptr), 0);
	KT_EXPECT(vfs_getopsbyname("ext2fs") == nullptr);
}

// A block goes to a byte of the map whose eight blocks are all free, so a
// file can grow in a row there: first from the preferred block on, then
// from the start of the group, and only then to a lone free block.
KTEST(ext2fs_write, a_new_block_opens_a_wholly_free_byte_before_a_lone_one)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_create(root, "f", 0644, &vp), 0);
	struct inode *ip = VTOI(vp);
	const uint32_t nblock = ip->i_e2din->ei_nblock, nfree = fs->e2_sb.e2sb_free_blocks;
	const uint32_t count = fs->e2_sb.e2sb_block_count;
	uint8_t *mine = (uint8_t *)kmem_zalloc(count, KM_SLEEP);
	// Every free block taken.
	daddr_t first = 0, second = 0, b;
	for (int n = 0; ext2fs_alloc(ip, 0, 0, FSCRED, &b) == 0; n++) {
		KT_ASSERT(b > 0 && (uint32_t)b < count && !mine[b]);
		mine[b] = 1;
		if (n == 0)
			first = b;
		else if (n == 1)
			second = b;
	}
	KT_EXPECT_EQ(fs->e2_sb.e2sb_free_blocks, 0u);
	KT_EXPECT_EQ((first - fs->e2_sb.e2sb_first_data_block) % 8, 0);
	KT_EXPECT_EQ(second, first + 8);
	// The first block's byte freed whole, a lone block far after it, and
	// a taken block between them preferred.
	const daddr_t lone = first + 1600, pref = first + 800;
	KT_ASSERT((uint32_t)lone < count && mine[lone] && mine[pref]);
	for (daddr_t d = first; d < first + 8; d++) {
		KT_ASSERT(mine[d]);
		ext2fs_blkfree(ip, d);
		mine[d] = 0;
	}
	ext2fs_blkfree(ip, lone);
	mine[lone] = 0;
	KT_ASSERT_EQ(ext2fs_alloc(ip, 0, pref, FSCRED, &b), 0);
	KT_EXPECT_EQ(b, first);
	KT_ASSERT(b > 0 && (uint32_t)b < count);
	mine[b] = 1;
	for (uint32_t d = 0; d < count; d++)
		if (mine[d])
			ext2fs_blkfree(ip, d);
	kmem_free(mine, count);
	ip->i_e2din->ei_nblock = nblock;
	KT_EXPECT_EQ(fs->e2_sb.e2sb_free_blocks, nfree);
	vput(vp);
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT(fsck_clean());
}

namespace {

// The data blocks of a file from debugfs's stat: its "(first-last):from-to"
// and "(lbn):blk" pieces, skipping the indirect blocks; the count.
int
debugfs_data_blocks(const char *path, uint32_t *blk, int max)
{
	char req[128];
	snprintf(req, sizeof(req), "stat %s", path);
	char *o = outbuf();
	if (ext2_env_debugfs(req, o, OUTLEN) != 0)
		return -1;
	const char *p = strstr(o, "BLOCKS:");
	if (p == nullptr)
		return -1;
	auto num = [&p]() {
		uint32_t v = 0;
		while (*p >= '0' && *p <= '9')
			v = v * 10 + (uint32_t)(*p++ - '0');
		return v;
	};
	int n = 0;
	while ((p = strchr(p, '(')) != nullptr) {
		p++;
		if (*p < '0' || *p > '9')
			continue;
		const uint32_t first = num();
		const uint32_t last = *p == '-' ? (p++, num()) : first;
		if (*p++ != ')' || *p++ != ':')
			return -1;
		const uint32_t from = num();
		for (uint32_t l = first; l <= last; l++) {
			if ((int)l != n || n == max)
				return -1;
			blk[n++] = from + (l - first);
		}
	}
	return n;
}

} // namespace

// Two files written by turns take blocks by turns: each file's block map
// names the blocks debugfs lists, and its run counts the blocks that follow
// on the disk, up to a 64 KiB transfer, within the direct pointers or one
// indirect block.
KTEST(ext2fs_write, block_runs_end_where_debugfs_lists_a_gap)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", false), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct vnode *root, *vp[2];
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_create(root, "a", 0644, &vp[0]), 0);
	KT_ASSERT_EQ(ext2_env_create(root, "b", 0644, &vp[1]), 0);
	// Turns of 20 KiB, then a alone to 600 blocks: its direct and single
	// indirect pointers and the first two blocks under the double, the
	// first of them wholly in one run.
	static char chunk[20 * 1024];
	constexpr int NBLK = 600;
	for (off_t off = 0; off < 200 * 1024; off += (off_t)sizeof(chunk)) {
		for (int f = 0; f < 2; f++) {
			pattern(chunk, sizeof(chunk), (uint32_t)(off + f));
			KT_ASSERT_EQ(ext2_env_rdwr(vp[f], true, chunk, sizeof(chunk), off), 0);
		}
	}
	for (off_t off = 200 * 1024; off < NBLK * 1024; off += 10 * 1024) {
		pattern(chunk, 10 * 1024, (uint32_t)off);
		KT_ASSERT_EQ(ext2_env_rdwr(vp[0], true, chunk, 10 * 1024, off), 0);
	}
	static daddr_t bn[2][NBLK];
	static int run[2][NBLK];
	const int nblk[2] = {NBLK, 200};
	for (int f = 0; f < 2; f++) {
		for (int l = 0; l < nblk[f]; l++)
			KT_EXPECT_EQ(VOP_BMAP(vp[f], l, nullptr, &bn[f][l], &run[f][l]), 0);
		vput(vp[f]);
	}
	vput(root);
	KT_ASSERT_EQ(ext2_env_unmount(mp), 0);

	static uint32_t blk[NBLK];
	const char *paths[2] = {"/a", "/b"};
	bool gaps = false;
	for (int f = 0; f < 2; f++) {
		KT_ASSERT_EQ(debugfs_data_blocks(paths[f], blk, NBLK), nblk[f]);
		// Pointers of one block: the direct ones, then 256 to a block.
		auto group = [](int l) { return l < 12 ? 0 : (l - 12) / 256 + 1; };
		for (int l = 0; l < nblk[f]; l++) {
			KT_EXPECT_EQ(bn[f][l], (daddr_t)blk[l] * 2);
			int want = 0;
			while (want < 63 && l + want + 1 < nblk[f] &&
			    group(l + want + 1) == group(l) && blk[l + want + 1] == blk[l + want] + 1)
				want++;
			gaps = gaps || (want < 63 && l + want + 1 < nblk[f] &&
			    group(l + want + 1) == group(l));
			KT_EXPECT_EQ(run[f][l], want);
		}
	}
	// The turns left gaps inside an indirect block's run of pointers.
	KT_EXPECT(gaps);
}
