// HFS+ through the mount call: a block-device node on a tmpfs root names a
// volume the host writer made, and the mounted tree is read through the
// file calls and compared with the writer's own listing (sizes, modes,
// owners, link counts, the FNV-1a of each file's data); the mount's
// refusals and the read-only answers of the file calls.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "fs/hfs/hfs.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/fs/ntfs/ntfs_img.h"
#include "tests/support/tsup_fs.h"

namespace {

constexpr uint64_t DISK = 16 * 1024 * 1024;
constexpr uint64_t VOLUME = 8 * 1024 * 1024;	// the writer's 2048 blocks of 4096
uint8_t disk[DISK];
uint64_t disklen = VOLUME;
bool booted;
struct tsup_memdisk hmd = {disk, &disklen, false, nullptr, nullptr, nullptr, nullptr, nullptr};

long
u_mknod(const char *p, uint32_t mode, dev_t dev)
{
	return usys(sys___mknod50, sys___mknod50_args{ustr(p), mode, (int64_t)dev});
}

void
boot(void)
{
	if (booted)
		return;
	(void)tmpfs_env_boot(0);
	softint_init(curcpu());
	bufinit();
	bufinit2();
	fstrans_init();
	spec_init();
	const int bmaj = tsup_memdisk_attach(&hmd, "hmd");
	KT_ASSERT_EQ(vfs_attach(&hfs_vfsops), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	KT_ASSERT_EQ(u_mknod("/dev/hmd0", S_IFBLK | 0600, makedev((uint32_t)bmaj, 0)), 0);
	KT_ASSERT_EQ(u_mknod("/dev/nodisk", S_IFBLK | 0600, makedev(200, 0)), 0);
	long fd = usys(sys_open, sys_open_args{ustr("/dev/plain"), O_WRONLY | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	booted = true;
}

// The writer's volume of a kind (and fault) on the disk, its listing (JSON
// lines) after it, NUL-terminated.
const char *
mkimage(const char *kind, const char *fault = "")
{
	boot();
	memset(disk, 0, sizeof(disk));
	char script[512];
	snprintf(script, sizeof(script),
	    "python3 " HFS_HOST_DIR "/hfs_img.py %s img %s > list && cat list >> img", kind, fault);
	struct ntfs_img_req r = {script, disk, DISK - 1, 0};
	if (hw_test_hook("ntfs_mkimage", (int64_t)(uintptr_t)&r) != 0 || r.size <= VOLUME)
		return nullptr;
	disklen = VOLUME;
	return (const char *)disk + VOLUME;
}

long
mount_hfs(const char *dev, int flags, uint32_t len = 4)
{
	uint32_t *args = (uint32_t *)ukva(UBUF);
	args[0] = dev != nullptr ? ustr(dev) : 0;
	return usys(sys___mount50, sys___mount50_args{ustr("hfs"), ustr("/mnt"), flags,
	    (uint32_t)UBUF, len});
}

long
unmount_hfs(void)
{
	return usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0});
}

// A number after "key": in a JSON line, or -1.
long
json_num(const char *line, const char *end, const char *key)
{
	char k[32];
	snprintf(k, sizeof(k), "\"%s\": ", key);
	const char *p = strstr(line, k);
	if (p == nullptr || p > end)
		return -1;
	long v = 0;
	for (p += strlen(k); *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

// A string after "key": into out, false where absent or escaped.
bool
json_str(const char *line, const char *end, const char *key, char *out, size_t len)
{
	char k[32];
	snprintf(k, sizeof(k), "\"%s\": \"", key);
	const char *p = strstr(line, k);
	if (p == nullptr || p > end)
		return false;
	p += strlen(k);
	size_t n = 0;
	while (p[n] != '"' && n + 1 < len) {
		if (p[n] == '\\')
			return false;
		out[n] = p[n];
		n++;
	}
	out[n] = '\0';
	return true;
}

const struct stat *
stat_of(const char *path)
{
	return usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}) == 0 ?
	    (const struct stat *)ukva(UBUF) : nullptr;
}

// Entries of a directory through the read call.
long
count_entries(const char *path)
{
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	if (fd < 0)
		return fd;
	long count = 0;
	for (;;) {
		const long n = usys(sys___getdents30, sys___getdents30_args{(int)fd,
		    (uint32_t)UBUF, 100});
		if (n <= 0) {
			if (n < 0)
				count = n;
			break;
		}
		const char *p = (const char *)ukva(UBUF);
		for (long off = 0; off < n; off += ((const struct dirent *)(p + off))->d_reclen)
			count++;
	}
	usys(sys_close, sys_close_args{(int)fd});
	return count;
}

uint8_t data[128 * 1024];

struct mount *
hfs_mounted(void)
{
	struct mount *mp, *found = nullptr;
	mutex_enter(&mountlist_lock);
	TAILQ_FOREACH(mp, &mountlist, mnt_list)
		if (mp->mnt_op == &hfs_vfsops)
			found = mp;
	mutex_exit(&mountlist_lock);
	return found;
}

} // namespace

// Every file and folder of the writer's listing, through stat, open and
// read on the mounted volume, and the volume's counts through statvfs.
KTEST(hfs, a_writer_volume_reads_through_the_file_calls_as_its_listing)
{
	const char *list = mkimage("hplus");
	KT_ASSERT(list != nullptr);
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	const char *nl = strchr(list, '\n');
	KT_ASSERT(nl != nullptr);
	const long total = json_num(list, nl, "total"), freeb = json_num(list, nl, "free");
	const long files = json_num(list, nl, "files");
	struct mount *mp = hfs_mounted();
	KT_ASSERT(mp != nullptr);
	static struct statvfs svb;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &svb), 0);
	const struct statvfs *sv = &svb;
	KT_EXPECT_EQ((long)sv->f_blocks, total);
	KT_EXPECT_EQ((long)sv->f_bfree, freeb);
	KT_EXPECT_EQ((long)sv->f_bavail, freeb);
	KT_EXPECT_EQ((long)sv->f_files, files);
	KT_EXPECT_EQ(sv->f_bsize, 4096u);
	KT_EXPECT_EQ(sv->f_frsize, 4096u);
	KT_EXPECT_EQ((long)sv->f_ffree, (long)((1u << 31) - (uint32_t)files));
	KT_EXPECT_STREQ(sv->f_fstypename, "hfs");
	KT_EXPECT_STREQ(sv->f_mntfromname, "/dev/hmd0");
	int checked = 0;
	for (const char *line = nl + 1; *line != '\0'; line = nl + 1) {
		nl = strchr(line, '\n');
		if (nl == nullptr)
			break;
		char path[256] = "/mnt", sum[16];
		if (!json_str(line, nl, "path", path + 4, sizeof(path) - 4))
			continue;
		const bool dir = strstr(line, "\"dir\": true") != nullptr && strstr(line, "\"dir\": true") < nl;
		const struct stat *st = stat_of(path);
		if (st == nullptr) {
			ktest_fail(__FILE__, __LINE__, path);
			continue;
		}
		checked++;
		if (dir) {
			if ((st->st_mode & S_IFMT) != S_IFDIR || st->st_nlink != 2 || st->st_size != 512)
				ktest_fail_values(__FILE__, __LINE__, path, (long)st->st_mode,
				    (long)st->st_nlink);
			continue;
		}
		long mode = json_num(line, nl, "mode");
		long uid = json_num(line, nl, "uid"), gid = json_num(line, nl, "gid");
		if (mode == 0) {
			// No permissions recorded: the defaults, owned by root.
			mode = 0100755;
			uid = gid = 0;
		}
		const long links = json_num(line, nl, "link");
		const long size = json_num(line, nl, "size");
		if ((long)st->st_mode != mode || (long)st->st_uid != uid || (long)st->st_gid != gid ||
		    (long)st->st_nlink != (links > 0 ? links : 1) || st->st_size != size ||
		    st->st_blksize != 4096 || (long)st->st_blocks * 512 < size ||
		    (long)st->st_blocks * 512 % 4096 != 0)
			ktest_fail_values(__FILE__, __LINE__, path, (long)st->st_mode, (long)st->st_size);
		const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
		if (fd < 0) {
			ktest_fail_values(__FILE__, __LINE__, path, 0, fd);
			continue;
		}
		// Odd pieces, so that reads start and end inside blocks.
		long got = 0;
		for (;;) {
			const long n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 3001});
			if (n <= 0)
				break;
			if (got + n <= (long)sizeof(data))
				memcpy(data + got, ukva(UBUF), (size_t)n);
			got += n;
		}
		usys(sys_close, sys_close_args{(int)fd});
		char have[16];
		snprintf(have, sizeof(have), "%08x", tsup_fnv(data, (size_t)got));
		if (got != size || !json_str(line, nl, "sum", sum, sizeof(sum)) ||
		    strcmp(sum, have) != 0)
			ktest_fail_values(__FILE__, __LINE__, path, size, got);
	}
	KT_EXPECT(checked > 50);
	// The catalog holds no entries for a folder itself or its parent.
	KT_EXPECT_EQ(count_entries("/mnt/dir/sub"), 40);
	KT_EXPECT_EQ(count_entries("/mnt/dir"), 2);
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

// The mount's refusals: no device, not a block device, no driver, short
// arguments, an update, a dirty journal and damaged catalogs; the query
// of the arguments answers with no path.
KTEST(hfs, the_mount_call_refuses_what_it_cannot_use_and_a_dirty_journal)
{
	KT_ASSERT(mkimage("hplus") != nullptr);
	static const struct {
		const char *dev;
		int flags;
		uint32_t len;
		long error;
	} cases[] = {
	    {nullptr, MNT_RDONLY, 4, -EINVAL},
	    {"/dev/plain", MNT_RDONLY, 4, -ENOTBLK},
	    {"/dev/nodisk", MNT_RDONLY, 4, -ENXIO},
	    {"/dev/missing", MNT_RDONLY, 4, -ENOENT},
	    {"/dev/hmd0", MNT_RDONLY, 3, -EINVAL},
	};
	for (const auto &c : cases) {
		const long error = mount_hfs(c.dev, c.flags, c.len);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.dev != nullptr ? c.dev : "none", c.error,
			    error);
	}
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	uint32_t *args = (uint32_t *)ukva(UBUF);
	args[0] = 0x1234;
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("hfs"), ustr("/mnt"), MNT_GETARGS,
	    (uint32_t)UBUF, 4}), 4);
	KT_EXPECT_EQ(args[0], 0u);
	KT_EXPECT_EQ(mount_hfs("/dev/hmd0", MNT_UPDATE | MNT_RDONLY), -EOPNOTSUPP);
	KT_EXPECT_EQ(unmount_hfs(), 0);

	KT_ASSERT(mkimage("jdirty") != nullptr);
	KT_EXPECT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), -EIO);
	KT_ASSERT(mkimage("jclean") != nullptr);
	KT_EXPECT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	KT_EXPECT_EQ(unmount_hfs(), 0);
	// A volume the library cannot open is refused with its failure value.
	memset(disk + 1024, 0, 512);
	KT_EXPECT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), -1);
	// An embedded volume in a wrapper mounts at its offset.
	KT_ASSERT(mkimage("wrapper") != nullptr);
	disklen = VOLUME + 3 * 4096;
	KT_EXPECT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	KT_EXPECT(stat_of("/mnt/hello.txt") != nullptr);
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

// The file calls' read-only answers: writes, truncation, owner, mode and
// time changes refused; names that are not there; a directory is not read
// as a file; links and busy unmounts.
KTEST(hfs, a_read_only_volume_refuses_changes_and_answers_lookups)
{
	KT_ASSERT(mkimage("hplus") != nullptr);
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	static const struct {
		const char *path;
		int flags;
		long error;
	} opens[] = {
	    {"/mnt/hello.txt", O_RDONLY, 0}, {"/mnt/hello.txt", O_WRONLY, -EROFS},
	    {"/mnt/hello.txt", O_RDWR, -EROFS}, {"/mnt/dir", O_WRONLY, -EISDIR},
	    {"/mnt/missing", O_RDONLY, -ENOENT}, {"/mnt/hello.txt/x", O_RDONLY, -ENOTDIR},
	    {"/mnt/dir/sub/n40", O_RDONLY, -ENOENT}, {"/mnt/dir/sub/n39", O_RDONLY, 0},
	    {"/mnt/HELLO.TXT", O_RDONLY, 0}, {"/mnt/new", O_WRONLY | O_CREAT, -EROFS},
	};
	for (const auto &c : opens) {
		long fd = usys(sys_open, sys_open_args{ustr(c.path), c.flags, 0644});
		if (fd >= 0) {
			usys(sys_close, sys_close_args{(int)fd});
			fd = 0;
		}
		if (fd != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.path, c.error, fd);
	}
	KT_EXPECT_EQ(usys(sys_truncate, sys_truncate_args{ustr("/mnt/hello.txt"), 0, 0}), -EROFS);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/mnt/hello.txt"), 0600}), -EROFS);
	const struct stat *st = stat_of("/mnt/hello.txt");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_mode, (mode_t)0100644);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/mnt/hello.txt")}), -EROFS);
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d2"), 0755}), -EROFS);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr("/mnt/hello.txt"), 4}), 0);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr("/mnt/hello.txt"), 2}), -EROFS);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr("/mnt/dir"), 2}), -EROFS);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr("/mnt/dir"), 1}), 0);
	// A directory read whole through the read call is refused.
	long fd = usys(sys_open, sys_open_args{ustr("/mnt/dir"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 16}), -EISDIR);
	usys(sys_close, sys_close_args{(int)fd});
	// A file's reads past its end and at offsets inside it.
	fd = usys(sys_open, sys_open_args{ustr("/mnt/frag"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	static const struct {
		int64_t off;
		uint32_t len;
		long got;
	} reads[] = {{82043, 10, 0}, {82040, 10, 3}, {90000, 10, 0}, {4095, 2, 2}, {0, 1, 1}};
	for (const auto &c : reads) {
		const long n = usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, c.len, 0,
		    (uint32_t)c.off, (uint32_t)(c.off >> 32)});
		if (n != c.got)
			ktest_fail_values(__FILE__, __LINE__, "pread at, got", (long)c.off, n);
	}
	// Busy while the file is open.
	KT_EXPECT_EQ(unmount_hfs(), -EBUSY);
	usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

// A fork's blocks as bmap maps them hold the data the read call gives,
// each run stays inside its extent; the resource fork through its name;
// times from the catalog with the 1904 epoch and nothing before 1970;
// lookups of "." and "..", and names at and past 255 units.
KTEST(hfs, bmap_forks_times_and_names_at_their_bounds)
{
	KT_ASSERT(mkimage("hplus") != nullptr);
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	static const struct {
		const char *path;
		long size;
	} forks[] = {{"/mnt/frag", 82043}, {"/mnt/long", 73733}, {"/mnt/hello.txt", 11}, {"/mnt/rsrcfile", 10},
	    {"/mnt/rsrcfile/rsrc", 3000}};
	for (const auto &f : forks) {
		const long fd = usys(sys_open, sys_open_args{ustr(f.path), O_RDONLY, 0});
		if (fd < 0) {
			ktest_fail_values(__FILE__, __LINE__, f.path, 0, fd);
			continue;
		}
		long got = 0;
		// Bounded: a read that never ends fails the size check below.
		for (long n; got < (long)sizeof(data) - 4096 &&
		    (n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 4096})) > 0; got += n)
			memcpy(data + got, ukva(UBUF), (size_t)n);
		usys(sys_close, sys_close_args{(int)fd});
		const struct stat *st = stat_of(f.path);
		if (got != f.size || st == nullptr || st->st_size != f.size)
			ktest_fail_values(__FILE__, __LINE__, f.path, f.size, got);
		if (strstr(f.path, "/rsrc") != nullptr)
			continue;
		struct vnode *vp;
		KT_ASSERT_EQ(namei_simple_kernel(f.path, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
		const long blocks = (f.size + 4095) / 4096;
		daddr_t prev = -1;
		int prevrun = 0;
		static daddr_t bns[32];
		static int runs[32];
		KT_ASSERT(blocks <= 32);
		for (long b = 0; b < blocks; b++) {
			struct vnode *dvp = nullptr;
			daddr_t bn = -1;
			int run = -1;
			KT_EXPECT_EQ(VOP_BMAP(vp, b, &dvp, &bn, &run), 0);
			const long len = f.size - b * 4096 < 4096 ? f.size - b * 4096 : 4096;
			const bool ok = dvp == VTOH(vp)->hn_devvp && bn >= 0 && bn % 8 == 0 &&
			    (uint64_t)bn * 512 + 4096 <= VOLUME &&
			    memcmp(disk + bn * 512, data + b * 4096, (size_t)len) == 0 &&
			    run >= 0 && run < 16 && (prevrun == 0 || bn == prev + 8) &&
			    (prevrun == 0 || run == prevrun - 1 || prevrun == 15);
			if (!ok)
				ktest_fail_values(__FILE__, __LINE__, f.path, b, (long)bn);
			prev = bn;
			prevrun = run;
			bns[b] = bn;
			runs[b] = run;
		}
		KT_EXPECT_EQ(prevrun, 0);
		// Each run is exactly the blocks that follow on the disk (the
		// writer's extents never touch), at most 15.
		for (long b = 0; b < blocks; b++) {
			int want = 0;
			while (b + want + 1 < blocks && want < 15 &&
			    bns[b + want + 1] == bns[b] + 8 * (want + 1))
				want++;
			if (runs[b] != want)
				ktest_fail_values(__FILE__, __LINE__, f.path, want, runs[b]);
		}
		vrele(vp);
	}
	KT_EXPECT_EQ(usys(sys_open, sys_open_args{ustr("/mnt/hello.txt/rsrc"), O_RDONLY, 0}),
	    -ENOTDIR);
	// One vnode a fork: found again by a second lookup, the two forks apart.
	static const char *const again[] = {"/mnt/hello.txt", "/mnt/rsrcfile", "/mnt/rsrcfile/rsrc",
	    "/mnt/dir"};
	struct vnode *first[4];
	for (int i = 0; i < 4; i++) {
		first[i] = nullptr;
		KT_EXPECT_EQ(namei_simple_kernel(again[i], NSM_NOFOLLOW_NOEMULROOT, &first[i]), 0);
	}
	KT_EXPECT(first[1] != first[2]);
	for (int i = 0; i < 4; i++) {
		struct vnode *vp = nullptr;
		KT_EXPECT_EQ(namei_simple_kernel(again[i], NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
		if (vp != first[i])
			ktest_fail(__FILE__, __LINE__, again[i]);
		if (vp != nullptr)
			vrele(vp);
		if (first[i] != nullptr)
			vrele(first[i]);
	}

	static const struct {
		const char *path;
		time_t t;
	} times[] = {{"/mnt/hello.txt", 1600000000}, {"/mnt/old", 0}, {"/mnt/dir", 1600000000}};
	for (const auto &c : times) {
		const struct stat *st = stat_of(c.path);
		if (st == nullptr || st->st_mtimespec.tv_sec != c.t || st->st_atimespec.tv_sec != c.t ||
		    st->st_ctimespec.tv_sec != c.t || st->st_mtimespec.tv_nsec != 0)
			ktest_fail_values(__FILE__, __LINE__, c.path, (long)c.t,
			    st != nullptr ? (long)st->st_mtimespec.tv_sec : -1);
	}
	struct mount *mp = hfs_mounted();
	KT_ASSERT(mp != nullptr);
	static struct statvfs sv;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT_EQ(sv.f_bresvd, 0u);
	KT_EXPECT_EQ(sv.f_iosize, 4096u);

	static char name[300];
	static const struct {
		size_t len;
		long error;
	} names[] = {{255, -ENOENT}, {254, -ENOENT}, {256, -ENAMETOOLONG}};
	for (const auto &c : names) {
		strlcpy(name, "/mnt/dir/", sizeof(name));
		for (size_t i = 0; i < c.len; i++)
			strlcat(name, "n", sizeof(name));
		const long e = usys(sys___stat50, sys___stat50_args{ustr(name), (uint32_t)UBUF});
		if (e != c.error)
			ktest_fail_values(__FILE__, __LINE__, "name of, error", (long)c.len, e);
	}
	const struct stat *st = stat_of("/mnt/dir/sub/../inner");
	KT_EXPECT(st != nullptr && st->st_size == 11);
	st = stat_of("/mnt/dir/./sub/.");
	KT_EXPECT(st != nullptr && (st->st_mode & S_IFMT) == S_IFDIR);
	st = stat_of("/mnt/a:b");
	KT_EXPECT(st != nullptr && st->st_size == 14);
	// A ':' is the on-disk '/' wherever it stands, the first unit too.
	st = stat_of("/mnt/:lead");
	KT_EXPECT(st != nullptr && st->st_size == 12);
	KT_EXPECT(stat_of("/mnt/lead") == nullptr);
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

namespace {

const struct stat *
lstat_of(const char *path)
{
	return usys(sys___lstat50, sys___lstat50_args{ustr(path), (uint32_t)UBUF}) == 0 ?
	    (const struct stat *)ukva(UBUF) : nullptr;
}

} // namespace

// Device nodes carry their numbers (major in the top byte), a fifo and a
// link their types, a link its target; one-letter names are names, not
// "."; listings give each entry's type and number, and read in pieces of
// one entry end with the end flag only after the last. Names compare
// folded on HFS+ (case, ignorable units) and as they are on HFSX.
KTEST(hfs, special_nodes_names_and_listings_read_as_the_writer_made_them)
{
	KT_ASSERT(mkimage("nodes") != nullptr);
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	static const struct {
		const char *path;
		mode_t mode;
		dev_t rdev;
		off_t size;
		uint8_t type;
	} nodes[] = {
	    {"blk", 060640, makedev(8, 3), 0, 6}, {"chr", 020600, makedev(0x12, 0x345678), 0, 2},
	    {"fifo", 010644, 0, 0, 1}, {"sl", 0120755, 0, 9, 10}, {"x", 0100644, 0, 3, 8},
	    {"y", 0100644, 0, 3, 8}, {"dir", 040755, 0, 512, 4}, {"hello.txt", 0100644, 0, 11, 8},
	};
	ino_t inos[8];
	int k = 0;
	for (const auto &c : nodes) {
		char path[64];
		snprintf(path, sizeof(path), "/mnt/%s", c.path);
		const struct stat *st = lstat_of(path);
		if (st == nullptr) {
			ktest_fail(__FILE__, __LINE__, path);
			inos[k++] = 0;
			continue;
		}
		inos[k++] = st->st_ino;
		if (st->st_mode != c.mode || st->st_size != c.size || st->st_nlink != (c.type == 4 ? 2u : 1u))
			ktest_fail_values(__FILE__, __LINE__, path, (long)st->st_mode, (long)st->st_size);
		if ((c.type == 6 || c.type == 2) && st->st_rdev != c.rdev)
			ktest_fail_values(__FILE__, __LINE__, path, (long)c.rdev, (long)st->st_rdev);
	}
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr("/mnt/sl"), (uint32_t)UBUF, 64}), 9);
	KT_EXPECT(memcmp(ukva(UBUF), "hello.txt", 9) == 0);
	const struct stat *st = stat_of("/mnt/sl");
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_size, 11);
	KT_EXPECT_EQ(st->st_ino, inos[7]);
	char got[8] = {};
	long fd = usys(sys_open, sys_open_args{ustr("/mnt/x"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 8}), 3);
	memcpy(got, ukva(UBUF), 3);
	KT_EXPECT_STREQ(got, "xxx");
	usys(sys_close, sys_close_args{(int)fd});

	// The root listed whole, then in pieces of one entry.
	struct vnode *root = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/mnt", NSM_NOFOLLOW_NOEMULROOT, &root), 0);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	static char whole[8192], piece[32];
	off_t off = 0;
	size_t wgot = 0;
	int eof = 0;
	KT_EXPECT_EQ(tsup_readdir(root, whole, sizeof(whole), &off, &wgot, &eof), 0);
	KT_EXPECT_EQ(eof, 1);
	int seen = 0;
	for (size_t p = 0; p < wgot;) {
		const struct dirent *d = (const struct dirent *)(whole + p);
		p += d->d_reclen;
		if (d->d_namlen != strlen(d->d_name))
			ktest_fail(__FILE__, __LINE__, d->d_name);
		for (int i = 0; i < 8; i++)
			if (strcmp(d->d_name, nodes[i].path) == 0) {
				seen++;
				if (d->d_type != nodes[i].type || d->d_fileno != inos[i])
					ktest_fail_values(__FILE__, __LINE__, d->d_name, d->d_type,
					    (long)d->d_fileno);
			}
	}
	KT_EXPECT_EQ(seen, 8);
	off = 0;
	size_t at = 0;
	for (int calls = 0; calls < 200; calls++) {
		size_t n = 0;
		eof = -1;
		KT_EXPECT_EQ(tsup_readdir(root, piece, sizeof(piece), &off, &n, &eof), 0);
		if (n > 0 && (at + n > wgot || memcmp(whole + at, piece, n) != 0))
			ktest_fail_values(__FILE__, __LINE__, "piece at", (long)at, (long)n);
		at += n;
		if (eof != (at == wgot ? 1 : 0))
			ktest_fail_values(__FILE__, __LINE__, "end flag at", (long)at, eof);
		if (n == 0 || eof == 1)
			break;
	}
	KT_EXPECT_EQ(at, wgot);
	VOP_UNLOCK(root);
	vrele(root);

	static const struct {
		const char *name;
		bool hplus, hx;
	} names[] = {
	    {"Foo", true, true}, {"foo", true, false}, {"FOO", true, false},
	    {"HELLO.TXT", true, false}, {"zw\xe2\x80\x8cj", true, true},
	    {"zwj", true, false}, {"zw\xe2\x80\x8dj", true, false},
	    {"\xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c", true, true},
	    {"\xd0\xb6\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c", true, false},
	    {"\xf0\x9f\x98\x80", true, true}, {"\xf0\x9f\x98\x81", false, false},
	    {"Fo", false, false}, {"Fooo", false, false}, {"x", true, false}, {"X", true, false},
	};
	for (int hx = 0; hx < 2; hx++) {
		if (hx) {
			KT_EXPECT_EQ(unmount_hfs(), 0);
			KT_ASSERT(mkimage("hx") != nullptr);
			KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
		}
		for (const auto &c : names) {
			char path[64];
			snprintf(path, sizeof(path), "/mnt/%s", c.name);
			const bool want = hx ? c.hx : c.hplus;
			if ((stat_of(path) != nullptr) != want)
				ktest_fail_strings(__FILE__, __LINE__, hx ? "hx" : "hplus", c.name,
				    want ? "found" : "absent");
		}
	}
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

namespace {

int
fail_reads(struct buf *bp)
{
	return (bp->b_flags & B_READ) ? EIO : 0;
}

} // namespace

// A disk whose reads fail: the mount is refused and nothing stays
// mounted; once mounted, a read of data not yet in memory fails with the
// error, and succeeds again when the disk does.
KTEST(hfs, read_errors_fail_the_mount_and_the_reads_that_need_the_disk)
{
	KT_ASSERT(mkimage("hplus") != nullptr);
	hmd.check = fail_reads;
	KT_EXPECT_NE(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	KT_EXPECT(hfs_mounted() == nullptr);
	hmd.check = nullptr;
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	const long fd = usys(sys_open, sys_open_args{ustr("/mnt/frag"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	hmd.check = fail_reads;
	KT_EXPECT_EQ(usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, 100, 0, 40000, 0}),
	    -EIO);
	hmd.check = nullptr;
	KT_EXPECT_EQ(usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, 100, 0, 40000, 0}),
	    100);
	usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

// A hard link whose target is missing from the private folder names
// nothing that can be read: its lookup fails, the volume's other links
// and files read on.
KTEST(hfs, a_hard_link_without_its_target_fails_its_lookup_alone)
{
	KT_ASSERT(mkimage("dangling") != nullptr);
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	KT_EXPECT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/mnt/broken"), (uint32_t)UBUF}),
	    -EINVAL);
	KT_EXPECT_EQ(usys(sys_open, sys_open_args{ustr("/mnt/broken"), O_RDONLY, 0}), -EINVAL);
	const struct stat *st = stat_of("/mnt/link1");
	KT_EXPECT(st != nullptr && st->st_size == 15 && st->st_nlink == 2);
	st = stat_of("/mnt/hello.txt");
	KT_EXPECT(st != nullptr && st->st_size == 11);
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

// A node's last release keeps it cached: the next lookup finds the same
// vnode, still this volume's; the unmount then reclaims it.
KTEST(hfs, a_released_node_stays_cached_for_the_next_lookup)
{
	KT_ASSERT(mkimage("hplus") != nullptr);
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	static const char *const paths[] = {"/mnt/hello.txt", "/mnt/dir", "/mnt/rsrcfile/rsrc"};
	for (const char *path : paths) {
		struct vnode *vp = nullptr;
		KT_ASSERT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
		mutex_enter(vp->v_interlock);
		vholdl(vp);
		mutex_exit(vp->v_interlock);
		vrele(vp);
		if (vp->v_data == nullptr)
			ktest_fail(__FILE__, __LINE__, path);
		struct vnode *again = nullptr;
		KT_EXPECT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &again), 0);
		if (again != vp)
			ktest_fail(__FILE__, __LINE__, path);
		if (again != nullptr)
			vrele(again);
		mutex_enter(vp->v_interlock);
		holdrelel(vp);
		mutex_exit(vp->v_interlock);
	}
	KT_EXPECT_EQ(unmount_hfs(), 0);
}

// Nodes by number: a file's and the root's are the nodes their names
// lead to; a number no file or folder record carries names nothing. The
// volume hands out no file handles.
KTEST(hfs, nodes_by_number_are_the_nodes_their_names_lead_to)
{
	KT_ASSERT(mkimage("hplus") != nullptr);
	KT_ASSERT_EQ(mount_hfs("/dev/hmd0", MNT_RDONLY), 0);
	struct mount *mp = hfs_mounted();
	KT_ASSERT(mp != nullptr);
	static const char *const paths[] = {"/mnt", "/mnt/hello.txt", "/mnt/dir/sub/n07"};
	for (const char *path : paths) {
		struct vnode *byname = nullptr;
		KT_ASSERT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &byname), 0);
		const ino_t ino = (ino_t)VTOH(byname)->hn_rec.file.cnid;
		struct vnode *bynum = nullptr;
		KT_EXPECT_EQ(mp->mnt_op->vfs_vget(mp, ino, &bynum), 0);
		if (bynum != byname)
			ktest_fail_values(__FILE__, __LINE__, path, (long)ino, 0);
		if (bynum != nullptr)
			vput(bynum);
		vrele(byname);
	}
	static const ino_t none[] = {1, 99999, 0};
	for (const ino_t ino : none) {
		struct vnode *vp = nullptr;
		const int error = mp->mnt_op->vfs_vget(mp, ino, &vp);
		if (error != EBADF)
			ktest_fail_values(__FILE__, __LINE__, "number, error", (long)ino, error);
		if (error == 0 && vp != nullptr)
			vput(vp);
	}
	struct vnode *vp = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/mnt/hello.txt", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	uint8_t fh[64];
	size_t len = sizeof(fh);
	KT_EXPECT_EQ(mp->mnt_op->vfs_vptofh(vp, fh, &len), EOPNOTSUPP);
	struct vnode *fvp = nullptr;
	KT_EXPECT_EQ(mp->mnt_op->vfs_fhtovp(mp, fh, &fvp), EOPNOTSUPP);
	vrele(vp);
	KT_EXPECT_EQ(unmount_hfs(), 0);
}
