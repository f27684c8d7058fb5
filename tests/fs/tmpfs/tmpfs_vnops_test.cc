// tmpfs nodes and directories under the vnode operations: directory
// offsets and records, whiteouts, the resize of regular files and what it
// charges, flags, the root.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/dirent.h"
#include "sys/uio.h"
#include "sys/kmem.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_bio.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_fs.h"

namespace {

// Drives tmpfs through system calls and through direct vnode operations, then compares the results
// with the fields of the mount, the node and its directory entries. Each test boots a file system
// of its own and builds its tree with the small wrappers here. A failing system call comes back
// from usys as a negative errno, while a direct call returns it positive, so both signs appear in
// the checks. Vnodes from lookup carry a reference that the test drops with vrele, and direct
// operations need the vnode locked first.
long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }

void
mkfile(const char *p)
{
	long fd = u_open(p, O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
}

struct vnode *
lookup(const char *path)
{
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	return vp;
}

// One directory read of len bytes at *off into buf; the records' names
// and the offset after them.
struct readres {
	int error;
	int eof;
	size_t bytes;
};

// Shared by the directory reads: the next one overwrites the records, so a test checks them before
// it reads again.
char dirbuf[4096];

// Takes the exclusive lock itself and drops it even when the read fails, so the caller must not
// hold it. off is both input and output, which lets a second call resume where the first stopped.
// A caller that asks for cookies gets an array it has to free.
readres
readdir_at(struct vnode *dvp, off_t *off, size_t len, off_t **cookies = nullptr,
    int *ncookies = nullptr)
{
	readres r = {0, 0, 0};
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	r.error = tsup_readdir(dvp, dirbuf, len, off, &r.bytes, &r.eof, cookies, ncookies);
	VOP_UNLOCK(dvp);
	return r;
}

struct tmpfs_mnt *
rootmnt(void)
{
	return VFS_TO_TMPFS(tmpfs_env_rootmount);
}

} // namespace

KTEST(tmpfs_dir, offsets_step_through_dot_dotdot_and_the_entries)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/d"), 0);
	mkfile("/d/a");
	mkfile("/d/b");
	struct vnode *dvp = lookup("/d");
	KT_ASSERT(dvp != nullptr);
	struct tmpfs_node *dnode = VP_TO_TMPFS_DIR(dvp);
	// New entries go to the tail of the list, so the first is "a" and the next is "b".
	struct tmpfs_dirent *ea = TAILQ_FIRST(&dnode->tn_spec.tn_dir.tn_dirents);
	struct tmpfs_dirent *eb = TAILQ_NEXT(ea, td_link);

	// 15 bytes hold no record: nothing moves, no error.
	off_t off = 0;
	readres r = readdir_at(dvp, &off, 15);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(r.bytes, 0u);
	KT_EXPECT_EQ(off, 0);

	off_t *cookies = nullptr;
	int ncookies = 0;
	r = readdir_at(dvp, &off, sizeof(dirbuf), &cookies, &ncookies);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(r.eof, 1);
	KT_EXPECT_EQ(r.bytes, 4 * 16u);	// one-letter names: 16-byte records
	KT_ASSERT_EQ(ncookies, 4);
	// A cookie is the offset of the record that follows: the one for "." leads to "..", the one
	// for ".." leads to "a", and the one for "b" is the end mark.
	KT_EXPECT_EQ(cookies[0], (off_t)TMPFS_DIRCOOKIE_DOTDOT);
	KT_EXPECT_EQ(cookies[1], (off_t)tmpfs_dircookie(ea));
	KT_EXPECT_EQ(cookies[2], (off_t)tmpfs_dircookie(eb));
	KT_EXPECT_EQ(cookies[3], (off_t)TMPFS_DIRCOOKIE_EOF);
	// kmem_free needs the size of the allocation, one off_t for each of the four records.
	kmem_free(cookies, 4 * sizeof(off_t));
	const struct dirent *d = (const struct dirent *)dirbuf;
	KT_EXPECT_STREQ(d->d_name, ".");
	KT_EXPECT_EQ(d->d_fileno, dnode->tn_fileid);
	d = (const struct dirent *)(dirbuf + 16);
	KT_EXPECT_STREQ(d->d_name, "..");
	KT_EXPECT_EQ(d->d_fileno, rootmnt()->tm_rootnode->tn_fileid);
	KT_EXPECT_EQ(off, (off_t)TMPFS_DIRCOOKIE_EOF);

	// At the end: nothing, end-of-file; an invented offset: EINVAL.
	r = readdir_at(dvp, &off, sizeof(dirbuf));
	KT_EXPECT(r.error == 0 && r.bytes == 0 && r.eof == 1);
	off = 0x1234;
	KT_EXPECT_EQ(readdir_at(dvp, &off, sizeof(dirbuf)).error, EINVAL);

	// A read stopped at b remembers it; once b goes, that offset is stale.
	off = 0;
	// Three records of 16 bytes fit in 48: ".", ".." and "a". The offset is left on "b", the first
	// one that did not fit.
	r = readdir_at(dvp, &off, 3 * 16);
	KT_EXPECT_EQ(off, (off_t)tmpfs_dircookie(eb));
	KT_EXPECT(dnode->tn_spec.tn_dir.tn_readdir_lastp == eb);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/d/b")}), 0);
	KT_EXPECT(dnode->tn_spec.tn_dir.tn_readdir_lastp == nullptr);
	// off still holds the cookie of the removed entry, which no longer matches one in the
	// directory.
	KT_EXPECT_EQ(readdir_at(dvp, &off, sizeof(dirbuf)).error, EINVAL);
	vrele(dvp);
}

KTEST(tmpfs_dir, record_lengths_whiteouts_and_link_counts)
{
	tmpfs_env_boot(0);
	// The slash is at index 0, the 255 letters fill 1 to 255, and the terminator goes to 256.
	char name[260] = "/";
	memset(name + 1, 'n', 255);
	name[256] = '\0';
	mkfile(name);
	struct vnode *rvp = lookup("/");
	struct tmpfs_node *root = VP_TO_TMPFS_DIR(rvp);
	KT_EXPECT((rvp->v_vflag & VV_ROOT) != 0);
	KT_EXPECT_EQ(root->tn_links, 2u);
	// Starting from the first entry's cookie skips "." and "..", so the buffer begins with the
	// long name. Its 13 bytes of header, 255 of name and one terminator make 269, rounded up to a
	// multiple of 8: 272.
	off_t off = (off_t)tmpfs_dircookie(TAILQ_FIRST(&root->tn_spec.tn_dir.tn_dirents));
	readres r = readdir_at(rvp, &off, sizeof(dirbuf));
	KT_EXPECT_EQ(r.bytes, 272u);
	KT_EXPECT_EQ(((const struct dirent *)dirbuf)->d_reclen, 272u);
	KT_EXPECT_EQ(((const struct dirent *)dirbuf)->d_namlen, 255u);

	// A whiteout: listed as file 1 of type 14, 20 bytes of the size.
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameptr = "w";
	cn.cn_namelen = 1;
	cn.cn_cred = kauth_cred_get();
	vn_lock(rvp, LK_EXCLUSIVE | LK_RETRY);
	// Taken just before the whiteout, so the difference is that single entry and not the long name
	// made earlier.
	int64_t size = root->tn_size;
	KT_EXPECT_EQ(VOP_WHITEOUT(rvp, &cn, CREATE), 0);
	KT_EXPECT_EQ(root->tn_size, size + 20);
	VOP_UNLOCK(rvp);
	// The whiteout was added last, so reading from the tail's cookie returns it as the first
	// record.
	off = (off_t)tmpfs_dircookie(TAILQ_LAST(&root->tn_spec.tn_dir.tn_dirents, tmpfs_dir));
	r = readdir_at(rvp, &off, sizeof(dirbuf));
	KT_EXPECT_EQ(((const struct dirent *)dirbuf)->d_fileno, 1u);
	KT_EXPECT_EQ(((const struct dirent *)dirbuf)->d_type, DT_WHT);
	// A file made over the whiteout takes its place and is opaque.
	mkfile("/w");
	struct vnode *wvp = lookup("/w");
	KT_EXPECT((VP_TO_TMPFS_NODE(wvp)->tn_flags & TMPFS_UF_OPAQUE) != 0);
	// The size is still only one entry larger: the file reuses the whiteout's entry instead of
	// adding a second.
	KT_EXPECT_EQ(root->tn_size, size + 20);
	vrele(wvp);

	// Subdirectories count in the parent's links.
	KT_ASSERT_EQ(u_mkdir("/s"), 0);
	KT_EXPECT_EQ(root->tn_links, 3u);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/s")}), 0);
	KT_EXPECT_EQ(root->tn_links, 2u);
	vrele(rvp);
}

KTEST(tmpfs_node, writes_and_truncation_charge_whole_pages_and_zero_the_tail)
{
	tmpfs_env_boot(0);
	struct tmpfs_mnt *tmp = rootmnt();
	long fd = u_open("/f", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	// Read after the file exists, so the differences below count data pages and leave out the node
	// and its directory entry.
	uint64_t before = tmp->tm_bytes_used;
	const unsigned long faults = ubc_nfaults;
	memset(ukva(UBUF), 'z', 10);
	// Ten bytes at 8190 end at 8200 and cross the page border at 8192. The charge covers pages 0
	// to 2, 12288 bytes, including the hole before the data.
	KT_EXPECT_EQ(usys(sys_pwrite, sys_pwrite_args{(int)fd, (uint32_t)UBUF, 10, 0, 8190, 0}), 10);
	KT_EXPECT_EQ(tmp->tm_bytes_used - before, 3u * 4096);
	struct vnode *vp = lookup("/f");
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	KT_EXPECT_EQ(node->tn_size, 8200);
	KT_EXPECT_EQ(usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, 8200, 0, 0, 0}), 8200);
	// p points into the user buffer itself, so the later pread changes what it shows.
	const uint8_t *p = (const uint8_t *)ukva(UBUF);
	KT_EXPECT(p[0] == 0 && p[8189] == 0 && p[8190] == 'z' && p[8199] == 'z');
	// The data moved through the buffer-cache windows.
	KT_EXPECT_GT(ubc_nfaults, faults);

	// 5000 bytes of 'y', cut to 100, grown again: zeros after byte 100.
	memset(ukva(UBUF), 'y', 5000);
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 0}), 0);
	KT_EXPECT_EQ(tmp->tm_bytes_used, before);
	KT_EXPECT_EQ(usys(sys_pwrite, sys_pwrite_args{(int)fd, (uint32_t)UBUF, 5000, 0, 0, 0}), 5000);
	// 5000 bytes take two pages and 100 keep one. Bytes 100 to 4095 lie in the kept page, so they
	// have to be cleared, or growing the file would bring the old 'y' back.
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 100}), 0);
	KT_EXPECT_EQ(tmp->tm_bytes_used - before, 4096u);
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 5000}), 0);
	KT_EXPECT_EQ(usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, 5000, 0, 0, 0}), 5000);
	KT_EXPECT(p[99] == 'y' && p[100] == 0 && p[4095] == 0 && p[4999] == 0);

	// The same size again changes nothing, not even the modified bit.
	node->tn_status = 0;
	// tmpfs_truncate is called directly here, without the system call that would otherwise lock
	// the vnode.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(tmpfs_truncate(vp, 5000), 0);
	KT_EXPECT_EQ(node->tn_status, 0u);
	KT_EXPECT_EQ(tmpfs_truncate(vp, -1), EINVAL);
	VOP_UNLOCK(vp);
	// The node can go only when its references and its last link are gone, so the vnode reference,
	// the descriptor and the name are all given up before the final count. The one node left is
	// the root directory.
	vrele(vp);
	u_close((int)fd);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/f")}), 0);
	// Only the records that remain are charged.
	KT_EXPECT_EQ(tmp->tm_bytes_used, sizeof(struct tmpfs_node));
}

KTEST(tmpfs_node, flags_append_only_and_immutable)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/ap"), 0);
	KT_ASSERT_EQ(u_mkdir("/ap/sub"), 0);
	mkfile("/ap/f");
	mkfile("/log");
	KT_EXPECT_EQ(usys(sys_chflags, sys_chflags_args{ustr("/log"), TMPFS_UF_APPEND}), 0);
	// Write access to an append-only file is granted only together with O_APPEND; the flag also
	// blocks the chmod below.
	KT_EXPECT_EQ(u_open("/log", O_WRONLY), -EPERM);
	long fd = u_open("/log", O_WRONLY | O_APPEND);
	KT_EXPECT(fd >= 0);
	u_close((int)fd);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/log"), 0600}), -EPERM);

	KT_EXPECT_EQ(usys(sys_chflags, sys_chflags_args{ustr("/ap"), TMPFS_UF_APPEND}), 0);
	// Here the flag is on the parent: it refuses to remove a subdirectory, yet the unlink of a
	// plain file goes through.
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/ap/sub")}), -EPERM);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/ap/f")}), 0);

	// An owner may change user flags, not system ones.
	KT_ASSERT_EQ(u_mkdir("/t"), 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/t"), 0777}), 0);
	// Made before the change of user, so it belongs to someone else when uid 1001 tries to alter
	// its flags. The mode 0777 on /t is what lets that user create a file there.
	mkfile("/t/root");
	tmpfs_env_become(1001, 100);
	mkfile("/t/mine");
	KT_EXPECT_EQ(usys(sys_chflags, sys_chflags_args{ustr("/t/mine"), TMPFS_UF_IMMUTABLE}), 0);
	KT_EXPECT_EQ(usys(sys_chflags, sys_chflags_args{ustr("/t/mine"), TMPFS_SF_APPEND}), -EPERM);
	KT_EXPECT_EQ(usys(sys_chflags, sys_chflags_args{ustr("/t/root"), 0}), -EACCES);
	KT_EXPECT_EQ(u_open("/t/mine", O_WRONLY), -EPERM);	// immutable
}

KTEST(tmpfs_node, empty_link_target_and_short_readlink)
{
	tmpfs_env_boot(0);
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("abcdef"), ustr("/l")}), 0);
	// The buffer is shorter than the target: three of the six bytes are copied and the count
	// returned is 3, not the full length.
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr("/l"), (uint32_t)UBUF, 3}), 3);
	KT_EXPECT_EQ(memcmp(ukva(UBUF), "abc", 3), 0);
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr("/"), (uint32_t)UBUF, 3}), -EINVAL);
	struct tmpfs_node *node;
	// Allocated directly, with no name or vnode attached, so the test frees the node itself. An
	// empty target has size 0 and no storage behind it.
	KT_ASSERT_EQ(tmpfs_alloc_node(rootmnt(), VLNK, 0, 0, 0777, "", (dev_t)VNOVAL, &node), 0);
	KT_EXPECT_EQ(node->tn_size, 0);
	KT_EXPECT(node->tn_spec.tn_lnk.tn_target == nullptr);
	tmpfs_free_node(rootmnt(), node);
}
