// FFS with a journal: where the log goes, a journaled workload that leaves
// a consistent image, and a crash after a commit whose home writes were
// lost, replayed by the next mount. Checked by our checker and The Sleuth
// Kit.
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
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/wapbl.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "kern/subr_prf.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "sys/stat.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_wapbl.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

namespace {

char report[8192];
char *out;
constexpr size_t OUTLEN = 1 << 20;
constexpr uint64_t LOGBYTES = 1048576;	// the default log of a small file system

int
put(const char *path, const char *text)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_RDWR | O_TRUNC, 0644, &fd);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	fd_putfile((unsigned)fd);
	size_t resid;
	error = vn_rdwr(UIO_WRITE, vp, (void *)text, (int)strlen(text), 0, UIO_SYSSPACE, 0,
	    curlwp->l_cred, &resid, curlwp);
	(void)uclose(fd);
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

// The image alone (the log after it is not the checker's business).
long fslen;

long
tsk(const char *tool, const char *args)
{
	return ffs_host_tsk(ffs_env_disk, (size_t)fslen, tool, args, out, OUTLEN);
}

int
check(void)
{
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	return r;
}

struct disk ffd_disk;

// An image of kind with room for its log after it: the device reports
// the partition as a wedge of a disk it knows.
void
boot_with_room(const char *kind, uint64_t room)
{
	ffs_env_boot();
	disk_init(&ffd_disk, "ffd0", nullptr);
	disk_attach(&ffd_disk);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	fslen = ffs_host_mkimage(kind, 3, true, ffs_env_disk, FFS_ENV_DISK);
	KASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen + room;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
}

struct ffs_superblock *
sb_of(struct mount *mp)
{
	return ffs_ump_fs(VFSTOUFS(mp));
}

int64_t lost_from;			// device blocks from here on survive a crash

bool
keep_log_writes(int64_t blkno, int)
{
	return blkno >= lost_from;
}

} // namespace

KTEST(ffs_wapbl, the_default_log_size_and_the_group_search_order)
{
	KT_EXPECT_EQ(ffs_wapbl_default_len(100ull << 30), FFS_WAPBL_MAXLOG);
	KT_EXPECT_EQ(ffs_wapbl_default_len(512ull << 20), FFS_WAPBL_MINLOG);
	KT_EXPECT_EQ(ffs_wapbl_default_len(8ull << 30), 8ull << 20);
	static const int order[] = {2, 1, 3, 0, 4, -1};
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(ffs_wapbl_cg_visit(5, i), order[i]);
	// (P - E) x 512 = L places the log at the end; one block less does not.
	daddr_t start;
	size_t count;
	const uint64_t frags = 1000, e = frags << (11 - 9);
	const uint64_t l = LOGBYTES / 512;
	KT_EXPECT_EQ(ffs_wapbl_place_end(frags, 11, e + l, &start, &count), 0);
	KT_EXPECT_EQ(start, (daddr_t)e);
	KT_EXPECT_EQ(count, (size_t)l);
	KT_EXPECT_EQ(ffs_wapbl_place_end(frags, 11, e + l - 1, &start, &count), ENOSPC);
}

KTEST(ffs_wapbl, a_journaled_workload_leaves_a_consistent_image_and_a_clean_log)
{
	boot_with_room("ufs2", LOGBYTES);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	struct ffs_superblock *fs = sb_of(mp);
	KT_ASSERT(mp->mnt_wapbl != nullptr);
	KT_EXPECT_EQ(fs->fs_jversion, 1);
	KT_EXPECT_EQ(fs->fs_jlocation, FFS_WAPBL_LOC_PARTITION);
	KT_EXPECT_EQ(fs->fs_jlocs[0], fslen / 512);
	KT_EXPECT_EQ(fs->fs_jlocs[1], (int64_t)(LOGBYTES / 512));
	KT_EXPECT_EQ(fs->fs_jlocs[2], 512);
	KT_EXPECT(fs->fs_flags & FS_DOWAPBL);

	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(do_sys_mkdir("j", 0755, UIO_SYSSPACE), 0);
	char name[32];
	for (int i = 0; i < 40; i++) {
		snprintf(name, sizeof(name), "j/f%d", i);
		KT_EXPECT_EQ(put(name, "journaled\n"), 0);
	}
	KT_EXPECT_EQ(do_sys_rename("j/f0", "j/renamed", UIO_SYSSPACE, 0), 0);
	for (int i = 1; i < 10; i++) {
		snprintf(name, sizeof(name), "j/f%d", i);
		KT_EXPECT_EQ(do_sys_unlink(name, UIO_SYSSPACE), 0);
	}
	// A file past its direct blocks and a directory: their indirect and
	// directory blocks are freed only with the commit.
	static char big[300000];
	memset(big, 'b', sizeof(big) - 1);
	KT_EXPECT_EQ(put("j/big", big), 0);
	KT_EXPECT_EQ(do_sys_mkdir("gone", 0755, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(wapbl_flush(mp->mnt_wapbl, 1), 0);
	KT_EXPECT_EQ(do_sys_unlink("j/big", UIO_SYSSPACE), 0);
	struct sys_rmdir_args ra = {ustr("gone")};
	register_t rv[2];
	KT_EXPECT_EQ(sys_rmdir(curlwp, &ra, rv), 0);
	struct wapbl_state ws;
	wapbl_getstate(mp->mnt_wapbl, &ws);
	KT_EXPECT(ws.ws_dealloccnt >= 2);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);

	// The log's header slots are on the disk after the file system, and
	// the last commit left an empty log.
	const struct wapbl_wc_header *wc = (const struct wapbl_wc_header *)(ffs_env_disk + fslen);
	KT_EXPECT_EQ(wc[0].wc_type, WAPBL_WC_HEADER);
	const struct wapbl_wc_header *wc1 =
	    (const struct wapbl_wc_header *)(ffs_env_disk + fslen + 512);
	KT_EXPECT_EQ(wc1->wc_type, WAPBL_WC_HEADER);
	const struct wapbl_wc_header *last = wc1->wc_generation > wc->wc_generation ? wc1 : wc;
	KT_EXPECT_EQ(last->wc_head, 0);
	KT_EXPECT_EQ(last->wc_tail, 0);
	KT_EXPECT_EQ(check(), 0);
	KT_ASSERT(tsk("fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tj/renamed\n") != nullptr);
	KT_EXPECT(strstr(out, "\tj/f39\n") != nullptr);
	KT_EXPECT(strstr(out, "\tj/f5\n") == nullptr);
	KT_ASSERT(tsk("fsstat", "") > 0);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, a_commit_whose_home_writes_were_lost_is_replayed_by_the_next_mount)
{
	boot_with_room("ufs1", LOGBYTES);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(do_sys_mkdir("before", 0755, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(put("before/kept", "committed\n"), 0);
	KT_EXPECT_EQ(do_sys_rename("hello.txt", "before/hello2", UIO_SYSSPACE, 0), 0);
	// From here only the log reaches the disk: the commit is written, its
	// blocks' home writes are lost.
	lost_from = fslen / 512;
	ffs_env_write_filter = keep_log_writes;
	KT_EXPECT_EQ(wapbl_flush(mp->mnt_wapbl, 0), 0);
	uint8_t *crash = (uint8_t *)kmem_alloc((size_t)ffs_env_disklen, KM_SLEEP);
	memcpy(crash, ffs_env_disk, (size_t)ffs_env_disklen);
	ffs_env_write_filter = nullptr;
	leave_root(old);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);

	// The disk as the crash left it: the home blocks know nothing yet.
	memcpy(ffs_env_disk, crash, (size_t)ffs_env_disklen);
	kmem_free(crash, (size_t)ffs_env_disklen);
	KT_ASSERT(tsk("fls", "-r -p") >= 0);
	KT_EXPECT(strstr(out, "before/kept") == nullptr);

	// Read-only, the log is read but nothing is written.
	const int writes = ffs_env_writes;
	KT_ASSERT_EQ(ffs_env_mount(false, &mp, 0), 0);
	KT_EXPECT(mp->mnt_wapbl_replay != nullptr);
	// It shows the committed tree, read through the log.
	static char listing[65536];
	KT_EXPECT_EQ(ffs_env_fls(mp, listing, sizeof(listing)), 0);
	KT_EXPECT(strstr(listing, "\tbefore/kept\n") != nullptr);
	KT_EXPECT(strstr(listing, "\thello.txt\n") == nullptr);
	KT_EXPECT_EQ(ffs_env_writes, writes);

	// Made read-write, it writes the log home and drops the journal flag.
	mp->mnt_flag |= MNT_UPDATE;
	mp->mnt_iflag |= IMNT_WANTRDWR;
	struct ffs_mountargs args = {0};
	size_t len = sizeof(args);
	KT_EXPECT_EQ(ffs_mount(mp, "/mnt", &args, &len), 0);
	mp->mnt_flag &= ~(MNT_UPDATE | MNT_RDONLY);
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	KT_EXPECT(mp->mnt_wapbl_replay == nullptr);
	KT_EXPECT(!(sb_of(mp)->fs_flags & FS_DOWAPBL));
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	KT_EXPECT_EQ(check(), 0);
	KT_ASSERT(tsk("fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tbefore/kept\n") != nullptr);
	KT_EXPECT(strstr(out, "\tbefore/hello2\n") != nullptr);
	KT_EXPECT(strstr(out, "\thello.txt\n") == nullptr);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, without_room_after_it_the_log_is_a_contiguous_file_inside)
{
	// One device block short of the default log at the end.
	boot_with_room("ufs2", LOGBYTES - 512);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	struct ffs_superblock *fs = sb_of(mp);
	KT_ASSERT(mp->mnt_wapbl != nullptr);
	KT_EXPECT_EQ(fs->fs_jlocation, FFS_WAPBL_LOC_FILE);
	const int64_t logino = fs->fs_jlocs[3];
	KT_EXPECT(logino > 2);
	// Inside the file system, and a quarter of the default at least.
	KT_EXPECT(fs->fs_jlocs[0] * 512 < fslen);
	KT_EXPECT(fs->fs_jlocs[1] * 512 >= (int64_t)(LOGBYTES / 4));
	struct vnode *old = enter_root(mp);
	KT_EXPECT_EQ(do_sys_mkdir("in", 0755, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(put("in/x", "inside\n"), 0);
	leave_root(old);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	const struct wapbl_wc_header *wc =
	    (const struct wapbl_wc_header *)(ffs_env_disk + fs->fs_jlocs[0] * 512);
	KT_EXPECT_EQ(wc->wc_type, WAPBL_WC_HEADER);
	KT_EXPECT_EQ(check(), 0);
	// The log file holds the log's blocks.
	char ino[24];
	snprintf(ino, sizeof(ino), "%lld", (long long)logino);
	KT_EXPECT(tsk("icat", ino) >= 512);
	KT_EXPECT_EQ(((const struct wapbl_wc_header *)out)->wc_type, WAPBL_WC_HEADER);
	kmem_free(out, OUTLEN);
}

namespace {

// Writes counted from the mount on; from the K-th on none reaches the disk.
int writes_seen, crash_at;

bool
crash_filter(int64_t, int)
{
	return writes_seen++ < crash_at;
}

constexpr int STEPS = 12;
// What the tree holds after each step: c<i> created, renamed to m<i>, or
// gone.
enum { NONE, C, M };
int state[STEPS + 1][STEPS];
int step_end[STEPS];			// writes seen once the step's commit was issued

void
workload(struct mount *mp)
{
	char a[32], b[32];
	memset(state, 0, sizeof(state));
	for (int i = 0; i < STEPS; i++) {
		memcpy(state[i + 1], state[i], sizeof(state[i]));
		snprintf(a, sizeof(a), "w/c%d", i);
		KT_EXPECT_EQ(put(a, "step\n"), 0);
		state[i + 1][i] = C;
		if (i % 3 == 2) {
			snprintf(a, sizeof(a), "w/c%d", i - 1);
			snprintf(b, sizeof(b), "w/m%d", i - 1);
			KT_EXPECT_EQ(do_sys_rename(a, b, UIO_SYSSPACE, 0), 0);
			state[i + 1][i - 1] = M;
		}
		if (i % 4 == 3 && state[i + 1][i - 3] == C) {
			snprintf(a, sizeof(a), "w/c%d", i - 3);
			KT_EXPECT_EQ(do_sys_unlink(a, UIO_SYSSPACE), 0);
			state[i + 1][i - 3] = NONE;
		}
		KT_EXPECT_EQ(wapbl_flush(mp->mnt_wapbl, 0), 0);
		step_end[i] = writes_seen;
	}
}

} // namespace

KTEST(ffs_wapbl, a_workload_stopped_at_chosen_instants_replays_every_committed_step)
{
	// The first run counts the writes; the others stop at fractions of it.
	int total = 0;
	static const int eighths[] = {-1, 1, 3, 5, 7};
	boot_with_room("ufs2", LOGBYTES);
	for (int e : eighths) {
		memset(ffs_env_disk, 0, (size_t)ffs_env_disklen);
		KT_ASSERT_EQ(ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK), fslen);
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
		struct vnode *old = enter_root(mp);
		KT_EXPECT_EQ(do_sys_mkdir("w", 0755, UIO_SYSSPACE), 0);
		KT_EXPECT_EQ(wapbl_flush(mp->mnt_wapbl, 1), 0);
		writes_seen = 0;
		crash_at = e < 0 ? INT32_MAX : total * e / 8;
		ffs_env_write_filter = crash_filter;
		workload(mp);
		leave_root(old);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		ffs_env_write_filter = nullptr;
		if (e < 0) {
			total = writes_seen;
			KT_ASSERT(total > 16);
		}

		// What the crash left, replayed by the next mount.
		KT_ASSERT_EQ(ffs_env_mount(true, &mp, 0), 0);
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(check(), 0);
		KT_ASSERT(tsk("fls", "-r -p") > 0);
		int committed = 0;
		for (int i = 0; i < STEPS; i++)
			if (step_end[i] <= crash_at)
				committed = i + 1;
		char name[32];
		for (int i = 0; i < STEPS; i++) {
			// A later step may have reached the disk too; an earlier one must.
			if (state[committed][i] == NONE || committed == STEPS)
				continue;
			snprintf(name, sizeof(name), "\tw/%c%d\n", state[committed][i] == C ? 'c' : 'm', i);
			bool later = false;
			for (int j = committed + 1; j <= STEPS; j++)
				later |= state[j][i] != state[committed][i];
			if (!later)
				KT_EXPECT(strstr(out, name) != nullptr);
		}
		if (committed == STEPS) {
			KT_EXPECT(strstr(out, "\tw/m10\n") != nullptr);
			KT_EXPECT(strstr(out, "\tw/c11\n") != nullptr);
		}
	}
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, an_inode_allocated_but_never_initialised_before_a_crash_is_freed_at_mount)
{
	boot_with_room("ufs2", LOGBYTES);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(UFS_WAPBL_BEGIN(mp), 0);
	KT_ASSERT_EQ(ffs_valloc(root, S_IFREG | 0644, curlwp->l_cred, &vp), 0);
	UFS_WAPBL_END(mp);
	// The commit holds the group's map with the inode taken and the inode
	// on the journal's list; the inode block itself was never written.
	lost_from = fslen / 512;
	ffs_env_write_filter = keep_log_writes;
	KT_EXPECT_EQ(wapbl_flush(mp->mnt_wapbl, 0), 0);
	uint8_t *crash = (uint8_t *)kmem_alloc((size_t)ffs_env_disklen, KM_SLEEP);
	memcpy(crash, ffs_env_disk, (size_t)ffs_env_disklen);
	ffs_env_write_filter = nullptr;
	vput(vp);
	vput(root);
	// The inode is still on the journal's list: only a forced stop leaves it.
	KT_EXPECT_EQ(ffs_env_unmount(mp), EBUSY);
	KT_EXPECT_EQ(ffs_env_unmount(mp, MNT_FORCE), 0);
	memcpy(ffs_env_disk, crash, (size_t)ffs_env_disklen);
	kmem_free(crash, (size_t)ffs_env_disklen);

	KT_ASSERT_EQ(ffs_env_mount(true, &mp, 0), 0);
	KT_EXPECT(mp->mnt_wapbl_replay == nullptr);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	KT_EXPECT_EQ(check(), 0);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, an_update_without_log_stops_the_journal_and_clears_its_flag_on_disk)
{
	boot_with_room("ufs2", LOGBYTES);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	KT_EXPECT(ffs_env_sb("ufs2")->fs_flags & FS_DOWAPBL);
	mp->mnt_flag = (mp->mnt_flag & ~MNT_LOG) | MNT_UPDATE;
	struct ffs_mountargs args = {0};
	size_t len = sizeof(args);
	KT_EXPECT_EQ(ffs_mount(mp, "/mnt", &args, &len), 0);
	mp->mnt_flag &= ~MNT_UPDATE;
	KT_EXPECT(mp->mnt_wapbl == nullptr);
	KT_EXPECT(!(sb_of(mp)->fs_flags & FS_DOWAPBL));
	KT_EXPECT(!(ffs_env_sb("ufs2")->fs_flags & FS_DOWAPBL));
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	KT_EXPECT_EQ(check(), 0);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, a_log_of_twelve_blocks_reserves_an_indirect_block_and_a_lenient_one_takes_a_quarter)
{
	boot_with_room("ufs2", 0);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, 0), 0);
	struct ffs_superblock *fs = sb_of(mp);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	int64_t addr, indir, usable;
	KT_ASSERT_EQ(ffs_wapbl_log_run(fs, 2, ffs_env_devvp(), root,
	    (uint64_t)(12 * fs->fs_bsize), true, &addr, &indir, &usable), 0);
	KT_EXPECT_EQ(addr, indir + (1 << fs->fs_fragshift));
	KT_EXPECT_EQ(usable, 12);
	// More than any group holds: strict fails, lenient takes a quarter.
	const uint64_t perg = (uint64_t)(fs->fs_fragspercg >> fs->fs_fragshift);
	const uint64_t huge = perg * 2 * (uint64_t)fs->fs_bsize;
	KT_EXPECT_EQ(ffs_wapbl_log_run(fs, 2, ffs_env_devvp(), root, huge, true, &addr, &indir,
	    &usable), ENOSPC);
	KT_ASSERT_EQ(ffs_wapbl_log_run(fs, 2, ffs_env_devvp(), root, huge, false, &addr, &indir,
	    &usable), 0);
	KT_EXPECT(usable + (addr - indir) / fs->fs_frag >= (int64_t)(perg * 2 / 4));
	KT_EXPECT(usable < (int64_t)perg);
	vput(root);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, a_journal_flag_without_a_descriptor_fails_the_mount)
{
	boot_with_room("ufs2", LOGBYTES);
	struct ffs_superblock *fs = ffs_env_sb("ufs2");
	fs->fs_flags |= FS_DOWAPBL;
	KT_EXPECT_EQ(fs->fs_jversion, 0);
	struct mount *mp;
	KT_EXPECT_EQ(ffs_env_mount(true, &mp, 0), EFTYPE);
	kmem_free(out, OUTLEN);
}

namespace {

// The free full blocks fsstat reports, -1 without them.
long
free_blocks(void)
{
	if (tsk("fsstat", "") <= 0)
		return -1;
	static const char key[] = "Num of Avail Full Blocks:";
	const char *p = strstr(out, key);
	if (p == nullptr)
		return -1;
	p += sizeof(key) - 1;
	while (*p == ' ')
		p++;
	long n = 0;
	while (*p >= '0' && *p <= '9')
		n = n * 10 + (*p++ - '0');
	return n;
}

} // namespace

KTEST(ffs_wapbl, clearing_the_descriptor_at_start_frees_the_log_file)
{
	boot_with_room("ufs2", LOGBYTES - 512);
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, MNT_LOG), 0);
	KT_ASSERT_EQ(sb_of(mp)->fs_jlocation, FFS_WAPBL_LOC_FILE);
	const int64_t logino = sb_of(mp)->fs_jlocs[3];
	const int64_t logblks = sb_of(mp)->fs_jlocs[1];
	KT_ASSERT(logino > 2);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	char ino[24];
	snprintf(ino, sizeof(ino), "%lld", (long long)logino);
	KT_ASSERT(tsk("istat", ino) > 0);
	KT_EXPECT(strstr(out, "Not Allocated") == nullptr);
	const long free0 = free_blocks();
	KT_ASSERT(free0 >= 0);
	// Asked to clear it, a mount without a log releases the log file.
	ffs_env_sb("ufs2")->fs_jflags |= FFS_WAPBL_FLAG_CLEAR;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, 0), 0);
	const struct ffs_superblock *fs = sb_of(mp);
	KT_EXPECT_EQ(fs->fs_jlocation, 0);
	KT_EXPECT_EQ(fs->fs_jflags, 0u);
	KT_EXPECT_EQ(fs->fs_jlocs[3], 0);
	const int32_t bsize = fs->fs_bsize;
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	KT_EXPECT_EQ(check(), 0);
	KT_ASSERT(tsk("istat", ino) > 0);
	if (strstr(out, "Not Allocated") == nullptr || strstr(out, "num of links: 0") == nullptr)
		hw_test_fail(__FILE__, __LINE__, out);
	// Its blocks are free again (the descriptor counts sectors).
	const long freed = free_blocks() - free0;
	KT_EXPECT(freed > 0);
	KT_EXPECT(freed * (long)bsize >= logblks * 512);
	kmem_free(out, OUTLEN);
}

namespace {

char cons[4096];
size_t ncons;

void
cons_putc(int c)
{
	if (ncons < sizeof(cons) - 1)
		cons[ncons++] = (char)c;
	cons[ncons] = 0;
}

} // namespace

KTEST(ffs_wapbl, a_requested_log_larger_than_any_run_fails_and_names_the_largest_extent)
{
	boot_with_room("ufs2", 0);
	struct ffs_superblock *fs = ffs_env_sb("ufs2");
	// A strict request for nearly a whole group: no group has that much
	// free after its header and inodes.
	const int64_t perg = fs->fs_fragspercg >> fs->fs_fragshift;
	fs->fs_jflags = FFS_WAPBL_FLAG_CREATE;
	fs->fs_jlocation = FFS_WAPBL_LOC_FILE;
	fs->fs_jlocs[1] = (perg - 2) * fs->fs_bsize;
	const int64_t freeinos = fs->fs_sumtotal[2];	// free inodes
	void (*oldputc)(int) = v_putc;
	ncons = 0;
	cons[0] = 0;
	v_putc = cons_putc;
	struct mount *mp;
	const int error = ffs_env_mount(true, &mp, MNT_LOG);
	v_putc = oldputc;
	KT_EXPECT_EQ(error, ENOSPC);
	static const char key[] = "wapbl_allocate_log_file: log not allocated, largest extent is ";
	const char *p = strstr(cons, key);
	if (p == nullptr)
		hw_test_fail(__FILE__, __LINE__, cons);
	else {
		// The best run is the free part of one group: more than nothing,
		// less than a group.
		long mb = 0;
		for (p += sizeof(key) - 1; *p >= '0' && *p <= '9'; p++)
			mb = mb * 10 + (*p - '0');
		KT_EXPECT(strncmp(p, "MB\n", 3) == 0);
		KT_EXPECT(mb > 0);
		KT_EXPECT(mb <= (long)((perg * fs->fs_bsize) >> 20));
	}
	// Every group was searched, and the inode taken for the log went
	// back: the image is as consistent as before.
	KT_EXPECT_EQ(check(), 0);
	KT_EXPECT_EQ(ffs_env_sb("ufs2")->fs_sumtotal[2], freeinos);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, an_old_format_superblock_has_no_log_to_replay)
{
	ffs_env_boot();
	struct ffs_superblock *fs =
	    (struct ffs_superblock *)kmem_zalloc(sizeof(struct ffs_superblock), KM_SLEEP);
	fs->fs_magicnum = FFS_UFS1_MAGIC;
	fs->fs_flags = FS_DOWAPBL;
	struct mount *mp = (struct mount *)kmem_zalloc(sizeof(struct mount), KM_SLEEP);
	KT_EXPECT_EQ(ffs_wapbl_replay_start(mp, fs, nullptr), EINVAL);
	KT_EXPECT(mp->mnt_wapbl_replay == nullptr);
	// Once updated it is read as any other.
	fs->fs_old_flagbyte = FS_OLDUPDATED;
	KT_EXPECT_EQ(ffs_wapbl_replay_start(mp, fs, nullptr), EFTYPE);
	kmem_free(mp, sizeof(struct mount));
	kmem_free(fs, sizeof(struct ffs_superblock));
}

// A device that cannot say its size: a journaled mount fails with the
// device's answer and places no log, and the same device mounts without
// a journal.
KTEST(ffs_wapbl, a_device_without_a_size_fails_a_journaled_mount_with_its_error)
{
	static const struct {
		const char *ptype;
		bool attach;		// the parent disk known
		int want;
	} cases[] = {
		{"", true, ENOTTY},		// no wedge description
		{"ffs", false, ENODEV},		// a wedge of no disk known
	};
	ffs_env_boot();
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	bool attached = false;
	for (const auto &c : cases) {
		if (c.attach && !attached) {
			disk_init(&ffd_disk, "ffd0", nullptr);
			disk_attach(&ffd_disk);
			attached = true;
		} else if (!c.attach && attached) {
			disk_detach(&ffd_disk);
			attached = false;
		}
		strlcpy(ffs_env_ptype, c.ptype, sizeof(ffs_env_ptype));
		fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
		KT_ASSERT(fslen > 0);
		ffs_env_disklen = (uint64_t)fslen + LOGBYTES;
		struct mount *mp;
		KT_EXPECT_EQ(ffs_env_mount(true, &mp, MNT_LOG), c.want);
		KT_EXPECT_EQ(ffs_env_sb("ufs2")->fs_jversion, 0);
		KT_ASSERT_EQ(ffs_env_mount(true, &mp, 0), 0);
		KT_EXPECT(mp->mnt_wapbl == nullptr);
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(check(), 0);
	}
	kmem_free(out, OUTLEN);
}

// A descriptor asked to be cleared at mount: only a log file it names, and
// only one marked as a log, loses its link; every kind of descriptor is
// cleared, on the disk too. Unknown kinds are named on the console.
KTEST(ffs_wapbl, clearing_a_descriptor_frees_only_a_log_file_it_names)
{
	static const struct {
		uint8_t location;
		int64_t loc0, ino;
		const char *said;	// on the console, or null for silence
	} cases[] = {
		{FFS_WAPBL_LOC_PARTITION, 4096, 3, nullptr},
		{FFS_WAPBL_LOC_FILE, 0, 0, nullptr},
		{FFS_WAPBL_LOC_FILE, 0, 3, "ffs_wapbl: try to clear non-log inode 3\n"},
		{FFS_WAPBL_LOC_FILE, 0, 1 << 30, "ffs_wapbl: vget failed "},
		{5, 4096, 3, "ffs_wapbl: unknown journal type 5\n"},
	};
	boot_with_room("ufs2", 0);
	for (const auto &c : cases) {
		fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
		KT_ASSERT(fslen > 0);
		ffs_env_disklen = (uint64_t)fslen;
		struct ffs_superblock *fs = ffs_env_sb("ufs2");
		fs->fs_jversion = 1;
		fs->fs_jflags = FFS_WAPBL_FLAG_CLEAR;
		fs->fs_jlocation = c.location;
		fs->fs_jlocs[0] = c.loc0;
		fs->fs_jlocs[1] = 0;
		fs->fs_jlocs[2] = 0;
		fs->fs_jlocs[3] = c.ino;
		void (*oldputc)(int) = v_putc;
		ncons = 0;
		cons[0] = 0;
		v_putc = cons_putc;
		struct mount *mp;
		const int error = ffs_env_mount(true, &mp, 0);
		v_putc = oldputc;
		KT_ASSERT_EQ(error, 0);
		if (c.said != nullptr) {
			if (strstr(cons, c.said) == nullptr)
				hw_test_fail(__FILE__, __LINE__, cons);
		} else if (strstr(cons, "ffs_wapbl") != nullptr)
			hw_test_fail(__FILE__, __LINE__, cons);
		const struct ffs_superblock *mfs = sb_of(mp);
		KT_EXPECT_EQ(mfs->fs_jversion, 0);
		KT_EXPECT_EQ(mfs->fs_jlocation, 0);
		KT_EXPECT_EQ(mfs->fs_jflags, 0u);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(mfs->fs_jlocs[i], 0);
		KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(fs->fs_jflags, 0u);
		KT_EXPECT_EQ(fs->fs_jlocs[3], 0);
		KT_EXPECT_EQ(check(), 0);
		// The file the descriptor named is still there.
		KT_ASSERT(tsk("istat", "3") > 0);
		KT_EXPECT(strstr(out, "Not Allocated") == nullptr);
		KT_EXPECT(strstr(out, "num of links: 1") != nullptr);
	}
	kmem_free(out, OUTLEN);
}

// A descriptor of an unknown kind: a journaled mount fails and says so.
KTEST(ffs_wapbl, unknown_descriptors_and_old_superblocks_are_not_journaled)
{
	boot_with_room("ufs2", LOGBYTES);
	struct ffs_superblock *fs = ffs_env_sb("ufs2");
	fs->fs_jversion = 1;
	fs->fs_jlocation = 7;
	void (*oldputc)(int) = v_putc;
	ncons = 0;
	cons[0] = 0;
	v_putc = cons_putc;
	struct mount *mp;
	int error = ffs_env_mount(true, &mp, MNT_LOG);
	v_putc = oldputc;
	KT_EXPECT_EQ(error, EINVAL);
	if (strstr(cons, "ffs_wapbl: unknown journal type 7\n") == nullptr)
		hw_test_fail(__FILE__, __LINE__, cons);
	kmem_free(out, OUTLEN);
}

KTEST(ffs_wapbl, an_old_format_superblock_is_never_journaled)
{
	ffs_env_boot();
	void (*oldputc)(int) = v_putc;
	struct mount *mp;
	int error;
	KT_ASSERT(ffs_env_load("ufs1old"));
	ffs_env_disklen += LOGBYTES;
	ncons = 0;
	cons[0] = 0;
	v_putc = cons_putc;
	error = ffs_env_mount(true, &mp, MNT_LOG);
	v_putc = oldputc;
	KT_EXPECT_EQ(error, EINVAL);
	if (strstr(cons, "fs superblock in old format, not journaling\n") == nullptr)
		hw_test_fail(__FILE__, __LINE__, cons);
	KT_ASSERT_EQ(ffs_env_mount(true, &mp, 0), 0);
	KT_EXPECT(mp->mnt_wapbl == nullptr);
	KT_EXPECT(!(mp->mnt_flag & MNT_LOG));
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
}
