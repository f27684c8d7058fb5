// The release-4.3 calls through their entry points on tmpfs with real user
// pages: the old stat record, creat, quota, the descriptor-table size, the
// host name and id, and old directory records read in pieces.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/stat.h"
#include "sys/timevar.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "compat/common/compat_43.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "sys/filedesc.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

// Calls the release-4.3 entry points through usys, with strings and buffers in user memory, and
// decodes the results at fixed byte offsets with le16 and le32. The first test's steps depend on
// their order: they reuse one file and one buffer, and the host name set midway must turn up later
// in the getkerninfo record. The second test fills a directory and reads it through a small buffer
// until a call returns zero.
long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }
// Moving by zero from the current position, whence 1, returns the offset without changing it.
long u_tell(int fd) { return usys(sys_lseek, sys_lseek_args{fd, 0, 0, 0, 1}); }

// memcpy allows p to be unaligned; the bytes are taken in the machine's own order.
uint32_t
le32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

uint16_t
le16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

} // namespace

KTEST(compat_43, old_rows_answer_as_the_old_release_did)
{
	tmpfs_env_boot(0);
	struct proc *p = curlwp_get()->l_proc;

	// stat and fstat: a size past 32 bits reads -2 in the 64-byte record.
	const int fd = (int)u_open("/big", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	// tmpfs files stop below 2 GiB: the node takes the size a larger
	// file system reports for a 5 GiB file.
	struct file *fp = fd_getfile((unsigned)fd);
	KT_ASSERT(fp != nullptr);
	struct tmpfs_node *node = VP_TO_TMPFS_NODE((struct vnode *)fp->f_data);
	fd_putfile((unsigned)fd);
	node->tn_size = (off_t)5 << 30;
	uint8_t *rec = (uint8_t *)ukva(UBUF);
	memset(rec, 0xee, 80);
	KT_EXPECT_EQ(usys(compat_43_sys_stat, compat_43_sys_stat_args{ustr("/big"), (uint32_t)UBUF}),
	    0);
	KT_EXPECT_EQ((int32_t)le32(rec + 20), -2);
	KT_EXPECT_EQ(le16(rec + 8) & 0170000, 0100000);
	KT_EXPECT_EQ(rec[64], 0xee);	// 64 bytes and no more
	// The 5 GiB size had no data behind it, so it goes back to 0 before ftruncate grows the file
	// for real.
	node->tn_size = 0;
	KT_ASSERT_EQ(usys(sys_ftruncate, sys_ftruncate_args{fd, 0, 12345}), 0);
	KT_EXPECT_EQ(usys(compat_43_sys_fstat, compat_43_sys_fstat_args{fd, (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ((int32_t)le32(rec + 20), 12345);
	u_close(fd);

	// creat truncates and opens write-only.
	const long cfd = usys(compat_43_sys_creat, compat_43_sys_creat_args{ustr("/big"), 0600});
	KT_ASSERT(cfd >= 0);
	KT_EXPECT_EQ(usys(compat_43_sys_fstat, compat_43_sys_fstat_args{(int)cfd, (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ((int32_t)le32(rec + 20), 0);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)cfd, (uint32_t)UBUF, 1}), -EBADF);
	u_close((int)cfd);

	KT_EXPECT_EQ(usys(compat_43_sys_quota, compat_43_sys_quota_args{0}), -ENOSYS);
	KT_EXPECT_EQ(ENOSYS, 78);

	// The descriptor table: the smaller of the soft limit and the system's.
	const struct { rlim_t soft; int sys; long want; } dt[] = {
		{64, 1000, 64}, {5000, 1000, 1000}, {300, 300, 300},
	};
	// Both limits outlive this test, so they are saved here and put back after the loop.
	const int savemax = maxfiles;
	const rlim_t savesoft = p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	for (const auto &c : dt) {
		p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = c.soft;
		maxfiles = c.sys;
		KT_EXPECT_EQ(usys(compat_43_sys_getdtablesize, compat_43_sys_getdtablesize_args{0}),
		    c.want);
	}
	maxfiles = savemax;
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = savesoft;

	// Host name of 255 bytes, and the host id.
	char name[256];
	for (int i = 0; i < 255; i++)
		name[i] = (char)('a' + i % 26);
	name[255] = '\0';
	char *un = (char *)ukva(UBUF);
	memcpy(un, name, 255);
	KT_EXPECT_EQ(usys(compat_43_sys_sethostname,
	    compat_43_sys_sethostname_args{(uint32_t)UBUF, 255}), 0);
	// Clearing the buffer removes the name passed in above, so the name compared next must come
	// from the kernel; comparing 256 bytes includes the terminator.
	memset(un, 0, 512);
	KT_EXPECT_EQ(usys(compat_43_sys_gethostname,
	    compat_43_sys_gethostname_args{(uint32_t)UBUF, 256}), 0);
	KT_EXPECT_EQ(memcmp(un, name, 256), 0);
	KT_EXPECT_EQ(usys(compat_43_sys_sethostid, compat_43_sys_sethostid_args{0x1234567}), 0);
	KT_EXPECT_EQ(usys(compat_43_sys_gethostid, compat_43_sys_gethostid_args{0}), 0x1234567);

	// getkerninfo: the system record's size alone, then the record.
	const uint32_t sizep = (uint32_t)UBUF + 12288;
	*(int32_t *)ukva(sizep) = 0;
	// With a null buffer and a size of 0 the call still returns the full length and stores it at
	// sizep.
	const long total = usys(compat_43_sys_getkerninfo,
	    compat_43_sys_getkerninfo_args{0x6500, 0, sizep, 0});
	KT_ASSERT(total > 94 + 255);
	KT_EXPECT_EQ(*(int32_t *)ukva(sizep), (int32_t)total);
	*(int32_t *)ukva(sizep) = 8192;
	memset(rec, 0, 8192);
	KT_EXPECT_EQ(usys(compat_43_sys_getkerninfo,
	    compat_43_sys_getkerninfo_args{0x6500, (uint32_t)UBUF, sizep, 0}), total);
	const struct { int word; uint32_t v; } fixed[] = {
		{0, 88}, {3, 40}, {4, 0}, {7, 4096}, {10, 199905}, {11, 200112}, {15, 16},
		{16, 0x40000}, {17, 128}, {18, 160},
	};
	for (const auto &f : fixed)
		KT_EXPECT_EQ(le32(rec + 4 * f.word), f.v);
	// These words hold offsets of strings from the start of the record. Words 0 to 21 take 22 * 4
	// = 88 bytes, which is also the offset in word 0, and six terminators bring the fixed part to
	// 94; the string lengths make up the rest of total.
	const int strs[6] = {0, 1, 8, 9, 12, 21};
	long sum = 0;
	for (int w : strs)
		sum += (long)strlen((const char *)rec + le32(rec + 4 * w));
	KT_EXPECT_EQ(total, 94 + sum);
	KT_EXPECT_EQ(memcmp(rec + le32(rec + 4 * 21), name, 256), 0);
	KT_EXPECT_EQ(le32(rec + 4 * 13), (uint32_t)hz);
	// A request forwarded to the old sysctl interface: the clock rates.
	*(int32_t *)ukva(sizep) = 64;
	KT_EXPECT_EQ(usys(compat_43_sys_getkerninfo,
	    compat_43_sys_getkerninfo_args{0x0600, (uint32_t)UBUF, sizep, 0}), 20);
	KT_EXPECT_EQ(le32(rec), (uint32_t)hz);
	KT_EXPECT_EQ(usys(compat_43_sys_getkerninfo,
	    compat_43_sys_getkerninfo_args{0x7700, 0, 0, 0}), -EOPNOTSUPP);
}

KTEST(compat_43, getdirentries_gives_old_records_for_a_thousand_names_across_calls)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/d"), 0);
	char path[16];
	for (int i = 0; i < 1000; i++) {
		snprintf(path, sizeof(path), "/d/n%03d", i);
		const long f = u_open(path, O_WRONLY | O_CREAT);
		KT_ASSERT(f >= 0);
		u_close((int)f);
	}
	const int dfd = (int)u_open("/d", O_RDONLY);
	KT_ASSERT(dfd >= 0);
	static uint8_t seen[1000];
	memset(seen, 0, sizeof(seen));
	int dots = 0, calls = 0, bad = 0;
	const uint32_t basep = (uint32_t)UBUF + 8192;
	for (;;) {
		// The call must store the offset it started from, even on the final call that returns
		// zero, so the position is taken before each read.
		const long before = u_tell(dfd);
		const long n = usys(compat_43_sys_getdirentries,
		    compat_43_sys_getdirentries_args{dfd, (uint32_t)UBUF, 1024, basep});
		KT_ASSERT(n >= 0);
		KT_EXPECT_EQ((long)le32((const uint8_t *)ukva(basep)), before);
		if (n == 0)
			break;
		calls++;
		const uint8_t *b = (const uint8_t *)ukva(UBUF);
		for (long pos = 0; pos < n;) {
			// An old record has its length at byte 8, a 16-bit field that must be zero at 10, the
			// name length at 12 and the name from 13.
			const uint16_t reclen = le16(b + pos + 8);
			const uint8_t namlen = b[pos + 12];
			if (le16(b + pos + 10) != 0 || reclen == 0)
				bad++;
			const char *nm = (const char *)b + pos + 13;
			// The digits of a name give its index, so n042 counts in seen[42].
			if ((namlen == 1 && nm[0] == '.') || (namlen == 2 && nm[0] == '.' && nm[1] == '.'))
				dots++;
			else if (namlen == 4 && nm[0] == 'n')
				seen[(nm[1] - '0') * 100 + (nm[2] - '0') * 10 + (nm[3] - '0')]++;
			else
				bad++;
			// A zero length would keep pos in place and loop forever.
			if (reclen == 0)
				break;
			pos += reclen;
		}
	}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(dots, 2);
	// A record takes at least 13 + 4 = 17 bytes for these names, so at most 60 fit in 1024 and the
	// 1000 names need 17 calls or more.
	KT_EXPECT(calls > 10);
	int once = 0;
	// Exactly one sighting counts, which catches both names skipped and names repeated where one
	// call ends and the next begins.
	for (uint8_t s : seen)
		once += s == 1;
	KT_EXPECT_EQ(once, 1000);
	// A file is not a directory.
	const int ffd = (int)u_open("/d/n000", O_RDONLY);
	KT_EXPECT_EQ(usys(compat_43_sys_getdirentries,
	    compat_43_sys_getdirentries_args{ffd, (uint32_t)UBUF, 1024, basep}), -EINVAL);
}
