// The layered core through kernel entry points, where a program cannot
// see it: an upper vnode removed through the layer goes with its last
// release (and so gives the lower node back at once), and the hash
// resolves every lookup of one file to one upper vnode.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/dirent.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/nullfs/null.h"
#include "miscfs/umapfs/umap.h"
#include "fs/union/union.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

constexpr vaddr_t UARGS = UBUF + 0x3000;

long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }
long u_unlink(const char *p) { return usys(sys_unlink, sys_unlink_args{ustr(p)}); }

long
u_create(const char *p)
{
	long fd = usys(sys_open, sys_open_args{ustr(p), O_WRONLY | O_CREAT, 0644});
	if (fd >= 0)
		usys(sys_close, sys_close_args{(int)fd});
	return fd < 0 ? fd : 0;
}

long
u_mount_null(const char *type, const char *at, const char *target, int32_t flags = 0)
{
	struct null_args a;
	memset(&a, 0, sizeof(a));
	a.nulla_target = ustr(target);
	memcpy(ukva(UARGS), &a, sizeof(a));
	return usys(sys___mount50, sys___mount50_args{ustr(type), ustr(at), flags, (uint32_t)UARGS,
	    sizeof(a)});
}

struct vnode *
lookup(const char *path)
{
	struct vnode *vp = nullptr;
	if (namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return nullptr;
	return vp;
}

void
boot_with_null(void)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(nullfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/t"), 0);
	KT_ASSERT_EQ(u_mkdir("/n"), 0);
	KT_ASSERT_EQ(u_mount_null("null", "/n", "/t"), 0);
}

long
u_mount_union(const char *at, const char *target, uint32_t mode, int32_t flags = 0)
{
	struct union_args a = {(uint32_t)ustr(target), mode};
	memcpy(ukva(UARGS), &a, sizeof(a));
	return usys(sys___mount50, sys___mount50_args{ustr("union"), ustr(at), flags,
	    (uint32_t)UARGS, sizeof(a)});
}

long
u_stat(const char *p)
{
	return usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF});
}

// The names a directory lists through the read call, each followed by a
// space, without "." and "..".
void
listdir(const char *path, char *out, size_t outlen)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	out[0] = '\0';
	if (fd < 0)
		return;
	for (;;) {
		long n = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF, 64});
		if (n <= 0)
			break;
		const char *p = (const char *)ukva(UBUF);
		for (long off = 0; off < n;) {
			const struct dirent *d = (const struct dirent *)(p + off);
			if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) {
				strlcat(out, d->d_name, outlen);
				strlcat(out, " ", outlen);
			}
			off += d->d_reclen;
		}
	}
	usys(sys_close, sys_close_args{(int)fd});
}

} // namespace

KTEST(layerfs, a_file_removed_through_the_layer_gives_its_lower_node_back_at_once)
{
	boot_with_null();
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(tmpfs_env_rootmount);
	KT_ASSERT_EQ(u_create("/n/f"), 0);
	struct vnode *vp = lookup("/n/f");
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ((int)vp->v_tag, (int)VT_NULL);
	vrele(vp);
	const uint32_t before = tmp->tm_node_count;
	KT_ASSERT_EQ(u_unlink("/n/f"), 0);
	vrele_flush();
	// The upper vnode held the lower one: recycled, the lower node is free.
	KT_EXPECT_EQ(tmp->tm_node_count, before - 1);
	KT_EXPECT_EQ(u_create("/n/g"), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/n"), 0}), 0);
}

KTEST(layerfs, one_lower_file_has_one_upper_vnode_and_dot_is_the_directory)
{
	boot_with_null();
	KT_ASSERT_EQ(u_create("/t/f"), 0);
	struct vnode *a = lookup("/n/f"), *b = lookup("/n/./f"), *lower = lookup("/t/f");
	KT_ASSERT(a != nullptr && b != nullptr && lower != nullptr);
	KT_EXPECT(a == b);
	KT_EXPECT(LAYERVPTOLOWERVP(a) == lower);
	KT_EXPECT(a->v_interlock == lower->v_interlock);
	struct vnode *d = lookup("/n"), *dd = lookup("/n/.");
	KT_EXPECT(d == dd && (d->v_vflag & VV_ROOT) != 0);
	vrele(a);
	vrele(b);
	vrele(lower);
	vrele(d);
	vrele(dd);
}

// A directory read goes down the whole stack of layers, a union's upper
// layer being itself a union included.
KTEST(layerfs, a_union_directory_lists_every_layer_of_its_stack)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	static const struct {
		const char *dir, *file;
	} tree[] = {{"/lo", "/lo/in_lo"}, {"/up", "/up/in_up"}, {"/b", "/b/in_b"}};
	for (const auto &t : tree) {
		KT_ASSERT_EQ(u_mkdir(t.dir), 0);
		KT_ASSERT_EQ(u_create(t.file), 0);
	}
	// /lo shows /up above its own files; /b shows that union above its own.
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", 1), 0);
	KT_ASSERT_EQ(u_mount_union("/b", "/lo", 1), 0);
	static const struct {
		const char *dir, *names;
	} cases[] = {
		{"/lo", "in_up in_lo "},
		{"/b", "in_up in_lo in_b "},
	};
	for (const auto &c : cases) {
		char got[256];
		listdir(c.dir, got, sizeof(got));
		KT_EXPECT_STREQ(got, c.names);
	}
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/b"), 0}), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
}

// A directory in both layers counts the links of both, except that two
// empty ones stay at 2: upper and lower subdirectories made apart, so
// the counts differ.
KTEST(layerfs, a_union_directory_in_both_layers_counts_the_links_of_both)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	static const struct {
		const char *lo, *up;
		int lo_subdirs, up_subdirs;
		nlink_t want;
	} cases[] = {
		{"/l0", "/u0", 0, 0, 2},
		{"/l1", "/u1", 1, 0, 5},
		{"/l2", "/u2", 0, 1, 5},
		{"/l3", "/u3", 2, 1, 7},
	};
	for (const auto &c : cases) {
		char path[32];
		KT_ASSERT_EQ(u_mkdir(c.lo), 0);
		KT_ASSERT_EQ(u_mkdir(c.up), 0);
		snprintf(path, sizeof(path), "%s/d", c.lo);
		KT_ASSERT_EQ(u_mkdir(path), 0);
		snprintf(path, sizeof(path), "%s/d", c.up);
		KT_ASSERT_EQ(u_mkdir(path), 0);
		for (int i = 0; i < c.lo_subdirs; i++) {
			snprintf(path, sizeof(path), "%s/d/s%d", c.lo, i);
			KT_ASSERT_EQ(u_mkdir(path), 0);
		}
		for (int i = 0; i < c.up_subdirs; i++) {
			snprintf(path, sizeof(path), "%s/d/t%d", c.up, i);
			KT_ASSERT_EQ(u_mkdir(path), 0);
		}
		KT_ASSERT_EQ(u_mount_union(c.lo, c.up, 1), 0);
		snprintf(path, sizeof(path), "%s/d", c.lo);
		KT_EXPECT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), 0);
		KT_EXPECT_EQ(((const struct stat *)ukva(UBUF))->st_nlink, c.want);
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr(c.lo), 0}), 0);
	}
}

// A union node answers whether it is locked, and how, from the lock it
// takes: its upper node's when it has one, its own when only the lower
// layer holds the file.
KTEST(layerfs, a_union_node_reports_the_lock_it_holds_with_and_without_an_upper_node)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_create("/lo/in_lo"), 0);
	KT_ASSERT_EQ(u_create("/up/in_up"), 0);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", 1), 0);
	static const struct {
		const char *path;
		bool upper;
	} cases[] = {{"/lo/in_up", true}, {"/lo/in_lo", false}};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		struct vnode *vp = lookup(c.path);
		KT_ASSERT(vp != nullptr);
		KT_EXPECT_EQ((int)vp->v_tag, (int)VT_UNION);
		KT_EXPECT_EQ(VTOUNION(vp)->un_uppervp != nullptr, c.upper);
		KT_EXPECT_EQ(VOP_ISLOCKED(vp), 0);
		KT_ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE), 0);
		KT_EXPECT_EQ(VOP_ISLOCKED(vp), LK_EXCLUSIVE);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ(VOP_ISLOCKED(vp), 0);
		KT_ASSERT_EQ(vn_lock(vp, LK_SHARED), 0);
		KT_EXPECT_EQ(VOP_ISLOCKED(vp), LK_SHARED);
		VOP_UNLOCK(vp);
		vrele(vp);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, c.path);
	}
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
}

// What is made through a union lands in its upper layer (a lower file
// opened to write is copied up whole), and a mount without devices still
// opens the regular files of either layer.
KTEST(layerfs, what_a_union_makes_lands_in_its_upper_layer)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_create("/lo/in_lo"), 0);
	KT_ASSERT_EQ(u_create("/up/in_up"), 0);
	// Directories in both layers; one has a two-letter dot name below.
	static const char *const dirs[] = {"/lo/both", "/up/both", "/lo/dotted", "/up/dotted"};
	for (const char *d : dirs)
		KT_ASSERT_EQ(u_mkdir(d), 0);
	KT_ASSERT_EQ(u_create("/lo/dotted/.a"), 0);
	// A lower file longer than the copy buffer (64 KiB), copied up whole
	// when opened to write: 24 pieces of 3000 bytes, each its index.
	uint8_t *ub = (uint8_t *)ukva(UBUF);
	long fd = usys(sys_open, sys_open_args{ustr("/lo/data"), O_WRONLY | O_CREAT, 0644});
	KT_ASSERT(fd >= 0);
	for (int piece = 0; piece < 24; piece++) {
		memset(ub, piece, 3000);
		KT_EXPECT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, 3000}), 3000);
	}
	usys(sys_close, sys_close_args{(int)fd});
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", 1, MNT_NODEV), 0);
	fd = usys(sys_open, sys_open_args{ustr("/lo/data"), O_WRONLY, 0});
	KT_EXPECT(fd >= 0);
	if (fd >= 0)
		usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(u_mkdir("/lo/made"), 0);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/lo/both")}), 0);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/lo/dotted")}), -ENOTEMPTY);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/lo/in_up"), ustr("/lo/linked")}), 0);
	static const char *const rd[] = {"/lo/in_up", "/lo/in_lo"};
	for (const char *p : rd) {
		const long fd = usys(sys_open, sys_open_args{ustr(p), O_RDONLY, 0});
		KT_EXPECT(fd >= 0);
		if (fd >= 0)
			usys(sys_close, sys_close_args{(int)fd});
	}
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	static const struct {
		const char *path;
		long want;
	} after[] = {{"/up/made", 0}, {"/up/linked", 0}, {"/lo/made", -ENOENT},
	    {"/lo/linked", -ENOENT}, {"/up/in_lo", -ENOENT}};
	for (const auto &a : after)
		if (u_stat(a.path) != a.want)
			ktest_fail(__FILE__, __LINE__, a.path);
	// Read back in pieces of 4096: the last one is short, then end of file.
	fd = usys(sys_open, sys_open_args{ustr("/up/data"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	long total = 0, bad = 0;
	for (;;) {
		const long n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 4096});
		if (n <= 0) {
			KT_EXPECT_EQ(n, 0);
			break;
		}
		KT_EXPECT_EQ(n, total + 4096 <= 72000 ? 4096 : 72000 - total);
		for (long i = 0; i < n; i++)
			bad += ub[i] != (uint8_t)((total + i) / 3000);
		total += n;
	}
	usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(total, 72000);
	KT_EXPECT_EQ(bad, 0);
}

namespace {

int
set_attr(struct vnode *vp, uint64_t size, mode_t mode)
{
	struct vattr va;
	vattr_null(&va);
	va.va_size = size;
	va.va_mode = mode;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	const int error = VOP_SETATTR(vp, &va, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

int
access_of(struct vnode *vp, int mode)
{
	vn_lock(vp, LK_SHARED | LK_RETRY);
	const int error = VOP_ACCESS(vp, mode, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

uint64_t
size_of(struct vnode *vp)
{
	struct vattr va;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	const int error = VOP_GETATTR(vp, &va, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error == 0 ? va.va_size : ~0ull;
}

} // namespace

// A layer's own checks before it passes a change down: a size change of a
// directory is EISDIR, of a device or FIFO nothing at all, of a file
// passed down (EROFS on a read-only layer, as any attribute change is);
// a write access on a read-only layer is refused for files, directories
// and links, passed down for the rest; attributes carry the layer's own
// file system id.
KTEST(layerfs, a_read_only_layer_refuses_changes_and_sizes_go_down_only_for_files)
{
	boot_with_null();
	KT_ASSERT_EQ(u_create("/t/f"), 0);
	KT_ASSERT_EQ(u_mkdir("/t/d"), 0);
	KT_ASSERT_EQ(usys(sys_mkfifo, sys_mkfifo_args{ustr("/t/p"), 0644}), 0);
	KT_ASSERT_EQ(u_mkdir("/r"), 0);
	KT_ASSERT_EQ(u_mount_null("null", "/r", "/t", MNT_RDONLY), 0);
	struct vnode *nf = lookup("/n/f"), *nd = lookup("/n/d"), *np = lookup("/n/p"),
	    *rf = lookup("/r/f"), *rd = lookup("/r/d"), *rp = lookup("/r/p"), *tf = lookup("/t/f");
	KT_ASSERT(nf && nd && np && rf && rd && rp && tf);
	const mode_t NOMODE = (mode_t)VNOVAL;
	const uint64_t NOSIZE = (uint64_t)VNOVAL;
	struct {
		struct vnode	*vp;
		uint64_t	size;
		mode_t		mode;
		int		error;
	} const cases[] = {
		{nd, 0, NOMODE, EISDIR}, {rd, 0, NOMODE, EISDIR}, {np, 0, NOMODE, 0},
		{rp, 0, NOMODE, 0}, {rf, 5, NOMODE, EROFS}, {rf, NOSIZE, 0600, EROFS},
		{rd, NOSIZE, 0700, EROFS}, {nf, 7, NOMODE, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(set_attr(c.vp, c.size, c.mode), c.error);
	KT_EXPECT_EQ(size_of(tf), 7u);
	KT_EXPECT_EQ(set_attr(rf, NOSIZE, NOMODE), 0);
	KT_EXPECT_EQ(size_of(tf), 7u);
	struct {
		struct vnode	*vp;
		int		error;
	} const writes[] = {{rf, EROFS}, {rd, EROFS}, {rp, 0}, {nf, 0}, {nd, 0}};
	for (const auto &w : writes)
		KT_EXPECT_EQ(access_of(w.vp, VWRITE), w.error);
	KT_EXPECT_EQ(access_of(rf, VREAD), 0);
	struct vattr na, ra, ta;
	vn_lock(nf, LK_SHARED | LK_RETRY);
	KT_EXPECT_EQ(VOP_GETATTR(nf, &na, curlwp->l_cred), 0);
	VOP_UNLOCK(nf);
	vn_lock(rf, LK_SHARED | LK_RETRY);
	KT_EXPECT_EQ(VOP_GETATTR(rf, &ra, curlwp->l_cred), 0);
	VOP_UNLOCK(rf);
	vn_lock(tf, LK_SHARED | LK_RETRY);
	KT_EXPECT_EQ(VOP_GETATTR(tf, &ta, curlwp->l_cred), 0);
	VOP_UNLOCK(tf);
	KT_EXPECT_EQ(na.va_fsid, (dev_t)(int64_t)nf->v_mount->mnt_stat.f_fsidx.__fsid_val[0]);
	KT_EXPECT_EQ(ra.va_fsid, (dev_t)(int64_t)rf->v_mount->mnt_stat.f_fsidx.__fsid_val[0]);
	KT_EXPECT(na.va_fsid != ra.va_fsid);
	KT_EXPECT(na.va_fsid != ta.va_fsid);
	KT_EXPECT_EQ(na.va_fileid, ta.va_fileid);
	struct vnode *const all[] = {nf, nd, np, rf, rd, rp, tf};
	for (struct vnode *vp : all)
		vrele(vp);
}

namespace {

long
u_mount_umap(int32_t n, int32_t gn, const uint32_t (*map)[2], const uint32_t (*gmap)[2])
{
	static struct umap_args a;
	memset(&a, 0, sizeof(a));
	a.ua_target = ustr("/t");
	a.ua_nentries = n;
	a.ua_gnentries = gn;
	// The maps after the arguments, in user memory.
	const vaddr_t um = UARGS + 0x200, gm = UARGS + 0x800;
	memset(ukva(um), 0, 0x600);
	memset(ukva(gm), 0, 0x200);
	if (map != nullptr && n > 0 && n <= UMAPFILEENTRIES)
		memcpy(ukva(um), map, (size_t)n * 8);
	if (gmap != nullptr && gn > 0 && gn <= GMAPFILEENTRIES)
		memcpy(ukva(gm), gmap, (size_t)gn * 8);
	a.ua_mapdata = (uint32_t)um;
	a.ua_gmapdata = (uint32_t)gm;
	memcpy(ukva(UARGS), &a, sizeof(a));
	return usys(sys___mount50, sys___mount50_args{ustr("umap"), ustr("/u"), 0,
	    (uint32_t)UARGS, sizeof(a)});
}

} // namespace

// The id map's sizes are bounded on both ends (64 users, 16 groups); the
// owners coming up are translated back through the maps, an owner no map
// names is nobody and the null group; the maps are found both ways.
KTEST(layerfs, an_id_map_layer_bounds_its_maps_and_translates_owners_back)
{
	boot_with_null();
	KT_ASSERT_EQ(umapfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_create("/t/f"), 0);
	KT_ASSERT_EQ(u_mkdir("/u"), 0);
	static uint32_t map[65][2], gmap[17][2];
	for (int i = 0; i < 65; i++) {
		map[i][0] = 1000 + (uint32_t)i;
		map[i][1] = 2000 + (uint32_t)i;
	}
	for (int i = 0; i < 17; i++) {
		gmap[i][0] = 3000 + (uint32_t)i;
		gmap[i][1] = 4000 + (uint32_t)i;
	}
	struct {
		int32_t n, gn;
		long error;
	} const sizes[] = {{-1, 0, -EINVAL}, {0, -1, -EINVAL}, {65, 0, -EINVAL}, {0, 17, -EINVAL},
		{0, 0, 0}, {64, 0, 0}, {0, 16, 0}};
	for (const auto &s : sizes) {
		KT_EXPECT_EQ(u_mount_umap(s.n, s.gn, map, gmap), s.error);
		if (s.error == 0)
			KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/u"), 0}), 0);
	}
	// The largest maps; the lower root owner 0 named by the last entries.
	map[63][1] = 0;
	gmap[15][1] = 0;
	KT_ASSERT_EQ(u_mount_umap(64, 16, map, gmap), 0);
	KT_ASSERT_EQ(u_stat("/u/f"), 0);
	const struct stat *st = (const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ(st->st_uid, 1063u);
	KT_EXPECT_EQ(st->st_gid, 3015u);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/u"), 0}), 0);
	// Without the root owner in the maps: nobody and the null group.
	map[63][1] = 2063;
	gmap[15][1] = 4015;
	KT_ASSERT_EQ(u_mount_umap(64, 16, map, gmap), 0);
	KT_ASSERT_EQ(u_stat("/u/f"), 0);
	KT_EXPECT_EQ(st->st_uid, NOBODY);
	KT_EXPECT_EQ(st->st_gid, NULLGROUP);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/u"), 0}), 0);

	static const uint32_t small[2][2] = {{7, 8}, {9, 10}};
	KT_EXPECT_EQ(umap_findid(9, small, 2), 10u);
	KT_EXPECT_EQ(umap_findid(7, small, 2), 8u);
	KT_EXPECT_EQ(umap_findid(9, small, 1), (uint32_t)-1);
	KT_EXPECT_EQ(umap_findid(8, small, 2), (uint32_t)-1);
	KT_EXPECT_EQ(umap_reverse_findid(10, small, 2), 9u);
	KT_EXPECT_EQ(umap_reverse_findid(10, small, 1), (uint32_t)-1);
	KT_EXPECT_EQ(umap_reverse_findid(9, small, 2), (uint32_t)-1);
}

int	overlay_modcmd(int, void *);

// An overlay sits on the directory it covers: what was there shows through
// its own vnodes, a file made through it lands below; its arguments must
// be whole, and asked back they name no target.
KTEST(layerfs, an_overlay_shows_the_directory_it_covers_through_its_own_vnodes)
{
	boot_with_null();
	KT_ASSERT_EQ(overlay_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/o"), 0);
	KT_ASSERT_EQ(u_create("/o/before"), 0);
	struct null_args a;
	memset(&a, 0, sizeof(a));
	a.nulla_target = ustr("/o");
	memcpy(ukva(UARGS), &a, sizeof(a));
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("overlay"), ustr("/o"), 0,
	    (uint32_t)UARGS, sizeof(a) - 1}), -EINVAL);
	KT_ASSERT_EQ(usys(sys___mount50, sys___mount50_args{ustr("overlay"), ustr("/o"), 0,
	    (uint32_t)UARGS, sizeof(a)}), 0);
	struct vnode *vp = lookup("/o/before");
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ((int)vp->v_tag, (int)VT_OVERLAY);
	struct mount *omp = vp->v_mount;
	vrele(vp);
	KT_EXPECT_EQ(u_create("/o/after"), 0);
	vp = lookup("/o/after");
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ((int)vp->v_tag, (int)VT_OVERLAY);
	vrele(vp);
	// Asked back: the arguments' size, no target.
	struct null_args back;
	memset(&back, 0xEE, sizeof(back));
	size_t len = sizeof(back);
	omp->mnt_flag |= MNT_GETARGS;
	KT_EXPECT_EQ(VFS_MOUNT(omp, "/o", &back, &len), 0);
	omp->mnt_flag &= ~MNT_GETARGS;
	KT_EXPECT_EQ(back.nulla_target, 0u);
	KT_EXPECT_EQ(len, sizeof(back));
	len = sizeof(back) - 1;
	KT_EXPECT_EQ(VFS_MOUNT(omp, "/o", &back, &len), EINVAL);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/o"), 0}), 0);
	// The file made through it is in the directory below.
	vp = lookup("/o/after");
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ((int)vp->v_tag, (int)VT_TMPFS);
	vrele(vp);
}

namespace {

// A file's data through the read call: its length, or minus the error.
long
read_file(const char *path, char *out, size_t outlen)
{
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	if (fd < 0)
		return fd;
	const long n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, (uint32_t)outlen - 1});
	usys(sys_close, sys_close_args{(int)fd});
	if (n >= 0) {
		memcpy(out, ukva(UBUF), (size_t)n);
		out[n] = '\0';
	}
	return n;
}

long
write_file(const char *path, int flags, const char *data)
{
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_WRONLY | flags, 0644});
	if (fd < 0)
		return fd;
	memcpy(ukva(UBUF), data, strlen(data));
	const long n = usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF,
	    (uint32_t)strlen(data)});
	usys(sys_close, sys_close_args{(int)fd});
	return n;
}

// As listdir, each name followed by "/" and its type.
void
listdir_typed(const char *path, char *out, size_t outlen)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	out[0] = '\0';
	if (fd < 0)
		return;
	for (;;) {
		long n = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF, 64});
		if (n <= 0)
			break;
		const char *p = (const char *)ukva(UBUF);
		for (long off = 0; off < n;) {
			const struct dirent *d = (const struct dirent *)(p + off);
			char one[MAXNAMLEN + 8];
			snprintf(one, sizeof(one), "%s/%d ", d->d_name, d->d_type);
			strlcat(out, one, outlen);
			off += d->d_reclen;
		}
	}
	usys(sys_close, sys_close_args{(int)fd});
}

const struct stat *
stat_of(const char *path)
{
	return u_stat(path) == 0 ? (const struct stat *)ukva(UBUF) : nullptr;
}

} // namespace

// Through a union above a lower tree: reads from either layer, writes and
// attribute changes on the upper copy, links and fifos made above,
// removals of lower names hidden by whiteouts, renames of upper names, and
// what the layers hold once it is gone.
KTEST(layerfs, changes_through_a_union_land_above_and_lower_names_go_by_whiteouts)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir2"), 0);
	KT_ASSERT_EQ(u_create("/lo/ldir2/x"), 0);
	KT_ASSERT_EQ(write_file("/lo/lfile", O_CREAT, "lower data\n"), 11);
	KT_ASSERT_EQ(write_file("/lo/lgone", O_CREAT, "g"), 1);
	KT_ASSERT_EQ(write_file("/lo/lcut", O_CREAT, "0123456789"), 10);
	KT_ASSERT_EQ(write_file("/up/ufile", O_CREAT, "upper\n"), 6);
	KT_ASSERT_EQ(write_file("/up/ugone", O_CREAT, "u"), 1);
	KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr("lfile"), ustr("/lo/llink")}), 0);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);

	char got[128];
	KT_EXPECT_EQ(read_file("/lo/lfile", got, sizeof(got)), 11);
	KT_EXPECT_STREQ(got, "lower data\n");
	KT_EXPECT_EQ(read_file("/lo/ufile", got, sizeof(got)), 6);
	KT_EXPECT_STREQ(got, "upper\n");
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr("/lo/llink"), (uint32_t)UBUF, 64}),
	    5);
	KT_EXPECT(memcmp(ukva(UBUF), "lfile", 5) == 0);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr("/lo/lfile"), 4}),
	    usys(sys_pathconf, sys_pathconf_args{ustr("/up/ufile"), 4}));
	const struct stat *st = stat_of("/lo/lfile");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_size, 11);
	KT_EXPECT_EQ(st->st_mode & 07777, 0644u);

	// Appends and attribute changes.
	KT_EXPECT_EQ(write_file("/lo/ufile", O_APPEND, "more\n"), 5);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/lo/ufile"), 0600}), 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/lo/lfile"), 0640}), 0);
	KT_EXPECT_EQ(usys(sys_truncate, sys_truncate_args{ustr("/lo/lcut"), 0, 4}), 0);
	KT_EXPECT_EQ(read_file("/lo/lcut", got, sizeof(got)), 4);
	KT_EXPECT_STREQ(got, "0123");
	st = stat_of("/lo/ufile");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_size, 11);
	KT_EXPECT_EQ(st->st_mode & 07777, 0600u);
	// Made above.
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("lfile"), ustr("/lo/ulink")}), 0);
	KT_EXPECT_EQ(usys(sys_mkfifo, sys_mkfifo_args{ustr("/lo/fifo"), 0600}), 0);
	KT_EXPECT_EQ(usys(sys_mkfifo, sys_mkfifo_args{ustr("/lo/lfile"), 0600}), -EEXIST);
	KT_EXPECT_EQ(u_mkdir("/lo/lfile"), -EEXIST);
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("x"), ustr("/lo/ufile")}), -EEXIST);
	// Removed: a lower name is whited out, an upper one goes.
	KT_EXPECT_EQ(u_unlink("/lo/lgone"), 0);
	KT_EXPECT_EQ(u_unlink("/lo/ugone"), 0);
	KT_EXPECT_EQ(u_unlink("/lo/lgone"), -ENOENT);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/lo/ldir")}), 0);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/lo/ldir2")}), -ENOTEMPTY);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/lo/lfile")}), -ENOTDIR);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/lo/ufile"), ustr("/lo/umoved")}), 0);
	static const struct {
		const char *path;
		long want;
	} during[] = {
	    {"/lo/lgone", -ENOENT}, {"/lo/ugone", -ENOENT}, {"/lo/ldir", -ENOENT},
	    {"/lo/ufile", -ENOENT}, {"/lo/umoved", 0}, {"/lo/fifo", 0}, {"/lo/ulink", 0},
	    {"/lo/ldir2/x", 0},
	};
	for (const auto &c : during)
		if (u_stat(c.path) != c.want)
			ktest_fail_values(__FILE__, __LINE__, c.path, c.want, u_stat(c.path));
	// The upper layer lists the whiteouts; what merges the layers for a
	// program leaves those names out.
	char names[512];
	listdir_typed("/lo", names, sizeof(names));
	static const char *const listed[] = {"lgone/14 ", "ldir/14 ", "umoved/8 ", "fifo/1 ",
	    "ulink/10 ", "lfile/8 ", "ldir2/4 "};
	for (const char *n : listed)
		if (strstr(names, n) == nullptr)
			ktest_fail(__FILE__, __LINE__, n);
	KT_EXPECT(strstr(names, "ugone/") == nullptr);
	KT_EXPECT(strstr(names, "ufile/") == nullptr);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);

	// The layers apart: the lower one untouched, the upper one holding
	// the copies and what was made.
	static const struct {
		const char *path;
		long want;
		long size;
		mode_t mode;	// 0: not checked
	} after[] = {
	    {"/lo/lfile", 0, 11, 0644}, {"/lo/lgone", 0, 1, 0}, {"/lo/lcut", 0, 10, 0},
	    {"/lo/ldir", 0, -1, 0}, {"/up/lfile", 0, 11, 0640}, {"/up/lcut", 0, 4, 0},
	    {"/up/umoved", 0, 11, 0600}, {"/up/ufile", -ENOENT, -1, 0},
	    {"/up/ugone", -ENOENT, -1, 0}, {"/up/lgone", -ENOENT, -1, 0},
	    {"/up/fifo", 0, -1, S_IFIFO | 0600}, {"/lo/fifo", -ENOENT, -1, 0},
	    {"/lo/umoved", -ENOENT, -1, 0},
	};
	for (const auto &c : after) {
		st = stat_of(c.path);
		const long r = st != nullptr ? 0 : u_stat(c.path);
		bool ok = r == c.want;
		if (ok && st != nullptr && c.size >= 0)
			ok = st->st_size == c.size;
		if (ok && st != nullptr && c.mode != 0)
			ok = (st->st_mode & (c.mode & S_IFMT ? (S_IFMT | 07777) : 07777)) == c.mode;
		if (!ok)
			ktest_fail_values(__FILE__, __LINE__, c.path, c.want, r);
	}
	KT_EXPECT_EQ(read_file("/up/lcut", got, sizeof(got)), 4);
	KT_EXPECT_STREQ(got, "0123");
	KT_EXPECT_EQ(read_file("/up/umoved", got, sizeof(got)), 11);
	KT_EXPECT_STREQ(got, "upper\nmore\n");
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr("/up/ulink"), (uint32_t)UBUF, 64}),
	    5);
	KT_EXPECT(memcmp(ukva(UBUF), "lfile", 5) == 0);
}

// Mounted and unmounted again and again, with lookups and a copy-up each
// time, a union leaves the use counts of its layers' directories and the
// kernel's objects as they were.
KTEST(layerfs, repeated_union_mounts_give_back_every_reference_they_took)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/d"), 0);
	KT_ASSERT_EQ(write_file("/lo/d/f", O_CREAT, "abc"), 3);
	struct vnode *lo = lookup("/lo"), *up = lookup("/up");
	KT_ASSERT(lo != nullptr && up != nullptr);
	const u_int lo_uses = lo->v_usecount, up_uses = up->v_usecount;
	for (int round = 0; round < 3; round++) {
		KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
		char got[16];
		KT_EXPECT_EQ(read_file("/lo/d/f", got, sizeof(got)), 3);
		char name[16];
		snprintf(name, sizeof(name), "/lo/d/n%d", round);
		KT_EXPECT_EQ(u_create(name), 0);
		KT_EXPECT_EQ(u_stat("/lo/d/f"), 0);
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
		KT_EXPECT_EQ(lo->v_usecount, lo_uses);
		KT_EXPECT_EQ(up->v_usecount, up_uses);
		// The shadow directory and the new names are above.
		KT_EXPECT_EQ(u_stat(name), -ENOENT);
		snprintf(name, sizeof(name), "/up/d/n%d", round);
		KT_EXPECT_EQ(u_stat(name), 0);
	}
	KT_EXPECT_EQ(u_stat("/up/d/f"), -ENOENT);
	// A mount that fails (its target missing) takes nothing either.
	KT_EXPECT_EQ(u_mount_union("/lo", "/nowhere", UNION_MODE_ABOVE), -ENOENT);
	KT_EXPECT_EQ(lo->v_usecount, lo_uses);
	vrele(lo);
	vrele(up);
}

// A union's upper tree may hold a mount: lookups descend into it and ".."
// at its root climbs back to the union; a link to a lower file copies it
// up first, then links it above; fsync and seek go to the layer that
// holds the data.
KTEST(layerfs, a_union_descends_into_upper_mounts_and_links_lower_files_after_a_copy_up)
{
	boot_with_null();
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	static const char *const dirs[] = {"/lo", "/up", "/other", "/up/sub"};
	for (const char *d : dirs)
		KT_ASSERT_EQ(u_mkdir(d), 0);
	KT_ASSERT_EQ(write_file("/other/x", O_CREAT, "other\n"), 6);
	KT_ASSERT_EQ(write_file("/lo/lk", O_CREAT, "k"), 1);
	KT_ASSERT_EQ(write_file("/lo/lonly", O_CREAT, "lower only"), 10);
	KT_ASSERT_EQ(write_file("/up/uonly", O_CREAT, "up"), 2);
	KT_ASSERT_EQ(u_mount_null("null", "/up/sub", "/other"), 0);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);

	char got[64];
	KT_EXPECT_EQ(read_file("/lo/sub/x", got, sizeof(got)), 6);
	KT_EXPECT_STREQ(got, "other\n");
	KT_EXPECT_EQ(u_stat("/lo/sub/../lonly"), 0);
	KT_EXPECT_EQ(u_stat("/lo/sub/../uonly"), 0);

	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/lo/lk"), ustr("/lo/lk2")}), 0);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/lo/lonly"), ustr("/lo/uonly")}), -EEXIST);
	static const char *const synced[] = {"/lo/lonly", "/lo/uonly", "/lo/lk"};
	for (const char *p : synced) {
		const long fd = usys(sys_open, sys_open_args{ustr(p), O_RDONLY, 0});
		KT_EXPECT(fd >= 0);
		if (fd < 0)
			continue;
		if (usys(sys_fsync, sys_fsync_args{(int)fd}) != 0)
			ktest_fail(__FILE__, __LINE__, p);
		const long end = usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 2});
		if (end != (long)stat_of(p)->st_size)
			ktest_fail_values(__FILE__, __LINE__, p, end, (long)stat_of(p)->st_size);
		usys(sys_close, sys_close_args{(int)fd});
	}
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/up/sub"), 0}), 0);

	// The link and its copied-up source are one file above; below there is
	// neither the link nor a change; the lower-only file stayed below.
	const struct stat *st = stat_of("/up/lk");
	KT_ASSERT(st != nullptr);
	const ino_t ino = st->st_ino;
	KT_EXPECT_EQ(st->st_nlink, 2u);
	st = stat_of("/up/lk2");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_ino, ino);
	KT_EXPECT_EQ(u_stat("/lo/lk2"), -ENOENT);
	KT_EXPECT_EQ(u_stat("/up/lonly"), -ENOENT);
	st = stat_of("/lo/lk");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_nlink, 1u);
	KT_EXPECT_EQ(read_file("/up/lk2", got, sizeof(got)), 1);
	KT_EXPECT_STREQ(got, "k");
}

// A union mounted read-only refuses every change by name or attribute and
// still reads both layers; its counts add the lower layer's use to the
// upper layer's.
KTEST(layerfs, a_read_only_union_refuses_changes_and_counts_both_layers)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir"), 0);
	KT_ASSERT_EQ(write_file("/lo/lfile", O_CREAT, "lower"), 5);
	KT_ASSERT_EQ(write_file("/up/ufile", O_CREAT, "upper"), 5);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE, MNT_RDONLY), 0);
	static const struct {
		const char *what;
		long got, want;
	} cases[] = {
	    {"create", u_create("/lo/new"), -EROFS},
	    {"mkdir", u_mkdir("/lo/newdir"), -EROFS},
	    {"unlink lower", u_unlink("/lo/lfile"), -EROFS},
	    {"unlink upper", u_unlink("/lo/ufile"), -EROFS},
	    {"rmdir", usys(sys_rmdir, sys_rmdir_args{ustr("/lo/ldir")}), -EROFS},
	    {"rename", usys(sys_rename, sys_rename_args{ustr("/lo/ufile"), ustr("/lo/moved")}),
	        -EROFS},
	    {"truncate lower", usys(sys_truncate, sys_truncate_args{ustr("/lo/lfile"), 0, 1}),
	        -EROFS},
	    {"truncate upper", usys(sys_truncate, sys_truncate_args{ustr("/lo/ufile"), 0, 1}),
	        -EROFS},
	    {"chmod", usys(sys_chmod, sys_chmod_args{ustr("/lo/lfile"), 0600}), -EROFS},
	    {"symlink", usys(sys_symlink, sys_symlink_args{ustr("x"), ustr("/lo/sl")}), -EROFS},
	    {"open to write", write_file("/lo/lfile", 0, "x"), -EROFS},
	};
	for (const auto &c : cases)
		if (c.got != c.want)
			ktest_fail_values(__FILE__, __LINE__, c.what, c.want, c.got);
	char got[16];
	KT_EXPECT_EQ(read_file("/lo/lfile", got, sizeof(got)), 5);
	KT_EXPECT_EQ(read_file("/lo/ufile", got, sizeof(got)), 5);

	struct vnode *uvp = lookup("/lo");
	KT_ASSERT(uvp != nullptr);
	struct mount *ump = uvp->v_mount;
	vrele(uvp);
	static struct statvfs u, t;
	KT_EXPECT_EQ(VFS_STATVFS(ump, &u), 0);
	KT_EXPECT_EQ(VFS_STATVFS(tmpfs_env_rootmount, &t), 0);
	// Both layers live on the root: its use counts twice.
	KT_EXPECT_EQ(u.f_blocks, t.f_blocks + (t.f_blocks - t.f_bfree));
	KT_EXPECT_EQ(u.f_bfree, t.f_bfree);
	KT_EXPECT_EQ(u.f_files, t.f_files + (t.f_files - t.f_ffree));
	KT_EXPECT_EQ(u.f_ffree, t.f_ffree);
	KT_EXPECT_EQ(u.f_frsize, t.f_frsize);
	KT_EXPECT_EQ(u.f_bsize, t.f_bsize);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	// Nothing was made above.
	KT_EXPECT_EQ(u_stat("/up/lfile"), -ENOENT);
	KT_EXPECT_EQ(u_stat("/up/new"), -ENOENT);
}

// However often a file is looked up through a null layer, the upper vnode
// counts every reference and holds one on the lower vnode, released or
// not; the unmount gives that one back.
KTEST(layerfs, repeated_lookups_count_on_the_upper_vnode_and_once_on_the_lower)
{
	boot_with_null();
	KT_ASSERT_EQ(u_create("/t/f"), 0);
	struct vnode *lower = lookup("/t/f");
	KT_ASSERT(lower != nullptr);
	const u_int base = lower->v_usecount & VC_MASK;
	struct vnode *up[5];
	for (int i = 0; i < 5; i++) {
		up[i] = lookup("/n/f");
		KT_ASSERT(up[i] != nullptr);
		KT_EXPECT(up[i] == up[0]);
		KT_EXPECT_EQ(up[0]->v_usecount & VC_MASK, (u_int)i + 1);
		KT_EXPECT_EQ(lower->v_usecount & VC_MASK, base + 1);
	}
	for (int i = 4; i >= 1; i--) {
		vrele(up[i]);
		KT_EXPECT_EQ(up[0]->v_usecount & VC_MASK, (u_int)i);
		KT_EXPECT_EQ(lower->v_usecount & VC_MASK, base + 1);
	}
	vrele(up[0]);
	vrele_flush();
	// Kept in the cache, the released upper vnode still holds its one.
	KT_EXPECT_EQ(lower->v_usecount & VC_MASK, base + 1);
	// Looked up again: the same count on the lower vnode as the first time.
	struct vnode *again = lookup("/n/f");
	KT_ASSERT(again != nullptr);
	KT_EXPECT_EQ(again->v_usecount & VC_MASK, 1u);
	KT_EXPECT_EQ(lower->v_usecount & VC_MASK, base + 1);
	vrele(again);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/n"), 0}), 0);
	vrele_flush();
	KT_EXPECT_EQ(lower->v_usecount & VC_MASK, base);
	vrele(lower);
}

// Each mode puts its layers where it says: above, the target over the
// mounted-on directory; below, under it; replacing, alone. The mount
// record names the mode and the target (cut to its field, the rest of
// the field cleared), the arguments come back with the mode, a refused
// mount takes nothing, an open file keeps the union busy, and a target on
// a read-only mount makes the union read-only.
KTEST(layerfs, each_union_mode_picks_its_layers_and_its_mount_record_says_so)
{
	boot_with_null();
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(write_file("/lo/lf", O_CREAT, "lower"), 5);
	KT_ASSERT_EQ(write_file("/up/uf", O_CREAT, "upper"), 5);
	KT_ASSERT_EQ(write_file("/lo/both", O_CREAT, "L"), 1);
	KT_ASSERT_EQ(write_file("/up/both", O_CREAT, "U"), 1);
	struct vnode *lo = lookup("/lo"), *up = lookup("/up");
	KT_ASSERT(lo != nullptr && up != nullptr);
	const u_int lo_uses = lo->v_usecount & VC_MASK, up_uses = up->v_usecount & VC_MASK;
	static struct statvfs t;
	KT_ASSERT_EQ(VFS_STATVFS(tmpfs_env_rootmount, &t), 0);

	struct mode_case {
		uint32_t mode;
		const char *from;
		long lf, uf;		// read through the union: bytes, or minus the error
		const char *both;
		const char *made_in;	// where a file made through the union lands
		bool local;
	} cases[] = {
		{UNION_MODE_ABOVE, "<above>:/up", 5, 5, "U", "/up/new", true},
		{UNION_MODE_BELOW, "<below>:/up", 5, 5, "L", "/lo/new", false},
		{UNION_MODE_REPLACE, "/up", -ENOENT, 5, "U", "/up/new", false},
	};
	for (const mode_case &c : cases) {
		KT_ASSERT_EQ(u_mount_union("/lo", "/up", c.mode), 0);
		struct vnode *uvp = lookup("/lo");
		KT_ASSERT(uvp != nullptr);
		struct mount *ump = uvp->v_mount;
		vrele(uvp);
		KT_EXPECT_STREQ(ump->mnt_stat.f_mntfromname, c.from);
		KT_EXPECT_STREQ(ump->mnt_stat.f_mntonname, "/lo");
		KT_EXPECT_STREQ(ump->mnt_stat.f_fstypename, "union");
		// Each name's field is cleared past the name.
		const struct {
			const char *field;
			size_t size;
		} fields[] = {
		    {ump->mnt_stat.f_mntonname, sizeof(ump->mnt_stat.f_mntonname)},
		    {ump->mnt_stat.f_mntfromname, sizeof(ump->mnt_stat.f_mntfromname)},
		    {ump->mnt_stat.f_fstypename, sizeof(ump->mnt_stat.f_fstypename)},
		};
		for (const auto &f : fields)
			for (size_t i = strlen(f.field); i < f.size; i++)
				if (f.field[i] != 0) {
					ktest_fail_values(__FILE__, __LINE__, f.field, (long)i, f.field[i]);
					break;
				}
		KT_EXPECT_EQ(ump->mnt_stat.f_namemax, tmpfs_env_rootmount->mnt_stat.f_namemax);
		KT_EXPECT_EQ((ump->mnt_flag & MNT_LOCAL) != 0, c.local);
		KT_EXPECT_EQ(ump->mnt_flag & MNT_RDONLY, 0);
		struct union_args back = {0xEEEEEEEE, 0};
		size_t len = sizeof(back);
		ump->mnt_flag |= MNT_GETARGS;
		KT_EXPECT_EQ(VFS_MOUNT(ump, "/lo", &back, &len), 0);
		len = sizeof(back) - 1;
		KT_EXPECT_EQ(VFS_MOUNT(ump, "/lo", &back, &len), EINVAL);
		ump->mnt_flag &= ~MNT_GETARGS;
		KT_EXPECT_EQ(back.uargs_target, 0u);
		KT_EXPECT_EQ(back.uargs_flags, c.mode);
		len = sizeof(back);
		ump->mnt_flag |= MNT_UPDATE;
		KT_EXPECT_EQ(VFS_MOUNT(ump, "/lo", &back, &len), EOPNOTSUPP);
		ump->mnt_flag &= ~MNT_UPDATE;

		char got[16];
		KT_EXPECT_EQ(read_file("/lo/lf", got, sizeof(got)), c.lf);
		KT_EXPECT_EQ(read_file("/lo/uf", got, sizeof(got)), c.uf);
		KT_EXPECT_EQ(read_file("/lo/both", got, sizeof(got)), 1);
		KT_EXPECT_STREQ(got, c.both);
		// Counts: the lower layer's use added, none without one.
		static struct statvfs u;
		KT_ASSERT_EQ(VFS_STATVFS(tmpfs_env_rootmount, &t), 0);
		KT_EXPECT_EQ(VFS_STATVFS(ump, &u), 0);
		const bool lower = c.mode != UNION_MODE_REPLACE;
		KT_EXPECT_EQ(u.f_blocks, t.f_blocks + (lower ? t.f_blocks - t.f_bfree : 0));
		KT_EXPECT_EQ(u.f_files, t.f_files + (lower ? t.f_files - t.f_ffree : 0));
		KT_EXPECT_EQ(u.f_bavail, t.f_bavail);
		KT_EXPECT_STREQ(u.f_mntfromname, c.from);

		KT_EXPECT_EQ(u_create("/lo/new"), 0);
		// An open file keeps the union busy.
		const long fd = usys(sys_open, sys_open_args{ustr("/lo/uf"), O_RDONLY, 0});
		KT_EXPECT(fd >= 0);
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), -EBUSY);
		usys(sys_close, sys_close_args{(int)fd});
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
		vrele_flush();
		KT_EXPECT_EQ(lo->v_usecount & VC_MASK, lo_uses);
		KT_EXPECT_EQ(up->v_usecount & VC_MASK, up_uses);
		KT_EXPECT_EQ(u_stat(c.made_in), 0);
		KT_EXPECT_EQ(u_unlink(c.made_in), 0);
		KT_EXPECT_EQ(u_stat("/lo/new"), -ENOENT);
		KT_EXPECT_EQ(u_stat("/up/new"), -ENOENT);
	}

	// Refused: no mode, a target that is no directory, short arguments.
	KT_EXPECT_EQ(u_mount_union("/lo", "/up", 0), -EINVAL);
	KT_EXPECT_EQ(u_mount_union("/lo", "/up/uf", UNION_MODE_ABOVE), -EINVAL);
	struct union_args a = {(uint32_t)ustr("/up"), UNION_MODE_ABOVE};
	memcpy(ukva(UARGS), &a, sizeof(a));
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("union"), ustr("/lo"), 0,
	    (uint32_t)UARGS, sizeof(a) - 1}), -EINVAL);
	vrele_flush();
	KT_EXPECT_EQ(lo->v_usecount & VC_MASK, lo_uses);
	KT_EXPECT_EQ(up->v_usecount & VC_MASK, up_uses);

	// Targets whose names fill the from-name's 89 characters, and one more.
	static const int lens[] = {80, 81, 82};
	for (const int n : lens) {
		char path[128] = "/up/";
		for (int i = 4; i < n; i++)
			path[i] = (char)('a' + i % 26);
		path[n] = 0;
		KT_ASSERT_EQ(u_mkdir(path), 0);
		KT_ASSERT_EQ(u_mount_union("/lo", path, UNION_MODE_ABOVE), 0);
		struct vnode *uvp = lookup("/lo");
		KT_ASSERT(uvp != nullptr);
		const struct statvfs *s = &uvp->v_mount->mnt_stat;
		vrele(uvp);
		char want[128];
		snprintf(want, sizeof(want), "<above>:%s", path);
		want[89] = 0;
		KT_EXPECT_STREQ(s->f_mntfromname, want);
		for (size_t i = strlen(s->f_mntfromname); i < sizeof(s->f_mntfromname); i++)
			if (s->f_mntfromname[i] != 0) {
				ktest_fail_values(__FILE__, __LINE__, "from-name tail", (long)i,
				    s->f_mntfromname[i]);
				break;
			}
		KT_EXPECT_STREQ(s->f_mntonname, "/lo");
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
		KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr(path)}), 0);
	}

	// A target on a read-only mount: the union is read-only too.
	KT_ASSERT_EQ(u_mkdir("/ro"), 0);
	KT_ASSERT_EQ(u_mount_null("null", "/ro", "/up", MNT_RDONLY), 0);
	KT_ASSERT_EQ(u_mount_union("/lo", "/ro", UNION_MODE_ABOVE), 0);
	struct vnode *uvp = lookup("/lo");
	KT_ASSERT(uvp != nullptr);
	KT_EXPECT(uvp->v_mount->mnt_flag & MNT_RDONLY);
	vrele(uvp);
	KT_EXPECT_EQ(u_create("/lo/new"), -EROFS);
	char got[16];
	KT_EXPECT_EQ(read_file("/lo/lf", got, sizeof(got)), 5);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/ro"), 0}), 0);
	vrele(lo);
	vrele(up);
}

// A copy-up copies every byte of a file longer than one copy buffer and
// keeps the lower mode; a file open for reading below reads on above;
// renames: a lower-only file cannot move (EXDEV), a copied-up one leaves
// a whiteout where it was, a name only below is replaced by the upper
// rename, a lower-only directory is a target once shadowed; the layers
// apart hold what each should.
KTEST(layerfs, copy_ups_keep_every_byte_and_the_mode_and_renames_follow_the_layers)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir"), 0);
	// Past the user buffer: a range of its own.
	constexpr vaddr_t BIGU = 0x200000;
	char *ubig = (char *)tmpfs_env_user_range(BIGU, 128 * 1024);
	KT_ASSERT(ubig != nullptr);
	static char big[70000];
	for (size_t i = 0; i < sizeof(big); i++)
		big[i] = (char)('a' + (i * 7 + i / 4096) % 26);
	auto big_io = [](const char *path, int flags, size_t len) {
		const long fd = usys(sys_open, sys_open_args{ustr(path), flags, 0644});
		if (fd < 0)
			return fd;
		const long n = (flags & O_ACCMODE) == O_RDONLY ?
		    usys(sys_read, sys_read_args{(int)fd, (uint32_t)BIGU, (uint32_t)len}) :
		    usys(sys_write, sys_write_args{(int)fd, (uint32_t)BIGU, (uint32_t)len});
		usys(sys_close, sys_close_args{(int)fd});
		return n;
	};
	memcpy(ubig, big, sizeof(big));
	KT_ASSERT_EQ(big_io("/lo/big", O_WRONLY | O_CREAT, sizeof(big)), (long)sizeof(big));
	KT_ASSERT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/lo/big"), 0604}), 0);
	KT_ASSERT_EQ(write_file("/lo/lfile", O_CREAT, "lower"), 5);
	KT_ASSERT_EQ(write_file("/lo/lonly", O_CREAT, "only"), 4);
	KT_ASSERT_EQ(write_file("/lo/ltgt", O_CREAT, "target"), 6);
	KT_ASSERT_EQ(write_file("/up/ufile", O_CREAT, "upper"), 5);
	KT_ASSERT_EQ(write_file("/up/u2", O_CREAT, "second"), 6);
	KT_ASSERT_EQ(write_file("/up/utgt", O_CREAT, "old"), 3);
	struct vnode *lbig = lookup("/lo/big");
	KT_ASSERT(lbig != nullptr);
	const u_int lbig_uses = lbig->v_usecount & VC_MASK;
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);

	// Read open below, then a write copies it up: the reader goes on.
	const long rfd = usys(sys_open, sys_open_args{ustr("/lo/big"), O_RDONLY, 0});
	KT_ASSERT(rfd >= 0);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)rfd, (uint32_t)UBUF, 10}), 10);
	KT_EXPECT_EQ(write_file("/lo/big", O_APPEND, "!"), 1);
	KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)rfd, 0, 69995, 0, 0}), 69995);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)rfd, (uint32_t)UBUF, 64}), 6);
	KT_EXPECT(memcmp(ukva(UBUF), big + 69995, 5) == 0);
	KT_EXPECT_EQ(((const char *)ukva(UBUF))[5], '!');
	usys(sys_close, sys_close_args{(int)rfd});
	const struct stat *st = stat_of("/lo/big");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_size, 70001);
	KT_EXPECT_EQ(st->st_mode, (mode_t)0100604);

	static const struct {
		const char *from, *to;
		long error;
	} renames[] = {
	    {"/lo/lonly", "/lo/lmoved", -EXDEV},
	    {"/lo/ufile", "/lo/ltgt", 0},
	    {"/lo/u2", "/lo/utgt", 0},
	    {"/lo/utgt", "/lo/ldir/inner", 0},
	};
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/lo/lfile"), 0640}), 0);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/lo/lfile"), ustr("/lo/moved")}), 0);
	for (const auto &r : renames) {
		const long got = usys(sys_rename, sys_rename_args{ustr(r.from), ustr(r.to)});
		if (got != r.error)
			ktest_fail_values(__FILE__, __LINE__, r.from, r.error, got);
	}
	char got[64];
	static const struct {
		const char *path;
		long len;
		const char *data;
	} during[] = {
	    {"/lo/lfile", -ENOENT, ""}, {"/lo/moved", 5, "lower"}, {"/lo/lonly", 4, "only"},
	    {"/lo/lmoved", -ENOENT, ""}, {"/lo/ltgt", 5, "upper"}, {"/lo/ufile", -ENOENT, ""},
	    {"/lo/utgt", -ENOENT, ""}, {"/lo/ldir/inner", 6, "second"},
	};
	for (const auto &c : during) {
		const long n = read_file(c.path, got, sizeof(got));
		if (n != c.len || (n > 0 && strcmp(got, c.data) != 0))
			ktest_fail_values(__FILE__, __LINE__, c.path, c.len, n);
	}
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	vrele_flush();
	KT_EXPECT_EQ(lbig->v_usecount & VC_MASK, lbig_uses);
	KT_EXPECT_EQ(lbig->v_writecount, 0);
	vrele(lbig);

	static const struct {
		const char *path;
		long len;
		const char *data;
	} after[] = {
	    {"/lo/lfile", 5, "lower"}, {"/lo/ltgt", 6, "target"}, {"/lo/lonly", 4, "only"},
	    {"/lo/moved", -ENOENT, ""}, {"/up/moved", 5, "lower"}, {"/up/lfile", -ENOENT, ""},
	    {"/up/ltgt", 5, "upper"}, {"/up/ufile", -ENOENT, ""}, {"/up/utgt", -ENOENT, ""},
	    {"/up/ldir/inner", 6, "second"}, {"/lo/ldir/inner", -ENOENT, ""},
	};
	for (const auto &c : after) {
		const long n = read_file(c.path, got, sizeof(got));
		if (n != c.len || (n > 0 && strcmp(got, c.data) != 0))
			ktest_fail_values(__FILE__, __LINE__, c.path, c.len, n);
	}
	st = stat_of("/up/moved");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_mode, (mode_t)0100640);
	// Every byte above, the lower file as it was.
	memset(ubig, 0, 128 * 1024);
	KT_EXPECT_EQ(big_io("/up/big", O_RDONLY, 128 * 1024), 70001);
	KT_EXPECT_EQ(memcmp(ubig, big, 70000), 0);
	KT_EXPECT_EQ(ubig[70000], '!');
	st = stat_of("/up/big");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_mode, (mode_t)0100604);
	memset(ubig, 0, 128 * 1024);
	KT_EXPECT_EQ(big_io("/lo/big", O_RDONLY, 128 * 1024), 70000);
	KT_EXPECT_EQ(memcmp(ubig, big, 70000), 0);
	char names[256];
	listdir_typed("/up", names, sizeof(names));
	KT_EXPECT(strstr(names, "lfile/14 ") != nullptr);
}

// A directory through a union is empty once every lower name in it is
// whited out: then it goes (and is whited out itself), while one lower
// name left, lower or upper, keeps it; the lower tree stays whole.
KTEST(layerfs, rmdir_through_a_union_counts_the_lower_names_not_whited_out)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	static const char *const dirs[] = {"/lo", "/up", "/lo/two", "/lo/one", "/lo/sub",
	    "/lo/sub/inner", "/lo/first", "/lo/mixed"};
	for (const char *d : dirs)
		KT_ASSERT_EQ(u_mkdir(d), 0);
	static const char *const files[] = {"/lo/two/a", "/lo/two/b", "/lo/one/a", "/lo/one/b",
	    "/lo/first/a", "/lo/mixed/a"};
	for (const char *f : files)
		KT_ASSERT_EQ(u_create(f), 0);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	static const struct {
		const char *path;
		long want;
	} steps[] = {
	    {"/lo/two/a", 0}, {"/lo/two/b", 0}, {"/lo/one/a", 0}, {"/lo/first/a", 0},
	};
	for (const auto &s : steps)
		if (u_unlink(s.path) != s.want)
			ktest_fail(__FILE__, __LINE__, s.path);
	KT_EXPECT_EQ(u_create("/lo/mixed/up"), 0);
	KT_EXPECT_EQ(u_unlink("/lo/mixed/a"), 0);
	// Made above only: nothing below to check.
	KT_EXPECT_EQ(u_mkdir("/lo/new"), 0);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/lo/new")}), 0);
	KT_EXPECT_EQ(u_stat("/lo/new"), -ENOENT);
	static const struct {
		const char *path;
		long want;
	} rmdirs[] = {
	    {"/lo/two", 0}, {"/lo/one", -ENOTEMPTY}, {"/lo/sub", -ENOTEMPTY}, {"/lo/first", 0},
	    {"/lo/mixed", -ENOTEMPTY},
	};
	for (const auto &r : rmdirs) {
		const long got = usys(sys_rmdir, sys_rmdir_args{ustr(r.path)});
		if (got != r.want)
			ktest_fail_values(__FILE__, __LINE__, r.path, r.want, got);
	}
	KT_EXPECT_EQ(u_stat("/lo/two"), -ENOENT);
	KT_EXPECT_EQ(u_stat("/lo/first"), -ENOENT);
	KT_EXPECT_EQ(u_stat("/lo/one/b"), 0);
	KT_EXPECT_EQ(u_stat("/lo/sub/inner"), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	for (const char *f : files)
		if (u_stat(f) != 0)
			ktest_fail(__FILE__, __LINE__, f);
	char names[256];
	listdir_typed("/up", names, sizeof(names));
	KT_EXPECT(strstr(names, "two/14 ") != nullptr);
	KT_EXPECT(strstr(names, "first/14 ") != nullptr);
	KT_EXPECT(strstr(names, "one/4 ") != nullptr);
	KT_EXPECT_EQ(u_stat("/up/mixed/up"), 0);
}

// A null layer's statistics are the lower mount's, field by field, under
// its own names and type; a file handle through the layer is the lower
// file's, and turns back into the layer's vnode of that file; an unmount
// while its root is in use is EBUSY and takes nothing.
KTEST(layerfs, a_null_layer_reports_the_lower_statistics_and_handles_under_its_names)
{
	boot_with_null();
	KT_ASSERT_EQ(u_create("/t/f"), 0);
	struct vnode *uroot = lookup("/n");
	struct vnode *lroot = lookup("/t");
	KT_ASSERT(uroot != nullptr && lroot != nullptr);
	struct mount *mp = uroot->v_mount, *lmp = lroot->v_mount;
	KT_ASSERT(mp != lmp);
	static struct statvfs us, ls;
	memset(&us, 0xa5, sizeof(us));
	KT_ASSERT_EQ(VFS_STATVFS(mp, &us), 0);
	KT_ASSERT_EQ(VFS_STATVFS(lmp, &ls), 0);
	KT_EXPECT_EQ(us.f_flag, ls.f_flag);
	KT_EXPECT_EQ(us.f_bsize, ls.f_bsize);
	KT_EXPECT_EQ(us.f_frsize, ls.f_frsize);
	KT_EXPECT_EQ(us.f_iosize, ls.f_iosize);
	KT_EXPECT_EQ(us.f_blocks, ls.f_blocks);
	KT_EXPECT_EQ(us.f_bfree, ls.f_bfree);
	KT_EXPECT_EQ(us.f_bavail, ls.f_bavail);
	KT_EXPECT_EQ(us.f_bresvd, ls.f_bresvd);
	KT_EXPECT_EQ(us.f_files, ls.f_files);
	KT_EXPECT_EQ(us.f_ffree, ls.f_ffree);
	KT_EXPECT_EQ(us.f_favail, ls.f_favail);
	KT_EXPECT_EQ(us.f_fresvd, ls.f_fresvd);
	KT_EXPECT_EQ(us.f_namemax, ls.f_namemax);
	KT_EXPECT_STREQ(us.f_mntonname, "/n");
	KT_EXPECT_STREQ(us.f_mntfromname, "/t");
	KT_EXPECT_STREQ(us.f_fstypename, "null");

	struct vnode *uf = lookup("/n/f"), *lf = lookup("/t/f");
	KT_ASSERT(uf != nullptr && lf != nullptr);
	KT_EXPECT((int)uf->v_tag == (int)VT_NULL);
	static uint8_t ufh[64], lfh[64];
	size_t usz = sizeof(ufh), lsz = sizeof(lfh);
	KT_ASSERT_EQ(mp->mnt_op->vfs_vptofh(uf, ufh, &usz), 0);
	KT_ASSERT_EQ(lmp->mnt_op->vfs_vptofh(lf, lfh, &lsz), 0);
	KT_EXPECT_EQ(usz, lsz);
	KT_EXPECT_EQ(memcmp(ufh, lfh, lsz), 0);
	struct vnode *back = nullptr;
	KT_ASSERT_EQ(mp->mnt_op->vfs_fhtovp(mp, ufh, &back), 0);
	KT_EXPECT(back == uf);
	if (back != nullptr)
		vput(back);
	vrele(lf);
	vrele(uf);

	// Its root in use: busy, and still mounted.
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/n"), 0}), -EBUSY);
	KT_EXPECT_EQ(u_stat("/n/f"), 0);
	vrele(uroot);
	vrele(lroot);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/n"), 0}), 0);
	KT_EXPECT_EQ(u_stat("/n/f"), -ENOENT);
}

// A directory only below gets its shadow above once looked up through
// the union, with the mode the mounter's umask gave at the mount (a later
// umask changes nothing); the lower one keeps its own.
KTEST(layerfs, shadow_directories_take_the_mounters_umask_at_the_mount)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir/inner"), 0);
	const long old = usys(sys_umask, sys_umask_args{002});
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	usys(sys_umask, sys_umask_args{0});
	KT_EXPECT_EQ(u_stat("/up/ldir"), -ENOENT);
	KT_EXPECT_EQ(u_create("/lo/ldir/inner/f"), 0);
	static const struct {
		const char *path;
		mode_t mode;
	} dirs[] = {{"/up/ldir", 0775}, {"/up/ldir/inner", 0775}};
	for (const auto &d : dirs) {
		const struct stat *st = stat_of(d.path);
		if (st == nullptr || (st->st_mode & 07777) != d.mode || (st->st_mode & S_IFMT) != S_IFDIR)
			ktest_fail_values(__FILE__, __LINE__, d.path, (long)d.mode,
			    st != nullptr ? (long)(st->st_mode & 07777) : -1);
	}
	const struct stat *st = stat_of("/lo/ldir");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_mode & 07777, 0775u);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	st = stat_of("/lo/ldir");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_mode & 07777, 0755u);
	KT_EXPECT_EQ(u_stat("/lo/ldir/inner/f"), -ENOENT);
	KT_EXPECT_EQ(u_stat("/up/ldir/inner/f"), 0);
	usys(sys_umask, sys_umask_args{(mode_t)old});
}

// A name removed through a union (a lower one by a whiteout, an upper
// one for good) and made again reads what was written the second time,
// not the node that was removed; repeated, each round the same.
KTEST(layerfs, a_name_removed_and_made_again_through_a_union_is_the_new_file)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(write_file("/lo/lname", O_CREAT, "lower old"), 9);
	KT_ASSERT_EQ(write_file("/up/uname", O_CREAT, "upper old"), 9);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	static const char *const names[] = {"/lo/lname", "/lo/uname"};
	for (int round = 0; round < 3; round++)
		for (const char *name : names) {
			char got[32];
			KT_EXPECT_EQ(read_file(name, got, sizeof(got)), 9);
			const struct stat *st = stat_of(name);
			KT_ASSERT(st != nullptr);
			const ino_t before = st->st_ino;
			KT_EXPECT_EQ(u_unlink(name), 0);
			KT_EXPECT_EQ(u_stat(name), -ENOENT);
			KT_EXPECT_EQ(read_file(name, got, sizeof(got)), -ENOENT);
			KT_EXPECT_EQ(write_file(name, O_CREAT | O_EXCL, "new one"), 7);
			memset(got, 0, sizeof(got));
			KT_EXPECT_EQ(read_file(name, got, sizeof(got)), 7);
			KT_EXPECT_STREQ(got, "new one");
			st = stat_of(name);
			KT_ASSERT(st != nullptr);
			KT_EXPECT_EQ(st->st_size, 7);
			if (round == 0 && name[4] == 'l')
				KT_EXPECT(st->st_ino != before);
			// Back to nine bytes for the next round.
			KT_EXPECT_EQ(write_file(name, O_TRUNC, "nine byte"), 9);
		}
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	char got[32];
	KT_EXPECT_EQ(read_file("/lo/lname", got, sizeof(got)), 9);
	KT_EXPECT_STREQ(got, "lower old");
	KT_EXPECT_EQ(read_file("/up/lname", got, sizeof(got)), 9);
	KT_EXPECT_STREQ(got, "nine byte");
	KT_EXPECT_EQ(read_file("/up/uname", got, sizeof(got)), 9);
	KT_EXPECT_STREQ(got, "nine byte");
}

// Union nodes in use outlive a rebuild of the node table down to a few
// chains and back: every name looked up again is the node held, and
// reads through it.
KTEST(layerfs, union_nodes_in_use_outlive_a_table_rebuild)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	constexpr int N = 60;
	for (int i = 0; i < N; i++) {
		char path[32], data[8];
		snprintf(path, sizeof(path), i % 2 ? "/lo/f%d" : "/up/f%d", i);
		snprintf(data, sizeof(data), "%d\n", i);
		KT_ASSERT_EQ(write_file(path, O_CREAT, data), (long)strlen(data));
	}
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	static struct vnode *held[N];
	for (int i = 0; i < N; i++) {
		char path[32];
		snprintf(path, sizeof(path), "/lo/f%d", i);
		held[i] = lookup(path);
		KT_EXPECT(held[i] != nullptr);
	}
	const int nvnodes = desiredvnodes;
	desiredvnodes = 4;
	union_vfsops.vfs_reinit();
	desiredvnodes = nvnodes;
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 1)
			union_vfsops.vfs_reinit();
		for (int i = 0; i < N; i++) {
			char path[32], want[8], got[8] = {};
			snprintf(path, sizeof(path), "/lo/f%d", i);
			struct vnode *vp = lookup(path);
			if (vp != held[i])
				ktest_fail_values(__FILE__, __LINE__, "a different node, pass", pass, i);
			if (vp != nullptr)
				vrele(vp);
			snprintf(want, sizeof(want), "%d\n", i);
			KT_EXPECT_EQ(read_file(path, got, sizeof(got)), (long)strlen(want));
			if (strcmp(got, want) != 0)
				ktest_fail_strings(__FILE__, __LINE__, path, got, want);
		}
	}
	for (int i = 0; i < N; i++)
		if (held[i] != nullptr)
			vrele(held[i]);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
}

// A union node's last release keeps it cached while it is in the node
// table: the next lookup finds the same vnode.
KTEST(layerfs, a_released_union_node_stays_cached_for_the_next_lookup)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir"), 0);
	KT_ASSERT_EQ(write_file("/lo/lfile", O_CREAT, "lower"), 5);
	KT_ASSERT_EQ(write_file("/up/ufile", O_CREAT, "upper"), 5);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	static const char *const paths[] = {"/lo/lfile", "/lo/ufile", "/lo/ldir"};
	for (const char *path : paths) {
		struct vnode *vp = lookup(path);
		KT_ASSERT(vp != nullptr);
		mutex_enter(vp->v_interlock);
		vholdl(vp);
		mutex_exit(vp->v_interlock);
		vrele(vp);
		// Union nodes' last releases may be left to the release thread.
		vrele_flush();
		if (vp->v_data == nullptr)
			ktest_fail(__FILE__, __LINE__, path);
		struct vnode *again = lookup(path);
		if (again != vp)
			ktest_fail(__FILE__, __LINE__, path);
		if (again != nullptr)
			vrele(again);
		mutex_enter(vp->v_interlock);
		holdrelel(vp);
		mutex_exit(vp->v_interlock);
	}
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
}

// The module: loaded once (a second load is refused and changes
// nothing), not unloaded while a union is mounted, unloaded and loaded
// again; an unknown command refused.
KTEST(layerfs, the_union_module_loads_once_and_unloads_only_when_unused)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_EXPECT_NE(union_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(union_modcmd(7, nullptr), ENOTTY);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	KT_EXPECT_EQ(union_modcmd(1, nullptr), EBUSY);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
	KT_EXPECT_EQ(union_modcmd(1, nullptr), 0);
	KT_EXPECT_NE(union_modcmd(1, nullptr), 0);
	KT_EXPECT_NE(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
}

// On a read-only union a directory only below lists the lower names,
// each once.
KTEST(layerfs, a_lower_only_directory_of_a_read_only_union_lists_the_lower_names)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(union_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/lo"), 0);
	KT_ASSERT_EQ(u_mkdir("/up"), 0);
	KT_ASSERT_EQ(u_mkdir("/lo/ldir"), 0);
	static const char *const files[] = {"/lo/ldir/a", "/lo/ldir/bb", "/lo/ldir/ccc"};
	for (const char *f : files)
		KT_ASSERT_EQ(u_create(f), 0);
	KT_ASSERT_EQ(u_mount_union("/lo", "/up", UNION_MODE_ABOVE, MNT_RDONLY), 0);
	char names[256];
	listdir("/lo/ldir", names, sizeof(names));
	// The lower layer's order, whatever it is: each name once.
	for (const char *f : files) {
		char one[16];
		snprintf(one, sizeof(one), "%s ", f + 9);
		const char *at = strstr(names, one);
		if (at == nullptr || (at != names && at[-1] != ' ') || strstr(at + 1, one) != nullptr)
			ktest_fail_strings(__FILE__, __LINE__, "listing", names, one);
	}
	KT_EXPECT_EQ(strlen(names), strlen("a bb ccc "));
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/lo"), 0}), 0);
}
